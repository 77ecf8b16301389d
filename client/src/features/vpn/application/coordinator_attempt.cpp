// One connect attempt against one target, and the private-server road.

#include "base/async/combinators.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"
#include "client/src/features/vpn/application/connect_exceptions.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::vpn {

using base::async::Future;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

// Takes the outcome of a recording that nobody waits for. A superseded connect is an expected
// ending and stays silent; other errors are printed.
Future<void> logRecentLocationFailure(Future<void> recording) {
  std::exception_ptr failure;
  try {
    co_await recording;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !isConnectSuperseded(failure)) {
    platform::consolePrint("[LOCATIONS] recent location not saved: " +
                           platform::errorClassName(failure));
  }
}

}  // namespace

// Runs one attempt: settle the target, read the host's state, start the controller, then require
// two proofs, the host's first and the controller's second. The generation is compared again after
// waits, since a newer command may have arrived meanwhile. With a failover deadline, a failed
// connect or proof leaves as ManagedIngressCandidateFailure; without one the original error passes
// through.
Future<void> VpnConnectionCoordinator::_connectInner(Self self, ConnectRequest request,
                                                     uint64_t generation, AttemptOptions options) {
  ResolvedVpnConnectTarget target;
  // With an override, resolution is skipped and the request's own routing and transport overrides
  // are not consulted.
  if (options.targetOverride) {
    target = *options.targetOverride;
  } else {
    Future<ResolvedVpnConnectTarget> resolving =
        self->resolveConnectTarget(request.routingModeOverride, request.transportModeOverride);
    target = co_await resolving;
  }
  self->_throwIfConnectSuperseded(generation);
  if (request.initiator == VpnConnectInitiator::manual) {
    Future<void> preflight = _ensureForegroundNotificationPermission(self);
    co_await preflight;
    self->_throwIfConnectSuperseded(generation);
  }
  auto catalog = self->container_.read(vpnCatalogRepositoryProvider);
  // Captured now but handed on only at the end, for recording the location, so it belongs to the
  // session in which this attempt began.
  std::function<void()> sessionGuard = catalog->captureSessionGuard();
  if (options.persistSelection) {
    Future<void> persisting =
        catalog->persistConnectionLocation(target.locationCountryCode, target.locationServerId);
    co_await persisting;
  }
  self->_throwIfConnectSuperseded(generation);
  // Read before the controller starts, so the host proof can tell a new connection from one that
  // was already running.
  Future<std::optional<TunnelSnapshot>> baselineReading =
      _readHostSnapshotForConnectProofBaseline(self);
  std::optional<TunnelSnapshot> baseline = co_await baselineReading;
  self->_throwIfConnectSuperseded(generation);

  // Remembers how far the attempt got, for the diagnosis and the failover failure. It stays
  // unknown when the controller never becomes ready.
  NetworkDiagnosisConnectionStage stage = NetworkDiagnosisConnectionStage::unknown;
  // The error is kept and handled after the try block, because C++ does not allow co_await inside
  // a handler and the handling may read the host.
  std::exception_ptr failure;
  try {
    Future<void> ready = self->controllerReady();
    co_await ready;
    TunnelController& controller = self->controller();
    stage = NetworkDiagnosisConnectionStage::localEngineTunReadiness;

    TunnelConnectOptions connectOptions;
    connectOptions.transportRescue = target.transport;
    connectOptions.connectAdmissionTime = request.admittedAt;
    connectOptions.initialAttemptId = options.initialAttemptId;
    if (request.autoConnectAdmission) {
      // A weak pointer, so that the stored callback does not prolong the coordinator's life.
      std::weak_ptr<VpnConnectionCoordinator> weak = self;
      AutoConnectAdmission admission = request.autoConnectAdmission;
      connectOptions.beforeHostConnect = [weak, admission, generation]() -> Future<bool> {
        // The values are passed as parameters because a coroutine copies those into its frame.
        // Captures would stay in the lambda object, which may be gone when the coroutine resumes.
        return [](std::weak_ptr<VpnConnectionCoordinator> weak, AutoConnectAdmission admission,
                  uint64_t generation) -> Future<bool> {
          Future<bool> asking = admission();
          bool admitted = co_await asking;
          auto c = weak.lock();
          // A refusal retires this command by moving the generation on, so the next check ends the
          // attempt as superseded. If a newer command has already moved it, it is left alone, or
          // that command would be cancelled too.
          if (!admitted && c && c->_commandGeneration == generation) ++c->_commandGeneration;
          co_return admitted;
        }(weak, admission, generation);
      };
    }
    Future<void> connecting = controller.connect(
        request.allowWhileActive, target.protocol, target.routingMode, target.serverId,
        request.suppressDisconnectTailSnapshots, std::move(connectOptions));
    if (!options.failoverDeadline) {
      co_await connecting;
    } else {
      // The deadline is a fixed point on the injected clock, so earlier steps use up the budget: a
      // deadline at 20 s read at 17 s leaves 3 s for the connect.
      auto remaining =
          *options.failoverDeadline - self->container_.read(managedIngressFailoverClockProvider)();
      bool inTime = false;
      if (remaining > std::chrono::microseconds::zero()) {
        // The wrapper gives the void future a value: true means that connect finished, and the
        // fallback false means that time ran out. An error from connect is rethrown by the await
        // inside.
        Future<bool> bounded = base::async::timeout<bool>(
            [](Future<void> f) -> Future<bool> {
              co_await f;
              co_return true;
            }(connecting),
            std::chrono::duration_cast<base::async::Duration>(remaining), [] { return false; });
        inTime = co_await bounded;
      } else {
        // Never awaited past this point; its late outcome must not count as unhandled.
        connecting.onComplete([] {});
      }
      if (!inTime) {
        // Running out of time ends only the waiting and not the connect itself, so the controller
        // must invalidate its pending operations before the error leaves.
        controller.invalidatePendingOperationsForExternalDisconnect();
        throw NetworkDiagnosisProofTimeoutStateError(
            "Managed ingress failover exhausted its total attempt budget.");
      }
    }
    self->_throwIfConnectSuperseded(generation);
    // connect can return without an error while the controller stands in a failed phase, so the
    // snapshot decides as well. Without an error code the message says no_code.
    if (auto snapshot = self->controllerSnapshot();
        snapshot &&
        (snapshot->phase == TunnelPhase::error || snapshot->phase == TunnelPhase::blocked ||
         snapshot->phase == TunnelPhase::permissionRequired)) {
      std::string code = snapshot->lastErrorCode
                             ? std::string(tunnel::wireName(*snapshot->lastErrorCode))
                             : std::string("no_code");
      throw base::async::StateError("Tunnel controller reached fail-closed phase " +
                                    std::string(tunnel::tunnelPhaseName(snapshot->phase)) + " (" +
                                    code + ") for " + target.serverId + "/" + target.protocol +
                                    ".");
    }
    stage = NetworkDiagnosisConnectionStage::localEngineTunReadiness;
    Future<void> hostProof =
        _awaitFreshHostRuntimeProof(self, baseline, generation, options.failoverDeadline, target);
    co_await hostProof;
    self->_throwIfConnectSuperseded(generation);
    // The host has proved itself by now, so a failure from here on is reported against the egress
    // stage.
    stage = NetworkDiagnosisConnectionStage::protectedHttpsEgress;
    Future<void> canonicalProof =
        _awaitCanonicalControllerConnectedProof(self, generation, options.failoverDeadline, target);
    co_await canonicalProof;
    self->_throwIfConnectSuperseded(generation);
    self->_armNetworkDiagnosisObservation(options.candidateClass, target);
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    // Being superseded says nothing about the target, so it leaves unchanged, before a diagnosis
    // is reported or a candidate failure is built.
    if (isConnectSuperseded(failure)) std::rethrow_exception(failure);
    TunnelController& controller = self->controller();
    std::optional<TunnelSnapshot> snapshot = self->controllerSnapshot();
    // Timeouts and unsupported protocols have results of their own; other errors count as failed.
    NetworkDiagnosisStageResult result = errorIs<NetworkDiagnosisProofTimeoutStateError>(failure)
                                             ? NetworkDiagnosisStageResult::timedOut
                                         : errorIs<PlatformProtocolUnsupportedException>(failure)
                                             ? NetworkDiagnosisStageResult::unsupported
                                             : NetworkDiagnosisStageResult::failed;
    self->_reportNetworkDiagnosis(options.candidateClass, false, controller.connectivityProbe(),
                                  NetworkDiagnosisEarlyDisconnectOutcome::notConnected, snapshot,
                                  result, target, stage, std::nullopt);
    if (!options.failoverDeadline) std::rethrow_exception(failure);
    ManagedIngressCandidateFailureFields fields;
    fields.cause = failure;
    fields.stage = stage;
    fields.probe = controller.connectivityProbe();
    if (snapshot) {
      fields.phase = snapshot->phase;
      fields.errorCode = snapshot->lastErrorCode;
      fields.reason = product_truth::customerConnectFailureReasonFromCode(
          product_truth::customerStableConnectFailureCode(*snapshot));
    }
    // Holds until the host contradicts it. The host is asked only when the controller reports
    // runtimeBundleInvalid, and only a different error code refutes that: handshakeTimeout from
    // the host gives false. A host without a code, or one that cannot be read, leaves it true.
    fields.hostBundleFailureUnrefuted = true;
    if (fields.errorCode == tunnel::TunnelErrorCode::runtimeBundleInvalid) {
      try {
        Future<TunnelSnapshot> reading = tunnel::readHostSnapshot(*self->bridge());
        TunnelSnapshot host = co_await reading;
        fields.hostBundleFailureUnrefuted =
            !(host.lastErrorCode &&
              *host.lastErrorCode != tunnel::TunnelErrorCode::runtimeBundleInvalid);
      } catch (...) {
      }
    }
    throw ManagedIngressCandidateFailure(std::move(fields));
  }

  self->_throwIfConnectSuperseded(generation);
  // Only a manual success lifts the suppression and starts arming. Neither is awaited, so the
  // connect returns without waiting for them.
  if (request.initiator == VpnConnectInitiator::manual) {
    auto hooks = self->container_.read(autoConnectSuppressionProvider);
    hooks->clearSuppressionAfterManualSuccess().onComplete([] {});
    self->_scheduleAutoConnectArmingAfterManualSuccess();
  }
  std::weak_ptr<VpnConnectionCoordinator> weak = self;
  // Checks the session first and then the generation. A coordinator that is gone counts as
  // superseded, which the failure logger above keeps silent.
  std::function<void()> guard = [weak, sessionGuard, generation] {
    sessionGuard();
    auto c = weak.lock();
    if (!c) std::rethrow_exception(ConnectSupersededException::instance());
    c->_throwIfConnectSuperseded(generation);
  };
  logRecentLocationFailure(catalog->recordConnectedLocation(target.serverId, guard)).onComplete([] {
  });
}

