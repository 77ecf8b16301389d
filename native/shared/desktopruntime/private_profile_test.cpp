/*
 * Tests the path from envelope text to RuntimeConfig and the rules that guard the result. Fixture
 * functions build a valid envelope for each protocol, and the table cases change one aspect of it
 * and compare the error code, where an empty code means success. One group of tests feeds
 * envelopes or raw bytes to the parser; another parses a good envelope, alters the resulting
 * configuration and calls the rules directly, which reaches states that no envelope can express.
 * Since the code is the same for many failures, a case shows its rule only if the rest of the
 * input stays valid.
 */
#include "native/shared/desktopruntime/private_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/json/json.h"
#include "native/shared/desktopruntime/sample_bundles.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

using base::json::Json;

// Random test keys that belong to no server.
constexpr const char* kPrivateKey = "mqTsEoyJ5Kj5+uKOFpibIw721TivAkjezoYevVXly93=";
constexpr const char* kPublicKey = "OGuzHWqpttRqvhKJFv8FOq5zaBJwy+JGkDmL4nYLgE8=";
constexpr const char* kZeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// Lower case with hyphens. A case below passes the same ID in upper case, and another drops the
// hyphens and is refused.
constexpr const char* kProfileID = "5d0f3c1e-8a4b-4c2d-9e7f-0a1b2c3d4e5f";

// Valid apart from what the caller passes in, so a refused case can be traced to the protocol, the
// settings or the change it made.
Json envelopeFixture(std::string_view protocol, Json config) {
  return Json{{"schema", "vantorell.private-profile.v1"},
              {"profile_id", kProfileID},
              {"name", "Home server"},
              {"session_id", "sess_home.1"},
              {"protocol", std::string(protocol)},
              {"endpoint", {{"host", "vpn.example.org"}, {"port", 51820}}},
              {"config", std::move(config)}};
}

// Has no "mtu", so tests using it unchanged go through the default of 1420. Both DNS servers, one
// per family, are covered by the two default routes; a test that narrows the routes has to adjust
// the DNS list as well.
Json wireGuardSettings() {
  return Json{{"private_key", kPrivateKey},     {"public_key", kPublicKey},
              {"addresses", {"10.8.0.2/32"}},   {"allowed_ips", {"0.0.0.0/0", "::/0"}},
              {"dns", {"10.8.0.1", "fd08::1"}}, {"persistent_keepalive", 25}};
}

Json awgSettings() {
  // The shared sample holds just the block's own members. The routes are added here because
  // readAWGSettings requires them and takes them out again before decoding the block.
  Json settings = Json::parse(samples::kAWGBlock);
  settings["allowed_ips"] = {"0.0.0.0/0", "::/0"};
  return settings;
}

// Holds the complete set of members that RealitySettings knows, with the flow set to the one
// nonempty value the rules accept.
Json realitySettings() {
  return Json{{"uuid", "1b9f5a44-c982-4ad9-b7de-3e55f9b07d40"},
              {"server_name", "www.example.com"},
              {"public_key", "sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc"},
              {"short_id", "6ba85179e30d4fc2"},
              {"fingerprint", "chrome"},
              {"flow", "xtls-rprx-vision"}};
}

// Success when want is empty, else a failure whose message is want. A failed assertion here
// leaves only this helper, so the remaining cases of a table still run.
template <typename R>
void expectOutcome(const R& got, std::string_view want) {
  if (want.empty()) {
    EXPECT_TRUE(got.ok()) << got.error().message();
    // Returns early, because the checks below are meant for failures.
    return;
  }
  // An ASSERT rather than an EXPECT, since reading the error of a successful result on the next
  // line would make no sense.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), want);
}

std::string text(const Json& j) { return base::json::writeCompact(j); }

// n routes: everything (so the fixture's DNS servers stay covered) and n - 2 distinct networks.
std::vector<std::string> routesOf(int n) {
  std::vector<std::string> routes{"0.0.0.0/0", "::/0"};
  for (int i = 2; i < n; ++i) {
    routes.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24");
  }
  return routes;
}

// For envelopes expected to parse. A failure is recorded but doesn't end the test; the caller then
// gets a default configuration, and its own checks fail as well.
RuntimeConfig parsed(const Json& envelope) {
  auto got = ParsePrivateProfile(text(envelope));
  EXPECT_TRUE(got.ok()) << got.error().message();
  return got.ok() ? *got : RuntimeConfig{};
}

