#pragma once

// The one way callers get a usable subscription: answered from the cache within a freshness
// limit, fetched otherwise, identical concurrent requests joined, the cache served when the
// service cannot be reached.

#include <chrono>
#include <memory>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/features/subscription/data/subscription_cache_records.h"

namespace clientcore::subscription {

struct SubscriptionRefreshOptions {
  // Fetch even when the cached snapshot is fresh and may connect.
  bool force = false;
  // How old a cached snapshot may be and still answer without a request.
  std::chrono::microseconds ttl = std::chrono::seconds(900);
};

class SubscriptionRefreshScheduler {
 public:
  virtual ~SubscriptionRefreshScheduler() = default;

  // `source` names the caller ("app_started", "connect_subscription_gate", ...) and only
  // travels into the status record.
  virtual base::async::Future<SubscriptionRefreshResult> refreshIfDue(
      std::string accessToken, std::string sessionId, std::string source,
      SubscriptionRefreshOptions options = {}) = 0;
  // The last check; while a refresh is registered as running, with `inFlight` set.
  virtual SubscriptionRefreshStatus status() const = 0;
};

// Rebuilt, with the initial status and nothing running, whenever the repository or the clock is.
extern const base::state::Provider<std::shared_ptr<SubscriptionRefreshScheduler>>
    subscriptionRefreshSchedulerProvider;

}  // namespace clientcore::subscription
