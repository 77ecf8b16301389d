/*
 * Tests the path from handoff or bare JSON to a normalized bundle, and for one bundle on to
 * rendered config text. Most cases start from one complete AmneziaWG bundle and change a single
 * member, so a failure points at that member. The refusal tables compare exact error messages,
 * which ties them to the order of the checks: a changed order can alter the message even when the
 * bundle is still refused.
 */
#include "runtime_bundle.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace tunneld {
namespace {

using Json = base::json::Json;

// Used both to build the fixture and in the expectations, so the flat key members can be compared
// with exactly what went into the awg block.
const std::string kPriv = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
const std::string kPub = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
const std::string kHpk = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

// Sets values only in the nested blocks, so each flat value seen in a test was filled in by
// normalization. It has no port, the server id is padded with blanks, and h3 has equal bounds; the
// first test depends on all three. The four header ranges do not overlap, which the typed build
// requires.
Json awgBundle() {
  return Json::parse(R"({
    "schema": "vantorell.runtime.v1",
    "protocol": "amneziawg",
    "server": {"server_id": " fi-1 ", "country_code": "FI", "host": "vpn.example"},
    "routing": {"mode": "full_tunnel", "allowed_ips": ["0.0.0.0/0", "::/0"]},
    "policy": {"kill_switch": true, "mtu": 1280},
    "dns": {"servers": ["10.64.0.1"]},
    "awg": {
      "private_key": ")" +
                     kPriv + R"(", "public_key": ")" + kPub + R"(",
      "addresses": ["10.64.0.2/32"], "dns": ["10.64.0.1"],
      "header_protection_key": ")" +
                     kHpk + R"(",
      "random_trailers": true, "disable_cookies": false,
      "jc": 3, "jmin": 40, "jmax": 70, "s1": 20, "s2": 20, "s3": 30, "s4": 16,
      "h1": [1, 10], "h2": [11, 20], "h3": [100, 100], "h4": [200, 300],
      "content_padding_addition": [0, 16], "rekey_after_time": [120, 180],
      "rekey_timeout": [5, 5], "reject_after_time": [181, 200],
      "keepalive_timeout": [10, 10], "max_handshake_attempts": [20, 20],
      "persistent_keepalive": [25, 25]
    }
  })");
}

std::string handoff(const Json& bundle, Json extra = Json::object()) {
  // The blanks around the schema name are deliberate: each test that uses this helper also covers
  // the trimming.
  extra["schema"] = "  vantorell.host-runtime-handoff.v1 ";
  // The bundle goes in as a JSON string, not as a nested object, so it is escaped once more when
  // the handoff is dumped.
  extra["runtime_bundle_json"] = bundle.dump();
  return extra.dump();
}

std::string errorOf(const base::Result<runtimeBundle>& r) {
  return r.ok() ? "" : r.error().message();
}

TEST(ParseAndNormalizeBundle, FillsFlatMembersFromTheNestedBlocks) {
  auto b = parseAndNormalizeBundle(handoff(awgBundle()));
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->ServerId, "fi-1");
  EXPECT_EQ(b->CountryCode, "FI");
  EXPECT_EQ(b->EndpointHost, "vpn.example");
  // Neither block names a port, and "amneziawg" does not contain "xray", so the default is 51820
  // rather than 443.
  EXPECT_EQ(b->EndpointPort, 51820);
  EXPECT_EQ(b->RoutingMode, "full_tunnel");
  EXPECT_EQ(b->AllowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_TRUE(b->KillSwitch);
  EXPECT_EQ(b->Mtu, 1280);
  EXPECT_EQ(b->ClientPrivateKey, kPriv);
  EXPECT_EQ(b->ServerPublicKey, kPub);
  EXPECT_EQ(b->ClientAddress, "10.64.0.2/32");
  EXPECT_EQ(b->DnsServers, std::vector<std::string>{"10.64.0.1"});
  // The bundle keeps equal bounds as a range, "100-100"; the rendered text below shortens them to
  // "H3 = 100".
  EXPECT_EQ(b->Awg.H3, "100-100");
  // RawJSON is the inner bundle text, not the handoff around it.
  EXPECT_EQ(b->RawJSON, awgBundle().dump());

  auto conf = renderAwgQuickConfig(*b);
  ASSERT_TRUE(conf.ok()) << conf.error().message();
  EXPECT_NE(conf->find("Endpoint = vpn.example:51820\n"), std::string::npos);
  EXPECT_NE(conf->find("MTU = 1280\n"), std::string::npos);
  EXPECT_NE(conf->find("H3 = 100\n"), std::string::npos);
  // DNS is required in the awg block, yet it must not appear in the rendered text.
  EXPECT_EQ(conf->find("DNS"), std::string::npos);
}

