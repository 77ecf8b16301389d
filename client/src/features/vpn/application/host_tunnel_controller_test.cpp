/*
 * Exercises HostTunnelController against a fake daemon or a substitute bridge, with timers driven
 * by advancing the world's loop. A test scripts the snapshots that successive host reads answer,
 * calls start(), which makes the first read, then advances the loop or calls hostSays() and checks
 * phase, published states, trace, logs and call counts. Scripted snapshots go one per read and the
 * last repeats, while queued answers go first without using up the script; the expected read
 * counts rest on this. Bridge and provider replacements are made before start(). Reconciliation
 * tests take their generation from beginConnect(), since a newer operation ends that loop.
 */
#include "client/src/features/vpn/application/host_tunnel_controller.h"

#include <gtest/gtest.h>

#include "base/async/combinators.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/features/vpn/application/testing/echo_host_bridge.h"
#include "client/src/features/vpn/application/testing/host_tunnel_controller_world.h"

namespace clientcore::vpn {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::daemon::FakeDaemon;
using logging::Level;
using testing::ControllerWorld;
using testing::daemonSnapshot;
using testing::worldMillis;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
using namespace std::chrono_literals;

// Without a snapshot the reply carries only the ok flag, which is enough for commands such as
// disconnect; a given snapshot is nested under its own key.
FakeDaemon::Answer ok(std::optional<Json> snapshot = std::nullopt) {
  Json reply{{"ok", true}};
  if (snapshot) reply["snapshot"] = *snapshot;
  return FakeDaemon::json(reply);
}

// The failure used for reads and commands alike. Tests that inspect the resulting HostCallError
// compare this code, so changing it breaks them.
FakeDaemon::Answer unavailable() {
  return FakeDaemon::channelError("DAEMON_UNAVAILABLE", "vantorell-tunneld is not running");
}

// Takes the JSON by value, so one base snapshot can yield several variants that differ only in
// their counters.
Json withCounters(Json s, int64_t tx, int64_t rx) {
  s["tx_bytes"] = tx;
  s["rx_bytes"] = rx;
  return s;
}

// Sets or replaces one key on a copy. Calls nest to change several keys, with the innermost
// applied first, as in of(of(c, a, x), b, y).
Json of(Json s, const std::string& key, Json value) {
  s[key] = std::move(value);
  return s;
}

// Matches a substring of a line, for log messages whose tail depends on the error text; tests that
// know the whole line compare the vectors instead.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Saves each test from passing the world's loop by hand. The future comes back rather than its
// value, so a test can also examine a failure.
template <typename T>
Future<T> settle(ControllerWorld& w, Future<T> f) {
  return tunnel::testing::settle(w.loop, f);
}

using PlainBridge = testing::EchoHostBridge;

// Builds a lease that is past its refresh times but not yet expired: relative to now, refresh was
// recommended an hour ago, it went stale one second ago, and it expires in an hour. Only staleness
// can therefore explain a different outcome in the tests that use it.
RuntimeRefreshLease staleLease(const std::string& server, const std::string& protocol,
                               base::time::UtcMicros now) {
  RuntimeRefreshLease l;
  l.refresh.recommendedAfter = now - 1h;
  l.refresh.staleAfter = now - 1s;
  l.refresh.retryAfterSec = 60s;
  l.expiresAt = now + 1h;
  l.serverId = server;
  l.protocol = protocol;
  return l;
}

// ---- first state -------------------------------------------------------------------------------

TEST(HostTunnelControllerBuildTest, DaemonUnavailable) {
  ControllerWorld w;
  // Queued before start() so that the very first read fails; nothing is scripted because no later
  // read is expected.
  w.daemon.queue("getSnapshot", unavailable());
  HostTunnelController& c = w.start();
  TunnelSnapshot s = w.state();
  EXPECT_EQ(s.phase, TunnelPhase::error);
  EXPECT_EQ(s.lastErrorCode, TunnelErrorCode::engineCrashed);
  EXPECT_EQ(s.lastErrorMessage, "Не удалось получить состояние VPN-службы.");
  EXPECT_FALSE(c.statsPolling());
  EXPECT_TRUE(contains(w.logged(Level::warning), "Initial host snapshot read failed: "));
  // The error shown here is made by the controller and not reported by the host, and the trace
  // holds no event for it.
  EXPECT_EQ(c.stateTraceStatus().eventCount, 0u);
  w.loop.advance(5s);
  EXPECT_EQ(w.daemonCalls("getSnapshot"), 1u) << "no polling after a failed first read";
}

TEST(HostTunnelControllerBuildTest, IdleDaemonGivesOneTraceEvent) {
  ControllerWorld w;
  // One scripted snapshot serves every read, as the last entry repeats.
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}});
  HostTunnelController& c = w.start();
  EXPECT_EQ(w.phase(), TunnelPhase::idle);
  // The complete line is compared, including the word none for each absent field, so a change to
  // the trace format shows up here.
  const std::string line =
      "[TUNNEL-STATE] seq=1 source=initial_host_snapshot previous=none phase=idle server=none "
      "protocol=none routing=none error=none";
  // The same read reaches the controller twice, as the answer to its call and through the bridge's
  // stream. The second arrival repeats the recorded state and must add no event.
  EXPECT_EQ(w.stateLines, std::vector<std::string>{line}) << "the read's own echo adds nothing";
  EXPECT_EQ(w.logged(Level::info), std::vector<std::string>{line});
  Json status = c.stateTraceStatus().toJson();
  EXPECT_EQ(status["event_count"], 1);
  // The trace is bounded; the flapping test at the end of the file fills it to this size.
  EXPECT_EQ(status["max_events"], 80);
  EXPECT_EQ(status["events"][0]["source"], "initial_host_snapshot");
  EXPECT_EQ(status["events"][0]["at"], "2026-12-18T04:00:00.000Z");
  EXPECT_FALSE(c.statsPolling());
}

TEST(HostTunnelControllerBuildTest, ConnectedDaemonStartsPolling) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({daemonSnapshot("connected")});
  HostTunnelController& c = w.start();
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  EXPECT_EQ(w.state().killSwitchCapability, "desktop") << "mapped by the real bridge";
  EXPECT_TRUE(c.statsPolling());
  // The poll ticks once a second, so one second after start there is the first read plus one poll.
  w.loop.advance(1s);
  EXPECT_EQ(w.daemonCalls("getSnapshot"), 2u);
}

