#pragma once

// The "/account" branch's view: the signed-in session as a cache key, the account and
// subscription snapshots streamed for that key, and the account page's actions.

#include <chrono>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/state/providers.h"
#include "client/app/router/app_router.h"
#include "client/app/router/route_pages.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/subscription/data/subscription_cache_records.h"

namespace clientcore::app {

// The identity of a signed-in session for the snapshot streams.
struct AuthenticatedCacheKey {
  std::string accessToken;
  std::string sessionId;  // trimmed, never empty

  // None unless the session is authenticated with an access token and a session id that is not
  // blank.
  static std::optional<AuthenticatedCacheKey> of(const std::optional<session::SessionState>& s);
  auto operator<=>(const AuthenticatedCacheKey&) const = default;
};

// Drops a family member's state, and with it its stream, once its last listener leaves.
void _disposeWhenUnlistened(base::state::Ref& ref);

extern const base::state::Family<base::state::StreamProvider<account::AccountCacheEntry>,
                                 AuthenticatedCacheKey>
    _accountSnapshotProvider;
extern const base::state::Family<base::state::StreamProvider<subscription::SubscriptionCacheEntry>,
                                 AuthenticatedCacheKey>
    _subscriptionSnapshotProvider;

// Everything the account page is given.
struct AccountRouteInputs {
  RouteAction signOutThisDevice;
  RouteAction signOutAllDevices;
  RouteAction refresh;  // empty without a key
  std::optional<account::AccountSnapshot> account;
  std::optional<subscription::SubscriptionSnapshot> subscription;
  bool showingCachedData = false;
  std::optional<std::string> referralCode;
  std::optional<std::string> referralWebLink;
  session::AuthMethod authMethod = session::AuthMethod::unknown;
  std::optional<base::time::UtcMicros> subscriptionFetchedAt;
  std::chrono::seconds subscriptionRefreshInterval{900};
};

// The session calls of the page's actions.
struct AccountSessionActions {
  std::function<base::async::Future<void>(bool allDevices)> revoke;
  std::function<base::async::Future<void>()> refresh;
  // Through the container's session controller.
  static AccountSessionActions of(base::state::ProviderContainer& container);
};

// What the view builds, without a display: it follows the session, the key's two streams and the
// referral, and calls `changed` after each new set of inputs.
class AccountRouteContainerState : public std::enable_shared_from_this<AccountRouteContainerState> {
 public:
  static std::shared_ptr<AccountRouteContainerState> create(
      base::state::ProviderContainer& container, std::weak_ptr<AppRouter> router,
      AccountSessionActions session, std::function<void()> changed = {});
  ~AccountRouteContainerState();

  const AccountRouteInputs& inputs() const { return inputs_; }
  const std::optional<AuthenticatedCacheKey>& key() const { return key_; }
  // The view is gone: nothing more is built and a sign-out that ends later does not navigate.
  void unmount();

 private:
  AccountRouteContainerState(base::state::ProviderContainer& container,
                             std::weak_ptr<AppRouter> router, AccountSessionActions session,
                             std::function<void()> changed);
  void start();
  void build();
  static base::async::Future<void> signOut(std::weak_ptr<AccountRouteContainerState> weak,
                                           base::async::Future<void> revoke);

  base::state::ProviderContainer& container_;
  std::weak_ptr<AppRouter> router_;
  AccountSessionActions session_;
  std::function<void()> changed_;
  bool mounted_ = true;
  std::optional<AuthenticatedCacheKey> key_;
  AccountRouteInputs inputs_;
  base::state::ProviderSubscription sessionSubscription_;
  base::state::ProviderSubscription referralSubscription_;
  base::state::ProviderSubscription accountSubscription_;
  base::state::ProviderSubscription subscriptionSubscription_;
};

}  // namespace clientcore::app
