/*
 * Judges each tunnel snapshot the host reports: whether to pass it on, downgrade it or ignore it.
 * The free functions sort phases into groups, and the methods combine those groups with the state
 * of the running connect: its start time, the runtime leases and the reconnect flags. Staging a
 * disconnect tail stores a baseline snapshot that later idle and disconnecting reports are
 * compared with until it is cleared. Most checks only read this state, but
 * _shouldIgnoreReconnectSnapshot uses up a one-time flag, so calling it twice for one snapshot can
 * give two answers.
 */
#include "client/src/features/vpn/application/tunnel_snapshot_intake.h"

#include <chrono>

namespace clientcore::vpn {

using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

bool connectedOrDegraded(TunnelPhase phase) {
  return phase == TunnelPhase::connected || phase == TunnelPhase::degraded;
}

// Counts the raw code too, so an error that carries only a raw code is still noticed.
bool hasErrorCode(const TunnelSnapshot& s) {
  return s.lastErrorCode.has_value() || s.rawLastErrorCode.has_value();
}

}  // namespace

bool _isFinalHostSnapshotAfterConnect(const TunnelSnapshot& snapshot) {
  switch (snapshot.phase) {
    case TunnelPhase::connected:
    case TunnelPhase::degraded:
    case TunnelPhase::error:
    case TunnelPhase::blocked:
    case TunnelPhase::permissionRequired:
      return true;
    default:
      return false;
  }
}

// permissionRequired is final in the function above but is no acknowledgement here, so neither
// group contains the other.
bool _isHostConnectAcknowledgementSnapshot(const TunnelSnapshot& snapshot) {
  switch (snapshot.phase) {
    case TunnelPhase::installingProfile:
    case TunnelPhase::startingHost:
    case TunnelPhase::armingKillSwitch:
    case TunnelPhase::handshaking:
    case TunnelPhase::reconnecting:
    case TunnelPhase::connected:
    case TunnelPhase::degraded:
    case TunnelPhase::error:
    case TunnelPhase::blocked:
      return true;
    default:
      return false;
  }
}

// What remains is installingProfile, startingHost, armingKillSwitch, handshaking and reconnecting.
bool _isTransientHostConnectAcknowledgementSnapshot(const TunnelSnapshot& snapshot) {
  return _isHostConnectAcknowledgementSnapshot(snapshot) &&
         !_isFinalHostSnapshotAfterConnect(snapshot);
}

// The five transient phases plus resolvingRuntimeBundle, which is not among the host
// acknowledgements.
bool _shouldContinueConnectReconciliation(TunnelPhase phase) {
  switch (phase) {
    case TunnelPhase::resolvingRuntimeBundle:
    case TunnelPhase::installingProfile:
    case TunnelPhase::startingHost:
    case TunnelPhase::armingKillSwitch:
    case TunnelPhase::handshaking:
    case TunnelPhase::reconnecting:
      return true;
    default:
      return false;
  }
}

// The same five phases that _isFinalHostSnapshotAfterConnect accepts. Idle and disconnecting are
// left out because they are the very reports being suppressed.
bool _shouldClearReconnectTailSuppression(TunnelPhase phase) {
  return connectedOrDegraded(phase) || phase == TunnelPhase::error ||
         phase == TunnelPhase::blocked || phase == TunnelPhase::permissionRequired;
}

TunnelSnapshotIntake::TunnelSnapshotIntake(std::shared_ptr<const base::time::Clock> clock)
    : clock_(std::move(clock)) {}

base::time::UtcMicros TunnelSnapshotIntake::nowUtc() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
}

TunnelSnapshot TunnelSnapshotIntake::_failClosedConnectedSnapshotWithoutProof(
    const TunnelSnapshot& snapshot, bool includeActiveRuntimeLease) const {
  // Only connected is guarded: a degraded report already tells the user something is wrong.
  if (snapshot.phase != TunnelPhase::connected) return snapshot;
  // Checked before the handshake, so a snapshot that fails both tests becomes blocked rather than
  // merely degraded.
  if (_hasStaleRuntimeLeaseFor(snapshot, includeActiveRuntimeLease)) {
    return snapshot.copyWith({.phase = TunnelPhase::blocked,
                              .lastErrorCode = tunnel::TunnelErrorCode::runtimeBundleInvalid,
                              .lastErrorMessage = kStaleRuntimeLeaseMessage});
  }
  if (_hasStaleConnectedHandshakeProof(snapshot)) {
    return snapshot.copyWith({.phase = TunnelPhase::degraded,
                              .lastErrorCode = tunnel::TunnelErrorCode::handshakeTimeout,
                              .lastErrorMessage = kStaleHandshakeMessage});
  }
  return snapshot;
}

