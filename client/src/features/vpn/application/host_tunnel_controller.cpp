/*
 * Sends commands to the tunnel host over a bridge and turns the snapshots it returns into
 * published state. Snapshots come from the host's stream, from the reconciliation loop after a
 * connect, from a periodic statistics poll and from single reads; each passes the intake's proof
 * guard before it can be shown. Since work may be overtaken while it waits, coroutines remember
 * counters such as operationGeneration_ and publications_ and compare them after a read. build()
 * has to run first, as it supplies the bridge, the clock and the mounted flag the other methods
 * rely on.
 */
#include "client/src/features/vpn/application/host_tunnel_controller.h"

#include <algorithm>

#include "base/async/call_as_future.h"
#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/features/diagnostics/remote_observability_sink.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/vpn/application/client_observability_mapping.h"

namespace clientcore::vpn {

using base::async::Future;
using base::state::AsyncValue;
using tunnel::TunnelErrorCode;
using tunnel::TunnelHostBridge;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// The pause between two reads of the reconciliation loop. Against the 20 second limit below, 250
// ms leaves room for about 80 reads.
const base::state::Provider<base::async::Duration> connectSnapshotFallbackPollIntervalProvider(
    "connectSnapshotFallbackPollIntervalProvider",
    [](base::state::Ref&) -> base::async::Duration { return std::chrono::milliseconds(250); });

const base::state::Provider<base::async::Duration> connectSnapshotFallbackTimeoutProvider(
    "connectSnapshotFallbackTimeoutProvider", [](base::state::Ref& ref) -> base::async::Duration {
      // Trimmed and lowered first, so " Windows" also gets the 60 second limit; other names get 20
      // seconds.
      std::string platform =
          base::text::asciiLower(base::text::trimSpace(ref.watch(clientPlatformProvider)));
      if (platform == "windows") return std::chrono::seconds(60);
      return std::chrono::seconds(20);
    });

// Each tick costs a full snapshot read. A read slower than this interval makes the following ticks
// skip instead of piling up.
const base::state::Provider<base::async::Duration> tunnelStatsPollIntervalProvider(
    "tunnelStatsPollIntervalProvider",
    [](base::state::Ref&) -> base::async::Duration { return std::chrono::seconds(1); });

const base::state::Provider<std::function<void(std::string_view)>> tunnelStateDiagnosticLogProvider(
    "tunnelStateDiagnosticLogProvider",
    [](base::state::Ref&) -> std::function<void(std::string_view)> {
      return [](std::string_view line) { platform::diagLog(line); };
    });

namespace {

// The phases in which a session counts as up. Several callers pass the answer for the currently
// shown phase to the intake's proof guard along with the new snapshot.
bool connectedOrDegraded(TunnelPhase phase) {
  return phase == TunnelPhase::connected || phase == TunnelPhase::degraded;
}

// "TunnelPhase.connected", as log lines print a phase.
std::string phaseText(TunnelPhase phase) {
  return "TunnelPhase." + std::string(tunnel::tunnelPhaseName(phase));
}

std::string orNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

// One host read that never fails: the snapshot, or what the read failed with.
struct HostRead {
  std::optional<TunnelSnapshot> snapshot;
  std::exception_ptr failure;
};

// The bridge is taken by value, so the coroutine keeps it alive while it waits, even if the
// controller moves to another one.
Future<HostRead> readHost(std::shared_ptr<TunnelHostBridge> bridge) {
  HostRead out;
  try {
    // The call itself is inside the try as well, so a bridge that throws before returning a future
    // is reported like a failed read. Exactly one of the two fields is set at the end.
    Future<TunnelSnapshot> reading = bridge->getSnapshot();
    out.snapshot = co_await reading;
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

}  // namespace

// ---- state and helpers -------------------------------------------------------------------------

std::shared_ptr<TunnelHostBridge> HostTunnelController::hostBridge() const {
  // No bridge exists before the first build(), so a command sent that early ends in this error.
  if (!bridge_) throw base::async::StateError("TunnelController has no host bridge");
  return bridge_;
}

TunnelSnapshot HostTunnelController::currentOrIdle() const {
  // Once unmounted the state is no longer consulted; idle is also the answer while no snapshot has
  // been published.
  if (!mounted_) return tunnel::idleTunnelSnapshot();
  return currentSnapshot().value_or(tunnel::idleTunnelSnapshot());
}

void HostTunnelController::_publish(const TunnelSnapshot& snapshot) {
  if (!mounted_) return;
  // Counted so that a statistics poll can see that something else was published during its read
  // and drop its own result. Calls after disposal change nothing and are not counted.
  ++publications_;
  setState(AsyncValue<TunnelSnapshot>::data(snapshot));
}

void HostTunnelController::_publishWithSource(std::string_view source,
                                              const TunnelSnapshot& snapshot) {
  // The trace is recorded before publishing because it takes the previous phase from the published
  // state; in the other order each transition would seem to start from its own target.
  _publish(_recordStateTrace(source, snapshot));
}

TunnelSnapshot HostTunnelController::_recordStateTrace(std::string_view source,
                                                       const TunnelSnapshot& snapshot,
                                                       TunnelStateTrace::Entry entry) {
  std::optional<TunnelPhase> previous;
  if (mounted_) {
    if (auto published = currentSnapshot()) previous = published->phase;
  }
  auto event = trace_.record(source, snapshot, previous, intake_.nowUtc(), entry);
  // No event means there is nothing new to trace, so neither the logs nor the remote sink hear of
  // it. The snapshot is returned unchanged either way, which lets callers pass the result straight
  // on.
  if (!event) return snapshot;
  std::string line = TunnelStateTrace::logLine(*event, snapshot);
  log_.info(line);
  if (stateLog_) stateLog_(line);
  _recordRemoteObservability(previous, snapshot);
  return snapshot;
}

void HostTunnelController::_recordRemoteObservability(std::optional<TunnelPhase> previousPhase,
                                                      const TunnelSnapshot& snapshot) {
  std::optional<std::string_view> previousName;
  if (previousPhase) previousName = tunnel::tunnelPhaseName(*previousPhase);
  auto transition =
      deriveClientTunnelObservability(snapshot.phase, snapshot.lastErrorCode, previousName);
  // Not every phase change maps to a transition worth sending, and ref_ is null after disposal, so
  // both are tested before the provider is read.
  if (!transition || !mounted_ || ref_ == nullptr) return;
  // Observability must never disturb the tunnel's state: a missing or failing sink is ignored.
  try {
    auto sink = ref_->read(diagnostics::remoteObservabilitySinkProvider);
    if (!sink) return;
    Future<bool> recording =
        sink->record(transition->failureClass, transition->kind, transition->phase);
    // The callback holds its own copy of the future and reads the error just to consume it, so a
    // failed send goes no further.
    recording.onComplete([recording] { (void)recording.error(); });
  } catch (...) {
  }
}

// Marks the start of a new operation and makes older ones obsolete. A reconciliation started with
// 7 finds 8 at its next check and leaves without publishing. The per-operation flags are reset
// here too, so they never describe the operation before.
uint64_t HostTunnelController::_beginOperationGeneration() {
  preparedForFailover_ = false;
  sessionExpiryHandled_ = false;
  return ++operationGeneration_;
}

// Undoes only the bookkeeping of an attempt. It neither publishes an error nor moves the
// generation; both are left to the caller.
void HostTunnelController::_onConnectFailure() {
  intake_._clearReconnectDisconnectTailSuppression();
  intake_.clearReconnectFlags();
  intake_.connectStartedAt.reset();
  _clearPreparedServerPresentation();
}

void HostTunnelController::_clearPreparedServerPresentation() {
  preparedServerId_.reset();
  preparedServerDisplayName_.reset();
}

void HostTunnelController::_holdPreparedServerPresentation(std::optional<std::string> serverId,
                                                           std::optional<std::string> displayName) {
  auto trimmed = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string t(base::text::trimSpace(*text));
    if (t.empty()) return std::nullopt;
    return t;
  };
  preparedServerId_ = trimmed(serverId);
  preparedServerDisplayName_ = trimmed(displayName);
  // Id and name are held as a pair or not at all: "de-1" with a name of only spaces clears both,
  // since a name is useless without the id it is matched against.
  if (!preparedServerId_ || !preparedServerDisplayName_) _clearPreparedServerPresentation();
}

// The prepared name is used only when the snapshot reports the same server id. In any other case
// the name is cleared, even one the snapshot brought, so a label cannot stay on a different
// server.
TunnelSnapshot HostTunnelController::_withPreparedServerDisplayName(const TunnelSnapshot& s) const {
  if (preparedServerId_ && preparedServerDisplayName_ && s.serverId == preparedServerId_) {
    return s.copyWith({.serverDisplayName = preparedServerDisplayName_});
  }
  return s.copyWith({.clearServerDisplayName = true});
}

// Does the bookkeeping of disconnect() without calling the host or publishing, for a disconnect
// carried out elsewhere. The new generation is what stops a pending reconciliation.
void HostTunnelController::invalidatePendingOperationsForExternalDisconnect() {
  _beginOperationGeneration();
  _clearPreparedServerPresentation();
  intake_._clearReconnectDisconnectTailSuppression();
  intake_.clearReconnectFlags();
  intake_.connectStartedAt.reset();
}

// ---- build and the host snapshot stream --------------------------------------------------------

Future<TunnelSnapshot> HostTunnelController::build(base::state::Ref& ref) {
  // Holds the controller alive until the coroutine ends; without it, releasing the last outside
  // owner during the read would leave `this` dangling.
  auto self = shared_from_this();
  ref_ = &ref;
  mounted_ = true;
  // Remembered to recognise this build after the read, as a second build() may have started in
  // between.
  const uint64_t epoch = ++buildEpoch_;
  clock_ = ref.read(bootstrap::clockProvider);
  intake_.setClock(clock_);
  stateLog_ = ref.read(tunnelStateDiagnosticLogProvider);
  std::weak_ptr<HostTunnelController> weak = self;
  // A weak pointer, so the registered callback does not itself keep the controller alive. Clearing
  // mounted_ and ref_ makes late stream events, polls and coroutines stop at their own checks.
  ref.onDispose([weak] {
    auto controller = weak.lock();
    if (!controller) return;
    controller->snapshotSubscription_.cancel();
    controller->_cancelStatsPolling();
    controller->mounted_ = false;
    controller->ref_ = nullptr;
  });
  std::shared_ptr<TunnelHostBridge> bridge = ref.watch(tunnel::tunnelHostBridgeProvider);
  bridge_ = bridge;
  // Set before subscribing: stream snapshots that arrive during the first read are dropped by
  // onHostSnapshot, so they cannot appear ahead of this build's result.
  awaitingInitialSnapshot_ = true;
  subscribeToHostSnapshots(bridge);

  Future<HostRead> reading = readHost(bridge);
  const HostRead read = co_await reading;
  const std::exception_ptr failure = read.failure;
  const std::optional<TunnelSnapshot>& raw = read.snapshot;
  // A rebuild or disposal meanwhile owns the controller's state now.
  const bool stillThisBuild = mounted_ && epoch == buildEpoch_;
  // Only the current build may open the gate; an older one finishing late would let stream events
  // through while the newer first read is still pending.
  if (stillThisBuild) awaitingInitialSnapshot_ = false;
  if (failure) {
    // An outdated build passes its failure on and leaves the state alone. The current one answers
    // with an error snapshot instead, so an unreachable host shows as a tunnel error and not as a
    // failed build.
    if (!stillThisBuild) std::rethrow_exception(failure);
    _cancelStatsPolling();
    log_.warning("Initial host snapshot read failed: " + platform::errorText(failure));
    co_return tunnel::idleTunnelSnapshot().copyWith(
        {.phase = TunnelPhase::error,
         .lastErrorCode = TunnelErrorCode::engineCrashed,
         .lastErrorMessage = kHostUnavailableMessage});
  }
  TunnelSnapshot named =
      _withPreparedServerDisplayName(intake_._failClosedConnectedSnapshotWithoutProof(*raw));
  // The outdated build still needs a return value, but polling, trace and session handling belong
  // to its successor.
  if (!stillThisBuild) co_return named;
  _syncStatsPolling(bridge, named);
  _reconcileSubscriptionBlockedSnapshot(named);
  // Traced but not sent through _publish, because the returned value is the build's result;
  // publications_ therefore does not move here.
  co_return _recordStateTrace("initial_host_snapshot", named);
}

void HostTunnelController::subscribeToHostSnapshots(
    const std::shared_ptr<TunnelHostBridge>& bridge) {
  // The old subscription ends first, so two bridges never feed the controller together. Both
  // captures are weak because the controller owns the subscription, and a strong pointer back to
  // it would form a cycle.
  snapshotSubscription_.cancel();
  std::weak_ptr<HostTunnelController> weak = shared_from_this();
  std::weak_ptr<TunnelHostBridge> weakBridge = bridge;
  snapshotSubscription_ = bridge->snapshots().listen(
      [weak, weakBridge](const TunnelSnapshot& incoming) {
        auto controller = weak.lock();
        auto source = weakBridge.lock();
        if (controller && source) controller->onHostSnapshot(source, incoming);
      },
      [weak](std::exception_ptr error) {
        if (auto controller = weak.lock()) controller->onHostSnapshotError(error);
      });
}

void HostTunnelController::onHostSnapshot(const std::shared_ptr<TunnelHostBridge>& bridge,
                                          const TunnelSnapshot& incoming) {
  if (!mounted_ || awaitingInitialSnapshot_) return;
  // Taken once, so all the filters below judge the incoming snapshot against the same shown state.
  const TunnelSnapshot current = currentOrIdle();
  // Tested on the snapshot as it came, before the guard, which may replace its phase.
  if (intake_._shouldIgnoreIdleSnapshotDuringConnectReconciliation(incoming, current)) {
    log_.fine("Ignoring stale idle host snapshot while connect reconciliation is active (current=" +
              phaseText(current.phase) + ", incoming=" + phaseText(incoming.phase) + ")");
    return;
  }
  // A connected claim without proof may come back with another phase. The comparison of
  // guarded.phase with incoming.phase further down relies on this to tell whether the guard
  // stepped in.
  const TunnelSnapshot guarded = intake_._failClosedConnectedSnapshotWithoutProof(
      incoming, connectedOrDegraded(current.phase));
  if (intake_._shouldIgnoreReconnectDisconnectTailSnapshot(guarded)) {
    log_.fine("Ignoring stale host snapshot while reconnect stabilization is active (phase=" +
              phaseText(guarded.phase) + ")");
    return;
  }
  if (intake_._shouldIgnoreReconnectSnapshot(guarded, current)) {
    logIgnoredReconnectSnapshot(
        "Ignoring stale host snapshot while reconnect stabilization is active", guarded);
    return;
  }
  if (intake_._isStaleHostReconnectConnectedSnapshot(guarded)) {
    logIgnoredReconnectSnapshot("Ignoring host reconnect snapshot without fresh connected proof",
                                guarded);
    return;
  }
  const TunnelSnapshot named = _withPreparedServerDisplayName(guarded);
  // An unchanged phase takes the normal path, with suppression and duplicate checks. When the
  // guard changed it, the result is published directly and the reconnect flags stay as they are,
  // because such a snapshot proves no new session.
  if (guarded.phase == incoming.phase) {
    if (TunnelSnapshotIntake::_shouldSuppressSteadyConnectedTransientSnapshot(guarded, current)) {
      // A suppressed snapshot leaves a trace entry but must not become the signature later ones
      // are compared with, hence updateLastSignature is false.
      _recordStateTrace(
          "host_event_stream_suppressed_transient", guarded,
          {.detail = "current_phase=" + std::string(tunnel::tunnelPhaseName(current.phase)),
           .updateLastSignature = false});
      // Polling follows the state that stays visible, not the snapshot just set aside; the same
      // holds for the skipped update below.
      _syncStatsPolling(bridge, current);
      return;
    }
    if (_shouldSkipVisibleSnapshotUpdate(named, current)) {
      _syncStatsPolling(bridge, current);
      return;
    }
    _publishWithSource("host_event_stream", named);
    _syncStatsPolling(bridge, named);
    // Done after publishing, and only for a phase that settles the reconnect; clearing the flags
    // earlier would let leftovers of the old session pass the filters above.
    if (_shouldClearReconnectTailSuppression(guarded.phase)) {
      intake_._clearReconnectDisconnectTailSuppression();
      intake_.clearReconnectFlags();
    }
    _reconcileSubscriptionBlockedSnapshot(guarded);
  } else {
    _publishWithSource("host_event_stream", named);
    _syncStatsPolling(bridge, named);
    _reconcileSubscriptionBlockedSnapshot(named);
  }
  // Reached only when a snapshot was published; the early returns above leave the failure count as
  // it was.
  statsPollFailures_ = 0;
}

// A stream error is treated as loss of the host: polling stops and the error state is shown. The
// subscription is not cancelled here, so a later snapshot can still replace that state.
void HostTunnelController::onHostSnapshotError(std::exception_ptr error) {
  if (!mounted_) return;
  log_.severe("Host snapshot stream error (" + platform::errorClassName(error) + ")");
  _publishHostUnavailable();
}

void HostTunnelController::logIgnoredReconnectSnapshot(std::string_view what,
                                                       const TunnelSnapshot& s) const {
  // Falls back to the selected protocol when the snapshot names none in use, so the line still
  // says which attempt it belongs to.
  const std::optional<std::string>& protocol = s.protocol ? s.protocol : s.selectedProtocol;
  log_.fine(std::string(what) + " (phase=" + phaseText(s.phase) +
            ", serverId=" + orNull(s.serverId) + ", protocol=" + orNull(protocol) + ")");
}

// ---- reconciliation after a connect ------------------------------------------------------------

Future<void> HostTunnelController::_reconcileHostSnapshotAfterConnect(
    std::shared_ptr<TunnelHostBridge> bridge, uint64_t generation) {
  auto self = shared_from_this();
  const base::async::Duration limit =
      readProvider(connectSnapshotFallbackTimeoutProvider, base::async::Duration::zero());
  const base::async::Duration interval =
      readProvider(connectSnapshotFallbackPollIntervalProvider, base::async::Duration::zero());
  base::async::EventLoop& loop = base::async::EventLoop::current();
  // An absolute end, fixed once. The deadline below can move, but the extension inside the loop
  // never takes it past this point.
  const base::async::TimePoint cap = loop.now() + kReconciliationCap;
  base::async::TimePoint deadline = loop.now() + limit;
  // Asked again after each wait, because a command or a disposal may have run meanwhile; from then
  // on this loop must not publish.
  auto superseded = [this, generation] { return !mounted_ || operationGeneration_ != generation; };
  TunnelSnapshot current = tunnel::idleTunnelSnapshot();
  while (true) {
    if (superseded()) co_return;
    current = currentOrIdle();
    // Another path (the stream, a disconnect, a failure) has already settled the connect.
    if (!intake_.requireFreshReconnectProof &&
        !_shouldContinueConnectReconciliation(current.phase)) {
      co_return;
    }
    // A failed read does not end the loop. It is noted, logged after the catch block and tried
    // again until the deadline passes.
    std::exception_ptr failure;
    try {
      Future<TunnelSnapshot> reading = bridge->getSnapshot();
      TunnelSnapshot raw = co_await reading;
      if (superseded()) co_return;
      const TunnelSnapshot guarded =
          intake_._failClosedConnectedSnapshotWithoutProof(raw, connectedOrDegraded(current.phase));
      // Installing a profile can wait on the user, so each such read restarts the limit. With 20
      // seconds allowed, a read at 15 moves the deadline to 35, or to the cap if that comes first.
      if (guarded.phase == TunnelPhase::installingProfile) {
        deadline = std::min(loop.now() + limit, cap);
      }
      if (intake_._shouldIgnoreReconnectSnapshot(guarded, current)) {
        logIgnoredReconnectSnapshot(
            "Ignoring stale host snapshot while reconnect stabilization is active", guarded);
      } else if (intake_._isStaleHostReconnectConnectedSnapshot(guarded)) {
        logIgnoredReconnectSnapshot(
            "Ignoring host reconnect snapshot without fresh connected proof", guarded);
      } else if (_isFinalHostSnapshotAfterConnect(guarded)) {
        // A final snapshot settles the connect: it is published first, and only then are the
        // reconnect filters lifted and polling matched to it.
        const TunnelSnapshot named = _withPreparedServerDisplayName(guarded);
        _publishWithSource("connect_reconcile_final", named);
        intake_._clearReconnectDisconnectTailSuppression();
        intake_.clearReconnectFlags();
        _syncStatsPolling(bridge, named);
        _reconcileSubscriptionBlockedSnapshot(guarded);
        co_return;
      } else if (_isTransientHostConnectAcknowledgementSnapshot(guarded)) {
        // An acknowledgement is shown but settles nothing, so the loop goes on. Snapshots that fit
        // none of these branches are dropped without a log line.
        _publishWithSource("connect_reconcile_transient", _withPreparedServerDisplayName(guarded));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log_.warning("Host snapshot reconcile failed after connect: " + platform::errorText(failure));
    }
    if (superseded()) co_return;
    // The deadline is tested after each read, so the last read may fall just after it.
    if (deadline < loop.now()) break;
    Future<void> pause = base::async::delayed(interval);
    co_await pause;
  }
  // Built from the idle snapshot, so no connection time or handshake of an earlier session
  // survives. Only the server and selected protocol are carried over, from the state seen at the
  // start of the last pass.
  _publishWithSource(
      "connect_reconcile_timeout",
      tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::error,
                                             .serverId = current.serverId,
                                             .selectedProtocol = current.selectedProtocol,
                                             .lastErrorCode = TunnelErrorCode::hostStartFailed,
                                             .lastErrorMessage = kHostStartUnconfirmedMessage}));
  intake_._clearReconnectDisconnectTailSuppression();
  intake_.requireFreshReconnectProof = false;
}

// ---- commands ----------------------------------------------------------------------------------

Future<void> HostTunnelController::disconnect(bool force) {
  auto self = shared_from_this();
  // Captured before any change, because the error published on failure is built from it. `force`
  // skips only the phase test; the remaining steps are the same.
  const TunnelSnapshot before = currentOrIdle();
  if (!force && !before.canDisconnect()) {
    log_.warning("disconnect() called in non-disconnectable phase (phase=" +
                 phaseText(before.phase) + "). Ignoring.");
    co_return;
  }
  if (intake_.reconnectDisconnectTailSuppressed) {
    intake_._clearReconnectDisconnectTailSuppression();
  }
  // A running reconciliation stops at its next check.
  _beginOperationGeneration();
  _clearPreparedServerPresentation();
  intake_.clearReconnectFlags();
  intake_.connectStartedAt.reset();
  std::shared_ptr<TunnelHostBridge> bridge = hostBridge();
  std::exception_ptr failure;
  try {
    Future<void> disconnecting = bridge->disconnect();
    co_await disconnecting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Success publishes nothing here; the new phase is left to the host's own snapshots. On failure
  // the error is both published and rethrown, so the screen and the caller each learn of it.
  if (!failure) co_return;
  log_.severe("disconnect() failed (" + platform::errorClassName(failure) + ")");
  _publish(before.copyWith({.phase = TunnelPhase::error,
                            .lastErrorCode = TunnelErrorCode::disconnectFailed,
                            .lastErrorMessage = kDisconnectFailedMessage}));
  std::rethrow_exception(failure);
}

// Changes only what is shown: the server and protocol stay in the snapshot, no host call is made
// and the generation does not move.
void HostTunnelController::markDisconnectUnverified() {
  _publish(currentOrIdle().copyWith({.phase = TunnelPhase::error,
                                     .lastErrorCode = TunnelErrorCode::disconnectFailed,
                                     .lastErrorMessage = kDisconnectUnverifiedMessage}));
}

Future<TunnelSnapshot> HostTunnelController::refreshHostSnapshot(std::string source,
                                                                 bool failOnReadError) {
  auto self = shared_from_this();
  std::shared_ptr<TunnelHostBridge> bridge = hostBridge();
  Future<HostRead> reading = readHost(bridge);
  const HostRead read = co_await reading;
  const std::exception_ptr failure = read.failure;
  const std::optional<TunnelSnapshot>& raw = read.snapshot;
  if (failure) {
    log_.warning("Host snapshot refresh failed (" + platform::errorClassName(failure) + ")");
    // The caller chooses: with failOnReadError the failure is its to handle, otherwise the current
    // state is returned and nothing is published. `raw` holds a value only past this block.
    if (failOnReadError) std::rethrow_exception(failure);
    co_return currentOrIdle();
  }
  // Read after the wait, so the comparison uses the state as it is now and not as it was when the
  // refresh began.
  const TunnelSnapshot current = currentOrIdle();
  if (!mounted_ || intake_._shouldIgnoreIdleSnapshotDuringConnectReconciliation(*raw, current)) {
    co_return current;
  }
  const TunnelSnapshot named =
      _withPreparedServerDisplayName(intake_._failClosedConnectedSnapshotWithoutProof(*raw));
  // Of the stream's filters only the idle one applies to a refresh; any other snapshot is
  // published under the caller's source name, after the proof guard.
  _publishWithSource(source, named);
  _syncStatsPolling(bridge, named);
  _reconcileSubscriptionBlockedSnapshot(named);
  statsPollFailures_ = 0;
  co_return named;
}

Future<bool> HostTunnelController::prepareForFailover() {
  auto self = shared_from_this();
  std::shared_ptr<TunnelHostBridge> bridge = hostBridge();
  auto* failover = dynamic_cast<tunnel::NativeFailoverHostBridge*>(bridge.get());
  // Support is an optional interface of the bridge. It is checked before the generation moves, so
  // an unsupported host leaves pending operations untouched.
  if (failover == nullptr) throw base::async::StateError("failover_teardown_unsupported");
  intake_._clearReconnectDisconnectTailSuppression();
  const uint64_t generation = _beginOperationGeneration();
  _clearPreparedServerPresentation();
  Future<bool> preparing = failover->prepareForFailover();
  const bool prepared = co_await preparing;
  // If another command started during the wait, the state belongs to it and this result is only
  // returned.
  if (mounted_ && operationGeneration_ == generation) {
    preparedForFailover_ = !prepared;
    const TunnelSnapshot current = currentOrIdle();
    if (prepared && current.phase != TunnelPhase::idle) {
      _publish(current.copyWith({.phase = TunnelPhase::disconnecting,
                                 .clearLastErrorCode = true,
                                 .clearRawLastErrorCode = true,
                                 .clearLastErrorMessage = true}));
    }
  }
  co_return prepared;
}

Future<void> HostTunnelController::pause(int minutes) { return pauseOrResume(true, minutes); }

Future<void> HostTunnelController::resumePause() { return pauseOrResume(false, 0); }

Future<void> HostTunnelController::pauseOrResume(bool pausing, int minutes) {
  auto self = shared_from_this();
  // Refused before anything moves: a new generation would silently cancel a pending connect.
  if (!readProvider(tunnel::nativePauseSupportedProvider, false)) {
    throw tunnel::HostCallError("pause_unsupported");
  }
  std::shared_ptr<TunnelHostBridge> bridge = hostBridge();
  // The provider and the interface are separate conditions and both must hold. The cast result is
  // a plain pointer, valid because `bridge` keeps the object alive in this coroutine.
  auto* host = dynamic_cast<tunnel::NativePauseHostBridge*>(bridge.get());
  if (host == nullptr) throw base::async::StateError("pause_unsupported");
  const uint64_t generation = _beginOperationGeneration();
  if (pausing) intake_._clearReconnectDisconnectTailSuppression();
  Future<void> asking = pausing ? host->pause(minutes, "manual", std::nullopt) : host->resume();
  co_await asking;
  // A newer command ends this one quietly: the host has accepted the request, but its snapshot is
  // no longer this call's to publish.
  if (!mounted_ || operationGeneration_ != generation) co_return;
  Future<HostRead> reading = readHost(bridge);
  const HostRead read = co_await reading;
  // The pause or resume was already accepted at this point, so a throw here means the new state is
  // unknown, not that the request was refused.
  if (read.failure) std::rethrow_exception(read.failure);
  if (!mounted_ || operationGeneration_ != generation) co_return;
  const TunnelSnapshot named =
      _withPreparedServerDisplayName(intake_._failClosedConnectedSnapshotWithoutProof(
          *read.snapshot, connectedOrDegraded(currentOrIdle().phase)));
  _publishWithSource(pausing ? "pause" : "resume_pause", named);
  _syncStatsPolling(bridge, named);
  _reconcileSubscriptionBlockedSnapshot(named);
}

// ---- forced disconnects and host availability --------------------------------------------------

void HostTunnelController::_publishHostUnavailable() {
  // Polling stops along with the state change, and the times of the session are cleared so the
  // error carries no connection that may be gone.
  _cancelStatsPolling();
  _publish(currentOrIdle().copyWith({.phase = TunnelPhase::error,
                                     .lastErrorCode = TunnelErrorCode::engineCrashed,
                                     .lastErrorMessage = kHostUnavailableMessage,
                                     .clearConnectedSince = true,
                                     .clearLastHandshakeAt = true}));
}

void HostTunnelController::_reconcileSubscriptionBlockedSnapshot(const TunnelSnapshot& snapshot) {
  if (snapshot.phase == TunnelPhase::blocked &&
      snapshot.lastErrorCode == TunnelErrorCode::subscriptionBlocked) {
    _handleSessionExpiredDuringTunnel(snapshot);
  } else if (sessionExpiryHandled_ && snapshot.phase != TunnelPhase::disconnecting) {
    sessionExpiryHandled_ = false;
  }
}

// A missing session and a failing provider both count as not authenticated. The handler below uses
// the answer only to word its log lines, so a wrong guess does not change what it does.
bool HostTunnelController::sessionAuthenticated() const {
  if (!mounted_ || ref_ == nullptr) return false;
  try {
    auto session = ref_->read(session::sessionControllerProvider);
    const session::SessionState* state = session.valueOrNull();
    return state != nullptr && state->status == session::SessionStatus::authenticated;
  } catch (...) {
    return false;
  }
}

void HostTunnelController::_handleSessionExpiredDuringTunnel(const TunnelSnapshot&) {
  if (sessionExpiryHandled_) return;
  const std::string reason = sessionAuthenticated() ? "subscription block" : "session expiry";
  // Set before the host is asked, so repeated blocked snapshots that arrive while the request runs
  // do not send another.
  sessionExpiryHandled_ = true;
  log_.info("Host reported " + reason + " during active tunnel. Requesting disconnect.");
  // Not awaited, and none of the steps of disconnect(): the block itself is what stays shown.
  Future<void> disconnecting =
      base::async::callAsFuture([this] { return hostBridge()->disconnect(); });
  std::weak_ptr<HostTunnelController> weak = shared_from_this();
  disconnecting.onComplete([weak, disconnecting, reason] {
    std::exception_ptr error = disconnecting.error();
    if (!error) return;
    auto controller = weak.lock();
    if (!controller) return;
    // A failed request reopens the flag, which lets the next blocked snapshot try again; after
    // success it stays set until the phase changes or a new operation begins.
    if (controller->mounted_) controller->sessionExpiryHandled_ = false;
    controller->log_.severe("Failed to disconnect after " + reason + ": " +
                            platform::errorText(error));
  });
}

// ---- statistics poll ---------------------------------------------------------------------------

std::optional<std::string> HostTunnelController::_connectedSessionKey(const TunnelSnapshot& s) {
  // The connection time is what marks a session, so without it there is no key. Server "de-fra-01"
  // on "xray.reality" connected 1500 ms after the epoch gives "de-fra-01|xray.reality|1500".
  if (!s.connectedSince) return std::nullopt;
  const auto& protocol = effectiveProtocol(s);
  const int64_t millis =
      std::chrono::floor<std::chrono::milliseconds>(*s.connectedSince).time_since_epoch().count();
  return s.serverId.value_or("unknown") + "|" + protocol.value_or("unknown") + "|" +
         std::to_string(millis);
}

bool HostTunnelController::_shouldPollStats(const TunnelSnapshot& snapshot) const {
  switch (snapshot.phase) {
    case TunnelPhase::connected:
    case TunnelPhase::degraded:
      return true;
    case TunnelPhase::idle:
      // A native pause keeps the tunnel's figures worth reading.
      return snapshot.pauseResumesAtMs.has_value();
    case TunnelPhase::handshaking:
      // A handshake is polled only when it carries a connection time, that is, when it belongs to
      // a session that was already up.
      return _connectedSessionKey(snapshot).has_value();
    case TunnelPhase::reconnecting:
      if (_connectedSessionKey(snapshot)) return true;
      // Without a key of its own, a reconnect is still polled if it matches the snapshot kept from
      // the running session.
      return statsSnapshot_ &&
             TunnelSnapshotIntake::_hasSameRuntimeIdentity(*statsSnapshot_, snapshot);
    default:
      return false;
  }
}

// May be called after every snapshot. It starts, keeps or stops the timer to fit the given state,
// and a timer already running on the same bridge is not restarted, so frequent snapshots do not
// push the next tick back.
void HostTunnelController::_syncStatsPolling(const std::shared_ptr<TunnelHostBridge>& bridge,
                                             const TunnelSnapshot& snapshot) {
  if (statsTimer_.isActive() && statsBridge_ != bridge) _cancelStatsPolling();
  if (!mounted_ || !_shouldPollStats(snapshot)) {
    _cancelStatsPolling();
    return;
  }
  // Worked out before _cancelStatsPolling() below, which clears statsSnapshot_. A snapshot with a
  // session key replaces the kept one, a reconnect without a key retains it, and any other phase
  // lets it go.
  std::optional<TunnelSnapshot> keep;
  if (_connectedSessionKey(snapshot)) {
    keep = snapshot;
  } else if (snapshot.phase == TunnelPhase::reconnecting) {
    keep = statsSnapshot_;
  }
  if (statsTimer_.isActive() && statsBridge_ == bridge) {
    statsSnapshot_ = std::move(keep);
    return;
  }
  _cancelStatsPolling();
  statsSnapshot_ = std::move(keep);
  const base::async::Duration interval =
      readProvider(tunnelStatsPollIntervalProvider, base::async::Duration(std::chrono::seconds(1)));
  statsBridge_ = bridge;
  // Each timer gets its own number, so a tick or read left over from an earlier one is recognised
  // and ignored.
  const uint64_t generation = ++statsPollGeneration_;
  std::weak_ptr<HostTunnelController> weak = shared_from_this();
  std::weak_ptr<TunnelHostBridge> weakBridge = bridge;
  statsTimer_ = base::async::Timer::periodic(interval, [weak, weakBridge, generation] {
    auto controller = weak.lock();
    auto polled = weakBridge.lock();
    if (controller && polled) controller->_pollStatsSnapshot(polled, generation);
  });
}

void HostTunnelController::_cancelStatsPolling() {
  statsTimer_.cancel();
  statsBridge_.reset();
  statsSnapshot_.reset();
  // Also outdates a read still under way. With the number moved on, its finish() cannot touch the
  // in-flight flag, which is why that flag can be cleared here for the next timer.
  ++statsPollGeneration_;
  statsPollInFlight_ = false;
  statsPollFailures_ = 0;
}

Future<void> HostTunnelController::_pollStatsSnapshot(std::shared_ptr<TunnelHostBridge> bridge,
                                                      uint64_t generation) {
  auto self = shared_from_this();
  auto tickCurrent = [this, &bridge, generation] {
    return generation == statsPollGeneration_ && bridge == statsBridge_;
  };
  // One read at a time: with a read lasting 3.5 seconds and a one second interval, the ticks in
  // between return here.
  if (statsPollInFlight_ || !mounted_ || !tickCurrent()) co_return;
  const TunnelSnapshot current = currentOrIdle();
  // Compared after the read: if the stream published meanwhile, the polled snapshot may be older
  // than what is shown.
  const uint64_t published = publications_;
  if (!_shouldPollStats(current)) {
    _cancelStatsPolling();
    co_return;
  }
  const uint64_t operation = operationGeneration_;
  // Anything that happened during the read makes its result stale: the poll yields to it.
  auto overtaken = [&] {
    return !mounted_ || operation != operationGeneration_ || !tickCurrent() ||
           published != publications_;
  };
  auto finish = [&] {
    // Under a newer generation the flag belongs to that timer's read, so an outdated poll leaves
    // it alone.
    if (tickCurrent()) statsPollInFlight_ = false;
  };
  statsPollInFlight_ = true;
  // Fixed before the wait, so the guard judges the read by the phase that was shown when it was
  // requested.
  const bool includeActiveLease = connectedOrDegraded(current.phase);
  std::exception_ptr failure;
  try {
    Future<TunnelSnapshot> reading = bridge->getSnapshot();
    const TunnelSnapshot raw = co_await reading;
    const TunnelSnapshot guarded =
        intake_._failClosedConnectedSnapshotWithoutProof(raw, includeActiveLease);
    // Comes before any effect on the state: an overtaken read neither publishes nor resets the
    // failure count.
    if (overtaken()) {
      finish();
      co_return;
    }
    // A read that answered ends a run of failures, whether or not it shows anything new.
    statsPollFailures_ = 0;
    if (intake_._shouldIgnoreReconnectSnapshot(guarded, current) ||
        intake_._isStaleHostReconnectConnectedSnapshot(guarded) ||
        intake_._shouldIgnoreIdleSnapshotDuringConnectReconciliation(guarded, current)) {
      finish();
      co_return;
    }
    // Same rule as on the stream: a passing dip during a steady connection is traced but not
    // shown.
    if (TunnelSnapshotIntake::_shouldSuppressSteadyConnectedTransientSnapshot(guarded, current)) {
      _recordStateTrace(
          "host_stats_poll_suppressed_transient", guarded,
          {.detail = "current_phase=" + std::string(tunnel::tunnelPhaseName(current.phase)),
           .updateLastSignature = false});
      finish();
      co_return;
    }
    const TunnelSnapshot candidate = _withPreparedServerDisplayName(
        intake_._failClosedConnectedSnapshotWithoutProof(raw, includeActiveLease));
    if (_shouldSkipStatsSnapshotUpdate(candidate, current)) {
      _syncStatsPolling(bridge, current);
      finish();
      co_return;
    }
    _publishWithSource("host_stats_poll", candidate);
    if (_shouldClearReconnectTailSuppression(guarded.phase)) intake_.clearReconnectFlags();
    _syncStatsPolling(bridge, candidate);
    _reconcileSubscriptionBlockedSnapshot(guarded);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failure is judged like a result: if the poll was overtaken, it does not count against the
    // host.
    if (overtaken()) {
      finish();
      co_return;
    }
    ++statsPollFailures_;
    log_.warning("Host stats snapshot poll failed: " + platform::errorText(failure));
    // Single failures are only logged and the shown state stays. When the run reaches the limit,
    // the host is declared unavailable; that also cancels polling and resets the in-flight flag,
    // so finish() is not needed.
    if (statsPollFailures_ >= kStatsFailuresBeforeUnavailable) {
      _publishHostUnavailable();
      co_return;
    }
  }
  // Publishing may have stopped the polling, for instance when the new phase is not polled;
  // finish() then finds another generation and does nothing.
  finish();
}

}  // namespace clientcore::vpn