TEST(HostTunnelControllerBuildTest, DisposalStopsPollingListeningAndReconciling) {
  ControllerWorld w;
  // The second snapshot keeps the host in a starting phase, so the reconciliation below is still
  // waiting when the container goes away.
  w.daemon.scriptSnapshots({daemonSnapshot("connected"), daemonSnapshot("connecting")});
  // Holds a strong reference of its own, because the controller is queried after the container
  // that provided it has been disposed.
  std::shared_ptr<HostTunnelController> c = w.start().shared_from_this();
  ASSERT_TRUE(c->statsPolling());
  uint64_t generation = w.beginConnect();
  auto reconciling = c->_reconcileHostSnapshotAfterConnect(w.bridge, generation);
  w.loop.runUntilIdle();
  // Guards the test itself: had the reconciliation already finished, the checks after disposal
  // would prove nothing.
  ASSERT_FALSE(reconciling.isDone());
  w.subscription.close();
  w.container->dispose();
  EXPECT_FALSE(c->statsPolling());
  size_t reads = w.daemonCalls("getSnapshot");
  w.hostSays();
  // Thirty seconds is longer than both the one second poll interval and the reconciliation
  // deadline of about twenty, so a surviving timer of either kind would show up as extra reads.
  w.loop.advance(30s);
  EXPECT_TRUE(reconciling.isDone()) << "ends silently";
  EXPECT_EQ(w.daemonCalls("getSnapshot"), reads + 1) << "only the test's own read";
}

// ---- the stream, the trace and observability ---------------------------------------------------

TEST(HostTunnelControllerStreamTest, TransitionsReachTheSinkOnceEachAndASinkNeverMatters) {
  enum class Sink { working, failing, throwing };
  std::vector<std::vector<TunnelPhase>> phasesSeen;
  // The same host script runs once per kind of sink, and the phases of each run are kept for
  // comparison after the loop. The enum values 0, 1 and 2 are what the scoped trace prints.
  for (Sink kind : {Sink::working, Sink::failing, Sink::throwing}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<std::exception_ptr> uncaught;
    // Declared before the world and so destroyed after it. The handler collects errors that escape
    // asynchronous work, which would otherwise not fail an expectation.
    base::async::ScopedUncaughtErrorHandler hook(
        [&](std::exception_ptr e) { uncaught.push_back(e); });
    ControllerWorld w;
    w.sink->fail = kind == Sink::failing;
    if (kind == Sink::throwing) {
      // Here the provider itself throws, so the controller never obtains a sink, in contrast to
      // the failing case, where a sink exists and records what it is given.
      w.extraOverrides.push_back(diagnostics::remoteObservabilitySinkProvider.overrideWith(
          [](base::state::Ref&) -> std::shared_ptr<diagnostics::RemoteObservabilitySink> {
            throw std::runtime_error("no sink");
          }));
    }
    // The first entry answers start() and the other four answer the hostSays() calls. The last two
    // are the same error, which checks that a repeat is neither traced nor published again.
    w.daemon.scriptSnapshots(
        {daemonSnapshot("connected"),
         of(daemonSnapshot("degraded"), "last_error_code", "handshake_timeout"),
         daemonSnapshot("connected"),
         of(daemonSnapshot("error"), "last_error_code", "engine_crashed"),
         of(daemonSnapshot("error"), "last_error_code", "engine_crashed")});
    w.start();
    for (int i = 0; i < 4; ++i) w.hostSays();
    std::vector<TunnelPhase> phases;
    for (const auto& s : w.published) phases.push_back(s.phase);
    phasesSeen.push_back(phases);
    EXPECT_TRUE(uncaught.empty());
    EXPECT_EQ(w.traceSources(),
              (std::vector<std::string>{"initial_host_snapshot", "host_event_stream",
                                        "host_event_stream", "host_event_stream"}));
    using network::ClientObservabilityEventKind;
    using network::ClientObservabilityFailureClass;
    using network::ClientObservabilityPhase;
    // Three records come from four distinct states: the initial connected is not reported,
    // degraded and error count as failures, and the return from degraded to connected counts as a
    // recovery. The handshake timeout maps to connectionTimeout and the engine crash to
    // nativeHostError.
    std::vector<testing::RecordingSink::Record> want = {
        {ClientObservabilityFailureClass::connectionTimeout,
         ClientObservabilityEventKind::connectionFailure, ClientObservabilityPhase::degraded},
        {ClientObservabilityFailureClass::none, ClientObservabilityEventKind::connectionRecovery,
         ClientObservabilityPhase::connected},
        {ClientObservabilityFailureClass::nativeHostError,
         ClientObservabilityEventKind::connectionFailure, ClientObservabilityPhase::error},
    };
    // With a provider that throws, the world's sink is never handed to the controller and stays
    // empty.
    if (kind == Sink::throwing) want.clear();
    EXPECT_EQ(w.sink->records, want);
  }
  // Compared with the first run as the reference: observability may fail in either way without
  // changing what the user sees.
  EXPECT_EQ(phasesSeen[0], (std::vector<TunnelPhase>{TunnelPhase::connected, TunnelPhase::degraded,
                                                     TunnelPhase::connected, TunnelPhase::error}));
  EXPECT_EQ(phasesSeen[1], phasesSeen[0]);
  EXPECT_EQ(phasesSeen[2], phasesSeen[0]);
}

