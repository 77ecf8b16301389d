/*
 * Exercises the profile rules by starting from small valid JSON configurations, changing one key
 * at a time, and comparing the outcome as plain text. A changed document goes through freezeConfig
 * and then validatePrivateServerConfig, or whole into PrivateServerProfile::fromJson, and errorOf
 * flattens success or the thrown error into one string. The base documents are constants parsed
 * afresh for every use, so tests share no mutable state and may run in any order. The remaining
 * tests pin the exact text of the stored form, the daemon envelope and the log strings, where
 * member order and spelling matter.
 */
#include "client/src/features/private_servers/domain/private_server_profile.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/src/core/runtime/test_support.h"

namespace clientcore::private_servers {
namespace {

using runtime::testing::parseJson;
using Error = PrivateServerImportError;

// Turns the outcome of fn into one comparable text: "ok", an error's member name, or that name
// with its setting, as in "invalidField at mtu". The return value of fn is dropped, so "ok" says
// only that nothing was thrown.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const PrivateServerImportException& e) {
    // Without a setting nothing is appended, so an expected "invalidField" matches only an error
    // that names no key, and a setting that appears unexpectedly fails the comparison.
    const std::string at = e.setting().empty() ? "" : " at " + e.setting();
    return std::string(memberName(e.error())) + at;
  } catch (const std::exception& e) {
    // PrivateServerImportException is itself a std::exception, so its handler has to stand first.
    // The angle brackets keep a foreign exception from matching any expected error name.
    return std::string("<other: ") + e.what() + ">";
  }
  return "ok";
}

constexpr std::string_view kWireGuard = R"({
  "private_key": "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=",
  "public_key": "hucOezd8AcBzJhrTAOzlfEr3ZUyYkuDuL2wkQE4kf/A=",
  "addresses": ["10.0.0.2/32"], "allowed_ips": ["0.0.0.0/0", "::/0"], "dns": ["10.0.0.1"], "mtu": 1420
})";

// The ranges sit right at their limits: h1 ends at 10 where h2 starts at 11, and rekey_after_time
// ends at 119 where reject_after_time starts at 120. Moving one bound by one is therefore enough
// to break a rule. Here persistent_keepalive is a pair, while the WireGuard form takes a plain
// integer.
constexpr std::string_view kAmnezia = R"({
  "private_key": "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=",
  "public_key": "hucOezd8AcBzJhrTAOzlfEr3ZUyYkuDuL2wkQE4kf/A=",
  "addresses": ["10.0.0.2/32"], "allowed_ips": ["0.0.0.0/0"], "dns": ["10.0.0.1"],
  "header_protection_key": "vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=",
  "s1": 20, "s2": 20, "s3": 30, "s4": 16, "h1": [1, 10], "h2": [11, 20], "h3": [100, 100], "h4": [200, 300],
  "random_trailers": true, "disable_cookies": false, "jc": 3, "jmin": 40, "jmax": 70,
  "content_padding_addition": [0, 16], "rekey_after_time": [1, 119], "rekey_timeout": [5, 5],
  "reject_after_time": [120, 180], "keepalive_timeout": [10, 10], "max_handshake_attempts": [20, 20],
  "persistent_keepalive": [25, 25]
})";

// Holds six keys, which is why adding any other one makes the refused seventh. It has neither dns
// nor allowed_ips, which the accessor test relies on.
constexpr std::string_view kVless = R"({
  "uuid": "6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44", "server_name": "www.example.com",
  "public_key": "f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A", "short_id": "a1b2", "fingerprint": "chrome", "flow": ""
})";

// Returns base with one key changed. An empty json means "remove the key", so an empty text value
// has to be passed as a quoted pair, as the short_id case does.
JsonValue patched(std::string_view base, const std::string& key, const std::string& json) {
  JsonValue v = parseJson(base);
  if (json.empty()) {
    runtime::testing::removeMember(v, key);
  } else {
    // Serves both for replacing a present key, such as mtu, and for adding an absent one, such as
    // jc in a WireGuard configuration.
    runtime::testing::setMember(v, key, parseJson(json));
  }
  return v;
}

