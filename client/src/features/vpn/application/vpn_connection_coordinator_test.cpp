// The coordinator against the scripted controller and the real bridge over the fake daemon.

#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

#include <gtest/gtest.h>

#include "base/async/combinators.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/connect_exceptions.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"

namespace clientcore::vpn::testing {
namespace {

using base::async::Future;
using fakes::daemon::FakeDaemon;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

std::string failureOf(const Future<void>& f) {
  if (!f.isDone()) return "pending";
  auto e = f.error();
  return e ? platform::errorText(e) : "ok";
}

class CoordinatorTest : public ::testing::Test, public CoordinatorWorld {
 protected:
  void SetUp() override {
    http->setDefault(
        session::testing_support::url("/client/vpn/catalog"),
        base::net::http::testing::ScriptedAnswer::json(
            200, testing_support::catalogBody({testing_support::catalogServerJson("s1", "DE"),
                                               testing_support::catalogServerJson("s2", "NL"),
                                               testing_support::catalogServerJson("s3", "FI")})));
  }
  std::vector<std::string> connectedServers() const {
    std::vector<std::string> out;
    for (const auto& c : controller->connectCalls()) out.push_back(c.serverId);
    return out;
  }
};

TEST_F(CoordinatorTest, ManualConnectIsProvenOnTheHostAndInTheController) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  auto done = run(c.connect());
  EXPECT_EQ(failureOf(done), "ok");
  ASSERT_EQ(controller->connectCalls().size(), 1u);
  EXPECT_EQ(controller->connectCalls()[0].protocol, "xray.reality");
  EXPECT_TRUE(c.networkDiagnosisObservationPending());
  EXPECT_TRUE(c.lastConnectAdmittedAtMs().has_value());
  EXPECT_EQ(scheduler->sources, std::vector<std::string>{"connect_target_resolution force"});
  // The host proof read the daemon itself; the controller's published state then proved it too.
  auto methods = daemon.methods();
  EXPECT_GE(std::count(methods.begin(), methods.end(), "getSnapshot"), 2);
  EXPECT_EQ(controller->currentSnapshot()->phase, TunnelPhase::connected);
}

TEST_F(CoordinatorTest, FlightsJoinQueueAndReplace) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();

  // Two manual connects while idle: one flight, one controller connect, nothing queued.
  controller->holdNext("connect");
  auto first = c.connect();
  auto second = c.connect();
  loop.runUntilIdle();
  EXPECT_FALSE(c.hasPendingConnectRequest());
  EXPECT_TRUE(controller->release("connect"));
  EXPECT_EQ(failureOf(run(first)), "ok");
  EXPECT_EQ(failureOf(run(second)), "ok");
  EXPECT_EQ(controller->connectCalls().size(), 1u);
  loop.advance(seconds(1));

  // A reconnect queues behind the running flight, a second one replaces it, and the queued one
  // runs after the first succeeds, under the same generation.
  controller->holdNext("connect");
  auto running = c.connect();
  loop.runUntilIdle();
  uint64_t generation = c.commandGeneration();
  auto queued = c.reconnect(std::nullopt, VpnTransportMode::stable);
  auto replacing = c.reconnect(runtime::RoutingMode::fullTunnel, std::nullopt);
  loop.runUntilIdle();
  loop.advance(seconds(1));
  ASSERT_TRUE(c.pendingConnectRequest());
  EXPECT_EQ(c.pendingConnectRequest()->routingModeOverride, runtime::RoutingMode::fullTunnel);
  EXPECT_TRUE(c.pendingConnectRequest()->suppressDisconnectTailSnapshots);
  controller->release("connect");
  EXPECT_EQ(failureOf(run(running)), "ok");
  EXPECT_EQ(failureOf(run(queued)), "ok");
  EXPECT_EQ(failureOf(run(replacing)), "ok");
  EXPECT_EQ(c.commandGeneration(), generation);
  ASSERT_EQ(controller->connectCalls().size(), 3u);
  EXPECT_TRUE(controller->connectCalls()[2].allowWhileActive);
  EXPECT_FALSE(c.connectFlightRunning());
}

