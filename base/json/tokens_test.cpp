/*
 * Checks the JSON reader and writer from three sides: readValue turns a whole text into a tree of
 * values, TokenReader yields one token at a time or a member's raw text, and writeLiteral turns a
 * tree back into compact text. Several tests run a table of inputs through one call, with
 * SCOPED_TRACE naming the row that fails. They pin down strict syntax, number spellings kept as
 * written, the handling of repeated members and the depth limit. The writer tests stand outside
 * the namespace, so they spell out base::json.
 */
#include "base/json/tokens.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(ReadValue, AcceptsOnlyStrictJsonFollowedByWhiteSpace) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so that the NUL row can keep a zero byte inside its
    // length.
    std::string text;
    bool ok;
  };
  // The byte rows each break one UTF-8 rule: ff never occurs in UTF-8, c0 af is a two-byte
  // spelling of "/" (2f), and ed a0 80 would decode to the surrogate U+D800. Escaped surrogates
  // pass only as a high and low pair. The NUL row passes its length, 2, because the literal would
  // otherwise end after "1".
  const Case cases[] = {
      {"object with trailing newline", "{\"a\":1}\n", true},
      {"scalar with spaces", " null ", true},
      {"nested", R"({"a":[1,{"b":[]},"x"],"c":{}})", true},
      {"second value", "{} {}", false},
      {"trailing text", "{\"a\":1}x", false},
      {"empty", "", false},
      {"only space", "  ", false},
      {"trailing comma in array", "[1,]", false},
      {"trailing comma in object", "{\"a\":1,}", false},
      {"leading zero", "01", false},
      {"plus sign", "+1", false},
      {"bare fraction", ".5", false},
      {"fraction without digits", "1.", false},
      {"exponent without digits", "1e+", false},
      {"single quotes", "'a'", false},
      {"comment", "/**/1", false},
      {"missing colon", "{\"a\" 1}", false},
      {"name not a string", "{a:1}", false},
      {"unclosed array", "[1", false},
      {"mismatched bracket", "[1}", false},
      {"lone high surrogate", "\"\\ud800\"", false},
      {"lone low surrogate", "\"\\udc00\"", false},
      {"surrogate pair", "\"\\ud83d\\ude00\"", true},
      {"raw control character", "\"a\tb\"", false},
      {"bad escape", "\"\\x41\"", false},
      {"invalid UTF-8", "\"\xff\"", false},
      {"overlong UTF-8", "\"\xc0\xaf\"", false},
      {"encoded surrogate", "\"\xed\xa0\x80\"", false},
      {"valid multibyte", "\"\xd0\x9f\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {"literal cut short", "tru", false},
      {"capital literal", "True", false},
      {"NUL after value", std::string("1\0", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readValue(c.text).ok(), c.ok);
  }
}

// A number's text is its spelling in the input, so 1, 1.0 and 1e0 stay distinct and -0 keeps its
// sign. String text is the decoded form: the pair d83d de00 becomes U+1F600, which is the four
// bytes f0 9f 98 80.
TEST(ReadValue, KeepsNumberLiteralsAndResolvesStringEscapes) {
  auto v = readValue(R"({"a":1,"b":1.0,"c":1e0,"d":-0,"e":"\u0041\n\/","f":"\ud83d\ude00"})");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->member("a")->text, "1");
  EXPECT_EQ(v->member("b")->text, "1.0");
  EXPECT_EQ(v->member("c")->text, "1e0");
  EXPECT_EQ(v->member("d")->text, "-0");
  EXPECT_TRUE(v->member("a")->isNumber());
  EXPECT_EQ(v->member("e")->text, "A\n/");
  EXPECT_EQ(v->member("f")->text, "\xf0\x9f\x98\x80");
  EXPECT_EQ(v->member("A"), nullptr) << "member look-up is exact";
}

