// The route page's state over scripted sources on a fake loop: what it feeds the view model, when
// it loads preferences and the subscription, what it writes back, and that nothing of it runs
// once the page is gone.
#include "client/src/features/home/route/home_route_controller.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"

namespace clientcore::home {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using runtime::RoutingMode;
using settings::AppLifecycleState;
using testing_support::FakeHomeRouteSources;
using testing_support::inertHomeRouteCallbacks;
using testing_support::signedInSession;
using testing_support::startedHomeRouteController;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// Builds a catalog with a single server, enough for the page to find a country in it.
vpn::VpnCatalogSnapshot catalogWith(std::string id, std::string country) {
  vpn::VpnCatalogServer s;
  s.id = std::move(id);
  // Reads the member and not the parameter, which has been moved from on the line above.
  s.displayName = s.id;
  s.countryCode = std::move(country);
  s.protocols = {"xray.reality"};
  return vpn::VpnCatalogSnapshot({s});
}

// Starts from the idle snapshot, so a test's snapshots differ from idle just in the phase and
// routing mode it names.
TunnelSnapshot snapshotIn(TunnelPhase phase, std::optional<std::string> routingMode = {}) {
  TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  s.phase = phase;
  s.routingMode = std::move(routingMode);
  return s;
}

// One page on a fake loop with scripted sources. A test prepares the sources first and then calls
// start(), because the page reads them as it starts. Time moves when the test advances the loop,
// so a step that waits on the loop needs a run before its result is checked.
class HomeRouteControllerTest : public ::testing::Test {
 protected:
  HomeRouteControllerTest() {
    // The inert callbacks fill in the whole set; connect and disconnect are then replaced by
    // counters that finish at once.
    callbacks = inertHomeRouteCallbacks();
    callbacks.onConnect = [this](std::optional<vpn::VpnTransportMode>) {
      ++connects;
      return Future<void>::ready();
    };
    callbacks.onDisconnect = [this] {
      ++disconnects;
      return Future<void>::ready();
    };
  }
  ~HomeRouteControllerTest() override {
    // Tests that dispose the page themselves leave the pointer set, so dispose() must stand being
    // called twice. The loop is drained here, in the destructor's body, while the sources,
    // counters and log lines still exist for late work to touch.
    if (controller) controller->dispose();
    loop.runUntilIdle();
  }

  // The page's start: initState, the first dependency change and the first frame.
  void start(bool firstFrame = true) {
    // With firstFrame false the page stops short of its first frame, and the test can call
    // onFirstFrame() itself.
    controller = startedHomeRouteController(sources, callbacks, firstFrame);
    loop.runUntilIdle();
  }
  HomeViewModel& vm() { return *controller->viewModel(); }
  std::vector<std::string> homeLines() const {
    std::vector<std::string> home;
    // Lines from other parts of the client share the sink, so tests compare just those with the
    // home prefix.
    for (const auto& line : logLines) {
      if (line.starts_with("[HOME]")) home.push_back(line);
    }
    return home;
  }

