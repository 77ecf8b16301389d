/*
 * Checks the routing section by building it from fixture configs and comparing the JSON. The first
 * test covers how raw selectors become matchers; the others run buildRoutingConfig, and some then
 * apply the two functions that put rules in front. Many expectations use fixed rule positions,
 * because the engine's first-match order is part of the behaviour. Adding or moving a rule
 * therefore shifts the indexes here: in a managed profile the two DNS rules hold 0 and 1 until
 * front rules are added.
 */
#include "native/shared/desktopruntime/config/xray_routing.h"

#include <gtest/gtest.h>

#include <functional>

#include "native/shared/desktopruntime/config/config_test_support.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime::config {
namespace {

using base::json::Json;
using testing::linuxOptions;
using testing::managedXrayPlainDNS;
using testing::privateXray;

// The switch is on but no selector is set, so there is no bypass until a case adds one.
RoutingConfig smartRouting() {
  RoutingConfig r;
  r.Mode = "smart_tunnel";
  r.DomesticBypassDefault = true;
  return r;
}

TEST(DomesticBypass, Matchers) {
  struct Case {
    const char* name;
    // Edits a fresh smartRouting() value, so no case depends on another.
    std::function<void(RoutingConfig&)> change;
    std::vector<std::string> domains;
    std::vector<std::string> ips;
    size_t rules;
  };
  const Case cases[] = {
      {"switch absent ignores selectors",
       [](RoutingConfig& r) {
         // Separates an absent switch from an explicit false, which the next case covers; both
         // must turn the bypass off.
         r.DomesticBypassDefault.reset();
         r.DomesticDomainSuffixes = {"ru"};
         r.DomesticIPCIDRs = {"5.3.0.0/16"};
       },
       {},
       {},
       0},
      {"switch false ignores selectors",
       [](RoutingConfig& r) {
         r.DomesticBypassDefault = false;
         r.DomesticExceptionHosts = {"a.example"};
       },
       {},
       {},
       0},
      {"suffixes differing in case and a leading dot give one matcher",
       [](RoutingConfig& r) {
         // "RU" is lowered to "ru", ".ru" loses its dot and becomes a duplicate, and "." is empty
         // without its dot and is skipped.
         r.DomesticDomainSuffixes = {"RU", ".ru", "."};
       },
       {"domain:ru"},
       {},
       0},
      {"exception host with capitals and a trailing blank",
       [](RoutingConfig& r) {
         r.DomesticDomainSuffixes = {"blocked.example.ru"};
         // Trimming and lowering make this equal to the suffix above, which shows that duplicates
         // are dropped across the two lists and not just within one.
         r.DomesticExceptionHosts = {"Blocked.Example.RU "};
       },
       {"domain:blocked.example.ru"},
       {},
       0},
      {"non-ASCII capitals are lowered",
       [](RoutingConfig& r) {
         // Both suffixes fold to the second spelling. Lowering limited to ASCII would leave two
         // matchers.
         r.DomesticDomainSuffixes = {"\xd0\xa0\xd0\xa4", "\xd1\x80\xd1\x84"};
       },
       {"domain:\xd1\x80\xd1\x84"},
       {},
       0},
      {"ranges lowered, trimmed, blank and repeated ones skipped",
       [](RoutingConfig& r) {
         // The first and last entries become equal once trimmed and lowered, and the empty one
         // between them is dropped.
         r.DomesticIPCIDRs = {" 2A00:1FA0::/29", "", "2a00:1fa0::/29"};
       },
       {},
       {"2a00:1fa0::/29"},
       0},
      {"only blank selectors give no bypass",
       [](RoutingConfig& r) {
         // The switch is on here, so the selectors alone must make hasDomesticBypass return false.
         r.DomesticDomainSuffixes = {".", " "};
         r.DomesticIPCIDRs = {"  "};
       },
       {},
       {},
       0},
      {"asset rules replace the bundle's own selectors",
       [](RoutingConfig& r) {
         r.DomesticDomainSuffixes = {"ru"};
         r.DomesticIPCIDRs = {"5.3.0.0/16"};
         // A single asset rule is enough to discard the suffix and the range above, so Domains and
         // IPs stay empty.
         r.XrayRoutingRules = {{"field", {"domain:a.ru"}, {}, "direct"}};
       },
       {},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutingConfig routing = smartRouting();
    c.change(routing);
    const domesticBypassMatchers m = buildDomesticBypassMatchers(routing);
    EXPECT_EQ(m.Domains, c.domains);
    EXPECT_EQ(m.IPs, c.ips);
    EXPECT_EQ(m.Rules.size(), c.rules);
    // The builder leaves the geo sets unset; a caller assigns them afterwards, as
    // GeoRuleSetsInSmartTunnel does.
    EXPECT_FALSE(m.GeoRuleSets.has_value());
    // The two functions test for blank selectors separately. This line fails if one of them starts
    // to accept something that the other skips.
    EXPECT_EQ(hasDomesticBypass(routing), !m.empty());
  }
}

// Returns the whole section, strategy included, so callers pick out "rules" or "domainStrategy"
// themselves.
Json rulesOf(const RuntimeConfig& cfg, const XrayCompileOptions& options) {
  return buildRoutingConfig(cfg, buildDomesticBypassMatchers(cfg.Routing), options);
}

// Each case starts from the managed fixture and changes just what should move the strategy. Smart
// mode depends on address conditions and the Apple option; full tunnel depends on the Apple option
// and site ranges.
TEST(XrayRouting, DomainStrategy) {
  struct Case {
    const char* name;
    std::function<void(RuntimeConfig&, XrayCompileOptions&)> change;
    const char* want;
  };
  // The asset rules must go as well as the ranges: while they are present, the builder ignores the
  // suffixes this helper is meant to leave in charge.
  const auto suffixesOnly = [](RuntimeConfig& c) {
    c.Routing.XrayRoutingRules.clear();
    c.Routing.DomesticIPCIDRs.clear();
  };
  // A site rule with a range and no names, so the range alone can account for a changed strategy.
  const LocalSiteRules withRange{"", "exceptions", {{"direct", {}, {}, {"192.0.2.0/24"}}}};
  const Case cases[] = {
      {"smart with asset IP rule", [](RuntimeConfig&, XrayCompileOptions&) {}, "IPOnDemand"},
      {"smart with suffixes only", [&](RuntimeConfig& c, XrayCompileOptions&) { suffixesOnly(c); },
       "AsIs"},
      {"smart with suffixes and one range",
       [&](RuntimeConfig& c, XrayCompileOptions&) {
         // Arrives through the matchers' IPs, the first thing smartHasIPCondition looks at.
         suffixesOnly(c);
         c.Routing.DomesticIPCIDRs = {"5.3.0.0/16"};
       },
       "IPOnDemand"},
      {"smart with suffixes and a site rule range",
       [&](RuntimeConfig& c, XrayCompileOptions&) {
         // Here the matchers hold no address at all; the range is found in the site rules instead.
         suffixesOnly(c);
         c.Routing.LocalSiteRules = withRange;
       },
       "IPOnDemand"},
      {"smart with an IP condition on Apple",
       [](RuntimeConfig&, XrayCompileOptions& o) { o.AppleTUN = AppleTUNOptions{}; },
       "IPIfNonMatch"},
      {"full tunnel", [](RuntimeConfig& c, XrayCompileOptions&) { c.Routing.Mode = "full_tunnel"; },
       "IPIfNonMatch"},
      {"full tunnel with a site rule range",
       [&](RuntimeConfig& c, XrayCompileOptions&) {
         c.Routing.Mode = "full_tunnel";
         c.Routing.LocalSiteRules = withRange;
       },
       "IPOnDemand"},
      {"full tunnel on Apple with a site rule range",
       [&](RuntimeConfig& c, XrayCompileOptions& o) {
         c.Routing.Mode = "full_tunnel";
         c.Routing.LocalSiteRules = withRange;
         // In full tunnel mode the Apple option is tested before the site ranges, so it wins
         // although the same range gives IPOnDemand in the case above.
         o.AppleTUN = AppleTUNOptions{};
       },
       "IPIfNonMatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the change functions edit it in place.
    RuntimeConfig cfg = managedXrayPlainDNS();
    XrayCompileOptions options = linuxOptions(0);
    c.change(cfg, options);
    EXPECT_EQ(rulesOf(cfg, options)["domainStrategy"], c.want);
  }
}

// One site rule with an exact name, a suffix and a range must come out as three separate rules, in
// that order. Its "vpn" action maps to proxy, and "only_selected" turns the catch-all to direct.
TEST(XrayRouting, LocalSiteRulesAndCatchAll) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  cfg.Routing.Mode = "full_tunnel";
  cfg.Routing.LocalSiteRules = LocalSiteRules{
      "", "only_selected", {{"vpn", {"a.example"}, {"b.example"}, {"192.0.2.0/24"}}}};
  const Json rules = rulesOf(cfg, linuxOptions(0))["rules"];
  // The full list is compared, so an extra rule or a changed order fails as well as a wrong field.
  const Json want = Json::array({
      Json{{"type", "field"}, {"outboundTag", "proxy"}, {"inboundTag", {"dns-in"}}},
      Json{{"type", "field"},
           {"outboundTag", "dns-out"},
           {"inboundTag", {"tun"}},
           {"network", "tcp,udp"},
           {"port", "53"}},
      Json{{"type", "field"}, {"outboundTag", "proxy"}, {"domain", {"full:a.example"}}},
      Json{{"type", "field"}, {"outboundTag", "proxy"}, {"domain", {"domain:b.example"}}},
      Json{{"type", "field"}, {"outboundTag", "proxy"}, {"ip", {"192.0.2.0/24"}}},
      Json{{"type", "field"}, {"outboundTag", "direct"}, {"network", "tcp,udp"}},
  });
  EXPECT_EQ(rules, want);
}

TEST(XrayRouting, InboundTagsOfTheDNSRule) {
  struct Case {
    const char* name;
    bool socks;
    bool tun;
    Json want;
  };
  const Case cases[] = {
      {"TUN only", false, true, Json{"tun"}},
      {"SOCKS without a TUN option", true, false, Json{"socks-in"}},
      {"SOCKS and TUN", true, true, Json{"socks-in", "tun"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from default options and not from linuxOptions, so the two flags of the case alone
    // decide the tags.
    XrayCompileOptions options;
    options.SOCKSInbound = c.socks;
    if (c.tun) options.NativeTUN = NativeTUNOptions{};
    // Index 1 is the port 53 rule, which carries the computed tags; the rule at 0 has the fixed
    // tag "dns-in".
    EXPECT_EQ(rulesOf(managedXrayPlainDNS(), options)["rules"][1]["inboundTag"], c.want);
  }
}

TEST(XrayRouting, PrivateProfileSection) {
  RuntimeConfig cfg = privateXray();
  // In a managed profile this mode would make the catch-all direct. The private profile must
  // ignore it and keep sending everything to proxy.
  cfg.Routing.LocalSiteRules = LocalSiteRules{"", "only_selected", {}};
  Json routing = rulesOf(cfg, linuxOptions(0));
  EXPECT_EQ(routing["domainStrategy"], "AsIs");
  EXPECT_EQ(routing["rules"], Json::array({Json{{"type", "field"},
                                                {"outboundTag", "bootstrap-protected"},
                                                {"inboundTag", {"dns-in"}}},
                                           Json{{"type", "field"},
                                                {"outboundTag", "proxy"},
                                                {"inboundTag", {"tun"}},
                                                {"network", "tcp,udp"}}}));
  addDNSForwarderRules(routing, cfg, 5353);
  // Two rules from the section plus the loopback rule, which is added even when no resolver rule
  // is.
  EXPECT_EQ(routing["rules"].size(), 3u);
  EXPECT_EQ(routing["rules"][0]["outboundTag"], "filtering-loopback");
}

TEST(XrayRouting, ForwarderRulesFromResolverURLs) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  // The three URLs cover a default port, an explicit one and port 53 on an IPv6 literal. They
  // yield 443, 8443 and 53, of which the first two are joined as "443,8443".
  cfg.DNS.SecureServers = {"https://dns.one.example/dns-query",
                           "https://dns.two.example:8443/dns-query",
                           "https://[2001:db8::53]:53/dns-query"};
  cfg.DNS.BootstrapServers = {"192.0.2.53"};
  Json routing = rulesOf(cfg, linuxOptions(5353));
  const size_t before = routing["rules"].size();
  addDNSForwarderRules(routing, cfg, 5353);
  const Json& rules = routing["rules"];
  // The four are the name rule for 443 and 8443, the TLS rule for 53, the bootstrap address rule
  // and the loopback rule.
  ASSERT_EQ(rules.size(), before + 4);
  // Both name rules carry all three hosts, whatever port a host's own URL gives. The IPv6 host
  // appears without its brackets.
  const Json domains{"full:dns.one.example", "full:dns.two.example", "full:2001:db8::53"};
  EXPECT_EQ(rules[0], (Json{{"type", "field"},
                            {"outboundTag", "proxy"},
                            {"inboundTag", {"socks-in"}},
                            {"network", "tcp"},
                            {"port", "443,8443"},
                            {"domain", domains}}));
  // The protocol condition matters here: without it plain DNS over TCP on port 53 would match too.
  EXPECT_EQ(rules[1], (Json{{"type", "field"},
                            {"outboundTag", "proxy"},
                            {"inboundTag", {"socks-in"}},
                            {"network", "tcp"},
                            {"port", "53"},
                            {"protocol", {"tls"}},
                            {"domain", domains}}));
  EXPECT_EQ(rules[2]["port"], "443,8443");
  EXPECT_EQ(rules[2]["ip"], (Json{"192.0.2.53"}));
  EXPECT_EQ(rules[3], (Json{{"type", "field"},
                            {"outboundTag", "filtering-loopback"},
                            {"inboundTag", {"dns-in"}},
                            {"ip", {"127.0.0.1"}},
                            {"port", "5353"}}));
  // The section's former first rule now follows the loopback rule, so local forwarder queries are
  // taken before it.
  EXPECT_EQ(rules[4]["inboundTag"], (Json{"dns-in"}));
}

TEST(XrayRouting, ResolverGroupsSharingAHostListItTwice) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  // Once set, the filtering groups are read in place of the plain DNS server lists. Both groups
  // name the same host with different paths, and the path plays no part in the rule.
  cfg.DNS.Filtering = DNSFiltering{"ads",
                                   1,
                                   "baseline",
                                   {{"ads", {"https://dns.one.example/q"}, {}},
                                    {"baseline", {"https://dns.one.example/other"}, {}}}};
  Json routing = rulesOf(cfg, linuxOptions(5353));
  addDNSForwarderRules(routing, cfg, 5353);
  // Ports are deduplicated but hosts are not. A repeated name does not alter what the rule
  // matches.
  EXPECT_EQ(routing["rules"][0]["domain"], (Json{"full:dns.one.example", "full:dns.one.example"}));
  // Without bootstrap servers there is no bootstrap-address rule.
  EXPECT_EQ(routing["rules"][1]["outboundTag"], "filtering-loopback");
}

TEST(XrayRouting, GeoBootstrapRuleGoesFirst) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  Json routing = rulesOf(cfg, linuxOptions(5353));
  addDNSForwarderRules(routing, cfg, 5353);
  // Runs last on purpose, as each of the two functions puts its rules at the very front.
  addGeoBootstrapRule(routing);
  EXPECT_EQ(routing["rules"][0], (Json{{"type", "field"},
                                       {"outboundTag", "proxy"},
                                       {"inboundTag", {"socks-in"}},
                                       {"network", "tcp"},
                                       {"port", "443"},
                                       {"domain", {"full:" + std::string(kRoutingAssetHost)}}}));
  EXPECT_EQ(routing["rules"][1]["outboundTag"], "filtering-loopback");
}

TEST(XrayRouting, GeoRuleSetsInSmartTunnel) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  cfg.Routing.XrayRoutingRules.clear();
  cfg.Routing.DomesticIPCIDRs.clear();
  domesticBypassMatchers m = buildDomesticBypassMatchers(cfg.Routing);
  // Set by hand after the builder has run. By the rules expected below, the last three lists are
  // the proxy geosite, direct geosite and direct geoip sets.
  m.GeoRuleSets = GeoRuleSets{{}, {"google"}, {"category-ru"}, {"ru"}};
  const Json routing = buildRoutingConfig(cfg, m, linuxOptions(0));
  const Json& rules = routing["rules"];
  // Two DNS rules, the proxy geosite set, the domestic suffixes, the direct geosite set, the
  // direct geoip set and the catch-all make seven.
  ASSERT_EQ(rules.size(), 7u);
  EXPECT_EQ(rules[2]["domain"], (Json{"geosite:google"}));
  EXPECT_EQ(rules[2]["outboundTag"], "proxy");
  EXPECT_EQ(rules[3]["domain"][0], "domain:ru");
  EXPECT_EQ(rules[4]["domain"], (Json{"geosite:category-ru"}));
  EXPECT_EQ(rules[5]["ip"], (Json{"geoip:ru"}));
  // Ranges and asset rules were cleared, so the geoip set alone must count as the address
  // condition.
  EXPECT_EQ(routing["domainStrategy"], "IPOnDemand");
}

TEST(XrayRouting, WindowsRules) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  cfg.WindowsNativeTUN = true;
  cfg.Routing.Mode = "full_tunnel";
  cfg.Routing.AllowLAN = false;
  const Json rules = rulesOf(cfg, linuxOptions(0))["rules"];
  // The Windows rules start at index 2, right after the two DNS rules, with the IPv6 block ahead
  // of the LAN rule.
  EXPECT_EQ(rules[2], (Json{{"type", "field"}, {"outboundTag", "block"}, {"ip", {"::/0"}}}));
  EXPECT_EQ(rules[3]["outboundTag"], "block");
  EXPECT_EQ(rules[3]["ip"].size(), 5u);
  cfg.Routing.AllowLAN = true;
  // The section is rebuilt from the changed config; AllowLAN alters the outbound of the LAN rule
  // but not its position.
  EXPECT_EQ(rulesOf(cfg, linuxOptions(0))["rules"][3]["outboundTag"], "direct");
}

}  // namespace
}  // namespace desktopruntime::config
