#pragma once

// The one source of the update manifest: fetched through the control-plane client, kept as one
// document in the vault and answered from there while fresh, with a running fetch shared per
// identity. Beside it, the version the user ignored and when an offered version was first seen.
// Vault failures never reach callers: each prints one line and answers a neutral value.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/src/core/network/client_update_manifest.h"
#include "client/src/core/network/control_plane_client.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::updates {

inline constexpr std::string_view kClientUpdateManifestCacheKey = "vt_client_update_manifest_cache";
inline constexpr std::string_view kClientUpdateIgnoredVersionKey =
    "vt_client_update_ignored_version";
inline constexpr std::string_view kClientUpdateFirstDetectedKey =
    "vt_client_update_ignored_version.detected_at";
inline constexpr std::string_view kClientUpdateCacheSchema = "vantorell.client-update-cache.v1";

// What a stored manifest belongs to: channel and platform trimmed and lower-cased, the build's
// version trimmed.
struct ClientUpdateManifestIdentity {
  std::string channel;
  std::string clientVersion;
  std::string platform;

  auto operator<=>(const ClientUpdateManifestIdentity&) const = default;
};

struct ClientUpdateManifestCacheEntry {
  std::string platform;
  std::string channel;
  std::string clientVersion;
  network::ClientUpdateManifestResponse manifest;
  // Taken just before the request was sent.
  base::time::UtcMicros fetchedAt{};
  // Read back from the vault or copied; not stored.
  bool fromCache = false;

  // Strict; FormatException with the failing key's message.
  static ClientUpdateManifestCacheEntry fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  // A copy marked as coming from the cache.
  ClientUpdateManifestCacheEntry copyWith() const;
  // An age equal to ttl is stale, and so is a fetch time in the future.
  bool isStale(base::time::UtcMicros now, std::chrono::microseconds ttl) const;

  bool operator==(const ClientUpdateManifestCacheEntry&) const = default;
};

class ClientUpdateManifestRepository
    : public std::enable_shared_from_this<ClientUpdateManifestRepository> {
 public:
  using Entry = ClientUpdateManifestCacheEntry;
  using Self = std::shared_ptr<ClientUpdateManifestRepository>;

  static Self _internal(std::shared_ptr<network::ControlPlaneClient> client,
                        std::shared_ptr<secure_storage::SecureVault> vault,
                        std::shared_ptr<const base::time::Clock> clock);

  // The stored entry for this channel, platform and build, or none.
  base::async::Future<std::optional<Entry>> readCacheFor(std::string channel, std::string platform);
  // The running fetch's entry, else a fresh stored one, else a new fetch's.
  base::async::Future<Entry> getOrRefresh(std::string channel, std::string platform,
                                          std::chrono::microseconds ttl);
  // A fetch from the service, shared with a running fetch of the same identity.
  base::async::Future<Entry> fetchAndCache(std::string channel, std::string platform);

  base::async::Future<std::optional<std::string>> readIgnoredVersion();
  // True when the trimmed, non-empty version was stored.
  base::async::Future<bool> ignoreVersion(std::string version);
  // The recorded first sighting of the version, recording now when there is none for it.
  base::async::Future<std::optional<base::time::UtcMicros>> readOrRecordFirstDetectedAt(
      std::string version);
  // Forgets running fetches and deletes the stored document; never fails.
  base::async::Future<void> clearCache();

  ClientUpdateManifestIdentity _identity(std::string_view channel, std::string_view platform) const;

 private:
  ClientUpdateManifestRepository(std::shared_ptr<network::ControlPlaneClient> client,
                                 std::shared_ptr<secure_storage::SecureVault> vault,
                                 std::shared_ptr<const base::time::Clock> clock);

  base::time::UtcMicros now() const;
  static base::async::Future<std::optional<Entry>> readCacheFrom(Self self, std::string channel,
                                                                 std::string platform);
  static base::async::Future<Entry> getOrRefreshFrom(Self self, std::string channel,
                                                     std::string platform,
                                                     std::chrono::microseconds ttl);
  static base::async::Future<Entry> _fetchAndPersist(Self self,
                                                     ClientUpdateManifestIdentity identity,
                                                     uint64_t generation,
                                                     base::time::UtcMicros fetchedAt);
  static base::async::Future<void> persistGuarded(Self self, std::string document);
  static base::async::Future<std::optional<std::string>> readIgnoredFrom(Self self);
  static base::async::Future<bool> ignoreFrom(Self self, std::string version);
  static base::async::Future<std::optional<base::time::UtcMicros>> firstDetectedFrom(
      Self self, std::string version);
  static base::async::Future<void> clearFrom(Self self);
  // Chains a write or delete of the manifest document after the earlier ones.
  base::async::Future<void> _mutateCache(std::function<base::async::Future<void>()> action);

  std::shared_ptr<network::ControlPlaneClient> _client;
  std::shared_ptr<secure_storage::SecureVault> _vault;
  std::shared_ptr<const base::time::Clock> _clock;
  std::map<ClientUpdateManifestIdentity, base::async::Future<Entry>> _inFlight;
  base::async::SerialQueue _cacheMutationTail;
  uint64_t _generation = 0;
};

// Watches the control-plane client, the vault and the clock: a change of any gives a new
// repository.
extern const base::state::Provider<std::shared_ptr<ClientUpdateManifestRepository>>
    clientUpdateManifestRepositoryProvider;

}  // namespace clientcore::updates
