/*
 * Drives the application from start-up to disposal: it reads services from the provider container,
 * listens for changes and turns them into refreshes and page changes. create() must make the
 * shared owner before start() runs, because callbacks hold weak pointers to it, while the static
 * coroutines take a shared pointer that keeps the state alive across their awaits. Polls, resumes
 * and new tunnel connections lead into the same few refresh coroutines, told apart by a reason
 * string. Those refreshes print their failures instead of passing them on. The mounted_ flag marks
 * the end: dispose() clears it first, and callbacks and resumed coroutines check it before acting.
 */
#include "client/app/vantorell_app_state.h"

#include "client/app/router/route_gate.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/features/notifications/application/push_notification_sync.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/shell/desktop_shell_integration.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/auto_connect_coordinator.h"
#include "client/src/features/vpn/application/quick_connect_intent_coordinator.h"
#include "client/src/features/vpn/application/release_smoke_selection.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::app {

namespace {

using Self = std::shared_ptr<VantorellAppState>;

// Background failures are printed by their type name only, never their message.
void printFailure(const std::string& prefix, std::exception_ptr error) {
  platform::consolePrint(prefix + platform::errorClassName(error));
}

// The root view wants only the evaluation's end; its failure reaches the caller, which prints it.
base::async::Future<void> evaluateUpdateInForeground(base::state::ProviderContainer* container,
                                                     std::string reason) {
  base::async::Future<updates::UpdateRequirementState> evaluating =
      base::state::readNotifier(*container, updates::updateRequirementControllerProvider)
          .evaluateForeground(std::move(reason));
  co_await evaluating;
}

// An absent value and a blank one both come out as the empty string, so callers need only test
// empty().
std::string trimmed(const std::optional<std::string>& v) {
  return v ? std::string(runtime::trimUnicode(*v)) : std::string();
}

}  // namespace

// The three intervals are 30, 15 and 5 minutes. Being providers they can be overridden, and
// startPoll() takes zero or a negative value to mean no poll at all.
const base::state::Provider<std::chrono::seconds> clientUpdateForegroundPollIntervalProvider(
    "clientUpdateForegroundPollIntervalProvider",
    [](base::state::Ref&) { return std::chrono::seconds(1800); });
const base::state::Provider<std::chrono::seconds> subscriptionForegroundPollIntervalProvider(
    "subscriptionForegroundPollIntervalProvider",
    [](base::state::Ref&) { return std::chrono::seconds(900); });
const base::state::Provider<std::chrono::seconds> runtimeRefreshForegroundPollIntervalProvider(
    "runtimeRefreshForegroundPollIntervalProvider",
    [](base::state::Ref&) { return std::chrono::seconds(300); });

const base::state::Provider<ClientUpdateForegroundCheck> clientUpdateForegroundCheckProvider(
    "clientUpdateForegroundCheckProvider",
    [](base::state::Ref& ref) -> ClientUpdateForegroundCheck {
      // The returned function keeps the container's address, so the container must outlive it. The
      // controller is looked up at each call, not when this provider is built.
      base::state::ProviderContainer* container = &ref.container();
      return [container](std::string reason) {
        return evaluateUpdateInForeground(container, std::move(reason));
      };
    });

// The plain protocol is used only when selectedProtocol is absent. One that is present but blank
// does not fall back and leaves its part empty. Server " de-1 ", no selected protocol, protocol
// "awg" and a time of 5 give "de-1|awg|5".
std::optional<std::string> connectedRuntimeKey(const tunnel::TunnelSnapshot& s) {
  std::string server = trimmed(s.serverId);
  std::string protocol = trimmed(s.selectedProtocol);
  if (!s.selectedProtocol) protocol = trimmed(s.protocol);
  // A single known part is enough for a key: a time of 7 alone gives "||7". With a server or
  // protocol but no time, the last part is a fixed word, so repeated snapshots of that kind still
  // compare equal.
  if (server.empty() && protocol.empty() && !s.connectedSince) return std::nullopt;
  std::string since = s.connectedSince
                          ? std::to_string(s.connectedSince->time_since_epoch().count())
                          : std::string("missing_connected_since");
  return server + "|" + protocol + "|" + since;
}

