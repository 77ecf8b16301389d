#include "client/src/core/text/utf16.h"

#include <cstdint>
#include <utility>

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

// The code units of the sequence starting at s[i] (second unit 0 when there is one), and its
// length in bytes.
struct Units {
  char16_t first;
  char16_t second;
  size_t bytes;
};

Units unitsAt(std::string_view s, size_t i) {
  auto [bytes, units] = step(s, i);
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  uint32_t cp = 0;
  switch (bytes) {
    case 1:
      cp = b(0);
      break;
    case 2:
      cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      break;
    case 3:
      cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      break;
    default:
      cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      break;
  }
  if (units == 1) return {static_cast<char16_t>(cp), 0, bytes};
  cp -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF)),
          bytes};
}

// Walks a text unit by unit, holding the second unit of a surrogate pair until it is asked for.
struct UnitCursor {
  std::string_view text;
  size_t offset = 0;
  char16_t pending = 0;

  bool atEnd() const { return pending == 0 && offset >= text.size(); }
  char16_t next() {
    if (pending != 0) return std::exchange(pending, 0);
    Units u = unitsAt(text, offset);
    offset += u.bytes;
    pending = u.second;
    return u.first;
  }
};

}  // namespace

int utf16Compare(std::string_view a, std::string_view b) {
  UnitCursor left{a};
  UnitCursor right{b};
  while (true) {
    bool endLeft = left.atEnd();
    bool endRight = right.atEnd();
    if (endLeft || endRight) return endLeft == endRight ? 0 : (endLeft ? -1 : 1);
    char16_t l = left.next();
    char16_t r = right.next();
    if (l != r) return l < r ? -1 : 1;
  }
}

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