TEST(ParsePrivateProfile, WireGuardEnvelopeGetsTheFixedDefaults) {
  const RuntimeConfig cfg = parsed(envelopeFixture("wireguard", wireGuardSettings()));
  EXPECT_EQ(cfg.Source, "private_profile");
  EXPECT_EQ(cfg.Schema, "vantorell.private-profile.v1");
  EXPECT_TRUE(cfg.IsPrivateProfile());
  EXPECT_EQ(cfg.PrivateProfileID, kProfileID);
  EXPECT_EQ(cfg.SessionID, "sess_home.1");
  EXPECT_EQ(cfg.Protocol, "wireguard");
  // The prefix is spelled out here instead of shared with the parser, so a changed prefix shows up
  // as a failure.
  EXPECT_EQ(cfg.Server.ServerID, std::string("private:") + kProfileID);
  EXPECT_EQ(cfg.Server.DisplayName, "Home server");
  EXPECT_EQ(cfg.Server.Host, "vpn.example.org");
  EXPECT_EQ(cfg.Server.Port, 51820);
  EXPECT_EQ(cfg.DNS.Mode, "private_profile");
  EXPECT_EQ(cfg.Routing.Mode, "private_profile");
  EXPECT_EQ(cfg.Policy.ConnectTimeoutMS, 15000);
  EXPECT_FALSE(cfg.Policy.KillSwitch);
  // The settings name no MTU. The same 1420 must appear in the WireGuard block further down,
  // because the rules compare the two.
  EXPECT_EQ(cfg.Policy.MTU, 1420);
  EXPECT_EQ(cfg.Routing.AllowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  // Follows from the colon in "::/0", not from the IPv6 DNS server.
  EXPECT_TRUE(cfg.Routing.IPv6);
  EXPECT_EQ(cfg.DNS.Servers, (std::vector<std::string>{"10.8.0.1", "fd08::1"}));
  ASSERT_TRUE(cfg.WireGuard.has_value());
  EXPECT_EQ(cfg.WireGuard->MTU, 1420);
  EXPECT_EQ(cfg.WireGuard->PrivateKey, kPrivateKey);
  EXPECT_EQ(cfg.WireGuard->PersistentKeepalive, 25);
  EXPECT_FALSE(cfg.AWG.has_value());
  EXPECT_FALSE(cfg.Xray.has_value());
}

// The routes, DNS servers, MTU, security and transport checked here come from readRealitySettings,
// as the envelope has no members for them.
TEST(ParsePrivateProfile, XrayEnvelopeRoutesEverythingThroughTheTunnel) {
  const RuntimeConfig cfg = parsed(envelopeFixture("xray.reality", realitySettings()));
  EXPECT_EQ(cfg.Routing.AllowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_TRUE(cfg.Routing.IPv6);
  EXPECT_EQ(cfg.DNS.Servers, (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));
  EXPECT_EQ(cfg.Policy.MTU, 1280);
  ASSERT_TRUE(cfg.Xray.has_value());
  EXPECT_EQ(cfg.Xray->UUID, "1b9f5a44-c982-4ad9-b7de-3e55f9b07d40");
  EXPECT_EQ(cfg.Xray->ServerName, "www.example.com");
  EXPECT_EQ(cfg.Xray->PublicKey, "sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc");
  EXPECT_EQ(cfg.Xray->ShortID, "6ba85179e30d4fc2");
  EXPECT_EQ(cfg.Xray->Fingerprint, "chrome");
  EXPECT_EQ(cfg.Xray->Flow, "xtls-rprx-vision");
  EXPECT_EQ(cfg.Xray->Security, "reality");
  EXPECT_EQ(cfg.Xray->Transport.Network, "tcp");
  EXPECT_FALSE(cfg.WireGuard.has_value());
  EXPECT_FALSE(cfg.AWG.has_value());
}

TEST(ParsePrivateProfile, AmneziaWGEnvelopeKeepsRoutesAndMTUOutOfTheBlock) {
  Json settings = awgSettings();
  settings["allowed_ips"] = {"10.66.0.0/16"};
  settings["dns"] = {"10.66.0.1"};
  settings["mtu"] = 1380;
  const RuntimeConfig cfg = parsed(envelopeFixture("amneziawg", settings));
  EXPECT_EQ(cfg.Routing.AllowedIPs, (std::vector<std::string>{"10.66.0.0/16"}));
  // False although the block has the IPv6 address fd66::7/128: the flag looks at the routes, not
  // at the tunnel's addresses.
  EXPECT_FALSE(cfg.Routing.IPv6);
  EXPECT_EQ(cfg.Policy.MTU, 1380);
  ASSERT_TRUE(cfg.AWG.has_value());
  EXPECT_EQ(cfg.AWG->Addresses, (std::vector<std::string>{"10.66.0.7/32", "fd66::7/128"}));
  EXPECT_EQ(cfg.DNS.Servers, (std::vector<std::string>{"10.66.0.1"}));
  // The reader copies the block's list into the shared field, and the rules refuse the profile if
  // the two differ.
  EXPECT_EQ(cfg.AWG->DNS, cfg.DNS.Servers);
  EXPECT_FALSE(cfg.WireGuard.has_value());
  EXPECT_FALSE(cfg.Xray.has_value());
}

TEST(ParsePrivateProfile, RefusesEnvelopesWithTheirCode) {
  // Stored as strings because a string_view doesn't convert implicitly to the std::string member
  // of Case.
  const std::string invalid(kPrivateProfileInvalid);
  const std::string unsupported(kPrivateProfileProtocolUnsupported);
  const std::string outside(kPrivateProfileDNSOutsideRoutes);
  using Change = std::function<void(Json&)>;
  // Wraps an edit of the settings as a change of the whole envelope. The edit is captured by
  // value, since the returned closure is still in use after this call has ended.
  const auto wgConfig = [](std::function<void(Json&)> edit) -> Change {
    return [edit](Json& e) { edit(e["config"]); };
  };
  struct Case {
    const char* name;
    std::string protocol;
    Change change;
    std::string want;  // empty: accepted
  };
  const std::string name80(80, 'x');
  std::string cyrillic80;
  // Each letter takes two bytes in UTF-8, so the name is 160 bytes long but 80 code points. It is
  // accepted only if the limit counts code points.
  for (int i = 0; i < 80; ++i) cyrillic80 += "ж";
  const Case cases[] = {
      // The envelope.
      {"unknown envelope member", "wireguard", [](Json& e) { e["comment"] = "x"; }, invalid},
      {"unknown endpoint member", "wireguard", [](Json& e) { e["endpoint"]["tls"] = true; },
       invalid},
      {"other schema", "wireguard", [](Json& e) { e["schema"] = "vantorell.private-profile.v2"; },
       invalid},
      {"no settings", "wireguard", [](Json& e) { e.erase("config"); }, invalid},
      {"profile id in upper case", "wireguard",
       [](Json& e) { e["profile_id"] = "5D0F3C1E-8A4B-4C2D-9E7F-0A1B2C3D4E5F"; }, ""},
      {"profile id without hyphens", "wireguard",
       [](Json& e) { e["profile_id"] = "5d0f3c1e8a4b4c2d9e7f0a1b2c3d4e5f"; }, invalid},
      {"session id of 128 characters", "wireguard",
       [](Json& e) { e["session_id"] = std::string(128, 's'); }, ""},
      {"session id of 129 characters", "wireguard",
       [](Json& e) { e["session_id"] = std::string(129, 's'); }, invalid},
      {"session id with a slash", "wireguard", [](Json& e) { e["session_id"] = "a/b"; }, invalid},
      // The display name.
      {"name of 80 characters", "wireguard", [&](Json& e) { e["name"] = name80; }, ""},
      {"name of 80 Cyrillic letters", "wireguard", [&](Json& e) { e["name"] = cyrillic80; }, ""},
      {"name of 81 characters", "wireguard", [&](Json& e) { e["name"] = name80 + "x"; }, invalid},
      {"empty name", "wireguard", [](Json& e) { e["name"] = ""; }, invalid},
      {"name with a trailing blank", "wireguard", [](Json& e) { e["name"] = "Home "; }, invalid},
      {"name with a leading no-break space", "wireguard",
       [](Json& e) { e["name"] = "\u00a0Home"; }, invalid},
      {"name with a right-to-left override", "wireguard",
       [](Json& e) { e["name"] = "Home\u202Eevil"; }, invalid},
      {"name with a first-strong isolate", "wireguard",
       [](Json& e) { e["name"] = "Home\u2068x"; }, invalid},
      {"name with a C1 control", "wireguard", [](Json& e) { e["name"] = "Home\u0085x"; },
       invalid},
      {"name with a bell", "wireguard", [](Json& e) { e["name"] = "Home\u0007"; }, invalid},
      // The endpoint.
      {"host of three numbers", "wireguard", [](Json& e) { e["endpoint"]["host"] = "10.1.2"; },
       invalid},
      {"host with a final dot", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = "vpn.example.org."; }, ""},
      {"host of one label", "wireguard", [](Json& e) { e["endpoint"]["host"] = "homebox"; }, ""},
      {"host label of 64 characters", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = std::string(64, 'a') + ".example.org"; }, invalid},
      {"host label beginning with a hyphen", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = "-vpn.example.org"; }, invalid},
      {"host with a port", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = "vpn.example.org:51820"; }, invalid},
      {"host that is an IPv6 address", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = "2001:db8::1"; }, ""},
      {"host that is an IPv6 address in brackets", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = "[2001:db8::1]"; }, invalid},
      {"port 0", "wireguard", [](Json& e) { e["endpoint"]["port"] = 0; }, invalid},
      {"port 1", "wireguard", [](Json& e) { e["endpoint"]["port"] = 1; }, ""},
      {"port 65535", "wireguard", [](Json& e) { e["endpoint"]["port"] = 65535; }, ""},
      {"host of 253 bytes", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = samples::hostNameOfLength(253); }, ""},
      {"host of 254 bytes", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = samples::hostNameOfLength(254); }, invalid},
      {"host label of 63 characters", "wireguard",
       [](Json& e) { e["endpoint"]["host"] = std::string(63, 'a') + ".example.org"; }, ""},
      {"port 65536", "wireguard", [](Json& e) { e["endpoint"]["port"] = 65536; }, invalid},
      {"port as text", "wireguard", [](Json& e) { e["endpoint"]["port"] = "51820"; }, invalid},
      // The protocol.
      {"protocol with a capital letter", "Wireguard", nullptr, unsupported},
      {"unknown protocol", "openvpn", nullptr, unsupported},
      {"unknown protocol with a bad name", "openvpn", [](Json& e) { e["name"] = " x"; }, invalid},
      // WireGuard settings.
      {"WireGuard mtu 1280", "wireguard", wgConfig([](Json& c) { c["mtu"] = 1280; }), ""},
      {"WireGuard mtu 0 means the default", "wireguard", wgConfig([](Json& c) { c["mtu"] = 0; }),
       ""},
      {"WireGuard mtu 500", "wireguard", wgConfig([](Json& c) { c["mtu"] = 500; }), invalid},
      {"WireGuard unknown member", "wireguard", wgConfig([](Json& c) { c["table"] = "off"; }),
       invalid},
      {"WireGuard settings not an object", "wireguard", [](Json& e) { e["config"] = {1, 2}; },
       invalid},
      {"DNS outside the only route", "wireguard",
       wgConfig([](Json& c) {
         // Both entries are well formed, so the earlier checks pass and the coverage check gives
         // its own code: 192 and 10 differ in the first byte.
         c["allowed_ips"] = {"192.168.0.0/24"};
         c["dns"] = {"10.0.0.1"};
       }),
       outside},
      {"DNS inside the default route", "wireguard",
       wgConfig([](Json& c) {
         // A /0 prefix has no whole bytes and no leftover bits to compare, so it contains any
         // address of its family.
         c["allowed_ips"] = {"0.0.0.0/0"};
         c["dns"] = {"10.0.0.1"};
       }),
       ""},
      {"IPv6 DNS with only IPv4 routes", "wireguard",
       wgConfig([](Json& c) {
         // The IPv4 default route matches all IPv4 addresses, yet the family check comes first and
         // leaves fd08::1 uncovered.
         c["allowed_ips"] = {"0.0.0.0/0"};
         c["dns"] = {"fd08::1"};
       }),
       outside},
      {"no DNS at all", "wireguard", wgConfig([](Json& c) { c["dns"] = Json::array(); }), ""},
      {"route with host bits set", "wireguard",
       wgConfig([](Json& c) {
         c["allowed_ips"] = {"10.8.0.1/24"};
         c["dns"] = {"10.8.0.200"};
       }),
       ""},
      {"no routes", "wireguard", wgConfig([](Json& c) { c["allowed_ips"] = Json::array(); }),
       invalid},
      {"route that is not a prefix", "wireguard",
       wgConfig([](Json& c) { c["allowed_ips"] = {"10.8.0.0"}; }), invalid},
      {"multicast DNS server", "wireguard",
       wgConfig([](Json& c) {
         // The route covers this address, so the refusal comes from the multicast rule and not
         // from the coverage check.
         c["allowed_ips"] = {"0.0.0.0/0"};
         c["dns"] = {"224.0.0.251"};
       }),
       invalid},
      {"unspecified DNS server", "wireguard", wgConfig([](Json& c) { c["dns"] = {"::"}; }),
       invalid},
      {"DNS server as a host name", "wireguard",
       wgConfig([](Json& c) { c["dns"] = {"dns.example.org"}; }), invalid},
      {"zero preshared key", "wireguard",
       wgConfig([](Json& c) { c["preshared_key"] = kZeroKey; }), ""},
      {"zero public key", "wireguard", wgConfig([](Json& c) { c["public_key"] = kZeroKey; }),
       invalid},
      {"zero private key", "wireguard", wgConfig([](Json& c) { c["private_key"] = kZeroKey; }),
       invalid},
      {"key without padding", "wireguard",
       wgConfig([](Json& c) { c["public_key"] = std::string(kPublicKey).substr(0, 43); }),
       invalid},
      {"key in the URL-safe alphabet", "wireguard",
       wgConfig([](Json& c) { c["private_key"] = "mqZiSowY0Bj4-bNFLjozHq796HfkBebymgXqpBGgs77="; }),
       invalid},
      {"keepalive 65536", "wireguard",
       wgConfig([](Json& c) { c["persistent_keepalive"] = 65536; }), invalid},
      {"keepalive 65535", "wireguard",
       wgConfig([](Json& c) { c["persistent_keepalive"] = 65535; }), ""},
      {"keepalive 0", "wireguard", wgConfig([](Json& c) { c["persistent_keepalive"] = 0; }), ""},
      {"keepalive -1", "wireguard", wgConfig([](Json& c) { c["persistent_keepalive"] = -1; }),
       invalid},
      {"17 addresses", "wireguard",
       wgConfig([](Json& c) {
         c["addresses"] = Json::array();
         for (int i = 1; i <= 17; ++i) c["addresses"].push_back("10.8.0." + std::to_string(i) + "/32");
       }),
       invalid},
      {"17 DNS servers", "wireguard",
       wgConfig([](Json& c) {
         // The default routes cover all 17 servers. The count is checked before coverage, so the
         // code is the invalid one.
         c["dns"] = Json::array();
         for (int i = 1; i <= 17; ++i) c["dns"].push_back("10.8.0." + std::to_string(i));
       }),
       invalid},
      {"16 addresses", "wireguard",
       wgConfig([](Json& c) {
         // The other side of the limit: with 16 entries the size equals the maximum, which
         // privateCIDRs still accepts.
         c["addresses"] = Json::array();
         for (int i = 1; i <= 16; ++i) c["addresses"].push_back("10.8.0." + std::to_string(i) + "/32");
       }),
       ""},
      {"16 DNS servers", "wireguard",
       wgConfig([](Json& c) {
         // Exactly kMaxDNSServers entries, again covered by the fixture's default routes.
         c["dns"] = Json::array();
         for (int i = 1; i <= 16; ++i) c["dns"].push_back("10.8.0." + std::to_string(i));
       }),
       ""},
      {"128 allowed IPs", "wireguard", wgConfig([](Json& c) { c["allowed_ips"] = routesOf(128); }),
       ""},
      {"129 allowed IPs", "wireguard", wgConfig([](Json& c) { c["allowed_ips"] = routesOf(129); }),
       invalid},
      // The longest text a prefix can have is 49 bytes.
      {"route of 49 bytes", "wireguard",
       wgConfig([](Json& c) {
         // Six groups with their colons take 30 characters, the IPv4 tail 15 and "/128" 4,
         // together 49. It is added beside the default routes, so the DNS servers stay covered.
         c["allowed_ips"].push_back("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255/128");
       }),
       ""},
      // AmneziaWG settings.
      {"AmneziaWG without mtu", "amneziawg", [](Json& e) { e["config"] = awgSettings(); }, ""},
      {"AmneziaWG without allowed_ips", "amneziawg",
       [](Json& e) {
         // There is no default for the routes: a missing member is an error here, while the case
         // above shows that a missing "mtu" is not.
         e["config"] = awgSettings();
         e["config"].erase("allowed_ips");
       },
       invalid},
      {"AmneziaWG with allowed_ips in capitals", "amneziawg",
       [](Json& e) {
         // The exact-name lookup finds no "allowed_ips", so the settings are refused even though a
         // member with the same letters is present.
         Json settings = awgSettings();
         settings.erase("allowed_ips");
         settings["Allowed_IPs"] = {"0.0.0.0/0"};
         e["config"] = settings;
       },
       invalid},
      {"AmneziaWG mtu as text", "amneziawg",
       [](Json& e) {
         // The text holds a number within the allowed range, so the refusal is about its JSON type
         // and not its size.
         e["config"] = awgSettings();
         e["config"]["mtu"] = "1280";
       },
       invalid},
      {"AmneziaWG settings null", "amneziawg", [](Json& e) { e["config"] = nullptr; }, invalid},
      {"AmneziaWG block that fails its own rules", "amneziawg",
       [](Json& e) {
         // The private-profile code has no check of its own for this member, so the refusal shows
         // that the AmneziaWG block's rules are applied and their failure is turned into the
         // shared code.
         e["config"] = awgSettings();
         e["config"]["s1"] = 11;
       },
       invalid},
      {"AmneziaWG unknown member", "amneziawg",
       [](Json& e) {
         // awgBlockText passes on members it doesn't know, so the block's strict decoder sees this
         // one and refuses it. Dropping it there would hide the mistake.
         e["config"] = awgSettings();
         e["config"]["table"] = "off";
       },
       invalid},
      {"AmneziaWG DNS outside the routes", "amneziawg",
       [](Json& e) {
         // The sample's DNS list stays as it is and has a server outside this single route. The
         // settings decode without error, and the coverage rule refuses them.
         e["config"] = awgSettings();
         e["config"]["allowed_ips"] = {"10.66.0.0/16"};
       },
       outside},
      // REALITY settings.
      {"Xray with an empty flow", "xray.reality",
       [](Json& e) {
         // The rules fill the vision flow into a copy before calling the REALITY validation, so an
         // empty flow passes.
         e["config"] = realitySettings();
         e["config"]["flow"] = "";
       },
       ""},
      {"Xray with another flow", "xray.reality",
       [](Json& e) {
         // Leaving the flow out is allowed, but naming one other than vision is not.
         e["config"] = realitySettings();
         e["config"]["flow"] = "xtls-rprx-direct";
       },
       invalid},
      {"Xray short id of odd length", "xray.reality",
       [](Json& e) {
         // Three hex digits don't make whole bytes, and the short ID pattern refuses them.
         e["config"] = realitySettings();
         e["config"]["short_id"] = "abc";
       },
       invalid},
      {"Xray uuid malformed", "xray.reality",
       [](Json& e) {
         // The decoder takes this as an ordinary string; the pattern check in
         // validateRealityProfile refuses it.
         e["config"] = realitySettings();
         e["config"]["uuid"] = "not-a-uuid";
       },
       invalid},
      {"Xray fingerprint unknown to the REALITY rules", "xray.reality",
       [](Json& e) {
         // The private-profile code doesn't look at the fingerprint itself, so this shows that
         // validateXrayRealityConfig really is called.
         e["config"] = realitySettings();
         e["config"]["fingerprint"] = "netscape";
       },
       invalid},
      {"Xray unknown member", "xray.reality",
       [](Json& e) {
         // XrayConfig has an ALPN list, but RealitySettings has no such member, so the strict
         // decoder stops the envelope before any rule sees the list.
         e["config"] = realitySettings();
         e["config"]["alpn"] = {"h2"};
       },
       invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from WireGuard settings whatever the protocol. The AmneziaWG and REALITY cases
    // replace them in their change, and the unknown protocols are refused before the settings are
    // read.
    Json envelope = envelopeFixture(c.protocol, wireGuardSettings());
    // A case given nullptr holds an empty function, and calling that would throw.
    if (c.change) c.change(envelope);
    auto got = ParsePrivateProfile(text(envelope));
    expectOutcome(got, c.want);
  }
}