bool signedInOf(const base::state::AsyncValue<session::SessionState>& state) {
  const auto* v = state.valueOrNull();
  return v != nullptr && v->status == session::SessionStatus::authenticated;
}

// Nothing is started here, since weak_from_this() has no owner to find until create() has wrapped
// the object. The container is held by reference and must outlive the state.
VantorellAppState::VantorellAppState(base::state::ProviderContainer& container)
    : container_(container) {}

VantorellAppState::~VantorellAppState() { dispose(); }

// If start() throws, the only owner goes away with the exception and the destructor runs dispose()
// on a half-started state, so dispose() has to cope with members that were not yet set.
std::shared_ptr<VantorellAppState> VantorellAppState::create(
    base::state::ProviderContainer& container) {
  auto self = std::shared_ptr<VantorellAppState>(new VantorellAppState(container));
  self->start();
  return self;
}

void VantorellAppState::start() {
  // Comes first so that a conflicting selection throws before a listener, timer or coordinator
  // exists.
  container_.read(vpn::releaseSmokeRunnersProvider)->validateSelection();
  lifecycle_ = container_.read(settings::appLifecycleEventsProvider);
  std::weak_ptr<VantorellAppState> weak = weak_from_this();
  // The listener holds a weak pointer, as a shared one would let the registration keep the state
  // alive. The returned id is what dispose() needs to remove it.
  lifecycleListener_ = lifecycle_->addListener([weak](settings::AppLifecycleState state) {
    if (auto self = weak.lock()) self->didChangeAppLifecycleState(state);
  });
  // The router has to be in place before the coordinators and the route sync start, because their
  // callbacks navigate through it.
  auto handle = container_.read(appRouterProvider);
  _router = handle.router;
  inputs_ = handle.inputs;
  // The broker listens for sign-in callbacks from the start, not only once a page asks for it.
  container_.read(session::browser_auth_broker::browserAuthBrokerProvider);
  startAppCoordinators();
  startRouteSync();
  // Acts on the change to signed in, not on each signed-in value: signed out to authenticated
  // retries the quick connect, authenticated to authenticated does not. A first value without a
  // previous one counts as a change.
  sessionSubscription_ = container_.listen(
      session::sessionControllerProvider,
      [weak](const std::optional<base::state::AsyncValue<session::SessionState>>& previous,
             const base::state::AsyncValue<session::SessionState>& next) {
        auto self = weak.lock();
        if (!self || (previous && signedInOf(*previous)) || !signedInOf(next)) return;
        self->container_.read(vpn::quickConnectIntentCoordinatorProvider)->retryAfterSignIn();
      });
  // The future is dropped on purpose: the coroutine prints its own failures, and its shared
  // pointer argument keeps the state alive until it ends.
  _refreshSubscriptionAfterStartupAuth(shared_from_this());
  auto smoke = container_.read(vpn::releaseSmokeRunnersProvider);
  // At most one runner is started from here, as the second is tried only when the first reports
  // that it was not selected.
  if (!smoke->startStableIfSelected()) smoke->startAmneziaWgIfSelected();
  _resumePendingBrowserAuth(shared_from_this());
}

// Returns a copy, so a caller may keep it across an await. A read that throws gives no value,
// which signedIn() then treats as signed out.
std::optional<session::SessionState> VantorellAppState::sessionValue() {
  try {
    auto state = container_.read(session::sessionControllerProvider);
    if (const auto* v = state.valueOrNull()) return *v;
  } catch (...) {
  }
  return std::nullopt;
}

bool VantorellAppState::signedIn() {
  auto v = sessionValue();
  return v && v->status == session::SessionStatus::authenticated;
}