TEST_F(CoordinatorTest, ManualRequestOverAutoConnectQueuesAReprofileCopy) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  controller->holdNext("connect");
  VpnConnectionCoordinator::ConnectArgs automatic;
  automatic.initiator = VpnConnectInitiator::autoConnect;
  automatic.autoConnectAdmission = [] { return Future<bool>::ready(true); };
  auto autoFlight = c.connect(automatic);
  loop.runUntilIdle();
  auto manual = c.connect();
  loop.runUntilIdle();
  loop.advance(seconds(1));
  ASSERT_TRUE(c.pendingConnectRequest());
  EXPECT_EQ(c.pendingConnectRequest()->initiator, VpnConnectInitiator::manual);
  EXPECT_TRUE(c.pendingConnectRequest()->allowWhileActive);
  EXPECT_TRUE(c.pendingConnectRequest()->suppressDisconnectTailSnapshots);
  controller->release("connect");
  EXPECT_EQ(failureOf(run(autoFlight)), "ok");
  EXPECT_EQ(failureOf(run(manual)), "ok");
  EXPECT_EQ(controller->connectCalls().size(), 2u);
}

TEST_F(CoordinatorTest, FailureReachesEveryJoinedCallerAndDropsTheQueuedRequest) {
  VpnConnectionCoordinator& c = start();
  controller->holdNext("connect");
  controller->failNext("connect", std::make_exception_ptr(UpdateRequiredException("update")));
  auto first = c.connect();
  auto joined = c.connect();
  auto queued = c.reconnect();
  loop.runUntilIdle();
  EXPECT_TRUE(c.hasPendingConnectRequest());
  controller->release("connect");
  run(first);
  EXPECT_NE(failureOf(first), "ok");
  EXPECT_EQ(failureOf(joined), failureOf(first));
  EXPECT_EQ(failureOf(queued), failureOf(first));
  EXPECT_FALSE(c.hasPendingConnectRequest());
  EXPECT_EQ(controller->connectCalls().size(), 1u) << "the queued request is dropped";
}

TEST_F(CoordinatorTest, RequestAdmittedAtTheNativeDisconnectMillisecondIsDropped) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  int64_t nowMs = std::chrono::duration_cast<milliseconds>(wall->now().time_since_epoch()).count();
  c._observeNativeUserDisconnect(nowMs);
  EXPECT_TRUE(c.disconnectFlightRunning()) << "the reconciliation runs";
  auto dropped = run(c.connect());
  EXPECT_EQ(failureOf(dropped), "ok");
  EXPECT_TRUE(controller->connectCalls().empty()) << "admitted in the same millisecond";
  EXPECT_EQ(autoConnect->calls, std::vector<std::string>{"suppressForUserDisconnect"});
  // One millisecond later the same request goes through.
  loop.advance(milliseconds(1));
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  EXPECT_EQ(controller->connectCalls().size(), 1u);
}

TEST_F(CoordinatorTest, RefusingSubscriptionRefreshesSessionAndSubscriptionOnceMore) {
  scheduler->answers = {ScriptedSubscriptionScheduler::refusing()};
  http->enqueue(session::testing_support::url("/client/auth/refresh"),
                base::net::http::testing::ScriptedAnswer::json(
                    200, session::testing_support::sessionAnswer("s1", "d1", "at2", "rt2")));
  refreshAnswers.push_back(base::net::http::testing::ScriptedAnswer::json(
      200, session::testing_support::sessionAnswer("s1", "d1", "at2", "rt2")));
  VpnConnectionCoordinator& c = start();
  auto refused = run(c.connect());
  ASSERT_TRUE(refused.hasError());
  EXPECT_THROW(std::rethrow_exception(refused.error()), SubscriptionBlockedException);
  EXPECT_EQ(failureOf(refused),
            "SubscriptionBlockedException(Subscription does not allow connection)");
  EXPECT_EQ(scheduler->sources, (std::vector<std::string>{"connect_target_resolution force",
                                                          "connect_target_recovery force"}));
  EXPECT_TRUE(controller->connectCalls().empty());
}

