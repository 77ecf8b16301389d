/*
 * Tests the compiler from outside, through the text or error it returns, and calls
 * buildXrayDocument, buildStreamSettings and marshalXrayDocument directly where the validation
 * would be in the way. Each test starts from a sample runtime, changes a few fields and looks at
 * the parsed document, the order of the outbound tags or the first error. Whole documents are
 * compared with golden files, while tables of small changes pin down the limits and the order of
 * the checks. Most assertions on outbounds go by index, so they also fix the order in which
 * outbounds are written.
 */
#include "native/shared/desktopruntime/config/xray_compiler.h"

#include <gtest/gtest.h>

#include <functional>

#include "native/shared/desktopruntime/config/config_test_support.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime::config {
namespace {

using base::json::Json;
using testing::expectGolden;
using testing::linuxOptions;
using testing::managedAWG;
using testing::managedXray;
using testing::managedXrayPlainDNS;
using testing::privateXray;
using testing::transportBlockV2;

// On a compile error this records a failure and returns a null document. The failure is not fatal,
// so the calling test goes on with that null value.
Json compileToJson(const RuntimeConfig& cfg, const XrayCompileOptions& options) {
  auto text = XrayCompiler(cfg).CompileWithOptions(options);
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().message());
  if (!text.ok()) return Json();
  return Json::parse(*text);
}

// Folds success and failure into one string so that a table can expect either. The angle brackets
// keep the success marker apart from the error texts.
std::string compileError(const RuntimeConfig& cfg, const XrayCompileOptions& options) {
  auto text = XrayCompiler(cfg).CompileWithOptions(options);
  return text.ok() ? std::string("<compiled>") : text.error().message();
}

// One change to a valid runtime or its options and the compile result it must give.
struct CheckCase {
  const char* name;
  // Receives copies and may replace them completely, as the cases that assign a new sample do.
  std::function<void(RuntimeConfig&, XrayCompileOptions&)> change;
  const char* want;  // an error text, or "<compiled>"
};

void expectCompileResults(const RuntimeConfig& valid, const XrayCompileOptions& options,
                          const std::vector<CheckCase>& cases) {
  // Each case works on fresh copies, so a change never carries over into the next case and the
  // cases can be reordered.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg = valid;
    XrayCompileOptions changed = options;
    c.change(cfg, changed);
    EXPECT_EQ(compileError(cfg, changed), c.want);
  }
}

// Returns the tags in document order, which lets a test check presence and position in one
// comparison.
std::vector<std::string> outboundTags(const Json& document) {
  std::vector<std::string> tags;
  for (const auto& outbound : document["outbounds"]) tags.push_back(outbound["tag"]);
  return tags;
}