// The state after a broken stream keeps the server, so the user still sees which connection was
// lost, but drops the session times, which no longer describe a live session.
TEST(HostTunnelControllerStreamTest, StreamErrorShowsTheHostUnavailableAndListeningGoesOn) {
  ControllerWorld w;
  auto plain = std::make_shared<PlainBridge>();
  TunnelSnapshot connected = tunnel::HostChannelTunnelBridge::mapSnapshot({});
  connected.phase = TunnelPhase::connected;
  connected.serverId = "de-1";
  connected.protocol = connected.selectedProtocol = "amneziawg";
  // Started 60 s ago with a handshake 30 s ago, so the handshake lies inside the session. A
  // handshake older than the runtime start would be shown as degraded instead, as the bad input
  // test demonstrates.
  connected.connectedSince =
      std::chrono::time_point_cast<std::chrono::microseconds>(w.clock->now() - 60s);
  connected.lastHandshakeAt =
      std::chrono::time_point_cast<std::chrono::microseconds>(w.clock->now() - 30s);
  plain->current = connected;
  w.bridge = plain;
  HostTunnelController& c = w.start();
  ASSERT_TRUE(c.statsPolling());
  // Sends an error through the snapshot stream without closing it, which is different from a
  // failed getSnapshot call.
  plain->breakStream(std::make_exception_ptr(tunnel::HostCallError("DAEMON_UNAVAILABLE")));
  w.loop.runUntilIdle();
  TunnelSnapshot s = w.state();
  EXPECT_EQ(s.phase, TunnelPhase::error);
  EXPECT_EQ(s.lastErrorCode, TunnelErrorCode::engineCrashed);
  EXPECT_FALSE(s.connectedSince.has_value());
  EXPECT_FALSE(s.lastHandshakeAt.has_value());
  EXPECT_EQ(s.serverId, "de-1");
  EXPECT_FALSE(c.statsPolling());
  EXPECT_EQ(w.logged(Level::severe),
            std::vector<std::string>{"Host snapshot stream error (HostCallError)"});
  plain->say(connected);
  w.loop.runUntilIdle();
  EXPECT_EQ(w.phase(), TunnelPhase::connected) << "the subscription stays open";
  EXPECT_TRUE(c.statsPolling());

  // This bridge cannot prepare for failover: refused before any generation moves.
  uint64_t generation = c.operationGeneration();
  auto preparing = settle(w, c.prepareForFailover());
  EXPECT_EQ(tunnel::testing::failureText(w.loop, preparing), "failover_teardown_unsupported");
  EXPECT_EQ(c.operationGeneration(), generation);
}

// One host snapshot per row, taken in along each path while a connect to de-1 is starting; the
// paths apply different checks, so they disagree.
TEST(HostTunnelControllerStreamTest, EachPathAppliesItsOwnChecks) {
  enum class Path { stream, refresh, reconcile };
  struct Case {
    const char* name;
    Json host;
    bool staleActiveLease;
    Path path;
    TunnelPhase want;
    std::string wantServer;
  };
  // A connected snapshot for a server other than the one being connected to. The stream and the
  // reconciliation keep the starting state, while a refresh takes it over, which is why one host
  // answer can lead to two different results here.
  Json otherServer = of(daemonSnapshot("connected"), "server_id", "nl-2");
  Json idle{{"phase", "idle"}};
  const Case cases[] = {
      {"stale active lease: stream guards without it", daemonSnapshot("connected"), true,
       Path::stream, TunnelPhase::connected, "de-1"},
      {"stale active lease: refresh guards with it", daemonSnapshot("connected"), true,
       Path::refresh, TunnelPhase::blocked, "de-1"},
      {"stale active lease: reconciliation guards without it", daemonSnapshot("connected"), true,
       Path::reconcile, TunnelPhase::connected, "de-1"},
      {"another runtime: stream stabilises", otherServer, false, Path::stream,
       TunnelPhase::startingHost, "de-1"},
      {"another runtime: refresh has no stabilisation", otherServer, false, Path::refresh,
       TunnelPhase::connected, "nl-2"},
      {"another runtime: reconciliation stabilises", otherServer, false, Path::reconcile,
       TunnelPhase::startingHost, "de-1"},
      {"idle: stream drops it", idle, false, Path::stream, TunnelPhase::startingHost, "de-1"},
      {"idle: refresh answers the current state", idle, false, Path::refresh,
       TunnelPhase::startingHost, "de-1"},
      {"idle: reconciliation waits on", idle, false, Path::reconcile, TunnelPhase::startingHost,
       "de-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWorld w;
    // The idle entry is used up by start(), so the row's own snapshot is what the chosen path
    // reads.
    w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, c.host});
    HostTunnelController& ctl = w.start();
    uint64_t generation = w.beginConnect();
    if (c.staleActiveLease) {
      // Set after beginConnect() and just before the path runs, so the path under test is the
      // first to see the lease.
      ctl.intake().runtimeRefreshLease = staleLease("de-1", "amneziawg", ctl.intake().nowUtc());
    }
    switch (c.path) {
      case Path::stream:
        w.hostSays();
        break;
      case Path::refresh: {
        TunnelSnapshot answered =
            settle(w, ctl.refreshHostSnapshot("home_resume_permission_preflight", false)).value();
        EXPECT_EQ(answered, w.state()) << "answers what stands afterwards";
        break;
      }
      case Path::reconcile:
        // The returned future is ignored because rows that leave the state at startingHost have a
        // reconciliation that is still waiting; only the state after its first read matters.
        ctl._reconcileHostSnapshotAfterConnect(w.bridge, generation);
        w.loop.runUntilIdle();
        break;
    }
    EXPECT_EQ(w.phase(), c.want);
    EXPECT_EQ(w.state().serverId, c.wantServer);
    // Rows with a waiting reconciliation need it ended. Invalidating supersedes its generation,
    // and the extra second gives its next wake-up time to notice before the world is destroyed.
    ctl.invalidatePendingOperationsForExternalDisconnect();
    w.loop.advance(1s);
  }
}

// ---- reconciliation after a connect ------------------------------------------------------------

TEST(HostTunnelControllerReconcileTest, FinalPhaseThroughTheStreamNeedsNoRead) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, daemonSnapshot("connected")});
  HostTunnelController& c = w.start();
  uint64_t generation = w.beginConnect();
  // Delivers connected through the stream before the reconciliation starts, so the loop finds a
  // final phase at its first check and has no reason to ask the host.
  w.hostSays();
  ASSERT_EQ(w.phase(), TunnelPhase::connected);
  size_t reads = w.daemonCalls("getSnapshot");
  auto reconciling = c._reconcileHostSnapshotAfterConnect(w.bridge, generation);
  w.loop.runUntilIdle();
  EXPECT_TRUE(reconciling.isDone());
  EXPECT_EQ(w.daemonCalls("getSnapshot"), reads);
}

