// The verdict the redaction finds on its own result is the checker's, and a large export (whose
// texts are redacted on several threads) gets what each of its texts gets alone.

#include <gtest/gtest.h>

#include <string>

#include "client/src/core/platform/redaction.h"
#include "client/src/features/diagnostics/data/host_export_test_support.h"

namespace clientcore::diagnostics {
namespace {

using base::json::Json;

// levels counts the steps below the root, so 31 gives 32 objects in all, the innermost one empty.
Json nestedObjects(size_t levels) {
  Json root = Json::object();
  Json* at = &root;
  for (size_t i = 0; i < levels; ++i) {
    (*at)["next"] = Json::object();
    // Moves down into the member just added. Later steps only add below this point, so root is
    // never rebuilt and the pointer stays valid.
    at = &(*at)["next"];
  }
  return root;
}

// Makes count + 2 containers: the root, the outer list and one inner list per round. That is why
// the budget case passes the maximum minus 2, which lands exactly on the limit.
Json manyLists(size_t count) {
  Json root = Json::object();
  root["lists"] = Json::array();
  for (size_t i = 0; i < count; ++i) root["lists"].push_back(Json::array({"peer 192.0.2.1"}));
  return root;
}

// Runs the redaction that also returns a verdict against the plain redaction and the separate
// checker. The cases sit around the limits of depth and container count, and where keys merge,
// since there the result has another shape than the input.
TEST(HostRedactionProofTest, VerdictIsTheCheckersOnTheResult) {
  struct Case {
    const char* name;
    Json input;
  };
  // Both token keys turn into [REDACTED] and end as a single member, so a verdict must not rest on
  // a value that was overwritten.
  Json collapsing = Json::parse(R"({"token=a":{"x":"1"},"b":2,"token=b":"peer 198.51.100.2"})");
  Json tokenKey = Json::parse(R"({"[REDACTED]":"kept","token=c":["x"]})");
  Json sensitiveDeep = nestedObjects(40);
  // The subtree under session_id disappears in redaction, but the chain under next remains too
  // deep.
  sensitiveDeep["next"]["session_id"] = nestedObjects(40);
  const std::vector<Case> cases = {
      {"the hostile fixture", testing::readHostExport()},
      {"nesting within the checked depth", nestedObjects(31)},
      {"nesting one level past it", nestedObjects(33)},
      {"deep nesting under a sensitive key only", Json{{"session_id", nestedObjects(40)}}},
      {"deep nesting beside a sensitive key", sensitiveDeep},
      {"containers within the budget", manyLists(kDiagnosticsCheckMaxContainers - 2)},
      {"containers past the budget", manyLists(kDiagnosticsCheckMaxContainers)},
      {"keys collapsing into one member", collapsing},
      {"a key that is the token itself", tokenKey},
      {"not an object", Json::array({"x"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckedHostDiagnostics checked = redactHostDiagnosticsChecked(c.input);
    EXPECT_EQ(checked.object, redactHostDiagnostics(c.input));
    // The checker is run on the redacted object, not on the input.
    EXPECT_EQ(checked.clean, !diagnosticsHasUnredactedSensitiveFields(checked.object));
  }
  // Fixed answers on both sides of the limits; the comparisons above would also hold if both
  // verdicts were wrong in the same way.
  EXPECT_FALSE(redactHostDiagnosticsChecked(nestedObjects(33)).clean);
  EXPECT_TRUE(redactHostDiagnosticsChecked(nestedObjects(31)).clean);
  EXPECT_FALSE(redactHostDiagnosticsChecked(manyLists(kDiagnosticsCheckMaxContainers)).clean);
}

TEST(HostRedactionProofTest, LargeExportGetsWhatEachOfItsPartsGetsAlone) {
  // Far past the size from which the texts are shared out among threads; each part is small
  // enough to be redacted on the caller's thread.
  Json whole = Json::object();
  whole["ring_log"] = Json::array();
  std::vector<Json> parts;
  for (int part = 0; part < 40; ++part) {
    Json small = Json::object();
    small["ring_log"] = Json::array();
    for (int i = 0; i < 400; ++i) {
      // Numbers run on across the parts, so lines differ: part 2 with i = 5 gives 805. The
      // remainder by 3 alternates two kinds of sensitive line with a harmless one.
      const std::string n = std::to_string(part * 400 + i);
      std::string line = i % 3 == 0   ? "Authorization: Bearer t" + n + " from 198.51.100." + n
                         : i % 3 == 1 ? "session_id=s-" + n + " user" + n + "@example.org"
                                      : "route table refreshed, " + n + " entries";
      small["ring_log"].push_back(line);
      whole["ring_log"].push_back(line);
    }
    parts.push_back(std::move(small));
  }
  // Guards the premise: if the lines became shorter, the test could pass without reaching the
  // threaded path.
  ASSERT_GT(whole.dump().size(), 512u * 1024u);
  const Json redacted = redactHostDiagnostics(whole);
  // Runs on over all the parts. The lines went into whole in the same order, so position at must
  // match the next line of the current part, which also catches reordering.
  size_t at = 0;
  for (const Json& part : parts) {
    const Json alone = redactHostDiagnostics(part);
    for (const Json& line : alone["ring_log"]) {
      ASSERT_EQ(redacted["ring_log"][at], line) << "line " << at;
      ++at;
    }
  }
  // Shows that the large result has no lines beyond those compared.
  EXPECT_EQ(at, redacted["ring_log"].size());
}

}  // namespace
}  // namespace clientcore::diagnostics