// Every document the compiler writes for the samples, byte for byte against its golden file.
TEST(XrayCompilerGolden, Documents) {
  // The bundle's own domestic selectors (no routing asset) and the user's site rules.
  RuntimeConfig siteRules = managedXrayPlainDNS();
  // With the rules emptied, the document shows the selectors that come without them.
  siteRules.Routing.XrayRoutingRules.clear();
  siteRules.Routing.LocalSiteRules =
      LocalSiteRules{"vantorell.local-site-rules.v1",
                     "exceptions",
                     {{"direct", {"bank.example.com"}, {"intranet.example"}, {"192.0.2.0/24"}},
                      {"vpn", {}, {"news.example.ru"}, {}}}};
  // A source address marks the block's fragment outbound but not its proxy.
  RuntimeConfig transportV2 = managedXrayPlainDNS();
  transportV2.SignedTransport = transportBlockV2();
  // No DNS forwarder is requested here, so the source address is the one departure from the plain
  // Linux options.
  XrayCompileOptions sourceAddress = linuxOptions(0);
  sourceAddress.SendThrough = "192.0.2.50";
  struct Case {
    const char* golden;
    RuntimeConfig cfg;
    XrayCompileOptions options;
  };
  const Case cases[] = {
      {"xray_managed_forwarder.json", managedXray(), linuxOptions(5353)},
      {"xray_managed_plain_dns.json", siteRules, linuxOptions(0)},
      {"xray_private_profile.json", privateXray(), linuxOptions(0)},
      {"xray_signed_transport_v2.json", transportV2, sourceAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    auto text = XrayCompiler(c.cfg).CompileWithOptions(c.options);
    // Reports the failure and moves on, so one broken sample does not hide the results of the
    // others.
    if (!text.ok()) {
      ADD_FAILURE() << text.error().message();
      continue;
    }
    expectGolden(c.golden, *text);
  }
}

// The fragment outbound of a version-two block carries the source address; the proxy, which
// dials through it, does not.
TEST(XrayCompiler, SignedTransportV2SourceAddressOnTheFragmentOutboundOnly) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  cfg.SignedTransport = transportBlockV2();
  XrayCompileOptions options = linuxOptions(0);
  options.SendThrough = "192.0.2.50";
  const Json document = compileToJson(cfg, options);
  // The sample already has a typed fragment, so the block's fragment outbound replaces the built
  // one at index 1. A second "fragment-out" in the list would mean the replacement had turned into
  // an insertion.
  EXPECT_EQ(outboundTags(document), (std::vector<std::string>{"proxy", "fragment-out", "dns-out",
                                                              "direct", "bootstrap-protected"}));
  // The proxy dials through the fragment outbound, and the address belongs on the outbound that
  // opens the socket.
  EXPECT_FALSE(document["outbounds"][0].contains("sendThrough"));
  EXPECT_EQ(document["outbounds"][1]["sendThrough"], "192.0.2.50");
}

// Geo bootstrap of a file from another host, with the session's SOCKS inbound on port.
std::function<void(RuntimeConfig&, XrayCompileOptions&)> geoBootstrapWithSOCKSPort(int64_t port) {
  return [port](RuntimeConfig& c, XrayCompileOptions& o) {
    // Starts again from options with a forwarder, which bring the SOCKS inbound and its
    // credentials; otherwise the check would fail for those and say nothing about the port.
    o = linuxOptions(5353);
    o.SOCKSPort = port;
    o.GeoBootstrap = true;
    // The host is deliberately not the admitted one. A port that passes then shows up as the
    // origin error, and a refused port as the SOCKS error, so the two outcomes can be told apart.
    c.Routing.GeoRuleSets =
        GeoRuleSets{{{"geosite.dat", "https://mirror.example/geosite.dat", "", 0}}, {}, {}, {}};
  };
}

