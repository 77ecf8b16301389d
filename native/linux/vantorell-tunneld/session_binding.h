#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tunneld {

// Reads a JSON object whose members are all named in allowed, each at most once, with nothing
// but white space after it; values come back as their JSON text. Fails "private_profile_invalid".
base::Result<std::map<std::string, std::string>> strictPrivateHostObject(
    std::string_view text, const std::set<std::string>& allowed);

// base64url with padding of exactly 32 bytes that encodes back to the same text.
bool validNativeSessionBinding(std::string_view binding);

// {"native_session_binding": binding or null}: the binding, or empty for null. Fails
// "native_session_binding_invalid".
base::Result<std::string> parseNativeSessionBinding(std::string_view params);

}  // namespace tunneld