// Each coordinator has its own try block, so one that fails to start is printed and the next still
// gets its turn.
void VantorellAppState::startAppCoordinators() {
  try {
    // The callback is empty because the value itself is not used. Listening makes the container
    // build the coordinator, and the member holds the subscription.
    autoConnectSubscription_ =
        container_.listen(vpn::autoConnectCoordinatorProvider,
                          [](const std::optional<std::shared_ptr<vpn::AutoConnectCoordinator>>&,
                             const std::shared_ptr<vpn::AutoConnectCoordinator>&) {});
  } catch (...) {
    printFailure("[AUTO-CONNECT] startup failed: ", std::current_exception());
  }
  try {
    container_.read(vpn::quickConnectIntentCoordinatorProvider)->initAutoConsume();
  } catch (...) {
    printFailure("[QUICK-CONNECT] init failed: ", std::current_exception());
  }
  try {
    container_.read(notifications::pushNotificationSyncControllerProvider);
  } catch (...) {
    printFailure("[PUSH] sync controller startup failed: ", std::current_exception());
  }
  std::weak_ptr<VantorellAppState> weak = weak_from_this();
  // Opening a notification changes the page only for a subscription reminder, and only while
  // signed in. Otherwise the current page stays.
  notificationOpened_ =
      container_.read(notifications::pushMessagingGatewayProvider)
          ->notificationOpened()
          .listen([weak](const notifications::NotificationPayload& payload) {
            auto self = weak.lock();
            if (!self || !self->mounted_) return;
            if (notifications::isSubscriptionReminder(payload) && self->signedIn()) {
              self->_router->go("/account");
            }
          });
  // The three polls run on separate timers. startPoll() does the mounted and signed-in checks, so
  // the actions only name the refresh and its reason.
  startPoll(clientUpdateForegroundPollIntervalProvider, clientUpdatePoll_, [weak] {
    if (auto self = weak.lock()) _checkUpdateRequirement(self, "foreground_periodic");
  });
  startPoll(subscriptionForegroundPollIntervalProvider, subscriptionPoll_, [weak] {
    if (auto self = weak.lock()) _refreshSubscription(self, "foreground_periodic");
  });
  startPoll(runtimeRefreshForegroundPollIntervalProvider, runtimeRefreshPoll_, [weak] {
    if (auto self = weak.lock()) _refreshActiveRuntime(self, "foreground_periodic");
  });
  startConnectedRuntimeRefresh();
}

// The timer runs on while signed out and each tick checks the session afresh, so signing in needs
// no restart. The first action then comes at the next tick: with a 900 second period, a sign-in
// 600 seconds into it is followed by a refresh after 300.
void VantorellAppState::startPoll(const base::state::Provider<std::chrono::seconds>& interval,
                                  base::async::Timer& timer, std::function<void()> action) {
  auto period = container_.read(interval);
  if (period <= std::chrono::seconds::zero()) return;
  timer.cancel();
  std::weak_ptr<VantorellAppState> weak = weak_from_this();
  timer = base::async::Timer::periodic(period, [weak, action] {
    auto self = weak.lock();
    if (!self || !self->mounted_ || !self->signedIn()) return;
    action();
  });
}

// Refreshes the runtime once for each newly seen connection, recognised by its
// connectedRuntimeKey(). The remembered key is not cleared on disconnect, so only a different
// server, protocol or connection time brings another refresh.
void VantorellAppState::startConnectedRuntimeRefresh() {
  std::weak_ptr<VantorellAppState> weak = weak_from_this();
  snapshotSubscription_ = container_.listen(
      vpn::tunnelControllerProvider,
      [weak](const std::optional<base::state::AsyncValue<tunnel::TunnelSnapshot>>&,
             const base::state::AsyncValue<tunnel::TunnelSnapshot>& value) {
        auto self = weak.lock();
        // A value kept while loading or beside an error may be out of date, so it is skipped until
        // a settled one arrives.
        if (!self || value.isLoading() || value.hasError() || !value.hasValue()) return;
        const auto& snapshot = *value.valueOrNull();
        // The session is checked before the key is stored. A connection seen while signed out is
        // therefore not marked as handled, and a later snapshot of it can still start the refresh.
        if (snapshot.phase != tunnel::TunnelPhase::connected || !self->signedIn()) return;
        auto key = connectedRuntimeKey(snapshot);
        if (!key || key == self->lastConnectedRuntimeKey_) return;
        // Stored before the refresh runs, so a failed refresh is not repeated for the same
        // connection. The periodic poll is what tries again.
        self->lastConnectedRuntimeKey_ = key;
        _refreshActiveRuntime(self, "connected_session");
      },
      true);
}

