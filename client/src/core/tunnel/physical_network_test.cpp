/*
 * Drives the snapshot from JSON text to its parsed fields, attachment key and trust verdict. The
 * lenient-reading test takes one complete report and then a table of damaged or partial ones. The
 * trust test builds its snapshots through the same fromJson, so it covers reading as well as the
 * rules. Two constants supply valid identities for an iOS and a Windows host, and a case is
 * trusted only if its platform matches the one inside the constant.
 */
#include "client/src/core/tunnel/physical_network.h"

#include <gtest/gtest.h>

namespace clientcore::tunnel {
namespace {

using base::json::Json;

constexpr const char* kIosIdentity = R"({"platform":"ios","kind":"wifiSsid","id":"SG9tZQ=="})";
constexpr const char* kWindowsIdentity =
    R"({"platform":"windows","kind":"windowsProfile","id":"0123abcd-0000-4000-8000-00000000beef"})";

TEST(PhysicalNetworkTest, ReadsEachKeyLeniently) {
  // The identity constant is spliced between two raw strings; making the first a std::string lets
  // + join text, which two bare pointers could not do.
  PhysicalNetworkSnapshot full = PhysicalNetworkSnapshot::fromJson(Json::parse(std::string(R"({
    "platform":"ios","type":"wifi","attachment_id":"net-1","identity":)") + kIosIdentity +
                                                                               R"(,
    "available":true,"validated":true,"captive_portal":false,
    "capabilities":{"monitoring_supported":true,"needs_location_for_wifi_identity":true,
                    "location_permission_granted":false,"internet_validation_supported":true,
                    "wifi_identity_supported":true}})"));
  EXPECT_EQ(full.platform, "ios");
  EXPECT_EQ(full.type, PhysicalNetworkType::wifi);
  EXPECT_EQ(full.attachmentId, "net-1");
  ASSERT_TRUE(full.identity.has_value());
  EXPECT_TRUE(full.available);
  EXPECT_TRUE(full.validated);
  // Flags by position: monitoring, location needed, permission granted, validation. The extra
  // wifi_identity_supported key in the report changes none of them.
  EXPECT_EQ(full.capabilities, (NetworkTrustCapabilities{true, true, false, true}));
  EXPECT_EQ(full.attachmentKey(), "ios:wifi:net-1");

  struct Case {
    const char* name;
    const char* json;
    PhysicalNetworkType type;
    bool available;
    std::optional<std::string> key;
  };
  // Rows give the type read and the key built from it. The first has neither platform nor type, so
  // its key comes from the defaults: "unknown:other:a".
  const Case cases[] = {
      {"no type reads as other", R"({"available":true,"attachment_id":"a"})",
       PhysicalNetworkType::other, true, "unknown:other:a"},
      {"type in capitals", R"({"type":"WIFI"})", PhysicalNetworkType::other, false, std::nullopt},
      {"available as text", R"({"type":"ethernet","available":"true","attachment_id":"a"})",
       PhysicalNetworkType::ethernet, false, std::nullopt},
      {"empty attachment id", R"({"type":"mobile","available":true,"attachment_id":""})",
       PhysicalNetworkType::mobile, true, std::nullopt},
      {"unavailable with an id", R"({"type":"wifi","available":false,"attachment_id":"x"})",
       PhysicalNetworkType::wifi, false, std::nullopt},
      {"type none", R"({"type":"none","platform":5})", PhysicalNetworkType::none, false,
       std::nullopt},
      {"not an object", R"([true])", PhysicalNetworkType::other, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicalNetworkSnapshot s = PhysicalNetworkSnapshot::fromJson(Json::parse(c.json));
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.available, c.available);
    EXPECT_EQ(s.attachmentKey(), c.key);
    // The platform must be unknown exactly when the raw text lacks a platform with a string value.
    // The row with "platform":5 has no quote after the colon, so it counts as lacking one.
    EXPECT_EQ(s.platform == "unknown",
              std::string(c.json).find("\"platform\":\"") == std::string::npos);
  }

  // A list in place of the capabilities object gives four false flags, and an identity with just a
  // platform is dropped; neither fails the read.
  PhysicalNetworkSnapshot listCapabilities = PhysicalNetworkSnapshot::fromJson(
      Json::parse(R"({"capabilities":[true],"identity":{"platform":"linux"}})"));
  EXPECT_EQ(listCapabilities.capabilities, NetworkTrustCapabilities{});
  EXPECT_FALSE(listCapabilities.identity.has_value());
}

// The constant gets no key and no trust because available is false, which both methods check
// first.
TEST(PhysicalNetworkTest, UnknownNetworkKnowsNothing) {
  EXPECT_EQ(unknownPhysicalNetwork.platform, "unknown");
  EXPECT_EQ(unknownPhysicalNetwork.type, PhysicalNetworkType::none);
  EXPECT_FALSE(unknownPhysicalNetwork.attachmentKey().has_value());
  EXPECT_FALSE(unknownPhysicalNetwork.canTrust());
  EXPECT_EQ(unknownPhysicalNetwork.toString(),
            "PhysicalNetworkSnapshot(unknown, none, available=false)");
  EXPECT_EQ(toString(PhysicalNetworkType::wifi), "PhysicalNetworkType.wifi");
}

TEST(PhysicalNetworkTest, CanTrustFollowsItsRulesInOrder) {
  // Builds an available snapshot from the values canTrust looks at; the text "null" as identity
  // parses to JSON null, which yields no identity.
  auto make = [](const char* platform, const char* type, const char* identity, bool validated,
                 bool monitoring, bool validation, bool captive) {
    Json j = Json::parse(identity);
    return PhysicalNetworkSnapshot::fromJson(Json{
        {"platform", platform},
        {"type", type},
        {"available", true},
        {"validated", validated},
        {"captive_portal", captive},
        {"identity", j},
        {"capabilities",
         {{"monitoring_supported", monitoring}, {"internet_validation_supported", validation}}}});
  };
  struct Case {
    const char* name;
    PhysicalNetworkSnapshot snapshot;
    bool trusted;
  };
  // make sets available to true, so the flag is cleared afterwards; the rest would pass, which
  // leaves availability as the sole reason for refusal.
  PhysicalNetworkSnapshot unavailable =
      make("ios", "wifi", kIosIdentity, true, false, false, false);
  unavailable.available = false;
  // In the monitored row that cannot validate, validated is false, monitoring true and validation
  // support false, so the exception applies; with no captive portal and a matching Wi-Fi identity
  // the result is true. The row before it differs only in having validation support, and is
  // refused.
  const Case cases[] = {
      {"validated wifi with its identity",
       make("ios", "wifi", kIosIdentity, true, false, false, false), true},
      {"unavailable", unavailable, false},
      {"not validated where validation exists",
       make("ios", "wifi", kIosIdentity, false, true, true, false), false},
      {"not validated, monitored, cannot validate",
       make("ios", "wifi", kIosIdentity, false, true, false, false), true},
      {"not validated, not monitored",
       make("ios", "wifi", kIosIdentity, false, false, false, false), false},
      {"captive portal", make("ios", "wifi", kIosIdentity, true, false, false, true), false},
      {"identity of another platform",
       make("android", "wifi", kIosIdentity, true, false, false, false), false},
      {"no identity", make("ios", "wifi", "null", true, false, false, false), false},
      {"ethernet on windows",
       make("windows", "ethernet", kWindowsIdentity, true, false, false, false), true},
      {"mobile on windows", make("windows", "mobile", kWindowsIdentity, true, false, false, false),
       true},
      {"other on windows", make("windows", "other", kWindowsIdentity, true, false, false, false),
       false},
      {"ethernet elsewhere", make("ios", "ethernet", kIosIdentity, true, false, false, false),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.snapshot.canTrust(), c.trusted);
  }
}

}  // namespace
}  // namespace clientcore::tunnel
