#include "client/src/core/text/js_regex.h"

#include <gtest/gtest.h>

#include <string>

namespace clientcore::text {
namespace {

std::string repeated(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Patterns that take exponential steps or unbounded nesting on their text end with an error; a
// replaceAll never hands back a text in which only the matches before the failure were replaced.
TEST(JsRegexTest, RunawaySearchesEndWithAnError) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string text;
    bool matchesBeforeTheRunaway;
  };
  const Case cases[] = {
      {"nested quantifiers", "(a+)+$", repeated("a", 40) + "!", false},
      {"overlapping alternatives", "^(a|aa)+$", repeated("a", 60) + "!", false},
      {"a match before the runaway one", "x|(a+)+$", "x " + repeated("a", 40) + "!", true},
      {"one frame per repetition", "^(?:(a)|b)*$", repeated("a", 300000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsRegex re(c.pattern);
    if (c.matchesBeforeTheRunaway) {
      EXPECT_TRUE(re.search(c.text));
    } else {
      EXPECT_THROW(re.search(c.text), RegexMatchError);
    }
    EXPECT_THROW(re.replaceAll(c.text, "X"), RegexMatchError);
    EXPECT_THROW(re.replaceAll(c.text, [](const RegexMatch&) { return std::string("X"); }),
                 RegexMatchError);
  }
}

// The limits leave room for the client's own patterns on long texts.
TEST(JsRegexTest, LongTextsWithinTheLimitsStillMatch) {
  const std::string path = repeated("/a", 32768);
  const JsRegex posixPath(R"((^|[\s(])(/(?:[^\r\n/]+/)*[^\r\n/\s)]*)(?=\s|[)\],;:]|$))");
  EXPECT_TRUE(posixPath.search(path));
  EXPECT_EQ(posixPath.replaceAll("at " + path + " end", "$1[PATH]"), "at [PATH] end");

  const JsRegex noMatch("(a+)+$");
  EXPECT_FALSE(noMatch.search("bbbb")) << "no match is not an error";
  EXPECT_EQ(noMatch.replaceAll("bbbb", "X"), "bbbb");
  EXPECT_EQ(JsRegex("a|").replaceAll("bab", "-"), "-b--b-");
}

}  // namespace
}  // namespace clientcore::text