bool TunnelSnapshotIntake::_hasStaleRuntimeLeaseFor(const TunnelSnapshot& snapshot,
                                                    bool includeActiveRuntimeLease) const {
  const std::optional<RuntimeRefreshLease>* lease = nullptr;
  // A pending lease hides the active one completely: if the pending lease is still fresh, a stale
  // active lease is not looked at.
  if (pendingRuntimeRefreshLease) {
    lease = &pendingRuntimeRefreshLease;
  } else if (includeActiveRuntimeLease && runtimeRefreshLease) {
    lease = &runtimeRefreshLease;
  }
  if (lease == nullptr) return false;
  // A stale lease counts only against a snapshot it matches, so it cannot block another runtime.
  return (*lease)->isStale(nowUtc()) && (*lease)->matches(snapshot);
}

bool TunnelSnapshotIntake::_hasStaleConnectedHandshakeProof(const TunnelSnapshot& snapshot) {
  // With a runtime start known, a missing handshake is stale and there is no tolerance: for a
  // start at 12:00:10, a handshake at 12:00:09 is stale and one at 12:00:10 is not.
  if (snapshot.runtimeStartedAt) {
    return !snapshot.lastHandshakeAt || *snapshot.lastHandshakeAt < *snapshot.runtimeStartedAt;
  }
  // Without a runtime epoch a handshake a few seconds before the connect is tolerated: the host
  // stamps the two on separate clocks.
  if (!snapshot.connectedSince || !snapshot.lastHandshakeAt) return false;
  // For a connect at 12:00:10, a handshake at 12:00:05 still passes, since 12:00:10 is not before
  // 12:00:10; one at 12:00:04 is stale.
  return *snapshot.lastHandshakeAt + std::chrono::seconds(5) < *snapshot.connectedSince;
}

bool TunnelSnapshotIntake::_shouldIgnoreIdleSnapshotDuringConnectReconciliation(
    const TunnelSnapshot& incoming, const TunnelSnapshot& current) const {
  if (incoming.phase != TunnelPhase::idle) return false;
  // While the tail is suppressed, the tail check alone decides, and the connect's start time is
  // not consulted.
  if (reconnectDisconnectTailSuppressed) {
    return _shouldIgnoreReconnectDisconnectTailSnapshot(incoming);
  }
  // Idle is dropped only while the current phase is still on its way up; once connected, an idle
  // report is let through.
  if (connectStartedAt) return _shouldContinueConnectReconciliation(current.phase);
  return false;
}

bool TunnelSnapshotIntake::_shouldIgnoreReconnectDisconnectTailSnapshot(
    const TunnelSnapshot& incoming) const {
  if (!reconnectDisconnectTailSuppressed) return false;
  if (incoming.phase != TunnelPhase::disconnecting && incoming.phase != TunnelPhase::idle) {
    return false;
  }
  // A failure of the replaced tunnel is never hidden.
  if (hasErrorCode(incoming) || incoming.lastErrorMessage) return false;
  // Without a baseline there is nothing to tell the old tunnel by, so the report is shown.
  if (!reconnectDisconnectTailBaseline) return false;
  return _matchesReconnectDisconnectTailBaseline(incoming, *reconnectDisconnectTailBaseline);
}

bool TunnelSnapshotIntake::_matchesReconnectDisconnectTailBaseline(const TunnelSnapshot& incoming,
                                                                   const TunnelSnapshot& baseline) {
  // A server or protocol missing on either side counts as a mismatch, so a report that cannot be
  // identified is not hidden. The routing mode is looser: it must agree only when both sides know
  // it.
  if (!incoming.serverId || !baseline.serverId || *incoming.serverId != *baseline.serverId) {
    return false;
  }
  const auto& incomingProtocol = effectiveProtocol(incoming);
  const auto& baselineProtocol = effectiveProtocol(baseline);
  if (!incomingProtocol || !baselineProtocol || *incomingProtocol != *baselineProtocol) {
    return false;
  }
  return !baseline.routingMode || !incoming.routingMode ||
         *baseline.routingMode == *incoming.routingMode;
}