TEST(XrayCompiler, RefusesWithTheFirstFailingCheck) {
  // The base is a runtime without filtering and options without a forwarder, which compile as they
  // stand. Each case therefore fails because of its own change.
  expectCompileResults(
      managedXrayPlainDNS(), linuxOptions(0),
      {
          {"traffic mode written with a capital",
           [](RuntimeConfig&, XrayCompileOptions& o) { o.TrafficMode = "Direct"; },
           "invalid Xray traffic mode"},
          {"physical interface without Apple TUN",
           [](RuntimeConfig&, XrayCompileOptions& o) { o.PhysicalInterface = "en0"; },
           "invalid physical interface"},
          {"physical interface with a slash",
           [](RuntimeConfig&, XrayCompileOptions& o) {
             o.NativeTUN.reset();
             // The Apple TUN meets the first half of the interface check, which leaves the slash
             // in the name as the reason for the error.
             o.AppleTUN = AppleTUNOptions{5, ""};
             o.PhysicalInterface = "en/0";
           },
           "invalid physical interface"},
          {"block while signed transport is off",
           [](RuntimeConfig& c, XrayCompileOptions& o) {
             c.SignedTransport = transportBlockV2();
             // The block itself is a valid sample, so the switch alone causes the refusal.
             o.SignedTransportEnabled = false;
           },
           "transport_block_disabled"},
          {"block that disagrees with the typed settings",
           [](RuntimeConfig& c, XrayCompileOptions&) {
             c.SignedTransport = transportBlockV2();
             // The block still describes the old fragment length, so the two descriptions of the
             // same transport no longer agree.
             c.Xray->Fragment->Length = "100-300";
           },
           "transport_block_invalid"},
          {"geo bootstrap without SOCKS",
           [](RuntimeConfig&, XrayCompileOptions& o) { o.GeoBootstrap = true; },
           "geo bootstrap requires authenticated managed SOCKS"},
          {"geo bootstrap with a file from another host",
           [](RuntimeConfig& c, XrayCompileOptions& o) {
             // The forwarder options satisfy the SOCKS part of the check, so the comparison of
             // hosts is reached.
             o = linuxOptions(5353);
             o.GeoBootstrap = true;
             c.Routing.GeoRuleSets = GeoRuleSets{
                 {{"geosite.dat", "https://mirror.example/geosite.dat", "", 0}}, {}, {}, {}};
           },
           "geo bootstrap requires admitted download origin"},
          // The SOCKS port at each end passes that check and reaches the origin check.
          {"geo bootstrap with SOCKS port 0", geoBootstrapWithSOCKSPort(0),
           "geo bootstrap requires authenticated managed SOCKS"},
          {"geo bootstrap with SOCKS port 1", geoBootstrapWithSOCKSPort(1),
           "geo bootstrap requires admitted download origin"},
          {"geo bootstrap with SOCKS port 65535", geoBootstrapWithSOCKSPort(65535),
           "geo bootstrap requires admitted download origin"},
          {"geo bootstrap with SOCKS port 65536", geoBootstrapWithSOCKSPort(65536),
           "geo bootstrap requires authenticated managed SOCKS"},
          {"geo bootstrap with a port on the admitted host",
           [](RuntimeConfig& c, XrayCompileOptions& o) {
             o = linuxOptions(5353);
             o.GeoBootstrap = true;
             // The host name is right and the scheme is https; the added ":8443" is enough to make
             // the origin differ.
             c.Routing.GeoRuleSets =
                 GeoRuleSets{{{"geosite.dat",
                               "https://" + std::string(kRoutingAssetHost) + ":8443/g.dat", "", 0}},
                             {},
                             {},
                             {}};
           },
           "geo bootstrap requires admitted download origin"},
          {"Apple TUN beside the native TUN",
           [](RuntimeConfig&, XrayCompileOptions& o) {
             // The native TUN of the Linux options stays in place, and the two kinds of TUN
             // exclude each other.
             o.AppleTUN = AppleTUNOptions{5, ""};
           },
           "invalid Apple TUN options"},
          {"Apple TUN with a relative asset path",
           [](RuntimeConfig&, XrayCompileOptions& o) {
             // Without this reset the case would fail for having two TUNs and would not test the
             // path.
             o.NativeTUN.reset();
             o.AppleTUN = AppleTUNOptions{5, "assets"};
           },
           "invalid Apple TUN options"},
          {"Apple SOCKS inbound without credentials",
           [](RuntimeConfig&, XrayCompileOptions& o) {
             o.NativeTUN.reset();
             o.AppleTUN = AppleTUNOptions{5, ""};
             o.SOCKSInbound = true;
             // A valid forwarder port leaves the missing user and password as the cause.
             o.DNSForwarderPort = 5353;
           },
           "Apple SOCKS inbound requires authenticated DNS forwarder"},
          {"direct mode without Apple TUN",
           [](RuntimeConfig&, XrayCompileOptions& o) { o.TrafficMode = "direct"; },
           "direct mode requires exclusive Apple TUN"},
          {"Apple geo rule sets without an asset directory",
           [](RuntimeConfig& c, XrayCompileOptions& o) {
             o.NativeTUN.reset();
             o.AppleTUN = AppleTUNOptions{5, ""};
             o.UseGeoRuleSets = true;
             // An empty set is enough, because the check asks whether the optional holds a value
             // and not whether it lists files.
             c.Routing.GeoRuleSets = GeoRuleSets{};
           },
           "verified Apple routing assets required"},
          {"filtering with forwarder port 0",
           [](RuntimeConfig& c, XrayCompileOptions&) { c = managedXray(); },
           "DNS filtering forwarder is required"},
          {"forwarder port above 65535",
           [](RuntimeConfig&, XrayCompileOptions& o) { o = linuxOptions(65536); },
           "DNS filtering forwarder is required"},
          {"forwarder port 0 with the SOCKS inbound",
           [](RuntimeConfig& c, XrayCompileOptions& o) {
             c = managedXray();
             o = linuxOptions(5353);
             // The SOCKS inbound and its credentials stay, so the port is the one missing piece.
             // Filtering in the sample keeps the check active, since port 0 alone would mean that
             // no forwarder is wanted.
             o.DNSForwarderPort = 0;
           },
           "DNS filtering forwarder is required"},
          {"forwarder port 1",
           [](RuntimeConfig& c, XrayCompileOptions& o) {
             c = managedXray();
             // The lowest port that is accepted; together with 65535 below and the refused 0 and
             // 65536 it fixes both ends of the range.
             o = linuxOptions(1);
           },
           "<compiled>"},
          {"forwarder port 65535",
           [](RuntimeConfig& c, XrayCompileOptions& o) {
             c = managedXray();
             o = linuxOptions(65535);
           },
           "<compiled>"},
          {"forwarder without the SOCKS inbound",
           [](RuntimeConfig&, XrayCompileOptions& o) {
             // The sample has filtering off, so the forwarder port by itself is what makes the
             // SOCKS inbound necessary.
             o = linuxOptions(5353);
             o.SOCKSInbound = false;
           },
           "DNS filtering forwarder is required"},
          {"validation error passes through",
           [](RuntimeConfig& c, XrayCompileOptions&) { c.Server.Port = 70000; },
           "server port must be between 1 and 65535"},
      });
}

