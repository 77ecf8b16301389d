#pragma once

// The session every sign-in and refresh answer yields.

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::network {

struct ClientAuthSession {
  std::string accessToken;
  std::string refreshToken;
  base::time::UtcMicros accessExpiresAt;
  base::time::UtcMicros refreshExpiresAt;
  std::string sessionId;
  std::string clientDeviceId;
  // None when the granted scopes are unknown.
  std::optional<std::vector<std::string>> scopes;

  // The answer object read at its time of receipt; FormatException on the first failed check.
  static ClientAuthSession fromJson(const base::json::Json& json, base::time::UtcMicros receivedAt);
  bool operator==(const ClientAuthSession&) const = default;
};

// "expires_in" as whole seconds in 1..86400 (an integral 3600.0 passes).
int64_t _readPositiveTtlSeconds(const base::json::Json& json);

}  // namespace clientcore::network
