#pragma once

// Owns the vault's subscription cache: fetches and caches a fresh snapshot bound to the session
// that fetched it, reads it back, and tells watchers of every change.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/subscription/data/subscription_cache_records.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::subscription {

// Trimmed; none when that is empty or holds a blank or control character.
std::optional<std::string> _normalizeCacheSessionId(const std::optional<std::string>& sessionId);

class SubscriptionRepository : public std::enable_shared_from_this<SubscriptionRepository> {
 public:
  struct Dependencies {
    std::shared_ptr<network::ControlPlaneClient> client;
    std::shared_ptr<secure_storage::SecureVault> vault;
    std::shared_ptr<const base::time::Clock> clock;
    // The diagnostic log when empty.
    std::function<void(std::string_view)> log;
  };
  using Change = std::pair<std::string, SubscriptionCacheEntry>;

  static std::shared_ptr<SubscriptionRepository> create(Dependencies deps);

  // Fetches the account summary, caches the snapshot and tells watchers of the session. Fails
  // with the fetch's or the write's failure, and then tells nobody.
  base::async::Future<SubscriptionSnapshot> refresh(std::string accessToken, std::string sessionId);
  // The cached snapshot of that session (a legacy unbound one only without a session). Bad
  // content reads as none with a log line and stays stored; only a failed vault read fails.
  base::async::Future<std::optional<SubscriptionCachedSnapshot>> readCacheEntry(
      std::optional<std::string> sessionId);
  // The cached snapshot, marked unverified at the current time.
  base::async::Future<std::optional<SubscriptionSnapshot>> readCache(
      std::optional<std::string> sessionId);
  // ArgumentError ("sessionId", "must be non-empty") when the id normalises to none.
  base::async::Future<void> writeCache(SubscriptionSnapshot snapshot,
                                       base::time::UtcMicros fetchedAt, std::string sessionId);
  // Tells watchers of the session of a cached (unverified) entry.
  void publishUnverified(SubscriptionSnapshot snapshot,
                         std::optional<base::time::UtcMicros> fetchedAt, std::string sessionId);
  // The session's entries: the cached one (unless a live one came first), then every entry
  // published for it. Each listener gets its own run and causes one fetch.
  base::async::Stream<SubscriptionCacheEntry> watch(std::string accessToken, std::string sessionId);
  // Deletes the cached entry; watchers hear nothing of it.
  base::async::Future<void> clearCache();
  // Closes the change broadcast: watch streams end and later publishes are dropped.
  void dispose();

  base::time::UtcMicros now() const;
  // A line of the "[SUBSCRIPTION]" area.
  void logLine(const std::string& line) const;

 private:
  explicit SubscriptionRepository(Dependencies deps);
  void publish(std::string sessionId, SubscriptionCacheEntry entry);
  std::optional<SubscriptionCachedSnapshot> decodeEntry(const std::string& raw,
                                                        const std::optional<std::string>& sessionId,
                                                        bool sessionGiven) const;
  static base::async::Future<SubscriptionSnapshot> refreshNow(
      std::shared_ptr<SubscriptionRepository> self, std::string accessToken, std::string sessionId);
  static base::async::Future<std::optional<SubscriptionCachedSnapshot>> readCacheEntryNow(
      std::shared_ptr<SubscriptionRepository> self, std::optional<std::string> sessionId);
  struct WatchRun;
  static base::async::Future<void> watchRun(std::shared_ptr<SubscriptionRepository> self,
                                            std::shared_ptr<WatchRun> run, std::string accessToken,
                                            std::string sessionId);
  static base::async::Future<std::optional<SubscriptionSnapshot>> readCacheNow(
      std::shared_ptr<SubscriptionRepository> self, std::optional<std::string> sessionId);

  Dependencies deps_;
  base::async::StreamController<Change> changes_ =
      base::async::StreamController<Change>::broadcast();
};

extern const base::state::Provider<std::shared_ptr<SubscriptionRepository>>
    subscriptionRepositoryProvider;

}  // namespace clientcore::subscription
