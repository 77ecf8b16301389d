#pragma once

// The one store of the managed server catalog for the signed-in session: fetched with the stored
// entity tag, cached in the vault with its tag and fetch time, served while younger than each
// caller's time-to-live, fetched at most once at a time per key, and never carried from one
// session or principal to another. The saved selection, favourites and recents share its
// storage chain.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_saved_locations.h"
#include "client/src/features/vpn/data/vpn_selection.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::vpn {

inline constexpr char kCatalogSnapshotKey[] = "vt_vpn_catalog_snapshot";
inline constexpr char kCatalogEtagKey[] = "vt_vpn_catalog_etag";
inline constexpr char kCatalogFetchedAtKey[] = "vt_vpn_catalog_fetched_at";

// A catalog operation that a newer one, a principal change or disposal superseded.
class VpnCatalogOperationCancelled : public std::runtime_error {
 public:
  VpnCatalogOperationCancelled() : std::runtime_error("Catalog operation superseded") {}
};

class VpnCatalogRepository : public std::enable_shared_from_this<VpnCatalogRepository> {
 public:
  struct Dependencies {
    std::shared_ptr<network::ControlPlaneClient> client;
    std::shared_ptr<secure_storage::SecureVault> vault;
    std::shared_ptr<const base::time::Clock> clock;
    // None: no session checks, and fetchForCurrentSession refuses.
    std::shared_ptr<session::SessionRepository> sessionRepository;
  };

  static std::shared_ptr<VpnCatalogRepository> create(Dependencies dependencies);

  // The catalog for the session that is current now; retries once after a superseded step or a
  // token rotated meanwhile, as long as the principal is unchanged.
  base::async::Future<VpnCatalogSnapshot> fetchForCurrentSession(std::chrono::microseconds ttl);
  // The cached snapshot when it has servers and is younger than ttl (zero always fetches).
  base::async::Future<VpnCatalogSnapshot> fetchIfStale(std::string accessToken,
                                                       std::chrono::microseconds ttl);
  // A fetch, joining the one running for the same token, session and principal.
  base::async::Future<VpnCatalogSnapshot> fetch(std::string accessToken);
  base::async::Future<std::optional<VpnCatalogSnapshot>> readCache();
  // Deletes the cache and supersedes a running fetch.
  base::async::Future<void> clearCatalogCache();
  // A check that throws VpnCatalogOperationCancelled once the principal changed since now or the
  // repository was disposed; it checks once before it is returned.
  std::function<void()> captureSessionGuard();
  void dispose();

  // The saved selection, repaired and migrated on every read.
  base::async::Future<VpnSelection> restoreSelection();
  base::async::Future<void> persistConnectionLocation(std::optional<std::string> countryCode,
                                                      std::optional<std::string> serverId);
  base::async::Future<void> persistSelection(std::optional<std::string> countryCode,
                                             VpnProtocolPreference protocolPreference,
                                             std::optional<std::string> serverId);
  base::async::Future<VpnSelection> persistCountrySelection(std::optional<std::string> countryCode);
  base::async::Future<void> persistProtocolPreference(VpnProtocolPreference preference);

  // Favourites and recents; a stored document that breaks the rules fails these with its message.
  base::async::Future<VpnSavedLocations> restoreSavedLocations();
  base::async::Future<VpnSavedLocations> clearSavedLocations();
  base::async::Future<VpnSavedLocations> setFavoriteCountry(std::string country, bool favorite);
  // Records the connected server's country in the recents; `guard` throws to stop it.
  base::async::Future<void> recordConnectedLocation(std::string serverId,
                                                    std::function<void()> guard);

 private:
  struct FetchKey {
    std::string accessToken;
    std::optional<uint64_t> sessionGeneration;
    std::optional<uint64_t> principalGeneration;
    bool operator==(const FetchKey&) const = default;
  };
  struct CachedForFetch {
    std::optional<VpnCatalogSnapshot> snapshot;
    std::optional<std::string> etag;
  };
  struct CachedForStaleness {
    std::optional<VpnCatalogSnapshot> snapshot;
    std::optional<base::time::UtcMicros> fetchedAt;
  };
  using Self = std::shared_ptr<VpnCatalogRepository>;

  explicit VpnCatalogRepository(Dependencies dependencies);

  std::optional<uint64_t> sessionGeneration() const;
  std::optional<uint64_t> principalGeneration() const;
  base::time::UtcMicros now() const;
  bool inFlightFor(const FetchKey& key) const;

  void _checkCurrent(std::optional<uint64_t> sessionGeneration,
                     std::optional<uint64_t> operationGeneration = std::nullopt) const;
  void _checkPrincipal(std::optional<uint64_t> principalGeneration) const;

  // Runs `action` on the repository's storage chain, inside the session store's bound storage:
  // session-bound when a session generation is given, else bound to the principal at queueing.
  template <typename T>
  base::async::Future<T> _withStorage(std::function<base::async::Future<T>()> action,
                                      std::optional<uint64_t> sessionGeneration = std::nullopt);
  template <typename T>
  static base::async::Future<T> guardedStep(Self self, std::function<void()> check,
                                            std::function<base::async::Future<T>()> action);