TEST_F(CoordinatorTest, FailoverTriesCandidatesPreparesBetweenThemAndDisconnectsAfterTheLast) {
  controllerFailsWith(TunnelErrorCode::handshakeTimeout);
  VpnConnectionCoordinator& c = start();
  auto failed = run(c.connect());
  ASSERT_TRUE(failed.hasError());
  EXPECT_NE(failureOf(failed).find("Managed ingress candidate failed at local_engine_tun_readiness "
                                   "(handshake_timeout)."),
            std::string::npos)
      << failureOf(failed);
  EXPECT_EQ(connectedServers().size(), 3u) << "an automatic request tries up to three";
  std::vector<std::string> ops;
  for (const auto& op : controller->operations()) {
    if (op == "connect" || op == "prepareForFailover" || op == "disconnect") ops.push_back(op);
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"connect", "prepareForFailover", "connect",
                                           "prepareForFailover", "connect", "disconnect"}));
  EXPECT_EQ(c.managedIngressCooldowns().entries().size(), 3u);
  EXPECT_EQ(reporter->records.size(), 3u);
  EXPECT_EQ(reporter->records[0].stageResult, NetworkDiagnosisStageResult::failed);

  // Within 120 s every candidate rests; after it they are tried again.
  auto resting = run(c.connect());
  EXPECT_EQ(failureOf(resting),
            "All eligible VPN ingress candidates are cooling down after recent failures.");
  loop.advance(seconds(121));
  hostConnectsEveryServer();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  EXPECT_TRUE(c.managedIngressCooldowns().entries().size() < 3u);
}

TEST_F(CoordinatorTest, SignedOutReasonStartsNoCooldownAndStopsTheLoop) {
  controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
    controller->publish(tunnel::idleTunnelSnapshot().copyWith(
        {.phase = TunnelPhase::blocked,
         .serverId = call.serverId,
         .lastErrorCode = TunnelErrorCode::authenticationFailed,
         .rawLastErrorCode = std::string("access.signed_out")}));
    return Future<void>::ready();
  };
  VpnConnectionCoordinator& c = start();
  auto failed = run(c.connect());
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(controller->connectCalls().size(), 1u);
  EXPECT_TRUE(c.managedIngressCooldowns().entries().empty());
}

TEST_F(CoordinatorTest, AttemptBoundsAndDisabledBudget) {
  struct Case {
    const char* name;
    int maxAttempts;
    milliseconds budget;
    std::string want;
  };
  const Case cases[] = {
      {"no attempts", 0, milliseconds(60'000), "Managed ingress failover budget is disabled."},
      {"no budget", 3, milliseconds(0), "Managed ingress failover budget is disabled."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    start({managedIngressFailoverMaxAttemptsProvider.overrideWithValue(k.maxAttempts),
           managedIngressFailoverTotalBudgetProvider.overrideWithValue(k.budget)});
    EXPECT_EQ(failureOf(run(coordinator->connect())), k.want);
  }
  controllerFailsWith(TunnelErrorCode::hostStartFailed);
  VpnConnectionCoordinator& c =
      start({managedIngressFailoverMaxAttemptsProvider.overrideWithValue(10)});
  run(c.connect());
  EXPECT_EQ(controller->connectCalls().size(), 3u) << "clamped to three for an automatic request";
}

TEST_F(CoordinatorTest, HostStuckConnectedIsMarkedUnverifiedAfterFiveSeconds) {
  VpnConnectionCoordinator& c = start();
  daemon.scriptSnapshots({connectedSnapshot("s1")});
  auto disconnecting = run(c.disconnect());
  EXPECT_EQ(failureOf(disconnecting),
            "Native host did not confirm idle after disconnect within 5000ms (last=StateError).");
  EXPECT_EQ(controller->currentSnapshot()->lastErrorCode, TunnelErrorCode::disconnectFailed);
  auto ops = controller->operations();
  EXPECT_GT(std::count(ops.begin(), ops.end(), "disconnect"), 10)
      << "asked again after every poll that still shows a tunnel";
  EXPECT_EQ(autoConnect->calls, std::vector<std::string>{"suppressForUserDisconnect"});
}

TEST_F(CoordinatorTest, DisconnectingThenIdleIsRequestedOnce) {
  VpnConnectionCoordinator& c = start();
  daemon.scriptSnapshots({base::json::Json{{"phase", "disconnecting"}},
                          base::json::Json{{"phase", "disconnecting"}}, idleSnapshot()});
  EXPECT_EQ(failureOf(run(c.disconnect())), "ok");
  auto ops = controller->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "disconnect"), 1);
}

TEST_F(CoordinatorTest, NativeUserDisconnectSupersedesOlderRequestsOnly) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  controller->holdNext("connect");
  auto flight = c.connect();
  loop.runUntilIdle();
  int64_t nowMs = std::chrono::duration_cast<milliseconds>(wall->now().time_since_epoch()).count();
  uint64_t generation = c.commandGeneration();
  c._observeNativeUserDisconnect(nowMs - 1000);
  EXPECT_EQ(c.commandGeneration(), generation) << "older than the running request: ignored";
  loop.advance(milliseconds(5));
  c._observeNativeUserDisconnect(nowMs + 5);
  EXPECT_EQ(c.commandGeneration(), generation + 1);
  EXPECT_TRUE(c.disconnectFlightRunning()) << "the reconciliation runs";
  c._observeNativeUserDisconnect(nowMs + 5);
  controller->release("connect");
  EXPECT_EQ(failureOf(run(flight)), "ok") << "superseded, not failed";
  auto ops = controller->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "invalidatePendingOperationsForExternalDisconnect"),
            1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "connect"), 1);
}