bool TunnelSnapshotIntake::_shouldIgnoreReconnectSnapshot(const TunnelSnapshot& incoming,
                                                          const TunnelSnapshot& current) {
  if (!tunnel::isActivePhase(incoming.phase)) return false;
  const bool incomingConnected = connectedOrDegraded(incoming.phase);
  // Runs before the one-time flag is looked at, so a report dropped here for lack of proof does
  // not use that flag up.
  if (requireFreshReconnectProof && incomingConnected) {
    if (!connectStartedAt || !_hasFreshHostReconnectProof(incoming, *connectStartedAt)) {
      return true;
    }
  }
  if (ignoreNextReconnectingSnapshot && current.phase == TunnelPhase::reconnecting &&
      incomingConnected) {
    // Cleared on use: the first connected or degraded report is dropped while the next one goes on
    // to the identity checks.
    ignoreNextReconnectingSnapshot = false;
    return true;
  }
  // Identity: a report of another runtime than the one being followed is dropped. Only the
  // current selected protocol counts, because that is what the running connect asked for.
  if (!current.serverId || !current.selectedProtocol) return false;
  const auto& incomingProtocol = effectiveProtocol(incoming);
  if (!incoming.serverId || !incomingProtocol) return false;
  // Must precede the comparisons, so that a rollback by the host is kept even if its server or
  // protocol differs from the current one.
  if (incoming.isHostOwnedEngineRollback()) return false;
  if (*incoming.serverId != *current.serverId) return true;
  if (*incomingProtocol != *current.selectedProtocol) return true;
  if (!current.routingMode) return false;
  // A report without a routing mode is kept; only a known, different mode drops it.
  return incoming.routingMode && *incoming.routingMode != *current.routingMode;
}

// The same proof test as in _shouldIgnoreReconnectSnapshot, but without touching the flags. With
// no connect start time there is nothing to measure against, so the report counts as stale.
bool TunnelSnapshotIntake::_isStaleHostReconnectConnectedSnapshot(
    const TunnelSnapshot& incoming) const {
  if (!requireFreshReconnectProof || !connectedOrDegraded(incoming.phase)) return false;
  return !connectStartedAt || !_hasFreshHostReconnectProof(incoming, *connectStartedAt);
}

// Either time is enough: for a connect begun at 12:00:00, a connectedSince of 11:59:00 with a
// handshake at 12:00:00 is fresh.
bool TunnelSnapshotIntake::_hasFreshHostReconnectProof(const TunnelSnapshot& snapshot,
                                                       base::time::UtcMicros since) {
  if (snapshot.connectedSince && *snapshot.connectedSince >= since) return true;
  return snapshot.lastHandshakeAt && *snapshot.lastHandshakeAt >= since;
}

bool TunnelSnapshotIntake::_shouldSuppressSteadyConnectedTransientSnapshot(
    const TunnelSnapshot& incoming, const TunnelSnapshot& current) {
  // Reconnecting belongs to the transient phases, so it is let through by name here; otherwise a
  // real reconnect of the same runtime would be suppressed.
  if (incoming.phase == TunnelPhase::reconnecting || !connectedOrDegraded(current.phase)) {
    return false;
  }
  // Example: while connected, a handshaking report for the same server, protocol and routing mode
  // is suppressed, but the same report with an error code is not.
  return _isTransientHostConnectAcknowledgementSnapshot(incoming) && !hasErrorCode(incoming) &&
         !incoming.isHostOwnedEngineRollback() && _hasSameRuntimeIdentity(incoming, current);
}

// Stricter than the baseline match: two unknown routing modes do not count as equal, so incomplete
// reports are not suppressed.
bool TunnelSnapshotIntake::_hasSameRuntimeIdentity(const TunnelSnapshot& a,
                                                   const TunnelSnapshot& b) {
  const auto& protocolA = effectiveProtocol(a);
  const auto& protocolB = effectiveProtocol(b);
  return a.serverId && b.serverId && *a.serverId == *b.serverId && protocolA && protocolB &&
         *protocolA == *protocolB && a.routingMode && b.routingMode &&
         *a.routingMode == *b.routingMode;
}

// Sets the flag and the baseline together, because the tail check hides nothing when either is
// missing.
void TunnelSnapshotIntake::_stageReconnectDisconnectTailSuppression(
    const TunnelSnapshot& baseline) {
  reconnectDisconnectTailSuppressed = true;
  reconnectDisconnectTailBaseline = baseline;
}

// Drops the baseline along with the flag, so that a later suppression cannot be matched against an
// old tunnel.
void TunnelSnapshotIntake::_clearReconnectDisconnectTailSuppression() {
  reconnectDisconnectTailSuppressed = false;
  reconnectDisconnectTailBaseline.reset();
}

// Resets only the two reconnect flags; the disconnect-tail suppression has its own clearing method
// above.
void TunnelSnapshotIntake::clearReconnectFlags() {
  ignoreNextReconnectingSnapshot = false;
  requireFreshReconnectProof = false;
}

}  // namespace clientcore::vpn
