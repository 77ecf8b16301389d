// Auto-connect against the real connection coordinator, the scripted controller and the real
// bridge over the fake daemon, with the app's lifecycle, the physical network and the process
// environment scripted, on the fake loop with a wall clock that follows it.

#include "client/src/features/vpn/application/auto_connect_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "client/src/features/vpn/application/testing/auto_connect_world.h"

namespace clientcore::vpn::testing {
namespace {

// Runs the coordinator inside a scripted world and judges it by what comes out: host starts,
// connect calls on the controller, vault operations and printed lines. A test seeds the vault,
// network, controller or daemon, builds the coordinator, then moves the fake loop or calls the
// coordinator and checks the result. Where `kArmed` is seeded with "false", the launch pass does
// not connect, so a host start there comes from a network pass. The fixture inherits one world so
// that test bodies use its members directly, while the table tests build a new world for each row
// so that no state passes between rows.
class AutoConnectTest : public ::testing::Test, public AutoConnectWorld {};

TEST(AutoConnectSwitchTest, WordsThatTurnAutomaticConnectsOff) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Trimming takes tabs and line breaks as well as spaces, so "\ton\n" counts as "on". After that
  // the whole text has to match: "true1", "enabled" and "o n" leave automatic connects on, and an
  // unset variable acts like an empty one.
  const Case cases[] = {
      {std::nullopt, false}, {"", false},      {"   ", false}, {"1", true},        {"true", true},
      {"TRUE", true},        {" On ", true},   {"yes", true},  {"YES ", true},     {"\ton\n", true},
      {"0", false},          {"off", false},   {"no", false},  {"2", false},       {"o n", false},
      {"enabled", false},    {"true1", false}, {"y", false},   {" false ", false},
  };
  for (const auto& c : cases) {
    // The label keeps an unset variable apart from an empty one in a failure message.
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(isAutoConnectDisableSwitchOn(c.value), c.on);
  }
}

// ---- the launch pass

TEST(AutoConnectTableTest, LaunchPassConditions) {
  struct Case {
    const char* name;
    std::function<void(AutoConnectWorld&)> arrange;
    int hostStarts;
    const char* line = nullptr;  // a console line that must have been printed
  };
  // The first row changes nothing and connects, so a zero in a later row is owed to what that row
  // arranges.
  const Case cases[] = {
      {"signed in, enabled, armed, foreground, idle", [](AutoConnectWorld&) {}, 1},
      {"signed out", [](AutoConnectWorld& t) { t.settle(t.repository->_clearStoredSession()); }, 0},
      {"auto-connect off", [](AutoConnectWorld& t) { t.vault->seed(kEnabled, "false"); }, 0},
      {"not armed", [](AutoConnectWorld& t) { t.vault->seed(kArmed, "false"); }, 0},
      {"switch on", [](AutoConnectWorld& t) { t.disableSwitch = " On "; }, 0},
      {"stored suppression",
       [](AutoConnectWorld& t) { t.vault->seed(kSuppression, R"({"version":1})"); }, 0},
      {"suppression of another version",
       [](AutoConnectWorld& t) {
         // A record that cannot be read still suppresses, even though it names an attachment key
         // other than the current network's. This is the opposite of the trust policy rows below,
         // where an unreadable value falls back to the default and the connect goes ahead.
         t.vault->seed(kSuppression, R"({"version":2,"attachment_key":"linux:wifi:a"})");
       },
       0},
      {"suppression that is not JSON",
       [](AutoConnectWorld& t) { t.vault->seed(kSuppression, "{not json"); }, 0},
      {"hidden window", [](AutoConnectWorld& t) { t.lifecycle->last = AppLifecycleState::hidden; },
       0},
      {"controller starting while the daemon is idle",
       [](AutoConnectWorld& t) {
         // The daemon's idle answer does not outweigh a controller that is already starting,
         // otherwise the launch would start a second connect on top of the first.
         t.controller->initialSnapshot =
             tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::startingHost});
       },
       0},
      {"controller paused",
       [](AutoConnectWorld& t) {
         t.controller->initialSnapshot = tunnel::idleTunnelSnapshot();
         // The phase stays idle here, so the pending resume time alone has to block the launch.
         t.controller->initialSnapshot.pauseResumesAtMs = 1'800'000'600'000;
       },
       0},
      {"controller asking for permission",
       [](AutoConnectWorld& t) {
         // Waiting for permission is not a running tunnel, so unlike the starting phase it lets
         // the launch connect.
         t.controller->initialSnapshot =
             tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::permissionRequired});
       },
       1},
      {"daemon already connected",
       [](AutoConnectWorld& t) { t.daemon.scriptSnapshots({t.connectedSnapshot("s1")}); }, 0},
      {"daemon unreachable",
       [](AutoConnectWorld& t) {
         // The script is emptied so that the default answer set next serves the snapshot reads,
         // however many there are.
         t.daemon.scriptSnapshots({});
         t.daemon.setDefault("getSnapshot",
                             FakeDaemon::channelError("DAEMON_UNAVAILABLE", "daemon_unavailable"));
       },
       0, "[AUTO-CONNECT] Failed to read host preflight snapshot: "},
      {"daemon answering after 600 ms",
       [](AutoConnectWorld& t) {
         auto late = FakeDaemon::json({{"ok", true}, {"snapshot", {{"phase", "idle"}}}});
         // The answer says idle, which would allow the connect if it came in time. It is the delay
         // that turns it into a failed read; in `PreflightSnapshot` below an answer after 501 ms
         // already counts as late.
         late.delay = milliseconds(600);
         t.daemon.scriptSnapshots({});
         t.daemon.setDefault("getSnapshot", late);
       },
       0, "[AUTO-CONNECT] Failed to read host preflight snapshot: "},
      {"captive portal",
       [](AutoConnectWorld& t) {
         t.network = homeWifi();
         t.network.captivePortal = true;
       },
       0},
      {"watched network not validated",
       [](AutoConnectWorld& t) {
         t.network = homeWifi();
         t.network.validated = false;
       },
       0},
      {"watched network unavailable",
       [](AutoConnectWorld& t) {
         t.network = homeWifi();
         t.network.available = false;
       },
       0},
      {"trusted network",
       [](AutoConnectWorld& t) {
         t.network = homeWifi();
         t.vault->seed(kPolicy, kTrustHome);
       },
       0},
      // An unreadable policy is the default one, which trusts nothing.
      {"trust policy of another version",
       [](AutoConnectWorld& t) {
         t.network = homeWifi();
         std::string v2 = kTrustHome;
         // The 11 characters replaced are exactly `"version":1`. If the policy text stopped
         // containing them, `find` would return `npos` and `replace` would throw, so the row
         // cannot pass by testing an unchanged policy.
         v2.replace(v2.find("\"version\":1"), 11, "\"version\":2");
         t.vault->seed(kPolicy, v2);
       },
       1},
      {"trust policy that is not JSON",
       [](AutoConnectWorld& t) {
         t.network = homeWifi();
         t.vault->seed(kPolicy, "[trusted");
       },
       1},
      {"a network the policy does not trust",
       [](AutoConnectWorld& t) {
         t.network = homeWifi("other");
         // The argument of `homeWifi` changes only the attachment key, while trust goes by the
         // identity, so the id has to be replaced too for the policy not to match.
         t.network.identity->id = "T2ZmaWNl";
         t.vault->seed(kPolicy, kTrustHome);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoConnectWorld t;
    // The arrangement comes before the launch because the controller's initial snapshot, the
    // stored values and the daemon's answers are read while the launch runs.
    c.arrange(t);
    auto coordinator = t.launch();
    EXPECT_EQ(t.hostStarts, c.hostStarts);
    // The flag is set only when the pass gets as far as connecting; a pass that was refused leaves
    // it false.
    EXPECT_EQ(coordinator->launchStarted(), c.hostStarts == 1);
    if (c.hostStarts == 1) {
      ASSERT_EQ(t.controller->connectCalls().size(), 1u);
      EXPECT_TRUE(t.controller->connectCalls()[0].options.beforeHostConnect)
          << "an automatic connect carries its admission check";
    } else {
      EXPECT_TRUE(t.controller->connectCalls().empty());
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(t.printed(c.line));
    }
    // A refusal is an ordinary end of the pass. Even an unreachable or late daemon is handled
    // inside the snapshot read, with its own line, and does not surface as a failed preflight.
    EXPECT_FALSE(t.printed("[AUTO-CONNECT] launch preflight failed"));
  }
}