// The reconciliation reads at once and then every 250 ms. A host that stays in connecting never
// settles it, so the deadline must turn the start into an error that still names the server and
// protocol being tried.
TEST(HostTunnelControllerReconcileTest, HostThatKeepsStartingTimesOutNearTwentySeconds) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, daemonSnapshot("connecting")});
  HostTunnelController& c = w.start();
  uint64_t generation = w.beginConnect();
  auto reconciling = c._reconcileHostSnapshotAfterConnect(w.bridge, generation);
  // Checks both sides of the deadline: still starting at 19.9 s, failed by 20.5 s. The gap leaves
  // room for the last wait and read.
  w.loop.advance(19900ms);
  EXPECT_EQ(w.phase(), TunnelPhase::startingHost);
  w.loop.advance(600ms);
  TunnelSnapshot s = w.state();
  EXPECT_EQ(s.phase, TunnelPhase::error);
  EXPECT_EQ(s.lastErrorCode, TunnelErrorCode::hostStartFailed);
  EXPECT_EQ(s.lastErrorMessage, "VPN-служба не подтвердила запуск подключения.");
  EXPECT_EQ(s.serverId, "de-1");
  EXPECT_EQ(s.selectedProtocol, "amneziawg");
  EXPECT_EQ(w.traceSources().back(), "connect_reconcile_timeout");
  EXPECT_TRUE(reconciling.isDone());
  size_t reads = w.daemonCalls("getSnapshot");
  // One read from start() plus at least 81 from the loop: reads at 0, 250, 500 and so on up to
  // 20000 ms make 20000 / 250 + 1 = 81. It is a lower bound because one more may fall after the
  // deadline.
  EXPECT_GE(reads, 1u + 81u);
  w.loop.advance(10s);
  EXPECT_EQ(w.daemonCalls("getSnapshot"), reads) << "the reconciliation is over";
  EXPECT_FALSE(c.statsPolling());
}

// Installing a profile may take longer than the ordinary start, so this phase stretches the wait
// well beyond twenty seconds. It is still limited: the state stands at 119 s and has become an
// error by 121 s.
TEST(HostTunnelControllerReconcileTest, InstallingProfileExtendsTheDeadlineUpToTheCap) {
  // The daemon has no such phase; the scripted bridge reports it.
  ControllerWorld w(true);
  HostTunnelController& c = w.start();
  uint64_t generation = w.beginConnect();
  // Copied from the current starting state, so server and protocol stay the ones being connected
  // to and only the phase differs.
  TunnelSnapshot installing = w.state().copyWith({.phase = TunnelPhase::installingProfile});
  w.scripted->current = installing;
  c._reconcileHostSnapshotAfterConnect(w.bridge, generation);
  w.loop.advance(119s);
  EXPECT_EQ(w.phase(), TunnelPhase::installingProfile);
  w.loop.advance(2s);
  EXPECT_EQ(w.phase(), TunnelPhase::error);
  EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::hostStartFailed);
}

TEST(HostTunnelControllerReconcileTest, HandshakingThenConnectedStartsPolling) {
  ControllerWorld w;
  w.daemon.scriptSnapshots(
      {Json{{"phase", "idle"}}, daemonSnapshot("handshaking"), daemonSnapshot("connected")});
  HostTunnelController& c = w.start();
  uint64_t generation = w.beginConnect();
  // Set before the host answers. The held name must survive both the handshaking and the connected
  // snapshot, so taking in a host state may not blank it.
  c._holdPreparedServerPresentation("de-1", "Frankfurt");
  auto reconciling = c._reconcileHostSnapshotAfterConnect(w.bridge, generation);
  w.loop.runUntilIdle();
  EXPECT_EQ(w.phase(), TunnelPhase::handshaking);
  EXPECT_EQ(w.state().serverDisplayName, "Frankfurt");
  EXPECT_FALSE(c.statsPolling());
  // One reconciliation interval, after which the second read answers connected, ends the loop and
  // starts the statistics poll.
  w.loop.advance(250ms);
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  EXPECT_EQ(w.state().serverDisplayName, "Frankfurt");
  EXPECT_TRUE(reconciling.isDone());
  EXPECT_TRUE(c.statsPolling());
  std::vector<TunnelPhase> phases;
  for (const auto& s : w.published) phases.push_back(s.phase);
  // Handshaking is shown here because the tunnel has not been connected before. The same phase
  // arriving during a steady connection is suppressed, as the bounce test shows.
  EXPECT_EQ(phases, (std::vector<TunnelPhase>{TunnelPhase::idle, TunnelPhase::startingHost,
                                              TunnelPhase::handshaking, TunnelPhase::connected}));
}

TEST(HostTunnelControllerReconcileTest, FailedReadsAreRetriedUntilTheHostAnswers) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, daemonSnapshot("connected")});
  HostTunnelController& c = w.start();
  uint64_t generation = w.beginConnect();
  // Ten failures occupy the reads at 0 to 2250 ms, so the eleventh, at 2500 ms, is the first to
  // reach the scripted connected snapshot. That is why the phase is checked at 2400 ms and again
  // 100 ms later.
  for (int i = 0; i < 10; ++i) w.daemon.queue("getSnapshot", unavailable());
  c._reconcileHostSnapshotAfterConnect(w.bridge, generation);
  w.loop.advance(2400ms);
  EXPECT_EQ(w.phase(), TunnelPhase::startingHost);
  w.loop.advance(100ms);
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  size_t warnings = 0;
  for (const auto& line : w.logged(Level::warning)) {
    warnings += line.starts_with("Host snapshot reconcile failed after connect: ") ? 1 : 0;
  }
  // Each failed read logs its own warning and none of them ends the loop or counts as a failed
  // connect.
  EXPECT_EQ(warnings, 10u);
}

