/*
 * Checks the text helpers through their public functions, with emphasis on the edges: non-ASCII
 * white space, the ends of the int64 range, case folding outside ASCII, and bytes that are not
 * UTF-8.
 */
#include "base/text/text.h"

#include <gtest/gtest.h>

namespace base::text {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The invalid byte case still loses its trailing space: each end is trimmed on its own, and only
  // the front is blocked by the byte.
  const Case cases[] = {
      {"ascii blanks", " \t\n true \r\n", "true"},
      {"no-break and ideographic spaces", "\u00a0\u3000x\u2009", "x"},
      {"inner space kept", "  a b  ", "a b"},
      {"only space", " \u2028 ", ""},
      {"invalid byte stops trimming", "\xff ", "\xff"},
      {"zero width space is not white space", "\u200bx", "\u200bx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(ParseDecimal, AcceptsOnlyWholeDecimalIntegers) {
  EXPECT_EQ(parseDecimal("1000"), 1000);
  EXPECT_EQ(parseDecimal("+7"), 7);
  EXPECT_EQ(parseDecimal("-1"), -1);
  EXPECT_EQ(parseDecimal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseDecimal("-9223372036854775808"), INT64_MIN);
  // The last entry is a digit outside ASCII, refused because only bytes '0' to '9' count.
  for (const char* bad : {"", "+", "1e3", " 1", "0x10", "9223372036854775808", "1.0", "١"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseDecimal(bad).has_value());
  }
}

TEST(MemberNameMatches, IgnoresCaseWithSimpleFolding) {
  EXPECT_TRUE(memberNameMatches("Method", "method"));
  EXPECT_TRUE(memberNameMatches("PARAMS", "params"));
  EXPECT_TRUE(memberNameMatches("\u212aind", "kind"));      // Kelvin sign
  EXPECT_TRUE(memberNameMatches("\u017fchema", "schema"));  // long s
  EXPECT_FALSE(memberNameMatches("method ", "method"));
  EXPECT_FALSE(memberNameMatches("metho", "method"));
  EXPECT_FALSE(memberNameMatches("m\u00e9thod", "method"));
}

TEST(Quote, EscapesLikeAGoQuotedString) {
  EXPECT_EQ(quote("plain"), "\"plain\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("tab\tnl\n"), "\"tab\\tnl\\n\"");
  EXPECT_EQ(quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");
  // Printable non-ASCII text passes through unescaped, while U+2028 below is valid UTF-8 but not
  // printable.
  EXPECT_EQ(quote("дом"), "\"дом\"");
  EXPECT_EQ(quote("\u2028"), "\"\\u2028\"");
}

}  // namespace
}  // namespace base::text
