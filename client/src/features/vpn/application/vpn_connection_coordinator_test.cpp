// The coordinator against the scripted controller and the real bridge over the fake daemon.

#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

#include <gtest/gtest.h>

#include "base/async/combinators.h"
#include "client/src/core/platform/developer_log.h"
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

// Turns the state of a connect or disconnect into one comparable string: "pending" while it runs,
// "ok" when it ended without an error, else the error's text. A request that was superseded or
// dropped also reads "ok", so tests that need to know whether a tunnel was asked for count the
// controller's calls as well.
std::string failureOf(const Future<void>& f) {
  if (!f.isDone()) return "pending";
  auto e = f.error();
  return e ? platform::errorText(e) : "ok";
}

// Joins the gtest fixture with the scripted world. A test sets up the controller and daemon, calls
// start() to build a coordinator, and drives virtual time through loop, so limits of 20 s or 1800
// s pass without real waiting.
class CoordinatorTest : public ::testing::Test, public CoordinatorWorld {
 protected:
  void SetUp() override {
    // The default catalog offers three servers, and the failover tests lean on that number: three
    // failed attempts, three cool-down entries and three diagnosis records each stand for s1, s2
    // and s3 tried once. A different number of servers here changes those expectations.
    http->setDefault(
        session::testing_support::url("/client/vpn/catalog"),
        base::net::http::testing::ScriptedAnswer::json(
            200, testing_support::catalogBody({testing_support::catalogServerJson("s1", "DE"),
                                               testing_support::catalogServerJson("s2", "NL"),
                                               testing_support::catalogServerJson("s3", "FI")})));
  }
  // Lists the server of each managed connect call in call order, failed attempts included, so its
  // size is the number of attempts and not of tunnels.
  std::vector<std::string> connectedServers() const {
    std::vector<std::string> out;
    for (const auto& c : controller->connectCalls()) out.push_back(c.serverId);
    return out;
  }
};

// The plain successful path. The connect completes only after both proofs, and it leaves the
// diagnosis observation open: the outcome is recorded later, when the tunnel drops or the window
// ends.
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
  // A lower bound, because the flight reads the host once for a baseline before the attempt and at
  // least once more to prove the tunnel; how many polls the proof takes is not fixed here.
  EXPECT_GE(std::count(methods.begin(), methods.end(), "getSnapshot"), 2);
  EXPECT_EQ(controller->currentSnapshot()->phase, TunnelPhase::connected);

  // The coordinator adds nothing to this call: the reason string has to reach the controller
  // unchanged, and the controller's answer comes back as it is.
  EXPECT_FALSE(run(c.refreshActiveRuntimeIfDue("app_resumed")).value());
  EXPECT_EQ(controller->calls().back().operation, "refreshActiveRuntimeIfDue");
  EXPECT_EQ(controller->calls().back().argument, "app_resumed");
}

// Covers what happens to a request that meets a running flight: an equal manual one joins it,
// while a reconnect takes the single pending slot. Each caller's future still completes, even when
// its own request was replaced before it ran.
TEST_F(CoordinatorTest, FlightsJoinQueueAndReplace) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();

  // Two manual connects while idle: one flight, one controller connect, nothing queued.
  controller->holdNext("connect");
  // The controller's connect is held, so the first flight is still open when the second request
  // arrives. Without the hold the first could finish first and nothing would be joined.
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
  // There is one pending slot, so this request pushes out the reconnect before it. The overrides
  // are not merged: the slot then holds fullTunnel from this call, and the stable transport of the
  // replaced one is gone.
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
  // The queued request runs inside the same flight and takes no new generation. A generation step
  // would mark the work as superseded, which is what a disconnect does.
  EXPECT_EQ(c.commandGeneration(), generation);
  // One call from the joined pair, one from the held connect and one from the replacing reconnect
  // make three. A fourth would mean that the replaced reconnect had run too.
  ASSERT_EQ(controller->connectCalls().size(), 3u);
  EXPECT_TRUE(controller->connectCalls()[2].allowWhileActive);
  EXPECT_FALSE(c.connectFlightRunning());
}

// A manual request over a running automatic one is not simply joined. It is queued as a copy that
// may run while a tunnel is active, because by the time its turn comes the automatic attempt has
// brought one up.
TEST_F(CoordinatorTest, ManualRequestOverAutoConnectQueuesAReprofileCopy) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  controller->holdNext("connect");
  VpnConnectionCoordinator::ConnectArgs automatic;
  automatic.initiator = VpnConnectInitiator::autoConnect;
  // An automatic attempt asks this callback whether it may still go on. Answering true keeps the
  // flight alive, so the manual request finds it running.
  automatic.autoConnectAdmission = [] { return Future<bool>::ready(true); };
  auto autoFlight = c.connect(automatic);
  loop.runUntilIdle();
  auto manual = c.connect();
  loop.runUntilIdle();
  loop.advance(seconds(1));
  ASSERT_TRUE(c.pendingConnectRequest());
  EXPECT_EQ(c.pendingConnectRequest()->initiator, VpnConnectInitiator::manual);
  // The caller passed default arguments, in which both flags are false. The coordinator set them
  // on the queued copy.
  EXPECT_TRUE(c.pendingConnectRequest()->allowWhileActive);
  EXPECT_TRUE(c.pendingConnectRequest()->suppressDisconnectTailSnapshots);
  controller->release("connect");
  EXPECT_EQ(failureOf(run(autoFlight)), "ok");
  EXPECT_EQ(failureOf(run(manual)), "ok");
  EXPECT_EQ(controller->connectCalls().size(), 2u);
}

// One flight serves three callers here: the first starts it, the second joins it and the third is
// queued behind it. Its failure has to reach each of them with the same text and also empty the
// pending slot.
TEST_F(CoordinatorTest, FailureReachesEveryJoinedCallerAndDropsTheQueuedRequest) {
  VpnConnectionCoordinator& c = start();
  int uncaught = 0;
  // Counts errors that no one listened for. The joined futures carry the same failure and are not
  // awaited, so a flight that handed them out without marking them as handled would raise this
  // count.
  base::async::ScopedUncaughtErrorHandler hook([&](std::exception_ptr) { ++uncaught; });
  controller->holdNext("connect");
  // The failure is set together with the hold, so it strikes when the held connect is released,
  // after the other two requests have attached themselves.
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
  // Three candidates are in the catalog, so a single call also shows that this error did not move
  // the flight on to another server.
  EXPECT_EQ(controller->connectCalls().size(), 1u) << "the queued request is dropped";
  EXPECT_EQ(uncaught, 0) << "joined callers need not listen for the failure";
}

