#pragma once

// Log-line redaction. It lives in core/platform beside the diagnostic log that applies it to
// every line; the diagnostics feature builds on it.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/json/json.h"

namespace clientcore::diagnostics {

// The shared log-line redaction: secrets, links, addresses and identifiers become bracketed
// tokens such as "[REDACTED]" or "[REDACTED_IP]".
std::string redactLogLine(std::string_view text);
// redactLogLine, then the values of every sensitive field.
std::string redactUnstructuredDiagnostics(std::string_view text);
// Only the device-continuity object and the device-identity fields.
std::string redactDeviceContinuity(std::string_view text);
// redactUnstructuredDiagnostics applied again until the text no longer changes (at most four
// passes, else "[REDACTED]"). One pass is not always stable: "Authorization: Bearer x" becomes
// "Authorization: [REDACTED] [REDACTED]", which the authorization rule shortens again, and the
// checker would refuse every report that held such a line.
std::string redactUnstructuredDiagnosticsStable(std::string_view text);
// Whether a field name (any spelling: case, "_", "-", ".") names sensitive data.
bool isDiagnosticsRedactedFieldName(std::string_view name);

// The deepest nesting and the most maps and lists the checker inspects; beyond either it
// reports the value as unredacted, since it could not prove it clean.
inline constexpr size_t kDiagnosticsCheckMaxDepth = 32;
inline constexpr size_t kDiagnosticsCheckMaxContainers = 5000;

// A key that embeds a secret or an identifier (a file name carrying a token, an address used
// as a key). The privacy block's own flags are exempt.
bool _containsUnredactedSensitiveDiagnosticsKey(std::string_view key);

// A copy of a host's diagnostics object with every sensitive value replaced: sensitive keys
// keep their name with "[REDACTED]", keys that embed secrets become "[REDACTED]", texts go
// through redactUnstructuredDiagnostics. Any depth (walked without recursion); a value that is
// not an object gives an empty object.
base::json::Json redactHostDiagnostics(const base::json::Json& object);

// redactHostDiagnostics together with the checker's verdict on its result, found on the same
// walk without redacting any text again: `clean` is exactly
// !diagnosticsHasUnredactedSensitiveFields(object).
struct CheckedHostDiagnostics {
  base::json::Json object;
  bool clean = false;
  // No number in it is infinite or not a number (JSON writes those as null).
  bool finite = true;
};
CheckedHostDiagnostics redactHostDiagnosticsChecked(const base::json::Json& object);

// What the checker has seen: containers by identity, how many, and whether it gave up.
struct SensitiveDiagnosticsWalkState {
  std::unordered_set<const base::json::Json*> seen;
  size_t count = 0;
  bool budgetExceeded = false;
  // False for a container seen before and once the budget is spent.
  bool visit(const base::json::Json& container);
};

// True when the value still holds anything the rules would change, or is too deep or too large
// to prove otherwise.
bool diagnosticsHasUnredactedSensitiveFields(const base::json::Json& value);

}  // namespace clientcore::diagnostics
