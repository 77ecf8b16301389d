/*
 * Checks the scripts and the nft command lines against a fake program runner and a fake resolver,
 * so the machine's firewall is not touched. FakeNft stands on both sides of the class: it receives
 * the scripts and deletions, and through its own observer it answers the listings, so a single
 * list shows reads and changes in the order they happened. The table-driven tests that use it
 * build a new one for each case, which keeps one case's runs out of the next. Whole expected
 * scripts are put together from shared fragments.
 */
#include "killswitch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fakes_test.h"
#include "runtime_bundle.h"

namespace tunneld {
namespace {

using testing::FakeResolver;

using base::net::IpAddress;

// Answers nft command lines from a table of outputs and records each run with its input.
class FakeNft final : public base::process::ProcessRunner {
 public:
  std::map<std::string, std::string> outputs;  // joined arguments -> standard output
  // ran and inputs grow together, one entry per run, so inputs[0] is what was fed to the command
  // ran[0]. A run without input adds an empty string.
  std::vector<std::string> ran;
  std::vector<std::string> inputs;
  // The listings are read through the same command lines.
  CommandObserver observer{*this};
  base::Result<base::process::Outcome> run(const base::process::Command& c,
                                           base::process::Deadline) override {
    std::string joined;
    // The arguments -j, list and tables become the key "-j list tables". The program name is not
    // part of it.
    for (const auto& a : c.args) joined += (joined.empty() ? "" : " ") + a;
    ran.push_back(joined);
    inputs.push_back(c.input.value_or(""));
    base::process::Outcome o;
    // Each run succeeds, and a command line without a prepared output yields empty text, so these
    // tests reach failures through what nft prints and not through its exit code.
    o.exitCode = 0;
    if (auto it = outputs.find(joined); it != outputs.end()) o.out = it->second;
    return o;
  }
};

// The fragments follow the order of the script, and the gaps between them are where lines that
// depend on the case go: the policy after kHead, the transport after kCommon, the mark after
// kDnsDrop, LAN and endpoint rules after kLocal.
const char* kHead =
    "add table inet vantorell_killswitch\n"
    "delete table inet vantorell_killswitch\n"
    "table inet vantorell_killswitch {\n"
    "  chain output {\n";
const char* kCommon =
    "    oifname \"lo\" accept\n"
    "    oifname \"vtn0\" accept\n";
// Kept apart from kCommon because the transport exception has to land between the two.
const char* kDnsDrop =
    "    udp dport { 53, 853 } drop\n"
    "    tcp dport { 53, 853 } drop\n";
const char* kLocal =
    "    udp sport 68 udp dport 67 accept\n"
    "    udp sport 546 udp dport 547 accept\n"
    "    icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
    "nd-neighbor-advert } accept\n";
const char* kTail = "  }\n}\n";

TEST(ProtectionRuleset, ScriptsLineByLine) {
  const std::string drop = "    type filter hook output priority 0; policy drop;\n";
  const std::string accept = "    type filter hook output priority 0; policy accept;\n";
  struct Case {
    const char* name;
    bool killSwitch, allowLan;
    std::string host;
    bool mark, blockIPv6;
    std::optional<protectionTransport> transport;
    std::string want;
  };
  const Case cases[] = {
      {"armed while idle: no endpoint, nothing resolved", true, false, "  ", false, false,
       std::nullopt, std::string(kHead) + drop + kCommon + kDnsDrop + kLocal + kTail},
      {"xray guard with LAN and a two-family endpoint", false, true, "vpn.example", true, true,
       std::nullopt,
       std::string(kHead) + accept + kCommon + kDnsDrop + "    meta mark 22100 accept\n" + kLocal +
           "    ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 } accept\n" +
           "    ip6 daddr { fe80::/10, fc00::/7 } accept\n" +
           "    ip6 daddr 2001:db8::7 accept\n    ip daddr 198.51.100.7 accept\n" +
           "    ip6 daddr ::/0 drop\n" + kTail},
      {"private server on a DNS port, mapped address", true, false, "::ffff:203.0.113.9", false,
       false, protectionTransport{*IpAddress::parse("203.0.113.9"), 53, "udp"},
       std::string(kHead) + drop + kCommon + "    ip daddr 203.0.113.9 udp dport 53 accept\n" +
           kDnsDrop + kLocal + "    ip daddr 203.0.113.9 accept\n" + kTail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNft nft;
    FakeResolver resolver;
    // IPv6 comes first here and in the expected text, because the builder writes endpoints in the
    // order they were resolved.
    resolver.hosts["vpn.example"] = {"2001:db8::7", "198.51.100.7"};
    NftablesProtection p(nft, nft.observer, resolver);
    auto script = p.buildNftablesProtectionRulesetWithTransport(c.killSwitch, c.allowLan, c.host,
                                                                c.mark, c.blockIPv6, c.transport);
    ASSERT_TRUE(script.ok()) << script.error().message();
    EXPECT_EQ(*script, c.want);
  }
}

TEST(ProtectionRuleset, RefusalsRunNoProgram) {
  struct Case {
    const char* name;
    bool killSwitch;
    std::string host;
    std::optional<protectionTransport> transport;
    std::string want;
  };
  // The guard without endpoint is the counterpart of arming while idle: the same blank host is
  // refused once the kill switch is off. Each transport case breaks a single condition: no
  // address, port 443, "TCP" in capitals, or .8 where the endpoint is .7.
  const Case cases[] = {
      {"guard without endpoint", false, "", std::nullopt, "kill_switch_endpoint_host_missing"},
      {"unresolvable endpoint", true, "nowhere.example", std::nullopt,
       "kill_switch_endpoint_resolve_failed: lookup nowhere.example: no such host"},
      {"endpoint without addresses", true, " empty.example ", std::nullopt,
       "kill_switch_endpoint_no_ips: empty.example"},
      {"transport for a host name", true, "vpn.example",
       protectionTransport{std::nullopt, 53, "udp"}, "private_profile_transport_invalid"},
      {"transport on another port", true, "198.51.100.7",
       protectionTransport{*IpAddress::parse("198.51.100.7"), 443, "udp"},
       "private_profile_transport_invalid"},
      {"transport protocol in capitals", true, "198.51.100.7",
       protectionTransport{*IpAddress::parse("198.51.100.7"), 853, "TCP"},
       "private_profile_transport_invalid"},
      {"transport address not an endpoint", true, "198.51.100.7",
       protectionTransport{*IpAddress::parse("198.51.100.8"), 53, "tcp"},
       "private_profile_transport_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNft nft;
    FakeResolver resolver;
    resolver.hosts["vpn.example"] = {"198.51.100.7"};
    // A known host with an empty list is a different failure from an unknown host, and has its own
    // message.
    resolver.hosts["empty.example"] = {};
    NftablesProtection p(nft, nft.observer, resolver);
    auto script = p.buildNftablesProtectionRulesetWithTransport(c.killSwitch, false, c.host, false,
                                                                false, c.transport);
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(script.error().message(), c.want);
    EXPECT_TRUE(nft.ran.empty());
  }
}

TEST(ProtectionRuleset, IpLiteralEndpointIsNotLookedUp) {
  FakeNft nft;
  FakeResolver resolver;
  NftablesProtection p(nft, nft.observer, resolver);
  // The rule is written from the parsed address and not from the given text, so the capitals in
  // 2001:DB8::1 come out in lower case.
  auto script = p.buildNftablesProtectionRuleset(true, false, "2001:DB8::1", false);
  ASSERT_TRUE(script.ok());
  EXPECT_NE(script->find("    ip6 daddr 2001:db8::1 accept\n"), std::string::npos);
  EXPECT_EQ(resolver.lookups, 0);
}

TEST(ParseNftablesTableProtection, Forms) {
  struct Case {
    const char* name;
    std::string json;
    // installed has two uses. For an accepted listing it is the expected field; for a refused one
    // it says whether the message must be nft_protection_unrecognized, which is why the text that
    // is not JSON has false.
    bool ok, installed, strict;
  };
  // The smallest rule set that passes as the guard: one rule brings the interface name, the other
  // both ports and the drop.
  const std::string guardRules =
      R"({"rule":{"chain":"output","expr":[{"match":{"right":"vtn0"}},{"accept":null}]}},)"
      R"({"rule":{"chain":"output","expr":[{"match":{"right":{"set":[53,853]}}},{"drop":null}]}})";
  // The number 53853 contains both 53 and 853, so with the drop beside it the third case lacks
  // only vtn0. A drop policy on the input chain does not count as protection.
  const Case cases[] = {
      {"strict", R"({"nftables":[{"chain":{"name":"output","policy":"drop"}}]})", true, true, true},
      {"guard with a capital and a blank",
       R"({"nftables":[{"chain":{"name":"output","policy":"Accept "}},)" + guardRules + "]}", true,
       true, false},
      {"accept without the tunnel rule",
       R"({"nftables":[{"chain":{"name":"output","policy":"accept"}},)"
       R"({"rule":{"chain":"output","expr":[{"drop":53853}]}}]})",
       false, true, false},
      {"no output chain", R"({"nftables":[{"chain":{"name":"input","policy":"drop"}}]})", false,
       true, false},
      {"not JSON", "nft: error", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseNftablesTableProtection(c.json);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->installed, c.installed);
      EXPECT_EQ(r->strict, c.strict);
    } else if (c.installed) {
      EXPECT_EQ(r.error().message(), "nft_protection_unrecognized");
    }
  }
}

TEST(ClearNftablesKillSwitch, DeletesOnlyARecognisedTableOfItsOwnFamily) {
  const std::string ours =
      R"({"nftables":[{"table":{"family":"inet","name":"vantorell_killswitch"}}]})";
  // Only the family differs from our table, so a match by name alone would fail this case.
  const std::string otherFamilies =
      R"({"nftables":[{"table":{"family":"ip","name":"vantorell_killswitch"}},)"
      R"({"table":{"family":"ip6","name":"vantorell_killswitch"}}]})";
  struct Case {
    const char* name;
    std::string tables;
    std::string table;
    bool wantOk;
    std::vector<std::string> wantRan;
  };
  // The command lists show how far each case gets: one listing when the table is absent, two when
  // it is not recognised, and a deletion only after both listings succeed.
  const Case cases[] = {
      {"no table at all", R"({"nftables":[]})", "", true, {"-j list tables"}},
      {"same name in other families", otherFamilies, "", true, {"-j list tables"}},
      {"strict table",
       ours,
       R"({"nftables":[{"chain":{"name":"output","policy":"drop"}}]})",
       true,
       {"-j list tables", "-j list table inet vantorell_killswitch",
        "delete table inet vantorell_killswitch"}},
      {"unrecognised table stays",
       ours,
       R"({"nftables":[{"chain":{"name":"output","policy":"accept"}}]})",
       false,
       {"-j list tables", "-j list table inet vantorell_killswitch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNft nft;
    FakeResolver resolver;
    nft.outputs["-j list tables"] = c.tables;
    // Where the table is absent this output is empty, which does no harm because the second
    // listing is not asked for.
    nft.outputs["-j list table inet vantorell_killswitch"] = c.table;
    NftablesProtection p(nft, nft.observer, resolver);
    EXPECT_EQ(p.clearNftablesKillSwitch().ok(), c.wantOk);
    EXPECT_EQ(nft.ran, c.wantRan);
  }
}

TEST(ApplyNftablesKillSwitch, WritesTheScriptThroughStandardInput) {
  FakeNft nft;
  FakeResolver resolver;
  NftablesProtection p(nft, nft.observer, resolver);
  // The resolver knows no hosts; an empty endpoint with the kill switch on needs none.
  ASSERT_TRUE(p.applyNftablesKillSwitch(false, ""));
  // A single run: the script replaces whatever is there, so no listing comes first.
  ASSERT_EQ(nft.ran, std::vector<std::string>{"-f -"});
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(nft.inputs[0].rfind("add table inet vantorell_killswitch\n", 0), 0u);
  // applyNftablesKillSwitch passes false for markAccept, so sockets with the mark get no exception
  // of their own.
  EXPECT_EQ(nft.inputs[0].find("meta mark"), std::string::npos);
}

TEST(ConfigureProtectionForBundle, ScriptFollowsTheBundle) {
  struct Case {
    const char* name;
    // Changes the starting bundle built in the loop, so a case states only what differs from it.
    std::function<void(runtimeBundle&)> shape;
    std::vector<std::string> present, absent;
    std::vector<std::string> wantRan;
  };
  const Case cases[] = {
      {"managed xray: mark, no IPv6 drop",
       [](runtimeBundle& b) { b.Protocol = "xray.reality"; },
       {"meta mark 22100 accept", "ip daddr 198.51.100.7 accept", "policy drop"},
       {"ip6 daddr ::/0 drop"},
       {"-f -"}},
      {"managed IPv4-only AmneziaWG: IPv6 dropped, no mark",
       [](runtimeBundle& b) {
         // The mixed case checks that this protocol name is compared in lower case; otherwise the
         // bundle would count as Xray, with the mark accepted and IPv6 left open.
         b.Protocol = "AmneziaWG";
         b.Awg.Addresses = {"10.64.0.2/32"};
       },
       {"ip6 daddr ::/0 drop"},
       {"meta mark"},
       {"-f -"}},
      {"managed AmneziaWG with IPv6",
       [](runtimeBundle& b) {
         b.Protocol = "amneziawg";
         // One IPv6 address among several is enough to keep the IPv6 drop out.
         b.Awg.Addresses = {"10.64.0.2/32", "fd00::2/128"};
       },
       {},
       {"ip6 daddr ::/0 drop"},
       {"-f -"}},
      {"guard when the kill switch is off",
       [](runtimeBundle& b) { b.KillSwitch = false; },
       {"policy accept"},
       {"policy drop"},
       {"-f -"}},
      {"private WireGuard on port 53",
       [](runtimeBundle& b) {
         b.PrivateRuntime.emplace();
         b.Protocol = "wireguard";
         // The port brings in the transport rule; with the starting 443 there would be only the
         // plain endpoint rule. The wireguard protocol makes it udp.
         b.EndpointPort = 53;
         b.DnsServers = {"10.8.0.53"};
       },
       {"ip daddr 198.51.100.7 udp dport 53 accept"},
       {"meta mark", "ip6 daddr ::/0 drop"},
       {"-f -"}},
      {"private profile without DNS servers leaves no table",
       [](runtimeBundle& b) {
         b.PrivateRuntime.emplace();
         b.Protocol = "wireguard";
         // The starting bundle has a DNS server, so it has to be emptied to reach the clearing
         // path. That path lists the tables, finds none and deletes nothing.
         b.DnsServers.clear();
       },
       {},
       {},
       {"-j list tables"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNft nft;
    FakeResolver resolver;
    // Only the clearing case reads this; the others send a script without listing first.
    nft.outputs["-j list tables"] = R"({"nftables":[]})";
    NftablesProtection p(nft, nft.observer, resolver);
    runtimeBundle b;
    // An address literal, so no case depends on the resolver.
    b.EndpointHost = "198.51.100.7";
    b.EndpointPort = 443;
    b.KillSwitch = true;
    b.DnsServers = {"10.64.0.1"};
    c.shape(b);
    ASSERT_TRUE(configureProtectionForBundle(p, b));
    EXPECT_EQ(nft.ran, c.wantRan);
    // A listing is recorded with empty input, so the clearing case has an empty script here and
    // nothing to look for in it.
    const std::string script = nft.inputs.empty() ? "" : nft.inputs[0];
    for (const auto& line : c.present) EXPECT_NE(script.find(line), std::string::npos) << line;
    for (const auto& line : c.absent) EXPECT_EQ(script.find(line), std::string::npos) << line;
  }
}

TEST(ConfigureProtectionForBundle, PrivateTransportNeedsAnAddressLiteral) {
  FakeNft nft;
  FakeResolver resolver;
  resolver.hosts["vpn.example"] = {"198.51.100.7"};
  NftablesProtection p(nft, nft.observer, resolver);
  runtimeBundle b;
  b.PrivateRuntime.emplace();
  b.Protocol = "wireguard";
  b.EndpointHost = "vpn.example";
  b.EndpointPort = 853;
  b.DnsServers = {"10.8.0.53"};
  // The host does resolve, but the transport takes its address only from a literal, so on port 853
  // the builder refuses. The message has no protection_failed prefix, since that is added only
  // when applying fails.
  EXPECT_EQ(configureProtectionForBundle(p, b).error().message(),
            "private_profile_transport_invalid");
  EXPECT_TRUE(nft.ran.empty());
}

}  // namespace
}  // namespace tunneld
