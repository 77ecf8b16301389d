#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "client/src/core/network/sign_in_records.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::session::browser_auth_broker {

// base64url without padding of 32 bytes from the secure random source (43 characters).
std::string generatePkceVerifier();
// The refresh-recovery proof uses the same challenge: one function for both.
using network::computeCodeChallenge;
// base64url without padding of 16 bytes from the secure random source (22 characters).
std::string generatePkceState();

// A sign-in callback or e-mail trial link that is malformed; what() is the message.
class BrowserAuthInvalidCallbackException : public std::runtime_error {
 public:
  explicit BrowserAuthInvalidCallbackException(const std::string& message)
      : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

struct BrowserAuthCallback {
  std::string code;
  std::string state;
};

// "vantorell://auth/callback": the scheme and host in any letter case, no user information or
// port, the path exactly "/callback".
bool isBrowserAuthCallbackUri(const platform::Uri& uri);
// The callback's code and state, or BrowserAuthInvalidCallbackException with the first rule the
// link breaks.
BrowserAuthCallback parseBrowserAuthCallback(const platform::Uri& uri);

}  // namespace clientcore::session::browser_auth_broker
