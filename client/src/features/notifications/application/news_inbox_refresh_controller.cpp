/*
 * Runs one reload of both feeds at a time and decides when a new one may start. A resume and a
 * token renewal both lead to runRefresh(), which starts refreshLoop() and keeps its future in
 * running_, so a trigger that arrives meanwhile gets that future back. The loop reports a failed
 * reload through flags, which onAccessTokenRefreshed() reads later. The provider at the end builds
 * one controller per repository, feeds it the token changes and disposes it.
 */
#include "client/src/features/notifications/application/news_inbox_refresh_controller.h"

#include <utility>
#include <vector>

#include "base/async/combinators.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/notifications/application/news_inbox_providers.h"
#include "client/src/features/notifications/application/running_operation.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::notifications {

using base::async::Future;

NewsInboxRefreshController::NewsInboxRefreshController(
    RefreshAction refresh, std::shared_ptr<const base::time::Clock> clock,
    std::shared_ptr<settings::AppLifecycleEvents> lifecycle)
    : refresh_(std::move(refresh)), clock_(std::move(clock)), lifecycle_(std::move(lifecycle)) {}

NewsInboxRefreshController::~NewsInboxRefreshController() { dispose(); }

void NewsInboxRefreshController::start() {
  // Registers at most once, and not after disposal or without a lifecycle source.
  if (lifecycleListener_ || disposed_ || !lifecycle_) return;
  // The listener holds only a weak pointer, so being registered does not keep the controller
  // alive.
  std::weak_ptr<NewsInboxRefreshController> self = weak_from_this();
  lifecycleListener_ = lifecycle_->addListener([self](settings::AppLifecycleState state) {
    if (state != settings::AppLifecycleState::resumed) return;
    if (auto controller = self.lock()) controller->onResume();
  });
}

Future<void> NewsInboxRefreshController::onResume() {
  if (disposed_) return Future<void>::ready();
  if (refreshRunning()) return *running_;
  auto now = clock_->now();
  // The minute runs from the start of the last refresh, also when that one failed: a resume after
  // 59 seconds is skipped, one after 60 runs.
  if (lastRefreshStartedAt_ && now - *lastRefreshStartedAt_ < kMinimumInterval) {
    return Future<void>::ready();
  }
  return runRefresh();
}

Future<void> NewsInboxRefreshController::onAccessTokenRefreshed() {
  if (disposed_) return Future<void>::ready();
  if (refreshRunning()) {
    // Only noted here. The running loop looks at the flag if its reload fails.
    tokenRefreshedDuringRefresh_ = true;
    return *running_;
  }
  // A retry after a failure does not wait for the minute to pass.
  if (lastRefreshFailed_) return runRefresh();
  return Future<void>::ready();
}

Future<void> NewsInboxRefreshController::runRefresh() {
  lastRefreshStartedAt_ = clock_->now();
  // Both flags describe the run about to start, so they are cleared before the loop, which may set
  // them.
  lastRefreshFailed_ = false;
  tokenRefreshedDuringRefresh_ = false;
  Future<void> operation = refreshLoop(weak_from_this());
  holdWhileRunning(shared_from_this(), &NewsInboxRefreshController::running_, operation);
  return operation;
}

// Static, with the weak pointer passed by value: the coroutine keeps its own copy and does not
// depend on `this` once it is suspended.
Future<void> NewsInboxRefreshController::refreshLoop(
    std::weak_ptr<NewsInboxRefreshController> self) {
  while (true) {
    Future<void> action = Future<void>::ready();
    {
      // The strong pointer lives only inside this block. Held across the co_await, it would keep
      // the controller alive for as long as the requests take.
      auto controller = self.lock();
      if (!controller) co_return;
      action = controller->refresh_();
    }
    bool failed = false;
    try {
      co_await action;
    } catch (...) {
      // The error ends here, so callers see the future complete normally.
      failed = true;
    }
    // The controller may have been destroyed during the wait, so it is locked anew.
    auto controller = self.lock();
    if (!controller) co_return;
    if (!failed) {
      controller->lastRefreshFailed_ = false;
      co_return;
    }
    if (controller->disposed_) co_return;
    if (!controller->tokenRefreshedDuringRefresh_) {
      // The token did not change during the reload. The flag lets the next renewal start another
      // one.
      controller->lastRefreshFailed_ = true;
      co_return;
    }
    // The failure may have been the old token's: try once more with the new one.
    controller->tokenRefreshedDuringRefresh_ = false;
    // The minute now counts from the retry. As the renewal flag is down again, a further round
    // needs another renewal during this one.
    controller->lastRefreshStartedAt_ = controller->clock_->now();
  }
}

// Can run twice, from the provider and again from the destructor; the reset id keeps the listener
// from being removed a second time. A reload under way is not stopped, but it is not repeated
// after a failure.
void NewsInboxRefreshController::dispose() {
  disposed_ = true;
  if (lifecycleListener_ && lifecycle_) lifecycle_->removeListener(*lifecycleListener_);
  lifecycleListener_.reset();
}

namespace {

// Both reloads are started before the wait, so they run side by side. The container is not owned
// and must outlive the call.
Future<void> refreshBoth(base::state::ProviderContainer* container) {
  std::vector<Future<void>> both = {
      base::state::readNotifier(*container, newsFeedProvider).refresh(),
      base::state::readNotifier(*container, notificationInboxProvider).refresh(),
  };
  return base::async::waitAll(std::move(both));
}

}  // namespace

const base::state::Provider<std::shared_ptr<NewsInboxRefreshController>>
    newsInboxRefreshControllerProvider(
        "newsInboxRefreshControllerProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<NewsInboxRefreshController> {
          // A new repository means a new controller. A token renewal keeps the repository, so the
          // controller and its failure flag survive it.
          if (!ref.watch(newsInboxRepositoryProvider)) return nullptr;
          base::state::ProviderContainer* container = &ref.container();
          auto controller = std::make_shared<NewsInboxRefreshController>(
              [container] { return refreshBoth(container); }, ref.read(bootstrap::clockProvider),
              ref.read(settings::appLifecycleEventsProvider));
          std::weak_ptr<NewsInboxRefreshController> weak = controller;
          ref.listen(
              session::sessionControllerProvider,
              [weak](const std::optional<base::state::AsyncValue<session::SessionState>>& prev,
                     const base::state::AsyncValue<session::SessionState>& next) {
                if (!prev) return;
                const session::SessionState* before = prev->valueOrNull();
                const session::SessionState* after = next.valueOrNull();
                auto authenticated = [](const session::SessionState* s) {
                  return s != nullptr && s->status == session::SessionStatus::authenticated;
                };
                if (!authenticated(before) || !authenticated(after)) return;
                // Only a new token within one session is a renewal: s1 with t1 to s1 with t2
                // passes, s1 to s2 does not.
                if (before->sessionId != after->sessionId ||
                    before->accessToken == after->accessToken) {
                  return;
                }
                if (auto controller = weak.lock()) controller->onAccessTokenRefreshed();
              });
          // This strong pointer keeps the controller alive until the provider is disposed.
          ref.onDispose([controller] { controller->dispose(); });
          // start() uses weak_from_this(), so it can only be called once the shared_ptr exists,
          // not in the constructor.
          controller->start();
          return controller;
        });

}  // namespace clientcore::notifications