// Each row differs from a valid base in a single key, so a refusal can be put down to that key
// alone.
TEST(ValidatePrivateServerConfig, RulesPerProtocol) {
  struct Case {
    const char* name;
    PrivateServerProtocol protocol;
    std::string_view base;
    std::string key;
    std::string json;
    std::string want;
  };
  using P = PrivateServerProtocol;
  // The inner quotes belong to the value because patched parses it as JSON. The same text is
  // refused as private_key and accepted as preshared_key, so the two keys do not share one rule.
  const std::string zero = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"";
  // The first row of each WireGuard and AmneziaWG group writes back the value the base already
  // has, proving the base itself passes. Header ranges include both ends: h2 [10, 20] shares 10
  // with h1 [1, 10] and is refused. A missing key can give different errors: without
  // content_padding_addition the version is unsupported, while jc without jmax is invalidField and
  // names the absent jmax.
  const Case cases[] = {
      {"wireguard valid", P::wireGuard, kWireGuard, "mtu", "1420", "ok"},
      {"amnezia key in wireguard", P::wireGuard, kWireGuard, "jc", "3", "invalidField"},
      {"zero private key", P::wireGuard, kWireGuard, "private_key", zero, "invalidField"},
      {"zero preshared key", P::wireGuard, kWireGuard, "preshared_key", zero, "ok"},
      {"key without padding", P::wireGuard, kWireGuard, "public_key",
       "\"huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q\"", "invalidField"},
      {"bare address", P::wireGuard, kWireGuard, "addresses", R"(["10.0.0.2"])", "invalidField"},
      {"no addresses", P::wireGuard, kWireGuard, "addresses", "[]", "invalidField"},
      {"mtu 575", P::wireGuard, kWireGuard, "mtu", "575", "invalidField"},
      {"dns outside the routes", P::wireGuard, kWireGuard, "allowed_ips", R"(["192.168.0.0/24"])",
       "unprotectedDns"},
      {"empty dns", P::wireGuard, kWireGuard, "dns", "[]", "ok"},
      {"dns 0.0.0.0", P::wireGuard, kWireGuard, "dns", R"(["0.0.0.0"])", "invalidField"},
      {"dns multicast", P::wireGuard, kWireGuard, "dns", R"(["224.0.0.1"])", "invalidField"},
      {"wireguard keepalive pair", P::wireGuard, kWireGuard, "persistent_keepalive", "[10, 20]",
       "invalidField"},
      {"wireguard keepalive 25", P::wireGuard, kWireGuard, "persistent_keepalive", "25", "ok"},
      {"amnezia valid", P::amneziaWg, kAmnezia, "jc", "3", "ok"},
      {"amnezia keepalive plain integer", P::amneziaWg, kAmnezia, "persistent_keepalive", "25",
       "invalidField"},
      {"amnezia without padding", P::amneziaWg, kAmnezia, "content_padding_addition", "",
       "unsupportedAmneziaVersion"},
      {"amnezia keepalive missing", P::amneziaWg, kAmnezia, "persistent_keepalive", "",
       "unsupportedAmneziaVersion"},
      {"touching header ranges", P::amneziaWg, kAmnezia, "h2", "[10, 20]", "invalidField"},
      {"rekey meets reject", P::amneziaWg, kAmnezia, "rekey_after_time", "[1, 120]",
       "invalidField"},
      {"s4 33", P::amneziaWg, kAmnezia, "s4", "33", "invalidField"},
      {"jc without jmax", P::amneziaWg, kAmnezia, "jmax", "", "invalidField"},
      {"i1 with an override character", P::amneziaWg, kAmnezia, "i1", "\"<b 0x01>\xE2\x80\xAE\"",
       "invalidField"},
      {"i1 a run of known tags", P::amneziaWg, kAmnezia, "i1", "\"<b 0x0102><rc 8><t>\"", "ok"},
      {"i1 an unknown tag", P::amneziaWg, kAmnezia, "i1", "\"<c>\"", "invalidField"},
      {"vless server name of one label", P::vlessReality, kVless, "server_name", "\"localhost\"",
       "invalidField"},
      {"vless valid empty short id", P::vlessReality, kVless, "short_id", "\"\"", "ok"},
      {"vless odd short id", P::vlessReality, kVless, "short_id", "\"abc\"", "invalidField"},
      {"vless standard base64 key", P::vlessReality, kVless, "public_key",
       "\"f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3+DyLctR-A\"", "invalidField"},
      // The daemon reads only the unpadded form.
      {"vless padded url key", P::vlessReality, kVless, "public_key",
       "\"f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A=\"", "invalidField"},
      {"vless seventh key", P::vlessReality, kVless, "spider_x", "\"/\"", "invalidField"},
      {"vless flow other", P::vlessReality, kVless, "flow", "\"xtls-rprx-direct\"", "invalidField"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue v = patched(c.base, c.key, c.json);
    // A refused value names the key it stands under.
    const std::string want = c.want == "invalidField" ? c.want + " at " + c.key : c.want;
    // Freezing runs inside the lambda too, so an error from either step is reported as text
    // instead of ending the test. Only invalidField gets the key appended; unprotectedDns and
    // unsupportedAmneziaVersion are expected without a setting.
    EXPECT_EQ(errorOf([&] { validatePrivateServerConfig(c.protocol, freezeConfig(v)); }), want);
  }
}

TEST(PrivateServerRules, Helpers) {
  EXPECT_TRUE(isPrivateServerCidr("10.0.0.0/0"));
  EXPECT_TRUE(isPrivateServerCidr("::/0"));
  // One fault per text: a length above 32, a space before the length, no length, a second slash,
  // and a length of four digits.
  for (auto bad : {"10.0.0.0/33", "10.0.0.0/ 8", "10.0.0.0", "10.0.0.0/8/1", "10.0.0.0/1234"}) {
    EXPECT_FALSE(isPrivateServerCidr(bad)) << bad;
  }
  // A single trailing dot, the root of a full DNS name, is accepted; the list below shows that two
  // are not.
  EXPECT_TRUE(isPrivateServerHost("vpn.example.com."));
  EXPECT_TRUE(isPrivateServerHost("2001:db8::1"));
  // "1.2.3" is refused because a host of digits and dots must be a whole IPv4 address. Brackets
  // are refused because endpointLabel adds them itself.
  for (auto bad : {"-vpn.example", "a..b", "1.2.3", "[2001:db8::1]", "vpn.example.com.."}) {
    EXPECT_FALSE(isPrivateServerHost(bad)) << bad;
  }
  // DNS allows 253 characters for a name and 63 for a label; this single label exceeds both.
  EXPECT_FALSE(isPrivateServerHost(std::string(254, 'a')));
  EXPECT_TRUE(isPrivateDns("10.0.0.1"));
  EXPECT_TRUE(isPrivateDns("fd00::53"));
  // Unspecified and multicast addresses are refused in both families.
  for (auto bad : {"0.0.0.0", "224.0.0.1", "::", "ff02::1"}) EXPECT_FALSE(isPrivateDns(bad)) << bad;
  // With /8 only the first octet counts, and 10 equals 10; with /16 the second octet counts as
  // well, and 1 differs from 0.
  EXPECT_TRUE(routeContains("10.0.0.0/8", "10.1.2.3"));
  EXPECT_FALSE(routeContains("10.0.0.0/16", "10.1.2.3"));
  // A prefix that ends inside an octet: /25 takes one bit of the last octet, and 128 and 130 both
  // have that bit set.
  EXPECT_TRUE(routeContains("192.168.1.128/25", "192.168.1.130"));
  EXPECT_FALSE(routeContains("::/0", "10.0.0.1"));

  // Eighty characters of four bytes make 320 bytes, so the name limit of 80 counts code points and
  // not bytes. One more letter is the 81st and is refused.
  std::string emoji80;
  for (int k = 0; k < 80; ++k) emoji80 += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(isValidPrivateServerName(emoji80));
  EXPECT_FALSE(isValidPrivateServerName(emoji80 + "a"));
  EXPECT_FALSE(isValidPrivateServerName("   "));
  // U+202E, the right-to-left override, and U+0085, a control character above ASCII, are both
  // refused although neither is an ASCII control.
  EXPECT_FALSE(isValidPrivateServerName("home\xE2\x80\xAE"));
  EXPECT_FALSE(isValidPrivateServerName("home\xC2\x85"));
}

TEST(FreezeConfig, Limits) {
  // Builds keys k0 to k48, 49 in all and one over the limit; the closing brace is added at the
  // call.
  std::string many = "{";
  for (int k = 0; k < 49; ++k)
    many += std::string(k ? "," : "") + "\"k" + std::to_string(k) + "\":1";
  EXPECT_EQ(errorOf([&] { freezeConfig(parseJson(many + "}")); }), "tooLarge");
  // A fraction, a null, a nested object and a bool inside a list have no counterpart in
  // ConfigValue. These errors carry no setting, unlike those of validatePrivateServerConfig.
  EXPECT_EQ(errorOf([] { freezeConfig(parseJson(R"({"a":1.5})")); }), "invalidField");
  EXPECT_EQ(errorOf([] { freezeConfig(parseJson(R"({"a":null})")); }), "invalidField");
  EXPECT_EQ(errorOf([] { freezeConfig(parseJson(R"({"a":{"b":1}})")); }), "invalidField");
  EXPECT_EQ(errorOf([] { freezeConfig(parseJson(R"({"a":[true]})")); }), "invalidField");
  // One item over the list limit gives invalidField, while too many keys or bytes give tooLarge.
  std::string list129 = R"({"a":[)";
  for (int k = 0; k < 129; ++k) list129 += std::string(k ? "," : "") + "\"x\"";
  EXPECT_EQ(errorOf([&] { freezeConfig(parseJson(list129 + "]}")); }), "invalidField");
  // The limit covers the whole JSON text: 65,536 letters plus 8 characters of braces, quotes, key
  // and colon make 65,544 bytes.
  EXPECT_EQ(errorOf([] { freezeConfig(parseJson("{\"a\":\"" + std::string(65536, 'x') + "\"}")); }),
            "tooLarge");
  // The keys are deliberately out of alphabetical order, so sorting them anywhere on the round
  // trip would fail the comparison.
  const auto frozen = freezeConfig(parseJson(R"({"b":"x","a":[1,"y"],"c":true,"d":-7})"));
  EXPECT_EQ(base::json::writeLiteral(configToJson(frozen)),
            R"({"b":"x","a":[1,"y"],"c":true,"d":-7})");
}

// Name and time are given in a form that must be normalised: spaces around the name, and a time
// with an offset and a short fraction.
constexpr std::string_view kStored =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"  Home router  ",
  "protocol":"wireguard","endpoint_host":"vpn.example.com","endpoint_port":51820,
  "config":{"private_key":"iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=","public_key":"hucOezd8AcBzJhrTAOzlfEr3ZUyYkuDuL2wkQE4kf/A=",
            "addresses":["10.0.0.2/32"],"allowed_ips":["0.0.0.0/0"],"dns":["10.0.0.1"]},
  "created_at":"2026-12-18T12:30:00.5+03:00"})";

