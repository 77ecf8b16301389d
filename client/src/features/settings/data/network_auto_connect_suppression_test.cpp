/*
 * Checks reading, writing and the blocking decision of the suppression record, mostly from tables
 * of named cases. Reading and writing are compared as whole records and exact text. The blocking
 * cases pair a stored record with a snapshot of the current network and cover each way the
 * decision can fall.
 */
#include "client/src/features/settings/data/network_auto_connect_suppression.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clientcore::settings {
namespace {

using base::json::Json;
using network::NetworkIdentity;
using network::NetworkIdentityKind;

// Carries no label, so it equals what is read from JSON without one; tests that need a label set
// it on a copy.
const NetworkIdentity kHome{"android", NetworkIdentityKind::wifiSsid, "SG9tZQ==", std::nullopt};

TEST(NetworkAutoConnectSuppressionTest, Reading) {
  struct Case {
    const char* name;
    const char* json;
    NetworkAutoConnectSuppression want;
  };
  // Key and identity are judged separately. Version 2 or a missing version loses the key, while an
  // identity beside it is still read. In the other direction, a Wi-Fi identity claimed for linux
  // is refused and the key "k" stays.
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
  // A missing key is written as null, whereas a missing identity is left out.
  EXPECT_EQ(base::json::writeCompact(NetworkAutoConnectSuppression{}.toJson()),
            R"({"version":1,"attachment_key":null})");
  // The label is set here so that its absence from the expected text proves it is dropped on
  // writing.
  NetworkIdentity labelled = kHome;
  labelled.label = "Home";
  EXPECT_EQ(base::json::writeCompact(NetworkAutoConnectSuppression{"k", labelled}.toJson()),
            R"({"version":1,"attachment_key":"k",)"
            R"("identity":{"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="}})");
}

TEST(NetworkAutoConnectSuppressionTest, BlocksTheSameAttachmentUnlessIdentitiesDiffer) {
  using tunnel::PhysicalNetworkSnapshot;
  using tunnel::PhysicalNetworkType;
  const NetworkIdentity office{"android", NetworkIdentityKind::wifiSsid, "T2ZmaWNl", std::nullopt};
  NetworkIdentity homeRenamed = kHome;
  homeRenamed.label = "Home 5G";
  NetworkIdentity linuxHome = kHome;  // not valid: Linux reports no identity kind of its own
  linuxHome.platform = "linux";
  // The attachment is only the last part of the key that blocks() compares: platform "android",
  // type wifi and attachment "7" give "android:wifi:7". The type is fixed, so cases vary the
  // platform and the attachment.
  auto network = [](std::string platform, std::optional<std::string> attachment,
                    std::optional<NetworkIdentity> identity, bool available = true) {
    PhysicalNetworkSnapshot s;
    s.platform = std::move(platform);
    s.type = PhysicalNetworkType::wifi;
    s.attachmentId = std::move(attachment);
    s.identity = std::move(identity);
    s.available = available;
    return s;
  };
  struct Case {
    const char* name;
    NetworkAutoConnectSuppression stored;
    PhysicalNetworkSnapshot current;
    bool want;
  };
  // With no stored key the answer is true before identities are compared, even for home against
  // office. A different key answers false just as early. Only with equal keys do identities
  // matter: another label is still the same network, office lifts the block, and the linux pair is
  // not valid and so is ignored. An empty attachment blocks by either route, whether the snapshot
  // yields no key or one equal to the stored "android:wifi:".
  const std::vector<Case> cases = {
      {"empty record", {}, network("android", "7", kHome), true},
      {"identity alone, no key", {std::nullopt, kHome}, network("android", "7", office), true},
      {"other attachment", {"android:wifi:7", std::nullopt}, network("android", "8", kHome), false},
      {"other platform in the key",
       {"android:wifi:7", std::nullopt},
       network("ios", "7", std::nullopt),
       false},
      {"same key, no identities",
       {"android:wifi:7", std::nullopt},
       network("android", "7", std::nullopt),
       true},
      {"same key, identity on one side",
       {"android:wifi:7", kHome},
       network("android", "7", std::nullopt),
       true},
      {"same key, same network under another label",
       {"android:wifi:7", kHome},
       network("android", "7", homeRenamed),
       true},
      {"same key, different networks",
       {"android:wifi:7", kHome},
       network("android", "7", office),
       false},
      {"same key, identities not valid on linux",
       {"linux:wifi:7", linuxHome},
       network("linux", "7", linuxHome),
       true},
      {"current network unavailable",
       {"android:wifi:7", std::nullopt},
       network("android", "7", std::nullopt, false),
       true},
      {"current network without attachment",
       {"android:wifi:7", std::nullopt},
       network("android", std::nullopt, std::nullopt),
       true},
      {"current attachment empty",
       {"android:wifi:", std::nullopt},
       network("android", "", std::nullopt),
       true},
      {"unknown network", {"android:wifi:7", kHome}, tunnel::unknownPhysicalNetwork, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stored.blocks(c.current), c.want);
  }
}

}  // namespace
}  // namespace clientcore::settings