TEST_F(AutoConnectTest, LaunchConnectsOncePerProcessAndNeverRetriesAFailedConnect) {
  // A launch connect that fails is not tried again when the app comes back to the front.
  controllerFailsWith(tunnel::TunnelErrorCode::handshakeTimeout);
  auto coordinator = launch();
  EXPECT_EQ(controller->connectCalls().size(), 1u);
  EXPECT_TRUE(printed("[AUTO-CONNECT] launch intent failed: "));
  Future<void> first = coordinator->start();
  // Equality here means the same shared future, not merely two that are both done.
  EXPECT_TRUE(first == coordinator->start()) << "later calls join the one launch pass";

  // Daemon and controller are both put back to idle before the return to the foreground. Otherwise
  // the failed state would itself block a connect, and the test would not show that the launch is
  // spent.
  daemon.scriptSnapshots({idleSnapshot()});
  controller->publish(tunnel::idleTunnelSnapshot());
  returnToForeground();
  EXPECT_EQ(controller->connectCalls().size(), 1u);
  EXPECT_TRUE(coordinator->launchStarted());
}

TEST_F(AutoConnectTest, ALaunchPassThatFailedIsEvaluatedAgainOnTheNextStart) {
  // The last argument limits the failure to one read, so the second evaluation can read the armed
  // flag normally.
  vault->failOn(InMemorySecureVault::Op::kRead, kArmed, nullptr, 1);
  auto coordinator = launch();
  EXPECT_TRUE(printed("[AUTO-CONNECT] launch preflight failed: SecureStorageException"));
  EXPECT_EQ(hostStarts, 0);
  // The pass broke before connecting, so the launch is not used up and the next `start()` may
  // evaluate it again.
  EXPECT_FALSE(coordinator->launchStarted());

  returnToForeground();
  EXPECT_EQ(hostStarts, 1);
  EXPECT_TRUE(coordinator->launchStarted());
}