// Covers answers that must not settle a running connect. Besides the phase, each row checks
// whether the loop has stopped or is still waiting, since an unchanged phase alone could mean
// either.
TEST(HostTunnelControllerReconcileTest, SupersededOrIdleReadsPublishNothing) {
  struct Case {
    const char* name;
    Json host;
    bool disconnect;
    TunnelPhase want;
  };
  const Case cases[] = {
      {"a disconnect ends it", daemonSnapshot("connecting"), true, TunnelPhase::startingHost},
      {"idle is ignored while it runs", Json{{"phase", "idle"}}, false, TunnelPhase::startingHost},
      {"another server's connected is ignored", of(daemonSnapshot("connected"), "server_id", "x"),
       false, TunnelPhase::startingHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWorld w;
    w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, c.host});
    w.daemon.setDefault("disconnect", ok());
    HostTunnelController& ctl = w.start();
    uint64_t generation = w.beginConnect();
    auto reconciling = ctl._reconcileHostSnapshotAfterConnect(w.bridge, generation);
    w.loop.advance(1s);
    if (c.disconnect) {
      // The forced disconnect starts a newer operation, which makes the reconciliation's
      // generation outdated. Counts are taken after it, so anything published later could come
      // only from the old loop.
      settle(w, ctl.disconnect(true)).value();
      size_t published = w.published.size();
      size_t reads = w.daemonCalls("getSnapshot");
      w.loop.advance(30s);
      EXPECT_TRUE(reconciling.isDone());
      EXPECT_EQ(w.published.size(), published);
      EXPECT_LE(w.daemonCalls("getSnapshot"), reads + 1) << "at most the read under way";
    } else {
      EXPECT_FALSE(reconciling.isDone());
      // One read from start() and five from the loop, at 0, 250, 500, 750 and 1000 ms.
      EXPECT_EQ(w.daemonCalls("getSnapshot"), 1u + 5u);
      // Ends the loop without a host command, so the test can show that invalidation alone is
      // enough.
      ctl.invalidatePendingOperationsForExternalDisconnect();
      w.loop.advance(1s);
      EXPECT_TRUE(reconciling.isDone());
    }
    EXPECT_EQ(w.phase(), c.want);
  }
}

// ---- commands ----------------------------------------------------------------------------------

TEST(HostTunnelControllerCommandTest, DisconnectCallsTheHostOnlyWhenThereIsSomethingToStop) {
  struct Case {
    const char* name;
    Json host;
    bool force;
    bool wantCall;
  };
  // An idle phase alone does not mean there is nothing to stop: an armed kill switch still needs
  // the host, and force skips the check altogether.
  const Case cases[] = {
      {"idle", Json{{"phase", "idle"}}, false, false},
      {"idle with the kill switch armed", Json{{"phase", "idle"}, {"kill_switch_armed", true}},
       false, true},
      {"idle, forced", Json{{"phase", "idle"}}, true, true},
      {"connected", daemonSnapshot("connected"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWorld w;
    w.daemon.scriptSnapshots({c.host});
    w.daemon.setDefault("disconnect", ok());
    HostTunnelController& ctl = w.start();
    size_t published = w.published.size();
    uint64_t generation = ctl.operationGeneration();
    settle(w, ctl.disconnect(c.force)).value();
    EXPECT_EQ(w.daemonCalls("disconnect"), c.wantCall ? 1u : 0u);
    // A refused disconnect must leave the generation alone, or it would cancel other operations
    // while doing nothing itself.
    EXPECT_EQ(ctl.operationGeneration(), generation + (c.wantCall ? 1 : 0));
    // On success the new phase is left to come from the host's snapshots, so the published count
    // does not move.
    EXPECT_EQ(w.published.size(), published) << "success publishes nothing itself";
    EXPECT_EQ(contains(w.logged(Level::warning),
                       "disconnect() called in non-disconnectable phase (phase=TunnelPhase.idle). "
                       "Ignoring."),
              !c.wantCall);
  }
}

// A failed disconnect does two things: the caller's future fails with the host's error, and the
// state becomes an error that keeps the server. Marking a disconnect as unverified changes only
// the local message and sends the daemon nothing.
TEST(HostTunnelControllerCommandTest, FailedDisconnectAndUnverifiedDisconnect) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({daemonSnapshot("connected")});
  w.daemon.queue("disconnect", unavailable());
  HostTunnelController& c = w.start();
  auto disconnecting = settle(w, c.disconnect(false));
  EXPECT_EQ(tunnel::testing::hostCallErrorOf(disconnecting).code(), "DAEMON_UNAVAILABLE");
  TunnelSnapshot s = w.state();
  EXPECT_EQ(s.phase, TunnelPhase::error);
  EXPECT_EQ(s.lastErrorCode, TunnelErrorCode::disconnectFailed);
  EXPECT_EQ(s.lastErrorMessage, "Не удалось отключить VPN.");
  EXPECT_EQ(s.serverId, "de-1");
  EXPECT_EQ(w.logged(Level::severe),
            std::vector<std::string>{"disconnect() failed (HostCallError)"});

  size_t calls = w.daemon.requests().size();
  c.markDisconnectUnverified();
  EXPECT_EQ(w.state().lastErrorMessage, "Не удалось подтвердить отключение VPN.");
  EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::disconnectFailed);
  EXPECT_EQ(w.daemon.requests().size(), calls);
}

