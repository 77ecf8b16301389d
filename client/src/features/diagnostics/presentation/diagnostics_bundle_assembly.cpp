/*
 * Runs one export of the support report as a coroutine, from waiting for the tunnel to the
 * published result. The host text passes through a time limit, a size limit and redaction on a
 * worker before it is handed on for keeping and for the bundle file. A refused file usually costs
 * only the file, while a timeout, another error or a secret left in the report drops the report as
 * well. Each published state is built from the starting state, and aliveness is asked again before
 * it goes out.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_bundle_assembly.h"

#include <optional>
#include <stdexcept>

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/async/offload.h"
#include "client/src/core/platform/console_print.h"

namespace clientcore::diagnostics {

using base::async::Future;

namespace {

void publishIfAlive(const DiagnosticsAssemblyDependencies& d, DiagnosticsViewState s) {
  if (d.alive()) d.publish(std::move(s));
}

// An error must not stand beside the results of an earlier export, so the report, file, packet and
// upload outcome all go. Fields not named here keep their value from base.
DiagnosticsViewState failed(const DiagnosticsViewState& base, DiagnosticsMessageCode code) {
  return base.copyWith({.isExporting = false,
                        .exportError = code,
                        .uploadDeleted = false,
                        .clearExportedJson = true,
                        .clearExportedFile = true,
                        .clearExportedSupportPacketJson = true,
                        .clearUploadReceipt = true,
                        .clearUploadError = true,
                        .clearDeleteUploadError = true});
}

}  // namespace

Future<void> assembleDiagnosticsBundle(std::shared_ptr<const DiagnosticsAssemblyDependencies> deps,
                                       DiagnosticsViewState base, SupportPacketIntake intake) {
  // The reference stays valid across every co_await because the coroutine holds the shared_ptr
  // parameter itself.
  const DiagnosticsAssemblyDependencies& d = *deps;
  // The earlier report and file stay in this state, so they remain visible while the new one is
  // made.
  publishIfAlive(d, base.copyWith({.isExporting = true,
                                   .uploadDeleted = false,
                                   .clearExportedSupportPacketJson = true,
                                   .clearExportError = true,
                                   .clearUploadReceipt = true,
                                   .clearUploadError = true,
                                   .clearDeleteUploadError = true}));
  std::optional<DiagnosticsMessageCode> failure;
  std::optional<std::string> report;
  std::optional<DiagnosticsExportFile> file;
  try {
    // The export is requested only after the tunnel is ready, so the two bounds add up: 5 s and
    // then 10 s. Redaction and writing have no bound here.
    Future<void> ready = base::async::timeout(d.tunnelReady(), kDiagnosticsTunnelStateBound);
    co_await ready;
    Future<std::string> exporting =
        base::async::timeout(d.exportDiagnostics(), kDiagnosticsHostExportBound);
    std::string hostExport = co_await exporting;
    // Exactly 16 MiB passes. One byte more throws, and the last handler below turns that into
    // exportGenericError.
    if (hostExport.size() > kDiagnosticsHostExportMaxBytes) {
      throw std::length_error("host diagnostics export over the line limit");
    }
    // Decoding, redacting and encoding a large export takes long: off the loop, so the screen
    // keeps drawing meanwhile.
    Future<DiagnosticsReportText> redacting =
        base::async::offload([text = std::move(hostExport), add = d.addShellMetadata] {
          return _applyShellRedactionChecked(text, add);
        });
    DiagnosticsReportText redacted = co_await redacting;
    // Copied, because redacted is moved into writeBundle while the report is still needed for the
    // final state.
    report = redacted.text;
    // Checked before the report is handed out, so after disposal neither a diagnosis nor a file is
    // started.
    if (!d.alive()) co_return;
    if (d.persistNetworkDiagnosis) d.persistNetworkDiagnosis(*report);
    try {
      // The text goes with what the redaction proved of it, so the exporter does not check the
      // same text again.
      Future<DiagnosticsExportFile> writing = d.writeBundle(std::move(redacted), std::move(intake));
      file = co_await writing;
    } catch (const DiagnosticsFileExportException& refused) {
      platform::consolePrint("[DIAGNOSTICS] Local diagnostics file export skipped: " +
                             refused.code());
      // This code means the report text itself still holds a secret, so it is not published. Other
      // refusals fall through with file empty, and the report is shown without one.
      if (refused.code() == "diagnostics_secret_field_not_redacted") {
        publishIfAlive(d, base.copyWith({.isExporting = false,
                                         .exportError = DiagnosticsMessageCode::sensitiveFieldError,
                                         .clearExportedJson = true,
                                         .clearExportedFile = true,
                                         .clearExportedSupportPacketJson = true}));
        co_return;
      }
    }
  } catch (const base::async::TimeoutException&) {
    failure = DiagnosticsMessageCode::exportTimeout;
  } catch (...) {
    // Also reached when the writer fails with something other than DiagnosticsFileExportException.
    failure = DiagnosticsMessageCode::exportGenericError;
  }
  if (failure) {
    publishIfAlive(d, failed(base, *failure));
    co_return;
  }
  DiagnosticsViewState::Changes done{.exportedJson = std::move(report),
                                     .isExporting = false,
                                     .uploadDeleted = false,
                                     .clearUploadReceipt = true,
                                     .clearUploadError = true,
                                     .clearDeleteUploadError = true};
  if (file) {
    // The packet is copied before file is moved away on the next line.
    done.exportedSupportPacketJson = file->supportPacketJson;
    done.exportedFile = std::move(file);
  } else {
    // Without these flags copyWith would keep the file and packet of an earlier export next to the
    // new report.
    done.clearExportedFile = true;
    done.clearExportedSupportPacketJson = true;
  }
  publishIfAlive(d, base.copyWith(std::move(done)));
}

}  // namespace clientcore::diagnostics