TEST_F(AutoConnectTest, AStopThatIsNotAFailureIsNotEvaluatedAgain) {
  // A starting controller makes the pass end with a plain "no", without an exception, and that
  // difference decides whether a later start evaluates again.
  controller->initialSnapshot =
      tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::startingHost});
  auto coordinator = launch();
  // The obstacle is gone before the app returns, so a second evaluation would connect. No host
  // start shows that the finished pass was joined instead.
  controller->publish(tunnel::idleTunnelSnapshot());
  returnToForeground();
  EXPECT_EQ(hostStarts, 0);
  EXPECT_TRUE(controller->connectCalls().empty());
}

TEST(AutoConnectTableTest, AdmissionTurningFalseBeforeTheHostStartAbandonsTheLaunchConnect) {
  struct Case {
    const char* name;
    // Runs while the connect is held inside the controller: the preflight has already said yes,
    // and only the admission check can still stop the host.
    std::function<void(AutoConnectWorld&, AutoConnectCoordinator&)> meanwhile;
    int hostStarts;
  };
  const Case cases[] = {
      {"nothing changed", [](AutoConnectWorld&, AutoConnectCoordinator&) {}, 1},
      {"app left the foreground",
       [](AutoConnectWorld& t, AutoConnectCoordinator&) {
         t.lifecycle->report(AppLifecycleState::paused);
       },
       0},
      {"auto-connect switched off",
       [](AutoConnectWorld& t, AutoConnectCoordinator&) { t.vault->seed(kEnabled, "false"); }, 0},
      {"suppressed for the process",
       [](AutoConnectWorld&, AutoConnectCoordinator& c) { c.suppressForProcess(); }, 0},
      {"suppression stored",
       [](AutoConnectWorld& t, AutoConnectCoordinator&) {
         t.vault->seed(kSuppression, R"({"version":1})");
       },
       0},
      {"daemon connected by itself",
       [](AutoConnectWorld& t, AutoConnectCoordinator&) {
         // The preflight saw an idle daemon. The admission check has to ask again, because a
         // snapshot kept from the preflight would miss this session.
         t.daemon.scriptSnapshots({t.connectedSnapshot("s9")});
       },
       0},
      {"daemon read failing",
       [](AutoConnectWorld& t, AutoConnectCoordinator&) {
         t.daemon.scriptSnapshots({});
         t.daemon.setDefault("getSnapshot",
                             FakeDaemon::channelError("DAEMON_UNAVAILABLE", "daemon_unavailable"));
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoConnectWorld t;
    // The hold is placed before the launch, since the launch itself makes the connect call that
    // must be caught.
    t.controller->holdNext("connect");
    // Only as long as the launch needs to reach the held connect: the coordinator's own time
    // limits keep running meanwhile.
    auto coordinator = t.launch(milliseconds(200));
    ASSERT_EQ(t.controller->connectCalls().size(), 1u);
    c.meanwhile(t, *coordinator);
    // Lets the change take effect before the connect goes on, so that the admission check sees the
    // new state and not a change still in progress.
    t.loop.runUntilIdle();
    ASSERT_TRUE(t.controller->release("connect"));
    t.settleFor(milliseconds(20'000));
    EXPECT_EQ(t.hostStarts, c.hostStarts);
    // The launch counts as used once its connect was requested, even if admission then abandons
    // it, so an abandoned connect also spends the one try.
    EXPECT_TRUE(coordinator->launchStarted());
    EXPECT_FALSE(t.printed("[AUTO-CONNECT] launch intent failed"))
        << "an abandoned flight is not a failed connect: " << t.printedLines();
  }
}

TEST(AutoConnectTableTest, PreflightSnapshot) {
  struct Case {
    const char* name;
    std::optional<TunnelPhase> controllerPhase;  // none: the controller's own start
    std::function<void(FakeDaemon&)> host;
    bool networkChange;
    TunnelPhase want;
    bool logged;
  };
  auto idleHost = [](FakeDaemon&) {};
  auto unreachable = [](FakeDaemon& d) {
    d.scriptSnapshots({});
    d.setDefault("getSnapshot", FakeDaemon::channelError("DAEMON_UNAVAILABLE", "gone"));
  };
  auto late = [](FakeDaemon& d) {
    // The late answer reports idle, so the rows using it would want the idle phase if the delay
    // were ignored; they want the controller's phase or an error.
    auto answer = FakeDaemon::json({{"ok", true}, {"snapshot", {{"phase", "idle"}}}});
    answer.delay = milliseconds(501);
    d.scriptSnapshots({});
    d.setDefault("getSnapshot", answer);
  };
  auto failedHost = [](FakeDaemon& d) {
    d.scriptSnapshots({base::json::Json{{"phase", "error"}, {"last_error_code", "x"}}});
  };
  // An active controller phase wins over an idle daemon. A failed controller is where the two
  // kinds of pass differ: with the daemon idle, the launch gets `error`, but a network change gets
  // `idle`, so an earlier failure does not block protection of a new network. If the daemon cannot
  // be read, an idle controller gives `error`, which no automatic connect accepts, while a
  // connected or handshaking one keeps its phase.
  const Case cases[] = {
      {"daemon idle, controller starting", TunnelPhase::startingHost, idleHost, false,
       TunnelPhase::startingHost, false},
      {"daemon idle, controller starting, network change", TunnelPhase::startingHost, idleHost,
       true, TunnelPhase::startingHost, false},
      {"daemon idle, controller failed", TunnelPhase::error, idleHost, false, TunnelPhase::error,
       false},
      {"daemon idle, controller failed, network change", TunnelPhase::error, idleHost, true,
       TunnelPhase::idle, false},
      {"daemon idle, controller disconnecting, network change", TunnelPhase::disconnecting,
       idleHost, true, TunnelPhase::disconnecting, false},
      {"daemon failed, controller idle", TunnelPhase::idle, failedHost, false, TunnelPhase::error,
       false},
      {"daemon unreachable, controller idle", TunnelPhase::idle, unreachable, false,
       TunnelPhase::error, true},
      {"daemon unreachable, controller connected", TunnelPhase::connected, unreachable, false,
       TunnelPhase::connected, true},
      {"daemon late, controller idle", TunnelPhase::idle, late, true, TunnelPhase::error, true},
      {"daemon late, controller handshaking", TunnelPhase::handshaking, late, false,
       TunnelPhase::handshaking, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoConnectWorld t;
    // Without this the launch would connect and move the controller before the row sets its phase.
    t.vault->seed(kArmed, "false");
    auto coordinator = t.launch();
    if (c.controllerPhase) {
      t.controller->publish(tunnel::idleTunnelSnapshot().copyWith({.phase = *c.controllerPhase}));
    }
    // The daemon is scripted after the launch so that the row's answer meets the read under test,
    // and the printed lines are cleared for the same reason.
    c.host(t.daemon);
    t.prints.clear();
    Future<TunnelSnapshot> read = t.run(coordinator->_readLaunchPreflightSnapshot(c.networkChange));
    ASSERT_TRUE(read.isDone());
    EXPECT_EQ(read.value().phase, c.want);
    EXPECT_EQ(t.printed("[AUTO-CONNECT] Failed to read host preflight snapshot: "), c.logged);
  }
}

// ---- suppression

TEST_F(AutoConnectTest, TwoQuickUserDisconnectsAreStoredInOrder) {
  vault->seed(kArmed, "false");
  auto coordinator = launch();
  Completer<PhysicalNetworkSnapshot> slow;
  // The first disconnect's network read waits on this completer, while the second gets its answer
  // at once. Without a queue the second write would overtake the first.
  heldNetworks.push_back(slow);
  vault->clearOperations();
  Future<void> first = coordinator->suppressForUserDisconnect();
  network = homeWifi("second");
  Future<void> second = coordinator->suppressForUserDisconnect();
  loop.runUntilIdle();
  EXPECT_TRUE(suppressionWrites().empty()) << "the second write waits for the first";
  slow.complete(homeWifi("first"));
  loop.runUntilIdle();
  ASSERT_TRUE(first.isDone() && second.isDone());
  // The vault keeps the last write, so the order decides which network stays suppressed. Each
  // record names the network of its own disconnect, "first" then "second", although the first
  // answer came later.
  EXPECT_EQ(
      suppressionWrites(),
      (std::vector<std::string>{
          std::string("write ") + kSuppression +
              R"(={"version":1,"attachment_key":"android:wifi:first","identity":{"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="}})",
          std::string("write ") + kSuppression +
              R"(={"version":1,"attachment_key":"android:wifi:second","identity":{"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="}})"}));
  EXPECT_TRUE(coordinator->networkSuppressed());
  EXPECT_TRUE(coordinator->launchDisabled());
}

TEST_F(AutoConnectTest, UserDisconnectOnThisPlatformStoresASuppressionOfNoNetwork) {
  vault->seed(kArmed, "false");
  auto coordinator = launch();
  vault->clearOperations();
  settle(coordinator->suppressForUserDisconnect());
  // With no known network the key is written as null and the identity is left out, which gives a
  // record that blocks every network.
  EXPECT_EQ(suppressionWrites(),
            std::vector<std::string>{std::string("write ") + kSuppression +
                                     R"(={"version":1,"attachment_key":null})"});

  // A failed write is only printed; the next one still runs.
  vault->failOn(InMemorySecureVault::Op::kWrite, kSuppression, nullptr, 1);
  Future<void> failed = settle(coordinator->suppressForUserDisconnect());
  // A storage failure must not reach the caller, as the disconnect itself does not depend on the
  // record being written.
  EXPECT_FALSE(failed.hasError());
  EXPECT_TRUE(printed("[AUTO-CONNECT] suppression persist failed: SecureStorageException"));
  settle(coordinator->suppressForUserDisconnect());
  EXPECT_EQ(vault->value(kSuppression),
            std::optional<std::string>(R"({"version":1,"attachment_key":null})"));
}

TEST_F(AutoConnectTest, ManualSuccessResetAndItsAbandonment) {
  vault->seed(kArmed, "false");
  auto coordinator = launch();
  settle(coordinator->suppressForUserDisconnect());
  ASSERT_TRUE(vault->value(kSuppression).has_value());

  // A new disconnect queued after the reset makes the reset stale: the record stays.
  vault->hangOn(InMemorySecureVault::Op::kWrite, kSuppression);
  // The hanging write holds the queue, so the reset and the second disconnect are both waiting
  // behind it when the vault is released. The reset is then already outdated when its turn comes.
  Future<void> disconnect = coordinator->suppressForUserDisconnect();
  Future<void> reset = coordinator->clearSuppressionAfterManualSuccess();
  Future<void> again = coordinator->suppressForUserDisconnect();
  loop.runUntilIdle();
  vault->release();
  loop.runUntilIdle();
  ASSERT_TRUE(reset.isDone() && again.isDone() && disconnect.isDone());
  // The reset completes without touching the vault. Had it deleted the record, there would be a
  // moment in which the user's newer disconnect was not stored.
  EXPECT_EQ(vaultOps(std::string("delete ") + kSuppression), 0u);
  EXPECT_TRUE(vault->value(kSuppression).has_value());
  EXPECT_TRUE(coordinator->networkSuppressed());

  // Without anything newer the reset deletes the record, but the launch stays off.
  settle(coordinator->clearSuppressionAfterManualSuccess());
  EXPECT_FALSE(vault->value(kSuppression).has_value());
  EXPECT_FALSE(coordinator->networkSuppressed());
  // A successful manual connect lifts the block on networks, but a launch connect later in the
  // same process would still be one the user did not ask for.
  EXPECT_TRUE(coordinator->launchDisabled());

  // A failing delete is printed and not passed on.
  vault->seed(kSuppression, R"({"version":1})");
  vault->failOn(InMemorySecureVault::Op::kDelete, kSuppression, nullptr, 1);
  EXPECT_FALSE(settle(coordinator->clearSuppressionAfterManualSuccess()).hasError());
  EXPECT_TRUE(printed("[AUTO-CONNECT] manual suppression reset failed: SecureStorageException"));
}

// ---- network passes

TEST(AutoConnectTableTest, UnknownNetworkNeverConnectsWhileAStoredSuppressionStillCounts) {
  struct Case {
    const char* name;
    std::optional<std::string> suppression;
    // The flag follows the stored record even when the network is unknown, so the pass has to read
    // the suppression before it gives up on the network.
    bool networkSuppressed;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, false},
      {"suppression stored", R"({"version":1,"attachment_key":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoConnectWorld t;
    t.vault->seed(kArmed, "false");
    t.vault->seed(kPolicy, kProtectWifi);
    if (c.suppression) t.vault->seed(kSuppression, *c.suppression);
    auto coordinator = t.launch();
    // Sampling every 5 s for a minute: every sample is the unknown network.
    t.settleFor(milliseconds(60'000));
    // Sixty seconds at one sample every 5 s make about twelve reads; asking for ten leaves room
    // for the timing at either end.
    EXPECT_GE(t.networkReads, 10);
    EXPECT_EQ(t.hostStarts, 0);
    EXPECT_TRUE(t.controller->connectCalls().empty());
    EXPECT_EQ(coordinator->networkSuppressed(), c.networkSuppressed);
    // A null attachment key must stay null, because an unknown network offers nothing to bind it
    // to. In the other row the same check shows that no record was created.
    EXPECT_EQ(t.vault->value(kSuppression), c.suppression) << "never bound to a network";
  }
}

TEST_F(AutoConnectTest, ProtectedWifiConnectsOncePerEvaluationKey) {
  vault->seed(kArmed, "false");
  vault->seed(kPolicy, kProtectWifi);
  network = homeWifi();
  auto coordinator = launch();
  EXPECT_EQ(hostStarts, 1) << "the sampled Wi-Fi is one to protect";
  ASSERT_EQ(controller->connectCalls().size(), 1u);
  EXPECT_TRUE(controller->connectCalls()[0].options.beforeHostConnect);
  ASSERT_TRUE(coordinator->lastAdmittedNetworkKey().has_value());
  // The key joins attachment key, session id and policy text with colons, here
  // `android:wifi:net-1`, `s1` and the protecting policy. A change in one of these parts makes a
  // new key, and with it a new automatic connect.
  EXPECT_EQ(*coordinator->lastAdmittedNetworkKey(),
            "android:wifi:net-1:s1:" + std::string(kProtectWifi));

  // The tunnel goes down by itself: the same network, session and policy do not connect again.
  daemon.scriptSnapshots({idleSnapshot()});
  // Daemon and controller both report idle now, so the tunnel state no longer stands in the way
  // and only the remembered key prevents another connect.
  controller->publish(tunnel::idleTunnelSnapshot());
  settleFor(milliseconds(30'000));
  settle(coordinator->observeNetwork(homeWifi()));
  EXPECT_EQ(hostStarts, 1);

  // A policy change allows one more.
  coordinator->policyChanged();
  settleFor(milliseconds(20'000));
  EXPECT_EQ(hostStarts, 2);

  // So does a new session id.
  daemon.scriptSnapshots({idleSnapshot()});
  controller->publish(tunnel::idleTunnelSnapshot());
  settleFor(milliseconds(30'000));
  // The record is stored before the session provider is invalidated, so that the rebuilt
  // controller reads session `s2`.
  storeSession(session::testing_support::makeRecord("s2"));
  container->invalidate(session::sessionControllerProvider);
  settleFor(milliseconds(20'000));
  EXPECT_EQ(hostStarts, 3);
  EXPECT_EQ(*coordinator->lastAdmittedNetworkKey(),
            "android:wifi:net-1:s2:" + std::string(kProtectWifi));
}

TEST_F(AutoConnectTest, TrustedWifiDoesNotConnect) {
  vault->seed(kArmed, "false");
  vault->seed(kPolicy, kTrustHome);
  network = homeWifi();
  auto coordinator = launch();
  settleFor(milliseconds(30'000));
  EXPECT_EQ(hostStarts, 0);
  // The key is recorded only for a network that was admitted; a trusted one leaves no trace that
  // could block a later connect.
  EXPECT_FALSE(coordinator->lastAdmittedNetworkKey().has_value());
}

TEST_F(AutoConnectTest, SuppressionBlocksTheSameNetworkIsBoundToItAndDroppedOnAnother) {
  vault->seed(kArmed, "false");
  vault->seed(kPolicy, kProtectWifi);
  vault->seed(kSuppression, R"({"version":1,"attachment_key":null})");
  network = homeWifi();
  auto coordinator = launch();
  EXPECT_EQ(hostStarts, 0);
  EXPECT_TRUE(coordinator->networkSuppressed());
  // The pass turns the record that blocked every network into one for the first known network it
  // meets. From null it becomes `android:wifi:net-1` with that network's identity, and only so can
  // a later network be told apart from it.
  EXPECT_EQ(
      vault->value(kSuppression),
      std::optional<std::string>(
          R"({"version":1,"attachment_key":"android:wifi:net-1","identity":{"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="}})"));

  // Another attachment: the record is obsolete, dropped, and the new network is protected.
  network = homeWifi("net-2");
  settleFor(milliseconds(20'000));
  EXPECT_FALSE(vault->value(kSuppression).has_value());
  EXPECT_FALSE(coordinator->networkSuppressed());
  EXPECT_EQ(hostStarts, 1);
}

TEST_F(AutoConnectTest, SamplesDuringAPassGiveExactlyOneMorePass) {
  vault->seed(kArmed, "false");
  auto coordinator = launch();
  lifecycle->report(AppLifecycleState::resumed);
  vault->clearOperations();
  // Holding the suppression read stops the first pass midway, which gives the next two samples a
  // running pass to join.
  vault->hangOn(InMemorySecureVault::Op::kRead, kSuppression);
  Future<void> chain = coordinator->observeNetwork(homeWifi());
  loop.runUntilIdle();
  ASSERT_EQ(vault->hungCount(), 1u);
  EXPECT_TRUE(coordinator->observeNetwork(homeWifi()) == chain);
  EXPECT_TRUE(coordinator->observeNetwork(homeWifi()) == chain);
  vault->release();
  settle(chain);
  // Each pass reads the suppression once. Three samples give two reads: one for the pass that was
  // held, and one for the two later samples together.
  EXPECT_EQ(vaultOps(std::string("read ") + kSuppression), 2u);
  EXPECT_FALSE(coordinator->networkPassInFlight());
}

TEST_F(AutoConnectTest, SwitchOnEndsEveryNetworkPass) {
  disableSwitch = "YES ";
  vault->seed(kPolicy, kProtectWifi);
  network = homeWifi();
  auto coordinator = launch();
  settleFor(milliseconds(30'000));
  EXPECT_EQ(hostStarts, 0);
  EXPECT_TRUE(coordinator->launchDisabled());
  // No read of the suppression shows that the switch ends a pass before it looks at storage. The
  // armed flag keeps its default here, so the launch is covered as well.
  EXPECT_EQ(vaultOps(std::string("read ") + kSuppression), 0u);
}

TEST(AutoConnectTableTest, NetworkAdmissionTurningFalseAbandonsTheConnect) {
  struct Case {
    const char* name;
    std::function<void(AutoConnectWorld&, AutoConnectCoordinator&)> meanwhile;
    int hostStarts;
    // Counts requests to the controller, not host starts. The two part when a held connect is
    // abandoned and a new pass makes another, as in the policy row with two requests and one host
    // start.
    size_t connects = 1;
  };
  const Case cases[] = {
      {"nothing changed", [](AutoConnectWorld&, AutoConnectCoordinator&) {}, 1},
      {"another attachment",
       [](AutoConnectWorld& t, AutoConnectCoordinator&) { t.network = homeWifi("net-2"); }, 0},
      {"network now trusted",
       [](AutoConnectWorld& t, AutoConnectCoordinator&) { t.vault->seed(kPolicy, kTrustHome); }, 0},
      // The held connect is abandoned; the pass the change asks for connects afresh.
      {"policy changed", [](AutoConnectWorld&, AutoConnectCoordinator& c) { c.policyChanged(); }, 1,
       2},
      {"user disconnected",
       [](AutoConnectWorld&, AutoConnectCoordinator& c) {
         // The empty callback takes the future without waiting for it; the suppression has to
         // count from the call itself, before its record is written.
         c.suppressForUserDisconnect().onComplete([] {});
       },
       0},
      {"sampling stopped",
       [](AutoConnectWorld&, AutoConnectCoordinator& c) { c.samplingStopped(); }, 0},
      {"disposed", [](AutoConnectWorld&, AutoConnectCoordinator& c) { c.dispose(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoConnectWorld t;
    t.vault->seed(kArmed, "false");
    t.vault->seed(kPolicy, kProtectWifi);
    t.network = homeWifi();
    t.controller->holdNext("connect");
    // Only as long as the launch needs to reach the held connect: the coordinator's own time
    // limits keep running meanwhile.
    auto coordinator = t.launch(milliseconds(200));
    ASSERT_EQ(t.controller->connectCalls().size(), 1u);
    c.meanwhile(t, *coordinator);
    t.loop.runUntilIdle();
    ASSERT_TRUE(t.controller->release("connect"));
    t.loop.runUntilIdle();
    // One second keeps the run short of the next 5 s sample. A longer wait would let sampling find
    // `net-2` in the attachment row and connect to protect it, which would hide that the held
    // connect was abandoned.
    t.loop.advance(milliseconds(1'000));
    EXPECT_EQ(t.hostStarts, c.hostStarts);
    EXPECT_EQ(t.controller->connectCalls().size(), c.connects);
  }
}

TEST_F(AutoConnectTest, DisposalEndsEveryChain) {
  vault->seed(kArmed, "false");
  vault->seed(kPolicy, kProtectWifi);
  network = homeWifi();
  // The hung read keeps a network pass in flight, so that disposal meets work already under way
  // and not an idle coordinator.
  vault->hangOn(InMemorySecureVault::Op::kRead, kSuppression);
  start(autoConnectOverrides());
  auto coordinator = container->read(autoConnectCoordinatorProvider);
  settleFor(milliseconds(2'000));
  ASSERT_TRUE(coordinator->networkPassInFlight());
  // The reset is requested before disposal, so it has to finish afterwards without deleting the
  // record; a caller waiting on its future must not be left hanging.
  Future<void> reset = coordinator->clearSuppressionAfterManualSuccess();
  // Invalidating the provider disposes the coordinator, while the test's own shared pointer keeps
  // the object alive for the checks that follow.
  container->invalidate(autoConnectCoordinatorProvider);
  EXPECT_TRUE(coordinator->disposed());
  vault->release();
  settleFor(milliseconds(20'000));
  EXPECT_FALSE(coordinator->networkPassInFlight());
  EXPECT_TRUE(reset.isDone());
  EXPECT_EQ(hostStarts, 0);
  EXPECT_TRUE(controller->connectCalls().empty());
  EXPECT_EQ(vaultOps(std::string("delete ") + kSuppression), 0u);
  // Nothing is started any more.
  EXPECT_TRUE(coordinator->start().isDone());
  EXPECT_TRUE(coordinator->observeNetwork(homeWifi()).isDone());
}

}  // namespace
}  // namespace clientcore::vpn::testing
