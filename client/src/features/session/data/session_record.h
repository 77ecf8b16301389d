#pragma once

// The signed-in session as the client keeps it: the record, its stored envelope, the signed-out
// marker, the stored sign-in method and the checks every stored value passes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/platform/session_cache.h"

namespace clientcore::session {

inline constexpr char kSessionRecordKey[] = "session_record_v1";
inline constexpr char kSessionIdKey[] = "vt_session_id";
inline constexpr char kClientDeviceIdKey[] = "vt_client_device_id";
inline constexpr char kAuthMethodKey[] = "vt_auth_method";
// Exactly this text; the same object written any other way is an envelope that fails to parse.
inline constexpr char kSignedOutMarker[] = "{\"signedOut\":true}";

struct SessionRecord {
  std::string accessToken;
  std::string refreshToken;
  base::time::UtcMicros accessExpiresAt;
  base::time::UtcMicros refreshExpiresAt;
  std::string sessionId;
  std::string clientDeviceId;
  std::optional<std::vector<std::string>> scopes;

  bool operator==(const SessionRecord&) const = default;
};

enum class StoredAuthMethod { browserAuth, activationCode, unknown };

std::string_view wireName(StoredAuthMethod method);
// The member whose wire name equals the text exactly; unknown for anything else or none.
StoredAuthMethod storedAuthMethodFromStorage(const std::optional<std::string>& text);

// The normalised value (see normalizeStoredSessionValue in core/platform/session_cache.h), or a
// FormatException "Invalid <label>".
std::string requiredSessionValue(const std::optional<std::string>& value, std::string_view label);

// The envelope read leniently: none whenever a rule fails (not JSON, not an object, a token or
// id that does not normalise, an expiry that is not ISO 8601, scopes that are not a list of
// texts). Absent or null scopes are read from the access token.
std::optional<SessionRecord> parseSessionRecordEnvelope(std::string_view text);
// The envelope as an ordered object: scopes (only when present), tokens, expiries, ids.
base::json::Json sessionRecordEnvelopeJson(const SessionRecord& record);
std::string encodeSessionRecordEnvelope(const SessionRecord& record);

// Every field equal, scopes included (both absent or the same texts in order); false when a is
// none.
bool sameSession(const std::optional<SessionRecord>& a, const SessionRecord& b);

// "<present:N>" with the length of the trimmed text, or "<empty>": how identifiers reach logs.
std::string redactedPresence(std::string_view value);

}  // namespace clientcore::session
