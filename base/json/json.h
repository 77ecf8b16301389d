#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::json {

using Json = nlohmann::ordered_json;

// Deepest nesting a reader accepts.
inline constexpr size_t kMaxDepth = 10000;

struct ParseOptions {
  // Refuse an object that names one member twice (exactly the same name).
  bool refuseDuplicateMembers = false;
};

// Reads exactly one JSON value; only white space may follow it. Objects keep their members in
// the order of the text. Where a member name repeats, the last value wins and takes the last
// position, so a case-insensitive look-up finds the member written last.
Result<Json> parse(std::string_view text, ParseOptions options = {});

// The member whose name matches field without regard to letter case; the last one written wins.
// Null when obj is not an object or nothing matches.
const Json* findMember(const Json& obj, std::string_view field);

// Compact text: no blanks, members in the order the value holds them; invalid UTF-8 in strings
// is replaced rather than failing.
std::string writeCompact(const Json& value);

// Reorders an object's members into lexical (byte) order of their names, recursively only for
// this object; member values are kept as they are.
Json sortedMembers(const Json& obj);

}  // namespace base::json
