/*
 * Runs the root state against a fake event loop, with the session, lifecycle, scheduler, update
 * check and tunnel replaced by test doubles. The make() helper builds the container and must come
 * before create(), and time moves only when a test advances the loop. Several doubles fail on
 * purpose, so that a refresh which was started can be recognised by its printed failure line or by
 * a recorded reason. The tests cover the polls, the connection refresh, resuming, the start-up
 * pages and disposal.
 */
#include "client/app/vantorell_app_state.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/app/router/route_gate.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/onboarding/application/client_onboarding_state.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/vpn/application/release_smoke_selection.h"
#include "client/src/features/vpn/application/testing/scripted_tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::app {
namespace {

using namespace std::chrono;
using session::SessionState;

// The session as a test sets it.
class FakeSession final : public session::SessionController {
 public:
  // Static because the provider creates the controller itself. It has to be set before the
  // container first builds the session, which make() takes care of.
  static inline SessionState initial;
  base::async::Future<SessionState> build(base::state::Ref&) override {
    return base::async::Future<SessionState>::ready(initial);
  }
};

// The first run's state, read when the test says so.
class FakeFirstRun final : public onboarding::ClientFirstRunController {
 public:
  // Filled when the controller is built, so having a value proves that the first run's state was
  // asked for. The test completes it to end the wait.
  static inline std::optional<base::async::Completer<onboarding::ClientFirstRunState>> reading;
  base::async::Future<onboarding::ClientFirstRunState> build(base::state::Ref&) override {
    reading.emplace();
    return reading->future();
  }
};

// An id is the listener's position in the vector. Removal blanks the slot instead of erasing it,
// so other ids stay valid and an empty vector means that nobody ever registered.
class FakeLifecycle final : public settings::AppLifecycleEvents {
 public:
  std::optional<settings::AppLifecycleState> lastState() const override { return std::nullopt; }
  int addListener(std::function<void(settings::AppLifecycleState)> l) override {
    listeners.push_back(std::move(l));
    return static_cast<int>(listeners.size()) - 1;
  }
  void removeListener(int id) override { listeners.at(id) = nullptr; }
  void emit(settings::AppLifecycleState s) {
    for (auto& l : listeners) {
      if (l) l(s);
    }
  }
  std::vector<std::function<void(settings::AppLifecycleState)>> listeners;
};

// Notes the reason, then fails. _refreshSubscription() therefore stops before the shell snapshot,
// and each accepted request also leaves a "[SUBSCRIPTION] Foreground refresh failed: StateError"
// line.
class RecordingScheduler final : public subscription::SubscriptionRefreshScheduler {
 public:
  std::vector<std::string> sources;
  base::async::Future<subscription::SubscriptionRefreshResult> refreshIfDue(
      std::string, std::string, std::string source,
      subscription::SubscriptionRefreshOptions) override {
    sources.push_back(source);
    return base::async::Future<subscription::SubscriptionRefreshResult>::failed(
        std::make_exception_ptr(base::async::StateError("unused")));
  }
  subscription::SubscriptionRefreshStatus status() const override { return {}; }
};

struct RecordingUpdates {
  std::vector<std::string> reasons;
};

// Throws from the first call that start() makes, which stops creation before anything is
// registered.
class ConflictingSmoke final : public vpn::ReleaseSmokeRunners {
 public:
  void validateSelection() override { throw base::async::StateError("two runners selected"); }
};

// Carries everything _refreshSubscription() asks for. A test passes a blank id to fail just that
// condition.
SessionState authenticated(std::string sessionId = "sid-1") {
  SessionState s;
  s.status = session::SessionStatus::authenticated;
  s.accessToken = "at";
  s.sessionId = std::move(sessionId);
  return s;
}

class AppStateTest : public ::testing::Test {
 protected:
  // Reads firstRun and firstRunRead while building the overrides, so a test has to set both before
  // calling this. Changing them afterwards does not affect the container already made.
  void make(SessionState session, std::vector<base::state::Override> extra = {}) {
    FakeSession::initial = std::move(session);
    platform::BuildSettings settings;
    settings.apiBaseUrl = "https://vantorell.app/v1";
    settings.webBaseUrl = "https://vantorell.app";
    settings.flavor = "dev";
    std::vector<base::state::Override> o = {
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(settings)),
        product_truth::compiledClientProductContractProvider.overrideWithValue(
            product_truth::compiledClientProductContractForRuntime("direct", "linux")),
        session::sessionControllerProvider.overrideWith(
            [] { return std::make_shared<FakeSession>(); }),
        session::browser_auth_broker::browserAuthBrokerProvider.overrideWith(
            [this](base::state::Ref&) {
              // Counts how often the broker is built, to show that start-up asks for it without
              // any page doing so.
              ++brokersMade;
              return std::shared_ptr<session::browser_auth_broker::BrowserAuthBroker>();
            }),
        settings::appLifecycleEventsProvider.overrideWithValue(lifecycle),
        subscription::subscriptionRefreshSchedulerProvider.overrideWithValue(scheduler),
        clientUpdateForegroundCheckProvider.overrideWithValue(
            ClientUpdateForegroundCheck([this](std::string reason) {
              updates->reasons.push_back(reason);
              return base::async::Future<void>::ready();
            })),
        vpn::tunnelControllerProvider.overrideWith([this] { return tunnel; }),
        // The desktop host: the quick-connect handler is installed on it and nothing answers.
        tunnel::appMessengerProvider.overrideWithValue(
            static_cast<engine::BinaryMessenger*>(&messenger)),
        session::sessionRepositoryProvider.overrideWith(
            [](base::state::Ref&) -> std::shared_ptr<session::SessionRepository> {
              // The start-up refresh always ends here, which is why "app_started" does not appear
              // among the recorded reasons in these tests.
              throw base::async::StateError("no repository");
            }),
        // A refresh of the active runtime shows as its console line.
        vpn::vpnConnectionCoordinatorProvider.overrideWith(
            [](base::state::Ref&) -> std::shared_ptr<vpn::VpnConnectionCoordinator> {
              // The message holds the word "coordinator" so that a test can check that only the
              // type name reaches the console.
              throw base::async::TimeoutException("coordinator", seconds(1));
            }),
    };
    // Either the real status provider works from FakeFirstRun, or the status is fixed and no
    // first-run state has to be read.
    o.push_back(firstRunRead ? onboarding::clientFirstRunControllerProvider.overrideWith(
                                   [] { return std::make_shared<FakeFirstRun>(); })
                             : clientFirstRunRouteStatusProvider.overrideWithValue(firstRun));
    for (auto& e : extra) o.push_back(std::move(e));
    container = std::make_unique<base::state::ProviderContainer>(std::move(o));
  }
  // Searching backwards from position 0 can match only at the start, so this counts the lines that
  // begin with the prefix.
  int count(const std::string& prefix) {
    return static_cast<int>(std::count_if(printed.begin(), printed.end(),
                                          [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // The state refers to the container and so goes first. The last loop run lets queued work finish
  // while the fixture's members still exist.
  void TearDown() override {
    if (state) state->dispose();
    state.reset();
    container.reset();
    loop.runUntilIdle();
  }

  // Declared first, so it is built before the members below and destroyed after them.
  base::async::FakeEventLoop loop;
  tunnel::testing::SilentMessenger messenger;
  std::vector<std::string> printed;
  // Declared after the list it writes to, so the sink is gone before the list is.
  platform::ScopedConsolePrintSink sink{[this](std::string_view l) { printed.emplace_back(l); }};
  ClientFirstRunRouteStatus firstRun = ClientFirstRunRouteStatus::complete;
  // The first run's state from FakeFirstRun instead of the fixed status above.
  bool firstRunRead = false;
  std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
  std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
  std::shared_ptr<RecordingUpdates> updates = std::make_shared<RecordingUpdates>();
  std::shared_ptr<vpn::testing::ScriptedTunnelController> tunnel =
      std::make_shared<vpn::testing::ScriptedTunnelController>();
  std::unique_ptr<base::state::ProviderContainer> container;
  int brokersMade = 0;
  std::shared_ptr<VantorellAppState> state;
};

TEST(ConnectedRuntimeKeyTest, Table) {
  using tunnel::TunnelSnapshot;
  // Times are given in microseconds, the unit in which the key prints them.
  auto at = [](int64_t micros) { return tunnel::UtcTime(microseconds(micros)); };
  struct Row {
    const char* name;
    TunnelSnapshot s;
    std::optional<std::string> want;
  };
  auto snap = [](std::optional<std::string> server, std::optional<std::string> selected,
                 std::optional<std::string> protocol, std::optional<tunnel::UtcTime> since) {
    TunnelSnapshot s = tunnel::idleTunnelSnapshot();
    s.serverId = std::move(server);
    s.selectedProtocol = std::move(selected);
    s.protocol = std::move(protocol);
    s.connectedSince = since;
    return s;
  };
  // The rows cover trimming, the fallback to the plain protocol, the placeholder for a missing
  // time and the two ways to get no key: all parts absent, or only blank ones.
  const std::vector<Row> rows = {
      {"trimmed parts", snap(" de-1 ", " vless ", "awg", at(1700000000123456)),
       "de-1|vless|1700000000123456"},
      {"protocol fallback", snap("de-1", std::nullopt, " awg ", at(5)), "de-1|awg|5"},
      {"no connection time", snap("de-1", "vless", std::nullopt, std::nullopt),
       "de-1|vless|missing_connected_since"},
      {"time alone", snap(std::nullopt, std::nullopt, std::nullopt, at(7)), "||7"},
      {"no key", snap(std::nullopt, std::nullopt, std::nullopt, std::nullopt), std::nullopt},
      {"blank parts, no time", snap("  ", " ", std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(connectedRuntimeKey(r.s), r.want) << r.name;
}

TEST_F(AppStateTest, PollsTickOnlyWhileSignedInAndAZeroIntervalStartsNoTimer) {
  make(SessionState::signedOut(),
       {clientUpdateForegroundPollIntervalProvider.overrideWithValue(seconds(0))});
  state = VantorellAppState::create(*container);
  loop.runUntilIdle();
  // Long enough for two subscription ticks and six runtime ticks, all of which must pass without
  // effect while signed out.
  loop.advance(seconds(1800));
  EXPECT_TRUE(scheduler->sources.empty());
  EXPECT_EQ(count("[RUNTIME] Foreground refresh failed: "), 0);

  base::state::readNotifier(*container, session::sessionControllerProvider)
      .setState(base::state::AsyncValue<SessionState>::data(authenticated()));
  loop.runUntilIdle();
  // The timers have been running since creation, so the time from 1800 to 2700 seconds holds one
  // subscription tick, at 2700, and three runtime ticks, at 2100, 2400 and 2700.
  loop.advance(seconds(900));
  EXPECT_EQ(scheduler->sources, (std::vector<std::string>{"foreground_periodic"}));
  EXPECT_EQ(count("[RUNTIME] Foreground refresh failed: TimeoutException"), 3);
  // The client-update poll was switched off.
  loop.advance(seconds(1800));
  EXPECT_TRUE(updates->reasons.empty());

  state->dispose();
  auto before = scheduler->sources.size();
  // Four more subscription periods would fit in this hour, so an unchanged count shows that the
  // timer has stopped.
  loop.advance(seconds(3600));
  EXPECT_EQ(scheduler->sources.size(), before);
}

// Each refresh fails in the coordinator provider, so the number of failure lines is the number of
// refreshes started.
TEST_F(AppStateTest, OneConnectedSessionRefreshPerNewKey) {
  make(authenticated());
  state = VantorellAppState::create(*container);
  loop.runUntilIdle();
  auto connected = [](int64_t since) {
    auto s = tunnel::idleTunnelSnapshot();
    s.phase = tunnel::TunnelPhase::connected;
    s.serverId = "de-1";
    s.protocol = "vless";
    s.connectedSince = tunnel::UtcTime(microseconds(since));
    return s;
  };
  tunnel->publish(connected(1));
  loop.runUntilIdle();
  // The same snapshot again has the same key. The count of one also shows that a failed refresh is
  // not retried for that key.
  tunnel->publish(connected(1));
  loop.runUntilIdle();
  EXPECT_EQ(count("[RUNTIME] Connected-session refresh failed: TimeoutException"), 1);
  // Only the connection time differs, which is enough to make a new key and a second refresh.
  tunnel->publish(connected(2));
  loop.runUntilIdle();
  EXPECT_EQ(count("[RUNTIME] Connected-session refresh failed: "), 2);
  // Connected, but with no server, protocol or time set here, so there is no key and the count
  // stays at two.
  auto keyless = tunnel::idleTunnelSnapshot();
  keyless.phase = tunnel::TunnelPhase::connected;
  tunnel->publish(keyless);
  loop.runUntilIdle();
  EXPECT_EQ(count("[RUNTIME] Connected-session refresh failed: "), 2);
  // Console lines carry the type only.
  for (const auto& l : printed) EXPECT_EQ(l.find("coordinator"), std::string::npos) << l;
}

TEST_F(AppStateTest, ResumeSignedOutOnlyResumesSignInSignedInStartsTheRefreshes) {
  make(SessionState::signedOut());
  state = VantorellAppState::create(*container);
  loop.runUntilIdle();
  EXPECT_EQ(brokersMade, 1);
  // The fake controller is never bound, so each resumption it is asked for fails cancelled.
  const std::string resumeFailed =
      "[SESSION] startup browser-auth resume failed: SessionOperationCancelled";
  // One attempt comes from create() itself, and the resume below adds the second.
  EXPECT_EQ(count(resumeFailed), 1);
  lifecycle->emit(settings::AppLifecycleState::resumed);
  loop.runUntilIdle();
  EXPECT_EQ(count(resumeFailed), 2);
  // Signed out, the resume handler returns right after the sign-in attempt, so neither the
  // scheduler nor the update check is reached.
  EXPECT_TRUE(scheduler->sources.empty());
  EXPECT_TRUE(updates->reasons.empty());
  EXPECT_EQ(state->router()->location(), "/onboarding");

  base::state::readNotifier(*container, session::sessionControllerProvider)
      .setState(base::state::AsyncValue<SessionState>::data(authenticated()));
  loop.runUntilIdle();
  // The pause must change nothing: the lists below hold one entry each, from the resume alone. The
  // clock is not advanced, so no poll can add to them.
  lifecycle->emit(settings::AppLifecycleState::paused);
  lifecycle->emit(settings::AppLifecycleState::resumed);
  loop.runUntilIdle();
  EXPECT_EQ(scheduler->sources, (std::vector<std::string>{"app_resumed"}));
  EXPECT_EQ(updates->reasons, (std::vector<std::string>{"app_resumed"}));
  EXPECT_EQ(count("[RUNTIME] Resume refresh failed: TimeoutException"), 1);
  EXPECT_EQ(count("[SUBSCRIPTION] Foreground refresh failed: StateError"), 1);
}

// Checks where _resolveStartupHoldRouteIfNeeded() and the route sync settle together for each
// session and first-run status.
TEST_F(AppStateTest, HoldRouteTable) {
  struct Row {
    const char* name;
    SessionState session;
    ClientFirstRunRouteStatus firstRun;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"signed in, first run complete", authenticated(), ClientFirstRunRouteStatus::complete,
       "/home"},
      {"signed in, first run required", authenticated(), ClientFirstRunRouteStatus::required,
       "/onboarding"},
      {"signed in, first run restoring", authenticated(), ClientFirstRunRouteStatus::restoring,
       "/auth-loading"},
      {"signed out", SessionState::signedOut(), ClientFirstRunRouteStatus::complete, "/onboarding"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Has to precede make(), which copies the status into the container's override.
    firstRun = r.firstRun;
    make(r.session);
    state = VantorellAppState::create(*container);
    loop.runUntilIdle();
    EXPECT_EQ(state->router()->location(), r.want);
    // Each row gets its own state and container. They are torn down in the same order as in
    // TearDown(), which then finds nothing left for the last row.
    state->dispose();
    state.reset();
    container.reset();
    loop.runUntilIdle();
  }
}

// A first run, signed out or signed in: the router waits on the start-up page ("/auth-loading"
// while the session is restored) until the first run's state is read, then goes straight to the
// disclosure's page, never by the home.
TEST_F(AppStateTest, AFirstRunLeavesTheStartUpPageOnlyForTheDisclosure) {
  for (const auto& [name, session] : {std::pair{"signed out", SessionState::signedOut()},
                                      std::pair{"signed in", authenticated()}}) {
    SCOPED_TRACE(name);
    firstRunRead = true;
    make(session);
    state = VantorellAppState::create(*container);
    // The listener is added only after create() returns, so the page reached by then is recorded
    // by hand as the first entry.
    std::vector<std::string> visited{state->router()->location()};
    const uint64_t id =
        state->router()->addListener([&] { visited.push_back(state->router()->location()); });
    loop.runUntilIdle();
    // Shows that the wait does not run out by itself within five seconds.
    loop.advance(seconds(5));
    // A fatal check, because completing an empty optional below would be undefined behaviour.
    ASSERT_TRUE(FakeFirstRun::reading.has_value()) << "the first run's state is being read";
    EXPECT_EQ(state->router()->location(), "/auth-loading")
        << "held while the first run is not known";
    FakeFirstRun::reading->complete(onboarding::ClientFirstRunState{});
    loop.runUntilIdle();
    // Comparing the whole list, not just the last page, rules out a brief visit to "/home" on the
    // way.
    EXPECT_EQ(visited, (std::vector<std::string>{"/auth-loading", "/onboarding"}));
    state->router()->removeListener(id);
    state->dispose();
    state.reset();
    container.reset();
    // Cleared so that the second round's check passes only if its own container reads the state
    // again.
    FakeFirstRun::reading.reset();
    loop.runUntilIdle();
  }
}

TEST_F(AppStateTest, ConflictingReleaseSmokeSelectionStopsTheRootView) {
  make(SessionState::signedOut(),
       {vpn::releaseSmokeRunnersProvider.overrideWithValue(
           std::shared_ptr<vpn::ReleaseSmokeRunners>(std::make_shared<ConflictingSmoke>()))});
  EXPECT_THROW(VantorellAppState::create(*container), base::async::StateError);
  // Nothing was ever registered, so the selection was checked before the lifecycle listener was
  // added. The state member stays null, which TearDown() allows for.
  EXPECT_TRUE(lifecycle->listeners.empty());
}

TEST_F(AppStateTest, BlankSessionIdGivesNoSubscriptionRefreshAndNothingRunsAfterDispose) {
  // Blanks count as signed in, so the poll does run its action. It is the trimmed session id that
  // then stops the refresh.
  make(authenticated("   "));
  state = VantorellAppState::create(*container);
  loop.runUntilIdle();
  // Reaches the first subscription tick but not the client-update tick at 1800 seconds, so the
  // update list is still empty at disposal.
  loop.advance(seconds(900));
  EXPECT_TRUE(scheduler->sources.empty());
  EXPECT_EQ(count("[SUBSCRIPTION] Startup refresh failed: StateError"), 1);
  state->dispose();
  lifecycle->emit(settings::AppLifecycleState::resumed);
  // Goes past the times at which the update poll would have fired, so the empty list covers both
  // the resume event and the timer.
  loop.advance(seconds(3600));
  EXPECT_TRUE(updates->reasons.empty());
}

}  // namespace
}  // namespace clientcore::app
