/*
 * Turns stored session data into the in-memory session value and answers questions about it. A
 * SessionRecord is copied field by field into an authenticated SessionState, while later changes
 * return modified copies rather than touching the original. Stored and in-memory sign-in methods
 * are separate enums, joined here by an explicit switch.
 */
#include "client/src/features/session/application/session_state.h"

#include <algorithm>

#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::session {

AuthMethod authMethodFromStored(StoredAuthMethod stored) {
  switch (stored) {
    case StoredAuthMethod::browserAuth:
      return AuthMethod::browserAuth;
    case StoredAuthMethod::activationCode:
      return AuthMethod::activationCode;
    case StoredAuthMethod::unknown:
      break;
  }
  return AuthMethod::unknown;
}

std::string_view authMethodName(AuthMethod method) {
  switch (method) {
    case AuthMethod::browserAuth:
      return "browserAuth";
    case AuthMethod::activationCode:
      return "activationCode";
    case AuthMethod::unknown:
      break;
  }
  return "unknown";
}

SessionState SessionState::authenticated(const SessionRecord& record, AuthMethod method) {
  SessionState s;
  s.status = SessionStatus::authenticated;
  s.accessToken = record.accessToken;
  s.refreshToken = record.refreshToken;
  s.accessExpiresAt = record.accessExpiresAt;
  s.refreshExpiresAt = record.refreshExpiresAt;
  s.sessionId = record.sessionId;
  s.clientDeviceId = record.clientDeviceId;
  s.authMethod = method;
  s.scopes = record.scopes;
  return s;
}

// Every other field, status included, carries over unchanged; a null pointer clears an earlier
// failure.
SessionState SessionState::withBrowserSignInError(std::exception_ptr error) const {
  SessionState s = *this;
  s.browserSignInError = std::move(error);
  return s;
}

bool SessionState::canUseVpn() const {
  if (status != SessionStatus::authenticated) return false;
  // The state's own list wins over the token's. A present but empty list counts as known, so it
  // refuses access, as does {"vpn:session"} alone.
  std::optional<std::vector<std::string>> known =
      scopes ? scopes : network::clientScopesFromAccessToken(accessToken.value_or(""));
  if (!known) return true;
  auto has = [&](const char* scope) {
    return std::find(known->begin(), known->end(), scope) != known->end();
  };
  return has("vpn:session") && has("vpn:catalog");
}

}  // namespace clientcore::session