TEST(PrivateServerProfile, StoredFormAndEnvelope) {
  const auto profile = PrivateServerProfile::fromJson(parseJson(kStored));
  EXPECT_EQ(profile.name(), "Home router");
  // 12:30:00.5 at +03:00 is written as 09:30:00.500Z, in UTC with three fraction digits. Comparing
  // text also fixes the order of the members.
  const std::string stored = base::json::writeLiteral(profile.toJson());
  EXPECT_EQ(
      stored,
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Home router","protocol":"wireguard",)"
      R"("endpoint_host":"vpn.example.com","endpoint_port":51820,"config":{"private_key":"iFza5ipLPg92IBACUAzro5JJXR3Aq8GU9c1AwW1XJD4=",)"
      R"("public_key":"huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=","addresses":["10.0.0.2/32"],)"
      R"("allowed_ips":["0.0.0.0/0"],"dns":["10.0.0.1"]},"created_at":"2026-12-18T09:30:00.500Z"})");
  EXPECT_EQ(profile.toJson().members.size(), 7u);
  // The envelope calls the id profile_id, nests host and port under endpoint, adds the schema and
  // session id, and leaves out created_at.
  EXPECT_EQ(
      profile.toHostEnvelopeJson("rt_sess.1-x"),
      R"({"schema":"vantorell.private-profile.v1","profile_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
      R"("name":"Home router","session_id":"rt_sess.1-x","protocol":"wireguard",)"
      R"("endpoint":{"host":"vpn.example.com","port":51820},"config":{"private_key":"iFza5ipLPg92IBACUAzro5JJXR3Aq8GU9c1AwW1XJD4=",)"
      R"("public_key":"huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=","addresses":["10.0.0.2/32"],)"
      R"("allowed_ips":["0.0.0.0/0"],"dns":["10.0.0.1"]}})");
  // A session id must not be empty, reach 129 characters or contain a slash; the accepted one
  // above shows that an underscore, a dot and a hyphen are allowed.
  EXPECT_EQ(errorOf([&] { profile.toHostEnvelopeJson(std::string(129, 's')); }), "invalidField");
  EXPECT_EQ(errorOf([&] { profile.toHostEnvelopeJson("a/b"); }), "invalidField");
  EXPECT_EQ(errorOf([&] { profile.toHostEnvelopeJson(""); }), "invalidField");
  // What toJson writes must be readable again, or a saved profile could not be loaded.
  EXPECT_EQ(errorOf([&] { PrivateServerProfile::fromJson(parseJson(stored)); }), "ok");
}