// Pins the boundary of the rule that a native user disconnect beats requests admitted at or before
// it. With the disconnect at T, a request at T is dropped and completes without error, and one at
// T + 1 ms goes through.
TEST_F(CoordinatorTest, RequestAdmittedAtTheNativeDisconnectMillisecondIsDropped) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  // Admission and native disconnect times are compared as whole milliseconds of the wall clock, so
  // the test takes its time from that clock and not from the loop.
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

// When the subscription does not allow a connection, the coordinator refreshes the session and
// forces the subscription read once more before it gives up. Here the second answer refuses as
// well, so the request fails before the controller is asked for anything.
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
  // The exact list matters: one forced read for the resolution and one for the recovery. A third
  // entry would mean that the recovery repeats itself.
  EXPECT_EQ(scheduler->sources, (std::vector<std::string>{"connect_target_resolution force",
                                                          "connect_target_recovery force"}));
  EXPECT_TRUE(controller->connectCalls().empty());
}

// Follows a request through a complete failover in which each candidate fails, then shows that the
// failures are remembered: the next request finds nothing to try until the cool-down has passed.
TEST_F(CoordinatorTest, FailoverTriesCandidatesPreparesBetweenThemAndDisconnectsAfterTheLast) {
  controllerFailsWith(TunnelErrorCode::handshakeTimeout);
  VpnConnectionCoordinator& c = start();
  auto failed = run(c.connect());
  ASSERT_TRUE(failed.hasError());
  // The caller receives the failure of the last candidate, wrapped with the stage it failed at and
  // the error code, and not a summary of all the attempts.
  EXPECT_NE(failureOf(failed).find("Managed ingress candidate failed at local_engine_tun_readiness "
                                   "(handshake_timeout)."),
            std::string::npos)
      << failureOf(failed);
  EXPECT_EQ(connectedServers().size(), 3u) << "an automatic request tries up to three";
  std::vector<std::string> ops;
  for (const auto& op : controller->operations()) {
    if (op == "connect" || op == "prepareForFailover" || op == "disconnect") ops.push_back(op);
  }
  // The host is prepared between two candidates, which gives two preparations for three attempts.
  // After the last one no candidate follows, so a plain disconnect takes the place of a third
  // preparation.
  EXPECT_EQ(ops, (std::vector<std::string>{"connect", "prepareForFailover", "connect",
                                           "prepareForFailover", "connect", "disconnect"}));
  EXPECT_EQ(c.managedIngressCooldowns().entries().size(), 3u);
  ASSERT_EQ(reporter->records.size(), 3u);
  EXPECT_EQ(reporter->records[0].stageResult, NetworkDiagnosisStageResult::failed);

  // Within 120 s every candidate rests; after it they are tried again.
  auto resting = run(c.connect());
  // Asked again at once, the request ends without a new attempt, since each of the three servers
  // failed moments ago.
  EXPECT_EQ(failureOf(resting),
            "All eligible VPN ingress candidates are cooling down after recent failures.");
  // One second past the 120 s rest, so the candidates are eligible again.
  loop.advance(seconds(121));
  hostConnectsEveryServer();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  EXPECT_TRUE(c.managedIngressCooldowns().entries().size() < 3u);
}

// The reason lies with the account and not with the server. Another candidate would meet the same
// refusal, and a cool-down would punish a server that did nothing wrong, so the loop stops after
// one attempt and leaves the cool-downs empty.
TEST_F(CoordinatorTest, SignedOutReasonStartsNoCooldownAndStopsTheLoop) {
  controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
    // The connect call itself succeeds, and the failure shows only in the published snapshot. The
    // coordinator has to read the controller's state after the call and not rely on the future's
    // outcome.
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

// Zero attempts and a zero budget are each enough to disable the failover: the first row has 60 s
// but no attempts, the second three attempts but no time. Both end with the same message.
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
    // Each row builds the coordinator anew, because the limits come from provider overrides given
    // at start.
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

// A host that keeps showing a tunnel is asked to disconnect again after each poll until 5000 ms
// have passed. The disconnect then fails, and the controller's snapshot carries disconnectFailed,
// so the tunnel is not shown as properly ended.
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
  // The suppression is stored although the disconnect failed: the user's wish to be disconnected
  // does not depend on the host obeying in time.
  EXPECT_EQ(autoConnect->calls, std::vector<std::string>{"suppressForUserDisconnect"});
}

// The counterpart of the stuck host. A host that reports disconnecting is already doing what was
// asked, so the two polls that see this phase send no further request and the third, which sees
// idle, ends the wait.
TEST_F(CoordinatorTest, DisconnectingThenIdleIsRequestedOnce) {
  VpnConnectionCoordinator& c = start();
  daemon.scriptSnapshots({base::json::Json{{"phase", "disconnecting"}},
                          base::json::Json{{"phase", "disconnecting"}}, idleSnapshot()});
  EXPECT_EQ(failureOf(run(c.disconnect())), "ok");
  auto ops = controller->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "disconnect"), 1);
}

// The time of a native disconnect decides what it cancels. With a connect admitted at N, one
// stamped N - 1000 is stale and changes nothing, while one stamped N + 5 supersedes the flight and
// starts the reconciliation.
TEST_F(CoordinatorTest, NativeUserDisconnectSupersedesOlderRequestsOnly) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  controller->holdNext("connect");
  auto flight = c.connect();
  loop.runUntilIdle();
  int64_t nowMs = std::chrono::duration_cast<milliseconds>(wall->now().time_since_epoch()).count();
  uint64_t generation = c.commandGeneration();
  bridge->onUserDisconnectRequested(nowMs - 1000);
  loop.runUntilIdle();
  EXPECT_EQ(c.commandGeneration(), generation) << "older than the running request: ignored";
  // Moves the wall clock to N + 5 first, so the disconnect below is stamped with the present
  // moment and not with a time still to come.
  loop.advance(milliseconds(5));
  bridge->onUserDisconnectRequested(nowMs + 5);
  loop.runUntilIdle();
  EXPECT_EQ(c.commandGeneration(), generation + 1);
  EXPECT_EQ(autoConnect->calls, std::vector<std::string>{"suppressForUserDisconnect"})
      << "the reconciliation ran";
  // The same stamp may be delivered twice. The second delivery must not start another
  // reconciliation, which the single invalidation counted below confirms.
  bridge->onUserDisconnectRequested(nowMs + 5);
  loop.runUntilIdle();
  EXPECT_EQ(c.lastNativeUserDisconnectMs(), nowMs + 5) << "the same time again is ignored";
  controller->release("connect");
  EXPECT_EQ(failureOf(run(flight)), "ok") << "superseded, not failed";
  auto ops = controller->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "invalidatePendingOperationsForExternalDisconnect"),
            1);
  // The released connect belongs to a superseded generation, so the flight ends there and does not
  // go on to the next candidate.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "connect"), 1);
}

