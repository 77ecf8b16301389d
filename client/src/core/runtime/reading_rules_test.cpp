/*
 * Pins the shared reading rules through small inputs and their exact results or messages. The
 * table tests run each case through a reader inside formatMessage, which yields "<no error>" when
 * nothing was thrown, and then compare either the value or the message with one expected text.
 * Date-times are written back with formatIso8601Utc, so those cases cover the reader and the
 * writer together.
 */
#include "client/src/core/runtime/reading_rules.h"

#include <gtest/gtest.h>

#include "client/src/core/runtime/test_support.h"

namespace clientcore::runtime {
namespace {

using testing::formatMessage;
using testing::parseJson;

TEST(ReadingRules, TrimRemovesUnicodeWhiteSpaceAndByteOrderMark) {
  EXPECT_EQ(trimUnicode(" \t abc \n"), "abc");
  // The literals are split because a hex escape takes in every hex digit that follows: written in
  // one piece, "\xBF" would swallow the letters of "abc".
  EXPECT_EQ(trimUnicode("\xEF\xBB\xBF"
                        "abc"
                        "\xE3\x80\x80"),
            "abc");  // U+FEFF, U+3000
  EXPECT_EQ(trimUnicode("\xC2\xA0"
                        "a b"
                        "\xE2\x80\x8A"),
            "a b");  // U+00A0, U+200A
  EXPECT_EQ(trimUnicode("\xE2\x80\x8B"
                        "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is not white space
  EXPECT_EQ(trimUnicode("   "), "");
}

TEST(ReadingRules, ControlCharacterTestLooksAtTheTextAsReceived) {
  EXPECT_TRUE(containsUnsafeControlCharacters("abc\n"));
  // The explicit length keeps the NUL and the "b" after it; a plain C string would end at the NUL
  // and the test would see only "a".
  EXPECT_TRUE(containsUnsafeControlCharacters(std::string("a\0b", 3)));
  EXPECT_TRUE(containsUnsafeControlCharacters("a\x7f"));
  EXPECT_FALSE(containsUnsafeControlCharacters("a\xC2\x85"));  // U+0085 is not in the range
  EXPECT_FALSE(containsUnsafeControlCharacters(" abc "));
}

TEST(ReadingRules, RequiredSingleLineString) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  // "blank" holds a JSON escape for U+3000, so it checks Unicode trimming as well. "line feed" and
  // "tab inside" show that a control character is refused at the end of the text just as in the
  // middle.
  const Case cases[] = {
      {"trimmed", R"({"v":"  abc  "})", "abc"},
      {"absent", R"({})", "session_id is required"},
      {"null", R"({"v":null})", "session_id is required"},
      {"number", R"({"v":5})", "session_id is required"},
      {"blank", R"({"v":" \u3000 "})", "session_id is required"},
      {"line feed", R"({"v":"abc\n"})", "session_id must be a safe single-line string"},
      {"tab inside", R"({"v":"a\tb"})", "session_id must be a safe single-line string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue v = parseJson(c.json);
    std::string got;
    const std::string message =
        formatMessage([&] { got = parseRequiredSingleLineString(v.member("v"), "session_id"); });
    // One expected text serves both outcomes, so a case that wrongly throws, or wrongly passes,
    // shows up as a mismatch with the real message or value.
    EXPECT_EQ(message == "<no error>" ? got : message, c.want);
  }
}

TEST(ReadingRules, DateTimeNeedsAnExplicitOffsetAndIsStoredInUtc) {
  struct Case {
    const char* text;
    std::string want;  // UTC text or the message
  };
  // Offsets are subtracted to reach UTC: 01:30 at -02:30 is 04:00, and 23:30 at -01:00 on the last
  // day of December falls in the next year. A seventh fraction digit is dropped, not rounded. "not
  // a date Z" passes the offset test through its final letter and fails only at the layout, which
  // is why its message differs from that of a text with no offset.
  const Case cases[] = {
      {"2026-12-18T10:00:00Z", "2026-12-18T10:00:00.000Z"},
      {"2026-12-18T10:00:00z", "2026-12-18T10:00:00.000Z"},
      {"2026-12-18T13:00:00+03:00", "2026-12-18T10:00:00.000Z"},
      {"2026-12-18T01:30:00-02:30", "2026-12-18T04:00:00.000Z"},
      {"2026-12-18 10:00Z", "2026-12-18T10:00:00.000Z"},
      {"2026-12-18T10:00:00 +01:00", "2026-12-18T09:00:00.000Z"},
      {"2026-12-18t10:00:00Z", "issued_at is not a valid ISO 8601 date-time"},
      {"2026-12-18T10:00:00.5Z", "2026-12-18T10:00:00.500Z"},
      {"2026-12-18T10:00:00.123456Z", "2026-12-18T10:00:00.123456Z"},
      {"2026-12-18T10:00:00.1234567Z", "2026-12-18T10:00:00.123456Z"},
      {"  2026-12-18T10:00:00Z  ", "2026-12-18T10:00:00.000Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000Z"},
      {"2026-12-18T10:00:00", "issued_at must include an explicit UTC offset"},
      {"2026-12-18T13:00:00+0300", "issued_at must include an explicit UTC offset"},
      {"2026-02-30T10:00:00Z", "issued_at is not a valid ISO 8601 date-time"},
      {"2026-12-18T24:00:00Z", "issued_at is not a valid ISO 8601 date-time"},
      {"2026-12-18X10:00:00Z", "issued_at is not a valid ISO 8601 date-time"},
      {"not a date Z", "issued_at is not a valid ISO 8601 date-time"},
      {"", "issued_at is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JsonValue v = jsonString(c.text);
    std::string got;
    const std::string message =
        formatMessage([&] { got = formatIso8601Utc(parseDateTime(&v, "issued_at")); });
    EXPECT_EQ(message == "<no error>" ? got : message, c.want);
  }
  // Kept apart from the padded case in the table: surrounding blanks are trimmed, but a trailing
  // line feed is an error.
  const JsonValue withNewline = jsonString("2026-12-18T10:00:00Z\n");
  EXPECT_EQ(formatMessage([&] { parseDateTime(&withNewline, "issued_at"); }),
            "issued_at must be a safe single-line string");
}

TEST(ReadingRules, UtcWriterAddsMicrosecondsOnlyWhenThereAreAny) {
  using namespace std::chrono;
  const Instant base{sys_days{year{2026} / 1 / 2} + hours(3) + minutes(4) + seconds(5)};
  // 7000 microseconds are a whole 7 milliseconds and need three digits; one microsecond more
  // switches the writer to six.
  EXPECT_EQ(formatIso8601Utc(base), "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(formatIso8601Utc(base + microseconds(7000)), "2026-01-02T03:04:05.007Z");
  EXPECT_EQ(formatIso8601Utc(base + microseconds(7001)), "2026-01-02T03:04:05.007001Z");
}

TEST(ReadingRules, IntegersAndBooleansMustBeWrittenAsSuch) {
  const JsonValue v =
      parseJson(R"({"a":5,"b":5.0,"c":5e0,"d":"true","e":true,"f":99999999999999999999})");
  EXPECT_EQ(jsonInt(v.member("a")), 5);
  EXPECT_EQ(jsonInt(v.member("b")), std::nullopt);
  EXPECT_EQ(jsonInt(v.member("c")), std::nullopt);
  EXPECT_EQ(jsonInt(v.member("f")), std::nullopt);
  EXPECT_EQ(jsonBool(v.member("d")), std::nullopt);
  EXPECT_EQ(jsonBool(v.member("e")), true);
}

}  // namespace
}  // namespace clientcore::runtime
