#pragma once

// The report the Diagnostics screen hands to support: the host's export, redacted, with the
// client's own metadata added. The blocks that need live providers are gathered by the view
// model and passed in ready; putting them together and the redaction around them is plain and
// synchronous, so it can run off the loop.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"

namespace clientcore::diagnostics {

// The outcome messages the screen turns into texts.
enum class DiagnosticsMessageCode {
  exportTimeout,
  exportGenericError,
  sensitiveFieldError,
  uploadNeedsReport,
  uploadSignIn,
  uploadSessionExpired,
  uploadServiceUnavailable,
  uploadFailed,
  deleteSignIn,
  deleteSessionExpired,
  deleteFailed,
  repairSuccess,
  repairFailed,
  repairDisconnectFirst,
};
std::string_view diagnosticsMessageCodeName(DiagnosticsMessageCode code);

// The format id the bundle exporter requires of a structured report.
inline constexpr std::string_view kDiagnosticsReportFormat = "vantorell.diagnostics.v1";

// The client's identity and build, as compiled in.
struct ShellBuildMetadata {
  std::string clientPlatform;
  std::string appVersion;
  std::string buildNumber;
  std::string flavor;
  std::string channel;
  std::string commitSha;
  std::string workflowRunId;
  std::string buildTimestamp;
};
ShellBuildMetadata currentShellBuildMetadata();

// The blocks the view model gathered, each absent when it was not gathered (or failed, which
// the gatherer already printed). Objects only; the product settings are merged into a host
// object of that name, the rest are set as they are.
struct ShellMetadataBlocks {
  std::optional<base::json::Json> clientUpdateManifest;
  std::optional<base::json::Json> networkRestrictionCheck;
  std::optional<base::json::Json> subscriptionRefresh;
  // "runtime_refresh", "connect_telemetry", ... in the order they go into the report.
  base::json::Json tunnel = base::json::Json::object();
  // "traffic_block_without_vpn", "support_summary", "network_diagnosis", "quick_summary".
  base::json::Json settings = base::json::Json::object();
  base::json::Json productSettings = base::json::Json::object();
};

// Adds the client's metadata to a host object and redacts the result. The format id goes first
// when the host set none; every host value of a key the client would set stays.
base::json::Json _addShellMetadata(base::json::Json object, const ShellBuildMetadata& build,
                                   const ShellMetadataBlocks& blocks);
// The same without the redaction, for a caller that redacts the whole report once itself.
base::json::Json _mergeShellMetadata(base::json::Json object, const ShellBuildMetadata& build,
                                     const ShellMetadataBlocks& blocks);

// Puts the text under key only when it is present and not empty.
void _putIfPresent(base::json::Json& map, std::string_view key,
                   const std::optional<std::string>& text);

// The report text of a host export: a JSON object is given the metadata, redacted and written
// indented by two spaces; anything else becomes redacted free text without metadata. The adder
// may redact too (the result is the same), but need not.
using ShellMetadataAdder = std::function<base::json::Json(base::json::Json host)>;
std::string _applyShellRedaction(std::string_view hostExport, const ShellMetadataAdder& add);
// The same text with the redaction checker's verdict on it, found while redacting, so that the
// exporter need not check the text again.
DiagnosticsReportText _applyShellRedactionChecked(std::string_view hostExport,
                                                  const ShellMetadataAdder& add);

}  // namespace clientcore::diagnostics