TEST(ParsePrivateProfile, RefusesMalformedBytes) {
  const std::string good = text(envelopeFixture("wireguard", wireGuardSettings()));
  std::string atLimit = good;
  // Pads with blanks after the closing brace, which JSON allows, so the text is valid and exactly
  // 65536 bytes long. One more blank in the table below tips it over the limit.
  atLimit.resize(kMaxPrivateProfileBytes, ' ');
  std::string repeatedName = good;
  // Position 1 is just after the opening brace, so the envelope gets a second "name" with the same
  // value and is otherwise unchanged.
  repeatedName.insert(1, R"("name":"Home server",)");
  std::string badUtf8 = good;
  // Replaces the four bytes of "Home" with four others. C3 announces a two-byte character, but 28
  // is not a continuation byte, so the text is no longer valid UTF-8 while the JSON around it
  // stays intact.
  badUtf8.replace(badUtf8.find("Home server"), 4, "Ho\xC3\x28");
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // Surrounding white space is accepted, a second value is not. The text "null" is valid JSON and
  // still refused, because an envelope must be an object.
  const Case cases[] = {
      {"64 KiB", atLimit, true},
      {"one byte over 64 KiB", atLimit + " ", false},
      {"empty", "", false},
      {"a name repeated with the same value", repeatedName, false},
      {"invalid UTF-8", badUtf8, false},
      {"a second value after the envelope", good + " {}", false},
      {"trailing new line", good + "\n", true},
      {"null", "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParsePrivateProfile(c.bytes);
    expectOutcome(got, c.ok ? std::string_view() : std::string_view(kPrivateProfileInvalid));
  }
}

// Changes the parsed configuration instead of the envelope, which lets a case set fields that the
// envelope can't carry, such as a kill switch or a routing rule.
TEST(ValidatePrivateProfile, ChecksEveryRuleInOrder) {
  const std::string invalid(kPrivateProfileInvalid);
  const std::string outside(kPrivateProfileDNSOutsideRoutes);
  struct Case {
    const char* name;
    std::function<void(RuntimeConfig&)> change;
    std::string protocol;  // empty: the configuration's own
    std::string want;      // empty: accepted
  };
  const Case cases[] = {
      {"as read", [](RuntimeConfig&) {}, "", ""},
      {"managed source", [](RuntimeConfig& c) { c.Source.clear(); }, "", invalid},
      {"managed schema", [](RuntimeConfig& c) { c.Schema = "vantorell.runtime.v1"; }, "", invalid},
      {"asked for another protocol", [](RuntimeConfig&) {}, "xray.reality", invalid},
      {"server id of another profile",
       [](RuntimeConfig& c) { c.Server.ServerID = "private:00000000-0000-0000-0000-000000000000"; },
       "", invalid},
      {"routing mode full_tunnel", [](RuntimeConfig& c) { c.Routing.Mode = "full_tunnel"; }, "",
       invalid},
      {"signed transport block", [](RuntimeConfig& c) { c.SignedTransport = "{}"; }, "", invalid},
      {"execution lane", [](RuntimeConfig& c) { c.ExecutionLane = "xray-awg"; }, "", invalid},
      {"local site rules", [](RuntimeConfig& c) { c.Routing.LocalSiteRules.emplace(); }, "",
       invalid},
      {"geo assets", [](RuntimeConfig& c) { c.Routing.GeoAssets.emplace(); }, "", invalid},
      {"geo rule sets", [](RuntimeConfig& c) { c.Routing.GeoRuleSets.emplace(); }, "", invalid},
      {"domestic bypass default set to false",
       [](RuntimeConfig& c) { c.Routing.DomesticBypassDefault = false; }, "", invalid},
      {"domestic suffix", [](RuntimeConfig& c) { c.Routing.DomesticDomainSuffixes = {"ru"}; }, "",
       invalid},
      {"routing rule", [](RuntimeConfig& c) { c.Routing.XrayRoutingRules.emplace_back(); }, "",
       invalid},
      {"active app rules",
       [](RuntimeConfig& c) {
         // Needs both the mode and a package: the next case sets the mode alone, which doesn't
         // count as active and is accepted.
         c.Routing.AppRules.Mode = "exclude_only";
         c.Routing.AppRules.PackageIDs = {"org.example.app"};
       },
       "", invalid},
      {"app rules without packages",
       [](RuntimeConfig& c) { c.Routing.AppRules.Mode = "exclude_only"; }, "", ""},
      {"DNS filtering", [](RuntimeConfig& c) { c.DNS.Filtering.emplace(); }, "", invalid},
      {"DNS survivability", [](RuntimeConfig& c) { c.DNS.Survivability.emplace(); }, "", invalid},
      {"secure DNS server",
       [](RuntimeConfig& c) { c.DNS.SecureServers = {"https://dns.example/dns-query"}; }, "",
       invalid},
      {"bootstrap DNS server", [](RuntimeConfig& c) { c.DNS.BootstrapServers = {"1.1.1.1"}; }, "",
       invalid},
      {"refresh hint", [](RuntimeConfig& c) { c.Refresh.RetryAfterSec = 60; }, "", invalid},
      {"kill switch on", [](RuntimeConfig& c) { c.Policy.KillSwitch = true; }, "", invalid},
      {"MTU 575", [](RuntimeConfig& c) { c.Policy.MTU = c.WireGuard->MTU = 575; }, "", invalid},
      {"MTU 576", [](RuntimeConfig& c) { c.Policy.MTU = c.WireGuard->MTU = 576; }, "", ""},
      {"MTU 9000", [](RuntimeConfig& c) { c.Policy.MTU = c.WireGuard->MTU = 9000; }, "", ""},
      {"MTU 9001", [](RuntimeConfig& c) { c.Policy.MTU = c.WireGuard->MTU = 9001; }, "", invalid},
      {"bootstrap address", [](RuntimeConfig& c) { c.Server.BootstrapIPs = {"192.0.2.1"}; }, "",
       ""},
      {"bootstrap host name", [](RuntimeConfig& c) { c.Server.BootstrapIPs = {"vpn.example.org"}; },
       "", invalid},
      {"17 bootstrap addresses",
       [](RuntimeConfig& c) { c.Server.BootstrapIPs.assign(17, "192.0.2.1"); }, "", invalid},
      {"server port 0", [](RuntimeConfig& c) { c.Server.Port = 0; }, "", invalid},
      {"server port 1", [](RuntimeConfig& c) { c.Server.Port = 1; }, "", ""},
      {"server port 65536", [](RuntimeConfig& c) { c.Server.Port = 65536; }, "", invalid},
      {"server port 65535", [](RuntimeConfig& c) { c.Server.Port = 65535; }, "", ""},
      {"16 bootstrap addresses",
       [](RuntimeConfig& c) { c.Server.BootstrapIPs.assign(16, "192.0.2.1"); }, "", ""},
      {"128 routes",
       [](RuntimeConfig& c) { c.Routing.AllowedIPs = c.WireGuard->AllowedIPs = routesOf(128); }, "",
       ""},
      {"129 routes",
       [](RuntimeConfig& c) { c.Routing.AllowedIPs = c.WireGuard->AllowedIPs = routesOf(129); }, "",
       invalid},
      {"DNS outside routes comes before the WireGuard rules",
       [](RuntimeConfig& c) {
         // Breaks two rules at once, since the zero public key is refused by the WireGuard rules
         // too. Getting the DNS code proves that coverage is checked first.
         c.Routing.AllowedIPs = {"192.168.0.0/24"};
         c.WireGuard->PublicKey = kZeroKey;
       },
       "", outside},
      {"bad route comes before DNS outside routes",
       [](RuntimeConfig& c) { c.Routing.AllowedIPs = {"192.168.0.0"}; }, "", invalid},
      {"WireGuard routes differ from the configuration's",
       [](RuntimeConfig& c) { c.WireGuard->AllowedIPs = {"0.0.0.0/0"}; }, "", invalid},
      {"WireGuard MTU differs from the configuration's",
       [](RuntimeConfig& c) { c.WireGuard->MTU = 1280; }, "", invalid},
      {"WireGuard DNS differs from the configuration's",
       [](RuntimeConfig& c) { c.DNS.Servers = {"10.8.0.1"}; }, "", invalid},
      {"WireGuard DNS empty while the configuration's is not",
       [](RuntimeConfig& c) { c.WireGuard->DNS.clear(); }, "", invalid},
      {"AmneziaWG block beside the WireGuard block", [](RuntimeConfig& c) { c.AWG.emplace(); }, "",
       invalid},
      {"no WireGuard block", [](RuntimeConfig& c) { c.WireGuard.reset(); }, "", invalid},
      {"unknown protocol on both sides", [](RuntimeConfig& c) { c.Protocol = "openvpn"; },
       "openvpn", invalid},
  };
  // Parsed once and shared by the cases. If this failed, the cases would run on a default
  // configuration and report misleading results.
  const RuntimeConfig base = parsed(envelopeFixture("wireguard", wireGuardSettings()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so a change can't leak into the next one.
    RuntimeConfig cfg = base;
    c.change(cfg);
    // Runs after the change, so an empty protocol stands for the one the configuration has by
    // then. The last case sets "openvpn" on both sides to get past the comparison and reach the
    // final refusal.
    const base::Status got =
        validatePrivateProfileRules(cfg, c.protocol.empty() ? cfg.Protocol : c.protocol);
    expectOutcome(got, c.want);
  }
}

// Covers the protocol rules for the two blocks that the WireGuard table above doesn't reach.
TEST(ValidatePrivateProfile, XrayAndAmneziaWGBlocksStandAlone) {
  const std::string invalid(kPrivateProfileInvalid);
  const RuntimeConfig xray = parsed(envelopeFixture("xray.reality", realitySettings()));
  const RuntimeConfig awg = parsed(envelopeFixture("amneziawg", awgSettings()));
  struct Case {
    const char* name;
    // Points at one of the two configurations parsed above the table, which must outlive it.
    const RuntimeConfig* from;
    std::function<void(RuntimeConfig&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"Xray as read", &xray, [](RuntimeConfig&) {}, true},
      {"Xray with a fragment block", &xray, [](RuntimeConfig& c) { c.Xray->Fragment.emplace(); },
       false},
      {"Xray with ALPN", &xray, [](RuntimeConfig& c) { c.Xray->ALPN = {"h2"}; }, false},
      {"Xray with spider_x", &xray, [](RuntimeConfig& c) { c.Xray->SpiderX = "/"; }, false},
      {"Xray over grpc", &xray, [](RuntimeConfig& c) { c.Xray->Transport.Network = "grpc"; },
       false},
      {"Xray beside a WireGuard block", &xray, [](RuntimeConfig& c) { c.WireGuard.emplace(); },
       false},
      {"AmneziaWG as read", &awg, [](RuntimeConfig&) {}, true},
      {"AmneziaWG DNS differs from the configuration's", &awg,
       [](RuntimeConfig& c) { c.DNS.Servers = {"10.66.0.1"}; }, false},
      {"AmneziaWG with both DNS lists empty", &awg,
       [](RuntimeConfig& c) {
         // Both lists have to be cleared: emptying one alone would make them differ. With no
         // servers, the coverage rule has nothing to refuse.
         c.DNS.Servers.clear();
         c.AWG->DNS.clear();
       },
       true},
      {"AmneziaWG with 128 routes", &awg,
       [](RuntimeConfig& c) { c.Routing.AllowedIPs = routesOf(128); }, true},
      {"AmneziaWG with 129 routes", &awg,
       [](RuntimeConfig& c) { c.Routing.AllowedIPs = routesOf(129); }, false},
      {"AmneziaWG with 17 addresses", &awg,
       [](RuntimeConfig& c) { c.AWG->Addresses.assign(17, "10.66.0.7/32"); }, false},
      {"AmneziaWG block that fails its own rules", &awg, [](RuntimeConfig& c) { c.AWG->S4 = 33; },
       false},
      {"AmneziaWG beside an Xray block", &awg, [](RuntimeConfig& c) { c.Xray.emplace(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies through the pointer, so the shared parsed configuration stays as it was.
    RuntimeConfig cfg = *c.from;
    c.change(cfg);
    const base::Status got = validatePrivateProfileRules(cfg, cfg.Protocol);
    expectOutcome(got, c.ok ? std::string_view() : std::string_view(invalid));
  }
}

TEST(ValidatePrivateProfile, EngineValidationsApplyTheRulesToPrivateProfiles) {
  RuntimeConfig xray = parsed(envelopeFixture("xray.reality", realitySettings()));
  RuntimeConfig awg = parsed(envelopeFixture("amneziawg", awgSettings()));
  // Goes through the engine entry points instead of calling the rules directly, to show that
  // private profiles reach them from there.
  expectOutcome(ValidateForXray(xray), "");
  expectOutcome(ValidateForAWG(awg), "");
  // Each engine asks for its own protocol.
  expectOutcome(ValidateForAWG(xray), kPrivateProfileInvalid);
  // The configuration is valid in itself; it is refused because the protocol asked for differs
  // from its own.
  expectOutcome(ValidateForXray(awg), kPrivateProfileInvalid);

  // Set after the successful call above, so the kill switch is the one difference between the
  // accepted and the refused configuration.
  xray.Policy.KillSwitch = true;
  expectOutcome(ValidateForXray(xray), kPrivateProfileInvalid);
  // An AmneziaWG block has no route list to keep in step, so changing the shared one is enough.
  // The DNS code must come back from the engine validation unchanged.
  awg.Routing.AllowedIPs = {"192.168.0.0/24"};
  expectOutcome(ValidateForAWG(awg), kPrivateProfileDNSOutsideRoutes);
}

// Calls the coverage check by itself, without the list rules that normally run before it, which is
// why empty lists can be tried here.
TEST(PrivateDNSCovered, ComparesAddressesWithinOneFamily) {
  struct Case {
    const char* name;
    std::vector<std::string> dns;
    std::vector<std::string> allowed;
    bool covered;
  };
  // For the /23 cases two bytes are compared whole and the third under the mask 0xFE: 1 becomes 0
  // and matches, 2 stays 2 and doesn't. The mapped address counts as IPv6, so an IPv4 route
  // doesn't cover it. One covered server doesn't make up for another that isn't.
  const Case cases[] = {
      {"no DNS", {}, {}, true},
      {"last address of a /24", {"10.0.0.255"}, {"10.0.0.0/24"}, true},
      {"first address past a /24", {"10.0.1.0"}, {"10.0.0.0/24"}, false},
      {"inside a /23 that splits a byte", {"10.0.1.9"}, {"10.0.0.0/23"}, true},
      {"outside a /23 that splits a byte", {"10.0.2.9"}, {"10.0.0.0/23"}, false},
      {"covered by the second route", {"192.168.1.1"}, {"10.0.0.0/8", "192.168.0.0/16"}, true},
      {"one of two not covered", {"10.0.0.1", "172.16.0.1"}, {"10.0.0.0/8"}, false},
      {"IPv6 inside a /64", {"fd00:1:2:3::53"}, {"fd00:1:2:3::/64"}, true},
      {"IPv6 outside a /64", {"fd00:1:2:4::53"}, {"fd00:1:2:3::/64"}, false},
      {"IPv4 address against the IPv6 default route", {"10.0.0.1"}, {"::/0"}, false},
      {"mapped address against an IPv4 route", {"::ffff:10.0.0.1"}, {"10.0.0.0/8"}, false},
      {"single address route", {"10.0.0.1"}, {"10.0.0.1/32"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(privateDNSCovered(c.dns, c.allowed), c.covered);
  }
}

}  // namespace
}  // namespace desktopruntime