TEST_F(CoordinatorTest, EarlyDropYieldsOneRecordWithinThirtySeconds) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  ASSERT_TRUE(c.networkDiagnosisObservationPending());
  loop.advance(seconds(10));
  daemon.scriptSnapshots({idleSnapshot()});
  run(bridge->getSnapshot());
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].earlyDisconnect,
            NetworkDiagnosisEarlyDisconnectOutcome::within30s);
  EXPECT_EQ(reporter->records[0].stageResult, NetworkDiagnosisStageResult::failed);
  EXPECT_EQ(reporter->records[0].terminalStage,
            NetworkDiagnosisConnectionStage::earlySessionStability);
  EXPECT_FALSE(c.networkDiagnosisObservationPending());
}

TEST_F(CoordinatorTest, TunnelUpForTheWholeWindowIsRecordedOnce) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  loop.advance(seconds(1800));
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].earlyDisconnect,
            NetworkDiagnosisEarlyDisconnectOutcome::notObserved);
  EXPECT_EQ(reporter->records[0].stageResult, NetworkDiagnosisStageResult::success);
  daemon.scriptSnapshots({idleSnapshot()});
  run(bridge->getSnapshot());
  EXPECT_EQ(reporter->records.size(), 1u) << "a later drop yields nothing more";
}

TEST_F(CoordinatorTest, ManualSuccessArmsAutoConnectAndMarksOnboarding) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  loop.advance(seconds(1));
  auto store = container->read(settings::settingsRepositoryProvider);
  EXPECT_TRUE(run(store->isAutoConnectArmed()).value());
  EXPECT_EQ(autoConnect->calls, (std::vector<std::string>{"clearSuppressionAfterManualSuccess",
                                                          "markFirstRealConnectCompleted"}));
}

TEST_F(CoordinatorTest, DisconnectDuringArmingStopsThePollBeforeItWrites) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  // Right after the proven connect the tunnel shows handshaking, so the poll keeps reading.
  autoConnect->onClearSuppression = [this] {
    controller->publish(
        controller->currentSnapshot()->copyWith({.phase = TunnelPhase::handshaking}));
  };
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  EXPECT_TRUE(c.autoConnectArmingPending());
  daemon.scriptSnapshots({idleSnapshot()});
  EXPECT_EQ(failureOf(run(c.disconnect())), "ok");
  EXPECT_FALSE(c.autoConnectArmingPending());
  controller->publish(controller->currentSnapshot()->copyWith({.phase = TunnelPhase::connected}));
  loop.advance(seconds(11));
  auto store = container->read(settings::settingsRepositoryProvider);
  EXPECT_FALSE(run(store->isAutoConnectArmed()).value());
  EXPECT_EQ(autoConnect->calls, (std::vector<std::string>{"clearSuppressionAfterManualSuccess",
                                                          "suppressForUserDisconnect"}));
}

