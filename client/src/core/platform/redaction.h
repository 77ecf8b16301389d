#pragma once

// Log-line redaction. It lives in core/platform beside the diagnostic log that applies it to
// every line; the diagnostics feature builds on it.

#include <string>
#include <string_view>

namespace clientcore::diagnostics {

// The shared log-line redaction: secrets, links, addresses and identifiers become bracketed
// tokens such as "[REDACTED]" or "[REDACTED_IP]".
std::string redactLogLine(std::string_view text);
// redactLogLine, then the values of every sensitive field.
std::string redactUnstructuredDiagnostics(std::string_view text);
// Only the device-continuity object and the device-identity fields.
std::string redactDeviceContinuity(std::string_view text);
// Whether a field name (any spelling: case, "_", "-", ".") names sensitive data.
bool isDiagnosticsRedactedFieldName(std::string_view name);

}  // namespace clientcore::diagnostics
