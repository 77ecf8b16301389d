/*
 * Drives the snapshot intake with hand-built tunnel snapshots and runtime leases, and checks which
 * reports it changes, drops or lets through. Expectations sit mostly in tables whose rows name the
 * rule they probe; a loop loads each row's state into the intake, asks the filter and compares.
 * The intake lives as long as one test, so its leases, connect start, staged baseline and flags
 * carry over from row to row unless the loop sets them again. Times are offsets from one fixed
 * instant that also feeds the fake clock, which keeps the boundary cases exact to the second.
 */
#include "client/src/features/vpn/application/tunnel_snapshot_intake.h"

#include <gtest/gtest.h>

#include "base/async/clock.h"

namespace clientcore::vpn {
namespace {

using namespace std::chrono_literals;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
using Utc = base::time::UtcMicros;

// The instant at which the fake clock is created. Since at(0s) equals it, a negative offset in
// these tests lies in the intake's past and a positive one in its future.
const std::chrono::system_clock::time_point kNow =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 4h;

// The cast brings the system clock's own tick, which may be finer, to the microseconds that
// snapshots and leases store, so equal offsets compare as equal times.
Utc at(std::chrono::seconds offset) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(kNow + offset);
}

// Writes one protocol into both the running and the selected field, so a case about either of them
// has to reset or change that field itself. No timestamps, errors or codes are set here, which is
// why a plain connected snapshot gives the fail-closed guard nothing to object to.
TunnelSnapshot snap(TunnelPhase phase, std::optional<std::string> server = "a",
                    std::optional<std::string> protocol = "xray.reality",
                    std::optional<std::string> routing = "smart_tunnel") {
  TunnelSnapshot s;
  s.phase = phase;
  s.serverId = std::move(server);
  s.protocol = protocol;
  s.selectedProtocol = protocol;
  s.routingMode = std::move(routing);
  return s;
}

// The recommended refresh time is derived from the stale time: lease("a", at(100s), at(200s))
// recommends a refresh from at(-500s), because 100 - 600 = -500. Expiry is passed separately so
// that a test can place it before or after the stale time.
RuntimeRefreshLease lease(std::string server, Utc staleAfter, Utc expiresAt) {
  RuntimeRefreshLease l;
  l.refresh.recommendedAfter = staleAfter - 600s;
  l.refresh.retryAfterSec = 60s;
  l.refresh.staleAfter = staleAfter;
  l.expiresAt = expiresAt;
  l.serverId = std::move(server);
  l.protocol = "xray.reality";
  return l;
}

// The clock is declared before the intake because members are initialised in declaration order and
// the intake's initialiser reads clock_.
class IntakeTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::async::FakeClock> clock_ = std::make_shared<base::async::FakeClock>(kNow);
  TunnelSnapshotIntake intake_{clock_};
};

// Checks that the stale and refresh times are inclusive: the second before each gives false and
// the exact second gives true.
TEST(RuntimeRefreshLeaseTest, RulesAtTheirBoundaries) {
  RuntimeRefreshLease l = lease("a", at(100s), at(200s));
  EXPECT_FALSE(l.isStale(at(99s)));
  EXPECT_TRUE(l.isStale(at(100s))) << "not before the stale time";
  EXPECT_FALSE(l.isRefreshDue(at(-501s)));
  EXPECT_TRUE(l.isRefreshDue(at(-500s)));
  // Here only expiry can make the lease stale: at at(50s) the stale time is still 250 s ahead. The
  // refresh has been due since at(-300s), 600 s before that stale time.
  RuntimeRefreshLease expiring = lease("a", at(300s), at(50s));
  EXPECT_TRUE(expiring.isStale(at(50s))) << "expiry alone makes it stale";
  EXPECT_TRUE(expiring.isRefreshDue(at(50s)));

  TunnelSnapshot s = snap(TunnelPhase::connected);
  EXPECT_TRUE(l.matches(s));
  // The running protocol still equals the lease's, so the mismatch can come only from the selected
  // one. Once that is reset, the running protocol decides and the lease matches again.
  s.selectedProtocol = "amneziawg";
  EXPECT_FALSE(l.matches(s)) << "the selected protocol wins over the running one";
  s.selectedProtocol.reset();
  EXPECT_TRUE(l.matches(s));
  // A snapshot without a server belongs to no lease, even when its protocol fits.
  s.serverId.reset();
  EXPECT_FALSE(l.matches(s));
}