// Host, id and name are all string views in the constructor, so swapped arguments would still
// compile; filling them in here keeps that order in one place.
PrivateServerProfile profileOf(std::string_view host, PrivateServerProtocol protocol,
                               std::string_view config) {
  return PrivateServerProfile(Instant(std::chrono::seconds(1766050200)), host, 51820,
                              "0f8fad5b-d9cb-469f-a165-70867728950e", "Home router",
                              parseJson(config), protocol);
}

TEST(PrivateServerProfile, Accessors) {
  const auto wg = profileOf("2001:db8::1", PrivateServerProtocol::wireGuard, kWireGuard);
  // Without brackets the port could not be told from the last group of an IPv6 address.
  EXPECT_EQ(wg.endpointLabel(), "[2001:db8::1]:51820");
  EXPECT_EQ(profileOf("203.0.113.7", PrivateServerProtocol::wireGuard, kWireGuard).endpointLabel(),
            "203.0.113.7:51820");
  EXPECT_EQ(wg.dns(), (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(wg.allowedIps(), (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  // The "dns" key is absent rather than empty: the profile is still valid, and dns() gives an
  // empty list instead of throwing.
  const auto noDns = profileOf("vpn.example.com", PrivateServerProtocol::wireGuard, R"({
    "private_key": "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=",
    "public_key": "hucOezd8AcBzJhrTAOzlfEr3ZUyYkuDuL2wkQE4kf/A=",
    "addresses": ["10.0.0.2/32"], "allowed_ips": ["10.0.0.0/8"]})");
  EXPECT_TRUE(noDns.dns().empty());
  // A VLESS profile has no DNS of its own: the fixed pair, whatever its configuration holds.
  const auto vless = profileOf("vpn.example.com", PrivateServerProtocol::vlessReality, kVless);
  EXPECT_EQ(vless.dns(), (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));
  EXPECT_TRUE(vless.allowedIps().empty());

  const auto renamed = wg.renamed("  Office  ");
  EXPECT_EQ(renamed.name(), "Office");
  // The expected text is the original's JSON with only the name replaced, so a change to any other
  // stored field, or to the member order, shows up here.
  EXPECT_EQ(base::json::writeLiteral(renamed.toJson()), [&] {
    JsonValue expected = wg.toJson();
    runtime::testing::setMember(expected, "name", runtime::jsonString("Office"));
    return base::json::writeLiteral(expected);
  }());
  // renamed returns a new profile and must leave the one it was called on as it was.
  EXPECT_EQ(wg.name(), "Home router");
  for (std::string_view bad : {"   ", "", "a\u202Eb", "x\ny"}) {
    EXPECT_EQ(errorOf([&] { (void)wg.renamed(bad); }), "invalidField") << bad;
  }
  EXPECT_EQ(errorOf([&] { (void)wg.renamed(std::string(81, 'n')); }), "invalidField");

  const std::string text = vless.toString();
  EXPECT_EQ(text, "PrivateServerProfile(0f8fad5b-d9cb-469f-a165-70867728950e, xray.reality)");
  EXPECT_EQ(wg.toString(), "PrivateServerProfile(0f8fad5b-d9cb-469f-a165-70867728950e, wireguard)");
}

// Separates two kinds of refusal: a wrong set of keys or a wrong JSON type is invalidFormat, while
// a value of the right type that breaks a rule is invalidField.
TEST(PrivateServerProfile, StoredFormRefusals) {
  struct Case {
    const char* name;
    std::string key;
    std::string json;
    const char* want;
  };
  // The port shows the split: the text "51820" has the wrong type, while 0 and 65536 are integers
  // just outside 1 to 65535. The override in the last row is a JSON escape, so it becomes a
  // character only when parsed.
  const Case cases[] = {
      {"eighth key", "extra", "1", "invalidFormat"},
      {"port as text", "endpoint_port", "\"51820\"", "invalidFormat"},
      {"missing config", "config", "", "invalidFormat"},
      {"config as list", "config", "[]", "invalidFormat"},
      {"protocol wg", "protocol", "\"wg\"", "invalidField"},
      {"bad time", "created_at", "\"yesterday\"", "invalidField"},
      {"port 0", "endpoint_port", "0", "invalidField"},
      {"port 65536", "endpoint_port", "65536", "invalidField"},
      {"host with trailing dot", "endpoint_host", "\"vpn.example.com.\"", "ok"},
      {"host of digits and dots", "endpoint_host", "\"1.2.3\"", "invalidField"},
      {"id not a uuid", "id", "\"0f8fad5b-d9cb-469f-a165-70867728950\"", "invalidField"},
      {"name with override", "name", "\"home\\u202e\"", "invalidField"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue v = patched(kStored, c.key, c.json);
    // Here the key is not appended to the expected error, since these refusals name no setting.
    EXPECT_EQ(errorOf([&] { PrivateServerProfile::fromJson(v); }), c.want);
  }
  EXPECT_STREQ(PrivateServerImportException(Error::unprotectedDns).what(),
               "PrivateServerImportException(unprotectedDns)");
  EXPECT_EQ(wireName(PrivateServerProtocol::vlessReality), "xray.reality");
}

// These log forms use the enumerator's own name, not the wire name: vlessReality here, but
// "xray.reality" in stored data.
TEST(PrivateServerTextForms, EnumerationAndMemberName) {
  EXPECT_EQ(toString(PrivateServerProtocol::wireGuard), "PrivateServerProtocol.wireGuard");
  EXPECT_EQ(toString(PrivateServerProtocol::amneziaWg), "PrivateServerProtocol.amneziaWg");
  EXPECT_EQ(toString(PrivateServerProtocol::vlessReality), "PrivateServerProtocol.vlessReality");
  EXPECT_EQ(toString(Error::tooLarge), "PrivateServerImportError.tooLarge");
  EXPECT_EQ(toString(Error::unsupportedAmneziaVersion),
            "PrivateServerImportError.unsupportedAmneziaVersion");
  EXPECT_EQ(toString(Error::invalidField), "PrivateServerImportError.invalidField");
}

}  // namespace
}  // namespace clientcore::private_servers
