/*
 * Pins down the rules for network identities and for the policy that holds them. The identity
 * tests cover which ids are valid, how records are read and written, and when two of them name the
 * same network. The policy tests build on those rules and check reading, writing, the round trip
 * between the two, equality and hashing. Expected JSON is compared as exact text, so the order of
 * keys is part of what is tested.
 */
#include "client/src/core/network/network_trust_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto/crypto.h"

namespace clientcore::network {
namespace {

using base::json::Json;

// The cast is needed because the encoder takes bytes while a string holds char. The length is
// passed along, so the text need not end at a zero byte.
std::string b64(const std::string& raw) {
  return base::crypto::base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

// Fills the record directly, without any validity check, so a test can also hold an identity that
// isValid refuses, such as Wi-Fi on linux.
NetworkIdentity wifi(std::string platform, std::string id,
                     std::optional<std::string> label = std::nullopt) {
  return {std::move(platform), NetworkIdentityKind::wifiSsid, std::move(id), std::move(label)};
}

// Accepts any platform for the same reason; the validity table pairs it with macos and linux to
// see it refused.
NetworkIdentity profile(std::string platform, std::string id) {
  return {std::move(platform), NetworkIdentityKind::windowsProfile, std::move(id), std::nullopt};
}

// The JSON literals below spell this value out as SG9tZQ==, so a change here has to be made there
// as well.
const std::string kHome = b64("Home");
// Also written out in the policy reading test. The letters must stay lower case, as the upper-case
// form is not valid.
const std::string kGuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

TEST(NetworkIdentityTest, SsidIdOnlyCanonicalStandardBase64) {
  struct Case {
    const char* name;
    std::string id;
    bool want;
  };
  // The rows bracket the length limit: 32 bytes pass, 33 fail. The placeholder is short, proper
  // UTF-8 and is refused all the same. SG9tZR== decodes to the same bytes as SG9tZQ==, because the
  // two pads discard the last four bits of the character before them: Q is 16, with those bits
  // zero, and R is 17. Only the form an encoder would produce counts, so one network cannot have
  // two ids.
  const std::vector<Case> cases = {
      {"plain", kHome, true},
      {"one byte", b64("x"), true},
      {"32 bytes", b64(std::string(32, 'a')), true},
      {"33 bytes", b64(std::string(33, 'a')), false},
      {"utf8 text", b64("Caf\xc3\xa9"), true},
      {"not utf8", b64("\xff\xfe"), false},
      {"unknown placeholder", b64("<unknown ssid>"), false},
      {"unpadded", "SG9tZQ", false},
      // "?>?" encodes to "Pz4/" in the standard alphabet.
      {"url-safe underscore", "Pz4_", false},
      {"url-safe dash", "-_8=", false},
      {"standard slash", "Pz4/", true},
      {"non-canonical trailing bits", "SG9tZR==", false},
      {"empty", "", false},
      {"garbage", "not base64!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkIdentity::_validSsidId(c.id), c.want);
  }
}

TEST(NetworkIdentityTest, Validity) {
  struct Case {
    const char* name;
    NetworkIdentity identity;
    bool want;
  };
  // Kind and platform have to fit together: an SSID counts on android, ios and macos, a profile on
  // windows. The same id can therefore pass in one row and fail in the next. The short GUID drops
  // its first digit and has 35 characters instead of 36.
  const std::vector<Case> cases = {
      {"android ssid", wifi("android", kHome), true},
      {"ios ssid", wifi("ios", kHome), true},
      {"macos ssid", wifi("macos", kHome), true},
      {"windows ssid", wifi("windows", kHome), false},
      {"linux ssid", wifi("linux", kHome), false},
      {"bad ssid", wifi("android", "SG9tZQ"), false},
      {"id with blank", wifi("android", kHome + " "), false},
      {"windows guid", profile("windows", kGuid), true},
      {"upper-case guid", profile("windows", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), false},
      {"zero guid", profile("windows", "00000000-0000-0000-0000-000000000000"), false},
      {"guid on macos", profile("macos", kGuid), false},
      {"guid on linux", profile("linux", kGuid), false},
      {"short guid", profile("windows", kGuid.substr(1)), false},
      {"guid without dashes", profile("windows", "0f1e2d3c04b5a069780879600a5b4c3d2e1f0"), false},
      {"over 1024", profile("windows", std::string(1025, 'a')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.identity.isValid(), c.want);
  }
}

TEST(NetworkIdentityTest, ReadsOnlyValidObjects) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<NetworkIdentity> want;
  };
  // A bad label costs only the label, but a bad platform, kind or id costs the whole record. The
  // linux row has every field in its proper form and fails only because the finished identity is
  // not valid. Failure is an empty optional, not an exception, which lets the policy reader skip
  // an entry and go on.
  const std::vector<Case> cases = {
      {"wifi", R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="})",
       wifi("android", kHome)},
      {"label kept", R"({"platform":"ios","kind":"wifiSsid","id":"SG9tZQ==","label":"Home"})",
       wifi("ios", kHome, "Home")},
      {"label not a string dropped",
       R"({"platform":"ios","kind":"wifiSsid","id":"SG9tZQ==","label":7})", wifi("ios", kHome)},
      {"kind not a member name", R"({"platform":"android","kind":"wifi","id":"SG9tZQ=="})",
       std::nullopt},
      {"kind in other case", R"({"platform":"android","kind":"WifiSsid","id":"SG9tZQ=="})",
       std::nullopt},
      {"id missing", R"({"platform":"android","kind":"wifiSsid"})", std::nullopt},
      {"id a number", R"({"platform":"android","kind":"wifiSsid","id":5})", std::nullopt},
      {"platform missing", R"({"kind":"wifiSsid","id":"SG9tZQ=="})", std::nullopt},
      {"invalid identity", R"({"platform":"linux","kind":"wifiSsid","id":"SG9tZQ=="})",
       std::nullopt},
      {"not an object", R"(["android","wifiSsid","SG9tZQ=="])", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkIdentity::fromJson(Json::parse(c.json)), c.want);
  }
}

// An absent label leaves the key out altogether instead of writing null.
TEST(NetworkIdentityTest, WritesLabelOnlyWhenPresent) {
  EXPECT_EQ(base::json::writeCompact(wifi("android", kHome).toJson()),
            R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="})");
  EXPECT_EQ(base::json::writeCompact(wifi("android", kHome, "Home").toJson()),
            R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ==","label":"Home"})");
}

// The two comparisons answer different questions: sameNetwork ignores the label, so renaming a
// network keeps its trust, while equality sees the new label as a change.
TEST(NetworkIdentityTest, LabelIsOutsideIdentityButInsideEquality) {
  NetworkIdentity a = wifi("android", kHome, "Home");
  NetworkIdentity b = wifi("android", kHome, "Cottage");
  EXPECT_TRUE(a.sameNetwork(b));
  EXPECT_NE(a, b);

  // Each of these differs from the first record in one part that matters, first the platform and
  // then the id.
  EXPECT_FALSE(a.sameNetwork(wifi("ios", kHome)));
  EXPECT_FALSE(a.sameNetwork(wifi("android", b64("Work"))));
  // Equal records that are not valid never name the same network.
  EXPECT_FALSE(wifi("linux", kHome).sameNetwork(wifi("linux", kHome)));
}

TEST(NetworkIdentityTest, TextFormHidesIdAndLabel) {
  // The record carries both an id and a label, and the exact comparison below fails if either
  // shows up in the text.
  std::string text = wifi("android", kHome, "Home").toString();
  EXPECT_EQ(text, "NetworkIdentity(android, wifiSsid)");
  EXPECT_EQ(profile("windows", kGuid).toString(), "NetworkIdentity(windows, windowsProfile)");
}

TEST(NetworkTrustPolicyTest, Reading) {
  const std::string ok = R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="})";
  const std::string work =
      R"({"platform":"windows","kind":"windowsProfile","id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})";
  struct Case {
    const char* name;
    std::string json;
    NetworkTrustPolicy want;
  };
  // Damage is contained at three levels. A wrong version empties the whole policy, a member that
  // is not a list loses only itself, and a bad entry loses only its own place. In the row with bad
  // entries the list has six: the profile, a wrong kind, a missing id, the same Wi-Fi network
  // twice and a number. Three survive, in their order, with the repeat kept.
  const std::vector<Case> cases = {
      {"version 2 ignores everything",
       R"({"version":2,"auto_connect_on":["wifi"],"trusted":[)" + ok + "]}",
       {}},
      {"no version", R"({"auto_connect_on":["wifi"],"trusted":[)" + ok + "]}", {}},
      {"version as text", R"({"version":"1","auto_connect_on":["wifi"]})", {}},
      {"not an object", "[1]", {}},
      {"version 1.0",
       R"({"version":1.0,"auto_connect_on":["mobile"]})",
       {{PhysicalNetworkType::mobile}, {}}},
      {"only exact auto-connect names",
       R"({"version":1,"auto_connect_on":["wifi","other","WIFI","none",3,null]})",
       {{PhysicalNetworkType::wifi}, {}}},
      {"all three types",
       R"({"version":1,"auto_connect_on":["ethernet","mobile","wifi"]})",
       {{PhysicalNetworkType::wifi, PhysicalNetworkType::mobile, PhysicalNetworkType::ethernet},
        {}}},
      {"types not a list",
       R"({"version":1,"auto_connect_on":"wifi","trusted":[)" + ok + "]}",
       {{}, {wifi("android", kHome)}}},
      {"bad entries dropped, order and repeats kept",
       R"({"version":1,"trusted":[)" + work + "," +
           R"({"platform":"android","kind":"wifi","id":"SG9tZQ=="},)" +
           R"({"platform":"android","kind":"wifiSsid"},)" + ok + "," + ok + ",7]}",
       {{}, {profile("windows", kGuid), wifi("android", kHome), wifi("android", kHome)}}},
      {"trusted not a list",
       R"({"version":1,"auto_connect_on":["wifi"],"trusted":{}})",
       {{PhysicalNetworkType::wifi}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkTrustPolicy::fromJson(Json::parse(c.json)), c.want);
  }
}

TEST(NetworkTrustPolicyTest, WritingSortsTypesAndLeavesOutInvalidIdentities) {
  // The linux identity in the middle is the invalid one. The types are given as wifi, ethernet and
  // must come out as ethernet, wifi.
  NetworkTrustPolicy policy{
      {PhysicalNetworkType::wifi, PhysicalNetworkType::ethernet},
      {wifi("android", kHome, "Home"), wifi("linux", kHome), profile("windows", kGuid)}};
  EXPECT_EQ(base::json::writeCompact(policy.toJson()),
            R"({"version":1,"auto_connect_on":["ethernet","wifi"],"trusted":[)"
            R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ==","label":"Home"},)"
            R"({"platform":"windows","kind":"windowsProfile","id":")" +
                kGuid + R"("}]})");
  EXPECT_EQ(base::json::writeCompact(NetworkTrustPolicy::empty().toJson()),
            R"({"version":1,"auto_connect_on":[],"trusted":[]})");

  // What is written reads back as the same policy once the invalid entry is gone.
  NetworkTrustPolicy valid = policy;
  // Index 1 is the linux identity, the one toJson leaves out.
  valid.trusted.erase(valid.trusted.begin() + 1);
  EXPECT_EQ(NetworkTrustPolicy::fromJson(policy.toJson()), valid);
}

