/*
 * Turns a token answer into a session whose expiry times are absolute, counted from the moment of
 * receipt. The access lifetime is checked before anything else, and the tokens are read only once
 * both expiry times have passed. Scopes come last because their fallback is derived from the
 * access token.
 */
#include "client/src/core/network/client_auth_session.h"

#include <cmath>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using base::async::FormatException;
using base::json::Json;
using std::chrono::seconds;

int64_t _readPositiveTtlSeconds(const Json& json) {
  auto it = json.find("expires_in");
  if (it != json.end() && it->is_number()) {
    double value = it->get<double>();
    // 3600.5 fails the trunc test, while 0 and 86401 fail the range, which also keeps the cast in
    // bounds.
    if (std::isfinite(value) && value > 0 && value <= 86400 && value == std::trunc(value)) {
      return static_cast<int64_t>(value);
    }
  }
  throw FormatException("expires_in must be a positive integer <= 86400");
}

ClientAuthSession ClientAuthSession::fromJson(const Json& json, base::time::UtcMicros receivedAt) {
  if (!json.is_object()) throw FormatException("expires_in must be a positive integer <= 86400");
  int64_t ttl = _readPositiveTtlSeconds(json);
  Json session = _readJsonMap(json, "session");
  ClientAuthSession out;
  out.accessExpiresAt = receivedAt + seconds(ttl);
  auto refreshAt = json.find("refresh_expires_at");
  auto parsed = _parseDateTime(refreshAt == json.end() ? nullptr : &*refreshAt);
  // Without a parsed time, the refresh token is taken to last 30 days (2,592,000 seconds) from
  // receipt.
  out.refreshExpiresAt = parsed ? *parsed : receivedAt + seconds(2'592'000);
  if (out.refreshExpiresAt <= receivedAt) {
    throw FormatException("refresh_expires_at must be after issued_at");
  }
  // The limit is 45 days after receipt; exactly 45 days still passes.
  if (out.refreshExpiresAt - receivedAt > seconds(3'888'000)) {
    throw FormatException("refresh_expires_at exceeds maximum TTL");
  }
  out.accessToken = _readRequiredString(json, "access_token");
  out.refreshToken = _readRequiredString(json, "refresh_token");
  out.sessionId = _readRequiredString(session, "session_id");
  out.clientDeviceId = _readRequiredString(session, "client_device_id");
  auto scopes = json.find("scopes");
  // An explicit null counts as absent, but an empty array is a given value and goes to the parser.
  if (scopes == json.end() || scopes->is_null()) {
    out.scopes = clientScopesFromAccessToken(out.accessToken);
  } else {
    out.scopes = parseClientScopes(*scopes);
  }
  return out;
}

}  // namespace clientcore::network
