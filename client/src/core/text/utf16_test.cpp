/*
 * Table-driven checks of counting, cutting and ordering UTF-8 texts by UTF-16 code units. Each row
 * runs under its own trace name, so a failed expectation tells which input broke.
 */
#include "client/src/core/text/utf16.h"

#include <gtest/gtest.h>

namespace clientcore::text {
namespace {

TEST(Utf16Test, CountsAndCutsByCodeUnits) {
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    size_t wantLength;
    std::string wantPrefix;
  };
  // The emoji row holds 1 + 2 + 1 = 4 units. With a limit of 2, one unit is left after "a", so the
  // pair is dropped whole. The literal is split before "b" because a hex escape would otherwise
  // take that letter as another digit.
  const Case cases[] = {
      {"ascii", "abcdef", 4, 6, "abcd"},
      {"two-byte letters count one unit each", "привет", 3, 6, "при"},
      {"emoji is a surrogate pair",
       "a\xF0\x9F\x98\x80"
       "b",
       2, 4, "a"},
      {"pair fits exactly",
       "a\xF0\x9F\x98\x80"
       "b",
       3, 4, "a\xF0\x9F\x98\x80"},
      {"invalid byte counts as one unit", "\xFFz", 1, 2, "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16Length(c.text), c.wantLength);
    EXPECT_EQ(utf16Prefix(c.text, c.max), c.wantPrefix);
  }
}

TEST(Utf16Test, OrdersByCodeUnits) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    int want;
  };
  const Case cases[] = {
      {"equal", "abc", "abc", 0},
      {"prefix first", "ab", "abc", -1},
      {"latin before cyrillic", "ZZ", "\xD0\x90", -1},
      // U+1F600 is D83D DE00, below U+FF01 in code units though above it in bytes.
      {"surrogate pair before U+FF01", "\xF0\x9F\x98\x80", "\xEF\xBC\x81", -1},
      {"U+FF01 after surrogate pair", "\xEF\xBC\x81", "\xF0\x9F\x98\x80", 1},
      {"empty before anything", "", "a", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int got = utf16Compare(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 first.
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want);
  }
}

}  // namespace
}  // namespace clientcore::text
