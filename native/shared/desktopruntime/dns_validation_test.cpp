/*
 * Covers the DNS and leak defense validators with tables that pair an edit or an input with the
 * exact expected message. survivableModel supplies a configuration that passes every step, and
 * each case edits its own new copy. Several cases break two rules at once, so the expected message
 * also fixes the order of the checks. The platform tests start from an empty configuration
 * instead, because absent flags must pass there. Reordering steps in the validators or rewording
 * an error will therefore show up here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

// Success becomes an empty string, so one comparison covers both whether a check passed and which
// message it gave.
std::string message(const base::Status& s) { return s.ok() ? "" : s.error().message(); }

// A model with strict DNS, two encrypted resolvers and a survivability contract that passes.
RuntimeConfig survivableModel() {
  RuntimeConfig cfg;
  // The leak guard alone makes this model strict; the policy section stays empty. Cases that need
  // a non-strict model have to reset this flag.
  cfg.DNS.LeakGuard = true;
  cfg.DNS.Servers = {"1.1.1.1"};
  // Two secure servers and two bootstrap servers meet the quorum of 2 exactly, so dropping one
  // entry from either list is enough to break a count rule.
  cfg.DNS.SecureServers = {"https://a.dns.example/dns-query", "tls://b.dns.example:853"};
  cfg.DNS.BootstrapServers = {"1.1.1.1", "9.9.9.9"};
  DNSSurvivabilityConfig s;
  s.ContractID = "vantorell.dns-survivability.v1";
  s.ResolverStrategy = "local_first";
  s.EncryptedTransportRequired = true;
  s.LeakGuardRequired = true;
  s.BootstrapIsolated = true;
  s.ConsistencyProbeRequired = true;
  s.PollutionNegativeControlRequired = true;
  // This is the lowest quorum allowed. A value of 1 fails on the quorum itself, before any list is
  // counted.
  s.MinResolverQuorum = 2;
  s.ProbeTargets.PublicIP = {"ip1.probe.example", "ip2.probe.example"};
  s.ProbeTargets.ConsistencyDomains = {"c1.example", "c2.example"};
  // These repeat the secure servers above, since each probe URL must also be present there. A case
  // that replaces one list may have to replace the other.
  s.ProbeTargets.EncryptedResolverURLs = {"https://a.dns.example/dns-query",
                                          "tls://b.dns.example:853"};
  // The section is copied in at this point, so later changes must go through cfg.DNS.Survivability
  // and not through the local.
  cfg.DNS.Survivability = s;
  return cfg;
}

// Runs the whole chain, with the platform and survivability checks reached through
// validateDNSLeakDefense, to show where each one stands in the order.
TEST(ValidateDNSLeakDefense, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(RuntimeConfig&)> edit;
    const char* want;  // "" passes
  };
  const Case cases[] = {
      {"sample passes", [](RuntimeConfig&) {}, ""},
      {"conflict before anything else",
       [](RuntimeConfig& c) {
         // The disabled disclosure would fail the platform step too. Getting the conflict message
         // shows that the comparison of the two fallback flags comes first.
         c.DNS.AllowPlaintextFallback = true;
         c.Policy.LeakDefense.AllowPlaintextDNSFallback = false;
         c.Policy.LeakDefense.PlatformVPNPermissionDisclosure = false;
       },
       "dns.allow_plaintext_fallback conflicts with policy.leak_defense"},
      {"both true under strict DNS",
       [](RuntimeConfig& c) {
         // Equal values do not conflict, so the check moves on to the strict step and fails there.
         c.DNS.AllowPlaintextFallback = true;
         c.Policy.LeakDefense.AllowPlaintextDNSFallback = true;
       },
       "plaintext DNS fallback must be disabled when strict DNS leak defense is enabled"},
      {"leak guard false with strict dns true is strict",
       [](RuntimeConfig& c) {
         // The explicit false must not switch strictness off while strict_dns is true. Plaintext
         // is allowed only in the policy section, which is enough to count and cannot conflict
         // with an absent flag.
         c.DNS.LeakGuard = false;
         c.Policy.LeakDefense.StrictDNS = true;
         c.Policy.LeakDefense.AllowPlaintextDNSFallback = true;
       },
       "plaintext DNS fallback must be disabled when strict DNS leak defense is enabled"},
      {"strict without servers",
       [](RuntimeConfig& c) {
         // Too few secure servers would break the survivability quorum as well, but the strict
         // step runs earlier and its message wins.
         c.DNS.Servers.clear();
         c.DNS.SecureServers.clear();
       },
       "dns.servers or dns.secure_servers must not be empty when strict DNS leak defense is "
       "enabled"},
      {"not strict skips step 2",
       [](RuntimeConfig& c) {
         // The survivability section has to go first, because it demands strict DNS and enough
         // servers. Without it and without the leak guard, plaintext fallback and empty server
         // lists are both accepted.
         c.DNS.Survivability.reset();
         c.DNS.LeakGuard.reset();
         c.DNS.Servers.clear();
         c.DNS.SecureServers.clear();
         c.DNS.AllowPlaintextFallback = true;
       },
       ""},
      {"strict with only secure servers", [](RuntimeConfig& c) { c.DNS.Servers.clear(); }, ""},
      {"platform checks next",
       [](RuntimeConfig& c) { c.Policy.LeakDefense.FailClosedOnUnprovenSplitTunnel = false; },
       "policy.leak_defense.fail_closed_on_unproven_split_tunnel must not be disabled"},
      {"bootstrap with blanks passes",
       [](RuntimeConfig& c) {
         // Shows that entries are trimmed before the check and that IPv6 literals count. Two
         // entries are kept so that the quorum of the survivability step still holds.
         c.DNS.BootstrapServers = {" 1.1.1.1 ", "2606:4700::1111"};
       },
       ""},
      {"bootstrap name",
       [](RuntimeConfig& c) {
         // The first entry is valid, so the loop must go on to the second. The expected message
         // keeps the blanks because the error quotes the untrimmed text.
         c.DNS.BootstrapServers = {"1.1.1.1", " one.example "};
       },
       "invalid dns bootstrap ip \" one.example \""},
      {"secure resolver ip literal",
       [](RuntimeConfig& c) { c.DNS.SecureServers = {"https://1.1.1.1/dns-query"}; },
       "invalid dns secure resolver \"https://1.1.1.1/dns-query\""},
      {"survivability last",
       [](RuntimeConfig& c) { c.DNS.Survivability->BootstrapIsolated = false; },
       "dns.survivability.bootstrap_isolated must be true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case keeps one edit from leaking into the next.
    RuntimeConfig cfg = survivableModel();
    c.edit(cfg);
    EXPECT_EQ(message(validateDNSLeakDefense(cfg)), c.want);
  }
}

// Calls the platform check directly. The edits also receive the DNS section, which one case uses
// to show that it has no effect on the result.
TEST(ValidatePlatformLeakDefense, OnlyExplicitFalseRefused) {
  struct Case {
    const char* name;
    std::function<void(LeakDefenseConfig&, DNSConfig&)> edit;
    const char* want;
  };
  const Case cases[] = {
      {"all absent", [](LeakDefenseConfig&, DNSConfig&) {}, ""},
      {"freshness gate needs strict_dns itself",
       [](LeakDefenseConfig& l, DNSConfig& d) {
         // The leak guard makes strictDNSOn true, yet the gate is still refused: it depends on
         // strict_dns in its own section.
         l.RouteAssetFreshnessGate = true;
         d.LeakGuard = true;
       },
       "policy.leak_defense.route_asset_freshness_gate requires strict_dns"},
      {"freshness gate with strict_dns",
       [](LeakDefenseConfig& l, DNSConfig&) {
         // With strict_dns set next to it, the gate passes. Leaving the gate absent passes too,
         // while an explicit false is refused in a case below.
         l.RouteAssetFreshnessGate = true;
         l.StrictDNS = true;
       },
       ""},
      {"permission disclosure off",
       [](LeakDefenseConfig& l, DNSConfig&) { l.PlatformVPNPermissionDisclosure = false; },
       "policy.leak_defense.platform_vpn_permission_disclosure must not be disabled"},
      {"freshness gate off",
       [](LeakDefenseConfig& l, DNSConfig&) { l.RouteAssetFreshnessGate = false; },
       "policy.leak_defense.route_asset_freshness_gate must not be disabled"},
      {"fail closed off",
       [](LeakDefenseConfig& l, DNSConfig&) { l.FailClosedOnUnprovenSplitTunnel = false; },
       "policy.leak_defense.fail_closed_on_unproven_split_tunnel must not be disabled"},
      {"stun off without disclosure",
       [](LeakDefenseConfig& l, DNSConfig&) {
         // Turning the block off is tolerated only in exchange for an explicit disclosure, so this
         // pair fails and the next case, with true, passes.
         l.BlockSTUNOutsideTunnel = false;
         l.BrowserWebRTCLeakDisclosure = false;
       },
       "policy.leak_defense.block_stun_outside_tunnel=false requires "
       "browser_webrtc_leak_disclosure=true"},
      {"stun off with disclosure",
       [](LeakDefenseConfig& l, DNSConfig&) {
         l.BlockSTUNOutsideTunnel = false;
         l.BrowserWebRTCLeakDisclosure = true;
       },
       ""},
      {"unchecked switches",
       [](LeakDefenseConfig& l, DNSConfig&) {
         // None of these fields is read by the check, so even an arbitrary visibility text passes.
         // If a rule for one of them is added, this case has to change.
         l.NormalizeMTU = false;
         l.BlockLocalProxyExposure = false;
         l.InterfaceVisibility = "anything";
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a default configuration and not from survivableModel, so that flags not set by
    // the case are absent.
    RuntimeConfig cfg;
    c.edit(cfg.Policy.LeakDefense, cfg.DNS);
    EXPECT_EQ(message(validatePlatformLeakDefense(cfg)), c.want);
  }
}

// Passes strictness and the plaintext flag as arguments, true and false in the table, so the cases
// test the section's own rules and not how those flags are derived.
TEST(ValidateDNSSurvivability, RulesInOrder) {
  using S = DNSSurvivabilityConfig;
  struct Case {
    const char* name;
    std::function<void(RuntimeConfig&, S&)> edit;
    const char* want;
  };
  const Case cases[] = {
      {"contract trimmed",
       [](RuntimeConfig&, S& s) { s.ContractID = " vantorell.dns-survivability.v1 "; }, ""},
      {"contract", [](RuntimeConfig&, S& s) { s.ContractID = "vantorell.dns-survivability.v2"; },
       "dns.survivability.contract_id must be vantorell.dns-survivability.v1"},
      {"strategy", [](RuntimeConfig&, S& s) { s.ResolverStrategy = "Remote_First"; },
       "dns.survivability.resolver_strategy must be remote_first or local_first"},
      {"encrypted transport", [](RuntimeConfig&, S& s) { s.EncryptedTransportRequired = false; },
       "dns.survivability.encrypted_transport_required must be true"},
      {"plaintext in contract", [](RuntimeConfig&, S& s) { s.PlaintextFallbackAllowed = true; },
       "dns.survivability.plaintext_fallback_allowed must be false"},
      {"leak guard required", [](RuntimeConfig&, S& s) { s.LeakGuardRequired = false; },
       "dns.survivability.leak_guard_required requires strict DNS leak guard"},
      {"pollution control",
       [](RuntimeConfig&, S& s) { s.PollutionNegativeControlRequired = false; },
       "dns.survivability.pollution_negative_control_required must be true"},
      {"consistency probe", [](RuntimeConfig&, S& s) { s.ConsistencyProbeRequired = false; },
       "dns.survivability.consistency_probe_required must be true"},
      {"quorum 1", [](RuntimeConfig&, S& s) { s.MinResolverQuorum = 1; },
       "dns.survivability.min_resolver_quorum must be >= 2"},
      {"one secure server",
       [](RuntimeConfig& c, S&) { c.DNS.SecureServers = {"https://a.dns.example/dns-query"}; },
       "dns.secure_servers count must satisfy dns.survivability.min_resolver_quorum"},
      {"two equal secure servers count twice",
       [](RuntimeConfig& c, S& s) {
         // Both lists hold the same URL twice. The count rules see two entries against a quorum of
         // 2 and pass, as duplicates are not filtered out. The probe URLs are replaced too,
         // because the second resolver of the model is no longer a secure server.
         c.DNS.SecureServers = {"https://a.dns.example/dns-query",
                                "https://a.dns.example/dns-query"};
         s.ProbeTargets.EncryptedResolverURLs = {"https://a.dns.example/dns-query",
                                                 "https://a.dns.example/dns-query"};
       },
       ""},
      {"one bootstrap", [](RuntimeConfig& c, S&) { c.DNS.BootstrapServers = {"1.1.1.1"}; },
       "dns.bootstrap_servers count must satisfy dns.survivability.min_resolver_quorum"},
      {"one public ip target", [](RuntimeConfig&, S& s) { s.ProbeTargets.PublicIP.pop_back(); },
       "dns.survivability.probe_targets.public_ip requires at least two targets"},
      {"one consistency domain",
       [](RuntimeConfig&, S& s) { s.ProbeTargets.ConsistencyDomains.pop_back(); },
       "dns.survivability.probe_targets.consistency_domains requires at least two domains"},
      {"resolver urls under quorum",
       [](RuntimeConfig&, S& s) { s.ProbeTargets.EncryptedResolverURLs.pop_back(); },
       "dns.survivability.probe_targets.encrypted_resolver_urls must satisfy min_resolver_quorum"},
      {"public ip target as literal",
       [](RuntimeConfig&, S& s) { s.ProbeTargets.PublicIP[1] = "192.0.2.1"; },
       "invalid dns survivability public ip probe target \"192.0.2.1\""},
      {"public ip target with port",
       [](RuntimeConfig&, S& s) { s.ProbeTargets.PublicIP[0] = "ip1.probe.example:80"; },
       "invalid dns survivability public ip probe target \"ip1.probe.example:80\""},
      {"consistency domain single label",
       [](RuntimeConfig&, S& s) { s.ProbeTargets.ConsistencyDomains[0] = "example"; },
       "invalid dns survivability consistency domain \"example\""},
      {"resolver url differing in case and blanks counts as present",
       [](RuntimeConfig&, S& s) {
         // Lowercased and trimmed, this equals the first secure server, path included, so it
         // counts as present.
         s.ProbeTargets.EncryptedResolverURLs[0] = " HTTPS://A.DNS.EXAMPLE/DNS-QUERY ";
       },
       ""},
      {"resolver url not in secure servers",
       [](RuntimeConfig&, S& s) {
         // The second URL is invalid because its path is only the root, but the first is already
         // refused for being absent from the secure servers. This shows that presence is checked
         // inside the loop and not in a second pass.
         s.ProbeTargets.EncryptedResolverURLs = {"https://c.dns.example/q", "https://bad/"};
       },
       "dns survivability encrypted resolver \"https://c.dns.example/q\" is not present in "
       "dns.secure_servers"},
      {"each url checked in full before the next",
       [](RuntimeConfig&, S& s) {
         // Here the first URL passes both checks, so the loop reaches the second, which fails as
         // invalid before its presence is looked up.
         s.ProbeTargets.EncryptedResolverURLs = {"https://a.dns.example/dns-query", "https://bad/"};
       },
       "invalid dns survivability encrypted resolver \"https://bad/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg = survivableModel();
    // The second argument refers to the section inside cfg, so edits through either parameter act
    // on the same configuration.
    c.edit(cfg, *cfg.DNS.Survivability);
    EXPECT_EQ(message(validateDNSSurvivability(cfg, true, false)), c.want);
  }
  RuntimeConfig cfg = survivableModel();
  // The section itself does not allow plaintext; the argument alone causes the refusal.
  EXPECT_EQ(message(validateDNSSurvivability(cfg, true, true)),
            "dns.survivability.plaintext_fallback_allowed must be false");
  // The model's leak guard is on, but the function goes by the argument, so passing false for
  // strictness is enough to fail.
  EXPECT_EQ(message(validateDNSSurvivability(cfg, false, false)),
            "dns.survivability.leak_guard_required requires strict DNS leak guard");
}

TEST(IsSafeEncryptedDNSResolverURL, SchemesHostsAndParts) {
  struct Case {
    const char* in;
    bool want;
  };
  // The accepted entries cover the four schemes, surrounding blanks, a capitalized scheme and
  // explicit ports. Of the refused ones, the bare https host and the one with a root path show
  // that https needs a real path, while tls and quic pass without any.
  const Case cases[] = {
      {"https://dns.example/dns-query", true},
      {" HTTPS://dns.example:8443/dns-query ", true},
      {"tls://dns.example:853", true},
      {"quic://dns.example", true},
      {"h3://dns.example/dns-query", true},
      {"https://dns.example/", false},
      {"https://dns.example", false},
      {"https://dns.example/dns-query?x=1", false},
      {"https://dns.example/dns-query#f", false},
      {"https://u@dns.example/dns-query", false},
      {"udp://dns.example", false},
      {"https://1.1.1.1/dns-query", false},
      {"https://[2606:4700::1111]/dns-query", false},
      {"tls://[2606:4700::1111]:853", false},
      {"tls://localhost", false},
      {"tls://dns_1.example", false},
      {"dns.example/dns-query", false},
      {"https:///dns-query", false},
      {"https://dns.example/%zz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(isSafeEncryptedDNSResolverURL(c.in), c.want);
  }
}

TEST(IsSafeDNSProbeHostname, HostNamesOnly) {
  // Surrounding blanks are trimmed before the checks, so they do not make a name invalid.
  EXPECT_TRUE(isSafeDNSProbeHostname(" probe.example "));
  EXPECT_FALSE(isSafeDNSProbeHostname(""));
  EXPECT_FALSE(isSafeDNSProbeHostname("probe.example/x"));
  EXPECT_FALSE(isSafeDNSProbeHostname("u@probe.example"));
  // The colons already refuse this one, while the dotted address on the next line gets as far as
  // the IP literal check.
  EXPECT_FALSE(isSafeDNSProbeHostname("2001:db8::1"));
  EXPECT_FALSE(isSafeDNSProbeHostname("192.0.2.1"));
  // A single label passes the character and literal checks, so this refusal comes from
  // isValidEndpointHost.
  EXPECT_FALSE(isSafeDNSProbeHostname("probe"));
}

TEST(ValidateNativeTUNDNS, UnicastIPv4Only) {
  // An empty list has its own message, so a caller can tell missing DNS from an unusable address.
  EXPECT_EQ(message(ValidateNativeTUNDNS({})), "Windows native TUN requires tunnel DNS");
  EXPECT_EQ(message(ValidateNativeTUNDNS({"10.0.0.1", "::ffff:1.1.1.1"})), "");
  // Covers the unspecified address, plain and IPv4-mapped loopback, multicast, IPv6, a name, and a
  // valid address with a leading blank, which is refused because nothing trims it.
  for (const char* bad : {"0.0.0.0", "127.0.0.53", "224.0.0.1", "::ffff:127.0.0.1", "2001:db8::1",
                          "local", " 10.0.0.1"}) {
    SCOPED_TRACE(bad);
    // The bad entry follows a good one, which shows that the loop does not stop at the first
    // acceptable server.
    EXPECT_EQ(message(ValidateNativeTUNDNS({"10.0.0.1", bad})),
              "Windows native TUN requires unicast IPv4 tunnel DNS");
  }
}

}  // namespace
}  // namespace desktopruntime
