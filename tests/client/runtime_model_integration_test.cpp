// The client's runtime-bundle model beside the daemon's: a signed bundle that the client reads and
// writes back with the literal-keeping writer still passes the daemon's authenticity check, and
// every client fixture also passes the daemon's own reader, so a drift between the two models
// shows up here first.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json/tokens.h"
#include "client/src/core/runtime/runtime_config.h"
#include "native/linux/vantorell-tunneld/managed_runtime.h"
#include "native/linux/vantorell-tunneld/runtime_bundle.h"
#include "native/shared/desktopruntime/validation.h"
#include "native/shared/runtimeauth/runtimeauth.h"
#include "tests/tools/runtime_signing.h"

namespace {

constexpr std::string_view kFixtures[] = {"xray_reality_full_tunnel", "xray_reality_smart_tunnel",
                                          "amneziawg_full_tunnel", "amneziawg_smart_tunnel"};

std::string fixtureText(std::string_view name) {
  std::ifstream in(std::string(RUNTIME_TESTDATA_DIR) + "/" + std::string(name) + ".json",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The bundle text with a service member whose numbers a re-encoding writer would change.
std::string withNumberForms(const std::string& bundle) {
  const size_t open = bundle.find('{');
  return bundle.substr(0, open + 1) +
         R"("service_metrics":{"score":1.50,"ratio":2.5e-3,"zero":-0,"big":1E+21},)" +
         bundle.substr(open + 1);
}

TEST(ClientRuntimeModel, SignedBundleWrittenBackKeepsItsSignature) {
  const auto key = testsigning::testKey("client-model-test", 0x42);
  const auto keys = runtimeauth::KeysFromJSON(testsigning::signingKeysJSON({key}));
  ASSERT_EQ(keys.size(), 1u);
  for (auto name : kFixtures) {
    SCOPED_TRACE(std::string(name));
    const std::string signedText = testsigning::signBundle(withNumberForms(fixtureText(name)), key);
    ASSERT_TRUE(runtimeauth::Verify(signedText, keys).ok());

    auto decoded = base::json::readValue(signedText);
    ASSERT_TRUE(decoded.ok());
    const auto config = clientcore::runtime::RuntimeConfig::fromJson(*decoded);
    EXPECT_FALSE(config.sessionId.empty());

    const std::string handedOver = base::json::writeLiteral(*decoded);
    EXPECT_NE(handedOver.find(R"("score":1.50,"ratio":2.5e-3,"zero":-0,"big":1E+21)"),
              std::string::npos);
    const auto verified = runtimeauth::Verify(handedOver, keys);
    EXPECT_TRUE(verified.ok()) << verified.error().message();

    // The canonical form is for the client's own use; it is not the signed text.
    const std::string canonical = base::json::writeLiteral(config.toJson());
    EXPECT_FALSE(runtimeauth::Verify(canonical, keys).ok());
  }
}

TEST(ClientRuntimeModel, FixturesPassTheDaemonReader) {
  for (auto name : kFixtures) {
    SCOPED_TRACE(std::string(name));
    const std::string text = fixtureText(name);
    auto bundle = tunneld::parseAndNormalizeBundle(text);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message();
    if (std::string_view(name).starts_with("xray")) {
      auto typed = tunneld::desktopRuntimeConfig(*bundle);
      ASSERT_TRUE(typed.ok()) << typed.error().message();
      const auto checked = desktopruntime::ValidateForXray(*typed);
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      // Managed AmneziaWG bundles run from their typed fields as a quick configuration.
      const auto quick = tunneld::typedAwgQuickConfig(*bundle);
      EXPECT_TRUE(quick.ok()) << quick.error().message();
    }
  }
}

}  // namespace
