#pragma once

// The root application state: starts the long-lived coordinators, runs the foreground polls and
// the refreshes on resume, and keeps the router on the page the gate calls for. Plain C++ over
// the providers, so it runs without a display.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/async/stream.h"
#include "base/async/timer.h"
#include "base/state/providers.h"
#include "client/app/router/app_router_provider.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/settings/application/network_trust.h"
#include "engine/binary_messenger.h"

namespace clientcore::app {

extern const base::state::Provider<std::chrono::seconds> clientUpdateForegroundPollIntervalProvider;
extern const base::state::Provider<std::chrono::seconds> subscriptionForegroundPollIntervalProvider;
extern const base::state::Provider<std::chrono::seconds>
    runtimeRefreshForegroundPollIntervalProvider;

// The foreground check of the client-update requirement, given its reason: the update
// requirement controller's foreground evaluation.
using ClientUpdateForegroundCheck = std::function<base::async::Future<void>(std::string reason)>;
extern const base::state::Provider<ClientUpdateForegroundCheck> clientUpdateForegroundCheckProvider;

// The connected-runtime key of a snapshot ("server|protocol|micros"), or none.
std::optional<std::string> connectedRuntimeKey(const tunnel::TunnelSnapshot& snapshot);

// Whether the session state says signed in: a value (also one kept while loading) that is
// authenticated.
bool signedInOf(const base::state::AsyncValue<session::SessionState>& state);

class VantorellAppState : public std::enable_shared_from_this<VantorellAppState> {
 public:
  // Runs the creation steps; a conflicting release smoke selection throws out of here.
  static std::shared_ptr<VantorellAppState> create(base::state::ProviderContainer& container);
  ~VantorellAppState();

  std::shared_ptr<AppRouter> router() const { return _router; }
  std::shared_ptr<RoutePageInputs> pageInputs() const { return inputs_; }
  bool mounted() const { return mounted_; }

  // After the engine's first frame: the window contract, then the shell integration.
  base::async::Future<void> setUpDesktopShell(engine::BinaryMessenger* messenger);
  void didChangeAppLifecycleState(settings::AppLifecycleState state);
  void dispose();

 private:
  explicit VantorellAppState(base::state::ProviderContainer& container);
  void start();
  bool signedIn();
  std::optional<session::SessionState> sessionValue();
  void startAppCoordinators();
  void startPoll(const base::state::Provider<std::chrono::seconds>& interval,
                 base::async::Timer& timer, std::function<void()> action);
  void startConnectedRuntimeRefresh();
  void startRouteSync();
  ClientFirstRunRouteStatus firstRunStatus();
  void _resolveStartupHoldRouteIfNeeded();

  static base::async::Future<void> _refreshSubscriptionAfterStartupAuth(
      std::shared_ptr<VantorellAppState> self);
  static base::async::Future<void> _refreshSubscription(std::shared_ptr<VantorellAppState> self,
                                                        std::string reason);
  static base::async::Future<void> _checkUpdateRequirement(std::shared_ptr<VantorellAppState> self,
                                                           std::string reason);
  static base::async::Future<void> _refreshActiveRuntime(std::shared_ptr<VantorellAppState> self,
                                                         std::string reason);
  static base::async::Future<void> _resumePendingBrowserAuth(
      std::shared_ptr<VantorellAppState> self);
  static base::async::Future<void> _refreshSessionAndRuntimeOnResume(
      std::shared_ptr<VantorellAppState> self);
  static base::async::Future<session::SessionState> loadedSession(
      std::shared_ptr<VantorellAppState> self);

  base::state::ProviderContainer& container_;
  bool mounted_ = true;
  std::shared_ptr<AppRouter> _router;
  std::shared_ptr<RoutePageInputs> inputs_;
  std::shared_ptr<settings::AppLifecycleEvents> lifecycle_;
  int lifecycleListener_ = -1;
  base::state::ProviderSubscription routeGateSubscription_;
  base::state::ProviderSubscription sessionSubscription_;
  base::state::ProviderSubscription snapshotSubscription_;
  base::state::ProviderSubscription autoConnectSubscription_;
  base::async::Timer subscriptionPoll_;
  base::async::Timer clientUpdatePoll_;
  base::async::Timer runtimeRefreshPoll_;
  base::async::Subscription<std::map<std::string, std::string>> notificationOpened_;
  std::optional<std::string> lastConnectedRuntimeKey_;
};

}  // namespace clientcore::app
