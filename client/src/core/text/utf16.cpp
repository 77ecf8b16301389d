#include "client/src/core/text/utf16.h"

namespace clientcore::text {

namespace {

// Length in bytes and UTF-16 units of the sequence starting at s[i]; an invalid byte counts as
// one byte and one unit, so malformed input never stalls the scan.
std::pair<size_t, size_t> step(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {1, 1};
  }
  return {len, len == 4 ? 2 : 1};
}

}  // namespace

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto [bytes, u] = step(utf8, i);
    i += bytes;
    units += u;
  }
  return units;
}

std::string_view utf16Prefix(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    auto [bytes, u] = step(utf8, i);
    if (units + u > maxUnits) break;
    units += u;
    i += bytes;
  }
  return utf8.substr(0, i);
}

}  // namespace clientcore::text
