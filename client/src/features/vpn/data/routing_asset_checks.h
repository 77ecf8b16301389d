#pragma once

// The routing asset's stateless checks, shared by the reader and the repository of this folder
// and their tests; no other folder includes this header.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace clientcore::vpn {

// 64 lower-case hex digits.
std::string _sha256Hex(std::string_view bytes);
bool _isSha256Hex(std::string_view text);
// Trimmed, lower case, every leading "." removed ("..." gives "").
std::string _engineDomainSuffix(std::string_view text);
// Canonical JSON text: no white space, object members in UTF-16 code-unit order of their names.
std::string _canonical(const base::json::Json& value);

}  // namespace clientcore::vpn
