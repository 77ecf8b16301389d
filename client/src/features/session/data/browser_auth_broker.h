#pragma once

#include <string>
#include <string_view>

#include "client/src/core/network/sign_in_records.h"

namespace clientcore::session::browser_auth_broker {

// base64url without padding of 32 bytes from the secure random source (43 characters).
std::string generatePkceVerifier();
// The refresh-recovery proof uses the same challenge: one function for both.
using network::computeCodeChallenge;

}  // namespace clientcore::session::browser_auth_broker