// Moves the router when the gate status changes. It stays put when the gate names no destination,
// when the router is already there, or when the first run still holds the current page.
void VantorellAppState::startRouteSync() {
  std::weak_ptr<VantorellAppState> weak = weak_from_this();
  routeGateSubscription_ = container_.listen(
      clientRouteGateStatusProvider,
      [weak](const std::optional<ClientRouteGateStatus>&, const ClientRouteGateStatus& status) {
        auto self = weak.lock();
        if (!self) return;
        std::string path = self->_router->path();
        if (auto to = clientRouteGateDestination(path, status);
            to && *to != path && !holdsForFirstRun(path, *to, self->firstRunStatus())) {
          self->_router->go(*to);
        }
      },
      true);
}

ClientFirstRunRouteStatus VantorellAppState::firstRunStatus() {
  // As the router's redirect has it: listeners may run while the status provider settles.
  return container_.read(_sessionRouterRefreshListenableProvider)->firstRun();
}

// Moves on only from the two waiting pages, so it can be called repeatedly without pulling the
// user off a page already reached. Signed out leads to onboarding unless the first run holds the
// page. Signed in follows the gate, and any status other than ready or firstRunRequired waits on
// "/auth-loading".
void VantorellAppState::_resolveStartupHoldRouteIfNeeded() {
  if (!mounted_) return;
  std::string path = _router->path();
  if (path != "/" && path != "/auth-loading") return;
  if (!signedIn()) {
    if (holdsForFirstRun(path, "/onboarding", firstRunStatus())) return;
    _router->go("/onboarding");
    return;
  }
  auto status = container_.read(clientRouteGateStatusProvider);
  _router->go(status == ClientRouteGateStatus::ready              ? "/home"
              : status == ClientRouteGateStatus::firstRunRequired ? "/onboarding"
                                                                  : "/auth-loading");
}

base::async::Future<session::SessionState> VantorellAppState::loadedSession(Self self) {
  co_return co_await base::state::readFuture(self->container_, session::sessionControllerProvider);
}

// Waits for the session to load, refreshes it only if the repository restored something, then
// refreshes the subscription. A failed load or restore ends the whole sequence in the outer catch.
base::async::Future<void> VantorellAppState::_refreshSubscriptionAfterStartupAuth(Self self) {
  try {
    session::SessionState state = co_await loadedSession(self);
    auto restored = co_await self->container_.read(session::sessionRepositoryProvider)->restore();
    if (restored) {
      try {
        state =
            co_await base::state::readNotifier(self->container_, session::sessionControllerProvider)
                .refreshIfNotRecentlyRefreshed();
      } catch (...) {
        // After a failed session refresh the state loaded earlier is still in use, so the
        // subscription refresh can go ahead with it.
        printFailure("[SESSION] Startup refresh failed: ", std::current_exception());
      }
    }
    // The awaits above may have outlasted dispose(), hence the second look at mounted_.
    if (self->mounted_ && state.status == session::SessionStatus::authenticated) {
      co_await _refreshSubscription(self, "app_started");
    }
  } catch (...) {
    printFailure("[SUBSCRIPTION] Startup refresh failed: ", std::current_exception());
  }
}

// Ends quietly without an authenticated session, an access token and a session id that is more
// than blanks. The shell snapshot is refreshed after the scheduler, and is skipped if that throws.
base::async::Future<void> VantorellAppState::_refreshSubscription(Self self, std::string reason) {
  try {
    auto state = self->sessionValue();
    if (!state || state->status != session::SessionStatus::authenticated || !state->accessToken ||
        trimmed(state->sessionId).empty()) {
      co_return;
    }
    co_await self->container_.read(subscription::subscriptionRefreshSchedulerProvider)
        ->refreshIfDue(*state->accessToken, *state->sessionId, reason);
    co_await self->container_.read(shell::windowsShellIntegrationProvider)->refreshSnapshot();
  } catch (...) {
    printFailure("[SUBSCRIPTION] Foreground refresh failed: ", std::current_exception());
  }
}

base::async::Future<void> VantorellAppState::_checkUpdateRequirement(Self self,
                                                                     std::string reason) {
  try {
    co_await self->container_.read(clientUpdateForegroundCheckProvider)(reason);
  } catch (...) {
    printFailure("[CLIENT-UPDATE] " + reason + " check failed: ", std::current_exception());
  }
}

