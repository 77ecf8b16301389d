/*
 * Pins down the values derived from a model and the shared string checks, using small models
 * filled by hand instead of parsed JSON. Table-driven tests build a fresh model for each row, so
 * no row depends on another. The two tests that step through flags and site rules do reuse one
 * object, and there the order of the assignments matters. Many cases sit on a limit, with one
 * input that just passes and one that just fails.
 */
#include "native/shared/desktopruntime/runtime_config.h"

#include <gtest/gtest.h>

namespace desktopruntime {
namespace {

using Strings = std::vector<std::string>;

// Covers the order of the decisions: a given list wins, then the mode is checked, and IPv6 only
// widens the full-tunnel default.
TEST(RuntimeConfigDerived, AllowedIPsOrDefault) {
  struct Case {
    const char* name;
    std::string mode;
    bool ipv6;
    Strings allowed;
    Strings want;
  };
  const Case cases[] = {
      {"given list wins", "full_tunnel", true, {"10.0.0.0/8"}, {"10.0.0.0/8"}},
      {"full tunnel in capitals", "FULL_TUNNEL", false, {}, {"0.0.0.0/0"}},
      {"full tunnel with ipv6", "full_tunnel", true, {}, {"0.0.0.0/0", "::/0"}},
      {"leading blank is not trimmed", " full_tunnel", false, {}, {}},
      {"smart tunnel has no default", "smart_tunnel", false, {}, {}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same expectation line.
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg;
    cfg.Routing.Mode = c.mode;
    cfg.Routing.IPv6 = c.ipv6;
    cfg.Routing.AllowedIPs = c.allowed;
    EXPECT_EQ(cfg.AllowedIPsOrDefault(), c.want);
  }
}

TEST(RuntimeConfigDerived, XrayServerEntriesKeepsFirstSpelling) {
  DNSConfig dns;
  dns.SecureServers = {"https://DNS.example.net/q", " "};
  dns.Servers = {"1.1.1.1", " 1.1.1.1 ", "", "https://dns.example.net/q", "local"};
  EXPECT_EQ(dns.XrayServerEntries(), (Strings{"https://DNS.example.net/q", "1.1.1.1", "local"}));
}

// One model is changed step by step, so each expectation depends on the assignments above it.
TEST(RuntimeConfigDerived, EndpointAndProfileFlags) {
  RuntimeConfig cfg;
  cfg.Server.Host = "vpn.example.net";
  EXPECT_EQ(cfg.SelectedEndpointHost(), "vpn.example.net");
  cfg.Server.BootstrapIPs = {"192.0.2.7", "192.0.2.8"};
  EXPECT_EQ(cfg.SelectedEndpointHost(), "192.0.2.7");

  cfg.Source = "private_profile";
  // Schema is still empty here, which shows that the source alone does not make a private profile.
  EXPECT_FALSE(cfg.IsPrivateProfile());
  cfg.Schema = "vantorell.private-profile.v1";
  EXPECT_TRUE(cfg.IsPrivateProfile());

  cfg.Protocol = "amneziawg";
  cfg.Routing.Mode = "smart_tunnel";
  EXPECT_FALSE(cfg.IsSmartAWG());
  cfg.ExecutionLane = "xray-awg";
  EXPECT_TRUE(cfg.IsSmartAWG());
  // Only the letter case differs from the accepted mode, which proves that the comparison is
  // exact.
  cfg.Routing.Mode = "Smart_Tunnel";
  EXPECT_FALSE(cfg.IsSmartAWG());
}

// Checks the cleaned mode and IDs next to IsActive, because the active flag is derived from both.
// An unknown mode such as "all" keeps its text and its IDs yet stays inactive.
TEST(AppSplitTunnelConfig, ModeAndPackages) {
  struct Case {
    const char* name;
    std::string mode;
    Strings ids;
    const char* wantMode;
    Strings wantIDs;
    bool active;
  };
  const Case cases[] = {
      {"empty mode is none", " ", {"a"}, "none", {"a"}, false},
      {"trimmed and lowered",
       " Exclude_Only ",
       {" a ", "", "a", "b"},
       "exclude_only",
       {"a", "b"},
       true},
      {"no packages is inactive", "include_only", {" ", ""}, "include_only", {}, false},
      {"unknown mode", "all", {"a"}, "all", {"a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSplitTunnelConfig rules;
    rules.Mode = c.mode;
    rules.PackageIDs = c.ids;
    EXPECT_EQ(rules.normalizedMode(), c.wantMode);
    EXPECT_EQ(rules.nonEmptyPackageIDs(), c.wantIDs);
    EXPECT_EQ(rules.IsActive(), c.active);
  }
}

TEST(LocalSiteRules, HasDirectPath) {
  EXPECT_FALSE(HasDirectPath(std::nullopt));
  LocalSiteRules rules;
  rules.Mode = "exceptions";
  // Values go by position: Action, Domain, DomainSuffix, IPCIDR.
  rules.Rules = {{"vpn", {"a.example"}, {}, {}}};
  EXPECT_FALSE(HasDirectPath(rules));
  rules.Rules.push_back({"direct", {"b.example"}, {}, {}});
  EXPECT_TRUE(HasDirectPath(rules));
  // The rules are cleared first so that the mode alone must give the result.
  rules.Rules = {};
  rules.Mode = "only_selected";
  EXPECT_TRUE(HasDirectPath(rules));
}

TEST(SharedChecks, IsValidEndpointHost) {
  struct Case {
    std::string in;
    bool want;
  };
  // The rows cover trimming, IP literals, label edges and stray characters. A label of 63 letters
  // passes and one of 64 fails, "localhost" fails for having a single label, and an IPv6 address
  // must come without brackets.
  const Case cases[] = {
      {"vpn.example.net", true},
      {" vpn.example.net ", true},
      {"192.0.2.1", true},
      {"2001:db8::1", true},
      {"a-b.c0", true},
      {"localhost", false},
      {"-vpn.example.net", false},
      {"vpn-.example.net", false},
      {"vpn_1.example.net", false},
      {"vpn.example.net.", false},
      {".example.net", false},
      {"[2001:db8::1]", false},
      {"vpn..example.net", false},
      {"vpn.example.net:443", false},
      {"user@vpn.example.net", false},
      {std::string(64, 'a') + ".net", false},
      {std::string(63, 'a') + ".net", true},
      {"", false},
      {" ", false},
      {"bücher.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(isValidEndpointHost(c.in), c.want);
  }
  // 253 bytes pass, 254 fail.
  std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                     std::string(63, 'c') + "." + std::string(61, 'd');
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253.
  ASSERT_EQ(name.size(), 253u);
  EXPECT_TRUE(isValidEndpointHost(name));
  // The last label grows to 62 letters, still within 63, so only the total length can make this
  // fail.
  EXPECT_FALSE(isValidEndpointHost(name + "d"));
}

TEST(SharedChecks, IsSafeRoutingAssetToken) {
  EXPECT_TRUE(isSafeRoutingAssetToken("set-1:rev.7"));
  // Passes because the outer blanks are trimmed before the characters are checked; the inner blank
  // in "set 1" below is not.
  EXPECT_TRUE(isSafeRoutingAssetToken(" set_1 "));
  EXPECT_TRUE(isSafeRoutingAssetToken(std::string(128, 'a')));
  EXPECT_FALSE(isSafeRoutingAssetToken(""));
  EXPECT_FALSE(isSafeRoutingAssetToken(std::string(129, 'a')));
  EXPECT_FALSE(isSafeRoutingAssetToken("set/1"));
  EXPECT_FALSE(isSafeRoutingAssetToken("set 1"));
}

TEST(Patterns, AnchoredAtBothEnds) {
  EXPECT_TRUE(matchesPrivateProfileID("0a1B2c3D-0000-4000-8000-00000000abcd"));
  // A final line feed must fail; in some regex engines "$" would also match just before it.
  EXPECT_FALSE(matchesPrivateProfileID("0a1B2c3D-0000-4000-8000-00000000abcd\n"));
  EXPECT_TRUE(matchesSessionToken("sess_1.2-3"));
  EXPECT_FALSE(matchesSessionToken(std::string(129, 'a')));
  EXPECT_FALSE(matchesSessionToken("a\n"));
  EXPECT_TRUE(matchesDNSLabel("a"));
  EXPECT_FALSE(matchesDNSLabel("a-"));
  EXPECT_TRUE(matchesRealityShortID(""));
  EXPECT_TRUE(matchesRealityShortID("0123456789abcdef"));
  // Eighteen digits are nine bytes, one more than the pattern allows.
  EXPECT_FALSE(matchesRealityShortID("0123456789abcdef01"));
  EXPECT_FALSE(matchesRealityShortID("abc"));
  EXPECT_TRUE(matchesSafeURLPath("/a/b~c"));
  EXPECT_FALSE(matchesSafeURLPath("a/b"));
  EXPECT_FALSE(matchesSafeURLPath("/a b"));
  EXPECT_FALSE(matchesSafeURLPath("/a\n"));
}

}  // namespace
}  // namespace desktopruntime
