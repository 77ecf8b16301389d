/*
 * Pins down how a network identity is read from JSON, compared and written out. Table rows go
 * through Json::parse and fromJson and are judged solely by whether a value comes back. A separate
 * pair of identities, alike but for the label, shows where full equality and network equality
 * part.
 */
#include "client/src/core/tunnel/network_identity.h"

#include <gtest/gtest.h>

namespace clientcore::network {
namespace {

using base::json::Json;

TEST(NetworkIdentityTest, ReadsOnlyValidIdentities) {
  struct Case {
    const char* name;
    const char* json;
    bool valid;
  };
  // Most rejected rows differ from an accepted identity in a single point, such as platform, kind
  // or id, so the row's name tells which rule failed.
  const Case cases[] = {
      {"android ssid", R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="})", true},
      {"macos ssid with label",
       R"({"platform":"macos","kind":"wifiSsid","id":"SG9tZQ==","label":"Home"})", true},
      {"windows guid",
       R"({"platform":"windows","kind":"windowsProfile","id":"0123abcd-0000-4000-8000-00000000beef"})",
       true},
      {"linux is never valid", R"({"platform":"linux","kind":"wifiSsid","id":"SG9tZQ=="})", false},
      {"ssid on windows", R"({"platform":"windows","kind":"wifiSsid","id":"SG9tZQ=="})", false},
      {"guid in capitals",
       R"({"platform":"windows","kind":"windowsProfile","id":"0123ABCD-0000-4000-8000-00000000BEEF"})",
       false},
      {"zero guid",
       R"({"platform":"windows","kind":"windowsProfile","id":"00000000-0000-0000-0000-000000000000"})",
       false},
      {"kind in another case", R"({"platform":"android","kind":"WifiSsid","id":"SG9tZQ=="})",
       false},
      {"id as a number", R"({"platform":"android","kind":"wifiSsid","id":5})", false},
      {"id with blanks", R"({"platform":"android","kind":"wifiSsid","id":" SG9tZQ=="})", false},
      {"unpadded base64", R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ"})", false},
      {"url-safe alphabet", R"({"platform":"android","kind":"wifiSsid","id":"_w=="})", false},
      {"33 bytes",
       R"({"platform":"android","kind":"wifiSsid","id":"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB"})",
       false},
      {"placeholder ssid", R"({"platform":"ios","kind":"wifiSsid","id":"PHVua25vd24gc3NpZD4="})",
       false},
      {"invalid utf-8", R"({"platform":"ios","kind":"wifiSsid","id":"/w=="})", false},
      {"a list", R"([1])", false},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since the expectation below is the same line for
    // every row.
    SCOPED_TRACE(c.name);
    auto identity = NetworkIdentity::fromJson(Json::parse(c.json));
    EXPECT_EQ(identity.has_value(), c.valid);
  }
}

TEST(NetworkIdentityTest, LabelIsKeptButIsNoPartOfTheNetwork) {
  auto a = NetworkIdentity::fromJson(
      Json::parse(R"({"platform":"ios","kind":"wifiSsid","id":"SG9tZQ==","label":"A"})"));
  // A numeric label is dropped while the identity itself still reads, so b has the same platform,
  // kind and id as a but no label.
  auto b = NetworkIdentity::fromJson(
      Json::parse(R"({"platform":"ios","kind":"wifiSsid","id":"SG9tZQ==","label":7})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->label, "A");
  EXPECT_FALSE(b->label.has_value());
  // The defaulted operator== includes the label, so the two differ here although sameNetwork
  // accepts them.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->sameNetwork(*b));
  EXPECT_EQ(a->toString(), "NetworkIdentity(ios, wifiSsid)");
  // Compared as text, so key order counts: platform, kind, id, then label.
  EXPECT_EQ(a->toJson().dump(),
            R"({"platform":"ios","kind":"wifiSsid","id":"SG9tZQ==","label":"A"})");
}

}  // namespace
}  // namespace clientcore::network