base::async::Future<void> VantorellAppState::_refreshActiveRuntime(Self self, std::string reason) {
  try {
    co_await self->container_.read(vpn::vpnConnectionCoordinatorProvider)
        ->refreshActiveRuntimeIfDue(reason);
  } catch (...) {
    // Only the printed prefix depends on the reason. One not named here, such as
    // "foreground_periodic", gets the foreground wording.
    std::string prefix = reason == "connected_session"
                             ? "[RUNTIME] Connected-session refresh failed: "
                         : reason == "app_resumed" ? "[RUNTIME] Resume refresh failed: "
                                                   : "[RUNTIME] Foreground refresh failed: ";
    printFailure(prefix, std::current_exception());
  }
}

// The waiting page is resolved before the sign-in is resumed, so it does not stay up for as long
// as that takes, and again afterwards because the session may have changed. The failure path
// resolves it too, so an error does not strand the user there.
base::async::Future<void> VantorellAppState::_resumePendingBrowserAuth(Self self) {
  try {
    co_await loadedSession(self);
    self->_resolveStartupHoldRouteIfNeeded();
    co_await base::state::readNotifier(self->container_, session::sessionControllerProvider)
        .resumePendingBrowserSignIn();
    if (!self->mounted_) co_return;
    self->_resolveStartupHoldRouteIfNeeded();
  } catch (...) {
    printFailure("[SESSION] startup browser-auth resume failed: ", std::current_exception());
    self->_resolveStartupHoldRouteIfNeeded();
  }
}

// The session goes first so that the runtime refresh starts after it. A standard exception from
// the session is printed and the runtime refresh still follows.
base::async::Future<void> VantorellAppState::_refreshSessionAndRuntimeOnResume(Self self) {
  try {
    co_await base::state::readNotifier(self->container_, session::sessionControllerProvider)
        .refreshIfNotRecentlyRefreshed();
  } catch (const std::exception&) {
    printFailure("[SESSION] Resume refresh failed: ", std::current_exception());
  }
  co_await _refreshActiveRuntime(self, "app_resumed");
}

void VantorellAppState::didChangeAppLifecycleState(settings::AppLifecycleState state) {
  if (!mounted_ || state != settings::AppLifecycleState::resumed) return;
  auto self = shared_from_this();
  // Runs before the signed-in check, because a user returning from a browser sign-in is still
  // signed out at this point.
  _resumePendingBrowserAuth(self);
  if (!signedIn()) return;
  // These refreshes are started without being awaited, so none waits for another to finish.
  _refreshSubscription(self, "app_resumed");
  _checkUpdateRequirement(self, "app_resumed");
  _refreshSessionAndRuntimeOnResume(self);
  container_.read(notifications::pushNotificationSyncControllerProvider)->syncNow();
}

base::async::Future<void> VantorellAppState::setUpDesktopShell(engine::BinaryMessenger* messenger) {
  // A member coroutine does not own its object, so this local pointer keeps the state alive across
  // the awaits below.
  auto self = shared_from_this();
  if (!self->mounted_) co_return;
  try {
    // Thrown into the catch below so that a missing messenger is printed like any other contract
    // failure, and the shell integration is still started.
    if (messenger == nullptr) throw shell::WindowManagerError("no-messenger", std::nullopt);
    co_await shell::applyDesktopShellWindowContract(*messenger);
  } catch (...) {
    printFailure("[DESKTOP-SHELL] window contract failed: ", std::current_exception());
  }
  try {
    co_await self->container_.read(shell::windowsShellIntegrationProvider)->start(self->_router);
  } catch (...) {
    printFailure("[WINDOWS-SHELL] startup failed: ", std::current_exception());
  }
}

// Safe to call twice, as the destructor does after an explicit call. The flag drops before
// anything is closed, so a callback arriving meanwhile already sees the state as unmounted.
void VantorellAppState::dispose() {
  if (!mounted_) return;
  mounted_ = false;
  routeGateSubscription_.close();
  sessionSubscription_.close();
  snapshotSubscription_.close();
  subscriptionPoll_.cancel();
  clientUpdatePoll_.cancel();
  runtimeRefreshPoll_.cancel();
  notificationOpened_.cancel();
  // Zero is a valid listener id, so -1 stands for none. That is the case when start() threw before
  // registering.
  if (lifecycle_ && lifecycleListener_ >= 0) lifecycle_->removeListener(lifecycleListener_);
  lifecycleListener_ = -1;
}

}  // namespace clientcore::app