TEST_F(CoordinatorTest, NamedPrivateProfileThatWasDeletedFails) {
  VpnConnectionCoordinator& c = start();
  auto profile = private_servers::testing::profile(1);
  VpnConnectionCoordinator::ConnectArgs args;
  args.privateProfile = profile;
  args.allowWhileActive = true;
  EXPECT_EQ(failureOf(run(c.connect(args))), "private_profile_removed");
  EXPECT_TRUE(controller->privateConnectCalls().empty());
}

TEST_F(CoordinatorTest, SlowHostReadIsAwaitedAcrossPollsWithoutASecondRead) {
  VpnConnectionCoordinator& c = start();
  controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
    auto slow = FakeDaemon::json(
        {{"ok", true},
         {"snapshot", connectedSnapshot(call.serverId, call.protocol,
                                        std::string(runtime::wireName(call.routingMode)))}});
    slow.delay = milliseconds(600);
    for (int i = 0; i < 3; ++i) daemon.queue("getSnapshot", slow);
    return Future<void>::ready();
  };
  auto before = daemon.methods().size();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  auto methods = daemon.methods();
  EXPECT_EQ(std::count(methods.begin() + static_cast<long>(before), methods.end(), "getSnapshot"),
            2)
      << "the baseline read, then one proof read waited for across two polls";
}

TEST_F(CoordinatorTest, DegradedHostFailsTheProofAtOnce) {
  VpnConnectionCoordinator& c =
      start({managedIngressFailoverEnabledProvider.overrideWithValue(false)});
  controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
    auto degraded = connectedSnapshot(call.serverId, call.protocol,
                                      std::string(runtime::wireName(call.routingMode)));
    degraded["phase"] = "degraded";
    daemon.scriptSnapshots({degraded});
    return Future<void>::ready();
  };
  VpnConnectionCoordinator::ConnectArgs fixed;
  fixed.transportModeOverride = VpnTransportMode::stable;
  auto startedAt = loop.now();
  auto failed = run(c.connect(fixed));
  EXPECT_EQ(failureOf(failed),
            "Native host reached fail-closed post-connect phase degraded for s1/xray.reality.");
  EXPECT_LT(loop.now() - startedAt, seconds(1));
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].candidateClass, NetworkDiagnosisCandidateClass::primary);
  EXPECT_EQ(reporter->records[0].terminalStage,
            NetworkDiagnosisConnectionStage::localEngineTunReadiness);
}

TEST_F(CoordinatorTest, FailoverDeadlineCutsTheHostProofShortButItNamesItsOwnLimit) {
  VpnConnectionCoordinator& c =
      start({managedIngressFailoverTotalBudgetProvider.overrideWithValue(milliseconds(5'000))});
  controller->onConnect = [](const ScriptedTunnelController::ConnectCall&) {
    return Future<void>::ready();  // the host never reports the tunnel
  };
  auto startedAt = loop.now();
  auto failed = run(c.connect());
  EXPECT_EQ(failureOf(failed),
            "Managed ingress failover exhausted its total attempt budget. Last failure: Managed "
            "ingress candidate failed at local_engine_tun_readiness (idle; "
            "proof=nativeRuntimeMissing).");
  EXPECT_LE(loop.now() - startedAt, seconds(6));
  EXPECT_EQ(controller->connectCalls().size(), 1u);
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].stageResult, NetworkDiagnosisStageResult::timedOut);
}

TEST_F(CoordinatorTest, FixedTransportTriesTwoCandidatesAndReprofileNeverIdlesTheHost) {
  controllerFailsWith(TunnelErrorCode::handshakeTimeout);
  VpnConnectionCoordinator& c = start();
  VpnConnectionCoordinator::ConnectArgs fixed;
  fixed.transportModeOverride = VpnTransportMode::stable;
  fixed.allowWhileActive = true;
  controller->publish(tunnel::idleTunnelSnapshot().copyWith(
      {.phase = TunnelPhase::connected, .serverId = std::string("s9")}));
  auto failed = run(c.connect(fixed));
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(controller->connectCalls().size(), 2u);
  auto ops = controller->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "prepareForFailover"), 0);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "disconnect"), 0)
      << "a re-profile of a running tunnel is never brought to idle between candidates";
}

