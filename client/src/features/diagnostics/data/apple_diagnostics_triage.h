#pragma once

// The network-extension rows of an Apple host's diagnostics export, and the JSON form of the
// host's network-extension repair result. A Linux report carries its own platform, so the parse
// gives nothing here; it still runs on every report.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::diagnostics {

enum class AppleDiagnosticsTriageRowKind {
  profilePermission,
  extensionRunning,
  networkExtensionFlags,
  appleNativeRepair,
  macosPermissionRecovery,
  macosPermissionRecoveryChecklist,
};

enum class AppleDiagnosticsTriageValue {
  ready,
  attention,
  running,
  notRunning,
  includeAllOn,
  includeAllOff,
  confirmed,
  checking,
  unknown,
  unavailable,
  error,
  review,
  skipped,
  completed,
  approvalRequired,
  active,
  available,
  openPrivacy,
};

// "AppleDiagnosticsTriageRowKind.profilePermission", "AppleDiagnosticsTriageValue.ready", ...
std::string textForm(AppleDiagnosticsTriageRowKind kind);
std::string textForm(AppleDiagnosticsTriageValue value);
std::string_view appleTriageLabel(AppleDiagnosticsTriageRowKind kind, bool russian);
std::string_view appleTriageValueText(AppleDiagnosticsTriageValue value, bool russian);

struct AppleDiagnosticsTriageRow {
  AppleDiagnosticsTriageRowKind kind;
  AppleDiagnosticsTriageValue value;
  std::string detail;
  bool operator==(const AppleDiagnosticsTriageRow&) const = default;
};

struct AppleDiagnosticsTriage {
  std::vector<AppleDiagnosticsTriageRow> rows;
  bool operator==(const AppleDiagnosticsTriage&) const = default;
};

// Nothing unless the report is a JSON object of the platform "iOS" or "macOS" (exactly, after
// trimming) whose repair record, when it has one, can be read.
std::optional<AppleDiagnosticsTriage> parseAppleDiagnosticsTriage(std::string_view report);

// Unavailable, error, review, skipped or completed, first match wins.
AppleDiagnosticsTriageValue _repairValue(const tunnel_api::AppleNetworkExtensionRepairResult& r);

// Throws std::invalid_argument when a text key holds another type or the value is no object.
tunnel_api::AppleNetworkExtensionRepairResult appleRepairResultFromJson(const base::json::Json& j);
base::json::Json toJson(const tunnel_api::AppleNetworkExtensionRepairResult& result);

}  // namespace clientcore::diagnostics
