#pragma once

// The vocabulary of network diagnosis records that connect attempts produce: how a candidate was
// chosen, how far an attempt came, how that stage ended, how early a tunnel dropped, and the kind
// of access network. Each member has a wire name; the text form of a member is the enumeration's
// name, "." and the member's name.

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace clientcore::vpn {

enum class NetworkDiagnosisCandidateClass { primary, rescue, fallback, unknown };

enum class NetworkDiagnosisEarlyDisconnectOutcome {
  notObserved,
  within30s,
  after30s,
  notConnected,
  unknown,
};

enum class NetworkDiagnosisStageResult {
  success,
  failed,
  timedOut,
  cancelled,
  unsupported,
  notRun,
  unknown,
};

enum class NetworkDiagnosisConnectionStage {
  configurationAvailability,
  localEngineTunReadiness,
  addressFamilySocketPath,
  tlsRealityAuthentication,
  authenticatedTransport,
  tunneledDns,
  protectedHttpsEgress,
  earlySessionStability,
  unknown,
};

enum class NetworkDiagnosisNetworkClass { wifi, cellular, ethernet, other, unknown };

std::string_view wireName(NetworkDiagnosisCandidateClass value);
std::string_view wireName(NetworkDiagnosisEarlyDisconnectOutcome value);
std::string_view wireName(NetworkDiagnosisStageResult value);
std::string_view wireName(NetworkDiagnosisConnectionStage value);
std::string_view wireName(NetworkDiagnosisNetworkClass value);

std::string textForm(NetworkDiagnosisCandidateClass value);
std::string textForm(NetworkDiagnosisEarlyDisconnectOutcome value);
std::string textForm(NetworkDiagnosisStageResult value);
std::string textForm(NetworkDiagnosisConnectionStage value);
std::string textForm(NetworkDiagnosisNetworkClass value);

// Trimmed, lower-cased, every run of characters outside a-z and 0-9 replaced by one "_".
std::string normalizeNetworkDiagnosisText(std::string_view text);

// The access network class in a host's diagnostics object: the first of its
// "runtime_network_monitor", "network_monitor" and "manifest" members that is an object, and in
// it the "network_class", else "access_class", else "transport" text. "wifi", "cellular" and
// "ethernet" name themselves, "bluetooth" and "other" give other, anything else unknown.
NetworkDiagnosisNetworkClass deriveNetworkDiagnosisNetworkClass(
    const base::json::Json& diagnostics);

}  // namespace clientcore::vpn
