#pragma once

// The signed-in account as the account summary describes it: who the user is, the support and
// management links, the devices the service counts, the device this client is, and the
// service's commerce authority. Kept in the vault bound to the session that fetched it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/client_commerce_authority.h"
#include "client/src/core/network/client_me_snapshot.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/devices.h"
#include "packages/secure_storage/src/secure_vault.h"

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
  size_t hash() const;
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
      const network::ClientAccount& account,
      const std::optional<network::ClientSessionInfo>& session,
      const std::vector<network::ClientDeviceInventoryItem>& deviceInventory,
      const std::optional<DeviceInventorySource>& deviceInventorySource,
      const std::vector<network::ClientDeviceSnapshot>& devices,
      std::optional<network::ClientCommerceAuthority> commerceAuthority = std::nullopt);
  // The cached form; FormatException or TypeError on the first bad member.
  static AccountSnapshot fromJson(const base::json::Json& json);
  // The ten keys in order, absent values as null, both device lists always arrays.
  base::json::Json toJson() const;
  // An equal snapshot with no commerce authority: a cached copy must not decide purchases.
  AccountSnapshot withoutCommerceAuthority() const;
  // Device lists compare element by element, in order.
  bool operator==(const AccountSnapshot&) const = default;
  size_t hash() const;
};

// One element of the account watch: the session's cached copy, or a snapshot just fetched.
struct AccountCacheEntry {
  AccountSnapshot snapshot;
  bool isCached = false;
};

// Fetches the account summary and keeps one copy in the vault, bound to the session that
// fetched it. Stateless apart from the vault.
class AccountRepository : public std::enable_shared_from_this<AccountRepository> {
 public:
  struct Dependencies {
    std::shared_ptr<network::ControlPlaneClient> client;
    std::shared_ptr<secure_storage::SecureVault> vault;
    // The diagnostic log when empty.
    std::function<void(std::string_view)> log;
  };

  static std::shared_ptr<AccountRepository> create(Dependencies deps);

  // Fetches, caches and returns the snapshot with the service's commerce authority. The fetch's
  // or the write's failure fails the call and leaves the previous cache as it was.
  base::async::Future<AccountSnapshot> refresh(std::string accessToken, std::string sessionId);
  // The session's cached snapshot. Bad or foreign content reads as none with a log line and
  // stays stored; only a failed vault read fails.
  base::async::Future<std::optional<AccountSnapshot>> readCache(
      std::optional<std::string> sessionId);
  // ArgumentError ("sessionId", "must be non-empty") when the id normalises to none.
  base::async::Future<void> writeCache(AccountSnapshot snapshot, std::string sessionId);
  // Per listener: the cached copy without its commerce authority, then a fresh one, then the
  // end. A failed fetch after a cached copy is logged and ends the stream; without one it is
  // the stream's error.
  base::async::Stream<AccountCacheEntry> watch(std::string accessToken, std::string sessionId);

 private:
  explicit AccountRepository(Dependencies deps);
  void log(const std::string& line) const;
  std::optional<AccountSnapshot> decodeEntry(const std::string& raw,
                                             const std::string& requested) const;
  static base::async::Future<AccountSnapshot> refreshNow(std::shared_ptr<AccountRepository> self,
                                                         std::string accessToken,
                                                         std::string sessionId);
  static base::async::Future<std::optional<AccountSnapshot>> readCacheNow(
      std::shared_ptr<AccountRepository> self, std::optional<std::string> sessionId);
  struct WatchRun;
  static base::async::Future<void> watchRun(std::shared_ptr<AccountRepository> self,
                                            std::shared_ptr<WatchRun> run, std::string accessToken,
                                            std::string sessionId);

  Dependencies deps_;
};

extern const base::state::Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider;

}  // namespace clientcore::account

template <>
struct std::hash<clientcore::account::AccountSnapshot> {
  size_t operator()(const clientcore::account::AccountSnapshot& s) const { return s.hash(); }
};
template <>
struct std::hash<clientcore::account::DeviceSnapshot> {
  size_t operator()(const clientcore::account::DeviceSnapshot& s) const { return s.hash(); }
};
