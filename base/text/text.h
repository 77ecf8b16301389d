#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::text {

// Removes Unicode white space at both ends of a UTF-8 text.
std::string_view trimSpace(std::string_view s);

// Parses a whole text as a signed decimal integer: optional sign, digits only, no overflow.
std::optional<int64_t> parseDecimal(std::string_view s);

// ASCII letters lowered; other bytes unchanged.
std::string asciiLower(std::string_view s);
// ASCII letters raised; other bytes unchanged.
std::string asciiUpper(std::string_view s);

// Whether a JSON member name refers to a field name when letter case is ignored. Matches the
// simple Unicode case folding for ASCII field names, so the Kelvin sign matches "k" and the long
// s matches "s".
bool memberNameMatches(std::string_view memberName, std::string_view fieldName);

// A double-quoted text with backslash escapes for quotes, backslashes, control characters,
// invalid bytes and non-printable characters.
std::string quote(std::string_view s);

// Whether s is valid UTF-8.
bool validUtf8(std::string_view s);

}  // namespace base::text
