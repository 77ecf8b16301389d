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

}  // namespace
}  // namespace clientcore::text