// The returned value and the published state are separate: all rows answer true, but disconnecting
// is published only if a tunnel was up and no newer operation came in between.
TEST(HostTunnelControllerCommandTest, FailoverPreparation) {
  struct Case {
    const char* name;
    Json host;
    bool supersede;
    TunnelPhase want;
  };
  const Case cases[] = {
      {"idle: nothing published", Json{{"phase", "idle"}}, false, TunnelPhase::idle},
      {"degraded: disconnecting without error fields",
       of(daemonSnapshot("degraded"), "last_error_code", "handshake_timeout"), false,
       TunnelPhase::disconnecting},
      {"superseded meanwhile: nothing published", daemonSnapshot("connected"), true,
       TunnelPhase::connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWorld w;
    w.daemon.scriptSnapshots({c.host});
    FakeDaemon::Answer answer = ok();
    // The delay keeps the daemon's answer open long enough for the superseding row to invalidate
    // the operation first; without it there would be no moment in between.
    answer.delay = 100ms;
    w.daemon.queue("prepareForFailover", answer);
    HostTunnelController& ctl = w.start();
    auto preparing = ctl.prepareForFailover();
    if (c.supersede) ctl.invalidatePendingOperationsForExternalDisconnect();
    w.loop.advance(100ms);
    ASSERT_TRUE(preparing.isDone());
    EXPECT_TRUE(preparing.value()) << "the Linux host always prepares";
    EXPECT_EQ(w.phase(), c.want);
    // Matters only for the degraded row, whose handshake timeout must not be carried over into
    // disconnecting; for rows expecting another phase it holds regardless.
    EXPECT_FALSE(w.state().lastErrorCode.has_value() && c.want == TunnelPhase::disconnecting);
    EXPECT_FALSE(ctl.preparedForFailover());
  }
}

TEST(HostTunnelControllerCommandTest, PauseAndResumeOnAHostThatPauses) {
  ControllerWorld w(true);
  // Set in the container rather than on the bridge, as the controller takes pause support from
  // this provider.
  w.extraOverrides.push_back(tunnel::nativePauseSupportedProvider.overrideWithValue(true));
  const TunnelSnapshot running =
      tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::connected,
                                             .serverId = std::string("de-1"),
                                             .selectedProtocol = std::string("amneziawg"),
                                             .routingMode = std::string("full_tunnel")});
  w.scripted->current = running;
  HostTunnelController& ctl = w.start();
  TunnelSnapshot paused = tunnel::idleTunnelSnapshot();
  paused.pauseResumesAtMs = worldMillis(15min);
  // Changed after start() and before pause(), because the controller reads the host once the pause
  // call returns and this is the snapshot it must find.
  w.scripted->current = paused;

  const uint64_t before = ctl.operationGeneration();
  auto pausing = settle(w, ctl.pause(15));
  ASSERT_TRUE(pausing.isDone());
  EXPECT_FALSE(pausing.error());
  EXPECT_EQ(ctl.operationGeneration(), before + 1);
  // A paused tunnel appears as idle with a resume time, so the phase alone does not tell it from a
  // stopped one.
  EXPECT_EQ(w.state().pauseResumesAtMs, paused.pauseResumesAtMs);
  EXPECT_EQ(w.phase(), TunnelPhase::idle);
  std::vector<std::optional<std::string>> pauses;
  for (const auto& call : w.scripted->calls()) {
    if (call.operation == "pause") pauses.push_back(call.argument);
  }
  // The scripted bridge records the argument as text: the 15 minutes passed to pause() followed by
  // the kind of pause. The list also shows that the host was asked just once.
  EXPECT_EQ(pauses, (std::vector<std::optional<std::string>>{"15 manual"}));

  w.scripted->current = running;
  EXPECT_FALSE(settle(w, ctl.resumePause()).error());
  EXPECT_EQ(w.scripted->operations().back(), "getSnapshot") << "read after the host resumed";
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  EXPECT_FALSE(w.state().pauseResumesAtMs.has_value());

  // A newer operation while the host pauses: the pause publishes nothing.
  w.scripted->current = paused;
  // Keeps the host's pause call open until release(), so the invalidation reliably falls between
  // the request and its answer.
  w.scripted->holdNext("pause");
  auto superseded = ctl.pause(5);
  w.loop.runUntilIdle();
  ctl.invalidatePendingOperationsForExternalDisconnect();
  const size_t published = w.published.size();
  w.scripted->release("pause");
  // Being superseded is not an error for the caller: the future completes normally and only the
  // publishing is skipped.
  EXPECT_FALSE(settle(w, superseded).error());
  EXPECT_EQ(w.published.size(), published);
  EXPECT_EQ(w.scripted->operations().back(), "pause") << "no host read for a superseded pause";
}

// The second argument decides what a failed read does to the caller: with false the refresh
// answers the standing state, with true it passes the host's error on. Both log the same warning,
// so two warnings are expected from the two failed reads.
TEST(HostTunnelControllerCommandTest, RefreshWhileStartingAndWithTheHostUnreachable) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}});
  HostTunnelController& c = w.start();
  w.beginConnect();
  size_t published = w.published.size();
  TunnelSnapshot answered =
      settle(w, c.refreshHostSnapshot("disconnect_authoritative_idle_reconcile", true)).value();
  // The host says idle while a connect is starting. The refresh treats that as out of date and
  // answers the starting state without publishing.
  EXPECT_EQ(answered.phase, TunnelPhase::startingHost);
  EXPECT_EQ(w.published.size(), published);

  w.daemon.queue("getSnapshot", unavailable());
  answered = settle(w, c.refreshHostSnapshot("home_resume_permission_preflight", false)).value();
  EXPECT_EQ(answered.phase, TunnelPhase::startingHost);
  w.daemon.queue("getSnapshot", unavailable());
  auto failing = settle(w, c.refreshHostSnapshot("private_profile_native_proof", true));
  EXPECT_EQ(tunnel::testing::hostCallErrorOf(failing).code(), "DAEMON_UNAVAILABLE");
  EXPECT_EQ(w.logged(Level::warning),
            (std::vector<std::string>{"Host snapshot refresh failed (HostCallError)",
                                      "Host snapshot refresh failed (HostCallError)"}));

  // With nothing in progress the refresh publishes under its caller's source.
  c.invalidatePendingOperationsForExternalDisconnect();
  w.daemon.scriptSnapshots({daemonSnapshot("connected")});
  answered = settle(w, c.refreshHostSnapshot("diagnostics_local_repair", true)).value();
  EXPECT_EQ(answered.phase, TunnelPhase::connected);
  EXPECT_EQ(w.state(), answered);
  EXPECT_TRUE(c.statsPolling());
}

