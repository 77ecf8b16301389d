#pragma once

// The one app-wide session value every other part of the client watches.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "client/src/features/session/data/session_record.h"

namespace clientcore::session {

// Whether the app-wide session is signed in.
enum class SessionStatus { signedOut, authenticated, expired };

// How the session was obtained.
enum class AuthMethod { browserAuth, activationCode, unknown };

// The stored method by position: browser, activation code, anything else unknown.
AuthMethod authMethodFromStored(StoredAuthMethod stored);
// "browserAuth", "activationCode", "unknown".
std::string_view authMethodName(AuthMethod method);

struct SessionState {
  SessionStatus status = SessionStatus::signedOut;
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  std::optional<base::time::UtcMicros> accessExpiresAt;
  std::optional<base::time::UtcMicros> refreshExpiresAt;
  std::optional<std::string> sessionId;
  std::optional<std::string> clientDeviceId;
  AuthMethod authMethod = AuthMethod::unknown;
  // Absent means unknown.
  std::optional<std::vector<std::string>> scopes;
  // The failure of the last resumed browser sign-in, shown by the onboarding page.
  std::exception_ptr browserSignInError;

  static SessionState signedOut() { return SessionState{}; }
  static SessionState expired() {
    SessionState s;
    s.status = SessionStatus::expired;
    return s;
  }
  static SessionState authenticated(const SessionRecord& record, AuthMethod method);
  SessionState withBrowserSignInError(std::exception_ptr error) const;

  // Authenticated, and the scopes (the state's, else the access token's) allow the VPN: unknown
  // scopes allow; a known list needs both "vpn:session" and "vpn:catalog".
  bool canUseVpn() const;

  bool operator==(const SessionState&) const = default;
};

}  // namespace clientcore::session
