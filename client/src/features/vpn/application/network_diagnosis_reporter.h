#pragma once

#include <memory>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/vpn/application/network_diagnosis_types.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::vpn {

struct ResolvedVpnConnectTarget;

// One record per managed connect attempt.
struct NetworkDiagnosisAttempt {
  NetworkDiagnosisCandidateClass candidateClass = NetworkDiagnosisCandidateClass::unknown;
  bool succeeded = false;
  ConnectivityProbeStatus probe;
  NetworkDiagnosisEarlyDisconnectOutcome earlyDisconnect =
      NetworkDiagnosisEarlyDisconnectOutcome::unknown;
  tunnel::TunnelSnapshot snapshot;
  NetworkDiagnosisStageResult stageResult = NetworkDiagnosisStageResult::unknown;
  std::shared_ptr<const ResolvedVpnConnectTarget> target;
  NetworkDiagnosisConnectionStage terminalStage = NetworkDiagnosisConnectionStage::unknown;
  ConnectTelemetryStatus telemetry;
};

// Receives the records; it decides on consent and sending. Its future never fails and callers
// need not wait for it. The base records nothing; the diagnostics application gives the
// provider's reporter, which sends with consent.
class NetworkDiagnosisReporter {
 public:
  virtual ~NetworkDiagnosisReporter() = default;
  virtual base::async::Future<void> recordAttempt(NetworkDiagnosisAttempt attempt) {
    (void)attempt;
    return base::async::Future<void>::ready();
  }
};

// Defined by the diagnostics application (DefaultNetworkDiagnosisReporter).
extern const base::state::Provider<std::shared_ptr<NetworkDiagnosisReporter>>
    networkDiagnosisReporterProvider;

}  // namespace clientcore::vpn