// raw() is given the same text that was parsed and returns the part the value covers. White space
// around the value is left out, while white space and escapes inside it stay, so "b" gives its
// quotes and backslash although its text would be decoded.
TEST(ReadValue, GivesEachValuesRawText) {
  const std::string text = R"( { "a" : [ 1 , {"x":"\u0041"} ] , "b":  "s\"" , "c":2.50 } )";
  auto v = readValue(text);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->raw(text), R"({ "a" : [ 1 , {"x":"\u0041"} ] , "b":  "s\"" , "c":2.50 })");
  EXPECT_EQ(v->member("a")->raw(text), R"([ 1 , {"x":"\u0041"} ])");
  EXPECT_EQ(v->member("a")->elements[1].raw(text), R"({"x":"\u0041"})");
  EXPECT_EQ(v->member("b")->raw(text), R"("s\"")");
  EXPECT_EQ(v->member("c")->raw(text), "2.50");
}

// With the default options a repeated name drops the earlier member, so a, b, a, c leaves b, a, c.
// The inner object keeps one member, 4, yet its raw text still shows both, because raw text comes
// from the input and not from the members.
TEST(ReadValue, DuplicateMembersKeepTheLastValueInTheLastPlaceOrAreRefused) {
  const std::string text = R"({"a":1,"b":2,"a":{"a":3,"a":4},"c":5})";
  auto v = readValue(text);
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].name, "b");
  EXPECT_EQ(v->members[1].name, "a");
  EXPECT_EQ(v->members[2].name, "c");
  const Value* inner = v->member("a");
  ASSERT_TRUE(inner->isObject());
  ASSERT_EQ(inner->members.size(), 1u);
  EXPECT_EQ(inner->members[0].value.text, "4");
  EXPECT_EQ(inner->raw(text), R"({"a":3,"a":4})");

  ReadOptions refuse{.duplicates = DuplicateMembers::kRefuse};
  EXPECT_FALSE(readValue(text, refuse).ok());
  // Refusal reaches nested objects as well. The next line shows its bounds: "b" and "B" are
  // different names, and the same name may occur in two separate objects.
  EXPECT_FALSE(readValue(R"({"x":{"b":1,"b":2}})", refuse).ok());
  EXPECT_TRUE(readValue(R"({"x":{"b":1,"B":2},"y":{"b":1}})", refuse).ok());
}

TEST(ReadValue, ManyDuplicatesStayCheap) {
  // A hostile object repeating one name must not cost quadratic time or keep stale values.
  std::string text = "{";
  // Writes 100,000 numbered members before the final "last". Nothing here measures time: if each
  // repeat scanned or shifted all earlier members, the work would be about five billion steps and
  // the test would crawl.
  for (int i = 0; i < 100000; ++i) text += "\"k\":" + std::to_string(i) + ",";
  text += "\"k\":\"last\"}";
  auto v = readValue(text);
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_EQ(v->members.size(), 1u);
  EXPECT_EQ(v->members[0].value.text, "last");
}

// The limit is inclusive: kMaxTokenDepth open brackets are accepted and one more is refused. With
// maxDepth 1, "[1]" fits, but "[[1]]" opens a second level.
TEST(ReadValue, NestingIsBoundedByTheLimitNotTheStack) {
  std::string ok(kMaxTokenDepth, '[');
  ok += std::string(kMaxTokenDepth, ']');
  EXPECT_TRUE(readValue(ok).ok());
  std::string deep(kMaxTokenDepth + 1, '[');
  deep += std::string(kMaxTokenDepth + 1, ']');
  EXPECT_FALSE(readValue(deep).ok());
  EXPECT_FALSE(readValue("[[1]]", ReadOptions{.maxDepth = 1}).ok());
  EXPECT_TRUE(readValue("[1]", ReadOptions{.maxDepth = 1}).ok());
}