// A proven connect stays under observation, and a drop inside that time turns it into a failed
// record at the early session stage. At 10 s the drop falls into the first 30 s, hence within30s.
TEST_F(CoordinatorTest, EarlyDropYieldsOneRecordWithinThirtySeconds) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  ASSERT_TRUE(c.networkDiagnosisObservationPending());
  loop.advance(seconds(10));
  daemon.scriptSnapshots({idleSnapshot()});
  // Changing the daemon's script tells the coordinator nothing by itself. It learns of the drop
  // from the bridge's snapshots, so a read through the bridge is needed here.
  run(bridge->getSnapshot());
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].earlyDisconnect,
            NetworkDiagnosisEarlyDisconnectOutcome::within30s);
  EXPECT_EQ(reporter->records[0].stageResult, NetworkDiagnosisStageResult::failed);
  EXPECT_EQ(reporter->records[0].terminalStage,
            NetworkDiagnosisConnectionStage::earlySessionStability);
  EXPECT_FALSE(c.networkDiagnosisObservationPending());
}

// The other end of the observation: when its timer fires with the tunnel still up, a success is
// recorded and the observation closed. The idle snapshot read afterwards finds nothing pending, so
// the two endings cannot both write a record.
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

// After a manual success the coordinator clears the suppression, then polls the controller in the
// background. When the poll sees the tunnel connected it stores the armed flag and marks the
// onboarding step.
TEST_F(CoordinatorTest, ManualSuccessArmsAutoConnectAndMarksOnboarding) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  // The connect's future does not wait for the arming, so the poll needs some virtual time before
  // its effects can be checked.
  loop.advance(seconds(1));
  auto store = container->read(settings::settingsRepositoryProvider);
  EXPECT_TRUE(run(store->isAutoConnectArmed()).value());
  EXPECT_EQ(autoConnect->calls, (std::vector<std::string>{"clearSuppressionAfterManualSuccess",
                                                          "markFirstRealConnectCompleted"}));
}

// A disconnect while one runs is answered with the running one and touches nothing of the
// coordinator; its own `userInitiated` is not looked at.
TEST_F(CoordinatorTest, ASecondDisconnectJoinsTheRunningOneAndChangesNothing) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  ASSERT_EQ(failureOf(run(c.connect())), "ok");
  // Keeps the first disconnect running, so that the second call meets it and cannot start one of
  // its own.
  controller->holdNext("disconnect");
  auto first = c.disconnect();
  loop.runUntilIdle();
  ASSERT_TRUE(c.disconnectFlightRunning());
  const uint64_t generation = c.commandGeneration();

  // Called with false although the running one is user-initiated, to show that the argument of a
  // joining call has no effect on the flight, its generation or the stored suppression.
  auto second = c.disconnect(false);
  EXPECT_TRUE(second == first) << "the running flight itself";
  EXPECT_EQ(c.commandGeneration(), generation);

  // The host is made idle before the release, so the first poll ends the wait and one disconnect
  // operation is enough; a host still connected would be asked again.
  daemon.scriptSnapshots({idleSnapshot()});
  controller->release("disconnect");
  EXPECT_EQ(failureOf(run(first)), "ok");
  EXPECT_EQ(failureOf(second), "ok");
  auto ops = controller->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "disconnect"), 1);
  EXPECT_EQ(
      std::count(autoConnect->calls.begin(), autoConnect->calls.end(), "suppressForUserDisconnect"),
      1);
}

// The arming poll outlives the connect that started it. A disconnect in that time has to end the
// poll, or it could arm auto-connect just after the user turned the tunnel off.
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
  // Publishes the very phase that a live poll would take as its signal to arm. Since the flag
  // stays clear, the poll must have stopped; merely staying in another phase would not prove it.
  controller->publish(controller->currentSnapshot()->copyWith({.phase = TunnelPhase::connected}));
  loop.advance(seconds(11));
  auto store = container->read(settings::settingsRepositoryProvider);
  EXPECT_FALSE(run(store->isAutoConnectArmed()).value());
  EXPECT_EQ(autoConnect->calls, (std::vector<std::string>{"clearSuppressionAfterManualSuccess",
                                                          "suppressForUserDisconnect"}));
}

// The caller still holds the profile value, but the repository has no such entry because the test
// did not save one. The coordinator goes by the store, so the request fails before the controller
// sees it.
TEST_F(CoordinatorTest, NamedPrivateProfileThatWasDeletedFails) {
  VpnConnectionCoordinator& c = start();
  auto profile = private_servers::testing::profile(1);
  VpnConnectionCoordinator::ConnectArgs args;
  args.privateProfile = profile;
  args.allowWhileActive = true;
  EXPECT_EQ(failureOf(run(c.connect(args))), "private_profile_removed");
  EXPECT_TRUE(controller->privateConnectCalls().empty());
}

// A host read may take longer than the pause between two polls. The proof then keeps waiting for
// the read it has started and does not stack a second one on it.
TEST_F(CoordinatorTest, SlowHostReadIsAwaitedAcrossPollsWithoutASecondRead) {
  VpnConnectionCoordinator& c = start();
  controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
    auto slow = FakeDaemon::json(
        {{"ok", true},
         {"snapshot", connectedSnapshot(call.serverId, call.protocol,
                                        std::string(runtime::wireName(call.routingMode)))}});
    slow.delay = milliseconds(600);
    // Three slow answers are queued though one is needed. A wrongly started extra read would thus
    // get an answer too and show up in the count, which starts at the size taken before the
    // connect.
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

// A degraded host is a final answer and not a state on the way up, so the proof fails on the first
// read that shows it and does not use up its time limit. The bound of one second checks this.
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
  // Failover is switched off above and the transport is fixed here, so a single target is tried
  // and the proof's own error reaches the caller without the text about a failed candidate.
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

// The failover budget also bounds the proof inside an attempt. With 5 s in all the host proof ends
// after about 5 s, though it would otherwise run for 20 s, and with no time left the other two
// servers are not tried.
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
  // The proof ended for lack of time and not on a failure the host reported, so the record says
  // timedOut.
  EXPECT_EQ(reporter->records[0].stageResult, NetworkDiagnosisStageResult::timedOut);
}