TEST(XrayCompiler, PrivateProfileRefusesDirectModeWhateverTheOtherOptions) {
  // Without the Apple TUN the options would also break the rule that direct mode needs one.
  // Getting the same text both times shows that the profile is checked first.
  for (bool apple : {false, true}) {
    SCOPED_TRACE(apple ? "with Apple TUN" : "without Apple TUN");
    XrayCompileOptions options;
    options.TrafficMode = "direct";
    if (apple) options.AppleTUN = AppleTUNOptions{3, ""};
    EXPECT_EQ(compileError(privateXray(), options), "private_profile_direct_mode_unsupported");
  }
}

TEST(XrayCompiler, AmneziaWGRuntimeChecks) {
  // The four cases follow the order of the AWG checks: validation, then the bind address, then the
  // signed block. The last one needs valid settings, because an earlier failure would mask it.
  expectCompileResults(
      managedAWG(), linuxOptions(0),
      {
          {"valid settings compile", [](RuntimeConfig&, XrayCompileOptions&) {}, "<compiled>"},
          {"validation failure hides its cause",
           [](RuntimeConfig& c, XrayCompileOptions&) { c.AWG->Jc = -1; }, "awg_config_invalid"},
          {"loopback bind address",
           [](RuntimeConfig&, XrayCompileOptions& o) { o.SendThrough = "127.0.0.1"; },
           "awg_bind_invalid"},
          {"signed transport block with valid settings",
           [](RuntimeConfig& c, XrayCompileOptions&) { c.SignedTransport = transportBlockV2(); },
           "awg_core_options_unsupported"},
      });
}