TEST(TokenReader, StreamsTokensWithTheirSpans) {
  const std::string text = R"({"n":[-1.5e3,true,null],"s":"x"})";
  TokenReader reader(text);
  struct Want {
    TokenType type;
    const char* text;
    // Depth once the token has been read: an opening bracket already counts itself, a closing one
    // no longer does, and names and scalars leave it unchanged.
    size_t depthAfter;
  };
  const Want wants[] = {
      {TokenType::kBeginObject, "", 1}, {TokenType::kName, "n", 1},
      {TokenType::kBeginArray, "", 2},  {TokenType::kNumber, "-1.5e3", 2},
      {TokenType::kTrue, "", 2},        {TokenType::kNull, "", 2},
      {TokenType::kEndArray, "", 1},    {TokenType::kName, "s", 1},
      {TokenType::kString, "x", 1},     {TokenType::kEndObject, "", 0},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(static_cast<int>(w.type));
    ASSERT_FALSE(reader.done());
    auto tok = reader.next();
    ASSERT_TRUE(tok.ok()) << tok.error().message();
    EXPECT_EQ(tok->type, w.type);
    EXPECT_EQ(tok->text, w.text);
    EXPECT_EQ(reader.depth(), w.depthAfter);
  }
  EXPECT_TRUE(reader.done());
  // Asking for a token past the end is an error, but it does not spoil the reader: finish() still
  // succeeds afterwards.
  EXPECT_FALSE(reader.next().ok());
  EXPECT_TRUE(reader.finish().ok());
}

TEST(TokenReader, RawValuesOfMembersAndTrailingDataAfterTheValue) {
  const std::string text = R"({"a": {"b":[1, 2]}, "c" :"d"}  {})";
  TokenReader reader(text);
  ASSERT_EQ(reader.next()->type, TokenType::kBeginObject);
  ASSERT_EQ(reader.next()->text, "a");
  // Takes the whole value in one step, nested brackets included, so the next token is the name "c"
  // and not something inside "a".
  auto a = reader.nextRawValue();
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(*a, R"({"b":[1, 2]})");
  ASSERT_EQ(reader.next()->text, "c");
  EXPECT_EQ(*reader.nextRawValue(), R"("d")");
  EXPECT_FALSE(reader.nextRawValue().ok()) << "the closing bracket is not a value";

  TokenReader second(text);
  // Reading from a TokenReader stops after one value and leaves the rest alone. It is finish()
  // that notices the second "{}".
  ASSERT_TRUE(readValue(second, DuplicateMembers::kKeepLast).ok());
  auto trailing = second.finish();
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().message(), "trailing data after JSON value");
}

TEST(Value, IntegersOnlyWithoutFractionOrExponentAndWithinRange) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.0", std::nullopt},
      {"1e0", std::nullopt},
      {"\"1\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = readValue(c.text);
    // Every row is valid JSON, even the numbers too large for 64 bits. The range, the spelling and
    // the type matter only when asInt64 is called, so "1.0" and the string "1" read well and then
    // give nullopt.
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->asInt64(), c.want);
  }
}

}  // namespace
}  // namespace base::json

TEST(WriteLiteral, WritesBackNumberLiteralsEscapesAndTextByteForByte) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"number forms kept", R"({ "a" : 1.0, "b": 1e2, "c": -0, "d": 1E+2, "e": -0.0e-0 })",
       R"({"a":1.0,"b":1e2,"c":-0,"d":1E+2,"e":-0.0e-0})"},
      {"beyond 64 bits", "[123456789012345678901234567890, -99999999999999999999.5]",
       "[123456789012345678901234567890,-99999999999999999999.5]"},
      {"only required escapes", R"(["\/ \u00e9 é \u0001 \u001f \" \\ \b\f\n\r\t \u2028"])",
       "[\"/ \xc3\xa9 \xc3\xa9 \\u0001 \\u001f \\\" \\\\ \\b\\f\\n\\r\\t \xe2\x80\xa8\"]"},
      {"member order and last duplicate", R"({"z":1,"a":[],"z":{"k":null},"e":{}})",
       R"({"a":[],"z":{"k":null},"e":{}})"},
      {"scalars", " true ", "true"},
      {"escaped names", R"({"a\"b\n":false})", R"({"a\"b\n":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = base::json::readValue(c.in);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(base::json::writeLiteral(*v), c.want);
  }
}

// Uses the deepest nesting the reader accepts by default, so the writer meets its worst case for
// input read that way.
TEST(WriteLiteral, DeepNestingWritesWithoutRecursion) {
  const size_t depth = base::json::kMaxTokenDepth;
  std::string text = std::string(depth, '[') + std::string(depth, ']');
  auto v = base::json::readValue(text);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(base::json::writeLiteral(*v), text);
}
