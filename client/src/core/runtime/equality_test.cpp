// Value equality, hashes and printed forms of the runtime-configuration records.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_set>

#include "client/src/core/runtime/local_site_rules.h"
#include "client/src/core/runtime/runtime_config.h"
#include "client/src/core/runtime/test_support.h"

namespace clientcore::runtime {
namespace {

using testing::parseJson;

// Reads a JSON fixture by its bare name from RUNTIME_TESTDATA_DIR. A file that cannot be opened is
// not reported here: the stream yields no text and parseJson receives an empty string.
RuntimeConfig fixtureConfig(std::string_view name) {
  std::ifstream in(std::string(RUNTIME_TESTDATA_DIR) + "/" + std::string(name) + ".json");
  std::stringstream ss;
  ss << in.rdbuf();
  return RuntimeConfig::fromJson(parseJson(ss.str()));
}

// Order is part of the value for these records, so a reordered list must break equality. Unequal
// hashes are not asserted, since a collision would be legal.
TEST(Equality, ListsCompareInOrder) {
  AppSplitTunnelConfig a;
  a.mode = AppSplitTunnelMode::excludeOnly;
  a.packages = {"com.a.b", "com.c.d"};
  AppSplitTunnelConfig b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  b.packages = {"com.c.d", "com.a.b"};
  EXPECT_NE(a, b);

  const LocalSiteRule vpn(LocalSiteRuleAction::vpn, {"a.example"}, {}, {});
  const LocalSiteRule direct(LocalSiteRuleAction::direct, {"b.example"}, {}, {});
  const LocalSiteRules one(LocalSiteRulesMode::exceptions, {vpn, direct});
  const LocalSiteRules same(LocalSiteRulesMode::exceptions, {vpn, direct});
  const LocalSiteRules swapped(LocalSiteRulesMode::exceptions, {direct, vpn});
  EXPECT_EQ(one, same);
  EXPECT_EQ(one.hash(), same.hash());
  EXPECT_NE(one, swapped);
  // The set relies on both the hash and the equality: same falls together with one and swapped
  // stays apart, so three inserts leave 2 entries.
  std::unordered_set<LocalSiteRules, RecordHash> set{one, same, swapped};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Equality, RuntimeRecords) {
  const RuntimeConfig c = fixtureConfig("xray_reality_full_tunnel");
  RuntimeConfig later = c;
  // One microsecond is the whole difference, so a comparison rounded to milliseconds or seconds
  // would fail here.
  later.issuedAt += std::chrono::microseconds(1);
  EXPECT_NE(c, later);
  // The same instant written with another offset reads as an equal record.
  EXPECT_EQ(RuntimeConfig::fromJson(c.toJson()), c);

  // Stops the test before the dereferences below if the fixture has no xray block or no fragment
  // in it.
  ASSERT_TRUE(c.xray && c.xray->fragment);
  XrayConfig withoutFragment = *c.xray;
  withoutFragment.fragment.reset();
  EXPECT_NE(*c.xray, withoutFragment);
  // Going through JSON builds a second object with its own nested values, so equality and hash
  // must come from the contents and not from object identity.
  XrayConfig separateCopy = XrayConfig::fromJson(c.xray->toJson());
  EXPECT_EQ(separateCopy, *c.xray);
  EXPECT_EQ(separateCopy.hash(), c.xray->hash());

  DnsConfig noSurvivability = c.dns;
  noSurvivability.survivability.reset();
  EXPECT_NE(c.dns, noSurvivability);

  // Fixed members take no part: any two transition policies are equal and hash alike.
  EXPECT_EQ(TransitionPolicyConfig{}, c.transitionPolicy);
  EXPECT_EQ(TransitionPolicyConfig{}.hash(), c.transitionPolicy.hash());

  // The reread record equals c and is dropped, while later differs in issuedAt, so 2 of the three
  // remain.
  std::unordered_set<RuntimeConfig, RecordHash> configs{c, RuntimeConfig::fromJson(c.toJson()),
                                                        later};
  EXPECT_EQ(configs.size(), 2u);
}

TEST(Equality, PrintedForms) {
  const RuntimeConfig c = fixtureConfig("amneziawg_full_tunnel");
  EXPECT_EQ(c.toString(),
            "RuntimeConfig(vantorell.runtime.v1, session=rt_sess_Aw9K1nQe, protocol=amneziawg)");
  EXPECT_EQ(c.server.toString(), "ServerConfig(nl-ams-03, ams3.edge.vantorell.net:51820)");
  // Printed forms never carry keys.
  EXPECT_EQ(c.toString().find(c.awg->privateKey), std::string::npos);
  // Enum values print as the type name, a dot and the enumerator's name; the strings are compared
  // exactly, so a changed spelling fails here.
  EXPECT_EQ(toString(RoutingMode::smartTunnel), "RoutingMode.smartTunnel");
  EXPECT_EQ(toString(RoutingMode::fullTunnel), "RoutingMode.fullTunnel");
  EXPECT_EQ(toString(AppSplitTunnelMode::none), "AppSplitTunnelMode.none");
  EXPECT_EQ(toString(AppSplitTunnelMode::excludeOnly), "AppSplitTunnelMode.excludeOnly");
  EXPECT_EQ(toString(AppSplitTunnelMode::includeOnly), "AppSplitTunnelMode.includeOnly");
  EXPECT_EQ(toString(DnsMode::remoteFirst), "DnsMode.remoteFirst");
  EXPECT_EQ(toString(DnsMode::localFirst), "DnsMode.localFirst");
  EXPECT_EQ(toString(LocalSiteRulesMode::exceptions), "LocalSiteRulesMode.exceptions");
  EXPECT_EQ(toString(LocalSiteRuleAction::vpn), "LocalSiteRuleAction.vpn");
  EXPECT_EQ(toString(TunnelProtocol::xrayReality), "TunnelProtocol.xrayReality");
  EXPECT_EQ(toString(TunnelProtocol::amneziawg), "TunnelProtocol.amneziawg");
}

}  // namespace
}  // namespace clientcore::runtime
