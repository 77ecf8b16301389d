#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clientcore::text {

// The client counts text lengths in UTF-16 code units, as its screens and limits do.
size_t utf16Length(std::string_view utf8);

// The longest prefix of at most maxUnits UTF-16 code units. A character that needs a surrogate
// pair is never split: it is left out whole when only one unit of room is left.
std::string_view utf16Prefix(std::string_view utf8, size_t maxUnits);

}  // namespace clientcore::text
