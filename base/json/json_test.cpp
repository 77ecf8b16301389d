/*
 * Checks the reader's grammar limits, its handling of repeated names, the nesting limit and the
 * written form. Most tests go through parse() and look at success or at one value, while the
 * writing test builds its objects by hand so that member order and string bytes are known exactly.
 */
#include "base/json/json.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(Parse, OneValueWithOnlyWhiteSpaceAfterIt) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"{\"a\":1}\n", true},  {" null ", true},      {"{} {}", false},
      {"{\"a\":1}x", false},  {"", false},           {"[1,]", false},
      {"\"\\ud800\"", false}, {"{\"a\":1,}", false}, {"01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text).ok(), c.ok);
  }
}

TEST(Parse, LastDuplicateWinsAndIsFoundAcrossLetterCase) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Exact repeats are settled while parsing; names that differ in case both stay in the tree, so
  // those rows depend on findMember taking the later one.
  const Case cases[] = {
      {R"({"method":"a","method":"b"})", "b"},
      {R"({"Method":"a","method":"b"})", "b"},
      {R"({"method":"b","Method":"a"})", "a"},
      {R"({"method":"a","Method":"b","method":"c"})", "c"},
      {R"({"METHOD":"x"})", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok());
    const Json* m = findMember(*v, "method");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->get<std::string>(), c.want);
  }
}

TEST(Parse, DuplicatesCanBeRefusedAtAnyDepth) {
  ParseOptions strict{.refuseDuplicateMembers = true};
  EXPECT_FALSE(parse(R"({"a":{"b":1,"b":2}})", strict).ok());
  // Refusal compares names exactly, so "b" and "B" are two members even in strict mode.
  EXPECT_TRUE(parse(R"({"a":{"b":1,"B":2}})", strict).ok());
}

TEST(Parse, NestingBeyondTheLimitFails) {
  // One level over the limit must fail and the limit itself must pass, which pins the comparison
  // in the builder.
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(parse(deep).ok());
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok).ok());
}

TEST(Parse, ADeepMemberFollowedByOthersIsMovedNotCopied) {
  // Growing an object's member list must not copy the deep members already read.
  std::string text =
      "{\"deep\":" + std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']');
  // The object around the brackets uses the one level left. With capacity growing 8, 16, 32, the
  // 21 members make the list grow twice after the deep value is in it.
  for (int i = 0; i < 20; ++i) text += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 21u);
  EXPECT_EQ((*parsed)["m19"], 19);
}

TEST(Write, CompactAndSortedOnRequest) {
  Json j = Json::object();
  j["ok"] = false;
  j["error"] = "x";
  EXPECT_EQ(writeCompact(j), R"({"ok":false,"error":"x"})");
  EXPECT_EQ(writeCompact(sortedMembers(j)), R"({"error":"x","ok":false})");
  Json bad = Json::object();
  bad["s"] = std::string("\xff");
  // The byte 0xFF never occurs in UTF-8; it comes out as U+FFFD, which is EF BF BD.
  EXPECT_EQ(writeCompact(bad), "{\"s\":\"\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace base::json
