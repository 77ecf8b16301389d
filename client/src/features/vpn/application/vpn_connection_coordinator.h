#pragma once

// The one entry through which every part of the client asks for a tunnel: one connect flight at a
// time, later requests joined, queued or replacing the running one; managed candidates tried
// within the failover budget, each attempt proven on the host and in the controller's published
// state; the host brought back to idle between candidates and on a native disconnect.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/async/timer.h"
#include "base/state/providers.h"
#include "client/src/core/tunnel/physical_network.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "client/src/features/vpn/application/connect_request.h"
#include "client/src/features/vpn/application/coordinator_errors.h"
#include "client/src/features/vpn/application/foreground_notification_permission.h"
#include "client/src/features/vpn/application/managed_ingress_settings.h"
#include "client/src/features/vpn/application/network_diagnosis_reporter.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::vpn {

// Whether the physical network forbids trying another candidate: an unknown network never does,
// an unavailable one always; an available one when it is a captive portal, or when it can be
// validated and is not.
bool physicalNetworkPreventsFallback(const tunnel::PhysicalNetworkSnapshot& network);

// Whether another candidate is worth trying after this failure (only a candidate failure can
// be), given whether a rescue attempt is in progress.
bool shouldAttemptIngressFallback(std::exception_ptr error, bool rescueAttemptInProgress);

// Server id, "|", protocol, "|", and the transport or "tcp".
std::string managedIngressCandidateKey(const ResolvedVpnConnectTarget& target);

class VpnConnectionCoordinator : public std::enable_shared_from_this<VpnConnectionCoordinator> {
 public:
  // The named arguments of connect.
  struct ConnectArgs {
    VpnConnectInitiator initiator = VpnConnectInitiator::manual;
    bool allowWhileActive = false;
    std::optional<runtime::RoutingMode> routingModeOverride;
    std::optional<VpnTransportMode> transportModeOverride;
    std::optional<private_servers::PrivateServerProfile> privateProfile;
    bool suppressDisconnectTailSnapshots = false;
    AutoConnectAdmission autoConnectAdmission;
  };

  static std::shared_ptr<VpnConnectionCoordinator> _internal(
      base::state::ProviderContainer& container,
      std::shared_ptr<ForegroundNotificationPermissionRequester> notificationPermissionRequester,
      std::shared_ptr<NetworkDiagnosisReporter> networkDiagnosisReporter,
      std::chrono::milliseconds networkDiagnosisObservationWindow);
  ~VpnConnectionCoordinator();

  // Completes when the flight this request started or joined ends; with its error when it failed.
  // A request admitted at or before the last native user disconnect completes at once.
  base::async::Future<void> connect(ConnectArgs args);
  base::async::Future<void> connect() { return connect(ConnectArgs{}); }
  // connect with initiator reconnect, allowed while active, without the disconnect tail.
  base::async::Future<void> reconnect(std::optional<runtime::RoutingMode> routingModeOverride = {},
                                      std::optional<VpnTransportMode> transportModeOverride = {});
  // The single disconnect flight: supersedes a running connect and waits for the host to idle.
  base::async::Future<void> disconnect(bool userInitiated = true);
  // Removes a stored private server without leaving the tunnel on it: disconnects and forgets the
  // host's resumable profile unless the tunnel is on another server, then removes the profile.
  // Fails with the StateError "private_profile_delete_busy" while a connect is being set up, and
  // with what a stage throws; each failure is logged once with its stage.
  base::async::Future<void> deletePrivateProfile(private_servers::PrivateServerProfile profile);
  // The first candidate of the candidate resolution.
  base::async::Future<ResolvedVpnConnectTarget> resolveConnectTarget(
      std::optional<runtime::RoutingMode> routingModeOverride,
      std::optional<VpnTransportMode> transportModeOverride);
  // Forwards to the controller.
  base::async::Future<bool> refreshActiveRuntimeIfDue(std::string reason);

  // Fed by the provider's subscriptions.
  void _observeTunnelSnapshot(const tunnel::TunnelSnapshot& snapshot);
  void _observeNativeUserDisconnect(int64_t requestedAtMs);
  void _cancelAutoConnectArming();
  void _dispose();

  // Read by tests and by the flights that share this state.
  uint64_t commandGeneration() const { return _commandGeneration; }
  bool connectFlightRunning() const { return _connectFlight.has_value(); }
  bool hasPendingConnectRequest() const { return _pendingConnectRequest.has_value(); }
  const std::optional<ConnectRequest>& pendingConnectRequest() const {
    return _pendingConnectRequest;
  }
  bool disconnectFlightRunning() const { return _disconnectFlight.has_value(); }
  int64_t lastNativeUserDisconnectMs() const { return _lastNativeUserDisconnectMs; }
  std::optional<int64_t> lastConnectAdmittedAtMs() const { return _lastConnectAdmittedAtMs; }
  bool autoConnectArmingPending() const { return _autoConnectArmingPending; }
  bool networkDiagnosisObservationPending() const {
    return _pendingNetworkDiagnosisAttempt != nullptr;
  }
  const ManagedIngressCooldowns& managedIngressCooldowns() const {
    return _managedIngressCooldowns;
  }
  ManagedIngressCooldowns& managedIngressCooldownsForTest() { return _managedIngressCooldowns; }