  // Declared first and so destroyed last, after the controller and sources that run on it.
  FakeEventLoop loop;
  std::shared_ptr<FakeHomeRouteSources> sources = std::make_shared<FakeHomeRouteSources>();
  HomeRouteCallbacks callbacks;
  std::shared_ptr<HomeRouteController> controller;
  int connects = 0;
  int disconnects = 0;
  std::vector<std::string> logLines;
  // The sink writes into logLines, so it must be declared after it: members are destroyed in
  // reverse order, and the sink has to go before the list it fills.
  platform::ScopedDeveloperLogSink logSink{
      [this](const platform::DeveloperLogEntry& e) { logLines.emplace_back(e.message); }};
};

TEST_F(HomeRouteControllerTest, StartListensInTheTablesOrderAndLoadsOnce) {
  sources->sessionValue = signedInSession("t1");
  // Stops before the first frame, so the list below holds the eight listeners of the start and not
  // yet the customer state.
  start(false);
  using L = FakeHomeRouteSources::Listen;
  // The flag beside each name is the immediate argument. The order is part of the contract, since
  // an immediate listener may deliver its value before the later ones are registered.
  EXPECT_EQ(sources->listenOrder, (std::vector<L>{{"selectedPrivateServer", true},
                                                  {"tunnel", false},
                                                  {"updateRequirement", false},
                                                  {"session", false},
                                                  {"rescueAttempt", true},
                                                  {"trialOffer", true},
                                                  {"serviceCatalog", true},
                                                  {"preferenceRevisions", false}}));
  // The customer state follows the first frame, with its current value at once.
  controller->onFirstFrame();
  // The second call must change nothing: eight listeners from the start and one for the customer
  // state make nine, not ten.
  controller->onFirstFrame();
  ASSERT_EQ(sources->listenOrder.size(), 9u);
  EXPECT_EQ(sources->listenOrder.back(), (L{"customerState", true}));
  EXPECT_EQ(sources->settingsLoads, 1);
  // The recorded entry joins access token, session id and source, so one comparison checks all
  // three arguments and that there was a single refresh.
  EXPECT_EQ(sources->subscriptionRefreshes, (std::vector<std::string>{"t1|s-1|home_visible"}));
  EXPECT_TRUE(controller->preferencesLoaded());
}

TEST_F(HomeRouteControllerTest, OnlyANewAccessTokenReloadsPreferencesAndSubscription) {
  sources->sessionValue = signedInSession("t1");
  start();
  ASSERT_EQ(sources->settingsLoads, 1);
  // The starting point for the steps below: one load of each kind has already happened.
  ASSERT_EQ(sources->subscriptionCacheReads.size(), 1u);

  // The steps run one after another on the same page, and loads is the running total after the
  // step, not the number it adds.
  struct Step {
    const char* name;
    std::optional<session::SessionState> next;
    int loads;
  };
  // Follows the token alone: a new session id with t1 keeps the total at 1, losing the session
  // keeps it at 1, t2 raises it to 2, and t2 again leaves it there.
  const Step steps[] = {
      {"same token, new session id", signedInSession("t1", "s-2"), 1},
      {"session removed", std::nullopt, 1},
      {"signed out", session::SessionState::signedOut(), 1},
      {"refreshed token", signedInSession("t2"), 2},
      {"the same refreshed token again", signedInSession("t2"), 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    sources->setSession(s.next);
    loop.runUntilIdle();
    EXPECT_EQ(sources->settingsLoads, s.loads);
    // Preferences and subscription must move together, so both counters are held to the same
    // total.
    EXPECT_EQ(static_cast<int>(sources->subscriptionCacheReads.size()), s.loads);
  }
}

TEST_F(HomeRouteControllerTest, NoCatalogAndNoSessionKeepOnlyTheCountryCode) {
  sources->selection.countryCode = "DE";
  start();
  EXPECT_TRUE(sources->catalogFetches.empty()) << "nothing to fetch without a token";
  // The provider is invalidated even though there is no token to fetch with, so the catalog can
  // still arrive through its listener.
  EXPECT_EQ(sources->catalogInvalidations, 1);
  EXPECT_FALSE(vm().catalog().has_value());
  // The stored code is kept although there is no catalog to check it against.
  EXPECT_EQ(vm().preferredCountryCode(), "DE");
  // The subscription without a session: none, and no refresh.
  EXPECT_FALSE(vm().subscription().has_value());
  EXPECT_TRUE(sources->subscriptionRefreshes.empty());

  // A catalog arriving later names the stored country.
  sources->setServiceCatalog(catalogWith("de-1", "DE"));
  loop.runUntilIdle();
  EXPECT_TRUE(vm().catalog().has_value());
  EXPECT_EQ(vm().preferredCountryCode(), "DE");
  // The stored code DE and the catalog's server in DE together give the display name.
  EXPECT_EQ(vm().locationCountryName(), "Germany");
}

TEST_F(HomeRouteControllerTest, WithATokenAndNoCachedCatalogTheCatalogIsFetched) {
  sources->sessionValue = signedInSession("t1");
  sources->selection.countryCode = "DE";
  sources->fetchedCatalog = catalogWith("de-1", "DE");
  start();
  // The fake records the token of each fetch, so this checks both that there was one fetch and
  // that it used the session's token.
  EXPECT_EQ(sources->catalogFetches, (std::vector<std::string>{"t1"}));
  ASSERT_TRUE(vm().catalog().has_value());
  EXPECT_EQ(vm().locationCountryName(), "Germany");
}

TEST_F(HomeRouteControllerTest, ACatalogBeforeThePreferencesChangesNoPreferredLocation) {
  // Holds the settings load open, so the catalog can be delivered while the preferences are still
  // on their way.
  sources->holdSettings = true;
  sources->selection.countryCode = "DE";
  start();
  ASSERT_FALSE(controller->preferencesLoaded());
  sources->setServiceCatalog(catalogWith("de-1", "DE"));
  // Checked without running the loop: the catalog reaches the view model as part of the listener's
  // call.
  EXPECT_TRUE(vm().catalog().has_value());
  // DE is already in the scripted selection, but the unfinished load has not applied it, and the
  // catalog must not apply it early.
  EXPECT_EQ(vm().preferredCountryCode(), std::nullopt);
  // Letting the held load finish is what brings the preference in; the catalog is not sent again.
  sources->heldSettings.front().complete(sources->settings);
  loop.runUntilIdle();
  EXPECT_EQ(vm().preferredCountryCode(), "DE");
}

TEST_F(HomeRouteControllerTest, APreferenceRevisionDuringALocationChangeIsNotReplayed) {
  start();
  ASSERT_EQ(sources->settingsLoads, 1);
  // Sets the flag directly on the shared location state, standing in for a change that has begun
  // and not ended.
  controller->locationState()->locationChangeInFlight = true;
  sources->publishRevision();
  // The loop is drained while the flag is still set, so the revision has been fully handled by
  // then. The second drain, after the flag is cleared, shows that it was dropped and not put aside
  // for later.
  loop.runUntilIdle();
  controller->locationState()->locationChangeInFlight = false;
  loop.runUntilIdle();
  EXPECT_EQ(sources->settingsLoads, 1);
  // A revision after the change works as usual and takes the count from 1 to 2, so dropping one
  // does not switch the listener off.
  sources->publishRevision();
  loop.runUntilIdle();
  EXPECT_EQ(sources->settingsLoads, 2);
}

TEST_F(HomeRouteControllerTest, CustomerStatesReachTheReporterOnlyForTheManagedService) {
  product_truth::CanonicalCustomerState state;
  state.access = product_truth::CustomerAccessState::active;
  sources->customer = state;
  start();
  ASSERT_EQ(sources->reporter->recorded.size(), 1u) << "the current state, at once";

  // A private-profile tunnel: the view model hears it, the reporter does not.
  TunnelSnapshot privateTunnel = snapshotIn(TunnelPhase::connected, "private_profile");
  privateTunnel.serverId = "private:p1";
  // Assigned to the field and not sent through setTunnel, so the tunnel listeners hear nothing.
  // The page has to look at the tunnel when the customer state arrives to get this right.
  sources->tunnel = privateTunnel;
  product_truth::CanonicalCustomerState next = state;
  next.access = product_truth::CustomerAccessState::expired;
  sources->setCustomer(next);
  EXPECT_EQ(vm().canonicalCustomerState().access, product_truth::CustomerAccessState::expired);
  // Still the one record from the start, while the view model has already moved to expired.
  EXPECT_EQ(sources->reporter->recorded.size(), 1u);

  // A private-profile routing mode without the "private:" server is the managed service.
  privateTunnel.serverId = "nl-1";
  sources->tunnel = privateTunnel;
  sources->setCustomer(state);
  // The mode is still private_profile, but the server id nl-1 lacks the prefix, so this state is
  // reported and the count goes from 1 to 2.
  EXPECT_EQ(sources->reporter->recorded.size(), 2u);
}

TEST_F(HomeRouteControllerTest, ATunnelWithoutAValueGivesTheIdleSnapshot) {
  sources->tunnel = snapshotIn(TunnelPhase::connected);
  start();
  ASSERT_EQ(vm().snapshot().phase, TunnelPhase::connected);
  sources->setTunnel(std::nullopt);
  // Compares the whole snapshot, so no field of the connected one may linger.
  EXPECT_EQ(vm().snapshot(), tunnel::idleTunnelSnapshot());
}

TEST_F(HomeRouteControllerTest, TheHostsRoutingModeBecomesTheStoredPreference) {
  start();
  // Counts by the start of the line, since the rest of the line varies with the mode or the error.
  auto homeLineCount = [this](const std::string& prefix) {
    int n = 0;
    for (const auto& l : homeLines()) n += l.starts_with(prefix);
    return n;
  };

  // "private_profile" is logged each time and never written.
  sources->setTunnel(snapshotIn(TunnelPhase::connected, "private_profile"));
  sources->setTunnel(snapshotIn(TunnelPhase::degraded, "private_profile"));
  loop.runUntilIdle();
  EXPECT_TRUE(sources->routingWrites.empty());
  // Two snapshots with the same ignored mode give two lines: ignoring a mode does not remember it.
  EXPECT_EQ(homeLineCount("[HOME] Ignoring host routing mode: "), 2);

  // Blank text is no mode at all.
  sources->setTunnel(snapshotIn(TunnelPhase::idle, "  "));
  EXPECT_TRUE(sources->routingWrites.empty());

  // A mode is written once; the same mode again is not rewritten.
  sources->setTunnel(snapshotIn(TunnelPhase::connected, " full_tunnel "));
  sources->setTunnel(snapshotIn(TunnelPhase::degraded, "full_tunnel"));
  loop.runUntilIdle();
  EXPECT_EQ(sources->routingWrites, (std::vector<RoutingMode>{RoutingMode::fullTunnel}));

  // A failed write is forgotten, so the next snapshot tries again.
  sources->routingWriteFailures = 1;
  sources->setTunnel(snapshotIn(TunnelPhase::connected, "smart_tunnel"));
  loop.runUntilIdle();
  // Empty, and not back to fullTunnel: after a failed write the page no longer assumes it knows
  // what is stored.
  EXPECT_EQ(controller->persistedHostRoutingMode(), std::nullopt);
  EXPECT_EQ(homeLineCount("[HOME] Failed to persist host routing mode: "), 1);
  sources->setTunnel(snapshotIn(TunnelPhase::degraded, "smart_tunnel"));
  loop.runUntilIdle();
  // The fake records attempts, so the failed write counts too: full tunnel, the smart tunnel write
  // that failed, and the smart tunnel write that was retried.
  EXPECT_EQ(sources->routingWrites,
            (std::vector<RoutingMode>{RoutingMode::fullTunnel, RoutingMode::smartTunnel,
                                      RoutingMode::smartTunnel}));
  EXPECT_EQ(controller->persistedHostRoutingMode(), RoutingMode::smartTunnel);
  // Only the error's type reaches the log.
  for (const auto& line : homeLines()) EXPECT_EQ(line.find("disk full"), std::string::npos);
}

TEST_F(HomeRouteControllerTest, TheBackgroundCheckRunsOnlyWithAutomaticChecksOn) {
  sources->settings.desktopUpdaterPreferences.autoCheck = false;
  start();
  EXPECT_FALSE(controller->backgroundUpdateCheckRunning());
  // Two full periods pass, enough for a running check to have shown itself.
  loop.advance(kHomeBackgroundUpdateCheckPeriod * 2);
  EXPECT_TRUE(sources->foregroundEvaluations.empty());

  // Switched on: it takes effect at the next preferences load.
  sources->settings.desktopUpdaterPreferences.autoCheck = true;
  // The setting has changed in the store, but no load has read it, so another period still starts
  // nothing.
  loop.advance(kHomeBackgroundUpdateCheckPeriod);
  EXPECT_FALSE(controller->backgroundUpdateCheckRunning());
  sources->publishRevision();
  loop.runUntilIdle();
  ASSERT_TRUE(controller->backgroundUpdateCheckRunning());
  // One second short of a period there is no check, and the missing second brings the first.
  // Starting the timer does not itself run a check, and the period counts from the load that
  // switched it on.
  loop.advance(kHomeBackgroundUpdateCheckPeriod - std::chrono::seconds(1));
  EXPECT_TRUE(sources->foregroundEvaluations.empty());
  loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(sources->foregroundEvaluations, (std::vector<std::string>{"periodic_background"}));
  // The second period gives a second check, so the timer repeats.
  loop.advance(kHomeBackgroundUpdateCheckPeriod);
  EXPECT_EQ(sources->foregroundEvaluations.size(), 2u);

  // And off again stops it.
  sources->settings.desktopUpdaterPreferences.autoCheck = false;
  sources->publishRevision();
  loop.runUntilIdle();
  EXPECT_FALSE(controller->backgroundUpdateCheckRunning());
}

TEST_F(HomeRouteControllerTest, TheReconnectAfterAnUpdateRunsOncePerPage) {
  // connects and writes are the totals expected after the start, and must still hold after a
  // second load.
  struct Case {
    const char* name;
    std::optional<TunnelSnapshot> tunnel;
    bool flag;
    bool writeFails;
    int connects;
    size_t writes;
  };
  // The flag decides whether anything is written, and the tunnel's phase decides whether a connect
  // follows. A handshaking tunnel is already active, so its flag is cleared without a connect.
  const Case cases[] = {
      {"flag with an idle tunnel: cleared and one connect", snapshotIn(TunnelPhase::idle), true,
       false, 1, 1},
      {"flag with no tunnel value: the view model's idle", std::nullopt, true, false, 1, 1},
      {"flag with an active tunnel: cleared only", snapshotIn(TunnelPhase::handshaking), true,
       false, 0, 1},
      {"a failed clear still connects", snapshotIn(TunnelPhase::idle), true, true, 1, 1},
      {"no flag: nothing", snapshotIn(TunnelPhase::idle), false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own sources and page, because the reconnect is remembered per page and a
    // reused one would hide it.
    sources = std::make_shared<FakeHomeRouteSources>();
    connects = 0;
    logLines.clear();
    sources->tunnel = c.tunnel;
    sources->settings.desktopUpdaterState.reconnectAfterUpdate = c.flag;
    sources->updaterWriteFails = c.writeFails;
    start();
    EXPECT_EQ(connects, c.connects);
    ASSERT_EQ(sources->updaterWrites.size(), c.writes);
    if (c.writes > 0) {
      // What is written back is the updater state with the flag cleared.
      EXPECT_FALSE(sources->updaterWrites[0].reconnectAfterUpdate);
    }
    // Compares two truths, so it also fails when the line appears in a case where the write was
    // meant to succeed.
    EXPECT_EQ(!homeLines().empty() &&
                  homeLines()[0].starts_with("[HOME] Failed to clear post-update reconnect flag: "),
              c.writeFails);

    // A second preferences load in the same page does not repeat it.
    sources->publishRevision();
    loop.runUntilIdle();
    // Shows that the second load really ran, without which the unchanged counts below would prove
    // nothing.
    EXPECT_EQ(sources->settingsLoads, 2);
    EXPECT_EQ(connects, c.connects);
    EXPECT_EQ(sources->updaterWrites.size(), c.writes);
    // The old page must be gone before the next case resets the counter, as its callbacks add to
    // the same one.
    controller->dispose();
    controller.reset();
    loop.runUntilIdle();
  }
}

TEST_F(HomeRouteControllerTest, AFailedPreferencesLoadChangesNothing) {
  sources->settingsLoadFails = true;
  // The selection itself can be read; it must still not be applied when the settings that go with
  // it fail.
  sources->selection.countryCode = "DE";
  start();
  EXPECT_FALSE(controller->preferencesLoaded());
  EXPECT_EQ(vm().preferredCountryCode(), std::nullopt);
  // The full list is compared, so the failure gives exactly one line, and that line carries the
  // error's type and not its message.
  EXPECT_EQ(homeLines(),
            (std::vector<std::string>{"[HOME] Failed to load home preferences: runtime_error"}));
}

TEST_F(HomeRouteControllerTest, TheSubscriptionIsTheCacheThenTheRefreshOrNoneOnFailure) {
  sources->sessionValue = signedInSession("t1");
  subscription::SubscriptionSnapshot cached;
  cached.status = subscription::SubscriptionStatus::active;
  cached.planCode = "cached";
  sources->cachedSubscription = cached;
  sources->refreshed.snapshot.status = subscription::SubscriptionStatus::active;
  sources->refreshed.snapshot.planCode = "fresh";
  start();
  // The cache is read by session id, while the refresh also needs the access token.
  EXPECT_EQ(sources->subscriptionCacheReads, (std::vector<std::string>{"s-1"}));
  ASSERT_TRUE(vm().subscription().has_value());
  // The refreshed plan has replaced the cached one by the time the loop is idle.
  EXPECT_EQ(vm().subscription()->planCode, "fresh");

  // The cached snapshot is still in place, yet a failed refresh ends with no subscription: the
  // page does not fall back on the cached plan.
  sources->subscriptionRefreshFails = true;
  controller->loadSubscriptionState();
  loop.runUntilIdle();
  EXPECT_FALSE(vm().subscription().has_value());
  EXPECT_EQ(homeLines().back(), "[HOME] Failed to load subscription state: runtime_error");
}

TEST_F(HomeRouteControllerTest, AResumeReadsTheHostThenRefreshesThePermissionAndTheUpdate) {
  start();
  sources->hostSnapshot = snapshotIn(TunnelPhase::permissionRequired);
  // Leaving the foreground passes through states that must not cause a host read; resumed is the
  // one that does.
  sources->report(AppLifecycleState::inactive);
  sources->report(AppLifecycleState::hidden);
  loop.runUntilIdle();
  EXPECT_TRUE(sources->hostSnapshotReads.empty());

  sources->report(AppLifecycleState::resumed);
  loop.runUntilIdle();
  EXPECT_EQ(sources->hostSnapshotReads,
            (std::vector<std::string>{"home_resume_permission_preflight"}));
  // The permission is derived from the host's phase: permissionRequired counts as denied here, and
  // connected counts as granted below.
  EXPECT_EQ(sources->permissionRefreshes, (std::vector<onboarding::ClientVpnPermissionStatus>{
                                              onboarding::ClientVpnPermissionStatus::denied}));
  EXPECT_EQ(sources->foregroundEvaluations, (std::vector<std::string>{"app_resumed"}));

  sources->hostSnapshot = snapshotIn(TunnelPhase::connected);
  sources->report(AppLifecycleState::resumed);
  loop.runUntilIdle();
  EXPECT_EQ(sources->permissionRefreshes.back(), onboarding::ClientVpnPermissionStatus::granted);

  // A failed host read is logged; the update check still runs.
  sources->hostSnapshotFails = true;
  sources->report(AppLifecycleState::resumed);
  loop.runUntilIdle();
  // Three resumes have happened, but the failed read gives no permission to report, so this stays
  // at 2 while the update checks reach 3.
  EXPECT_EQ(sources->permissionRefreshes.size(), 2u);
  EXPECT_EQ(sources->foregroundEvaluations.size(), 3u);
  EXPECT_EQ(homeLines().back(), "[HOME] Failed to refresh permission preflight: runtime_error");
}

TEST_F(HomeRouteControllerTest, NothingOfThePageRunsAfterDispose) {
  sources->sessionValue = signedInSession("t1");
  // Keeps a repeating timer running, so that the test covers work that would come back by itself.
  sources->settings.desktopUpdaterPreferences.autoCheck = true;
  start();
  ASSERT_TRUE(controller->backgroundUpdateCheckRunning());
  // The counts are taken after the start, so the checks below measure what happens after dispose
  // and not what the start did.
  const int loads = sources->settingsLoads;
  const auto evaluations = sources->foregroundEvaluations.size();
  int notifications = 0;
  vm().addListener([&] { ++notifications; });

  controller->dispose();
  EXPECT_FALSE(controller->mounted());
  // Checked before the loop runs: the listeners have to be gone when dispose() returns, not at
  // some later turn.
  EXPECT_EQ(sources->tunnelListeners.size(), 0u);
  EXPECT_EQ(sources->sessionListeners.size(), 0u);
  EXPECT_EQ(sources->customerListeners.size(), 0u);
  EXPECT_EQ(sources->lifecycleListeners.size(), 0u);

  // Each of these would cause work on a live page: a mode to store, a new token to load for, a
  // revision and a host read.
  sources->setTunnel(snapshotIn(TunnelPhase::connected, "full_tunnel"));
  sources->setSession(signedInSession("t2"));
  sources->publishRevision();
  sources->report(AppLifecycleState::resumed);
  // Long enough for the periodic check to have fired twice.
  loop.advance(kHomeBackgroundUpdateCheckPeriod * 2);
  EXPECT_EQ(sources->settingsLoads, loads);
  EXPECT_EQ(sources->foregroundEvaluations.size(), evaluations);
  EXPECT_TRUE(sources->hostSnapshotReads.empty());
  EXPECT_TRUE(sources->routingWrites.empty());
  EXPECT_EQ(notifications, 0);
}

// The sources read the app's providers, which may already be gone: nothing reads them either.
TEST_F(HomeRouteControllerTest, ALoadThatEndsAfterDisposeTouchesNothing) {
  // Suspends the load in the middle, so that dispose() comes between its start and its end.
  sources->holdSettings = true;
  sources->selection.countryCode = "DE";
  // Together with the token and the missing cached catalog, this leaves the rest of the load
  // something to do at several steps: a catalog to fetch, a flag to clear and a connect to make.
  sources->settings.desktopUpdaterState.reconnectAfterUpdate = true;
  sources->sessionValue = signedInSession("t1");
  sources->cachedCatalog = std::nullopt;
  start();
  const int invalidations = sources->catalogInvalidations;
  controller->dispose();
  // The load resumes here with the page already gone, and has to notice that before it goes back
  // to the sources.
  sources->heldSettings.front().complete(sources->settings);
  loop.runUntilIdle();
  EXPECT_TRUE(sources->catalogFetches.empty());
  // Compared with the count from before dispose(), because the provider must not be touched
  // either.
  EXPECT_EQ(sources->catalogInvalidations, invalidations);
  EXPECT_FALSE(controller->preferencesLoaded());
  EXPECT_FALSE(controller->backgroundUpdateCheckRunning());
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(sources->updaterWrites.empty());
}

}  // namespace
}  // namespace clientcore::home
