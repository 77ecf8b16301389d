/*
 * Converts a session between SessionRecord and its stored JSON text, and a sign-in method between
 * its enum and wire name. Tokens and ids are normalised on the way in and written as they stand on
 * the way out. A bad envelope gives none, whereas requiredSessionValue throws, so callers must
 * handle the two differently.
 */
#include "client/src/features/session/data/session_record.h"

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::session {

using base::json::Json;

std::string_view wireName(StoredAuthMethod method) {
  switch (method) {
    case StoredAuthMethod::browserAuth:
      return "browser_auth";
    case StoredAuthMethod::activationCode:
      return "activation_code";
    case StoredAuthMethod::unknown:
      break;
  }
  return "unknown";
}

// Comparing with wireName keeps both directions in step. A new method must also join this list, or
// its stored name reads back as unknown.
StoredAuthMethod storedAuthMethodFromStorage(const std::optional<std::string>& text) {
  for (auto method : {StoredAuthMethod::browserAuth, StoredAuthMethod::activationCode,
                      StoredAuthMethod::unknown}) {
    if (text && *text == wireName(method)) return method;
  }
  return StoredAuthMethod::unknown;
}

std::string requiredSessionValue(const std::optional<std::string>& value, std::string_view label) {
  auto normalized = normalizeStoredSessionValue(value);
  // The message names the label only, which keeps the refused value out of it.
  if (!normalized) throw base::async::FormatException("Invalid " + std::string(label));
  return *normalized;
}

namespace {

std::optional<std::string> stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent member, one that is not a text and a text that is not a time all give none, so the
// caller needs one test.
std::optional<base::time::UtcMicros> instantMember(const Json& object, const char* key) {
  auto text = stringMember(object, key);
  if (!text) return std::nullopt;
  return base::time::parseIso8601(*text);
}

}  // namespace

std::optional<SessionRecord> parseSessionRecordEnvelope(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  auto accessToken = normalizeStoredSessionValue(stringMember(object, "accessToken"));
  auto refreshToken = normalizeStoredSessionValue(stringMember(object, "refreshToken"));
  auto sessionId = normalizeStoredSessionValue(stringMember(object, "sessionId"));
  auto clientDeviceId = normalizeStoredSessionValue(stringMember(object, "clientDeviceId"));
  // The values are already trimmed here, so encoding a parsed record need not reproduce the stored
  // text.
  if (!accessToken || !refreshToken || !sessionId || !clientDeviceId) return std::nullopt;
  auto accessExpiresAt = instantMember(object, "accessExpiresAt");
  auto refreshExpiresAt = instantMember(object, "refreshExpiresAt");
  if (!accessExpiresAt || !refreshExpiresAt) return std::nullopt;
  std::optional<std::vector<std::string>> scopes;
  auto it = object.find("scopes");
  if (it == object.end() || it->is_null()) {
    scopes = network::clientScopesFromAccessToken(*accessToken);
  } else {
    if (!it->is_array()) return std::nullopt;
    // The list is made present before it is filled, so a stored [] stays an empty list and does
    // not fall back to the token's scopes.
    scopes.emplace();
    for (const auto& scope : *it) {
      // One wrong element refuses the whole envelope; the list is not shortened to its valid
      // texts.
      if (!scope.is_string()) return std::nullopt;
      scopes->push_back(scope.get<std::string>());
    }
  }
  return SessionRecord{*accessToken, *refreshToken,   *accessExpiresAt, *refreshExpiresAt,
                       *sessionId,   *clientDeviceId, std::move(scopes)};
}

// Builds the envelope from the record's fields alone. A member that the record does not hold, such
// as a refresh-recovery intent, is lost when an envelope is parsed and encoded again.
Json sessionRecordEnvelopeJson(const SessionRecord& record) {
  Json envelope = Json::object();
  // Without scopes the member is left out, and the next parse takes them from the access token.
  if (record.scopes) envelope["scopes"] = *record.scopes;
  envelope["accessToken"] = record.accessToken;
  envelope["refreshToken"] = record.refreshToken;
  envelope["accessExpiresAt"] = base::time::formatIso8601Utc(record.accessExpiresAt);
  envelope["refreshExpiresAt"] = base::time::formatIso8601Utc(record.refreshExpiresAt);
  envelope["sessionId"] = record.sessionId;
  envelope["clientDeviceId"] = record.clientDeviceId;
  return envelope;
}

std::string encodeSessionRecordEnvelope(const SessionRecord& record) {
  return base::json::writeCompact(sessionRecordEnvelopeJson(record));
}

bool sameSession(const std::optional<SessionRecord>& a, const SessionRecord& b) {
  return a && *a == b;
}

std::string redactedPresence(std::string_view value) {
  auto trimmed = base::text::trimSpace(value);
  if (trimmed.empty()) return "<empty>";
  // The length is in bytes, so two Cyrillic letters in UTF-8 count as 4.
  return "<present:" + std::to_string(trimmed.size()) + ">";
}

}  // namespace clientcore::session
