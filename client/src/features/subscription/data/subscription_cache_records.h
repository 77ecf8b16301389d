#pragma once

// The cached snapshot as read back, what watchers receive, what a subscription check hands back
// and what diagnostics keep of the last check.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"

namespace clientcore::subscription {

// The snapshot read from the vault and when it was fetched.
struct SubscriptionCachedSnapshot {
  SubscriptionSnapshot snapshot;
  std::optional<base::time::UtcMicros> fetchedAt;

  bool operator==(const SubscriptionCachedSnapshot&) const = default;
};

// What watchers receive: `isCached` is true for an entry from the vault or the stale fallback,
// false for a snapshot just fetched.
struct SubscriptionCacheEntry {
  SubscriptionSnapshot snapshot;
  bool isCached = false;
  std::optional<base::time::UtcMicros> fetchedAt;

  bool operator==(const SubscriptionCacheEntry&) const = default;
};

enum class SubscriptionRefreshOutcome {
  // The cached snapshot was fresh and may connect; no request was made.
  cachedFresh,
  // Fetched now.
  refreshed,
  // The fetch failed and the cached snapshot was served, marked unverified.
  cachedStale,
};

std::string_view subscriptionRefreshOutcomeName(SubscriptionRefreshOutcome outcome);

struct SubscriptionRefreshResult {
  SubscriptionSnapshot snapshot;
  SubscriptionRefreshOutcome outcome = SubscriptionRefreshOutcome::refreshed;
  std::optional<base::time::UtcMicros> fetchedAt;

  bool operator==(const SubscriptionRefreshResult&) const = default;
};

// The record of the last check, for diagnostics.
struct SubscriptionRefreshStatus {
  bool checked = false;
  std::optional<SubscriptionRefreshOutcome> outcome;
  std::optional<base::time::UtcMicros> checkedAt;
  std::optional<base::time::UtcMicros> fetchedAt;
  std::optional<std::chrono::microseconds> ttl;
  std::optional<bool> isStale;
  std::optional<bool> canConnect;
  std::optional<std::string> failureCode;
  std::optional<std::string> source;
  bool inFlight = false;

  // Nothing checked yet, nothing running.
  static SubscriptionRefreshStatus initial() { return {}; }

  // fetchedAt + ttl; none when either is absent or the sum leaves the time type's range.
  std::optional<base::time::UtcMicros> nextDueAt() const;
  // Whole seconds from fetchedAt to checkedAt; none when either is absent or it is negative.
  std::optional<int64_t> cacheAgeSeconds() const;
  // Only the members present, in a fixed order; "in_flight" only when true.
  base::json::Json toJson() const;

  bool operator==(const SubscriptionRefreshStatus&) const = default;
};

}  // namespace clientcore::subscription