// A blocked snapshot makes the controller request a disconnect by itself, guarded by a flag so
// that repeated blocked snapshots do not send it again. The session status changes only the reason
// given in the log.
TEST(HostTunnelControllerCommandTest, BlockedSubscriptionDisconnectsOnce) {
  Json blocked = of(daemonSnapshot("blocked"), "last_error_code", "subscription_blocked");
  struct Case {
    const char* name;
    session::SessionStatus session;
    std::string reason;
  };
  const Case cases[] = {
      {"signed in", session::SessionStatus::authenticated, "subscription block"},
      {"expired", session::SessionStatus::expired, "session expiry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWorld w;
    // The first entry triggers the request at start, the second must not repeat it, connected
    // clears the flag, and the fourth triggers the second request.
    w.daemon.scriptSnapshots({blocked, blocked, daemonSnapshot("connected"), blocked, blocked});
    w.daemon.setDefault("disconnect", ok());
    HostTunnelController& ctl = w.start(c.session);
    // The disconnect is requested by the controller on its own, so there is no future to wait for;
    // running the loop until idle lets it finish.
    w.loop.runUntilIdle();
    EXPECT_EQ(w.daemonCalls("disconnect"), 1u);
    EXPECT_TRUE(
        contains(w.logged(Level::info),
                 "Host reported " + c.reason + " during active tunnel. Requesting disconnect."));
    w.hostSays();
    EXPECT_EQ(w.daemonCalls("disconnect"), 1u) << "one-shot while the block stands";
    w.hostSays();
    EXPECT_FALSE(ctl.sessionExpiryHandled()) << "re-armed by another state";
    w.hostSays();
    EXPECT_EQ(w.daemonCalls("disconnect"), 2u);
  }

  // A failed request re-arms at once.
  ControllerWorld w;
  w.daemon.scriptSnapshots({blocked});
  w.daemon.queue("disconnect", unavailable());
  HostTunnelController& ctl = w.start();
  w.loop.runUntilIdle();
  EXPECT_FALSE(ctl.sessionExpiryHandled());
  // Exactly one failure is logged: clearing the flag allows a later snapshot to ask again but does
  // not start a retry by itself.
  ASSERT_EQ(w.logged(Level::severe).size(), 1u);
  EXPECT_TRUE(
      w.logged(Level::severe)[0].starts_with("Failed to disconnect after subscription block: "));
}

// ---- statistics poll ---------------------------------------------------------------------------

TEST(HostTunnelControllerStatsTest, RisingCountersPublishEverySecondWithoutTrace) {
  ControllerWorld w;
  Json c = daemonSnapshot("connected");
  // Entry i answers the read at second i, so bytes down should be 100, 200 and 300. After that the
  // last entry repeats unchanged.
  w.daemon.scriptSnapshots({withCounters(c, 0, 0), withCounters(c, 10, 100),
                            withCounters(c, 20, 200), withCounters(c, 30, 300)});
  HostTunnelController& ctl = w.start();
  for (int i = 1; i <= 3; ++i) {
    w.loop.advance(1s);
    EXPECT_EQ(w.state().bytesDown, 100 * i);
    EXPECT_EQ(w.published.size(), 1u + i);
  }
  // Counters are not part of what the trace compares, so three published updates leave it with the
  // initial event only.
  EXPECT_EQ(ctl.stateTraceStatus().eventCount, 1u);
  w.loop.advance(3s);
  EXPECT_EQ(w.published.size(), 4u) << "nothing changes: nothing published";
  // One read at start, three with rising counters and three with equal ones: polling goes on even
  // when nothing is published.
  EXPECT_EQ(w.daemonCalls("getSnapshot"), 7u);
}

// Only consecutive failures count. Two are tolerated with the state untouched, a good read resets
// the counter, and the third in a row shows the error and stops the poll.
TEST(HostTunnelControllerStatsTest, ThreeFailedReadsInARowShowTheHostUnavailable) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({daemonSnapshot("connected")});
  HostTunnelController& c = w.start();
  TunnelSnapshot before = w.state();
  w.daemon.queue("getSnapshot", unavailable());
  w.daemon.queue("getSnapshot", unavailable());
  w.loop.advance(2s);
  EXPECT_EQ(c.statsPollFailures(), 2);
  EXPECT_EQ(w.state(), before);
  w.loop.advance(1s);
  EXPECT_EQ(c.statsPollFailures(), 0) << "an answered read ends the run";
  EXPECT_EQ(w.state(), before);
  for (int i = 0; i < 3; ++i) w.daemon.queue("getSnapshot", unavailable());
  w.loop.advance(3s);
  TunnelSnapshot s = w.state();
  EXPECT_EQ(s.phase, TunnelPhase::error);
  EXPECT_EQ(s.lastErrorCode, TunnelErrorCode::engineCrashed);
  EXPECT_FALSE(s.connectedSince.has_value());
  EXPECT_FALSE(c.statsPolling());
  size_t reads = w.daemonCalls("getSnapshot");
  // After start, the polls are two failures, one success and three failures, six in all. The five
  // warnings checked below are the failures among them.
  EXPECT_EQ(reads, 1u + 6u);
  w.loop.advance(5s);
  EXPECT_EQ(w.daemonCalls("getSnapshot"), reads);
  size_t warnings = 0;
  for (const auto& l : w.logged(Level::warning)) {
    warnings += l.starts_with("Host stats snapshot poll failed: ") ? 1 : 0;
  }
  EXPECT_EQ(warnings, 5u);
}

TEST(HostTunnelControllerStatsTest, SlowReadsNeverOverlapAndYieldToNewerOperations) {
  ControllerWorld w;
  Json c = daemonSnapshot("connected");
  w.daemon.scriptSnapshots({withCounters(c, 0, 0), withCounters(c, 0, 500)});
  w.daemon.setDefault("disconnect", ok());
  HostTunnelController& ctl = w.start();
  FakeDaemon::Answer slow = FakeDaemon::json({{"ok", true}, {"snapshot", withCounters(c, 0, 99)}});
  // The read starts at 1 s and answers at 4.5 s, so the ticks at 2, 3 and 4 s find it under way.
  // At 4.9 s its value is visible, and the tick at 5 s makes the next read.
  slow.delay = 3500ms;
  w.daemon.queue("getSnapshot", slow);
  w.loop.advance(4900ms);
  EXPECT_EQ(w.daemonCalls("getSnapshot"), 2u) << "ticks during the read are skipped";
  EXPECT_EQ(w.state().bytesDown, 99);
  w.loop.advance(100ms);
  EXPECT_EQ(w.daemonCalls("getSnapshot"), 3u);
  EXPECT_EQ(w.state().bytesDown, 500);

  // A disconnect while a read is under way: its answer is dropped.
  FakeDaemon::Answer late = FakeDaemon::json({{"ok", true}, {"snapshot", withCounters(c, 0, 7)}});
  // This read starts with the tick at 6 s and would answer at 6.5 s. The disconnect in between
  // moves the generation, so its 7 bytes must not replace the 500 already shown.
  late.delay = 500ms;
  w.daemon.queue("getSnapshot", late);
  w.loop.advance(1s);
  settle(w, ctl.disconnect(true)).value();
  w.loop.advance(500ms);
  EXPECT_EQ(w.state().bytesDown, 500);
}

// One poll read of handshaking is met twice, first through the stream and then as the poll's
// answer. Each path recognises it as a passing dip of a connected tunnel and traces it under its
// own suppressed source.
TEST(HostTunnelControllerStatsTest, SteadyTunnelBounceIsTracedNotShown) {
  ControllerWorld w;
  w.daemon.scriptSnapshots(
      {daemonSnapshot("connected"), daemonSnapshot("handshaking"), daemonSnapshot("connected")});
  HostTunnelController& c = w.start();
  w.loop.advance(1s);
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  EXPECT_EQ(w.published.size(), 1u);
  EXPECT_EQ(w.traceSources(), (std::vector<std::string>{"initial_host_snapshot",
                                                        "host_event_stream_suppressed_transient",
                                                        "host_stats_poll_suppressed_transient"}));
  EXPECT_EQ(c.stateTraceStatus().events.back()["detail"], "current_phase=connected");
  EXPECT_EQ(c.stateTraceStatus().events.back()["phase"], "handshaking");
  EXPECT_TRUE(c.statsPolling());
  w.loop.advance(1s);
  EXPECT_EQ(c.stateTraceStatus().eventCount, 3u)
      << "the bounce left the last recorded state in place: connected again is a repeat";
}