// Two limits differ from the automatic failover: a fixed transport tries two of the three servers,
// and a request made over a running tunnel leaves the host alone between and after them, since
// bringing it to idle would cut the tunnel the user still has.
TEST_F(CoordinatorTest, FixedTransportTriesTwoCandidatesAndReprofileNeverIdlesTheHost) {
  controllerFailsWith(TunnelErrorCode::handshakeTimeout);
  VpnConnectionCoordinator& c = start();
  VpnConnectionCoordinator::ConnectArgs fixed;
  fixed.transportModeOverride = VpnTransportMode::stable;
  fixed.allowWhileActive = true;
  // The published tunnel on s9, a server outside the catalog, is what makes this request a
  // re-profile and not a first connect.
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

// An automatic attempt whose admission is withdrawn ends as superseded: no error, no diagnosis
// record, no observation, no admission time and no connect at the daemon.
TEST_F(CoordinatorTest, WithdrawnAutoConnectAdmissionSupersedesWithoutARecord) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  VpnConnectionCoordinator::ConnectArgs automatic;
  automatic.initiator = VpnConnectInitiator::autoConnect;
  automatic.autoConnectAdmission = [] { return Future<bool>::ready(false); };
  uint64_t before = c.commandGeneration();
  EXPECT_EQ(failureOf(run(c.connect(automatic))), "ok");
  // Starting the flight takes the generation from g to g + 1, and the refused admission raises it
  // to g + 2. That second step makes the flight's own work outdated.
  EXPECT_EQ(c.commandGeneration(), before + 2) << "the flight, then the refused admission";
  EXPECT_TRUE(reporter->records.empty());
  EXPECT_FALSE(c.networkDiagnosisObservationPending());
  EXPECT_FALSE(c.lastConnectAdmittedAtMs().has_value());
  auto methods = daemon.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "connect"), 0);
}

// The arming poll ends on the phase it sees and on the stored setting. Arming and onboarding go
// together in these rows: a degraded tunnel or a setting that is off yields neither.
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
    // Starts the row without the flag, so an armed result can come only from this row's own
    // connect.
    run(store->clearAutoConnectArmed());
    // The hook runs after the connect has been proven and before the poll reads, which is the
    // moment to swap the phase. A row without a phase leaves the tunnel connected.
    autoConnect->onClearSuppression = [this, k] {
      if (k.afterSuccess) {
        controller->publish(controller->currentSnapshot()->copyWith({.phase = *k.afterSuccess}));
      }
    };
    loop.advance(seconds(1));
    EXPECT_EQ(failureOf(run(c.connect())), "ok");
    // Longer than the whole poll, so a missing flag means that the poll decided against arming and
    // not that it was still waiting.
    loop.advance(seconds(11));
    EXPECT_EQ(run(store->isAutoConnectArmed()).value(), k.wantArmed);
    auto calls = autoConnect->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "markFirstRealConnectCompleted"),
              k.wantOnboarding ? 1 : 0);
  }
}

// A tunnel that stays in handshaking gives the poll neither a reason to arm nor one to stop, so
// the number of reads bounds it. Giving up prints one line and leaves auto-connect unarmed.
TEST_F(CoordinatorTest, ArmingPollGivesUpAfterAHundredReads) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  autoConnect->onClearSuppression = [this] {
    controller->publish(
        controller->currentSnapshot()->copyWith({.phase = TunnelPhase::handshaking}));
  };
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  // After 9 s the poll is still running and after 11 s it has ended, so 100 reads put the pause at
  // roughly 100 ms. A change to the pause or the count moves both checks.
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

// There is room for one observed attempt. A second success drops the first observation without
// writing a record, so the later drop is reported once and belongs to the new session.
TEST_F(CoordinatorTest, SecondSuccessReplacesTheObservedAttemptWithoutARecord) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  loop.advance(seconds(5));
  EXPECT_EQ(failureOf(run(c.reconnect())), "ok");
  EXPECT_TRUE(reporter->records.empty()) << "the first observation is dropped without a record";
  // The drop comes 40 s after the second success, past the 30 s limit, and so counts as after30s.
  loop.advance(seconds(40));
  daemon.scriptSnapshots({idleSnapshot()});
  run(bridge->getSnapshot());
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].earlyDisconnect, NetworkDiagnosisEarlyDisconnectOutcome::after30s);
}

TEST_F(CoordinatorTest, FailoverPreparationRefusedReturnsFalseOnLinux) {
  controllerFailsWith(TunnelErrorCode::handshakeTimeout);
  // A refused preparation does not stop the loop: the three candidates are still tried, which the
  // two preparations counted below show.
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

// The label is trimmed and lower-cased before it is judged, so " Plan9 " appears as plan9 in the
// message. The check comes before the subscription read, so an unknown platform costs no request.
TEST_F(CoordinatorTest, UnknownPlatformLabelFailsBeforeAnyWork) {
  VpnConnectionCoordinator& c =
      start({clientPlatformProvider.overrideWithValue(std::string(" Plan9 "))});
  EXPECT_EQ(failureOf(run(c.connect())), "Unsupported VPN client platform: plan9");
  EXPECT_TRUE(controller->connectCalls().empty());
  EXPECT_TRUE(scheduler->sources.empty());
}

// With failover off, a bundle that the runtime rejects still earns one more attempt on another
// server. A handshake timeout gets no such second chance and reaches the caller as it is.
TEST_F(CoordinatorTest, SingleTargetPathFallsBackOnceAfterAnInvalidBundle) {
  VpnConnectionCoordinator& c =
      start({managedIngressFailoverEnabledProvider.overrideWithValue(false)});
  controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
    // The controller notes a call before it runs this hook, so the size is 1 during the first
    // connect. That one reports the invalid bundle, and later ones let the host come up.
    if (controller->connectCalls().size() == 1) {
      controller->publish(tunnel::idleTunnelSnapshot().copyWith(
          {.phase = TunnelPhase::error,
           .serverId = call.serverId,
           .selectedProtocol = call.protocol,
           .lastErrorCode = TunnelErrorCode::runtimeBundleInvalid}));
    } else {
      daemon.scriptSnapshots({connectedSnapshot(call.serverId, call.protocol,
                                                std::string(runtime::wireName(call.routingMode)))});
    }
    return Future<void>::ready();
  };
  VpnConnectionCoordinator::ConnectArgs fixed;
  fixed.transportModeOverride = VpnTransportMode::stable;
  EXPECT_EQ(failureOf(run(c.connect(fixed))), "ok");
  ASSERT_EQ(controller->connectCalls().size(), 2u);
  EXPECT_NE(controller->connectCalls()[1].serverId, controller->connectCalls()[0].serverId);
  // The record belongs to the first, failed attempt. The second one succeeded and is still under
  // observation, so it has not written its own yet.
  ASSERT_EQ(reporter->records.size(), 1u);
  EXPECT_EQ(reporter->records[0].candidateClass, NetworkDiagnosisCandidateClass::primary);

  // Any other failure passes through unchanged, without a second attempt.
  controllerFailsWith(TunnelErrorCode::handshakeTimeout);
  loop.advance(seconds(1));
  EXPECT_EQ(failureOf(run(c.connect(fixed))),
            "Tunnel controller reached fail-closed phase error (handshake_timeout) for s1/"
            "xray.reality.");
  // Two calls came from the fallback above, and one more from this request makes three.
  EXPECT_EQ(controller->connectCalls().size(), 3u);
}

