/*
 * Sends the collected diagnostics archive to the control plane and deletes it there on request,
 * reporting progress by publishing view states. Both operations run alike: take a snapshot of the
 * state, check that the step applies, read a token, publish a busy state, await the transport,
 * then publish the outcome. After each wait they stop silently if the owner is no longer alive.
 * Transport failures become message codes in the state and do not reach the caller.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_upload_flow.h"

#include <stdexcept>

#include "base/fs/state_file.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::diagnostics {

using base::async::Future;
using Code = DiagnosticsMessageCode;

std::string readDiagnosticsArchive(const std::string& path) {
  // Asks for one byte more than allowed, so a file of exactly the limit passes while a larger one
  // comes back over the limit and is refused, not silently cut short.
  auto bytes = base::fs::readFileUpTo(path, kDiagnosticsZipMaxBytes + 1);
  if (!bytes) throw std::runtime_error("diagnostics archive unreadable");
  if (bytes->empty() || bytes->size() > kDiagnosticsZipMaxBytes) {
    throw std::length_error("diagnostics archive size out of range");
  }
  return std::move(*bytes);
}

namespace {

// Clears the flag however the operation ends.
struct FlagScope {
  // A reference into the flow, so the flow must outlive the scope; the coroutine's own shared
  // pointer sees to that.
  bool& flag;
  explicit FlagScope(bool& f) : flag(f) { flag = true; }
  ~FlagScope() { flag = false; }
};

// Needs a real exception, as rethrowing a null pointer is undefined. An empty result covers
// failures that did not come from the control plane, such as an unreadable archive.
std::optional<int> controlPlaneStatus(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const network::ControlPlaneException& e) {
    return e.statusCode();
  } catch (...) {
    return std::nullopt;
  }
}

// A failing token read counts as signed out.
Future<std::optional<std::string>> tokenOrNone(
    std::function<Future<std::optional<std::string>>()> accessToken) {
  // The call itself is inside the block, so a reader that throws before returning a future is
  // covered too.
  try {
    Future<std::optional<std::string>> reading = accessToken();
    co_return co_await reading;
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace

// Falls back to the snapshot when there is no state to read any more.
DiagnosticsViewState DiagnosticsUploadFlow::current(const DiagnosticsViewState& base) const {
  std::optional<DiagnosticsViewState> now = d_.state();
  return now ? std::move(*now) : base;
}

Future<void> DiagnosticsUploadFlow::uploadBundle() {
  // A second request during an upload finishes at once without an error. The shared pointer passed
  // on keeps the flow alive until the coroutine ends, so the flow must be owned by one.
  if (uploading_) return Future<void>::ready();
  return upload(shared_from_this());
}

Future<void> DiagnosticsUploadFlow::deleteUploadedBundle() {
  if (deleting_) return Future<void>::ready();
  return remove(shared_from_this());
}

Future<void> DiagnosticsUploadFlow::upload(std::shared_ptr<DiagnosticsUploadFlow> self) {
  FlagScope inFlight(self->uploading_);
  const DiagnosticsUploadDependencies& d = self->d_;
  const DiagnosticsViewState base = d.state().value_or(DiagnosticsViewState{});
  if (base.isUploading) co_return;
  if (!base.exportedFile || !base.exportedSupportPacketJson) {
    d.publish(
        base.copyWith({.uploadError = Code::uploadNeedsReport, .clearDeleteUploadError = true}));
    co_return;
  }
  Future<std::optional<std::string>> reading = tokenOrNone(d.accessToken);
  const std::optional<std::string> token = co_await reading;
  if (!d.alive()) co_return;
  if (!token || token->empty()) {
    d.publish(base.copyWith({.uploadError = Code::uploadSignIn, .clearDeleteUploadError = true}));
    co_return;
  }
  // The old receipt goes before sending starts, so a failed repeat does not leave the earlier one
  // on display.
  d.publish(base.copyWith({.isUploading = true,
                           .uploadDeleted = false,
                           .clearUploadReceipt = true,
                           .clearUploadError = true,
                           .clearDeleteUploadError = true}));
  std::exception_ptr failure;
  std::optional<network::ClientDiagnosticsUploadReceipt> receipt;
  try {
    // Loading sits inside the block, so a missing, empty or oversized archive ends as a failed
    // upload instead of escaping.
    std::string bytes = d.loadArchive(base.exportedFile->path);
    Future<network::ClientDiagnosticsUploadReceipt> sending =
        d.transport()->uploadClientDiagnosticsBundle(*token, std::move(bytes),
                                                     std::string(kDiagnosticsBundleFileName));
    receipt = co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!d.alive()) co_return;
  if (receipt) {
    // Builds on the state as it is now, so changes published by others during the transfer
    // survive.
    d.publish(self->current(base).copyWith({.uploadReceipt = std::move(receipt),
                                            .isUploading = false,
                                            .uploadDeleted = false,
                                            .clearUploadError = true,
                                            .clearDeleteUploadError = true}));
    co_return;
  }
  const std::optional<int> status = controlPlaneStatus(failure);
  // No status gives the general failure, 401 or 403 an expired session, and another status, such
  // as 503, an unavailable service.
  const Code code = !status                              ? Code::uploadFailed
                    : (*status == 401 || *status == 403) ? Code::uploadSessionExpired
                                                         : Code::uploadServiceUnavailable;
  d.publish(self->current(base).copyWith({.isUploading = false, .uploadError = code}));
}

Future<void> DiagnosticsUploadFlow::remove(std::shared_ptr<DiagnosticsUploadFlow> self) {
  FlagScope inFlight(self->deleting_);
  const DiagnosticsUploadDependencies& d = self->d_;
  const DiagnosticsViewState base = d.state().value_or(DiagnosticsViewState{});
  // Without a receipt that allows deletion, or after one that succeeded, there is nothing to do
  // and no error is shown.
  if (base.isDeletingUpload || !base.uploadReceipt || !base.uploadReceipt->deleteSupported ||
      base.uploadDeleted) {
    co_return;
  }
  Future<std::optional<std::string>> reading = tokenOrNone(d.accessToken);
  const std::optional<std::string> token = co_await reading;
  if (!d.alive()) co_return;
  if (!token || token->empty()) {
    d.publish(base.copyWith({.deleteUploadError = Code::deleteSignIn, .clearUploadError = true}));
    co_return;
  }
  d.publish(base.copyWith(
      {.isDeletingUpload = true, .clearUploadError = true, .clearDeleteUploadError = true}));
  std::exception_ptr failure;
  try {
    Future<network::ClientDiagnosticsDeleteReceipt> deleting =
        d.transport()->deleteClientDiagnosticsBundle(*token, base.uploadReceipt->attachmentId);
    co_await deleting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!d.alive()) co_return;
  if (!failure) {
    // The receipt is left in place; the flag alone marks the report as deleted.
    d.publish(self->current(base).copyWith(
        {.isDeletingUpload = false, .uploadDeleted = true, .clearDeleteUploadError = true}));
    co_return;
  }
  const std::optional<int> status = controlPlaneStatus(failure);
  // Unlike an upload, a status such as 503 and a failure without one share the same message here.
  const Code code = (status && (*status == 401 || *status == 403)) ? Code::deleteSessionExpired
                                                                   : Code::deleteFailed;
  d.publish(self->current(base).copyWith({.isDeletingUpload = false, .deleteUploadError = code}));
}

}  // namespace clientcore::diagnostics
