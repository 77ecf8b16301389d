/*
 * Exercises the path of a managed bundle from JSON text to the configuration handed to the tunnel
 * engine. Most tests start from one valid Xray bundle, change a field or two, and run it through
 * parsing, admission, defaulting or compilation. Admission outcomes are reduced to a single
 * string, empty for success, so that tables can compare them directly. A fake resolver and a fixed
 * clock stand in for the network and the time, and the resolver's count shows that admission made
 * no name lookup.
 */
#include "managed_runtime.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "fakes_test.h"

namespace tunneld {
namespace {

using base::json::Json;
using testing::FakeResolver;
using testing::FixedClock;

// A managed full-tunnel Xray REALITY bundle, valid on 2026-12-17.
Json xrayBundle() {
  // The host is a literal address and the session id is present, so this bundle is admitted as it
  // stands. Each call parses a new document, which lets a test change its copy without touching
  // another case.
  return Json::parse(R"({
    "schema": "vantorell.runtime.v1",
    "protocol": "xray.reality",
    "session_id": "sess-1",
    "expires_at": "2026-12-18T00:00:00Z",
    "server": {"server_id": "nl-1", "country_code": "NL", "host": "203.0.113.10", "port": 443},
    "routing": {"mode": "full_tunnel"},
    "policy": {"kill_switch": true},
    "dns": {"servers": ["1.1.1.1"]},
    "xray": {"uuid": "1b9f5a44-c982-4ad9-b7de-3e55f9b07d40", "server_name": "www.example.com",
             "public_key": "sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc",
             "short_id": "6ba85179e30d4fc2"}
  })");
}

// Uses EXPECT rather than ASSERT because ASSERT returns void and cannot stand in a function with a
// result. After a failure the caller goes on with an empty bundle, so look at the first message in
// the output.
runtimeBundle normalised(const Json& bundle) {
  auto b = parseAndNormalizeBundle(base::json::writeCompact(bundle));
  EXPECT_TRUE(b.ok()) << b.error().message();
  return b.ok() ? *b : runtimeBundle{};
}

// The text is whole seconds in UTC, in exactly this layout. timegm reads the fields as UTC, where
// mktime would shift them by the time zone of the machine running the test.
std::chrono::system_clock::time_point at(const char* text) {
  std::tm tm{};
  strptime(text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Covers both sides of the strict comparison with now. A deadline equal to now is already expired,
// a missing expiry counts as expired, and a value of the wrong type is a malformed bundle instead.
TEST(ValidateManagedLifetime, EarlierOfExpiryAndStaleTime) {
  const auto now = at("2026-12-17T19:00:00Z");
  struct Case {
    const char* name;
    std::string json;
    std::string want;  // a deadline, or an error code
  };
  // The offset case needs converting first: 20:00:00+01:00 is 19:00:00Z, exactly now, so it is
  // refused. Comparing the clock digits alone would have left it an hour ahead.
  const Case cases[] = {
      {"expiry only", R"({"expires_at":"2026-12-18T00:00:00Z"})", "2026-12-18T00:00:00Z"},
      {"stale time with an offset exactly now",
       R"({"expires_at":"2026-12-18T00:00:00Z","refresh":{"stale_after":"2026-12-17T20:00:00+01:00"}})",
       "runtime_bundle_expired"},
      {"stale time past although the expiry lies ahead",
       R"({"expires_at":"2026-12-18T00:00:00Z","refresh":{"stale_after":"2026-12-17T18:59:59Z"}})",
       "runtime_bundle_expired"},
      {"expiry exactly now", R"({"expires_at":"2026-12-17T19:00:00Z"})", "runtime_bundle_expired"},
      {"no expiry", R"({})", "runtime_bundle_expired"},
      {"expiry of the wrong type", R"({"expires_at":5})", "invalid_runtime_bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validateManagedLifetime(c.json, now);
    // Deadline and error code share one string, so a case that is wrongly admitted fails with the
    // deadline it got.
    EXPECT_EQ(r.ok() ? base::time::formatRfc3339Utc(*r) : r.error().message(), c.want);
  }
  // Here the stale time wins: 21:30:00+01:00 is 20:30:00Z, later than now at 19:00 and earlier
  // than the expiry at midnight.
  auto stale = validateManagedLifetime(
      R"({"expires_at":"2026-12-18T00:00:00Z","refresh":{"stale_after":"2026-12-17T21:30:00+01:00"}})",
      now);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(base::time::formatRfc3339Utc(*stale), "2026-12-17T20:30:00Z");
}

// The bundle travels as a string inside the handoff, not as a nested object. It is frozen at this
// call, so changes to the bundle must come before it and changes to the handoff after it.
Json handoffOf(const Json& bundle) {
  Json h = Json::object();
  h["schema"] = "vantorell.host-runtime-handoff.v1";
  h["runtime_bundle_json"] = base::json::writeCompact(bundle);
  return h;
}

// Intake and preparation of a handoff: the refusal's text, or empty when admitted.
std::string preparedOutcome(const Json& handoff, FakeResolver& resolver) {
  const std::string connectText = base::json::writeCompact(handoff);
  auto bundle = parseAndNormalizeBundle(connectText);
  // The prefix keeps a refusal at parsing apart from a preparation code. The tables expect bare
  // codes, so a case that fails too early cannot pass by accident.
  if (!bundle.ok()) return "not normalised: " + bundle.error().message();
  FixedClock clock;
  auto r = prepareManagedBundle(connectText, *bundle, resolver, clock);
  return r.ok() ? "" : r.error().message();
}

// Each case applies one change to the bundle and one to the handoff around it, then compares the
// outcome. The refusals are exact codes, so a case also fails when another check refuses it first.
TEST(PrepareManagedBundle, Admission) {
  struct Case {
    const char* name;
    std::function<void(Json&)> bundle;
    std::function<void(Json&)> handoff;
    std::string want;  // empty: admitted
  };
  // Turns the Xray bundle into an AmneziaWG one by swapping the protocol and its settings block.
  // The capitals in the protocol name are part of the test: they are accepted here, while
  // "Xray.reality" is refused as unsupported.
  auto awg = [](Json& b) {
    b["protocol"] = "AmneziaWG";
    b.erase("xray");
    b["awg"] = Json::parse(R"({
      "private_key":"dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=",
      "public_key":"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",
      "addresses":["10.64.0.2/32"],"dns":["10.64.0.1"],
      "header_protection_key":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=",
      "random_trailers":true,"disable_cookies":false,"jc":0,"s1":20,"s2":20,"s3":30,"s4":16,
      "h1":[1,10],"h2":[11,20],"h3":[100,100],"h4":[200,300],"content_padding_addition":[0,16],
      "rekey_after_time":[120,180],"rekey_timeout":[5,5],"reject_after_time":[181,200],
      "keepalive_timeout":[10,10],"max_handshake_attempts":[20,20],"persistent_keepalive":[25,25]})");
  };
  auto none = [](Json&) {};
  const Case cases[] = {
      {"xray full tunnel", none, none, ""},
      {"AmneziaWG in capitals, without a session id",
       [&](Json& b) {
         awg(b);
         // A session id is optional for this protocol; the same removal from an Xray bundle is
         // refused further down.
         b.erase("session_id");
       },
       none, ""},
      {"xray protocol in capitals", [](Json& b) { b["protocol"] = "Xray.reality"; }, none,
       "protocol_unsupported"},
      {"no DNS servers", [](Json& b) { b["dns"]["servers"] = Json::array(); }, none,
       "dns_configuration_missing"},
      {"bootstrap that is not an address",
       [](Json& b) {
         b["server"]["host"] = "nl1.example";
         // One usable address does not make up for a bad entry: the list is refused although its
         // first element is valid.
         b["server"]["bootstrap_ips"] = {"203.0.113.10", "nl1.example"};
       },
       none, "bootstrap_dns_failed"},
      {"no session id", [](Json& b) { b.erase("session_id"); }, none, "invalid_runtime_bundle"},
      {"app rules that split",
       [](Json& b) {
         b["routing"]["app_rules"] = {{"mode", "include"}};
       },
       none, "app_split_tunnel_unsupported"},
      {"app rules with packages",
       [](Json& b) {
         // The mode alone does not decide. A listed package is refused even under "none", whereas
         // the same mode with an empty list passes below.
         b["routing"]["app_rules"] = Json::parse(R"({"mode":"none","package_ids":["x"]})");
       },
       none, "app_split_tunnel_unsupported"},
      {"handoff app rules as text", none, [](Json& h) { h["local_app_rules"] = "all"; },
       "app_split_tunnel_unsupported"},
      {"empty app rules pass",
       [](Json& b) {
         b["routing"]["app_rules"] = Json::parse(R"({"mode":"none","package_ids":[]})");
       },
       [](Json& h) { h["local_app_rules"] = nullptr; }, ""},
      {"AmneziaWG with a transport block",
       [&](Json& b) {
         awg(b);
         // The key is present with a null value, and presence is what counts: null is refused like
         // a filled block.
         b["transport"] = nullptr;
       },
       none, "transport_block_invalid"},
      {"AmneziaWG smart tunnel",
       [&](Json& b) {
         awg(b);
         b["routing"]["mode"] = "smart_tunnel";
       },
       none, "awg_smart_routing_unsupported"},
      {"smart tunnel with asset metadata but no asset",
       [](Json& b) {
         b["routing"]["mode"] = "smart_tunnel";
         // The bundle describes an asset but the handoff brings none, which has its own code.
         // Without this metadata the next case gets smart_routing_material_missing instead.
         b["routing"]["geo_assets"] = {{"asset_set_id", "ru-1"}, {"version", 3}};
       },
       none, "routing_asset_required"},
      {"smart tunnel without domestic material",
       [](Json& b) { b["routing"]["mode"] = "smart_tunnel"; }, none,
       "smart_routing_material_missing"},
      {"expired", [](Json& b) { b["expires_at"] = "2026-12-17T00:00:00Z"; }, none,
       "runtime_bundle_expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json b = xrayBundle();
    // Must run before handoffOf, which writes the bundle out as text; a later change would not
    // reach the code under test.
    c.bundle(b);
    Json h = handoffOf(b);
    c.handoff(h);
    FakeResolver resolver;
    EXPECT_EQ(preparedOutcome(h, resolver), c.want);
    // Holds for admitted and refused cases alike, including the one whose host is a name. The
    // resolver is new in each round, so the count belongs to this case.
    EXPECT_EQ(resolver.lookups, 0);
  }
}

// A smart-tunnel bundle with its verified routing asset in the handoff, the asset document
// padded with blanks to exactly `size` bytes: 8 MiB is taken, one byte more is refused.
TEST(PrepareManagedBundle, RoutingAssetUpToEightMiB) {
  struct Case {
    const char* name;
    size_t size;
    std::string want;  // empty: admitted
  };
  const Case cases[] = {
      {"exactly 8 MiB", 8 * 1024 * 1024, ""},
      {"one byte over 8 MiB", 8 * 1024 * 1024 + 1, "invalid_routing_asset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content =
        R"({"profile_id":"ru-domestic","version":7,"mode":"smart_tunnel","domain_suffixes":[".ru"]})";
    // Blanks after the closing brace leave the JSON valid while setting its exact length. The
    // digest has to be taken after this step, since it covers the padding too.
    content.resize(c.size, ' ');
    const auto digest = base::crypto::sha256(content);
    const std::string sha256 = base::crypto::hexEncode(digest.data(), digest.size());
    Json b = xrayBundle();
    b["routing"]["mode"] = "smart_tunnel";
    b["routing"]["geo_assets"] = {{"asset_set_id", "ru-domestic"},
                                  {"version", 7},
                                  {"sha256", sha256},
                                  {"published_at", "2026-12-17T18:00:00Z"},
                                  {"expires_at", "2026-12-18T12:00:00Z"},
                                  {"max_age_sec", 604800}};
    Json h = handoffOf(b);
    // Id, version and digest agree with the bundle's metadata, leaving the size as the difference
    // between the cases. In padded base64 both sizes, 8388608 and 8388609 bytes, take 11184812
    // characters, so a limit on the encoded length could not tell them apart.
    h["verified_routing_asset"] = {
        {"asset_set_id", "ru-domestic"},
        {"version", 7},
        {"sha256", sha256},
        {"file_path", ""},
        {"content_base64", base::crypto::base64Encode(
                               reinterpret_cast<const uint8_t*>(content.data()), content.size())}};
    FakeResolver resolver;
    EXPECT_EQ(preparedOutcome(h, resolver), c.want);
  }
}

// The first bootstrap address is taken, in its canonical lower-case form, and is written into the
// bundle passed in. With an address at hand the host name is never looked up.
TEST(PrepareManagedBundle, BootstrapAddressReplacesTheHostName) {
  Json b = xrayBundle();
  b["server"]["host"] = "nl1.example";
  b["server"]["bootstrap_ips"] = {"2001:DB8::10", "203.0.113.10"};
  runtimeBundle bundle = normalised(b);
  FakeResolver resolver;
  FixedClock clock;
  ASSERT_TRUE(prepareManagedBundle(base::json::writeCompact(b), bundle, resolver, clock).ok());
  EXPECT_EQ(bundle.EndpointHost, "2001:db8::10");
  EXPECT_EQ(resolver.lookups, 0);
}

// The base bundle names no flow, security, fingerprint or MTU, so the values checked here come
// from the defaults. The flow depends on the transport: tcp gets one, xhttp and grpc stay without.
TEST(DesktopRuntimeConfig, Defaults) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string wantFlow;
  };
  const Case cases[] = {
      {"tcp gets vision", [](Json& b) { b["xray"]["transport"] = "tcp"; }, "xtls-rprx-vision"},
      {"xhttp in capitals keeps no flow", [](Json& b) { b["xray"]["transport"] = " XHTTP "; }, ""},
      {"grpc keeps no flow",
       [](Json& b) {
         // The transport is an object here and a plain string in the other cases; both forms have
         // to be understood.
         b["xray"]["transport"] = {{"network", "grpc"}, {"service_name", "s"}};
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json b = xrayBundle();
    c.change(b);
    auto cfg = desktopRuntimeConfig(normalised(b));
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->Xray->Flow, c.wantFlow);
    EXPECT_EQ(cfg->Xray->Security, "reality");
    EXPECT_EQ(cfg->Xray->Fingerprint, "chrome");
    EXPECT_EQ(cfg->Policy.MTU, 1280);
  }
  Json secure = xrayBundle();
  secure["dns"]["secure_servers"] = {"https://dns.example/dns-query"};
  EXPECT_EQ(desktopRuntimeConfig(normalised(secure)).error().message(),
            "encrypted_dns_bootstrap_missing");
  secure["dns"]["bootstrap_servers"] = {"9.9.9.9"};
  auto cfg = desktopRuntimeConfig(normalised(secure));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_TRUE(cfg->DNS.Servers.empty());
}

TEST(CompileManagedXray, EveryOutboundCarriesTheMarkAndTheBytesAreStable) {
  const runtimeBundle bundle = normalised(xrayBundle());
  auto first = compileManagedXray(bundle, {});
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto again = compileManagedXray(bundle, {});
  ASSERT_TRUE(again.ok());
  // Compares whole texts, so a change in key order or spacing between two runs fails as well as a
  // change in values.
  EXPECT_EQ(*first, *again);
  auto doc = base::json::parse(*first);
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE((*doc)["outbounds"].is_array());
  for (const auto& outbound : (*doc)["outbounds"]) {
    EXPECT_EQ(outbound["streamSettings"]["sockopt"]["mark"], 22100) << outbound.dump();
  }
  EXPECT_NE(first->find("\n  \""), std::string::npos);  // two-space layout
}

TEST(ResolveXrayTunGatewaysAndRoutes, FromTheClientAddress) {
  struct Case {
    const char* address;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"10.7.0.2", {"10.7.0.2/30", "fd56:746e::1/126"}},
      {"10.7.0.2/32, fd00::2", {"10.7.0.2/32", "fd00::2/126"}},
      {"", {"10.255.0.1/30", "fd56:746e::1/126"}},
      {"junk, fd00::2/64", {"10.255.0.1/30", "fd00::2/64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    runtimeBundle b;
    b.ClientAddress = c.address;
    const auto tun = resolveXrayTunGatewaysAndRoutes(b);
    EXPECT_EQ(tun.Gateways, c.want);
    // Two /1 routes cover each address family in halves. Being more specific than a /0 route, they
    // win over an existing default route without replacing it.
    EXPECT_EQ(tun.Routes,
              (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}));
    EXPECT_EQ(tun.Name, "vtn0");
  }
}

// Two calls are compared to show that the user name is drawn anew each time. The 32 hexadecimal
// digits stand for 16 bytes.
TEST(NewSessionSOCKS, LoopbackPortAndRandomHexCredentials) {
  auto a = newSessionSOCKS();
  auto b = newSessionSOCKS();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_GT(a->port, 0);
  EXPECT_EQ(a->user.size(), 32u);
  EXPECT_EQ(a->password.size(), 32u);
  EXPECT_EQ(a->user.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->user, a->password);
  EXPECT_NE(a->user, b->user);
}

}  // namespace
}  // namespace tunneld