 private:
  struct PendingNetworkDiagnosisAttempt {
    std::shared_ptr<const ResolvedVpnConnectTarget> attemptTarget;
    NetworkDiagnosisCandidateClass attemptCandidateClass;
    tunnel::TunnelSnapshot attemptSnapshot;
    ConnectivityProbeStatus attemptProbe;
    ConnectTelemetryStatus attemptTelemetry;
    tunnel::UtcTime sessionStartedAt;
  };
  struct ManagedIngressVerifiedSuccess {
    std::string candidateKey;
    tunnel::UtcTime verifiedAt;
  };
  // The named arguments of one attempt.
  struct AttemptOptions {
    std::optional<ResolvedVpnConnectTarget> targetOverride;
    NetworkDiagnosisCandidateClass candidateClass = NetworkDiagnosisCandidateClass::primary;
    bool persistSelection = true;
    std::optional<std::string> initialAttemptId;
    std::optional<tunnel::UtcTime> failoverDeadline;
  };
  using Self = std::shared_ptr<VpnConnectionCoordinator>;

  VpnConnectionCoordinator(
      base::state::ProviderContainer& container,
      std::shared_ptr<ForegroundNotificationPermissionRequester> notificationPermissionRequester,
      std::shared_ptr<NetworkDiagnosisReporter> networkDiagnosisReporter,
      std::chrono::milliseconds networkDiagnosisObservationWindow);

  // ---- requests and flights
  static base::async::Future<void> connectNow(Self self, ConnectArgs args);
  ConnectRequest requestOf(ConnectArgs args) const;
  // Queues, replaces or drops a request admitted while a flight runs.
  void queueBehindRunningFlight(ConnectRequest request);
  static base::async::Future<void> runFlight(Self self, ConnectRequest request);
  static base::async::Future<void> _connectRequest(Self self, ConnectRequest request,
                                                   uint64_t generation);
  static base::async::Future<void> singleTargetPath(Self self, ConnectRequest request,
                                                    uint64_t generation);
  static base::async::Future<std::vector<ResolvedVpnConnectTarget>> _resolveConnectCandidates(
      Self self, std::optional<runtime::RoutingMode> routingModeOverride,
      std::optional<VpnTransportMode> transportModeOverride);
  static base::async::Future<void> _ensureForegroundNotificationPermission(Self self);
  void _throwIfConnectSuperseded(uint64_t generation) const;
  std::string clientPlatform() const;

  // ---- failover
  static base::async::Future<void> _connectWithManagedIngressFailover(
      Self self, ConnectRequest request, uint64_t generation, bool automatic, bool failoverEnabled,
      std::optional<std::vector<ResolvedVpnConnectTarget>> candidates);
  static base::async::Future<NetworkDiagnosisNetworkClass> _readManagedIngressAccessClass(
      Self self);
  static base::async::Future<bool> _physicalNetworkPreventsFallback(Self self);
  std::vector<ResolvedVpnConnectTarget> _preferRecentVerifiedIngress(
      std::vector<ResolvedVpnConnectTarget> candidates, NetworkDiagnosisNetworkClass accessClass,
      tunnel::UtcTime now);
  void _rememberManagedIngressVerifiedSuccess(const ResolvedVpnConnectTarget& candidate,
                                              NetworkDiagnosisNetworkClass accessClass,
                                              tunnel::UtcTime now);
  bool _isManagedIngressCoolingDown(const ResolvedVpnConnectTarget& candidate, tunnel::UtcTime now);
  void setRescueAttemptInProgress(bool inProgress);
  bool rescueAttemptInProgress();

  // ---- proofs
  static base::async::Future<std::optional<tunnel::TunnelSnapshot>>
  _readHostSnapshotForConnectProofBaseline(Self self);
  static base::async::Future<void> _awaitFreshHostRuntimeProof(
      Self self, std::optional<tunnel::TunnelSnapshot> baseline, uint64_t generation,
      std::optional<tunnel::UtcTime> failoverDeadline, ResolvedVpnConnectTarget target);
  static base::async::Future<void> _awaitCanonicalControllerConnectedProof(
      Self self, uint64_t generation, std::optional<tunnel::UtcTime> failoverDeadline,
      ResolvedVpnConnectTarget target);
  tunnel::UtcTime nowUtc(bool underFailoverDeadline) const;

