// The handoff the host receives for a managed connect, compared byte for byte with golden files
// (VANTORELL_UPDATE_GOLDEN=1 rewrites them), and the bundles the assembly refuses.

#include <gtest/gtest.h>

#include "client/src/core/runtime/local_site_rules.h"
#include "client/src/features/vpn/application/testing/connect_pipeline_world.h"
#include "client/src/features/vpn/data/routing_asset_test_support.h"
#include "tests/tools/runtime_signing.h"

namespace clientcore::vpn {
namespace {

using base::json::Json;
using testing::ConnectWorld;
using testing::runtimeTestBundle;

std::string golden(const std::string& name, const std::string& actual) {
  return testing::goldenFile(std::string(HANDOFF_TESTDATA_DIR) + "/" + name, actual);
}

// The handoff the daemon received for one connect of `bundle` with the settings given.
std::string handoffFor(const std::string& bundle,
                       const std::function<void(ConnectWorld&)>& settings,
                       runtime::RoutingMode mode) {
  // Each call builds its own world, and the settings are applied before start(), so one test's
  // choices do not reach another.
  ConnectWorld w;
  settings(w);
  w.start();
  w.answerBundle(bundle);
  w.connect("de-fra-01", "xray.reality", mode);
  auto handoffs = w.handoffs();
  // An ASSERT cannot be used in a function that returns a value, so the count is only expected
  // here and the next line guards the index against an empty list.
  EXPECT_EQ(handoffs.size(), 1u) << w.state().lastErrorMessage.value_or("");
  return handoffs.empty() ? std::string() : handoffs[0];
}

// The smart test bundle on the ordinary transport (its own is the rescue transport).
Json smartBundle() {
  Json root = Json::parse(runtimeTestBundle("xray_reality_smart_tunnel"));
  // Only the "xray" section is exchanged; the routing section stays that of the smart bundle.
  root["xray"] = Json::parse(runtimeTestBundle("xray_reality_full_tunnel"))["xray"];
  return root;
}

std::string signedSmartBundle() {
  Json root = smartBundle();
  // Removed before signing, since a later edit would no longer match the signature. Without this
  // section the connect does not depend on a downloadable asset, unlike the last case of
  // BundlesTheHostCannotRunAreRefused.
  root["routing"].erase("geo_assets");
  return testsigning::signBundle(root.dump(), testsigning::testKey("handoff-test", 7));
}

runtime::LocalSiteRules twoSiteRules() {
  // One rule per action, one by suffix and one by full domain. The result of readValue is
  // dereferenced at once, so the literal has to stay readable JSON.
  return runtime::LocalSiteRules::fromJson(
      *base::json::readValue(R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions",)"
                             R"("rules":[{"action":"direct","domain_suffix":["example.ru"]},)"
                             R"({"action":"vpn","domain":["intranet.example.com"]}]})"));
}

TEST(HostRuntimeHandoff, SignedSmartBundleWithLocalSiteRules) {
  // Kept in a variable because the last check compares the handoff with these very bytes.
  const std::string bundle = signedSmartBundle();
  const std::string handoff = handoffFor(
      bundle,
      [](ConnectWorld& w) {
        // The repository is built on the world's own vault, so the stored rules are there when the
        // world starts.
        auto repository = std::make_shared<settings::SettingsRepository>(w.vault);
        w.settle(repository->setLocalSiteRules(twoSiteRules()));
      },
      runtime::RoutingMode::smartTunnel);
  EXPECT_EQ(handoff, golden("handoff_signed_smart_site_rules.json", handoff));
  Json parsed = Json::parse(handoff);
  EXPECT_EQ(parsed["runtime_bundle_json"], bundle) << "a signed bundle travels byte for byte";
}

TEST(HostRuntimeHandoff, UnsignedBundleLosesAppRulesAndEmptyLists) {
  Json root = Json::parse(runtimeTestBundle("xray_reality_full_tunnel"));
  // The braces give an object of two members, and the inner single-element list becomes an array
  // of one path.
  root["routing"]["app_rules"] = Json{{"mode", "exclude_only"}, {"process_paths", {"/usr/bin/x"}}};
  // An empty array parses to an empty list, which writeCanonicalRoutingList turns into a missing
  // key; the last expectation checks that.
  root["routing"]["domestic_ip_cidrs"] = Json::array();
  const std::string handoff = handoffFor(
      root.dump(), [](ConnectWorld&) {}, runtime::RoutingMode::fullTunnel);
  EXPECT_EQ(handoff, golden("handoff_unsigned_full.json", handoff));
  // Two parses are needed, as the bundle sits in the handoff as a string.
  Json runtimeObject = Json::parse(Json::parse(handoff)["runtime_bundle_json"].get<std::string>());
  EXPECT_FALSE(runtimeObject["routing"].contains("app_rules"));
  EXPECT_FALSE(runtimeObject["routing"].contains("domestic_ip_cidrs"));
}

TEST(HostRuntimeHandoff, StrictKillSwitchAsksNoKillSwitchProofHere) {
  const std::string handoff = handoffFor(
      runtimeTestBundle("xray_reality_full_tunnel"),
      [](ConnectWorld& w) {
        auto repository = std::make_shared<settings::SettingsRepository>(w.vault);
        w.settle(repository->setKillSwitch(settings::KillSwitchMode::strict));
      },
      runtime::RoutingMode::fullTunnel);
  EXPECT_EQ(handoff, golden("handoff_kill_switch_strict.json", handoff));
  Json parsed = Json::parse(handoff);
  EXPECT_EQ(parsed["kill_switch"], "strict");
  // With strict mode and a full tunnel, killSwitchProofRequired gives true for "windows", "macos"
  // and "ios", so this result holds only because the test world runs as some other platform.
  EXPECT_EQ(parsed["native_proof_requirements"]["kill_switch_proof_required"], false);
}

TEST(HostRuntimeHandoff, VerifiedRoutingAssetCarriesTheRulesAndTheStatusName) {
  RoutingAssetPrepareResult asset;
  asset.status = RoutingAssetPrepareStatus::rollbackCached;
  asset.assetSetId = "ru-domestic";
  asset.version = 41;
  // Differs from `version` on purpose of the check below: the handoff carries 41, the version
  // prepared, and no key for the current one.
  asset.currentVersion = 42;
  asset.sha256 = std::string(64, 'c');
  asset.filePath = "/cache/ru-domestic/41/c.json";
  asset.rules =
      _parseVerifiedRules(testing::signedAsset("ru-domestic", 41).dump(), "ru-domestic", 41);
  asset.preparedAt =
      base::time::UtcMicros(std::chrono::sys_days{std::chrono::year{2026} / 12 / 18});
  const Json handoff =
      Json::parse(_wrapVerifiedRoutingAssetForHost(smartBundle().dump(), asset, "linux"));
  const Json& verified = handoff["verified_routing_asset"];
  std::vector<std::string> keys;
  for (auto it = verified.begin(); it != verified.end(); ++it) keys.push_back(it.key());
  // The expected order is that of the writes, not the alphabet, so this also pins the insertion
  // order of Json. The unset optional fields must leave no key at all.
  EXPECT_EQ(keys, (std::vector<std::string>{"asset_set_id", "version", "sha256", "file_path",
                                            "source", "prepared_at", "rules"}));
  EXPECT_EQ(verified["source"], "rollbackCached");
  EXPECT_EQ(verified["rules"], asset.rules->toJson());
  // Only the rules are taken away; with everything else still complete, the refusal can come from
  // nothing but their absence.
  asset.rules.reset();
  EXPECT_THROW(_wrapVerifiedRoutingAssetForHost(smartBundle().dump(), asset, "linux"),
               base::async::FormatException);
}

TEST(HostRuntimeHandoff, BundlesTheHostCannotRunAreRefused) {
  Json smart = smartBundle();
  Json bare = smart;
  // From here on every routing selector is stripped and the bypass default is turned off, so the
  // smart mode is left with nothing to route by.
  bare["routing"].erase("geo_assets");
  bare["routing"]["domestic_bypass_default"] = false;
  bare["routing"].erase("territory");
  for (const char* key :
       {"domestic_domain_suffixes", "domestic_exception_hosts", "domestic_ip_cidrs"}) {
    bare["routing"].erase(key);
  }
  // The same instant serves as admission time for both rows; only the "expired" row moves `now`,
  // three hours ahead, past the bundle's expiry.
  const auto base = base::time::UtcMicros(std::chrono::duration_cast<std::chrono::microseconds>(
      testing::kConnectWorldStart.time_since_epoch()));
  struct Row {
    const char* name;
    std::string bundle;
    base::time::UtcMicros now;
    std::string message;
  };
  std::vector<Row> rows = {
      {"expired", runtimeTestBundle("xray_reality_full_tunnel"), base + std::chrono::hours(3),
       "runtime bundle is expired"},
      // The strict reader already refuses this one, with its own words.
      {"smart without material", bare.dump(), base, "smart_tunnel"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Caught by hand because the message is checked too. It is matched as a part of the text, so
    // "smart_tunnel" fits whichever check speaks first.
    try {
      (void)_normalizeRuntimeBundleForHost(row.bundle, base, row.now);
      ADD_FAILURE() << "accepted";
    } catch (const base::async::FormatException& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
  }
  {
    SCOPED_TRACE("launch-ready geo assets while the asset is unavailable");
    ConnectWorld w;
    w.start();
    w.answerBundle(smart.dump());
    w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::smartTunnel);
    // The refusal must come before the host is called, so no handoff at all may have been
    // recorded.
    EXPECT_TRUE(w.handoffs().empty());
    EXPECT_EQ(w.state().lastErrorCode, tunnel::TunnelErrorCode::runtimeBundleInvalid);
    // Neither the unscripted asset nor its rollback (expired at midnight) can be had.
    EXPECT_TRUE(w.loggedContaining(
        "runtime bundle validation failed (routing asset unavailable and rollback is expired: "
        "routing rollback asset is expired: rollback_expires_at=2026-12-18T00:00:00.000Z; "
        "current failure: SocketException: no scripted answer for "
        "https://assets.vantorell.net/routing/ru-domestic/42.json)"));
  }
}

}  // namespace
}  // namespace clientcore::vpn
