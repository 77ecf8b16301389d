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

// Orders texts by their UTF-16 code units (negative, zero or positive, like a comparison of the
// unit sequences). This differs from byte order for characters above U+FFFF, whose surrogates
// sort before U+E000..U+FFFF. An invalid byte counts as one unit of its own value.
int utf16Compare(std::string_view a, std::string_view b);
inline bool utf16Less(std::string_view a, std::string_view b) { return utf16Compare(a, b) < 0; }

}  // namespace clientcore::text
