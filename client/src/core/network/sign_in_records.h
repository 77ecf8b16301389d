#pragma once

// The small records the sign-in and session endpoints send or read besides the session itself.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::network {

// Written {"version":1,"source":...,"digest":...}.
struct DeviceContinuity {
  std::string source;
  std::string digest;
  base::json::Json toJson() const;
};

// The device block of a refresh request; optional members are left out when absent.
struct ClientRefreshInfo {
  std::optional<std::string> osVersion;
  std::string deviceName;
  std::optional<std::string> model;
  std::optional<DeviceContinuity> continuity;
  base::json::Json toJson() const;
};

// base64url without padding of SHA-256 over the text's UTF-8 bytes: the challenge of a PKCE
// verifier (43 characters), also the digest form of the device continuity and e-mail trial.
std::string computeCodeChallenge(std::string_view text);

// The recovery proof of a refresh request: the challenge is computeCodeChallenge of the
// verifier; the verifier itself goes only into a proven request.
struct ClientRefreshRecovery {
  std::string codeVerifier;
  std::string sessionId;
  std::string clientDeviceId;
  bool proven = false;
  std::string challenge() const;
  base::json::Json toJson() const;
};

// The answer of the TV device-authorization request; FormatException
// "device_authorization_response_invalid" when any rule fails.
struct DeviceAuthorization {
  std::string selector;
  std::string userCode;
  std::string verificationUriComplete;
  base::time::UtcMicros expiresAt;
  int interval = 0;
  static DeviceAuthorization fromJson(const base::json::Json& json);
};

// The answer of a poll: pending with an interval, or authorized with an activation code;
// FormatException "device_authorization_poll_invalid" otherwise.
struct DeviceAuthorizationPoll {
  std::optional<int> interval;
  std::optional<std::string> activationCode;
  static DeviceAuthorizationPoll fromJson(const base::json::Json& json);
};

}  // namespace clientcore::network