// Measures the limits when the host stays silent: each attempt ends after about 20 s, so three of
// them fit into the 60 s budget. The error is therefore the last candidate's own and not the one
// about an exhausted budget.
TEST_F(CoordinatorTest, AutomaticAttemptsEndAtTwentySecondsWithinTheSixtySecondBudget) {
  VpnConnectionCoordinator& c = start();
  // The host never reports the tunnel.
  std::vector<base::async::TimePoint> startedAt;
  controller->onConnect = [&](const ScriptedTunnelController::ConnectCall&) {
    startedAt.push_back(loop.now());
    return Future<void>::ready();
  };
  auto begin = loop.now();
  auto failed = run(c.connect());
  ASSERT_EQ(startedAt.size(), 3u);
  EXPECT_GE(startedAt[1] - startedAt[0], seconds(20));
  EXPECT_LE(startedAt[1] - startedAt[0], seconds(21));
  EXPECT_LE(loop.now() - begin, seconds(61));
  EXPECT_EQ(failureOf(failed),
            "Managed ingress candidate failed at local_engine_tun_readiness (idle; "
            "proof=nativeRuntimeMissing).");
  EXPECT_EQ(reporter->records.size(), 3u);
}

// The second proof waits for the controller's published state after the host has proven the
// tunnel. It fails at once if that state falls back to idle, and after 25000 ms if it just stays
// in handshaking.
TEST_F(CoordinatorTest, CanonicalProofFailsWhenTheControllerFallsIntoErrorAfterTheHostProved) {
  VpnConnectionCoordinator& c =
      start({managedIngressFailoverEnabledProvider.overrideWithValue(false)});
  // Without this the controller would copy the connected state from the host, and the two proofs
  // could not disagree.
  mirror.cancel();  // the controller shows its own state here, not the host's
  controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
    daemon.scriptSnapshots({connectedSnapshot(call.serverId, call.protocol,
                                              std::string(runtime::wireName(call.routingMode)))});
    controller->publish(tunnel::idleTunnelSnapshot().copyWith(
        {.phase = TunnelPhase::handshaking, .serverId = call.serverId}));
    return Future<void>::ready();
  };
  VpnConnectionCoordinator::ConnectArgs fixed;
  fixed.transportModeOverride = VpnTransportMode::stable;
  auto connecting = c.connect(fixed);
  loop.runUntilIdle();
  // Gives the host proof time to pass, so the idle state published next strikes the second proof
  // and not the first.
  loop.advance(seconds(2));
  controller->publish(controller->currentSnapshot()->copyWith({.phase = TunnelPhase::idle}));
  EXPECT_EQ(failureOf(run(connecting)),
            "Canonical tunnel proof failed in idle for s1/xray.reality.");
  loop.advance(seconds(1));
  // Clears what the first attempt left behind. The hook then publishes handshaking again and
  // nothing follows it, which leads to the timeout.
  controller->publish(tunnel::idleTunnelSnapshot());
  EXPECT_EQ(failureOf(run(c.connect(fixed))),
            "Canonical tunnel state did not confirm connected platform proof for s1/xray.reality "
            "within 25000ms.");
}

