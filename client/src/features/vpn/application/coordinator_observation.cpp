// Network diagnosis records of connect attempts: a failed attempt at once, a proven one when its
// early session has been observed.

#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

// Turns connect attempts into diagnosis records. A proven attempt is armed as the single pending
// observation, and from then on either its timer or a tunnel snapshot that shows the session has
// ended finalizes it, whichever comes first. Both ways meet in one finalizer, which reports the
// attempt once with the data captured at arming. A session that outlives the window or drops after
// 30 seconds counts as a success, and an earlier drop as a failed stage.
NetworkDiagnosisStageResult stageResultForEarlyDisconnect(
    NetworkDiagnosisEarlyDisconnectOutcome outcome) {
  switch (outcome) {
    case NetworkDiagnosisEarlyDisconnectOutcome::notObserved:
    case NetworkDiagnosisEarlyDisconnectOutcome::after30s:
      return NetworkDiagnosisStageResult::success;
    case NetworkDiagnosisEarlyDisconnectOutcome::within30s:
    case NetworkDiagnosisEarlyDisconnectOutcome::notConnected:
      return NetworkDiagnosisStageResult::failed;
    case NetworkDiagnosisEarlyDisconnectOutcome::unknown:
      return NetworkDiagnosisStageResult::unknown;
  }
  return NetworkDiagnosisStageResult::unknown;
}

}  // namespace

// Callers may leave out the snapshot and telemetry, and the controller's current values are then
// used. A finalized observation passes its captured ones instead, because by that time the
// controller may already describe a dropped tunnel.
void VpnConnectionCoordinator::_reportNetworkDiagnosis(
    NetworkDiagnosisCandidateClass candidateClass, bool connected,
    const ConnectivityProbeStatus& probe, NetworkDiagnosisEarlyDisconnectOutcome outcome,
    std::optional<TunnelSnapshot> snapshot, NetworkDiagnosisStageResult stageResult,
    const ResolvedVpnConnectTarget& target, NetworkDiagnosisConnectionStage stage,
    std::optional<ConnectTelemetryStatus> connectTelemetry) {
  NetworkDiagnosisAttempt attempt;
  attempt.candidateClass = candidateClass;
  attempt.succeeded = connected;
  attempt.probe = probe;
  attempt.earlyDisconnect = outcome;
  attempt.snapshot =
      snapshot ? *snapshot : controllerSnapshot().value_or(tunnel::idleTunnelSnapshot());
  attempt.stageResult = stageResult;
  // The record owns a copy of the target, as the caller's reference need not outlive the
  // reporter's asynchronous work.
  attempt.target = std::make_shared<const ResolvedVpnConnectTarget>(target);
  attempt.terminalStage = stage;
  attempt.telemetry = connectTelemetry ? *connectTelemetry : controller().connectTelemetry();
  // Not awaited: the reporter decides on consent and sending, and never fails.
  _networkDiagnosisReporter->recordAttempt(std::move(attempt)).onComplete([] {});
}

// Arming replaces a still pending attempt without reporting it. The old timer is cancelled first
// so that only the new attempt has a window running.
void VpnConnectionCoordinator::_armNetworkDiagnosisObservation(
    NetworkDiagnosisCandidateClass candidateClass, const ResolvedVpnConnectTarget& target) {
  _networkDiagnosisObservationTimer.cancel();
  TunnelSnapshot snapshot = controllerSnapshot().value_or(tunnel::idleTunnelSnapshot());
  ConnectivityProbeStatus probe = controller().connectivityProbe();
  ConnectTelemetryStatus telemetry = controller().connectTelemetry();
  // The age of the session counts from when it connected, not from arming. Connected at 12:00:00,
  // armed at 12:00:05 and dropped at 12:00:32 gives 32 seconds, thus after30s, where counting from
  // arming would give 27 and a failure.
  tunnel::UtcTime startedAt = snapshot.connectedSince ? *snapshot.connectedSince
                              : telemetry.finishedAt  ? *telemetry.finishedAt
                                                      : nowUtc(false);
  auto attempt = std::make_shared<PendingNetworkDiagnosisAttempt>(
      PendingNetworkDiagnosisAttempt{std::make_shared<const ResolvedVpnConnectTarget>(target),
                                     candidateClass, snapshot, probe, telemetry, startedAt});
  _pendingNetworkDiagnosisAttempt = attempt;
  // The weak pointer keeps a waiting timer from prolonging the coordinator's life; if the
  // coordinator is gone, the callback does nothing.
  std::weak_ptr<VpnConnectionCoordinator> weak = shared_from_this();
  _networkDiagnosisObservationTimer =
      base::async::Timer::once(_networkDiagnosisObservationWindow, [weak, attempt] {
        if (auto c = weak.lock()) {
          c->_finalizeNetworkDiagnosisObservation(
              attempt, NetworkDiagnosisEarlyDisconnectOutcome::notObserved);
        }
      });
}

void VpnConnectionCoordinator::_observeTunnelSnapshot(const TunnelSnapshot& snapshot) {
  // This local copy keeps the attempt alive while the finalizer, which takes it by reference,
  // resets the member.
  auto attempt = _pendingNetworkDiagnosisAttempt;
  if (!attempt) return;
  switch (snapshot.phase) {
    case TunnelPhase::idle:
    case TunnelPhase::permissionRequired:
    case TunnelPhase::disconnecting:
    case TunnelPhase::blocked:
    case TunnelPhase::error: {
      // The comparison is strict: a drop at exactly 30 seconds still counts as within30s.
      bool after30s = nowUtc(false) - attempt->sessionStartedAt > std::chrono::seconds(30);
      _finalizeNetworkDiagnosisObservation(
          attempt, after30s ? NetworkDiagnosisEarlyDisconnectOutcome::after30s
                            : NetworkDiagnosisEarlyDisconnectOutcome::within30s);
      break;
    }
    // Other phases, degraded among them, do not end the session, so the observation goes on.
    default:
      break;
  }
}

void VpnConnectionCoordinator::_finalizeNetworkDiagnosisObservation(
    const std::shared_ptr<PendingNetworkDiagnosisAttempt>& attempt,
    NetworkDiagnosisEarlyDisconnectOutcome outcome) {
  // Comparing identity makes a late or second call harmless: once the attempt has been finalized,
  // dropped or replaced, it no longer matches the member and is not reported again.
  if (!attempt || _pendingNetworkDiagnosisAttempt != attempt) return;
  _pendingNetworkDiagnosisAttempt.reset();
  _networkDiagnosisObservationTimer.cancel();
  // The attempt is reported as connected even when the session dropped early; the early drop shows
  // in the outcome and the stage result.
  _reportNetworkDiagnosis(
      attempt->attemptCandidateClass, true, attempt->attemptProbe, outcome,
      attempt->attemptSnapshot, stageResultForEarlyDisconnect(outcome), *attempt->attemptTarget,
      NetworkDiagnosisConnectionStage::earlySessionStability, attempt->attemptTelemetry);
}

// Ends the observation without a record, unlike the finalizer.
void VpnConnectionCoordinator::dropNetworkDiagnosisObservation() {
  _networkDiagnosisObservationTimer.cancel();
  _pendingNetworkDiagnosisAttempt.reset();
}

}  // namespace clientcore::vpn
