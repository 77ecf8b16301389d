/*
 * Checks how the account route's state turns a session into page inputs. The fixture's make()
 * seeds a session, replaces the account and subscription snapshot families with scripted streams,
 * and passes in sign-out and refresh callbacks that record their calls. A test then pushes stream
 * entries, changes the session or completes the sign-out, drains the fake loop, and reads key(),
 * inputs(), the router's location and the recorded events. Draining matters: results are read
 * after the loop has gone idle.
 */
#include "client/app/account_route_container.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::app {
namespace {

using session::SessionState;
using Key = AuthenticatedCacheKey;

// A session controller whose starting session is chosen by the test. The value is static because
// the provider's factory takes no arguments, so make() has to assign it before the container
// builds the controller.
class SettableSession final : public session::SessionController {
 public:
  static inline SessionState initial;
  base::async::Future<SessionState> build(base::state::Ref&) override {
    return base::async::Future<SessionState>::ready(initial);
  }
};

// A complete signed-in session, from which tests remove or change one field at a time. The session
// id is stored exactly as given, so surrounding blanks reach the code under test.
SessionState authenticated(std::string token, std::string sessionId) {
  SessionState s;
  s.status = session::SessionStatus::authenticated;
  s.accessToken = std::move(token);
  s.sessionId = std::move(sessionId);
  s.authMethod = session::AuthMethod::browserAuth;
  return s;
}

// One scripted stream per family member, so a test sees which members listen and which stopped.
template <typename T>
struct Members {
  // An entry stays here after its stream is cancelled, so `events` tells who is still listened to,
  // not this map. Opening the same key again replaces the entry, which lets a test call make()
  // more than once with one session.
  std::map<Key, base::async::StreamController<T>> streams;
  std::vector<std::string> events;
  base::async::Stream<T> open(const Key& key) {
    base::async::StreamController<T> c;
    std::string name = key.accessToken + "/" + key.sessionId;
    // Both callbacks are set before the controller is copied into the map. The test adds entries
    // through that copy while the stream comes from the local one, so the two must share one
    // underlying stream. The captured `this` means Members has to outlive the container that
    // listens.
    c.setOnListen([this, name] { events.push_back("listen " + name); });
    c.setOnCancel([this, name] { events.push_back("cancel " + name); });
    streams.insert_or_assign(key, c);
    return c.stream();
  }
};

class AccountRouteContainerTest : public ::testing::Test {
 protected:
  void make(SessionState session) {
    SettableSession::initial = std::move(session);
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        session::sessionControllerProvider.overrideWith(
            [] { return std::make_shared<SettableSession>(); }),
        _accountSnapshotProvider.overrideWith([this](const Key& key) {
          // The outer lambda runs for a key and returns the builder for that one family member, so
          // a new token gets a stream of its own.
          return [this, key](base::state::Ref& ref) {
            // The override supplies the member's whole body, so the disposal rule is applied here
            // as well. The "cancel" events in the rotation test depend on it.
            _disposeWhenUnlistened(ref);
            return accounts.open(key);
          };
        }),
        _subscriptionSnapshotProvider.overrideWith([this](const Key& key) {
          return [this, key](base::state::Ref& ref) {
            _disposeWhenUnlistened(ref);
            return subscriptions.open(key);
          };
        }),
    });
    // One callback serves both sign-outs, with the flag telling them apart. It hands out the
    // future of whatever completer is current at the time of the call, so a test that needs a
    // fresh pending sign-out replaces `revokeDone` first.
    AccountSessionActions actions{[this](bool allDevices) {
                                    revokes.push_back(allDevices);
                                    return revokeDone.future();
                                  },
                                  [this] {
                                    ++refreshes;
                                    return base::async::Future<void>::ready();
                                  }};
    state = AccountRouteContainerState::create(*container, router, actions, [this] { ++builds; });
    loop.runUntilIdle();
  }
  // Sets the session on the live controller, as opposed to make(), which decides what build()
  // returns.
  void setSession(SessionState s) {
    base::state::readNotifier(*container, session::sessionControllerProvider)
        .setState(base::state::AsyncValue<SessionState>::data(std::move(s)));
    loop.runUntilIdle();
  }
  static account::AccountCacheEntry accountEntry(std::string userId, bool cached) {
    account::AccountCacheEntry e;
    e.snapshot.userId = std::move(userId);
    e.isCached = cached;
    return e;
  }
  static subscription::SubscriptionCacheEntry subscriptionEntry(bool cached) {
    subscription::SubscriptionCacheEntry e;
    e.isCached = cached;
    e.fetchedAt = base::time::UtcMicros(std::chrono::seconds(1'800'000'000));
    return e;
  }
  // The state goes before the container it was created from, and the last drain lets pending
  // callbacks run while the streams and the loop still exist. The null check and the resets allow
  // a second call, which happens when a test calls this by hand.
  void TearDown() override {
    if (state) state->unmount();
    state.reset();
    container.reset();
    loop.runUntilIdle();
  }

  // Members are destroyed in reverse order, so the loop and the streams are declared ahead of the
  // container and state that use them.
  base::async::FakeEventLoop loop;
  Members<account::AccountCacheEntry> accounts;
  Members<subscription::SubscriptionCacheEntry> subscriptions;
  std::vector<bool> revokes;
  base::async::Completer<void> revokeDone;
  int refreshes = 0;
  int builds = 0;
  std::shared_ptr<AppRouter> router = std::make_shared<AppRouter>(
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  std::unique_ptr<base::state::ProviderContainer> container;
  std::shared_ptr<AccountRouteContainerState> state;
};

TEST(AuthenticatedCacheKeyTest, OnlyACompleteSignedInSessionHasAKey) {
  SessionState noToken = authenticated("at", "sid");
  noToken.accessToken.reset();
  SessionState noId = authenticated("at", "sid");
  noId.sessionId.reset();
  SessionState signedOut = authenticated("at", "sid");
  signedOut.status = session::SessionStatus::signedOut;
  // The id is trimmed before it is judged: " sid\t" becomes "sid", while " \t" becomes empty and
  // counts as missing.
  EXPECT_EQ(Key::of(authenticated("at", " sid\t")), (Key{"at", "sid"}));
  EXPECT_EQ(Key::of(authenticated("at", " \t")), std::nullopt);
  EXPECT_EQ(Key::of(authenticated("at", "")), std::nullopt);
  EXPECT_EQ(Key::of(noToken), std::nullopt);
  EXPECT_EQ(Key::of(noId), std::nullopt);
  EXPECT_EQ(Key::of(signedOut), std::nullopt);
  EXPECT_EQ(Key::of(std::nullopt), std::nullopt);
}

TEST_F(AccountRouteContainerTest, BlankSessionIdGivesNoKeyNoStreamsAndNoRefresh) {
  make(authenticated("at", "   "));
  EXPECT_EQ(state->key(), std::nullopt);
  EXPECT_TRUE(accounts.events.empty());
  EXPECT_TRUE(subscriptions.events.empty());
  EXPECT_FALSE(state->inputs().refresh);
  EXPECT_EQ(state->inputs().account, std::nullopt);
  EXPECT_EQ(state->inputs().subscription, std::nullopt);
  // The sign-in method comes from the session, not from the key, so it is reported even though the
  // blank id leaves no key.
  EXPECT_EQ(state->inputs().authMethod, session::AuthMethod::browserAuth);
  EXPECT_EQ(state->inputs().subscriptionRefreshInterval, std::chrono::seconds(900));
}

TEST_F(AccountRouteContainerTest, TokenRotationSwitchesStreamsAndDisposesTheOldMembers) {
  make(authenticated("at-1", " sid "));
  ASSERT_EQ(state->key(), (Key{"at-1", "sid"}));
  accounts.streams.at(Key{"at-1", "sid"}).add(accountEntry("u-1", false));
  subscriptions.streams.at(Key{"at-1", "sid"}).add(subscriptionEntry(false));
  loop.runUntilIdle();
  ASSERT_TRUE(state->inputs().account);
  EXPECT_EQ(state->inputs().account->userId, "u-1");
  EXPECT_TRUE(state->inputs().subscriptionFetchedAt);
  ASSERT_TRUE(state->inputs().refresh);
  state->inputs().refresh();
  EXPECT_EQ(refreshes, 1);

  // The session id is unchanged, but the token is part of the key, so this alone moves both
  // subscriptions to new family members.
  setSession(authenticated("at-2", "sid"));
  EXPECT_EQ(state->key(), (Key{"at-2", "sid"}));
  // The old member is cancelled before the new one is listened to, and each exactly once.
  EXPECT_EQ(accounts.events,
            (std::vector<std::string>{"listen at-1/sid", "cancel at-1/sid", "listen at-2/sid"}));
  EXPECT_EQ(subscriptions.events,
            (std::vector<std::string>{"listen at-1/sid", "cancel at-1/sid", "listen at-2/sid"}));
  // The new key's streams have said nothing yet: the old key's data is not shown.
  EXPECT_EQ(state->inputs().account, std::nullopt);
  EXPECT_EQ(state->inputs().subscription, std::nullopt);

  // A stream error shows as no data.
  accounts.streams.at(Key{"at-2", "sid"})
      .addError(std::make_exception_ptr(std::runtime_error("down")));
  loop.runUntilIdle();
  EXPECT_EQ(state->inputs().account, std::nullopt);

  setSession(SessionState::signedOut());
  EXPECT_EQ(state->key(), std::nullopt);
  EXPECT_EQ(accounts.events.back(), "cancel at-2/sid");
  EXPECT_EQ(subscriptions.events.back(), "cancel at-2/sid");
  EXPECT_FALSE(state->inputs().refresh);
  EXPECT_EQ(state->inputs().authMethod, session::AuthMethod::unknown);
}

// The account's mark decides whenever an account entry has arrived, and the subscription's mark
// counts only without one. With account false and subscription true the answer is therefore false.
// An empty optional in a row means that stream stays silent.
TEST_F(AccountRouteContainerTest, CachedFlagPrecedence) {
  struct Row {
    const char* name;
    std::optional<bool> accountCached;
    std::optional<bool> subscriptionCached;
    bool want;
  };
  const std::vector<Row> rows = {
      {"cached account over a fresh subscription", true, false, true},
      {"fresh account over a cached subscription", false, true, false},
      {"no account: the subscription's mark", std::nullopt, true, true},
      {"nothing yet", std::nullopt, std::nullopt, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    make(authenticated("at", "sid"));
    if (r.accountCached) {
      accounts.streams.at(Key{"at", "sid"}).add(accountEntry("u", *r.accountCached));
    }
    if (r.subscriptionCached) {
      subscriptions.streams.at(Key{"at", "sid"}).add(subscriptionEntry(*r.subscriptionCached));
    }
    loop.runUntilIdle();
    EXPECT_EQ(state->inputs().showingCachedData, r.want);
    // Ends this row's container by hand, so the next make() starts with no entries left over from
    // it.
    TearDown();
  }
}

TEST_F(AccountRouteContainerTest, SignOutNavigatesOnlyWhileMounted) {
  make(authenticated("at", "sid"));
  router->go("/account");
  auto first = state->inputs().signOutThisDevice();
  revokeDone.complete();
  loop.runUntilIdle();
  EXPECT_FALSE(first.hasError());
  EXPECT_EQ(router->location(), "/onboarding");

  // Back to a page other than the sign-out target, so a navigation by the second sign-out would be
  // visible.
  router->go("/account");
  // The first completer is already used up, and the callback takes its future when called, so the
  // new one must be in place before signOutAllDevices().
  revokeDone = base::async::Completer<void>();
  auto second = state->inputs().signOutAllDevices();
  // Unmounted between the request and its completion: the future still succeeds, but the location
  // must not change.
  state->unmount();
  revokeDone.complete();
  loop.runUntilIdle();
  EXPECT_FALSE(second.hasError());
  EXPECT_EQ(router->location(), "/account");
  EXPECT_EQ(revokes, (std::vector<bool>{false, true}));

  // A failed sign-out stays where it is and reaches the page.
  make(authenticated("at", "sid"));
  router->go("/account");
  revokeDone = base::async::Completer<void>();
  auto failed = state->inputs().signOutThisDevice();
  revokeDone.completeError(std::make_exception_ptr(std::runtime_error("refused")));
  loop.runUntilIdle();
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(router->location(), "/account");
}

}  // namespace
}  // namespace clientcore::app