TEST(HostTunnelControllerStatsTest, WhichSnapshotsKeepThePollRunning) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({daemonSnapshot("connected")});
  HostTunnelController& c = w.start();
  TunnelSnapshot connected = w.state();
  // Builds each variant from the connected snapshot, so a row differs from it only in the phase
  // and the change it names.
  auto with = [&](TunnelPhase phase, auto change) {
    TunnelSnapshot s = connected;
    s.phase = phase;
    change(s);
    return s;
  };
  auto same = [](TunnelSnapshot&) {};
  // Without a connected time the snapshot has no session key, and only the runtime comparison can
  // still keep the poll alive.
  auto noKey = [](TunnelSnapshot& s) { s.connectedSince.reset(); };
  struct Case {
    const char* name;
    TunnelSnapshot snapshot;
    bool polls;
  };
  const Case cases[] = {
      {"connected", connected, true},
      {"degraded", with(TunnelPhase::degraded, same), true},
      {"idle", tunnel::idleTunnelSnapshot(), false},
      {"paused idle", with(TunnelPhase::idle, [](TunnelSnapshot& s) { s.pauseResumesAtMs = 1; }),
       true},
      {"handshaking with a session key", with(TunnelPhase::handshaking, same), true},
      {"handshaking without", with(TunnelPhase::handshaking, noKey), false},
      {"reconnecting, same runtime", with(TunnelPhase::reconnecting, noKey), true},
      {"reconnecting, another server",
       with(TunnelPhase::reconnecting,
            [](TunnelSnapshot& s) {
              s.connectedSince.reset();
              s.serverId = "nl-2";
            }),
       false},
      {"error", with(TunnelPhase::error, same), false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Starts the poll from the connected snapshot first, so a row that stopped it cannot influence
    // the next one and each result answers whether the poll survives.
    c._syncStatsPolling(w.bridge, connected);
    c._syncStatsPolling(w.bridge, row.snapshot);
    EXPECT_EQ(c.statsPolling(), row.polls);
  }
  // The key joins server, protocol and connected time in milliseconds, so a reconnect to the same
  // server gives a new key. Missing names are replaced by a word rather than left empty.
  EXPECT_EQ(HostTunnelController::_connectedSessionKey(connected),
            "de-1|amneziawg|" + std::to_string(worldMillis(-60s)));
  TunnelSnapshot bare;
  bare.connectedSince = connected.connectedSince;
  EXPECT_EQ(HostTunnelController::_connectedSessionKey(bare),
            "unknown|unknown|" + std::to_string(worldMillis(-60s)));
}

// ---- bad input ---------------------------------------------------------------------------------

TEST(HostTunnelControllerBadInputTest, EdgeSnapshotsAndFlappingPhases) {
  ControllerWorld w;
  Json c = daemonSnapshot("connected");
  std::vector<Json> script = {
      c,
      withCounters(c, INT64_MAX, INT64_MAX),
      of(of(c, "connected_since_ms", 8'640'000'000'000'000), "last_handshake_at_ms",
         8'640'000'000'000'000),
      of(of(c, "connected_since_ms", -8'640'000'000'000'000), "last_handshake_at_ms",
         -8'640'000'000'000'000),
      of(of(c, "runtime_started_at_ms", worldMillis(0s)), "last_handshake_at_ms", worldMillis(-1s)),
      of(c, "server_id", ""),
  };
  // A hundred alternating states, enough to overflow the trace's 80 places. The final one, i = 99,
  // is odd and therefore connected.
  for (int i = 0; i < 100; ++i) {
    script.push_back(i % 2 == 0 ? of(daemonSnapshot("degraded"), "tx_bytes", i) : c);
  }
  w.daemon.scriptSnapshots(script);
  HostTunnelController& ctl = w.start();
  w.loop.advance(1s);
  EXPECT_EQ(w.state().bytesUp, INT64_MAX);
  w.loop.advance(1s);
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  w.loop.advance(1s);
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  w.loop.advance(1s);
  EXPECT_EQ(w.phase(), TunnelPhase::degraded) << "a handshake before the runtime start";
  EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::handshakeTimeout);
  w.loop.advance(1s);
  EXPECT_EQ(w.state().serverId, "de-1") << "an empty server id names another runtime";
  // One read per second takes in the hundred alternating entries, and neither phase stops the
  // poll.
  w.loop.advance(100s);
  EXPECT_TRUE(ctl.statsPolling());
  EXPECT_EQ(ctl.stateTraceStatus().eventCount, 80u);
  // The oldest events are dropped while the numbering goes on, so the 80 kept are consecutive and
  // the last number is the first plus 79.
  EXPECT_EQ(ctl.stateTraceStatus().events.back()["seq"],
            ctl.stateTraceStatus().events.front()["seq"].get<int>() + 79);
}

TEST(HostTunnelControllerBadInputTest, BridgeDisposedUnderARunningPoll) {
  ControllerWorld w;
  Json c = daemonSnapshot("connected");
  w.daemon.scriptSnapshots({c});
  HostTunnelController& ctl = w.start();
  FakeDaemon::Answer slow = FakeDaemon::json({{"ok", true}, {"snapshot", withCounters(c, 1, 1)}});
  slow.delay = 2s;
  // The read begins at 1 s and would answer at 3 s, so disposing the bridge at 1 s catches it in
  // the middle.
  w.daemon.queue("getSnapshot", slow);
  w.loop.advance(1s);
  w.bridge->dispose();
  w.loop.advance(1500ms);
  EXPECT_EQ(w.daemonCalls("getSnapshot"), 2u) << "one read at a time";
  // Runs past the moment the answer was due and over several more ticks. A bridge that has been
  // disposed is not a host outage, so no failure remains counted and the phase does not turn into
  // an error.
  w.loop.advance(3s);
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  EXPECT_EQ(ctl.statsPollFailures(), 0);
}

}  // namespace
}  // namespace clientcore::vpn
