/*
 * Exercises the home view model's tunnel and location actions against a test world whose callbacks
 * can be held open, finished or made to fail. A test usually feeds a snapshot, starts an action,
 * drains the loop with run(), and then reads call counts, the action error and the enablement.
 * Actions run up to their first await inside the call itself, so state such as the busy lock can
 * be read before run(); results that come from a callback can be read only after it. Overlapping
 * actions are tested by holding one callback open while another action starts.
 */
#include <gtest/gtest.h>

#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/home/presentation/home_view_model_test_support.h"

namespace clientcore::home {
namespace {

using namespace testing_support;
using product_truth::CustomerConnectFailureException;
using product_truth::CustomerConnectFailureReason;
using product_truth::CustomerRecoveryAction;
using D = HomeDisplayPhase;

// Packs the typed exception so that a test callback can fail with it; the view model recovers the
// reason from the exception type.
std::exception_ptr refusal(CustomerConnectFailureReason reason) {
  return std::make_exception_ptr(CustomerConnectFailureException(reason));
}

// The id doubles as the display name, since these tests only tell servers apart by country.
vpn::VpnCatalogServer server(std::string id, std::string country) {
  vpn::VpnCatalogServer s;
  s.id = std::move(id);
  s.displayName = s.id;
  s.countryCode = std::move(country);
  s.protocols = {"xray.reality"};
  return s;
}

// One server for each country, so a country code is enough to name a server.
vpn::VpnCatalogSnapshot catalog() {
  return vpn::VpnCatalogSnapshot({server("nl-1", "NL"), server("de-1", "DE"), server("fi-1", "FI")});
}

TEST(HomeViewModelActionsTest, SecondConnectIsIgnoredWhileTheFirstRuns) {
  HomeVmWorld world;
  // Holding the callback keeps the first connect suspended, so the second one meets the busy lock.
  world.connectCall->hold = true;
  auto first = world.vm->connect();
  auto second = world.vm->connect();
  world.run();
  EXPECT_EQ(world.connectCall->calls, 1);
  // A refused action finishes at once; it is not queued behind the running one.
  EXPECT_TRUE(second.isDone());
  EXPECT_TRUE(world.vm->busy());
  EXPECT_FALSE(world.vm->canConnect());
  EXPECT_FALSE(world.vm->canReconnect());
  world.connectCall->finish();
  world.run();
  EXPECT_FALSE(world.vm->busy());
}

TEST(HomeViewModelActionsTest, UnknownConnectFailureOffersATryAgain) {
  HomeVmWorld world;
  world.connectCall->failure = plainFailure();
  world.vm->connect();
  world.run();
  EXPECT_EQ(world.vm->actionError(), "Couldn’t connect. Try again.");
  EXPECT_EQ(world.vm->actionErrorRecoveryAction(), CustomerRecoveryAction::retryConnection);
  // The failure has to drop the connect hold, or the display would still say connecting and
  // canConnect would stay false.
  EXPECT_EQ(world.vm->displayPhase(), D::disconnected);
  EXPECT_TRUE(world.vm->canConnect());
  // No reason stored: the presentation stays the tunnel's own.
  EXPECT_EQ(world.vm->customerPresentation().stateCode, "tunnel.disconnected");
}

TEST(HomeViewModelActionsTest, KnownConnectFailureStoresItsReason) {
  HomeVmWorld world;
  world.connectCall->failure = refusal(CustomerConnectFailureReason::subscriptionExpired);
  world.vm->connect();
  world.run();
  // A known reason takes its text and its recovery action from the failure's presentation, not
  // from the generic "Try again" message.
  EXPECT_EQ(world.vm->actionError(), "Renew it to turn protection back on.");
  EXPECT_EQ(world.vm->actionErrorRecoveryAction(), CustomerRecoveryAction::renewAccess);
  EXPECT_EQ(world.vm->customerPresentation().stateCode, "access.expired");
  EXPECT_EQ(world.vm->statusDetail(), "Renew it to turn protection back on.");

  // The next action starts from a clean slate.
  world.connectCall->failure = nullptr;
  world.vm->connect();
  world.run();
  EXPECT_FALSE(world.vm->actionError());
  // The successful connect has ended, but the state still says connecting, because only a tunnel
  // snapshot ends the hold.
  EXPECT_EQ(world.vm->customerPresentation().stateCode, "tunnel.connecting");
}

TEST(HomeViewModelActionsTest, DisconnectOverARunningConnectSilencesItsLateFailure) {
  HomeVmWorld world;
  world.connectCall->hold = true;
  auto connect = world.vm->connect();
  // The phase is still idle and the lock is taken, so there is nothing to stop yet. The connected
  // snapshot below opens the exception for a running connect.
  EXPECT_FALSE(world.vm->canDisconnect());
  world.vm->updateSnapshot(provenConnected());
  ASSERT_TRUE(world.vm->canDisconnect());

  world.vm->disconnect();
  world.run();
  EXPECT_EQ(world.disconnectCall->calls, 1);
  // The disconnect releases the lock although the connect callback is still held.
  EXPECT_FALSE(world.vm->busy());

  // The connect began as generation 1 and the disconnect made it 2, so this failure is stale and
  // must neither write a message nor touch the lock.
  world.connectCall->fail(plainFailure());
  world.run();
  EXPECT_TRUE(connect.isDone());
  EXPECT_FALSE(world.vm->actionError());
  EXPECT_FALSE(world.vm->busy());
}

TEST(HomeViewModelActionsTest, DisconnectStillRunningKeepsBusyAfterTheConnectEnds) {
  HomeVmWorld world;
  world.connectCall->hold = true;
  // Both callbacks are held so that the older one can be finished first, which would release the
  // lock if the generation were not compared.
  world.disconnectCall->hold = true;
  auto connect = world.vm->connect();
  world.vm->updateSnapshot(provenConnected());
  auto disconnect = world.vm->disconnect();
  world.connectCall->finish();
  world.run();
  // The newer disconnect owns the lock.
  EXPECT_TRUE(world.vm->busy());
  world.disconnectCall->finish();
  world.run();
  EXPECT_FALSE(world.vm->busy());
}

TEST(HomeViewModelActionsTest, FailedTunnelActionsLeaveTheirMessages) {
  struct Case {
    std::string name;
    bool disconnect;
    std::string english;
    std::string russian;
  };
  const Case cases[] = {
      {"disconnect", true, "Couldn’t disconnect. Try again.",
       "Не удалось отключиться. Попробуйте ещё раз."},
      {"reconnect", false, "Couldn’t reconnect. Try again.",
       "Не удалось переподключиться. Попробуйте ещё раз."},
  };
  for (const auto& c : cases) {
    for (bool russian : {false, true}) {
      SCOPED_TRACE(c.name + (russian ? " ru" : " en"));
      // A fresh world for each language keeps one run's error and lock out of the next.
      HomeVmWorld world({.firstSnapshot = provenConnected()});
      if (russian) world.russian();
      // Both callbacks are set to fail, but a case starts only one of them, so the message shows
      // which action ran.
      world.disconnectCall->failure = plainFailure();
      world.reconnectCall->failure = plainFailure();
      if (c.disconnect) {
        world.vm->disconnect();
      } else {
        world.vm->reconnect();
      }
      world.run();
      EXPECT_EQ(world.vm->actionError(), russian ? c.russian : c.english);
      EXPECT_EQ(world.vm->actionErrorRecoveryAction(), CustomerRecoveryAction::retryConnection);
      EXPECT_FALSE(world.vm->busy());
      // The failed action leaves the snapshot as it was. For the reconnect this also proves that
      // its label was dropped, since a pending label would display as connecting.
      EXPECT_EQ(world.vm->displayPhase(), D::connected);
    }
  }
}

TEST(HomeViewModelActionsTest, RetryDependsOnTheKindOfError) {
  struct Case {
    std::string name;
    TunnelSnapshot snapshot;
    int connects;
    int disconnects;
    int reconnects;
  };
  // The counts are for one retry. The handshake timeout row expects a disconnect and no connect
  // after it; the blocked subscription is retry-safe, so it goes straight to connect.
  const Case cases[] = {
      {"handshake timeout disconnects first", errorSnapshot(TunnelErrorCode::handshakeTimeout), 0,
       1, 0},
      {"subscription blocked connects again", errorSnapshot(TunnelErrorCode::subscriptionBlocked),
       1, 0, 0},
      {"connected reconnects", provenConnected(), 0, 0, 1},
      {"idle connects", snapshotIn(TunnelPhase::idle), 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld world;
    world.vm->updateSnapshot(c.snapshot);
    world.vm->retryConnection();
    world.run();
    EXPECT_EQ(world.connectCall->calls, c.connects);
    EXPECT_EQ(world.disconnectCall->calls, c.disconnects);
    EXPECT_EQ(world.reconnectCall->calls, c.reconnects);
  }
}

TEST(HomeViewModelActionsTest, RetryAfterAFailedDisconnectDisconnectsAgain) {
  HomeVmWorld world({.firstSnapshot = provenConnected()});
  world.disconnectCall->failure = plainFailure();
  world.vm->disconnect();
  world.run();
  ASSERT_TRUE(world.vm->actionError());
  // The snapshot still says connected, which would normally lead a retry to reconnect. Only the
  // remembered disconnect failure sends it to disconnect, hence two disconnects and no reconnect
  // below.
  world.disconnectCall->failure = nullptr;
  world.vm->retryConnection();
  world.run();
  EXPECT_EQ(world.disconnectCall->calls, 2);
  EXPECT_EQ(world.reconnectCall->calls, 0);
  EXPECT_FALSE(world.vm->actionError());
}

TEST(HomeViewModelActionsTest, EnablementByPhaseAndState) {
  TunnelSnapshot updateError = errorSnapshot(TunnelErrorCode::updateRequired);
  struct Case {
    std::string name;
    TunnelSnapshot snapshot;
    std::optional<subscription::SubscriptionSnapshot> subscription;
    bool canConnect;
    bool canDisconnect;
    bool canReconnect;
  };
  // The tunnel's update error is retry-safe, which turns disconnect and reconnect off, while the
  // required update turns connect off, so nothing is left. The last two rows share an expired plan
  // and differ only in the last argument of subscriptionOf: an unverified plan does not stop an
  // attempt.
  const Case cases[] = {
      {"idle", snapshotIn(TunnelPhase::idle), std::nullopt, true, false, false},
      {"permission required", snapshotIn(TunnelPhase::permissionRequired), std::nullopt, true,
       false, false},
      {"handshaking", snapshotIn(TunnelPhase::handshaking), std::nullopt, false, true, true},
      {"connected", provenConnected(), std::nullopt, false, true, true},
      {"disconnecting", snapshotIn(TunnelPhase::disconnecting), std::nullopt, false, false,
       false},
      {"blocked", snapshotIn(TunnelPhase::blocked), std::nullopt, false, false, false},
      {"update required by the tunnel", updateError, std::nullopt, false, false, false},
      {"renewal needed",
       snapshotIn(TunnelPhase::idle),
       subscriptionOf(subscription::SubscriptionStatus::expired, false),
       false,
       false,
       false},
      {"unverified cached plan may still try",
       snapshotIn(TunnelPhase::idle),
       subscriptionOf(subscription::SubscriptionStatus::expired, false, false),
       true,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld world;
    world.vm->updateSnapshot(c.snapshot);
    world.vm->updateSubscriptionSnapshot(c.subscription);
    EXPECT_EQ(world.vm->canConnect(), c.canConnect);
    EXPECT_EQ(world.vm->canDisconnect(), c.canDisconnect);
    EXPECT_EQ(world.vm->canReconnect(), c.canReconnect);
    // Holds for the connected row too: the connected phase alone does not make pausing possible.
    EXPECT_FALSE(world.vm->canPause());
  }
}

TEST(HomeViewModelActionsTest, RequiredUpdateDisablesConnect) {
  HomeVmWorld world;
  HomeUpdateRequirementState required;
  required.required = true;
  world.vm->updateUpdateRequirement(required);
  EXPECT_FALSE(world.vm->canConnect());
  // The action checks its own enablement, so calling it directly gets no further than a disabled
  // button would.
  world.vm->connect();
  world.run();
  EXPECT_EQ(world.connectCall->calls, 0);
}

TEST(HomeViewModelActionsTest, ActionErrorClearsOnAConnectedSnapshotOrDismissal) {
  HomeVmWorld world;
  world.connectCall->failure = plainFailure();
  world.vm->connect();
  world.run();
  ASSERT_TRUE(world.vm->actionError());
  // The failed connect is outdated once the tunnel is up, so its message goes without being
  // dismissed.
  world.vm->updateSnapshot(provenConnected());
  EXPECT_FALSE(world.vm->actionError());

  world.reconnectCall->failure = plainFailure();
  world.vm->reconnect();
  world.run();
  ASSERT_TRUE(world.vm->actionError());
  const int before = world.notifications;
  world.vm->clearError();
  EXPECT_FALSE(world.vm->actionError());
  EXPECT_EQ(world.notifications, before + 1);
  // With no error left the second dismissal returns early, so listeners are not called for
  // nothing.
  world.vm->clearError();
  EXPECT_EQ(world.notifications, before + 1);
}

// A world that starts in the given phase with the three-country catalog loaded, so the location
// actions have servers to work with.
struct LocationScene {
  explicit LocationScene(TunnelSnapshot snapshot) : world({.firstSnapshot = std::move(snapshot)}) {
    world.vm->updateCatalog(catalog());
  }
  HomeVmWorld world;
};

TEST(HomeViewModelActionsTest, PreferredLocationWhileConnectedElsewhereReconnects) {
  LocationScene scene(provenConnected());
  auto& vm = *scene.world.vm;
  vm.updatePreferredLocation("Germany", "Berlin", "DE");
  // Same country as before, but the tunnel runs in the Netherlands.
  auto stands = vm.selectPreferredLocation(" de ", "Germany", "Berlin");
  scene.world.run();
  EXPECT_EQ(scene.world.reconnectCall->calls, 1);
  EXPECT_TRUE(stands.value());
  EXPECT_EQ(vm.preferredCountryCode(), "DE");
}

TEST(HomeViewModelActionsTest, PreferredLocationAlreadyServedNeedsNoReconnect) {
  LocationScene scene(provenConnected());
  auto& vm = *scene.world.vm;
  vm.updatePreferredLocation("Netherlands", "Amsterdam", "NL");
  // The previous, requested and served codes are all NL, which is the case that returns before
  // reconnecting.
  auto stands = vm.selectPreferredLocation("NL", "Netherlands", "Amsterdam");
  scene.world.run();
  EXPECT_EQ(scene.world.reconnectCall->calls, 0);
  EXPECT_TRUE(stands.value());
}

TEST(HomeViewModelActionsTest, PreferredLocationWhileDisconnectedOnlyStores) {
  LocationScene scene(snapshotIn(TunnelPhase::idle));
  auto& vm = *scene.world.vm;
  auto stands = vm.selectPreferredLocation("fi", "Finland", "Helsinki");
  scene.world.run();
  EXPECT_TRUE(stands.value());
  // The code was given as "fi"; it is stored in its normalised form.
  EXPECT_EQ(vm.preferredCountryCode(), "FI");
  EXPECT_EQ(vm.locationCountryName(), "Finland");
  EXPECT_EQ(scene.world.reconnectCall->calls, 0);

  // "Automatic": no code clears the choice.
  auto automatic = vm.selectPreferredLocation(std::nullopt, std::nullopt, std::nullopt);
  scene.world.run();
  // Clearing counts as a choice that stands, as no reconnect is needed while disconnected.
  EXPECT_TRUE(automatic.value());
  EXPECT_FALSE(vm.preferredCountryCode());
}

TEST(HomeViewModelActionsTest, FailedReconnectForANewCountryRestoresThePreviousOne) {
  struct Case {
    std::string name;
    std::optional<std::string> previousCode;
  };
  const Case cases[] = {{"a previous country", "FI"}, {"no previous country", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocationScene scene(provenConnected());
    auto& vm = *scene.world.vm;
    // Without a previous code nothing is stored, so the rollback has to clear the new choice
    // rather than write an old one back.
    if (c.previousCode) vm.updatePreferredLocation("Finland", "Helsinki", c.previousCode);
    scene.world.reconnectCall->failure = plainFailure();
    auto stands = vm.selectPreferredLocation("DE", "Germany", "Berlin");
    scene.world.run();
    // The tunnel stays in NL while DE was asked for, so the reconnect error cannot be overlooked
    // and the choice is withdrawn.
    EXPECT_FALSE(stands.value());
    EXPECT_EQ(vm.preferredCountryCode(), c.previousCode);
    // The rollback changes the location only; the message has to survive it.
    EXPECT_EQ(vm.actionError(), "Couldn’t reconnect. Try again.");
  }
}

TEST(HomeViewModelActionsTest, QuickLocationCodesAreNormalised) {
  struct Case {
    std::string input;
    std::optional<std::string> passed;
  };
  // "DEU", "D" and the empty string fail on length. "ДЕ" looks like two letters but is Cyrillic
  // and takes four bytes in UTF-8, and "d1" has the right length but contains a digit.
  const Case cases[] = {
      {" de ", "DE"}, {"fi", "FI"}, {"DEU", std::nullopt}, {"", std::nullopt},
      {"D", std::nullopt}, {"ДЕ", std::nullopt}, {"d1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    HomeVmWorld world;
    world.vm->selectQuickLocation(c.input);
    world.run();
    if (c.passed) {
      ASSERT_EQ(world.quickSelections->size(), 1u);
      EXPECT_EQ(world.quickSelections->front(), *c.passed);
    } else {
      // An invalid code is dropped silently: the callback is not reached and the caller sees no
      // error.
      EXPECT_TRUE(world.quickSelections->empty());
    }
  }
}

}  // namespace
}  // namespace clientcore::home