TEST(NetworkTrustPolicyTest, EqualityAndHash) {
  NetworkTrustPolicy a{{PhysicalNetworkType::wifi, PhysicalNetworkType::mobile},
                       {wifi("android", kHome), profile("windows", kGuid)}};
  // The order in the braces does not matter, since std::set sorts its members.
  NetworkTrustPolicy sameTypesOtherOrder{{PhysicalNetworkType::mobile, PhysicalNetworkType::wifi},
                                         {wifi("android", kHome), profile("windows", kGuid)}};
  EXPECT_EQ(a, sameTypesOtherOrder);
  EXPECT_EQ(a.hash(), sameTypesOtherOrder.hash());

  // Each of the next three policies differs from the first in one respect: the order of the
  // identities, a label, or the set of types.
  NetworkTrustPolicy reordered{a.autoConnectOn,
                               {profile("windows", kGuid), wifi("android", kHome)}};
  NetworkTrustPolicy relabelled{a.autoConnectOn,
                                {wifi("android", kHome, "Home"), profile("windows", kGuid)}};
  NetworkTrustPolicy fewerTypes{{PhysicalNetworkType::wifi}, a.trusted};
  for (const auto* other : {&reordered, &relabelled, &fewerTypes}) {
    EXPECT_NE(a, *other);
    // Unequal policies may share a hash in general; the test asks for different ones only in these
    // three cases.
    EXPECT_NE(a.hash(), other->hash());
  }
  EXPECT_EQ(NetworkTrustPolicy::empty(), NetworkTrustPolicy{});
  EXPECT_NE(NetworkTrustPolicy::empty(), fewerTypes);
}

}  // namespace
}  // namespace clientcore::network