  static base::async::Future<void> _checkAccess(Self self, std::string accessToken,
                                                std::optional<uint64_t> sessionGeneration);
  static base::async::Future<VpnCatalogSnapshot> fetchForCurrentSessionNow(
      Self self, std::chrono::microseconds ttl);
  static base::async::Future<VpnCatalogSnapshot> fetchIfStaleNow(Self self, FetchKey key,
                                                                 uint64_t operationGeneration,
                                                                 std::chrono::microseconds ttl);
  static base::async::Future<VpnCatalogSnapshot> _fetch(Self self, std::string accessToken,
                                                        uint64_t operationGeneration,
                                                        std::optional<uint64_t> sessionGeneration,
                                                        base::time::UtcMicros fetchedAt);
  static base::async::Future<network::ClientCatalogResponse> request(
      Self self, std::string accessToken, std::optional<std::string> etag,
      std::function<void()> check);
  static base::async::Future<CachedForFetch> readForFetch(Self self, std::function<void()> check);
  static base::async::Future<CachedForStaleness> readForStaleness(Self self);
  static base::async::Future<void> deleteStoredEtag(Self self, std::function<void()> check);
  static base::async::Future<void> _persistObservation(Self self, VpnCatalogSnapshot snapshot,
                                                       uint64_t operationGeneration,
                                                       std::optional<std::string> etag,
                                                       base::time::UtcMicros fetchedAt,
                                                       std::optional<uint64_t> sessionGeneration);
  static base::async::Future<void> persistNow(Self self, VpnCatalogSnapshot snapshot,
                                              std::function<void()> check,
                                              std::optional<std::string> etag,
                                              base::time::UtcMicros fetchedAt);
  static base::async::Future<void> _writeCache(Self self, VpnCatalogSnapshot snapshot,
                                               std::optional<std::string> etag,
                                               base::time::UtcMicros fetchedAt);
  static base::async::Future<void> writeCacheKeys(Self self, VpnCatalogSnapshot snapshot,
                                                  std::optional<std::string> etag,
                                                  base::time::UtcMicros fetchedAt);
  static base::async::Future<std::optional<VpnCatalogSnapshot>> _readCache(Self self);
  static base::async::Future<std::optional<std::string>> _readStoredEtag(Self self);
  static base::async::Future<std::optional<base::time::UtcMicros>> _readFetchedAt(Self self);
  static base::async::Future<void> _deleteCatalogCache(Self self, std::string reason);

  // Selection (same storage chain).
  static base::async::Future<VpnSelection> _restoreSelection(Self self);
  static base::async::Future<void> _persistSelection(
      Self self, std::optional<std::string> countryCode, std::optional<std::string> serverId,
      std::optional<VpnProtocolPreference> preference);
  static base::async::Future<void> _persistProtocolPreference(Self self,
                                                              VpnProtocolPreference preference);
  static base::async::Future<void> _clearSessionSelection(Self self);
  // Stores a selection, or clears it when that fails. Without a preference it is a country
  // choice: the stored preference stays, and the stored server when the country is the same.
  static base::async::Future<VpnSelection> persistSelectionOrClear(
      Self self, std::optional<std::string> countryCode, std::optional<std::string> serverId,
      std::optional<VpnProtocolPreference> preference);
  static base::async::Future<void> writeOrDelete(Self self, std::string key,
                                                 std::optional<std::string> value);

  // Saved locations (same storage chain).
  static base::async::Future<VpnSavedLocations> readSavedLocations(Self self);
  static base::async::Future<VpnSavedLocations> clearedSavedLocations(
      base::async::Future<void> deleting);
  static base::async::Future<VpnSavedLocations> setFavoriteNow(Self self, std::string key,
                                                               bool favorite);
  static base::async::Future<void> recordConnectedNow(Self self, std::string serverId,
                                                      std::function<void()> guard);

  void debugPrint(const std::string& line) const;

  Dependencies deps_;
  base::async::SerialQueue storageChain_;
  std::optional<base::async::Future<VpnCatalogSnapshot>> inFlight_;
  std::optional<FetchKey> fetchKey_;
  uint64_t operationGeneration_ = 0;
  bool disposed_ = false;
  bool cacheIgnored_ = false;
};

template <typename T>
base::async::Future<T> VpnCatalogRepository::guardedStep(
    Self self, std::function<void()> check, std::function<base::async::Future<T>()> action) {
  (void)self;  // held so that the repository outlives the action
  check();
  base::async::Future<T> running = action();
  if constexpr (std::is_void_v<T>) {
    co_await running;
    check();
  } else {
    T result = co_await running;
    check();
    co_return result;
  }
}

template <typename T>
base::async::Future<T> VpnCatalogRepository::_withStorage(
    std::function<base::async::Future<T>()> action, std::optional<uint64_t> sessionGeneration) {
  Self self = shared_from_this();
  std::optional<uint64_t> principal = principalGeneration();
  std::function<void()> check;
  if (sessionGeneration) {
    check = [self, sessionGeneration] { self->_checkCurrent(sessionGeneration); };
  } else {
    check = [self, principal] { self->_checkPrincipal(principal); };
  }
  return storageChain_.enqueue<T>([self, check, action, sessionGeneration, principal] {
    std::function<base::async::Future<T>()> guarded = [self, check, action] {
      return guardedStep<T>(self, check, action);
    };
    const auto& sessions = self->deps_.sessionRepository;
    if (!sessions) return guarded();
    if (sessionGeneration) return sessions->runSessionBoundStorage<T>(guarded, *sessionGeneration);
    return sessions->runPrincipalBoundStorage<T>(guarded, principal.value_or(0));
  });
}

// The running client's repository; disposed with its provider.
extern const base::state::Provider<std::shared_ptr<VpnCatalogRepository>>
    vpnCatalogRepositoryProvider;

}  // namespace clientcore::vpn