TEST(ParseAndNormalizeBundle, HandoffChoicesOverrideTheBundle) {
  Json off = Json::object();
  off["kill_switch"] = " OFF ";
  // The fixture's policy says true, so false shows that the host's choice wins. The blanks and
  // capitals cover trimming and lowercasing.
  EXPECT_FALSE(parseAndNormalizeBundle(handoff(awgBundle(), off))->KillSwitch);
  Json soft = Json::object();
  soft["kill_switch"] = "SOFT";
  Json noPolicy = awgBundle();
  // Without the policy block nothing in the bundle switches the flag on, so true can only come
  // from the handoff. The last line is the counterpart with no choice at all.
  noPolicy.erase("policy");
  EXPECT_TRUE(parseAndNormalizeBundle(handoff(noPolicy, soft))->KillSwitch);
  EXPECT_FALSE(parseAndNormalizeBundle(handoff(noPolicy))->KillSwitch);
}

TEST(UnwrapHostRuntimeHandoff, Refusals) {
  const std::string inner = awgBundle().dump();
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Wrapping the bundle text in Json and dumping it yields a quoted, escaped string literal that
  // can be spliced into the raw JSON. Each case is valid up to the one point it tests.
  const Case cases[] = {
      {"not an object", "[1]", "runtime bundle must be a JSON object"},
      {"kill switch as a boolean",
       R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":)" +
           Json(inner).dump() + R"(,"kill_switch":true})",
       "kill_switch_mode_invalid"},
      {"kill switch word",
       R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":)" +
           Json(inner).dump() + R"(,"kill_switch":"maybe"})",
       "kill_switch_mode_invalid"},
      {"blank bundle",
       R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":"  "})",
       "host runtime handoff requires runtime_bundle_json"},
      {"inner not JSON",
       R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":"{"})",
       "invalid runtime_bundle_json"},
      {"nested handoff", handoff(Json::parse(handoff(awgBundle()))),
       "nested host runtime handoff is not allowed"},
      {"site rules unreadable",
       R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":)" +
           Json(inner).dump() + R"(,"local_site_rules":{"schema":"x"}})",
       "invalid_local_site_rules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unwrapHostRuntimeHandoff(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }
  // The same bundle without a wrapper is accepted, and its text comes back byte for byte.
  auto bare = unwrapHostRuntimeHandoff(inner);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->bundleText, inner);
}

// A JSON object of exactly `size` bytes: {"pad":"xx…"} padded with an ASCII member.
std::string objectOfSize(size_t size) {
  // The head is 8 bytes and the tail 2, so 1048576 needs 1048566 letters of padding. A size below
  // 10 would make the unsigned subtraction wrap around.
  const std::string head = R"({"pad":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A handoff of exactly `size` bytes around the given bundle text, padded with an unknown member
// the tolerant reading ignores.
std::string handoffOfSize(const std::string& bundle, size_t size) {
  // The size has to be at least that of head and tail together, as the padding length is an
  // unsigned difference.
  const std::string head =
      R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":)" +
      Json(bundle).dump() + R"(,"pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(UnwrapHostRuntimeHandoff, SizeLimitsOnBothSides) {
  const std::string atLimit = objectOfSize(kMaxBundleBytes);
  const std::string overLimit = objectOfSize(kMaxBundleBytes + 1);
  const std::string small = awgBundle().dump();
  // Fixes the limit as a plain number, so a changed constant fails here even though the cases
  // below would move along with it.
  ASSERT_EQ(atLimit.size(), 1048576u);
  struct Case {
    const char* name;
    std::string text;
    std::string wantError;  // empty: accepted with the bundle text below
    const std::string* wantBundle;
  };
  // Going one byte over gives a different message by route: a bare bundle or an oversized handoff
  // reports the size, while an oversized bundle inside a handoff is reported as a missing
  // runtime_bundle_json. Re-dumping the parsed bundle gives back the same compact text, so its
  // size is unchanged.
  const Case cases[] = {
      {"bare bundle of exactly 1 MiB", atLimit, "", &atLimit},
      {"bare bundle one byte over", overLimit, "runtime bundle exceeds maximum size", nullptr},
      {"bundle of exactly 1 MiB in a handoff", handoff(Json::parse(atLimit)), "", &atLimit},
      {"bundle one byte over in a handoff", handoff(Json::parse(overLimit)),
       "host runtime handoff requires runtime_bundle_json", nullptr},
      {"handoff of exactly 16 MiB", handoffOfSize(small, kMaxHandoffBytes), "", &small},
      {"handoff one byte over", handoffOfSize(small, kMaxHandoffBytes + 1),
       "runtime bundle exceeds maximum size", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unwrapHostRuntimeHandoff(c.text);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.wantError);
      // Refused cases stop here, because their wantBundle is null and must not be dereferenced.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->bundleText, *c.wantBundle);
  }
}

TEST(ParseAndNormalizeBundle, PortAndProtocolDefaults) {
  // Mixed case in the protocol shows that the search for "xray" ignores case, which gives 443.
  Json xray = Json::parse(R"({"protocol":"XRAY.Reality","server":{"server_id":"a","host":"h"}})");
  auto x = parseAndNormalizeBundle(xray.dump());
  ASSERT_TRUE(x.ok()) << x.error().message();
  EXPECT_EQ(x->EndpointPort, 443);
  // The smallest bundle that passes: a server id and a host, with everything else left to the
  // defaults.
  Json bare = Json::parse(R"({"server":{"server_id":"a","host":"h"}})");
  auto n = parseAndNormalizeBundle(bare.dump());
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(n->Protocol, "xray.reality");
  EXPECT_EQ(n->RoutingMode, "smart_tunnel");
  EXPECT_EQ(n->EndpointPort, 51820);  // settled before the protocol default
}

TEST(ParseAndNormalizeBundle, AdBlockFromTheFilteringProfile) {
  struct Case {
    const char* filtering;
    bool want;
  };
  // Each text is placed unchanged as the filtering member. An object counts when it has members, a
  // string when it is neither blank nor "off", and other types leave the flag false.
  const Case cases[] = {
      {R"("OFF")", false}, {R"({"profile":"ads"})", true},
      {"{}", false},       {R"(" family ")", true},
      {"null", false},     {"1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filtering);
    Json b = Json::parse(R"({"server":{"server_id":"a","host":"h"},"dns":{"filtering":)" +
                         std::string(c.filtering) + "}}");
    auto r = parseAndNormalizeBundle(b.dump());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->AdBlockDns, c.want);
  }
}

TEST(ParseAndNormalizeBundle, FieldRefusals) {
  const std::string badTypes = "runtime bundle has invalid field types or JSON";
  // Starts from a fresh fixture for each case, so changes do not add up, and returns a bare bundle
  // without a handoff.
  auto with = [](const std::function<void(Json&)>& change) {
    Json b = awgBundle();
    change(b);
    return b.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Decode failures all give the general badTypes message, whatever went wrong inside. The later
  // cases decode without error and fail in normalization or validation, where the specific message
  // is passed through.
  const Case cases[] = {
      {"awg member in another case", with([](Json& b) {
         // Moves the value from "jc" to "Jc", so a correct value under a differently cased name is
         // what gets refused.
         b["awg"]["Jc"] = b["awg"]["jc"];
         b["awg"].erase("jc");
       }),
       badTypes},
      {"range backwards", with([](Json& b) { b["awg"]["h1"] = Json::parse("[5,4]"); }), badTypes},
      {"range as text", with([](Json& b) { b["awg"]["h1"] = "1-10"; }), badTypes},
      {"jmin null", with([](Json& b) { b["awg"]["jmin"] = nullptr; }), badTypes},
      {"awg without dns", with([](Json& b) { b["awg"]["dns"] = Json::array(); }), badTypes},
      {"awg block null", with([](Json& b) { b["awg"] = nullptr; }), badTypes},
      {"port with a fraction", with([](Json& b) { b["endpoint_port"] = 443.0; }), badTypes},
      {"kill switch as text", with([](Json& b) { b["kill_switch"] = "true"; }), badTypes},
      {"other schema", with([](Json& b) { b["schema"] = "vantorell.runtime.v2"; }),
       "unsupported runtime schema; client update may be required"},
      {"no host", with([](Json& b) { b["server"].erase("host"); }),
       "runtime bundle missing server_id or endpoint_host"},
      {"dns server with a blank", with([](Json& b) { b["dns_servers"] = {"10.64.0.1 "}; }),
       "invalid DNS address"},
      {"bad endpoint host", with([](Json& b) { b["endpoint_host"] = "vpn example"; }),
       "invalid quick config endpoint"},
      {"bad quick text", with([](Json& b) { b["awg_config"] = "[Peer]\n"; }),
       "quick config interface is required first"},
      {"bad allowed ip", with([](Json& b) { b["allowed_ips"] = {"10.0.0.1"}; }),
       "invalid quick config CIDR"},
      {"typed header ranges overlap", with([](Json& b) {
         // Each range is valid alone, but h1 stays [1, 10] and h2 becomes [5, 20], so they share 5
         // to 10.
         b["awg"]["dns"] = {"10.64.0.1"};
         b["awg"]["h2"] = Json::parse("[5,20]");
       }),
       "overlapping AWG headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(parseAndNormalizeBundle(c.text)), c.want);
  }
}

TEST(ParseAndNormalizeBundle, RangeWithEqualBoundsIsKeptAsText) {
  Json b = awgBundle();
  b["awg"]["h3"] = Json::parse("[5,5]");
  // The fixture's h1 of [1, 10] would contain the new h3 value 5 and be refused as an overlap, so
  // h1 is shortened to end at 4.
  b["awg"]["h1"] = Json::parse("[1,4]");
  auto r = parseAndNormalizeBundle(b.dump());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Awg.H3, "5-5");
}

}  // namespace
}  // namespace tunneld
