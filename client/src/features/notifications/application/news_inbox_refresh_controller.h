#pragma once

// Reloads both feeds when the app comes back to the foreground, at most once a minute, and once
// more after a failed reload as soon as the access token has been renewed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/features/settings/application/network_trust.h"

namespace clientcore::notifications {

class NewsInboxRefreshController : public std::enable_shared_from_this<NewsInboxRefreshController> {
 public:
  using RefreshAction = std::function<base::async::Future<void>()>;
  static constexpr std::chrono::seconds kMinimumInterval{60};

  NewsInboxRefreshController(RefreshAction refresh, std::shared_ptr<const base::time::Clock> clock,
                             std::shared_ptr<settings::AppLifecycleEvents> lifecycle);
  ~NewsInboxRefreshController();

  // Listens for the app's return to the foreground.
  void start();
  // Never fails: a failure is remembered for the next token renewal.
  base::async::Future<void> onResume();
  base::async::Future<void> onAccessTokenRefreshed();
  void dispose();

  bool lastRefreshFailed() const { return lastRefreshFailed_; }

 private:
  base::async::Future<void> runRefresh();
  static base::async::Future<void> refreshLoop(std::weak_ptr<NewsInboxRefreshController> self);
  bool refreshRunning() const { return running_ && !running_->isDone(); }

  RefreshAction refresh_;
  std::shared_ptr<const base::time::Clock> clock_;
  std::shared_ptr<settings::AppLifecycleEvents> lifecycle_;
  std::optional<std::chrono::system_clock::time_point> lastRefreshStartedAt_;
  std::optional<base::async::Future<void>> running_;
  std::optional<int> lifecycleListener_;
  bool disposed_ = false;
  bool lastRefreshFailed_ = false;
  bool tokenRefreshedDuringRefresh_ = false;
};

// The controller of the signed-in session, none while signed out; a new session gets a new one.
extern const base::state::Provider<std::shared_ptr<NewsInboxRefreshController>>
    newsInboxRefreshControllerProvider;

}  // namespace clientcore::notifications
