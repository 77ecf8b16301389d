/*
 * Gathers session, account, subscription and referral state into the single set of inputs that the
 * account page reads. Listeners on the session, the referral and the two streams of the current
 * key all lead into build(), which reads every source again and replaces the inputs as a whole.
 * The session decides the key, and the key decides which streams are open. Callbacks and pending
 * sign-outs hold the view weakly, so none of them keeps it alive.
 */
#include "client/app/account_route_container.h"

#include "client/src/core/runtime/reading_rules.h"
#include "client/src/features/account/application/client_referral_provider.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/subscription/data/subscription_repository.h"

namespace clientcore::app {

// Trimming comes before the emptiness check, so " ab " and "ab" give the same key and a session id
// of spaces gives none. The access token only has to be present and goes into the key unchanged.
std::optional<AuthenticatedCacheKey> AuthenticatedCacheKey::of(
    const std::optional<session::SessionState>& s) {
  if (!s || s->status != session::SessionStatus::authenticated || !s->accessToken) {
    return std::nullopt;
  }
  if (!s->sessionId) return std::nullopt;
  std::string sessionId(runtime::trimUnicode(*s->sessionId));
  if (sessionId.empty()) return std::nullopt;
  return AuthenticatedCacheKey{*s->accessToken, std::move(sessionId)};
}

// The callback keeps ref by reference, so ref has to outlive it.
void _disposeWhenUnlistened(base::state::Ref& ref) {
  ref.onCancel([&ref] { ref.invalidateSelf(); });
}

const base::state::Family<base::state::StreamProvider<account::AccountCacheEntry>,
                          AuthenticatedCacheKey>
    _accountSnapshotProvider("_accountSnapshotProvider", [](const AuthenticatedCacheKey& key) {
      // key is copied because this inner function can run after the outer call and its reference
      // parameter have ended.
      return [key](base::state::Ref& ref) {
        _disposeWhenUnlistened(ref);
        return ref.watch(account::accountRepositoryProvider)->watch(key.accessToken, key.sessionId);
      };
    });

const base::state::Family<base::state::StreamProvider<subscription::SubscriptionCacheEntry>,
                          AuthenticatedCacheKey>
    _subscriptionSnapshotProvider("_subscriptionSnapshotProvider",
                                  [](const AuthenticatedCacheKey& key) {
                                    return [key](base::state::Ref& ref) {
                                      _disposeWhenUnlistened(ref);
                                      return ref
                                          .watch(subscription::subscriptionRepositoryProvider)
                                          ->watch(key.accessToken, key.sessionId);
                                    };
                                  });

namespace {

// Waits for the session result and drops it, so that a refresh fits the Future<void> that
// AccountSessionActions::refresh returns.
base::async::Future<void> ended(base::async::Future<session::SessionState> f) { co_await f; }

}  // namespace

// Both functions keep a reference to the container, which must outlive them, and look the
// controller up at each call.
AccountSessionActions AccountSessionActions::of(base::state::ProviderContainer& container) {
  return AccountSessionActions{
      [&container](bool allDevices) {
        return base::state::readNotifier(container, session::sessionControllerProvider)
            .revoke(allDevices);
      },
      [&container] {
        return ended(
            base::state::readNotifier(container, session::sessionControllerProvider).refresh());
      }};
}

AccountRouteContainerState::AccountRouteContainerState(base::state::ProviderContainer& container,
                                                       std::weak_ptr<AppRouter> router,
                                                       AccountSessionActions session,
                                                       std::function<void()> changed)
    : container_(container),
      router_(std::move(router)),
      session_(std::move(session)),
      changed_(std::move(changed)) {}

AccountRouteContainerState::~AccountRouteContainerState() { unmount(); }

std::shared_ptr<AccountRouteContainerState> AccountRouteContainerState::create(
    base::state::ProviderContainer& container, std::weak_ptr<AppRouter> router,
    AccountSessionActions session, std::function<void()> changed) {
  // start() has to wait until a shared_ptr owns the object: inside the constructor
  // weak_from_this() would be empty and no listener could ever lock it.
  auto self = std::shared_ptr<AccountRouteContainerState>(new AccountRouteContainerState(
      container, std::move(router), std::move(session), std::move(changed)));
  self->start();
  return self;
}

void AccountRouteContainerState::start() {
  std::weak_ptr<AccountRouteContainerState> weak = weak_from_this();
  sessionSubscription_ =
      container_.listen(session::sessionControllerProvider, [weak](const auto&, const auto&) {
        if (auto self = weak.lock()) self->build();
      });
  referralSubscription_ =
      container_.listen(account::clientReferralProvider, [weak](const auto&, const auto&) {
        if (auto self = weak.lock()) self->build();
      });
  // Fills the inputs before create() returns, so the changed callback first runs while the caller
  // does not yet have the pointer.
  build();
}

void AccountRouteContainerState::unmount() {
  if (!mounted_) return;
  // Cleared before the subscriptions close, so a build() reached from here on returns at once. The
  // last inputs stay readable.
  mounted_ = false;
  sessionSubscription_.close();
  referralSubscription_.close();
  accountSubscription_.close();
  subscriptionSubscription_.close();
}

base::async::Future<void> AccountRouteContainerState::signOut(
    std::weak_ptr<AccountRouteContainerState> weak, base::async::Future<void> revoke) {
  co_await revoke;
  // Once the view is gone the route gate takes the router there as the session signs out.
  auto self = weak.lock();
  // Locking alone is not enough, as an owner may still hold the state after unmount().
  if (!self || !self->mounted_) co_return;
  if (auto router = self->router_.lock()) router->go("/onboarding");
}

void AccountRouteContainerState::build() {
  if (!mounted_) return;
  std::optional<session::SessionState> session;
  {
    auto state = container_.read(session::sessionControllerProvider);
    if (const auto* v = state.valueOrNull()) session = *v;
  }
  auto key = AuthenticatedCacheKey::of(session);
  // The token is part of the key: when it goes from "t1" to "t2" under the same session id, both
  // streams are reopened. A session change that leaves token and id alone keeps them running.
  if (key != key_) {
    // The old key's members lose their last listener here and drop their streams.
    accountSubscription_.close();
    subscriptionSubscription_.close();
    // Set before the new listeners are added, so a build() entered from one of them finds the key
    // unchanged and does not open the streams again.
    key_ = key;
    if (key_) {
      std::weak_ptr<AccountRouteContainerState> weak = weak_from_this();
      accountSubscription_ =
          container_.listen(_accountSnapshotProvider(*key_), [weak](const auto&, const auto&) {
            if (auto self = weak.lock()) self->build();
          });
      subscriptionSubscription_ =
          container_.listen(_subscriptionSnapshotProvider(*key_), [weak](const auto&, const auto&) {
            if (auto self = weak.lock()) self->build();
          });
    }
  }

  std::optional<account::AccountCacheEntry> accountEntry;
  std::optional<subscription::SubscriptionCacheEntry> subscriptionEntry;
  if (key_) {
    // Errors of either stream read as no data.
    auto a = container_.read(_accountSnapshotProvider(*key_));
    // A value that is also marked as loading is left out too, while the session and the referral
    // take whatever valueOrNull() gives.
    if (a.hasValue() && !a.isLoading() && !a.hasError()) accountEntry = a.requireValue();
    auto s = container_.read(_subscriptionSnapshotProvider(*key_));
    if (s.hasValue() && !s.isLoading() && !s.hasError()) subscriptionEntry = s.requireValue();
  }
  std::optional<account::ClientReferral> referral;
  {
    auto r = container_.read(account::clientReferralProvider);
    if (const auto* v = r.valueOrNull()) referral = *v;
  }

  std::weak_ptr<AccountRouteContainerState> weak = weak_from_this();
  AccountRouteInputs next;
  // The actions carry their own copy of revoke, so the call still goes out after the view is gone
  // and only the navigation is skipped.
  auto revoke = session_.revoke;
  next.signOutThisDevice = [weak, revoke] { return signOut(weak, revoke(false)); };
  next.signOutAllDevices = [weak, revoke] { return signOut(weak, revoke(true)); };
  if (key_) next.refresh = session_.refresh;
  if (accountEntry) next.account = accountEntry->snapshot;
  if (subscriptionEntry) {
    next.subscription = subscriptionEntry->snapshot;
    next.subscriptionFetchedAt = subscriptionEntry->fetchedAt;
  }
  // The account entry decides alone when there is one: a fresh account beside a cached
  // subscription gives false. The subscription's flag counts only without an account entry.
  next.showingCachedData = accountEntry        ? accountEntry->isCached
                           : subscriptionEntry ? subscriptionEntry->isCached
                                               : false;
  if (referral) {
    next.referralCode = referral->code;
    next.referralWebLink = referral->webLink;
  }
  next.authMethod = session ? session->authMethod : session::AuthMethod::unknown;
  // Starting from an empty set keeps data of an earlier key from lingering, and the move comes
  // before the callback so that it sees the new inputs.
  inputs_ = std::move(next);
  if (changed_) changed_();
}

}  // namespace clientcore::app