// A server proven on a network class is tried first on that class until the memory expires. The
// class comes from the daemon's diagnostics export, and an export that is malformed or lacks the
// network section means no preference, not a failed connect.
TEST_F(CoordinatorTest, VerifiedCandidateOfTheAccessNetworkGoesFirstForItsLifetime) {
  struct Case {
    const char* name;
    FakeDaemon::Answer diagnostics;
    bool wantPreferred;
  };
  const Case cases[] = {
      {"wifi export",
       FakeDaemon::json({{"ok", true}, {"runtime_network_monitor", {{"network_class", "WiFi"}}}}),
       true},
      {"export without a network section", FakeDaemon::json({{"ok", true}, {"platform", "linux"}}),
       false},
      {"export that is not an object", FakeDaemon::json({{"ok", true}, {"diagnostics", "[1,2]"}}),
       false},
      {"export that is not JSON", FakeDaemon::json({{"ok", true}, {"diagnostics", "{oops"}}),
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    daemon.setDefault("exportDiagnostics", k.diagnostics);
    // The controller, daemon and loop carry over between rows, so the host tunnel left by the row
    // before is put back to idle.
    daemon.scriptSnapshots({idleSnapshot()});
    VpnConnectionCoordinator& c = start();
    size_t callsBefore = controller->connectCalls().size();
    std::optional<std::string> failing;
    controller->onConnect = [&](const ScriptedTunnelController::ConnectCall& call) {
      // The first server tried becomes the failing one, so the test does not depend on how the
      // candidates are ordered. The next one tried succeeds and is remembered as verified.
      if (!failing) failing = call.serverId;
      if (call.serverId == *failing) {
        controller->publish(tunnel::idleTunnelSnapshot().copyWith(
            {.phase = TunnelPhase::error,
             .serverId = call.serverId,
             .lastErrorCode = TunnelErrorCode::handshakeTimeout}));
      } else {
        daemon.scriptSnapshots({connectedSnapshot(
            call.serverId, call.protocol, std::string(runtime::wireName(call.routingMode)))});
      }
      return Future<void>::ready();
    };
    EXPECT_EQ(failureOf(run(c.connect())), "ok");
    std::string verified = controller->connectCalls().back().serverId;
    ASSERT_NE(verified, *failing);

    // After the cool-down of the failed one, the next request starts with the verified one
    // only when the access network is known.
    loop.advance(seconds(121));
    hostConnectsEveryServer();
    EXPECT_EQ(failureOf(run(c.reconnect())), "ok");
    // Counted from the row's start, call 0 is the failing server, call 1 the verified one and call
    // 2 the first choice of the reconnect. The offset is needed because earlier rows have left
    // their calls in the list.
    std::string firstTried = controller->connectCalls()[callsBefore + 2].serverId;
    EXPECT_EQ(firstTried == verified, k.wantPreferred);
    EXPECT_EQ(firstTried == *failing, !k.wantPreferred);

    // Past its lifetime the stored success is forgotten.
    loop.advance(seconds(1800));
    EXPECT_EQ(failureOf(run(c.reconnect())), "ok");
    // Each server connects by now, so the last call is also the first choice of this request. It
    // is the originally first server again, which shows that the preference has expired.
    EXPECT_EQ(controller->connectCalls().back().serverId, *failing);
  }
}

// Two ways of letting go of background work: losing the session ends the arming poll, and
// disposing the container ends the diagnosis observation together with its timer.
TEST_F(CoordinatorTest, SignOutCancelsArmingAndDisposalDropsTheObservation) {
  hostConnectsEveryServer();
  VpnConnectionCoordinator& c = start();
  autoConnect->onClearSuppression = [this] {
    controller->publish(
        controller->currentSnapshot()->copyWith({.phase = TunnelPhase::handshaking}));
  };
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  EXPECT_TRUE(c.autoConnectArmingPending());
  auto& sessions = container->element(session::sessionControllerProvider).notifier();
  run(sessions.logout());
  EXPECT_FALSE(c.autoConnectArmingPending()) << "a session that is no longer authenticated";

  EXPECT_TRUE(c.networkDiagnosisObservationPending());
  container->dispose();
  EXPECT_FALSE(c.networkDiagnosisObservationPending());
  // Long enough for the observation timer to have fired, had disposal left it running.
  loop.advance(seconds(1800));
  EXPECT_TRUE(reporter->records.empty()) << "dropped without a record";
}

// Counts how often permission is asked for and fails each time, so one double covers both whether
// the coordinator asks and what it does with a failure.
class CountingRequester final : public ForegroundNotificationPermissionRequester {
 public:
  Future<ForegroundNotificationPermissionStatus> ensurePermission() override {
    ++asked;
    return Future<ForegroundNotificationPermissionStatus>::failed(
        std::make_exception_ptr(std::runtime_error("no notification service")));
  }
  Future<ForegroundNotificationPermissionStatus> currentStatus() override {
    return Future<ForegroundNotificationPermissionStatus>::ready({});
  }
  int asked = 0;
};

// The permission is a courtesy and not a condition: its failure is printed and the connect goes
// on. Only a request the user made should raise such a prompt, so the automatic attempt leaves the
// count at 1.
TEST_F(CoordinatorTest, ManualAttemptsAskForNotificationsAndGoOnWhenThatFails) {
  hostConnectsEveryServer();
  auto requester = std::make_shared<CountingRequester>();
  VpnConnectionCoordinator& c =
      start({foregroundNotificationPermissionRequesterProvider.overrideWithValue(
          std::shared_ptr<ForegroundNotificationPermissionRequester>(requester))});
  EXPECT_EQ(failureOf(run(c.connect())), "ok");
  EXPECT_EQ(requester->asked, 1);
  EXPECT_EQ(std::count(prints.begin(), prints.end(),
                       "[NOTIFICATIONS] foreground notification permission preflight failed: no "
                       "notification service"),
            1);
  loop.advance(seconds(1));
  VpnConnectionCoordinator::ConnectArgs automatic;
  automatic.initiator = VpnConnectInitiator::autoConnect;
  // The first connect left the tunnel up, so the automatic request has to be allowed to run over
  // it.
  automatic.allowWhileActive = true;
  EXPECT_EQ(failureOf(run(c.connect(automatic))), "ok");
  EXPECT_EQ(requester->asked, 1) << "an auto-connect attempt does not ask";
}

// Fixes the order when a disconnect and a new connect arrive during a flight: the flight ends
// quietly as superseded, the disconnect completes after it, and the later connect starts last.
TEST_F(CoordinatorTest, DisconnectDuringAFlightEndsItQuietlyAndLaterConnectsWait) {
  hostConnectsEveryServer();
  auto connectHost = controller->onConnect;
  // The disconnect begins a new operation in the controller, so the superseded connect never
  // reaches the host.
  controller->onConnect = [this, connectHost](const ScriptedTunnelController::ConnectCall& call) {
    // The call is already listed when the hook runs, so this is true for the first, superseded
    // connect, which succeeds without touching the host. The second one goes to the saved hook and
    // brings the host up.
    if (controller->connectCalls().size() < 2) return Future<void>::ready();
    return connectHost(call);
  };
  VpnConnectionCoordinator& c = start();
  controller->holdNext("connect");
  auto flight = c.connect();
  loop.runUntilIdle();
  auto disconnecting = c.disconnect();
  // Asked for while the disconnect is still waiting. It neither joins the superseded flight nor
  // overtakes the disconnect, which the order of the controller's operations confirms.
  auto later = c.connect();
  loop.runUntilIdle();
  EXPECT_FALSE(disconnecting.isDone()) << "it waits for the superseded flight";
  controller->release("connect");
  EXPECT_EQ(failureOf(run(flight)), "ok");
  EXPECT_EQ(failureOf(run(disconnecting)), "ok");
  EXPECT_EQ(failureOf(run(later)), "ok");
  ASSERT_EQ(controller->connectCalls().size(), 2u) << "the later connect ran after the disconnect";
  auto ops = controller->operations();
  auto disconnectAt = std::find(ops.begin(), ops.end(), "disconnect");
  auto secondConnect =
      std::find(std::find(ops.begin(), ops.end(), "connect") + 1, ops.end(), "connect");
  EXPECT_LT(disconnectAt, secondConnect);
}

class PrivateServerTest : public CoordinatorTest {
 protected:
  // Builds a host snapshot of a private tunnel whose session began at the current wall time plus
  // the offset, with the handshake 1 ms later. The start time tells a new session from the one
  // that ran before the connect.
  base::json::Json privateConnected(const std::string& id, int64_t epochOffsetMs = 0) {
    int64_t nowMs =
        std::chrono::duration_cast<milliseconds>(wall->now().time_since_epoch()).count();
    return base::json::Json{{"phase", "connected"},
                            {"server_id", "private:" + id},
                            {"protocol", "wireguard"},
                            {"routing_mode", "private_profile"},
                            {"connected_since_ms", nowMs + epochOffsetMs},
                            {"last_handshake_at_ms", nowMs + epochOffsetMs + 1},
                            {"rx_bytes", 10},
                            {"tx_bytes", 10},
                            {"strict_dns_required", false}};
  }
  private_servers::PrivateServerProfile profile = private_servers::testing::profile(1);
};

// Being connected is not enough for a private profile: the snapshot has to name this profile and
// show a session that began after the request. An error on another server says nothing about this
// one, so the wait goes on.
TEST_F(PrivateServerTest, ProvenOnlyByAFreshSessionOfThatProfile) {
  VpnConnectionCoordinator& c = start();
  auto repository = container->read(private_servers::privateServerRepositoryProvider);
  run(repository->save(profile));
  controller->onConnectPrivateProfile =
      [this](const ScriptedTunnelController::PrivateConnectCall&) {
        // Another server failing does not fail the wait; the profile shows up a second later.
        auto other = privateConnected("other");
        other["phase"] = "error";
        // Four polls see the foreign error before the wanted profile appears. Its start lies 1000
        // ms ahead of the moment of the connect, which marks the session as new.
        daemon.scriptSnapshots({other, other, other, other, privateConnected(profile.id(), 1000)});
        return Future<bool>::ready(true);
      };
  VpnConnectionCoordinator::ConnectArgs args;
  args.privateProfile = profile;
  args.allowWhileActive = true;
  EXPECT_EQ(failureOf(run(c.connect(args))), "ok");
  ASSERT_EQ(controller->privateConnectCalls().size(), 1u);
  EXPECT_EQ(run(repository->getSelected()).value()->id(), profile.id());
  EXPECT_TRUE(reporter->records.empty()) << "a private connect records no diagnosis";
  EXPECT_FALSE(c.autoConnectArmingPending()) << "and arms no auto-connect";
  EXPECT_EQ(autoConnect->calls, std::vector<std::string>{"clearSuppressionAfterManualSuccess"});
}

// The host shows the right profile, but its session began a second before the request. The proof
// does not accept it, waits out its 20 s limit, and the coordinator then disconnects so that no
// unconfirmed tunnel stays up.
TEST_F(PrivateServerTest, UnconfirmedSessionIsTornDownAfterTheHostProofLimit) {
  VpnConnectionCoordinator& c = start();
  auto repository = container->read(private_servers::privateServerRepositoryProvider);
  run(repository->save(profile));
  daemon.scriptSnapshots({privateConnected(profile.id())});
  loop.advance(seconds(1));
  controller->onConnectPrivateProfile = [](const ScriptedTunnelController::PrivateConnectCall&) {
    return Future<bool>::ready(true);  // the host keeps reporting the previous session
  };
  VpnConnectionCoordinator::ConnectArgs args;
  args.privateProfile = profile;
  args.allowWhileActive = true;
  auto startedAt = loop.now();
  EXPECT_EQ(failureOf(run(c.connect(args))),
            "Private server connection was not confirmed by the VPN service");
  EXPECT_GE(loop.now() - startedAt, seconds(20));
  auto ops = controller->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "disconnect"), 1);

  // Without allowWhileActive an active tunnel is left alone.
  args.allowWhileActive = false;
  loop.advance(seconds(1));
  daemon.scriptSnapshots({privateConnected(profile.id())});
  EXPECT_EQ(failureOf(run(c.connect(args))), "ok");
  EXPECT_EQ(controller->privateConnectCalls().size(), 1u);
}