  // ---- disconnect
  static base::async::Future<bool> _disconnectHostUntilIdle(
      Self self, std::optional<uint64_t> commandGeneration,
      std::optional<base::async::Future<void>> connectFlight, bool forFailover,
      std::optional<std::string> initialAttemptId);
  static base::async::Future<void> disconnectFlight(
      Self self, bool userInitiated, std::optional<base::async::Future<void>> flight);
  void _startNativeUserDisconnectReconciliation();
  // Makes flight the disconnect flight until it ends.
  void holdDisconnectFlight(base::async::Future<void> flight);
  static base::async::Future<void> reconciliationFlight(Self self);
  static base::async::Future<void> _disarmAutoConnectAfterUserDisconnect(Self self);

  // ---- private-profile deletion
  struct DeletionProgress;
  static base::async::Future<void> deletionFlight(Self self,
                                                  private_servers::PrivateServerProfile profile,
                                                  std::optional<base::async::Future<void>> earlier,
                                                  std::shared_ptr<DeletionProgress> progress);
  static base::async::Future<void> deletionStages(Self self,
                                                  private_servers::PrivateServerProfile profile,
                                                  std::optional<base::async::Future<void>> earlier,
                                                  std::shared_ptr<DeletionProgress> progress);

  // ---- observation
  void _reportNetworkDiagnosis(NetworkDiagnosisCandidateClass candidateClass, bool connected,
                               const ConnectivityProbeStatus& probe,
                               NetworkDiagnosisEarlyDisconnectOutcome outcome,
                               std::optional<tunnel::TunnelSnapshot> snapshot,
                               NetworkDiagnosisStageResult stageResult,
                               const ResolvedVpnConnectTarget& target,
                               NetworkDiagnosisConnectionStage stage,
                               std::optional<ConnectTelemetryStatus> connectTelemetry);
  void _armNetworkDiagnosisObservation(NetworkDiagnosisCandidateClass candidateClass,
                                       const ResolvedVpnConnectTarget& target);
  void _finalizeNetworkDiagnosisObservation(
      const std::shared_ptr<PendingNetworkDiagnosisAttempt>& attempt,
      NetworkDiagnosisEarlyDisconnectOutcome outcome);
  void dropNetworkDiagnosisObservation();

  // ---- one attempt
  static base::async::Future<void> _connectInner(Self self, ConnectRequest request,
                                                 uint64_t generation, AttemptOptions options);
  static base::async::Future<void> _connectPrivateProfile(
      Self self, private_servers::PrivateServerProfile profile, ConnectRequest request,
      uint64_t generation);

  // ---- arming after a manual success
  void _scheduleAutoConnectArmingAfterManualSuccess();
  static base::async::Future<void> armingPoll(Self self, uint64_t armingGeneration,
                                              std::string sessionId);
  bool _isArmingSessionCurrent(const std::string& sessionId);
  // Clears the stored armed flag; a failure only prints failureLine of it.
  static base::async::Future<void> clearArmed(
      Self self, std::function<std::string(std::exception_ptr)> failureLine);
  static base::async::Future<void> clearArmedAfter(Self self, std::string reason);

  // ---- collaborators
  TunnelController& controller();
  base::async::Future<void> controllerReady();
  std::optional<tunnel::TunnelSnapshot> controllerSnapshot();
  std::shared_ptr<tunnel::TunnelHostBridge> bridge();

  base::state::ProviderContainer& container_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<ForegroundNotificationPermissionRequester> _notificationPermissionRequester;
  std::shared_ptr<NetworkDiagnosisReporter> _networkDiagnosisReporter;
  std::chrono::milliseconds _networkDiagnosisObservationWindow;
  ManagedIngressCooldowns _managedIngressCooldowns;
  std::map<NetworkDiagnosisNetworkClass, ManagedIngressVerifiedSuccess>
      _managedIngressVerifiedSuccesses;
  std::shared_ptr<PendingNetworkDiagnosisAttempt> _pendingNetworkDiagnosisAttempt;
  base::async::Timer _networkDiagnosisObservationTimer;
  std::optional<base::async::Completer<void>> _connectFlight;
  std::optional<base::async::Future<void>> _disconnectFlight;
  uint64_t _disconnectFlightSerial = 0;
  std::optional<base::async::Future<void>> _privateProfileDeleteFlight;
  uint64_t _privateProfileDeleteSerial = 0;
  std::optional<ConnectRequest> _activeConnectRequest;
  std::optional<ConnectRequest> _pendingConnectRequest;
  uint64_t _commandGeneration = 0;
  uint64_t _autoConnectArmingGeneration = 0;
  bool _autoConnectArmingPending = false;
  int64_t _lastNativeUserDisconnectMs = 0;
  std::optional<int64_t> _lastConnectAdmittedAtMs;
};

// Built lazily; subscribes to the bridge's snapshots and native user-disconnect requests and to
// the session, and lets go of all of it on disposal.
extern const base::state::Provider<std::shared_ptr<VpnConnectionCoordinator>>
    vpnConnectionCoordinatorProvider;

}  // namespace clientcore::vpn
