/*
 * Runs markEngineOutbounds over the real compiler's output, compared with a golden file, and over
 * small documents written by hand. The hand-written ones cover members that are absent or of the
 * wrong kind, repeated marking, and input that must be refused.
 */
#include "native/shared/desktopruntime/config/managed_outbounds.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "native/shared/desktopruntime/config/config_test_support.h"
#include "native/shared/desktopruntime/config/xray_compiler.h"

namespace desktopruntime::config {
namespace {

using base::json::Json;

// The file the daemon writes for the managed sample with DNS filtering.
TEST(MarkEngineOutbounds, ManagedBundleGolden) {
  auto compiled =
      XrayCompiler(testing::managedXray()).CompileWithOptions(testing::linuxOptions(5353));
  ASSERT_TRUE(compiled.ok()) << compiled.error().message();
  auto marked = markEngineOutbounds(*compiled);
  ASSERT_TRUE(marked.ok()) << marked.error().message();
  testing::expectGolden("xray_managed_forwarder_marked.json", *marked);
}

TEST(MarkEngineOutbounds, EveryOutboundCarriesTheMark) {
  // The four outbounds cover a sockopt whose other member must survive, a null streamSettings, a
  // sockopt that is a string, and no streamSettings at all.
  const std::string document = R"({"outbounds":[
    {"tag":"proxy","streamSettings":{"sockopt":{"dialerProxy":"fragment-out"},"network":"tcp"}},
    {"tag":"dns-out","streamSettings":null},
    {"tag":"direct","streamSettings":{"sockopt":"x"}},
    {"tag":"filtering-loopback"}],"log":{"loglevel":"warning"}})";
  auto marked = markEngineOutbounds(document);
  ASSERT_TRUE(marked.ok()) << marked.error().message();
  const Json out = Json::parse(*marked);
  const Json& outbounds = out["outbounds"];
  EXPECT_EQ(
      outbounds[0]["streamSettings"],
      (Json{{"network", "tcp"}, {"sockopt", {{"dialerProxy", "fragment-out"}, {"mark", 22100}}}}));
  EXPECT_EQ(outbounds[1]["streamSettings"], (Json{{"sockopt", {{"mark", 22100}}}}));
  EXPECT_EQ(outbounds[2]["streamSettings"], (Json{{"sockopt", {{"mark", 22100}}}}));
  EXPECT_EQ(outbounds[3]["streamSettings"]["sockopt"],
            (Json{{"interface", "lo"}, {"mark", 22100}}));
  // Written sorted, whatever order the input had.
  EXPECT_LT(marked->find("\"log\""), marked->find("\"outbounds\""));
  // Marking the marked text again gives the same bytes, so the step can be repeated without
  // effect.
  EXPECT_EQ(*marked, *markEngineOutbounds(*marked));
}

TEST(MarkEngineOutbounds, RefusesWhatIsNotAnObject) {
  // An array parses but is the wrong kind, while a lone brace does not parse; both take the same
  // error path.
  EXPECT_FALSE(markEngineOutbounds("[]").ok());
  EXPECT_FALSE(markEngineOutbounds("{").ok());
}

}  // namespace
}  // namespace desktopruntime::config
