#pragma once

#include <memory>

#include "base/state/providers.h"
#include "client/app/router/app_router.h"
#include "client/app/router/route_gate.h"
#include "client/app/router/route_pages.h"

namespace clientcore::app {

// Notifies its listeners on each change of the route gate status.
class SessionRouterRefreshListenable {
 public:
  explicit SessionRouterRefreshListenable(base::state::ProviderContainer& container);
  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);
  void dispose();
  // The gate status as of the last notification; the redirect reads it, as listeners run while
  // the status provider is still settling its new value.
  ClientRouteGateStatus status() const { return status_; }
  // The first run's status the same way; a change of it notifies too (a start-up page held for
  // it moves on).
  ClientFirstRunRouteStatus firstRun() const { return firstRun_; }

 private:
  void notify();

  ClientRouteGateStatus status_;
  ClientFirstRunRouteStatus firstRun_;
  base::state::ProviderSubscription _routeGateSubscription;
  base::state::ProviderSubscription firstRunSubscription_;
  std::map<uint64_t, std::function<void()>> listeners_;
  uint64_t next_ = 1;
};

extern const base::state::Provider<std::shared_ptr<SessionRouterRefreshListenable>>
    _sessionRouterRefreshListenableProvider;

// The router with the inputs of its pages, built once per container.
struct AppRouterHandle {
  std::shared_ptr<AppRouter> router;
  std::shared_ptr<RoutePageInputs> inputs;
};

extern const base::state::Provider<AppRouterHandle> appRouterProvider;

}  // namespace clientcore::app
