/*
 * Checks the reading, writing and expiry of runtime bundles against JSON fixtures kept on disk. A
 * test loads a valid bundle, usually patches a few members, and then compares either the text of
 * the raised error or the written JSON. Because the reader stops at its first failing rule, an
 * expected message also fixes the order of the rules, so moving a rule in the reader can break
 * cases that look unrelated. Accepted input shows up as the text "<no error>". The golden files
 * fix the written form down to the byte.
 */
#include "client/src/core/runtime/runtime_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/src/core/runtime/test_support.h"

namespace clientcore::runtime {
namespace {

using testing::formatMessage;
using testing::parseJson;
using testing::Patch;
using testing::patched;

// Each name stands for two files in the test data directory: the bundle as <name>.json and its
// expected written form as <name>.golden.json. A new fixture needs both before it is listed here.
constexpr std::string_view kFixtures[] = {"xray_reality_full_tunnel", "xray_reality_smart_tunnel",
                                          "amneziawg_full_tunnel", "amneziawg_smart_tunnel"};

// Binary mode keeps line endings as they are on disk, which matters because golden texts are
// compared byte for byte; even a newline at the end of a golden file counts.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Raising here makes a missing fixture fail with its path, where an empty string would surface
  // later as a confusing parse or comparison error.
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parses the file again on every call, so a test may change the value it gets without affecting
// another test.
JsonValue fixture(std::string_view name) {
  return parseJson(readFile(std::string(RUNTIME_TESTDATA_DIR) + "/" + std::string(name) + ".json"));
}

// Covers two directions: the written form must match the golden text, and that text must read back
// to an equal value. The second half catches a writer that drops or alters a field the fixture
// sets, even if the golden file was regenerated with the same mistake.
TEST(RuntimeConfig, FixturesReadWriteTheirGoldenFormAndReadBackEqual) {
  for (auto name : kFixtures) {
    SCOPED_TRACE(std::string(name));
    const RuntimeConfig c = RuntimeConfig::fromJson(fixture(name));
    const std::string written = base::json::writeLiteral(c.toJson());
    EXPECT_EQ(written, readFile(std::string(RUNTIME_TESTDATA_DIR) + "/" + std::string(name) +
                                ".golden.json"));
    const RuntimeConfig again = RuntimeConfig::fromJson(parseJson(written));
    EXPECT_EQ(again, c);
    // Equal values have to hash alike; a hash that took in something equality ignores could fail
    // here.
    EXPECT_EQ(again.hash(), c.hash());
  }
}

// Runs one table of small edits to valid bundles. Since the rest of the bundle stays valid, the
// message can be traced to the patched members and to the rule that sees them first.
TEST(RuntimeConfig, RootRulesInOrder) {
  struct Case {
    std::string name;
    std::string base;
    // A patch pairs a member path with JSON text. Dots lead into nested blocks, as in
    // "routing.dns_mode", and string values carry their own escaped quotes. The cases use an empty
    // text where the member is to be absent, which is different from the text null.
    std::vector<Patch> patches;
    // Left empty when the patched bundle must be accepted.
    std::string want;
  };
  const std::string x = "xray_reality_full_tunnel";
  const std::string a = "amneziawg_full_tunnel";
  const std::string as = "amneziawg_smart_tunnel";
  const std::string xs = "xray_reality_smart_tunnel";
  // Several cases come in pairs that pin a boundary. A lifetime of exactly 24 hours passes and one
  // microsecond more fails, so the limit is inclusive. An MTU of 1279 fails with routing.ipv6
  // absent but passes with it false, so absence counts as IPv6 being on. The profile "eu_RU"
  // triggers the RU rule while "russia" does not, so a whole token is matched regardless of case.
  // The cases with a foreign xray or awg block borrow a valid one from another fixture, so that
  // the cross-block rule is reached and not an error inside the block.
  const std::vector<Case> cases = {
      {"schema missing", x, {{"schema", ""}}, "schema field is required"},
      {"schema with tab",
       x,
       {{"schema", "\"vantorell.runtime.v1\\t\""}},
       "schema must be a safe single-line string"},
      {"schema with blank",
       x,
       {{"schema", "\" vantorell.runtime.v1\""}},
       "Unknown runtime config schema; client update may be required"},
      {"session blank", x, {{"session_id", "\" \""}}, "session_id is required"},
      {"issued without offset",
       x,
       {{"issued_at", "\"2026-12-18T09:00:00\""}},
       "issued_at must include an explicit UTC offset"},
      {"issued offset without colon",
       x,
       {{"issued_at", "\"2026-12-18T09:00:00+0300\""}},
       "issued_at must include an explicit UTC offset"},
      {"expires equal issued",
       x,
       {{"expires_at", "\"2026-12-18T09:00:00.250Z\""}},
       "expires_at must be after issued_at"},
      {"lifetime of a day",
       a,
       {{"issued_at", "\"2026-12-18T09:00:00Z\""}, {"expires_at", "\"2026-12-19T09:00:00Z\""}},
       ""},
      {"lifetime a microsecond longer",
       a,
       {{"issued_at", "\"2026-12-18T09:00:00Z\""},
        {"expires_at", "\"2026-12-19T09:00:00.000001Z\""}},
       "runtime bundle lifetime exceeds maximum TTL"},
      {"protocol number", x, {{"protocol", "1"}}, "protocol is required"},
      {"protocol with newline",
       x,
       {{"protocol", "\"xray.reality\\n\""}},
       "protocol must be a safe single-line string"},
      {"protocol with leading blank",
       x,
       {{"protocol", "\" xray.reality\""}},
       "Unknown tunnel protocol"},
      {"sing-box null",
       x,
       {{"sing-box", "null"}},
       "sing-box raw config is not a managed Vantorell runtime engine"},
      {"singbox and sing_box",
       x,
       {{"singbox", "{}"}, {"sing_box", "1"}},
       "sing_box raw config is not a managed Vantorell runtime engine"},
      {"engine blank", x, {{"engine", "\"  \""}}, "engine must be a safe single-line string"},
      {"engine xray beside amneziawg",
       a,
       {{"engine", "\"xray\""}},
       "engine is unsupported for runtime protocol"},
      {"server missing", x, {{"server", ""}}, "server is required"},
      {"routing list", x, {{"routing", "[]"}}, "routing is required"},
      {"dns text", x, {{"dns", "\"1.1.1.1\""}}, "dns is required"},
      {"policy null", x, {{"policy", "null"}}, "policy is required"},
      {"transition list",
       x,
       {{"transition_policy", "[]"}},
       "transition_policy must be an object when present"},
      {"transition null is the default", x, {{"transition_policy", "null"}}, ""},
      {"refresh text", x, {{"refresh", "\"soon\""}}, "refresh must be an object when present"},
      {"xray list", x, {{"xray", "[]"}}, "xray must be an object when present"},
      {"awg text", a, {{"awg", "\"x\""}}, "awg must be an object when present"},
      {"xray without block",
       x,
       {{"xray", ""}},
       "xray config block is required when protocol is \"xray.reality\""},
      {"xray with awg",
       x,
       {{"awg", base::json::writeLiteral(*fixture(a).member("awg"))}},
       "awg config block must not be present when protocol is \"xray.reality\""},
      {"amneziawg with xray",
       a,
       {{"xray", base::json::writeLiteral(*fixture(x).member("xray"))}},
       "xray config block must not be present when protocol is \"amneziawg\""},
      {"amneziawg without block",
       a,
       {{"awg", ""}},
       "awg config block is required when protocol is \"amneziawg\""},
      {"lane marker", x, {{"lane", "null"}}, "Unsupported root execution marker"},
      {"execution null", x, {{"execution", "null"}}, "Unsupported runtime execution contract"},
      {"xray-awg beside xray",
       x,
       {{"execution",
         R"({"contract":"vantorell.runtime-execution.v1","engine":"xray-awg","required_capability":"awg_smart_core_v1"})"}},
       "AWG core execution requires Smart AWG"},
      {"xray-awg in full tunnel",
       a,
       {{"execution",
         R"({"contract":"vantorell.runtime-execution.v1","engine":"xray-awg","required_capability":"awg_smart_core_v1"})"}},
       "AWG core execution requires Smart AWG"},
      {"other engine beside amneziawg",
       as,
       {{"execution", R"({"contract":"vantorell.runtime-execution.v1","engine":"apple-xray"})"}},
       "Routing core execution does not match transport"},
      {"other engine beside xray",
       x,
       {{"execution", R"({"contract":"vantorell.runtime-execution.v1","engine":"apple-xray"})"}},
       ""},
      // Launch readiness.
      {"smart amneziawg without execution",
       as,
       {{"execution", ""}},
       "amneziawg smart routing is unsupported without signed xray-awg execution"},
      {"bypass default without payload",
       xs,
       {{"routing.domestic_domain_suffixes", ""},
        {"routing.domestic_exception_hosts", ""},
        {"routing.domestic_ip_cidrs", ""},
        {"routing.geo_assets", ""}},
       "smart_tunnel domestic bypass is enabled but no domestic selectors or launch-ready geo "
       "assets were provided"},
      {"geo assets alone are a payload",
       xs,
       {{"routing.domestic_domain_suffixes", ""},
        {"routing.domestic_exception_hosts", ""},
        {"routing.domestic_ip_cidrs", ""}},
       ""},
      {"ru territory without bypass default",
       xs,
       {{"routing.domestic_bypass_default", "false"}, {"routing.territory", "\" ru \""}},
       "RU smart_tunnel requires domestic_bypass_default and domestic bypass selectors or "
       "launch-ready geo assets"},
      {"ru profile token",
       xs,
       {{"routing.domestic_bypass_default", ""},
        {"routing.territory", ""},
        {"routing.routing_profile_id", "\"eu_RU\""}},
       "RU smart_tunnel requires domestic_bypass_default and domestic bypass selectors or "
       "launch-ready geo assets"},
      {"russia is not a ru token",
       xs,
       {{"routing.domestic_bypass_default", ""},
        {"routing.territory", ""},
        {"routing.routing_profile_id", "\"russia\""}},
       ""},
      // Leak defence.
      {"fallbacks disagree",
       a,
       {{"policy.leak_defense", R"({"allow_plaintext_dns_fallback":false})"}},
       "dns.allow_plaintext_fallback conflicts with "
       "policy.leak_defense.allow_plaintext_dns_fallback"},
      {"strict with fallback",
       a,
       {{"dns.leak_guard", "true"}, {"dns.allow_plaintext_fallback", ""}},
       "strict DNS leak defense cannot allow plaintext DNS fallback"},
      {"strict without survivability",
       x,
       {{"dns.survivability", ""}},
       "strict DNS leak defense requires dns.survivability proof contract"},
      {"strict with local resolver",
       x,
       {{"dns.servers", R"(["1.1.1.1","local"])"}},
       "strict DNS leak defense cannot use local or private DNS resolvers"},
      {"strict with private resolver",
       x,
       {{"dns.servers", R"(["10.0.0.53"])"}},
       "strict DNS leak defense cannot use local or private DNS resolvers"},
      {"strict without non-local resolver",
       x,
       {{"dns.servers", ""}, {"dns.secure_servers", "[]"}},
       "dns.secure_servers count must satisfy dns.survivability.min_resolver_quorum"},
      {"strategy conflicts with dns mode",
       x,
       {{"routing.dns_mode", "\"local_first\""}},
       "dns.survivability.resolver_strategy conflicts with routing.dns_mode"},
      {"ipv6 absent and mtu 1279",
       xs,
       {{"routing.ipv6", ""}, {"policy.mtu", "1279"}},
       "IPv6 routing requires policy.mtu >= 1280"},
      {"ipv6 false and mtu 1279", xs, {{"policy.mtu", "1279"}}, ""},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure, since all cases fail on the same line.
    SCOPED_TRACE(c.name);
    const JsonValue v = patched(fixture(c.base), c.patches);
    // The result of fromJson is dropped on purpose: the message alone tells acceptance from
    // refusal, and an empty want is translated to the text formatMessage gives when nothing is
    // raised.
    EXPECT_EQ(formatMessage([&] { RuntimeConfig::fromJson(v); }),
              c.want.empty() ? "<no error>" : c.want);
  }
}

// Changing routing.dns_mode alone stops at the earlier rule that it must agree with the
// survivability strategy, as the table above shows. Here both say local_first, so they agree and
// the strict DNS rule behind that check is the one that answers.
TEST(RuntimeConfig, StrictDnsRefusesLocalFirstEvenWhenTheStrategyAgrees) {
  JsonValue v = fixture("xray_reality_full_tunnel");
  // The blocks are copied out, so the edit has to be carried back from the inside out: strategy
  // into survivability, survivability into dns, dns into the bundle. Leaving out one step would
  // test the unchanged fixture.
  JsonValue dns = *v.member("dns");
  JsonValue survivability = *dns.member("survivability");
  testing::setMember(survivability, "resolver_strategy", jsonString("local_first"));
  testing::setMember(dns, "survivability", survivability);
  testing::setMember(v, "dns", dns);
  const JsonValue localFirst = patched(v, {{"routing.dns_mode", "\"local_first\""}});
  EXPECT_EQ(formatMessage([&] { RuntimeConfig::fromJson(localFirst); }),
            "strict DNS leak defense requires routing.dns_mode remote_first");
  // The same local_first pair is accepted once leak_guard and strict_dns are both false, which
  // shows that strictness, and not the mode itself, caused the refusal.
  const JsonValue notStrict =
      patched(localFirst,
              {{"dns.leak_guard", "false"}, {"policy.leak_defense", R"({"strict_dns":false})"}});
  EXPECT_EQ(formatMessage([&] { RuntimeConfig::fromJson(notStrict); }), "<no error>");
}

TEST(RuntimeConfig, SizeLimitIsMeasuredOnTheCompactUtf8Form) {
  // The empty padding member is added before measuring, so its name, quotes and comma are already
  // in baseSize and each padding byte then adds exactly one byte. The reader accepts this unknown
  // root member.
  const JsonValue base = patched(fixture("amneziawg_full_tunnel"), {{"padding", "\"\""}});
  // The local variable base does not hide the namespace here, because a name before :: is looked
  // up without regard to variables.
  const size_t baseSize = base::json::writeLiteral(base).size();
  // The subtraction is unsigned, so the fixture must be smaller than the limit or the padding loop
  // would run almost without end.
  const size_t room = RuntimeConfig::kMaxSizeBytes - baseSize;
  // Two-byte characters fill the padding; one ASCII letter evens out an odd remainder.
  std::string padding;
  // Two bytes make one character here, so a limit counted in characters would see about half the
  // size and let the oversized bundle below through. For example, a room of 7 bytes takes three
  // such characters and one letter.
  for (size_t k = 0; k < room / 2; ++k) padding += "\xC3\xA9";
  if (room % 2 == 1) padding += "e";
  JsonValue exact = base;
  testing::setMember(exact, "padding", jsonString(padding));
  // Guards the premise of the test: if the writer escaped non-ASCII characters, the size would
  // differ and the checks below would prove nothing about the boundary.
  ASSERT_EQ(base::json::writeLiteral(exact).size(), RuntimeConfig::kMaxSizeBytes);
  EXPECT_EQ(formatMessage([&] { RuntimeConfig::fromJson(exact); }), "<no error>");
  JsonValue over = base;
  // One byte over the limit is enough for refusal, which together with the exact fit above pins
  // the limit as inclusive.
  testing::setMember(over, "padding", jsonString(padding + "e"));
  EXPECT_EQ(formatMessage([&] { RuntimeConfig::fromJson(over); }),
            "Runtime config exceeds maximum size");
  // The limit is checked before any block is read.
  testing::setMember(over, "padding", jsonString(padding + std::string(100, 'e')));
  // A numeric schema would be refused by its own rule, so getting the size message shows which
  // check runs first.
  testing::setMember(over, "schema", parseJson("7"));
  EXPECT_EQ(formatMessage([&] { RuntimeConfig::fromJson(over); }),
            "Runtime config exceeds maximum size");
  // A root that is not an object gets a general message, as there is no member to name.
  EXPECT_EQ(formatMessage([] { RuntimeConfig::fromJson(parseJson("[]")); }),
            "Runtime config has invalid field types or JSON values");
}

// Number literals must survive as text. Passing through a double would turn 1.50 into 1.5 and
// round the 23-digit integer, which is also too large for 64 bits.
TEST(RuntimeConfig, IgnoredMembersKeepTheirNumberLiteralsWhenWrittenBack) {
  const std::string extras =
      R"({"a":1.50,"b":1e3,"c":-0,"d":1E-7,"e":[0.0,-1.25e+10],"f":12345678901234567890123})";
  const JsonValue v = patched(fixture("xray_reality_full_tunnel"), {{"vendor_extras", extras}});
  const RuntimeConfig c = RuntimeConfig::fromJson(v);
  EXPECT_EQ(c.sessionId, "rt_sess_7Qk2mP9x");
  // Writes the parsed JSON value and not the typed config, because the config has no place for
  // members it does not know.
  const std::string written = base::json::writeLiteral(v);
  EXPECT_NE(written.find(R"("vendor_extras":)" + extras), std::string::npos);
  // Parsing and writing once more must change nothing, so the literal form is stable from the
  // first write on.
  EXPECT_EQ(base::json::writeLiteral(parseJson(written)), written);
}

TEST(RuntimeConfig, ExpiryOffsetsAndTexts) {
  const RuntimeConfig c = RuntimeConfig::fromJson(fixture("xray_reality_full_tunnel"));
  EXPECT_EQ(formatIso8601Utc(c.expiresAt), "2026-12-18T12:00:00.000Z");
  // Expiry is inclusive: at 12:00:00.000 the bundle has expired, and one microsecond earlier it
  // has not.
  EXPECT_TRUE(c.isExpired(c.expiresAt));
  EXPECT_FALSE(c.isExpired(c.expiresAt - std::chrono::microseconds(1)));
  EXPECT_EQ(c.toString(),
            "RuntimeConfig(vantorell.runtime.v1, session=rt_sess_7Qk2mP9x, protocol=xray.reality)");
  EXPECT_EQ(tunnelProtocolFromWire("amneziawg"), TunnelProtocol::amneziawg);
  // Wire names are matched with exact case, unlike host names and tokens in the server and xray
  // blocks, which are lowered first.
  EXPECT_EQ(formatMessage([] { tunnelProtocolFromWire("AmneziaWG"); }), "Unknown tunnel protocol");
  const RuntimeConfig a = RuntimeConfig::fromJson(fixture("amneziawg_full_tunnel"));
  // Comparing the optional directly also covers absence: an empty optional is unequal to the text,
  // so the check fails without an invalid access.
  EXPECT_EQ(a.engine, "awg");
  // Read without a transition policy, a bundle is written with the six true flags.
  const std::string written = base::json::writeLiteral(a.toJson());
  // The pieces join into one literal, so the search fixes the order of the flags and the absence
  // of blanks between them as well as their values.
  EXPECT_NE(
      written.find(
          R"("transition_policy":{"schema":"vantorell.network-transition.v1","version":1,)"
          R"("fail_closed_imports":true,"ignore_stale_session_events":true,"reconnect_on_link_change":true,)"
          R"("reconnect_on_initial_network":true,"reconnect_on_wifi_ap_change":true,"stop_on_captive_portal":true})"),
      std::string::npos);
}

}  // namespace
}  // namespace clientcore::runtime
