#pragma once

#include <string>
#include <string_view>

namespace clientcore::session::browser_auth_broker {

// base64url without padding of 32 bytes from the secure random source (43 characters).
std::string generatePkceVerifier();
// base64url without padding of SHA-256 over the text's UTF-8 bytes.
std::string computeCodeChallenge(std::string_view text);

}  // namespace clientcore::session::browser_auth_broker