// Covers the guard's two downgrades and their precedence. A stale lease blocks, a stale handshake
// only degrades, and when both apply the lease is reported. A pending lease is consulted before
// the active one, so a fresh pending lease keeps a stale active one from blocking.
TEST_F(IntakeTest, FailClosedGuard) {
  struct Case {
    const char* name;
    TunnelSnapshot snapshot;
    std::optional<RuntimeRefreshLease> pending;
    std::optional<RuntimeRefreshLease> active;
    bool includeActive;
    TunnelPhase want;
    std::optional<TunnelErrorCode> code;
  };
  TunnelSnapshot connected = snap(TunnelPhase::connected);
  TunnelSnapshot degraded = snap(TunnelPhase::degraded);
  // A known runtime start with no handshake at all counts as missing proof, unlike the plain
  // connected snapshot, which has neither time.
  TunnelSnapshot noHandshake = connected;
  noHandshake.runtimeStartedAt = at(-10s);
  // Against a runtime start there is no tolerance: a handshake one second earlier is stale, while
  // one at the same second is accepted.
  TunnelSnapshot handshakeBeforeRuntime = noHandshake;
  handshakeBeforeRuntime.lastHandshakeAt = at(-11s);
  TunnelSnapshot handshakeAtRuntime = noHandshake;
  handshakeAtRuntime.lastHandshakeAt = at(-10s);
  // With no runtime start, connected-since is the reference and the handshake may precede it by up
  // to 5 s. Connected at -10 s, the limit is -15 s: -14 and -15 pass, -16 degrades.
  TunnelSnapshot fourSecondsBefore = connected;
  fourSecondsBefore.connectedSince = at(-10s);
  fourSecondsBefore.lastHandshakeAt = at(-14s);
  TunnelSnapshot fiveSecondsBefore = fourSecondsBefore;
  fiveSecondsBefore.lastHandshakeAt = at(-15s);
  TunnelSnapshot sixSecondsBefore = fourSecondsBefore;
  sixSecondsBefore.lastHandshakeAt = at(-16s);
  TunnelSnapshot degradedStaleHandshake = sixSecondsBefore;
  degradedStaleHandshake.phase = TunnelPhase::degraded;
  // Stale by one second while expiry is still 100 s away, so the stale time alone decides. The
  // fresh lease below differs only in having its stale time one second ahead.
  auto stale = lease("a", at(-1s), at(100s));
  auto staleOther = lease("b", at(-1s), at(100s));
  auto fresh = lease("a", at(1s), at(100s));

  const Case cases[] = {
      {"plain connected", connected, {}, {}, true, TunnelPhase::connected, {}},
      {"stale pending lease of this server",
       connected,
       stale,
       {},
       false,
       TunnelPhase::blocked,
       TunnelErrorCode::runtimeBundleInvalid},
      {"stale pending lease of another server",
       connected,
       staleOther,
       {},
       true,
       TunnelPhase::connected,
       {}},
      {"stale active lease included",
       connected,
       {},
       stale,
       true,
       TunnelPhase::blocked,
       TunnelErrorCode::runtimeBundleInvalid},
      {"stale active lease left out", connected, {}, stale, false, TunnelPhase::connected, {}},
      {"fresh pending lease hides a stale active one",
       connected,
       fresh,
       stale,
       true,
       TunnelPhase::connected,
       {}},
      {"degraded is never guarded", degraded, stale, stale, true, TunnelPhase::degraded, {}},
      {"runtime start without handshake",
       noHandshake,
       {},
       {},
       true,
       TunnelPhase::degraded,
       TunnelErrorCode::handshakeTimeout},
      {"handshake before the runtime start",
       handshakeBeforeRuntime,
       {},
       {},
       true,
       TunnelPhase::degraded,
       TunnelErrorCode::handshakeTimeout},
      {"handshake at the runtime start",
       handshakeAtRuntime,
       {},
       {},
       true,
       TunnelPhase::connected,
       {}},
      {"handshake 4 s before connected-since",
       fourSecondsBefore,
       {},
       {},
       true,
       TunnelPhase::connected,
       {}},
      {"handshake exactly 5 s before connected-since",
       fiveSecondsBefore,
       {},
       {},
       true,
       TunnelPhase::connected,
       {}},
      {"handshake 6 s before connected-since",
       sixSecondsBefore,
       {},
       {},
       true,
       TunnelPhase::degraded,
       TunnelErrorCode::handshakeTimeout},
      {"degraded with a stale handshake",
       degradedStaleHandshake,
       {},
       {},
       true,
       TunnelPhase::degraded,
       {}},
      {"stale lease wins over a stale handshake",
       sixSecondsBefore,
       stale,
       {},
       true,
       TunnelPhase::blocked,
       TunnelErrorCode::runtimeBundleInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both leases are assigned in each round, empty ones included; otherwise a stale lease from an
    // earlier row would block a later one.
    intake_.pendingRuntimeRefreshLease = c.pending;
    intake_.runtimeRefreshLease = c.active;
    TunnelSnapshot got =
        intake_._failClosedConnectedSnapshotWithoutProof(c.snapshot, c.includeActive);
    EXPECT_EQ(got.phase, c.want);
    EXPECT_EQ(got.lastErrorCode, c.code);
    if (c.code == TunnelErrorCode::runtimeBundleInvalid) {
      EXPECT_EQ(got.lastErrorMessage,
                "Active runtime bundle is stale; refusing connected tunnel without fresh runtime "
                "proof.");
    } else if (c.code == TunnelErrorCode::handshakeTimeout) {
      EXPECT_EQ(got.lastErrorMessage,
                "Tunnel connected with stale handshake proof for the current runtime epoch.");
    } else {
      // With no code expected, the whole snapshot must come back equal, not just its phase.
      EXPECT_EQ(got, c.snapshot);
    }
    if (c.code) {
      // Every other field is kept, and guarding again changes nothing.
      EXPECT_EQ(got.serverId, c.snapshot.serverId);
      EXPECT_EQ(got.connectedSince, c.snapshot.connectedSince);
      // The result is blocked or degraded and the guard acts only on connected, so a second pass
      // has to return it as it is.
      EXPECT_EQ(intake_._failClosedConnectedSnapshotWithoutProof(got, c.includeActive), got);
    }
  }
}

// Asks two filters about the same report. The idle filter drops idle reports while a connect is
// starting; the tail filter drops idle and disconnecting reports that match the staged baseline.
// In the rows with a baseline, an idle report gets the same answer from both: a match is dropped
// even with no connect running, and a mismatch passes even while one is.
TEST_F(IntakeTest, IdleDuringConnectAndDisconnectTail) {
  struct Case {
    const char* name;
    TunnelSnapshot incoming;
    TunnelPhase current;
    bool connectStarted;
    std::optional<TunnelSnapshot> baseline;
    bool wantIdleIgnored;
    bool wantTailIgnored;
  };
  TunnelSnapshot idleA = snap(TunnelPhase::idle);
  // A message or a raw code alone is enough to let an idle report through, since it tells of a
  // failure and not just of the old tunnel going down.
  TunnelSnapshot idleAWithMessage = idleA;
  idleAWithMessage.lastErrorMessage = "engine died";
  TunnelSnapshot idleAWithRawCode = idleA;
  idleAWithRawCode.rawLastErrorCode = "x";
  TunnelSnapshot idleC = snap(TunnelPhase::idle, "c");
  // For the tail, a routing mode missing on either side counts as a match; only two present and
  // different modes, such as full_tunnel against smart_tunnel, tell the runtimes apart.
  TunnelSnapshot idleANoRouting = snap(TunnelPhase::idle, "a", "xray.reality", std::nullopt);
  TunnelSnapshot idleAFull = snap(TunnelPhase::idle, "a", "xray.reality", "full_tunnel");
  TunnelSnapshot disconnectingA = snap(TunnelPhase::disconnecting);
  TunnelSnapshot bare = tunnel::idleTunnelSnapshot();
  TunnelSnapshot baseA = snap(TunnelPhase::connected);
  TunnelSnapshot baseANoRouting = snap(TunnelPhase::connected, "a", "xray.reality", std::nullopt);

  const Case cases[] = {
      {"idle while starting, connect running",
       idleA,
       TunnelPhase::startingHost,
       true,
       {},
       true,
       false},
      {"idle while connected, connect running",
       idleA,
       TunnelPhase::connected,
       true,
       {},
       false,
       false},
      {"idle while starting, no connect",
       idleA,
       TunnelPhase::startingHost,
       false,
       {},
       false,
       false},
      {"disconnecting is not idle",
       disconnectingA,
       TunnelPhase::startingHost,
       true,
       {},
       false,
       false},
      {"tail of the replaced runtime", idleA, TunnelPhase::connected, true, baseA, true, true},
      {"tail disconnecting of the replaced runtime", disconnectingA, TunnelPhase::connected, true,
       baseA, false, true},
      {"tail with a message passes", idleAWithMessage, TunnelPhase::startingHost, true, baseA,
       false, false},
      {"tail with a raw code passes", idleAWithRawCode, TunnelPhase::startingHost, true, baseA,
       false, false},
      {"a third server passes", idleC, TunnelPhase::startingHost, true, baseA, false, false},
      {"missing routing mode on one side matches", idleANoRouting, TunnelPhase::startingHost, false,
       baseA, true, true},
      {"baseline without routing mode matches", idleAFull, TunnelPhase::startingHost, false,
       baseANoRouting, true, true},
      {"another routing mode passes", idleAFull, TunnelPhase::startingHost, false, baseA, false,
       false},
      {"a bare idle never matches", bare, TunnelPhase::startingHost, false, baseA, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intake_.connectStartedAt = c.connectStarted ? std::optional<Utc>(at(-1s)) : std::nullopt;
    // The baseline outlives a row, so a row without one must clear it, or the previous row's
    // suppression would still answer.
    if (c.baseline) {
      intake_._stageReconnectDisconnectTailSuppression(*c.baseline);
    } else {
      intake_._clearReconnectDisconnectTailSuppression();
    }
    TunnelSnapshot current = snap(c.current);
    // Both filters are const, so the first question cannot change the answer to the second.
    EXPECT_EQ(intake_._shouldIgnoreIdleSnapshotDuringConnectReconciliation(c.incoming, current),
              c.wantIdleIgnored);
    EXPECT_EQ(intake_._shouldIgnoreReconnectDisconnectTailSnapshot(c.incoming), c.wantTailIgnored);
  }
}

// The table runs first with both reconnect flags off, so only the identity rule can drop a report.
// The steps after it switch on one flag at a time and depend on their order, because each step
// edits the same snapshot and intake.
TEST_F(IntakeTest, ReconnectStabilisationAndFreshProof) {
  struct Case {
    const char* name;
    TunnelSnapshot incoming;
    TunnelSnapshot current;
    bool ignored;
  };
  TunnelSnapshot startingB = snap(TunnelPhase::startingHost, "b");
  startingB.protocol.reset();  // only the selected protocol of the current snapshot counts
  // A connected report of another server would normally be dropped while b starts. The error it
  // carries marks it as the engine falling back to the earlier tunnel, which the controller has to
  // see.
  TunnelSnapshot rollbackA = snap(TunnelPhase::connected);
  rollbackA.lastErrorCode = TunnelErrorCode::hostStartFailed;
  rollbackA.lastErrorMessage = "Previous engine restored";
  TunnelSnapshot awgA = snap(TunnelPhase::connected, "a", "amneziawg");
  TunnelSnapshot runningOnlyB = snap(TunnelPhase::connected, "b");
  runningOnlyB.selectedProtocol.reset();
  // Its running protocol is still set but does not stand in on the current side. Without a
  // selected protocol there is nothing to compare against, so even a connected report of server a
  // passes while b starts.
  TunnelSnapshot currentNoSelected = snap(TunnelPhase::startingHost, "b");
  currentNoSelected.selectedProtocol.reset();

  const Case cases[] = {
      {"another server's connected", snap(TunnelPhase::connected), startingB, true},
      {"another server's error is outside the rule", snap(TunnelPhase::error), startingB, false},
      {"same server connected", snap(TunnelPhase::connected, "b"), startingB, false},
      {"running protocol stands in for a missing selected one", runningOnlyB, startingB, false},
      {"another protocol", awgA, snap(TunnelPhase::startingHost), true},
      {"another routing mode", snap(TunnelPhase::connected, "a", "xray.reality", "full_tunnel"),
       snap(TunnelPhase::startingHost), true},
      {"incoming without routing mode",
       snap(TunnelPhase::connected, "a", "xray.reality", std::nullopt),
       snap(TunnelPhase::startingHost), false},
      {"current without routing mode",
       snap(TunnelPhase::connected, "a", "xray.reality", "full_tunnel"),
       snap(TunnelPhase::startingHost, "a", "xray.reality", std::nullopt), false},
      {"current without selected protocol", snap(TunnelPhase::connected), currentNoSelected, false},
      {"incoming without server", snap(TunnelPhase::connected, std::nullopt), startingB, false},
      {"engine rollback of another server", rollbackA, startingB, false},
      {"current idle default", snap(TunnelPhase::connected), tunnel::idleTunnelSnapshot(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(intake_._shouldIgnoreReconnectSnapshot(c.incoming, c.current), c.ignored);
    EXPECT_FALSE(intake_._isStaleHostReconnectConnectedSnapshot(c.incoming))
        << "inert without the fresh-proof requirement";
  }

  // The two flags other platforms set: a fresh proof must postdate the connect start, and one
  // connected report after a reconnecting phase is swallowed once.
  TunnelSnapshot old = snap(TunnelPhase::connected);
  // Two proofs of different age: connected 20 s ago, handshake 5 s ago. The connect start set
  // below lies between them at -10 s, so the handshake alone makes the report fresh.
  old.connectedSince = at(-20s);
  old.lastHandshakeAt = at(-5s);
  intake_.requireFreshReconnectProof = true;
  // With fresh proof required but no connect start known, no time can count as fresh and the
  // report is held to be stale.
  EXPECT_TRUE(intake_._isStaleHostReconnectConnectedSnapshot(old)) << "no connect start";
  intake_.connectStartedAt = at(-10s);
  EXPECT_FALSE(intake_._isStaleHostReconnectConnectedSnapshot(old)) << "the handshake is fresh";
  old.lastHandshakeAt = at(-11s);
  EXPECT_TRUE(intake_._isStaleHostReconnectConnectedSnapshot(old));
  // Server, protocol and routing mode agree and the one-shot flag is still off, so this drop comes
  // from the fresh-proof rule inside the reconnect filter.
  EXPECT_TRUE(intake_._shouldIgnoreReconnectSnapshot(old, snap(TunnelPhase::reconnecting)));
  // Equality with the connect start is accepted, and one fresh time is enough: the handshake is
  // still at -11 s, before the start at -10 s.
  old.connectedSince = at(-10s);
  EXPECT_FALSE(intake_._isStaleHostReconnectConnectedSnapshot(old));
  // Must be off before the one-shot checks, so that their results rest on that flag alone.
  intake_.requireFreshReconnectProof = false;

  intake_.ignoreNextReconnectingSnapshot = true;
  // The flag is spent only when the current phase is reconnecting. This call leaves it set, which
  // is why the next one can still drop the report and clear it; the last call then lets the same
  // report through.
  EXPECT_FALSE(intake_._shouldIgnoreReconnectSnapshot(old, snap(TunnelPhase::connected)));
  EXPECT_TRUE(intake_._shouldIgnoreReconnectSnapshot(old, snap(TunnelPhase::reconnecting)));
  EXPECT_FALSE(intake_.ignoreNextReconnectingSnapshot);
  EXPECT_FALSE(intake_._shouldIgnoreReconnectSnapshot(old, snap(TunnelPhase::reconnecting)));
}

// A steady tunnel hides brief setup phases of its own runtime. Unlike the tail filter, a routing
// mode missing on either side counts here as a different runtime, so the report is shown.
TEST_F(IntakeTest, SteadyConnectedTransients) {
  struct Case {
    const char* name;
    TunnelSnapshot incoming;
    TunnelSnapshot current;
    bool suppressed;
  };
  // A raw code without a typed one already makes the report worth showing, although phase and
  // runtime would otherwise have it hidden.
  TunnelSnapshot withCode = snap(TunnelPhase::handshaking);
  withCode.rawLastErrorCode = "handshake_slow";
  const Case cases[] = {
      {"handshaking of the same runtime", snap(TunnelPhase::handshaking),
       snap(TunnelPhase::connected), true},
      {"installing while degraded", snap(TunnelPhase::installingProfile),
       snap(TunnelPhase::degraded), true},
      {"reconnecting is never a bounce", snap(TunnelPhase::reconnecting),
       snap(TunnelPhase::connected), false},
      {"current not connected", snap(TunnelPhase::handshaking), snap(TunnelPhase::startingHost),
       false},
      {"with an error code", withCode, snap(TunnelPhase::connected), false},
      {"incoming without routing mode",
       snap(TunnelPhase::handshaking, "a", "xray.reality", std::nullopt),
       snap(TunnelPhase::connected), false},
      {"current without routing mode", snap(TunnelPhase::handshaking),
       snap(TunnelPhase::connected, "a", "xray.reality", std::nullopt), false},
      {"another server", snap(TunnelPhase::handshaking, "b"), snap(TunnelPhase::connected), false},
      {"a final phase", snap(TunnelPhase::error), snap(TunnelPhase::connected), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TunnelSnapshotIntake::_shouldSuppressSteadyConnectedTransientSnapshot(c.incoming,
                                                                                    c.current),
              c.suppressed);
  }
}

// Pins the phase classes against each other. permissionRequired is final without being an
// acknowledgement, and resolvingRuntimeBundle is in progress without being one. The loop walks the
// table and not the enum, so a new phase needs its own row.
TEST(PhaseClassesTest, EveryPhase) {
  struct Case {
    TunnelPhase phase;
    bool final, acknowledgement, inProgress, clearsTail;
  };
  using P = TunnelPhase;
  const Case cases[] = {
      {P::idle, false, false, false, false},
      {P::permissionRequired, true, false, false, true},
      {P::resolvingRuntimeBundle, false, false, true, false},
      {P::installingProfile, false, true, true, false},
      {P::startingHost, false, true, true, false},
      {P::armingKillSwitch, false, true, true, false},
      {P::handshaking, false, true, true, false},
      {P::connected, true, true, false, true},
      {P::degraded, true, true, false, true},
      {P::reconnecting, false, true, true, false},
      {P::disconnecting, false, false, false, false},
      {P::blocked, true, true, false, true},
      {P::error, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tunnel::tunnelPhaseName(c.phase));
    TunnelSnapshot s;
    s.phase = c.phase;
    EXPECT_EQ(_isFinalHostSnapshotAfterConnect(s), c.final);
    EXPECT_EQ(_isHostConnectAcknowledgementSnapshot(s), c.acknowledgement);
    // Derived from two columns instead of having its own: connected is both an acknowledgement and
    // final, hence not transient, while handshaking is an acknowledgement only, hence transient.
    EXPECT_EQ(_isTransientHostConnectAcknowledgementSnapshot(s), c.acknowledgement && !c.final);
    EXPECT_EQ(_shouldContinueConnectReconciliation(c.phase), c.inProgress);
    EXPECT_EQ(_shouldClearReconnectTailSuppression(c.phase), c.clearsTail);
  }
}

}  // namespace
}  // namespace clientcore::vpn
