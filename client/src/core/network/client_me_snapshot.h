#pragma once

// The answer of the account summary request: account, subscription with its traffic and expiry
// state, usage, session block, devices and device inventory, runtime access and commerce
// authority. Every record is immutable, built only by its reader, with value equality and hash.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/client_commerce_authority.h"
#include "client/src/core/network/devices.h"
#include "client/src/core/network/subscription_access.h"

namespace clientcore::network {

enum class ClientTrafficState { bounded, unlimited, unknown, stale, expired };
enum class ClientExpiryState { active, grace, expired, unknown, stale };

inline constexpr std::string_view kSubscriptionStateSchema = "vantorell.subscription-state.v1";

struct ClientSubscriptionState {
  ClientTrafficState trafficState = ClientTrafficState::unknown;
  std::optional<int64_t> limitBytes;
  std::optional<int64_t> usedBytes;
  std::optional<int64_t> lifetimeUsedBytes;
  ClientExpiryState expiryState = ClientExpiryState::unknown;
  std::optional<base::time::UtcMicros> expiresAt;

  static ClientSubscriptionState fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const ClientSubscriptionState&) const = default;
  size_t hash() const;
};

// Absent or null: none; an object: ClientSubscriptionState::fromJson; else
// "subscription_state must be an object".
std::optional<ClientSubscriptionState> _readClientSubscriptionState(const base::json::Json* value);

struct ClientAccount {
  std::string userId;
  std::optional<int64_t> telegramId;
  std::optional<std::string> email;
  std::optional<std::string> helpUrl;
  std::optional<std::string> manageUrl;
  bool operator==(const ClientAccount&) const = default;
  size_t hash() const;
};

struct ClientSubscription {
  std::string status;
  std::optional<std::string> planCode;
  std::optional<std::string> currency;
  std::optional<subscription::SubscriptionPriceState> priceState;
  std::optional<base::time::UtcMicros> startedAt;
  std::optional<base::time::UtcMicros> expiresAt;
  std::optional<base::time::UtcMicros> graceUntil;
  std::optional<int64_t> deviceLimit;
  std::optional<int64_t> activeDeviceCount;
  std::optional<bool> canConnect;
  std::optional<bool> trafficUnlimited;
  std::optional<int64_t> trafficUsedBytes;
  std::optional<int64_t> trafficLifetimeUsedBytes;
  std::optional<int64_t> trafficLimitBytes;
  std::optional<ClientSubscriptionState> subscriptionState;
  bool operator==(const ClientSubscription&) const = default;
  size_t hash() const;
};

struct ClientSubscriptionUsage {
  std::optional<std::string> source;
  std::optional<int64_t> deviceLimit;
  std::optional<int64_t> activeDeviceCount;
  std::optional<bool> degraded;
  std::optional<std::string> degradedReason;
  std::optional<ClientSubscriptionState> subscriptionState;
  bool operator==(const ClientSubscriptionUsage&) const = default;
  size_t hash() const;
};

struct ClientSessionInfo {
  std::string clientDeviceId;
  bool operator==(const ClientSessionInfo&) const = default;
};

struct ClientDeviceSnapshot {
  std::string clientDeviceId;
  std::string deviceId;
  std::optional<std::string> platform;
  std::optional<std::string> deviceName;
  std::optional<base::time::UtcMicros> lastSeenAt;
  std::optional<base::time::UtcMicros> revokedAt;
  bool operator==(const ClientDeviceSnapshot&) const = default;
  size_t hash() const;
};

struct ClientDeviceInventoryItem {
  std::string id;
  std::string deviceId;
  std::optional<std::string> clientDeviceId;
  std::optional<std::string> platform;
  std::optional<std::string> deviceName;
  std::optional<std::string> osVersion;
  std::optional<std::string> appVersion;
  std::optional<base::time::UtcMicros> firstSeenAt;
  std::optional<base::time::UtcMicros> lastSeenAt;
  std::optional<base::time::UtcMicros> revokedAt;
  std::optional<std::string> status;
  std::optional<account::DeviceInventorySource> source;

  // One object of "device_inventory"; defaultSource stands in for an unknown or absent "source".
  static ClientDeviceInventoryItem fromJson(
      const base::json::Json& json, std::optional<account::DeviceInventorySource> defaultSource);
  bool operator==(const ClientDeviceInventoryItem&) const = default;
  size_t hash() const;
};

// "id" when a non-empty string; else the client device id; else "<source wire or
// DEVICE_INVENTORY>:<device id>".
std::string _readInventoryItemId(const base::json::Json& json, const std::string& deviceId,
                                 std::optional<account::DeviceInventorySource> source);

struct ClientMeSnapshot {
  ClientAccount account;
  std::optional<subscription::ClientRuntimeAccess> runtimeAccess;
  ClientSubscription subscription;
  std::optional<ClientSessionInfo> session;
  std::vector<ClientDeviceSnapshot> devices;
  std::optional<ClientSubscriptionUsage> subscriptionUsage;
  std::optional<account::DeviceInventorySource> deviceInventorySource;
  std::vector<ClientDeviceInventoryItem> deviceInventory;
  std::optional<ClientCommerceAuthority> commerceAuthority;

  // The whole answer or the first error met (FormatException, or TypeError for a mistyped text,
  // bool or integer); never a partial snapshot.
  static ClientMeSnapshot fromJson(const base::json::Json& json);
  bool operator==(const ClientMeSnapshot&) const = default;
  size_t hash() const;
};

}  // namespace clientcore::network

template <>
struct std::hash<clientcore::network::ClientMeSnapshot> {
  size_t operator()(const clientcore::network::ClientMeSnapshot& s) const { return s.hash(); }
};
template <>
struct std::hash<clientcore::network::ClientSubscriptionState> {
  size_t operator()(const clientcore::network::ClientSubscriptionState& s) const {
    return s.hash();
  }
};
