#pragma once

// The signed-in account as the account summary describes it: who the user is, the support and
// management links, the devices the service counts, the device this client is, and the
// service's commerce authority. Kept in the vault bound to the session that fetched it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/client_commerce_authority.h"
#include "client/src/core/network/client_me_snapshot.h"
#include "client/src/features/account/data/devices.h"

namespace clientcore::account {

inline constexpr char kHistoryDeviceSource[] = "CONTROL_PLANE_HISTORY";

struct DeviceSnapshot {
  std::string clientDeviceId;
  std::string deviceId;
  std::optional<std::string> platform;
  std::optional<std::string> deviceName;
  std::optional<std::string> osVersion;
  std::optional<std::string> appVersion;
  std::optional<std::string> source;
  std::optional<base::time::UtcMicros> lastSeenAt;
  std::optional<base::time::UtcMicros> revokedAt;

  // An item of the hardware-id inventory; the client device id falls back to the item's id.
  static DeviceSnapshot fromInventory(const network::ClientDeviceInventoryItem& item);
  // An entry of the session history: no OS or app version, source "CONTROL_PLANE_HISTORY".
  static DeviceSnapshot fromClient(const network::ClientDeviceSnapshot& device);
  // Both ids required; a time that is not a parsable text reads as none without failing.
  static DeviceSnapshot fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const DeviceSnapshot&) const = default;
};

struct AccountSnapshot {
  std::string userId;
  std::optional<int64_t> telegramId;
  std::optional<std::string> email;
  std::optional<std::string> helpUrl;
  std::optional<std::string> manageUrl;
  std::vector<DeviceSnapshot> devices;
  std::vector<DeviceSnapshot> sessionDevices;
  std::optional<DeviceInventorySource> deviceInventorySource;
  std::optional<std::string> currentDeviceId;
  std::optional<network::ClientCommerceAuthority> commerceAuthority;

  // From the account summary: hardware-id inventory items (an item's own source, else the
  // answer's, must be the hardware-id one), the session history, and the inventory source,
  // derived from what was kept when the answer names none.
  static AccountSnapshot fromClient(
      const network::ClientAccount& account, const std::optional<network::ClientSessionInfo>& session,
      const std::vector<network::ClientDeviceInventoryItem>& deviceInventory,
      const std::optional<DeviceInventorySource>& deviceInventorySource,
      const std::vector<network::ClientDeviceSnapshot>& devices,
      std::optional<network::ClientCommerceAuthority> commerceAuthority = std::nullopt);
  // The cached form; FormatException or TypeError on the first bad member.
  static AccountSnapshot fromJson(const base::json::Json& json);
  // The ten keys in order, absent values as null, both device lists always arrays.
  base::json::Json toJson() const;
  bool operator==(const AccountSnapshot&) const = default;
};

}  // namespace clientcore::account
