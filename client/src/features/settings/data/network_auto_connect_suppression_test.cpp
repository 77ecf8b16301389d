#include "client/src/features/settings/data/network_auto_connect_suppression.h"

#include <gtest/gtest.h>

#include <vector>

namespace clientcore::settings {
namespace {

using base::json::Json;
using network::NetworkIdentity;
using network::NetworkIdentityKind;

const NetworkIdentity kHome{"android", NetworkIdentityKind::wifiSsid, "SG9tZQ==", std::nullopt};

TEST(NetworkAutoConnectSuppressionTest, Reading) {
  struct Case {
    const char* name;
    const char* json;
    NetworkAutoConnectSuppression want;
  };
  const std::vector<Case> cases = {
      {"key and identity",
       R"({"version":1,"attachment_key":"android:wifi:7",)"
       R"("identity":{"platform":"android","kind":"wifiSsid","id":"SG9tZQ==","label":"Home"}})",
       {"android:wifi:7",
        NetworkIdentity{"android", NetworkIdentityKind::wifiSsid, "SG9tZQ==", "Home"}}},
      {"version 2 drops the key, keeps the identity",
       R"({"version":2,"attachment_key":"k",)"
       R"("identity":{"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="}})",
       {std::nullopt, kHome}},
      {"null key", R"({"version":1,"attachment_key":null})", {}},
      {"key not text", R"({"version":1,"attachment_key":5})", {}},
      {"invalid identity",
       R"({"version":1,"attachment_key":"k",)"
       R"("identity":{"platform":"linux","kind":"wifiSsid","id":"SG9tZQ=="}})",
       {"k", std::nullopt}},
      {"no version", R"({"attachment_key":"k"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkAutoConnectSuppression::fromJson(Json::parse(c.json)), c.want);
  }
}

TEST(NetworkAutoConnectSuppressionTest, Writing) {
  EXPECT_EQ(base::json::writeCompact(NetworkAutoConnectSuppression{"k", std::nullopt}.toJson()),
            R"({"version":1,"attachment_key":"k"})");
  EXPECT_EQ(base::json::writeCompact(NetworkAutoConnectSuppression{}.toJson()),
            R"({"version":1,"attachment_key":null})");
  NetworkIdentity labelled = kHome;
  labelled.label = "Home";
  EXPECT_EQ(base::json::writeCompact(NetworkAutoConnectSuppression{"k", labelled}.toJson()),
            R"({"version":1,"attachment_key":"k",)"
            R"("identity":{"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="}})");
}

}  // namespace
}  // namespace clientcore::settings
