/*
 * Builds a new view state from an existing one and a set of changes, leaving the source untouched.
 * The copy starts as a full duplicate, then every member passes through one of two helpers: plain
 * members can only be overwritten, while optional ones can also be emptied by a flag.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"

#include <utility>

namespace clientcore::diagnostics {

namespace {

// The outer optional says whether a change was given, not what it is: isExporting set to false is
// a present value and overwrites true, while an unset one leaves the field alone.
template <typename T>
void take(T& field, std::optional<T>& change) {
  if (change) field = std::move(*change);
}

template <typename T>
void takeOptional(std::optional<T>& field, std::optional<T>& change, bool clear) {
  // The flag is tested first so that it wins over a value passed in the same call.
  if (clear) {
    field.reset();
  } else if (change) {
    field = std::move(change);
  }
}

}  // namespace

// The changes arrive by value, so the helpers can move strings and records out of them. A member
// without a line here would silently ignore its change.
DiagnosticsViewState DiagnosticsViewState::copyWith(Changes c) const {
  DiagnosticsViewState s = *this;
  takeOptional(s.exportedJson, c.exportedJson, c.clearExportedJson);
  takeOptional(s.exportedFile, c.exportedFile, c.clearExportedFile);
  takeOptional(s.exportedSupportPacketJson, c.exportedSupportPacketJson,
               c.clearExportedSupportPacketJson);
  take(s.isExporting, c.isExporting);
  takeOptional(s.exportError, c.exportError, c.clearExportError);
  takeOptional(s.uploadReceipt, c.uploadReceipt, c.clearUploadReceipt);
  take(s.isUploading, c.isUploading);
  takeOptional(s.uploadError, c.uploadError, c.clearUploadError);
  take(s.isDeletingUpload, c.isDeletingUpload);
  take(s.uploadDeleted, c.uploadDeleted);
  takeOptional(s.deleteUploadError, c.deleteUploadError, c.clearDeleteUploadError);
  take(s.isRepairingLocalState, c.isRepairingLocalState);
  takeOptional(s.localRepairMessage, c.localRepairMessage, c.clearLocalRepairMessage);
  takeOptional(s.localRepairDetail, c.localRepairDetail, c.clearLocalRepairDetail);
  takeOptional(s.localRepairError, c.localRepairError, c.clearLocalRepairError);
  take(s.settings, c.settings);
  take(s.tunnelSnapshot, c.tunnelSnapshot);
  take(s.subscriptionRefresh, c.subscriptionRefresh);
  take(s.runtimeRefresh, c.runtimeRefresh);
  take(s.foregroundNotificationPermission, c.foregroundNotificationPermission);
  take(s.connectTelemetry, c.connectTelemetry);
  take(s.connectivityProbe, c.connectivityProbe);
  // There is no clear flag for this member, so a new report replaces the old one and an unset one
  // keeps it.
  takeOptional(s.networkCheck, c.networkCheck, false);
  take(s.isCheckingNetwork, c.isCheckingNetwork);
  take(s.protocolPreference, c.protocolPreference);
  return s;
}

}  // namespace clientcore::diagnostics
