/*
 * Checks the redaction and its checker from both directions: what must vanish, what must stay, and
 * when the checker refuses a value. The shared fixture gives the broad test, while small tables
 * fix single rules about keys, values and limits. Results are mostly compared as dumped text, so
 * member order counts too. The last test takes the deepest input that the JSON reader is expected
 * to accept.
 */
#include <gtest/gtest.h>

#include "client/src/core/platform/redaction.h"
#include "client/src/features/diagnostics/data/host_export_test_support.h"

namespace clientcore::diagnostics {
namespace {

using base::json::Json;

TEST(HostRedactionTest, HostileExportLosesEverySecretAndPassesTheCheckerAfter) {
  const Json host = testing::readHostExport();
  // The fixture has to fail the checker first; otherwise its passing after redaction would prove
  // nothing.
  ASSERT_TRUE(diagnosticsHasUnredactedSensitiveFields(host));
  const Json redacted = redactHostDiagnostics(host);
  const std::string text = redacted.dump();
  // Searching the whole dump covers keys as well as values, at any depth.
  for (const std::string& secret : testing::hostExportSecrets()) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " survived in " << text;
  }
  EXPECT_FALSE(diagnosticsHasUnredactedSensitiveFields(redacted)) << text;
  // The privacy block's flags keep their values and the harmless members stay as they were.
  EXPECT_EQ(redacted["privacy"], host["privacy"]);
  EXPECT_EQ(redacted["daemon"], host["daemon"]);
  EXPECT_EQ(redacted["format"], "vantorell.diagnostics.v1");
  // Sensitive keys keep their name; a key that embeds a token is replaced.
  EXPECT_EQ(redacted["sessions"][0][0]["session_id"], "[REDACTED]");
  EXPECT_EQ(redacted["deep"]["a"]["b"]["c"]["d"]["private_key"], "[REDACTED]");
  EXPECT_EQ(redacted["[REDACTED]"], "file listing");
  // Only the user's name is replaced, and the rest of the path stays readable for support.
  EXPECT_EQ(redacted["user"]["home"], "/home/[REDACTED_USER]/.config/vantorell");
  // Members keep their order.
  EXPECT_EQ(redacted.begin().key(), "format");
}

// Keys that embed a secret all become the same key, so they can merge. In the token_count and
// session_id.log case both turn into [REDACTED] and the later value x replaces 3.
TEST(HostRedactionTest, KeysAndValuesTable) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"sensitive key takes any value", R"({"hwid":{"a":[1,2]},"uuid":null})",
       R"({"hwid":"[REDACTED]","uuid":"[REDACTED]"})"},
      {"address as key", R"({"10.1.2.3":"up"})", R"({"[REDACTED]":"up"})"},
      {"word then separator in key", R"({"token_count":3,"session_id.log":"x"})",
       R"({"[REDACTED]":"x"})"},
      {"exempt flags survive",
       R"({"raw_hwid_included":false,"support_packet_mode":"explicit_user_export"})",
       R"({"raw_hwid_included":false,"support_packet_mode":"explicit_user_export"})"},
      {"collapsed keys keep the first place, last value", R"({"a.token=1":1,"b":2,"c.token=2":3})",
       R"({"[REDACTED]":3,"b":2})"},
      {"numbers, booleans and null stay", R"({"n":1.5,"t":true,"z":null})",
       R"({"n":1.5,"t":true,"z":null})"},
      {"texts in lists", R"({"l":["peer 10.0.0.1","ok"]})", R"({"l":["peer [REDACTED_IP]","ok"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactHostDiagnostics(*base::json::parse(c.in)).dump(), c.want);
  }
  EXPECT_EQ(redactHostDiagnostics(Json::array({1})), Json::object()) << "only objects are walked";
}

// Wraps the leaf from the inside out, so levels is the number of objects around it: nested(2, "x")
// is {"a":{"a":"x"}}. With 0 the leaf comes back unwrapped.
Json nested(size_t levels, Json leaf) {
  Json v = std::move(leaf);
  for (size_t i = 0; i < levels; ++i) {
    Json wrap = Json::object();
    wrap["a"] = std::move(v);
    v = std::move(wrap);
  }
  return v;
}

// True means that the checker objects. Under a sensitive key only null or the exact [REDACTED]
// token passes in these cases; [REDACTED_IP] and even an empty object do not. Beyond 32 levels the
// answer is true whatever the leaf holds, null included.
TEST(HostRedactionTest, CheckerTable) {
  Json containers5000 = Json::object();
  // 4999 empty lists and the object around them make 5000 containers, the largest number accepted;
  // the one added below makes 5001.
  for (int i = 0; i < 4999; ++i) containers5000["k" + std::to_string(i)] = Json::array();
  Json containers5001 = containers5000;
  containers5001["last"] = Json::array();
  struct Case {
    const char* name;
    Json value;
    bool want;
  };
  const Case cases[] = {
      {"clean text", Json("phase idle"), false},
      {"text the rules change", Json("peer 10.0.0.1"), true},
      {"sensitive key with the token", Json::parse(R"({"session_id":"[REDACTED]"})"), false},
      {"sensitive key with null", Json::parse(R"({"session_id":null})"), false},
      {"sensitive key with another token", Json::parse(R"({"client_ip":"[REDACTED_IP]"})"), true},
      {"sensitive key with an object", Json::parse(R"({"hwid":{}})"), true},
      {"key that embeds a secret", Json::parse(R"({"api_key=abc":1})"), true},
      {"exempt key", Json::parse(R"({"raw_hwid_included":false})"), false},
      {"32 levels", nested(32, "x"), false},
      {"33 levels", nested(33, "x"), true},
      {"33 levels of a null", nested(33, nullptr), true},
      {"5000 containers", containers5000, false},
      {"5001 containers", containers5001, true},
      {"numbers and booleans", Json::parse(R"([1,true,2.5])"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diagnosticsHasUnredactedSensitiveFields(c.value), c.want);
  }
}

// Redaction has to work far below the depth at which the checker gives up, since an export this
// deep can still be parsed.
TEST(HostRedactionTest, DeepestParsedExportIsRedactedWithoutExhaustingTheStack) {
  const size_t depth = base::json::kMaxDepth;
  std::string text = "{\"a\":";
  // The outer object uses one level and the lists depth - 2 more, which keeps the text within the
  // reader's limit. The second member, b, shows that the walk goes on after the deep branch.
  text += std::string(depth - 2, '[') + "\"10.0.0.1\"" + std::string(depth - 2, ']');
  text += ",\"b\":\"peer 10.0.0.2\"}";
  auto parsed = base::json::parse(text);
  ASSERT_TRUE(parsed) << "the reader accepts this depth";
  const Json redacted = redactHostDiagnostics(*parsed);
  const Json* node = &redacted["a"];
  size_t levels = 0;
  // Walks down in a loop, so the test does not recurse itself, and counts the lists to show that
  // none was cut off or flattened.
  while (node->is_array()) {
    ASSERT_EQ(node->size(), 1u);
    node = &(*node)[0];
    ++levels;
  }
  EXPECT_EQ(levels, depth - 2);
  EXPECT_EQ(*node, "[REDACTED_IP]");
  EXPECT_EQ(redacted["b"], "peer [REDACTED_IP]");
  // Both addresses are gone, yet the verdict stays true: the checker answers for depth as well as
  // content.
  EXPECT_TRUE(diagnosticsHasUnredactedSensitiveFields(redacted)) << "too deep to prove clean";
}

}  // namespace
}  // namespace clientcore::diagnostics
