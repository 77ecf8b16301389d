#pragma once

// A privacy-safe record of one connect attempt, or of the present state, in fixed enumerations
// only: no address, host name, identifier or free text. Two JSON forms: the report form
// ("vantorell.network_diagnosis.v2") and the service form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "client/src/features/vpn/application/network_diagnosis_types.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::diagnostics {

// Tunnel control speaks these five already.
using vpn::NetworkDiagnosisCandidateClass;
using vpn::NetworkDiagnosisConnectionStage;
using vpn::NetworkDiagnosisEarlyDisconnectOutcome;
using vpn::NetworkDiagnosisNetworkClass;
using vpn::NetworkDiagnosisStageResult;

enum class NetworkDiagnosisTaxonomy {
  transportFailure,
  captivePortal,
  accessBlocked,
  dnsTlsPath,
  unknown
};
enum class NetworkDiagnosisRecovery { recovered, failed, abandoned, unknown };
enum class NetworkDiagnosisPlatform { android, ios, macos, windows, unknown };
enum class NetworkDiagnosisClientFamily { managed, fallback, unknown };
enum class NetworkDiagnosisProtocol { xrayReality, amneziawg, hysteria2, trojan, unknown };
enum class NetworkDiagnosisTransport { tcpControl, xhttp, hysteria2, grpc, trojan, awg, unknown };
enum class NetworkDiagnosisIspRegionClass {
  regional,
  mobileOperator,
  fixedOperator,
  enterprise,
  other,
  unknown,
};
enum class NetworkDiagnosisResultState { success, failed, notRun, unknown };

std::string_view wireName(NetworkDiagnosisTaxonomy value);
std::string_view wireName(NetworkDiagnosisRecovery value);
std::string_view wireName(NetworkDiagnosisPlatform value);
std::string_view wireName(NetworkDiagnosisClientFamily value);
std::string_view wireName(NetworkDiagnosisProtocol value);
std::string_view wireName(NetworkDiagnosisTransport value);
std::string_view wireName(NetworkDiagnosisIspRegionClass value);
std::string_view wireName(NetworkDiagnosisResultState value);

std::string textForm(NetworkDiagnosisTaxonomy value);
std::string textForm(NetworkDiagnosisRecovery value);
std::string textForm(NetworkDiagnosisPlatform value);
std::string textForm(NetworkDiagnosisClientFamily value);
std::string textForm(NetworkDiagnosisProtocol value);
std::string textForm(NetworkDiagnosisTransport value);
std::string textForm(NetworkDiagnosisIspRegionClass value);
std::string textForm(NetworkDiagnosisResultState value);

inline constexpr int64_t kNetworkDiagnosisMaxConnectTimeMs = 600000;

struct NetworkDiagnosis {
  NetworkDiagnosisTaxonomy taxonomy = NetworkDiagnosisTaxonomy::unknown;
  NetworkDiagnosisNetworkClass networkClass = NetworkDiagnosisNetworkClass::unknown;
  NetworkDiagnosisRecovery recovery = NetworkDiagnosisRecovery::unknown;
  NetworkDiagnosisPlatform platform = NetworkDiagnosisPlatform::unknown;
  NetworkDiagnosisClientFamily clientFamily = NetworkDiagnosisClientFamily::unknown;
  NetworkDiagnosisProtocol protocol = NetworkDiagnosisProtocol::unknown;
  NetworkDiagnosisTransport transport = NetworkDiagnosisTransport::unknown;
  NetworkDiagnosisIspRegionClass ispRegionClass = NetworkDiagnosisIspRegionClass::unknown;
  // The connectivity probe's result, and whether the candidate connected.
  NetworkDiagnosisResultState controlResult = NetworkDiagnosisResultState::unknown;
  NetworkDiagnosisResultState candidateResult = NetworkDiagnosisResultState::unknown;
  // Only 0 to 600000 is ever stored.
  std::optional<int64_t> connectTimeMs;
  NetworkDiagnosisEarlyDisconnectOutcome earlyDisconnectOutcome =
      NetworkDiagnosisEarlyDisconnectOutcome::unknown;
  NetworkDiagnosisConnectionStage terminalStage = NetworkDiagnosisConnectionStage::unknown;
  NetworkDiagnosisStageResult stageResult = NetworkDiagnosisStageResult::unknown;
  NetworkDiagnosisCandidateClass candidateClass = NetworkDiagnosisCandidateClass::unknown;

  // The report form: "unknown" values left out but for the three stage keys.
  base::json::Json toJson() const;
  // The service form, camelCase, every field, with the time of occurrence.
  base::json::Json toPersistenceJson(base::time::UtcMicros occurredAt) const;

  bool operator==(const NetworkDiagnosis&) const = default;
};

// The record of the present state; its stage fields are unknown. Never fails.
NetworkDiagnosis deriveNetworkDiagnosis(const vpn::ConnectTelemetryStatus& telemetry,
                                        const vpn::ConnectivityProbeStatus& probe,
                                        const base::json::Json& diagnostics,
                                        const tunnel::TunnelSnapshot& snapshot);

// The record of one connect attempt. Never fails.
NetworkDiagnosis buildNetworkDiagnosisAttempt(
    NetworkDiagnosisCandidateClass candidateClass, bool candidateSucceeded,
    std::string_view clientPlatform, const vpn::ConnectTelemetryStatus& telemetry,
    const vpn::ConnectivityProbeStatus& probe,
    NetworkDiagnosisEarlyDisconnectOutcome earlyDisconnect,
    const std::optional<base::json::Json>& hostDiagnostics, NetworkDiagnosisStageResult stageResult,
    const vpn::ResolvedVpnConnectTarget& target, NetworkDiagnosisConnectionStage terminalStage,
    const tunnel::TunnelSnapshot& snapshot);

// A stored or received record checked and copied in the report form with known keys and wire
// names only; none when it is not an acceptable record. Never fails.
std::optional<base::json::Json> sanitizeNetworkDiagnosis(const base::json::Json& value);

}  // namespace clientcore::diagnostics