TEST_F(CoordinatorTest, WithdrawnAutoConnectAdmissionSupersedesWithoutARecord) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  VpnConnectionCoordinator::ConnectArgs automatic;
  automatic.initiator = VpnConnectInitiator::autoConnect;
  automatic.autoConnectAdmission = [] { return Future<bool>::ready(false); };
  uint64_t before = c.commandGeneration();
  EXPECT_EQ(failureOf(run(c.connect(automatic))), "ok");
  EXPECT_EQ(c.commandGeneration(), before + 2) << "the flight, then the refused admission";
  EXPECT_TRUE(reporter->records.empty());
  EXPECT_FALSE(c.networkDiagnosisObservationPending());
  EXPECT_FALSE(c.lastConnectAdmittedAtMs().has_value());
  auto methods = daemon.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "connect"), 0);
}

TEST_F(CoordinatorTest, ArmingStopsOnDegradedAndWhenTheSettingIsOff) {
  struct Case {
    const char* name;
    std::optional<TunnelPhase> afterSuccess;
    bool autoConnectSetting;
    bool wantArmed;
    bool wantOnboarding;
  };
  const Case cases[] = {
      {"connected arms and marks onboarding", std::nullopt, true, true, true},
      {"degraded does not arm", TunnelPhase::degraded, true, false, false},
      {"setting off clears the flag and skips onboarding", std::nullopt, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    autoConnect->calls.clear();
    hostConnectsEveryServer();
    VpnConnectionCoordinator& c = start();
    auto store = container->read(settings::settingsRepositoryProvider);
    run(store->setAutoConnect(k.autoConnectSetting));
    run(store->clearAutoConnectArmed());
    autoConnect->onClearSuppression = [this, k] {
      if (k.afterSuccess) {
        controller->publish(controller->currentSnapshot()->copyWith({.phase = *k.afterSuccess}));
      }
    };
    loop.advance(seconds(1));
    EXPECT_EQ(failureOf(run(c.connect())), "ok");
    loop.advance(seconds(11));
    EXPECT_EQ(run(store->isAutoConnectArmed()).value(), k.wantArmed);
    auto calls = autoConnect->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "markFirstRealConnectCompleted"),
              k.wantOnboarding ? 1 : 0);
  }
}

TEST_F(CoordinatorTest, ArmingPollGivesUpAfterAHundredReads) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  autoConnect->onClearSuppression = [this] {
    controller->publish(
        controller->currentSnapshot()->copyWith({.phase = TunnelPhase::handshaking}));
  };
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  loop.advance(seconds(9));
  EXPECT_EQ(
      std::count(prints.begin(), prints.end(),
                 "[AUTO-CONNECT] Arming poll exhausted 100 iterations without terminal phase"),
      0);
  loop.advance(seconds(2));
  EXPECT_EQ(
      std::count(prints.begin(), prints.end(),
                 "[AUTO-CONNECT] Arming poll exhausted 100 iterations without terminal phase"),
      1);
  auto store = container->read(settings::settingsRepositoryProvider);
  EXPECT_FALSE(run(store->isAutoConnectArmed()).value());
}

TEST_F(CoordinatorTest, SecondSuccessReplacesTheObservedAttemptWithoutARecord) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  loop.advance(seconds(5));
  EXPECT_EQ(failureOf(run(c.reconnect())), "ok");
  EXPECT_TRUE(reporter->records.empty()) << "the first observation is dropped without a record";
  loop.advance(seconds(40));
  daemon.scriptSnapshots({idleSnapshot()});
  run(bridge->getSnapshot());
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].earlyDisconnect, NetworkDiagnosisEarlyDisconnectOutcome::after30s);
}

TEST_F(CoordinatorTest, FailoverPreparationRefusedReturnsFalseOnLinux) {
  controllerFailsWith(TunnelErrorCode::handshakeTimeout);
  controller->failoverAnswer = false;
  VpnConnectionCoordinator& c = start();
  auto failed = run(c.connect());
  EXPECT_TRUE(failed.hasError());
  auto ops = controller->operations();
  // No initial attempt ids here, so a refused preparation is answered at once and the teardown
  // is owed: the last candidate's failure ends with a plain disconnect.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "prepareForFailover"), 2);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "disconnect"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "refreshHostSnapshot"),
            1 + 0 /* only the plain disconnect polls the host */);
}