// Connects to a private server. It shares the permission step, the baseline and the generation
// checks with the catalog road, but proves the connection in its own polling loop and has neither
// a failover budget nor a diagnosis report.
Future<void> VpnConnectionCoordinator::_connectPrivateProfile(
    Self self, private_servers::PrivateServerProfile profile, ConnectRequest request,
    uint64_t generation) {
  if (request.initiator == VpnConnectInitiator::manual) {
    Future<void> preflight = _ensureForegroundNotificationPermission(self);
    co_await preflight;
    self->_throwIfConnectSuperseded(generation);
  }
  Future<void> ready = self->controllerReady();
  co_await ready;
  Future<std::optional<TunnelSnapshot>> baselineReading =
      _readHostSnapshotForConnectProofBaseline(self);
  std::optional<TunnelSnapshot> baseline = co_await baselineReading;
  self->_throwIfConnectSuperseded(generation);
  // A tunnel is already active and the request may not replace it, so the call ends without an
  // error and before the stored selection changes.
  if (!request.allowWhileActive && baseline && tunnel::isActivePhase(baseline->phase)) co_return;

  auto repository = self->container_.read(private_servers::privateServerRepositoryProvider);
  // The selection is stored before the connect and is not rolled back, so the profile stays
  // selected when the connect fails.
  Future<void> selecting = repository->select(profile.id());
  co_await selecting;
  self->_throwIfConnectSuperseded(generation);
  // Drops the cached selection, so the next read picks up the profile just stored.
  self->container_.invalidate(private_servers::selectedPrivateServerProvider);
  self->dropNetworkDiagnosisObservation();

  std::weak_ptr<VpnConnectionCoordinator> weak = self;
  AutoConnectAdmission admission = request.autoConnectAdmission;
  // Passed even when the request has no admission callback, because it also guards the generation,
  // once before asking and once after the wait. Unlike on the catalog road, a refusal leaves the
  // generation alone and only answers false.
  BeforeHostConnect gate = [weak, admission, generation]() -> Future<bool> {
    return [](std::weak_ptr<VpnConnectionCoordinator> weak, AutoConnectAdmission admission,
              uint64_t generation) -> Future<bool> {
      auto check = [&] {
        auto c = weak.lock();
        if (!c) std::rethrow_exception(ConnectSupersededException::instance());
        c->_throwIfConnectSuperseded(generation);
      };
      check();
      bool admitted = true;
      if (admission) {
        Future<bool> asking = admission();
        admitted = co_await asking;
      }
      check();
      co_return admitted;
    }(weak, admission, generation);
  };
  TunnelController& controller = self->controller();
  Future<bool> connecting =
      controller.connectPrivateProfile(profile, request.allowWhileActive, gate, request.admittedAt);
  bool started = co_await connecting;
  // A connect that did not start is no error here: the call ends without a proof and without
  // lifting the suppression.
  if (!started) co_return;
  self->_throwIfConnectSuperseded(generation);

  const auto timeoutT = self->container_.read(connectHostProofTimeoutProvider);
  const auto pollP = self->container_.read(connectHostProofPollIntervalProvider);
  const auto contract = self->container_.read(product_truth::compiledClientProductContractProvider);
  // The host must report the profile under this prefixed id: a profile with id 42 is expected as
  // private:42.
  const std::string expectedServer = "private:" + profile.id();
  const std::string expectedProtocol(private_servers::wireName(profile.protocol()));
  base::async::EventLoop& loop = base::async::EventLoop::current();
  const auto started_at = loop.now();
  // Polls until the proof holds, the tunnel fails or time runs out. The proof is tested before the
  // time, so even a zero timeout gets one read, and a good snapshot that arrives late still
  // counts.
  while (true) {
    Future<TunnelSnapshot> reading =
        controller.refreshHostSnapshot("private_profile_native_proof", true);
    TunnelSnapshot snapshot = co_await reading;
    if (self->_commandGeneration != generation) {
      std::rethrow_exception(ConnectSupersededException::instance());
    }
    // The selected protocol goes before the plain one. When both are absent the empty value equals
    // no expected name, so the snapshot does not match.
    const std::optional<std::string>& protocol =
        snapshot.selectedProtocol ? snapshot.selectedProtocol : snapshot.protocol;
    bool matches = snapshot.serverId == expectedServer && protocol == expectedProtocol;
    // The connection must have a start time that differs from the baseline's. With a baseline of
    // 10:00, a snapshot of 10:00 is the old tunnel and 10:05 a new one; without a baseline, a
    // present time is enough.
    bool fresh = snapshot.connectedSince &&
                 (!baseline || baseline->connectedSince != snapshot.connectedSince);
    if (matches && fresh &&
        product_truth::evaluateCustomerConnectionProof(contract, snapshot).isSufficient()) {
      break;
    }
    // A failed phase ends the wait only when the snapshot belongs to this profile; one left by
    // another server keeps the poll going.
    if (matches &&
        (snapshot.phase == TunnelPhase::error || snapshot.phase == TunnelPhase::blocked ||
         snapshot.phase == TunnelPhase::permissionRequired)) {
      throw base::async::StateError("Private server connection " +
                                    std::string(tunnel::tunnelPhaseName(snapshot.phase)));
    }
    if (loop.now() - started_at >= timeoutT) {
      // Only a tunnel that matches this profile and is still active is taken down, so one that
      // belongs to another server keeps running.
      if (matches && tunnel::isActivePhase(snapshot.phase)) {
        Future<void> tearingDown = controller.disconnect(false);
        co_await tearingDown;
      }
      throw base::async::StateError(
          "Private server connection was not confirmed by the VPN service");
    }
    Future<void> pause = base::async::delayed(pollP);
    co_await pause;
  }
  // Awaited here, unlike on the catalog road, so an error while clearing reaches the caller. This
  // road schedules no arming.
  if (request.initiator == VpnConnectInitiator::manual) {
    auto hooks = self->container_.read(autoConnectSuppressionProvider);
    Future<void> clearing = hooks->clearSuppressionAfterManualSuccess();
    co_await clearing;
  }
}

}  // namespace clientcore::vpn
