#pragma once

#include <functional>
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

// The web base is unusable or the browser could not be opened.
class BrowserAuthLaunchException : public std::runtime_error {
 public:
  BrowserAuthLaunchException() : std::runtime_error("BrowserAuthLaunchException") {}
};

// "localhost" and its subdomains, 127.x written as one to four dotted numbers, and loopback IP
// literals.
bool _isLoopbackHost(std::string_view host);
// The sign-in page's base: https (any host but loopback in production builds), or, outside
// production, http on a loopback host; no user information, query, fragment or path traversal.
// Each refusal logs its line and raises BrowserAuthLaunchException.
platform::Uri _validatedWebBaseUri(std::string_view webBaseUrl, bool prod,
                                   const std::function<void(std::string_view)>& log);

// "vantorell://auth/callback": the scheme and host in any letter case, no user information or
// port, the path exactly "/callback".
bool isBrowserAuthCallbackUri(const platform::Uri& uri);
// The callback's code and state, or BrowserAuthInvalidCallbackException with the first rule the
// link breaks.
BrowserAuthCallback parseBrowserAuthCallback(const platform::Uri& uri);

}  // namespace clientcore::session::browser_auth_broker
