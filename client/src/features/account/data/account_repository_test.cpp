/*
 * Checks how an account snapshot is put together from an account, a session, inventory items and
 * past devices, and how it is written to JSON and read back. Small builders fill in fixed values,
 * so the expectations can spell out exact ids, times and text. One fuller snapshot feeds both the
 * round-trip test and the test of damaged cache data, which edits its JSON before reading it
 * again.
 */
#include "client/src/features/account/data/account_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/errors.h"

namespace clientcore::account {
namespace {

using base::json::Json;
using network::ClientDeviceInventoryItem;
using network::ClientDeviceSnapshot;
using Src = DeviceInventorySource;

// Whole seconds only, which is why the written times below end in ".000Z".
base::time::UtcMicros at(int64_t seconds) {
  return base::time::UtcMicros(std::chrono::seconds(seconds));
}

ClientDeviceInventoryItem item(std::string deviceId, std::optional<Src> source,
                               std::optional<std::string> clientDeviceId = std::nullopt) {
  ClientDeviceInventoryItem i;
  // The id is derived before the next statement moves deviceId away; in the other order it would
  // be built from a moved-from string.
  i.id = "inv-" + deviceId;
  i.deviceId = std::move(deviceId);
  i.clientDeviceId = std::move(clientDeviceId);
  i.source = source;
  i.osVersion = "6.1";
  i.appVersion = "0.3.11";
  i.lastSeenAt = at(1'800'000'000);
  return i;
}

// The client device id is the device id with "c-" in front, so "h1" gives "c-h1". The last field,
// the revocation time, starts empty.
ClientDeviceSnapshot history(std::string deviceId) {
  return ClientDeviceSnapshot{"c-" + deviceId, deviceId,          "LINUX",
                              "laptop",        at(1'800'000'000), std::nullopt};
}

TEST(AccountSnapshotTest, KeepsHardwareInventoryAndDerivesTheSource) {
  struct Case {
    const char* name;
    std::vector<ClientDeviceInventoryItem> inventory;
    // The source stated for the whole inventory answer, as opposed to the source each item may
    // carry.
    std::optional<Src> answerSource;
    std::vector<ClientDeviceSnapshot> devices;
    // Device ids expected in the snapshot's devices, in order.
    std::vector<std::string> kept;
    std::optional<Src> source;
  };
  // In the first case d1 names no source and takes the answer's, so it is kept, while d2 names the
  // history source itself and is dropped. In the third case nothing marks d1 as hardware
  // inventory, so it is dropped too, and the two past devices make history the derived source.
  const std::vector<Case> cases = {
      {"an item without source under a hardware-id answer",
       {item("d1", std::nullopt), item("d2", Src::controlPlaneHistory)},
       Src::remnawaveHwid,
       {},
       {"d1"},
       Src::remnawaveHwid},
      {"an item of its own hardware-id source, answer without source",
       {item("d1", Src::remnawaveHwid)},
       std::nullopt,
       {history("h1")},
       {"d1"},
       Src::remnawaveHwid},
      {"only history devices",
       {item("d1", std::nullopt)},
       std::nullopt,
       {history("h1"), history("h2")},
       {},
       Src::controlPlaneHistory},
      {"nothing at all", {}, std::nullopt, {}, {}, Src::unavailable},
      {"the answer's source is kept as given",
       {},
       Src::controlPlaneHistory,
       {},
       {},
       Src::controlPlaneHistory},
  };
  network::ClientAccount account{"u-1", 42, "a@b.c", "https://h", "https://m"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = AccountSnapshot::fromClient(account, network::ClientSessionInfo{"c-me"}, c.inventory,
                                         c.answerSource, c.devices);
    std::vector<std::string> kept;
    for (const auto& d : s.devices) kept.push_back(d.deviceId);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(s.deviceInventorySource, c.source);
    // Past devices are not filtered: every one passed in becomes a session device, whatever
    // happens to the inventory.
    EXPECT_EQ(s.sessionDevices.size(), c.devices.size());
    EXPECT_EQ(s.currentDeviceId, "c-me");
    EXPECT_EQ(s.helpUrl, "https://h");
    // Building from a client account leaves the commerce authority unset, so a caller has to fill
    // it in afterwards.
    EXPECT_EQ(s.commerceAuthority, std::nullopt);
  }
}

TEST(AccountSnapshotTest, DeviceRecordsTakeWhatTheirOriginCarries) {
  auto inventory = DeviceSnapshot::fromInventory(item("d1", Src::remnawaveHwid));
  EXPECT_EQ(inventory.clientDeviceId, "inv-d1") << "the item's id stands in";
  EXPECT_EQ(inventory.source, "REMNAWAVE_HWID");
  EXPECT_EQ(inventory.osVersion, "6.1");
  EXPECT_EQ(DeviceSnapshot::fromInventory(item("d1", Src::remnawaveHwid, "c-9")).clientDeviceId,
            "c-9");

  auto past = DeviceSnapshot::fromClient(history("h1"));
  EXPECT_EQ(past.source, "CONTROL_PLANE_HISTORY");
  // History carries no versions, so they stay empty instead of being guessed.
  EXPECT_EQ(past.osVersion, std::nullopt);
  EXPECT_EQ(past.appVersion, std::nullopt);
  EXPECT_EQ(past.lastSeenAt, at(1'800'000'000));

  network::ClientAccount plain;
  plain.userId = "u-1";
  // Without session info there is no current device, even though the account itself is valid.
  auto none = AccountSnapshot::fromClient(plain, std::nullopt, {}, std::nullopt, {});
  EXPECT_EQ(none.currentDeviceId, std::nullopt);
}

AccountSnapshot fullAccount() {
  auto s = AccountSnapshot::fromClient(
      {"u-1", 42, "a@b.c", "https://h", "https://m"}, network::ClientSessionInfo{"c-me"},
      {item("d1", Src::remnawaveHwid)}, std::nullopt, {history("h1")});
  // 500 seconds after the last-seen time, that is 8 minutes 20 seconds, which shows up in the JSON
  // as 08:08:20 against 08:00:00.
  s.sessionDevices[0].revokedAt = at(1'800'000'500);
  return s;
}

TEST(AccountSnapshotTest, WritesTheTenKeysInOrderAndReadsBackEqual) {
  const AccountSnapshot full = fullAccount();
  Json json = full.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // ElementsAre compares order as well as names, so moving a key in the writer fails here.
  EXPECT_THAT(keys,
              testing::ElementsAre("user_id", "telegram_id", "email", "help_url", "manage_url",
                                   "devices", "session_devices", "device_inventory_source",
                                   "current_device_id", "commerce_authority"));
  // Compared as text, so this fixes the key order, the time format and that missing values are
  // written as null, not left out.
  EXPECT_EQ(
      json["session_devices"][0].dump(),
      R"({"client_device_id":"c-h1","device_id":"h1","platform":"LINUX","device_name":"laptop",)"
      R"("os_version":null,"app_version":null,"source":"CONTROL_PLANE_HISTORY",)"
      R"("last_seen_at":"2027-01-15T08:00:00.000Z","revoked_at":"2027-01-15T08:08:20.000Z"})");
  // The answer gave no source; d1's own hardware-id source decides, although a past device is
  // present as well.
  EXPECT_EQ(json["device_inventory_source"], "REMNAWAVE_HWID");
  EXPECT_TRUE(json["commerce_authority"].is_null());
  EXPECT_EQ(AccountSnapshot::fromJson(json), full);

  // The commerce authority is cached by its own writer and read back by its strict reader.
  AccountSnapshot withAuthority = full;
  withAuthority.commerceAuthority = network::ClientCommerceAuthority::fromJson(Json::parse(
      R"({"schema":"vantorell.client-commerce-authority.v1","territory":"RU",)"
      R"("compiled_channel":"android_direct","provider_availability":"available",)"
      R"("receipt_readiness":"not_required",)"
      R"("purchase":{"allowed":true,"reason_code":"external_account_available"},)"
      R"("restore":{"allowed":true,"reason_code":"restore_available"},)"
      R"("external_management":{"allowed":true,"reason_code":"external_account_available"},)"
      R"("reason_codes":["external_account_available","restore_available"]})"));
  Json authorityJson = withAuthority.toJson();
  EXPECT_TRUE(authorityJson["commerce_authority"].is_object());
  EXPECT_EQ(AccountSnapshot::fromJson(authorityJson), withAuthority);

  // The smallest account: with only a user id set, lists are written as empty arrays and the
  // missing source as null, and both read back equal.
  AccountSnapshot bare;
  bare.userId = "u-2";
  Json empty = bare.toJson();
  EXPECT_EQ(empty["devices"], Json::array());
  EXPECT_EQ(empty["session_devices"], Json::array());
  EXPECT_TRUE(empty["device_inventory_source"].is_null());
  EXPECT_EQ(AccountSnapshot::fromJson(empty), bare);
}

TEST(AccountSnapshotTest, ReadsCachedDevicesLeniently) {
  Json json = fullAccount().toJson();
  // Added after the valid device, so one device must remain.
  json["devices"].push_back(7);
  json["session_devices"][0]["last_seen_at"] = "not a time";
  json["session_devices"][0]["revoked_at"] = 5;
  json["device_inventory_source"] = "SOMETHING_NEW";
  json["commerce_authority"] = "ignored";
  auto read = AccountSnapshot::fromJson(json);
  EXPECT_EQ(read.devices.size(), 1u) << "the number is skipped";
  EXPECT_EQ(read.sessionDevices[0].lastSeenAt, std::nullopt);
  EXPECT_EQ(read.sessionDevices[0].revokedAt, std::nullopt);
  EXPECT_EQ(read.deviceInventorySource, std::nullopt);
  EXPECT_EQ(read.commerceAuthority, std::nullopt);

  // A list of the wrong type reads as empty, where a bad entry inside a list costs just that
  // entry.
  json["session_devices"] = "not a list";
  EXPECT_TRUE(AccountSnapshot::fromJson(json).sessionDevices.empty());

  // Turns the outcome into a string: type errors by kind, other exceptions by their exact message,
  // and "ok" when nothing is thrown, so a read that wrongly succeeds fails the comparison.
  auto error = [](Json j) -> std::string {
    try {
      AccountSnapshot::fromJson(j);
    } catch (const base::async::TypeError&) {
      return "TypeError";
    } catch (const std::exception& e) {
      return e.what();
    }
    return "ok";
  };
  // Leniency ends at the required ids: a device without its device_id fails the whole read, unlike
  // the stray number above, and a blank user_id counts as missing.
  Json noDeviceId = fullAccount().toJson();
  noDeviceId["devices"][0].erase("device_id");
  EXPECT_EQ(error(noDeviceId), "device_id is required");
  Json blankUser = fullAccount().toJson();
  blankUser["user_id"] = "";
  EXPECT_EQ(error(blankUser), "user_id is required");
  Json mistyped = fullAccount().toJson();
  mistyped["email"] = 1;
  EXPECT_EQ(error(mistyped), "TypeError");
}

}  // namespace
}  // namespace clientcore::account