// The engine outbound's settings keep the record's member order inside a sorted document.
TEST(XrayCompiler, AmneziaWGOutboundKeepsItsSettingsOrder) {
  XrayCompileOptions options = linuxOptions(0);
  // Gives the outbound a bind address, which makes "bind_ip" appear in the record.
  options.SendThrough = "10.0.0.2";
  auto text = XrayCompiler(managedAWG()).CompileWithOptions(options);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The search text includes line breaks and indentation, so it proves the order and not just the
  // presence. Sorting by name would put "awg" before "bind_ip"; finding "bind_ip" first shows that
  // the settings were skipped. The members are indented by 8 spaces, since they sit four levels
  // deep at two spaces each.
  const auto settings = text->find(
      "\"settings\": {\n        \"bind_ip\": \"10.0.0.2\",\n"
      "        \"awg\": {\n          \"private_key\"");
  EXPECT_NE(settings, std::string::npos) << *text;
  const Json document = Json::parse(*text);
  EXPECT_EQ(document["outbounds"][0]["protocol"], "amneziawg");
  // The source address went into the settings as "bind_ip", so it must not appear a second time on
  // the outbound.
  EXPECT_FALSE(document["outbounds"][0].contains("sendThrough"));
  EXPECT_EQ(document["outbounds"][0]["settings"]["endpoint"], "198.51.100.20:51820");
}