TEST(PhysicalNetworkFallbackTest, WhichNetworksForbidAnotherCandidate) {
  struct Case {
    const char* name;
    std::string platform;
    bool available;
    bool validationSupported;
    bool validated;
    bool captive;
    bool want;
  };
  const Case cases[] = {
      {"unknown network never forbids", "unknown", false, false, false, true, false},
      {"unavailable forbids", "linux", false, false, false, false, true},
      {"available, cannot validate, no portal", "linux", true, false, false, false, false},
      {"available, cannot validate, captive portal", "linux", true, false, false, true, true},
      {"validated, no portal", "android", true, true, true, false, false},
      {"validated captive portal", "android", true, true, true, true, true},
      {"validatable but not validated", "android", true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tunnel::PhysicalNetworkSnapshot n;
    n.platform = c.platform;
    n.available = c.available;
    n.capabilities.internetValidationSupported = c.validationSupported;
    n.validated = c.validated;
    n.captivePortal = c.captive;
    EXPECT_EQ(physicalNetworkPreventsFallback(n), c.want);
  }
}

TEST(IngressFallbackTest, WhichFailuresAreWorthAnotherCandidate) {
  using R = product_truth::CustomerConnectFailureReason;
  auto failure = [](auto edit) {
    ManagedIngressCandidateFailureFields f;
    f.cause = std::make_exception_ptr(base::async::StateError("x"));
    f.stage = NetworkDiagnosisConnectionStage::localEngineTunReadiness;
    edit(f);
    return std::make_exception_ptr(ManagedIngressCandidateFailure(f));
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool rescue;
    bool want;
  };
  const Case cases[] = {
      {"not a candidate failure", std::make_exception_ptr(base::async::StateError("x")), false,
       false},
      {"handshake time-out",
       failure([](auto& f) { f.errorCode = TunnelErrorCode::handshakeTimeout; }), false, true},
      {"dns mismatch", failure([](auto& f) { f.errorCode = TunnelErrorCode::dnsMismatch; }), false,
       true},
      {"route mismatch alone",
       failure([](auto& f) { f.errorCode = TunnelErrorCode::routeMismatch; }), false, false},
      {"blocked phase", failure([](auto& f) {
         f.errorCode = TunnelErrorCode::handshakeTimeout;
         f.phase = TunnelPhase::blocked;
       }),
       false, false},
      {"signed out", failure([](auto& f) {
         f.errorCode = TunnelErrorCode::handshakeTimeout;
         f.reason = R::authenticationRequired;
       }),
       false, false},
      {"service incident", failure([](auto& f) { f.reason = R::serverUnavailable; }), false, true},
      {"subscription blocked cause", failure([](auto& f) {
         f.cause = std::make_exception_ptr(SubscriptionBlockedException(
             R::subscriptionExpired, "Subscription does not allow connection"));
         f.errorCode = TunnelErrorCode::handshakeTimeout;
       }),
       false, false},
      {"proof time-out at a known stage", failure([](auto& f) {
         f.cause = std::make_exception_ptr(NetworkDiagnosisProofTimeoutStateError("late"));
       }),
       false, true},
      {"proof time-out at unknown stage", failure([](auto& f) {
         f.cause = std::make_exception_ptr(NetworkDiagnosisProofTimeoutStateError("late"));
         f.stage = NetworkDiagnosisConnectionStage::unknown;
       }),
       false, false},
      {"probe failed in egress", failure([](auto& f) {
         f.stage = NetworkDiagnosisConnectionStage::protectedHttpsEgress;
         f.probe.hasProbe = true;
         f.probe.success = false;
       }),
       false, true},
      {"bundle invalid outside a rescue", failure([](auto& f) {
         f.errorCode = TunnelErrorCode::runtimeBundleInvalid;
         f.hostBundleFailureUnrefuted = false;
       }),
       false, false},
      {"bundle invalid refuted during a rescue", failure([](auto& f) {
         f.errorCode = TunnelErrorCode::runtimeBundleInvalid;
         f.hostBundleFailureUnrefuted = false;
       }),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shouldAttemptIngressFallback(c.error, c.rescue), c.want);
  }
}

}  // namespace
}  // namespace clientcore::vpn::testing
