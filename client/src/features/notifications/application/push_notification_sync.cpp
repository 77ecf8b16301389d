/*
 * Runs at most one sync loop at a time, started by start(), by a changed access token or by a
 * direct call. Calls made while it runs set one shared flag, and the loop answers that flag with
 * another round. The coroutines are static and hold a weak pointer that they lock only between
 * awaits, so a pending settings read does not keep the controller alive. The controller must be
 * owned by a shared_ptr before start() or syncNow() is called.
 */
#include "client/src/features/notifications/application/push_notification_sync.h"

#include <utility>

#include "client/src/features/notifications/application/news_inbox_refresh_controller.h"
#include "client/src/features/notifications/application/running_operation.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/data/settings_repository.h"

namespace clientcore::notifications {

using base::async::Future;
using base::state::AsyncValue;
using session::SessionState;

namespace {

// Gives none both when the session has no value yet and when it has no token, so a change between
// those two states is no change to the listener.
std::optional<std::string> tokenOf(const AsyncValue<SessionState>& value) {
  const SessionState* state = value.valueOrNull();
  return state == nullptr ? std::nullopt : state->accessToken;
}

}  // namespace

PushNotificationSyncController::PushNotificationSyncController(
    base::state::ProviderContainer& container)
    : container_(container) {}

PushNotificationSyncController::~PushNotificationSyncController() { dispose(); }

void PushNotificationSyncController::start() {
  if (started_) return;
  started_ = true;
  std::weak_ptr<PushNotificationSyncController> self = weak_from_this();
  // The listener is in place before the first sync starts, so a token that changes during that
  // sync asks for a repeat.
  session_ = container_.listen(session::sessionControllerProvider,
                               [self](const std::optional<AsyncValue<SessionState>>& previous,
                                      const AsyncValue<SessionState>& next) {
                                 std::optional<std::string> before =
                                     previous ? tokenOf(*previous) : std::nullopt;
                                 // Only the token counts: going from "t1" to "t2" syncs, while a
                                 // new device id under the same token does not.
                                 if (before == tokenOf(next)) return;
                                 if (auto controller = self.lock()) controller->syncNow();
                               });
  std::shared_ptr<PushMessagingGateway> gateway = container_.read(pushMessagingGatewayProvider);
  tokenRefresh_ = gateway->tokenRefreshed().listen([self](const std::string& token) {
    if (auto controller = self.lock()) controller->_registerCurrentToken(token);
  });
  syncNow();
}

Future<void> PushNotificationSyncController::syncNow() {
  // The slot is cleared by a completion callback, so it may still hold a finished future; isDone()
  // keeps that one from being taken for a running loop.
  if (running_ && !running_->isDone()) {
    syncRequested_ = true;
    return *running_;
  }
  Future<void> loop = _runSyncLoop();
  // A strong pointer is passed, but only a weak one is kept for the callback that empties the
  // slot.
  holdWhileRunning(shared_from_this(), &PushNotificationSyncController::running_, loop);
  return loop;
}

Future<void> PushNotificationSyncController::_runSyncLoop() { return syncLoop(weak_from_this()); }

Future<void> PushNotificationSyncController::syncLoop(
    std::weak_ptr<PushNotificationSyncController> self) {
  Future<PushSyncResult> first = syncOnce(self);
  // A failed settings read is thrown here, ends the loop and fails the future that syncNow()
  // returned.
  PushSyncResult kept = co_await first;
  while (true) {
    std::optional<SessionState> session;
    {
      auto controller = self.lock();
      if (!controller || !controller->syncRequested_ || controller->disposed_) co_return;
      // Cleared before the session is read, so a call that arrives during this round leads to one
      // more.
      controller->syncRequested_ = false;
      session = controller->_currentAuthenticatedSession();
    }
    std::optional<bool> pushEnabled;
    if (session) {
      // The ready placeholder lets the load be assigned inside the block and awaited after the
      // block has released the controller.
      Future<settings::SettingsSnapshot> load =
          Future<settings::SettingsSnapshot>::ready(settings::SettingsSnapshot{});
      {
        auto controller = self.lock();
        if (!controller) co_return;
        load = controller->container_.read(settings::settingsRepositoryProvider)->load();
      }
      settings::SettingsSnapshot snapshot = co_await load;
      pushEnabled = snapshot.pushNotifications;
    }
    {
      auto controller = self.lock();
      if (!controller || controller->disposed_) co_return;
    }
    std::optional<std::string> sessionId = session ? session->sessionId : std::nullopt;
    std::optional<std::string> token = session ? session->accessToken : std::nullopt;
    // While signed in, the setting just read has a value and the kept one is none, so a requested
    // round syncs again. The round is skipped only without a session: after a sign-out the kept
    // "s1" differs from none and one more sync runs, which leaves an empty result; a further
    // request then matches and goes straight back to the flag.
    if (sessionId == kept.sessionId && token == kept.accessToken &&
        pushEnabled == kept.pushEnabled) {
      continue;
    }
    Future<PushSyncResult> again = syncOnce(self);
    kept = co_await again;
  }
}

Future<PushSyncResult> PushNotificationSyncController::_syncNowInternal() {
  return syncOnce(weak_from_this());
}

// Without an authenticated session it returns an empty result and never touches the settings.
Future<PushSyncResult> PushNotificationSyncController::syncOnce(
    std::weak_ptr<PushNotificationSyncController> self) {
  std::optional<SessionState> session;
  Future<settings::SettingsSnapshot> load =
      Future<settings::SettingsSnapshot>::ready(settings::SettingsSnapshot{});
  {
    auto controller = self.lock();
    if (!controller) co_return PushSyncResult{};
    session = controller->_currentAuthenticatedSession();
    if (!session) co_return PushSyncResult{};
    load = controller->container_.read(settings::settingsRepositoryProvider)->load();
  }
  co_await load;
  {
    auto controller = self.lock();
    if (!controller) co_return PushSyncResult{};
    // No push service to register with here: obtaining the gateway is all a sync does.
    controller->container_.read(pushMessagingGatewayProvider);
  }
  // Reports the session as it was before the load, so a session that changed meanwhile differs
  // from this result in the next round.
  co_return PushSyncResult{session->accessToken, std::nullopt, session->sessionId};
}

Future<bool> PushNotificationSyncController::_registerCurrentToken(std::string) {
  return registerToken(weak_from_this());
}

// Ends with false on each path that completes, since nothing is registered; a failed settings load
// fails the future instead. The gateway is obtained only when the push setting is on.
Future<bool> PushNotificationSyncController::registerToken(
    std::weak_ptr<PushNotificationSyncController> self) {
  Future<settings::SettingsSnapshot> load =
      Future<settings::SettingsSnapshot>::ready(settings::SettingsSnapshot{});
  {
    auto controller = self.lock();
    if (!controller || !controller->_currentAuthenticatedSession()) co_return false;
    load = controller->container_.read(settings::settingsRepositoryProvider)->load();
  }
  settings::SettingsSnapshot snapshot = co_await load;
  auto controller = self.lock();
  if (controller && snapshot.pushNotifications) {
    controller->container_.read(pushMessagingGatewayProvider);
  }
  co_return false;
}

// A session that is loading, failed or lacks one of the two values counts as none. The result is a
// copy, so callers can still use it after an await, when the container may hold another session.
std::optional<SessionState> PushNotificationSyncController::_currentAuthenticatedSession() const {
  AsyncValue<SessionState> value = container_.read(session::sessionControllerProvider);
  const SessionState* state = value.valueOrNull();
  if (state == nullptr || state->status != session::SessionStatus::authenticated ||
      !state->accessToken || !state->sessionId) {
    return std::nullopt;
  }
  return *state;
}

// Does not interrupt an await in progress: the running loop sees the cleared request or the
// disposed flag at its next check and ends there.
void PushNotificationSyncController::dispose() {
  disposed_ = true;
  syncRequested_ = false;
  tokenRefresh_.cancel();
  session_.close();
}

const base::state::Provider<std::shared_ptr<PushNotificationSyncController>>
    pushNotificationSyncControllerProvider(
        "pushNotificationSyncControllerProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<PushNotificationSyncController> {
          // The callback is empty because only the dependency matters: listening is what keeps the
          // refresh controller alive.
          ref.listen(newsInboxRefreshControllerProvider,
                     [](const std::optional<std::shared_ptr<NewsInboxRefreshController>>&,
                        const std::shared_ptr<NewsInboxRefreshController>&) {});
          auto controller = std::make_shared<PushNotificationSyncController>(ref.container());
          ref.onDispose([controller] { controller->dispose(); });
          // Must follow make_shared, because start() takes a weak pointer to the controller
          // itself.
          controller->start();
          return controller;
        });

// Only the presence of a key counts; an empty value qualifies too.
bool isSubscriptionReminder(const NotificationPayload& payload) {
  return payload.count("subscription_id") != 0 || payload.count("expires_at") != 0;
}

}  // namespace clientcore::notifications