// Checks the rules in their order of precedence. An unknown platform wins even over a captive
// portal, and a missing validation counts against a network only when the platform can validate at
// all.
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

// Shows which failures point at the candidate and so justify another one. Faults of the account, a
// blocked phase and failures that cannot be placed at a stage end the search.
TEST(IngressFallbackTest, WhichFailuresAreWorthAnotherCandidate) {
  using R = product_truth::CustomerConnectFailureReason;
  // Builds a failure with a neutral cause and a known stage, and each row changes just the fields
  // it is about. What a row expects can thus be traced to those fields.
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
         // The error code is the same as in the handshake row, which allows another candidate, so
         // the blocked phase alone turns the answer to no.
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
         // The cause outweighs the error code: a subscription refusal ends the search even when
         // the code speaks of a handshake timeout.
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
         // Differs from the row before in the stage alone. A late proof at a known stage is worth
         // another candidate; at an unknown stage there is nothing to lay at this candidate's
         // door.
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
         // The fields equal those of the row above, and the rescue flag passed with the row is
         // what changes the answer from false to true.
         f.hostBundleFailureUnrefuted = false;
       }),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shouldAttemptIngressFallback(c.error, c.rescue), c.want);
  }
}

class PrivateDeleteTest : public PrivateServerTest {
 protected:
  // The host goes idle when asked to disconnect.
  void hostIdlesOnDisconnect() {
    daemon.setDefault("forgetResumableRuntimeProfile", FakeDaemon::json({{"ok", true}}));
    // The daemon's state has to change before the bridge is told to disconnect, so the polls that
    // follow read idle and the wait can end.
    controller->onDisconnect = [this](bool) {
      daemon.scriptSnapshots({idleSnapshot()});
      return bridge->disconnect();
    };
  }
  bool stored(const std::string& id) {
    auto repository = container->read(private_servers::privateServerRepositoryProvider);
    auto listing = run(repository->list());
    const auto profiles = listing.value();
    return std::any_of(profiles.begin(), profiles.end(),
                       [&](const auto& p) { return p.id() == id; });
  }
  std::vector<std::string> deleteLines() const {
    std::vector<std::string> out;
    for (const auto& line : logged) {
      if (line.starts_with("[PRIVATE-DELETE] ")) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> logged;
  // Declared after logged on purpose: members are destroyed in reverse order, so the sink is gone
  // before the vector it writes to.
  platform::ScopedDeveloperLogSink logSink{
      [this](const platform::DeveloperLogEntry& e) { logged.emplace_back(e.message); }};
};

// Runs a deletion against five host states. It touches the tunnel when the host shows this profile
// or is idle, leaves another server's tunnel alone, and refuses while a connect is being set up.
TEST_F(PrivateDeleteTest, DeletionTable) {
  struct Case {
    const char* name;
    // A function and not a value, because a private snapshot carries the wall time of its making
    // and has to be built when the row runs.
    std::function<base::json::Json()> host;
    bool connectFlightRunning;
    std::string outcome;
    bool tunnelTouched;  // disconnect and forget ran
    bool userInitiated;  // the disconnect stored a suppression
  };
  const Case cases[] = {
      {"this profile connected", [this] { return privateConnected(profile.id()); }, false, "ok",
       true, true},
      {"another server connected, nothing running", [this] { return connectedSnapshot("s1"); },
       false, "ok", false, false},
      {"another server connected while a connect runs", [this] { return connectedSnapshot("s1"); },
       true, "private_profile_delete_busy", false, false},
      {"a managed connect being set up",
       [this] {
         auto s = connectedSnapshot("s2");
         s["phase"] = "handshaking";
         return s;
       },
       false, "private_profile_delete_busy", false, false},
      {"idle", [] { return idleSnapshot(); }, false, "ok", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh controller gives each row an empty operation list and no hooks or holds from the row
    // before. The refresh hook set next ties it to the bridge, so the host's state can reach the
    // coordinator.
    controller = std::make_shared<ScriptedTunnelController>();
    controller->onRefreshHostSnapshot = [this](const std::string&, bool) {
      return bridge->getSnapshot();
    };
    autoConnect->calls.clear();
    logged.clear();
    hostIdlesOnDisconnect();
    VpnConnectionCoordinator& coordinator = start();
    run(container->read(private_servers::privateServerRepositoryProvider)->save(profile));
    daemon.scriptSnapshots({c.host()});
    std::optional<Future<void>> connecting;
    if (c.connectFlightRunning) {
      controller->holdNext("connect");
      hostConnectsEveryServer();
      connecting = coordinator.connect();
      loop.runUntilIdle();
      // Scripts the row's host state again after the connect has started, so the deletion judges
      // that state whatever the setup of the flight scripted.
      daemon.scriptSnapshots({c.host()});
    }
    // Holds the number of all operations so far and not just of disconnects. It marks where the
    // search below begins, so what the connect did earlier is not taken for the deletion's work.
    size_t disconnectsBefore = controller->operations().size();
    size_t daemonBefore = daemon.methods().size();
    auto deleting = run(coordinator.deletePrivateProfile(profile));
    EXPECT_EQ(failureOf(deleting), c.outcome);
    auto ops = controller->operations();
    bool disconnected = std::find(ops.begin() + static_cast<long>(disconnectsBefore), ops.end(),
                                  "disconnect") != ops.end();
    auto methods = daemon.methods();
    bool forgot = std::find(methods.begin() + static_cast<long>(daemonBefore), methods.end(),
                            "forgetResumableRuntimeProfile") != methods.end();
    EXPECT_EQ(disconnected, c.tunnelTouched);
    EXPECT_EQ(forgot, c.tunnelTouched);
    // The profile is gone exactly when the deletion succeeded; a refused one leaves it stored.
    EXPECT_EQ(stored(profile.id()), c.outcome != "ok");
    bool suppressed = std::find(autoConnect->calls.begin(), autoConnect->calls.end(),
                                "suppressForUserDisconnect") != autoConnect->calls.end();
    // The idle row disconnects as well but stores no suppression, since no tunnel of this profile
    // was ended. Only the row with this profile connected counts as the user's own disconnect.
    EXPECT_EQ(suppressed, c.userInitiated);
    if (c.outcome == "ok") {
      std::vector<std::string> stages;
      // The elapsed time differs from run to run, so each line is cut before it and only the stage
      // is compared.
      for (const auto& line : deleteLines())
        stages.push_back(line.substr(0, line.find(" elapsed")));
      std::vector<std::string> expected = {"[PRIVATE-DELETE] stage=admission_begin"};
      if (c.tunnelTouched) {
        for (const char* s : {"disconnect_begin", "disconnect_complete", "native_forget_begin",
                              "native_forget_complete"}) {
          expected.push_back(std::string("[PRIVATE-DELETE] stage=") + s);
        }
      }
      expected.push_back("[PRIVATE-DELETE] stage=vault_delete_begin");
      expected.push_back("[PRIVATE-DELETE] stage=vault_delete_complete");
      EXPECT_EQ(stages, expected);
    } else {
      // A refused deletion logs two lines: the start of the admission and its failure. No later
      // stage was begun.
      ASSERT_EQ(deleteLines().size(), 2u);
      EXPECT_TRUE(deleteLines()[1].starts_with(
          "[PRIVATE-DELETE] failed_stage=admission_begin error_type=StateError elapsed_ms="))
          << deleteLines()[1];
    }
    // Lets the held connect finish, so no flight is left open when the row's objects are taken
    // down.
    if (connecting) {
      controller->release("connect");
      run(*connecting);
    }
    this->coordinator.reset();
    container.reset();
    // Runs what the released objects still had queued, so it cannot spill over into the next row.
    loop.runUntilIdle();
  }
}

// The stages run in order and the first failure ends the deletion. The store is touched last, so
// when the host refuses to forget the profile, the profile stays and the deletion can be tried
// again.
TEST_F(PrivateDeleteTest, FailingStageIsLoggedOnceAndTheProfileStays) {
  hostIdlesOnDisconnect();
  VpnConnectionCoordinator& c = start();
  run(container->read(private_servers::privateServerRepositoryProvider)->save(profile));
  daemon.scriptSnapshots({privateConnected(profile.id())});
  // A queued answer is used before the default that the setup gave, so this refusal meets the
  // deletion's forget request.
  daemon.queue("forgetResumableRuntimeProfile",
               FakeDaemon::json({{"ok", false}, {"error", "forget_failed"}}));
  loop.advance(milliseconds(1500));
  auto deleting = run(c.deletePrivateProfile(profile));
  EXPECT_NE(failureOf(deleting), "ok");
  EXPECT_TRUE(stored(profile.id()));
  auto lines = deleteLines();
  ASSERT_FALSE(lines.empty());
  // The failure passes through several layers on its way to the caller, and just one of them may
  // log it. The line names the stage that had begun and did not complete.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("failed_stage=") != l.npos; }),
            1);
  EXPECT_TRUE(
      lines.back().starts_with("[PRIVATE-DELETE] failed_stage=native_forget_begin error_type="))
      << lines.back();
}

}  // namespace
}  // namespace clientcore::vpn::testing