// Checks how the network name is normalised and which extra block it brings. A case lists just the
// members it cares about, and the rest of the stream settings is not compared.
TEST(XrayCompiler, StreamSettingsFollowTheTransport) {
  struct Case {
    const char* name;
    // The cases fill this by position: network, mode, path, service name, multi mode. A blank in
    // the wrong slot would still compile, so count the fields when adding a case.
    XrayTransportConfig transport;
    Json want;
  };
  const Case cases[] = {
      {"empty network", {}, Json{{"network", "tcp"}}},
      {"raw with capitals and blanks", {" RAW ", "", "", "", false}, Json{{"network", "tcp"}}},
      {"grpc in capitals without multi mode",
       {"GRPC", "", "", " svc ", false},
       Json{{"network", "grpc"}, {"grpcSettings", {{"serviceName", "svc"}}}}},
      {"grpc with multi mode",
       {"grpc", "", "", "svc", true},
       Json{{"network", "grpc"}, {"grpcSettings", {{"serviceName", "svc"}, {"multiMode", true}}}}},
      {"xhttp with an empty mode",
       {"xhttp", "", " /up ", "", false},
       Json{{"network", "xhttp"}, {"xhttpSettings", {{"mode", "packet-up"}, {"path", "/up"}}}}},
      {"xhttp mode with capitals and blanks",
       {"xhttp", " Stream-Up ", "/up", "", false},
       Json{{"network", "xhttp"}, {"xhttpSettings", {{"mode", "stream-up"}, {"path", "/up"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XrayConfig xray = *managedXray().Xray;
    // A fragment would add a sockopt block to the result and break the last expectation in the
    // loop.
    xray.Fragment.reset();
    xray.Transport = c.transport;
    const Json stream = buildStreamSettings(xray);
    for (const auto& [name, value] : c.want.items()) EXPECT_EQ(stream[name], value) << name;
    // Comparing the listed members cannot notice an extra one. These two checks catch a grpc block
    // written for xhttp or the reverse.
    EXPECT_EQ(stream.contains("grpcSettings"), c.want.contains("grpcSettings"));
    EXPECT_EQ(stream.contains("xhttpSettings"), c.want.contains("xhttpSettings"));
    EXPECT_FALSE(stream.contains("sockopt"));
  }
}

TEST(XrayCompiler, RealitySettingsLeaveOutEmptyOptionalMembers) {
  XrayConfig xray = *managedXray().Xray;
  xray.ALPN.clear();
  // A space and a tab, not an empty string: the member has to be dropped for text that is blank
  // after trimming as well.
  xray.SpiderX = " \t";
  Json reality = buildStreamSettings(xray)["realitySettings"];
  EXPECT_FALSE(reality.contains("alpn"));
  EXPECT_FALSE(reality.contains("spiderX"));
  // A value that is not blank must come through unchanged, including the query part.
  xray.SpiderX = "/search?q=1";
  EXPECT_EQ(buildStreamSettings(xray)["realitySettings"]["spiderX"], "/search?q=1");
}

// Covers both fallbacks of the SOCKS inbound at once: port 0 becomes 10808, and a user without a
// password gives "noauth".
TEST(XrayCompiler, SOCKSInboundPortAndAuthentication) {
  RuntimeConfig cfg = managedXray();
  // The sample filters DNS, so a forwarder port is needed for the document to compile at all.
  XrayCompileOptions options = linuxOptions(5353);
  options.SOCKSPort = 0;
  options.SOCKSPassword.clear();
  const Json document = compileToJson(cfg, options);
  // The SOCKS inbound is written before the TUN, hence index 0.
  const Json& socks = document["inbounds"][0];
  EXPECT_EQ(socks["tag"], "socks-in");
  EXPECT_EQ(socks["port"], 10808);
  EXPECT_EQ(socks["settings"]["auth"], "noauth");
  // Half a credential must not leave an accounts list behind.
  EXPECT_FALSE(socks["settings"].contains("accounts"));
}

TEST(XrayCompiler, WithoutForwarderTheTUNInboundIsAlone) {
  const Json document = compileToJson(managedXrayPlainDNS(), linuxOptions(0));
  // An assertion that ends the test, because the next line reads index 0.
  ASSERT_EQ(document["inbounds"].size(), 1u);
  EXPECT_EQ(document["inbounds"][0]["tag"], "tun");
  EXPECT_EQ(document["log"]["loglevel"], "warning");
  // These sections belong to private profiles and Apple runtimes, so a managed Linux document must
  // not have them.
  for (const char* member : {"stats", "policy", "env"}) EXPECT_FALSE(document.contains(member));
}

TEST(XrayCompiler, ProxyAddressIsTheFirstBootstrapIP) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  // The sample has a bootstrap address, and that one is dialled in place of the host name, so
  // reaching the server needs no DNS lookup first.
  EXPECT_EQ(compileToJson(cfg, linuxOptions(0))["outbounds"][0]["settings"]["vnext"][0]["address"],
            "203.0.113.10");
  // With no bootstrap address left, the host name itself is written.
  cfg.Server.BootstrapIPs.clear();
  EXPECT_EQ(compileToJson(cfg, linuxOptions(0))["outbounds"][0]["settings"]["vnext"][0]["address"],
            "fra1.edge.vantorell.net");
}

TEST(XrayCompiler, WireGuardOutboundWritesAnIPv6EndpointInBrackets) {
  RuntimeConfig cfg = privateXray();
  cfg.Protocol = "wireguard";
  // Without Xray settings there are no stream settings either, which the WireGuard path has to
  // cope with.
  cfg.Xray.reset();
  cfg.Server.BootstrapIPs = {"2001:db8::1"};
  cfg.Server.Port = 51820;
  // The empty third value is the preshared key and the empty list is the DNS servers; both are
  // checked below.
  cfg.WireGuard =
      WireGuardConfig{"cPriv=", "sPub=", "", {"10.7.0.2/32"}, {"0.0.0.0/0"}, {}, 25, 1420};
  XrayCompileOptions options = linuxOptions(0);
  options.SendThrough = "192.0.2.50";
  // Calls the build half directly, so the short sample keys do not have to pass validation.
  auto document = buildXrayDocument(cfg, options);
  ASSERT_TRUE(document.ok()) << document.error().message();
  const Json& proxy = (*document)["outbounds"][0];
  EXPECT_EQ(proxy["protocol"], "wireguard");
  // Without the brackets the port could not be told apart from the last group of the address.
  EXPECT_EQ(proxy["settings"]["peers"][0]["endpoint"], "[2001:db8::1]:51820");
  EXPECT_FALSE(proxy["settings"]["peers"][0].contains("preSharedKey"));
  // An empty server list is written as an empty array, unlike the empty preshared key, which is
  // left out.
  EXPECT_EQ(proxy["settings"]["remoteDNS"], Json::array());
  EXPECT_EQ(proxy["sendThrough"], "192.0.2.50");
}

// Each case changes the routing of the same sample and asks whether the "direct" outbound is
// there. An unneeded one is as much an error as a missing one.
TEST(XrayCompiler, DirectOutboundOnlyWhenSomethingGoesDirect) {
  struct Case {
    const char* name;
    std::function<void(RuntimeConfig&)> change;
    bool wantDirect;
  };
  const Case cases[] = {
      {"asset rules", [](RuntimeConfig&) {}, true},
      {"bypass switched off",
       [](RuntimeConfig& c) {
         c.Routing.Mode = "full_tunnel";
         // Set to false explicitly, where the two cases that follow clear it and leave it unset.
         c.Routing.DomesticBypassDefault = false;
       },
       false},
      {"site rules in only_selected mode",
       [](RuntimeConfig& c) {
         c.Routing.Mode = "full_tunnel";
         c.Routing.DomesticBypassDefault.reset();
         // In this mode whatever is not selected goes direct, so the outbound is needed even
         // though the rule list is empty.
         c.Routing.LocalSiteRules = LocalSiteRules{"", "only_selected", {}};
       },
       true},
      {"site rule that sends a site through the tunnel",
       [](RuntimeConfig& c) {
         c.Routing.Mode = "full_tunnel";
         c.Routing.DomesticBypassDefault.reset();
         // The rule names a site but sends it into the tunnel, so having rules is not in itself a
         // reason for the outbound.
         c.Routing.LocalSiteRules =
             LocalSiteRules{"", "exceptions", {{"vpn", {"a.example"}, {}, {}}}};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg = managedXrayPlainDNS();
    c.change(cfg);
    const auto tags = outboundTags(compileToJson(cfg, linuxOptions(0)));
    // Counting instead of searching also catches a tag that was written twice.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "direct"), c.wantDirect ? 1 : 0);
  }
}

TEST(XrayCompiler, AppleDirectModeDocument) {
  XrayCompileOptions options;
  options.TrafficMode = "direct";
  // An asset directory is given on purpose, to show below that direct mode leaves it out.
  options.AppleTUN = AppleTUNOptions{7, "/var/assets"};
  options.SendThrough = "192.0.2.50";
  const Json document = compileToJson(managedXrayPlainDNS(), options);
  EXPECT_FALSE(document.contains("dns"));
  // Compares the whole object, so a stray asset entry would fail the test. The descriptor 7 must
  // appear as the string "7".
  EXPECT_EQ(document["env"], (Json{{"xray.tun.fd", "7"}}));
  EXPECT_EQ(document["log"]["loglevel"], "none");
  EXPECT_EQ(document["routing"], (Json{{"domainStrategy", "AsIs"}, {"rules", Json::array()}}));
  // The proxy, dns-out and the other tunnel outbounds must be gone; the freedom outbound is the
  // whole list and carries the source address.
  ASSERT_EQ(document["outbounds"].size(), 1u);
  EXPECT_EQ(document["outbounds"][0]["sendThrough"], "192.0.2.50");
  EXPECT_EQ(document["outbounds"][0]["settings"]["domainStrategy"], "AsIs");
  ASSERT_EQ(document["inbounds"].size(), 1u);
  EXPECT_FALSE(document["inbounds"][0].contains("sniffing"));
  // No native TUN names the interface, so the default name stays.
  EXPECT_EQ(document["inbounds"][0]["settings"]["name"], "vantorell0");
}

TEST(XrayCompiler, ApplePacketTunnelAdditions) {
  // The traffic mode stays empty, which selects the tunnel document with the Apple sections added
  // on top.
  XrayCompileOptions options;
  options.AppleTUN = AppleTUNOptions{9, "/var/assets"};
  const Json document = compileToJson(managedXrayPlainDNS(), options);
  // Outside direct mode the asset directory is passed along with the descriptor.
  EXPECT_EQ(document["env"], (Json{{"xray.location.asset", "/var/assets"}, {"xray.tun.fd", "9"}}));
  EXPECT_EQ(document["log"]["loglevel"], "none");
  EXPECT_EQ(document["stats"], Json::object());
  // Four counters: uplink and downlink, for inbounds and for outbounds.
  EXPECT_EQ(document["policy"]["system"].size(), 4u);
  // The Apple additions leave the routing strategy alone, in contrast to the Windows variant,
  // which ends with "IPOnDemand".
  EXPECT_EQ(document["routing"]["domainStrategy"], "IPIfNonMatch");
  EXPECT_EQ(document["inbounds"][0]["settings"]["name"], "vantorell0");
}

// The private proxy is bound to the physical interface, replacing the fragment dialer.
TEST(XrayCompiler, PrivateProfileProxyBoundToThePhysicalInterface) {
  RuntimeConfig cfg = privateXray();
  // Makes the stream settings start out with a dialerProxy, so that there is something to replace.
  cfg.Xray->Fragment = XrayFragmentConfig{"tlshello", "100-200", "10-20"};
  XrayCompileOptions options;
  options.AppleTUN = AppleTUNOptions{9, ""};
  options.PhysicalInterface = "en0";
  auto document = buildXrayDocument(cfg, options);
  ASSERT_TRUE(document.ok()) << document.error().message();
  // Equality with the whole object shows that dialerProxy is gone; looking for "interface" alone
  // would not.
  EXPECT_EQ((*document)["outbounds"][0]["streamSettings"]["sockopt"], (Json{{"interface", "en0"}}));
}

TEST(XrayCompiler, WindowsNativeTUNVariant) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  cfg.WindowsNativeTUN = true;
  // One bootstrap address in IPv4 form.
  cfg.Server.BootstrapIPs = {"203.0.113.10"};
  const Json document = compileToJson(cfg, linuxOptions(0));
  const Json& tun = document["inbounds"][0]["settings"];
  // The key must be renamed, not written in both spellings.
  EXPECT_FALSE(tun.contains("MTU"));
  EXPECT_EQ(tun["mtu"], 1420);
  // The sample's plain DNS servers reach the TUN settings in their configured order.
  EXPECT_EQ(tun["dns"], (Json{"1.1.1.1", "9.9.9.9"}));
  EXPECT_EQ(tun["autoSystemWfpBlockLeak"], Json::array());
  EXPECT_EQ(tun["autoSystemDnsToGateway"], false);
  EXPECT_EQ(document["routing"]["domainStrategy"], "IPOnDemand");
  const auto tags = outboundTags(document);
  // "block" appears just in this variant, between "direct" and "bootstrap-protected". The list
  // also justifies index 3 for "direct" in the next check.
  EXPECT_EQ(tags, (std::vector<std::string>{"proxy", "fragment-out", "dns-out", "direct", "block",
                                            "bootstrap-protected"}));
  EXPECT_EQ(document["outbounds"][3]["settings"], (Json{{"domainStrategy", "UseIPv4"}}));
  XrayCompileOptions withoutTUN = linuxOptions(0);
  // Removes the native TUN while the runtime still asks for the Windows variant, which the option
  // check must refuse.
  withoutTUN.NativeTUN.reset();
  EXPECT_EQ(compileError(cfg, withoutTUN),
            "Windows native TUN requires exclusive native inbound options");
}

TEST(XrayCompiler, MarshalFailureIsReported) {
  // The byte 0xFF occurs in no valid UTF-8 text, so writing the document has to fail.
  Json document{{"log", {{"loglevel", std::string("\xff")}}}};
  auto text = marshalXrayDocument(document);
  ASSERT_FALSE(text.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the library's own wording open.
  EXPECT_EQ(text.error().message().rfind("marshal xray config: ", 0), 0u);
}

}  // namespace
}  // namespace desktopruntime::config
