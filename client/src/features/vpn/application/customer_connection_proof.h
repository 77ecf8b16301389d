#pragma once

// Whether a connected tunnel snapshot proves protection: the runtime asked for, belonging to this
// connection attempt, and with the protections it claims observed.
// It lives in vpn/application beside the connect attempt that checks it.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::product_truth {

struct CustomerConnectionProofExpectation {
  std::optional<std::string> serverId = std::nullopt;
  std::optional<std::string> protocol = std::nullopt;
  std::optional<runtime::RoutingMode> routingMode = std::nullopt;
  std::optional<tunnel::TunnelSnapshot> previousSnapshot = std::nullopt;
  bool requireFreshConnectionEpoch = false;
};

enum class CustomerProofState { observed, missing, unknown, notApplicable };

struct CustomerConnectionProof {
  bool nativeRuntimeConnected = false;
  bool runtimeProofFresh = false;
  CustomerProofState routingProof = CustomerProofState::unknown;
  CustomerProofState dnsProof = CustomerProofState::unknown;
  CustomerProofState platformProof = CustomerProofState::unknown;

  bool isSufficient() const;
  friend bool operator==(const CustomerConnectionProof&, const CustomerConnectionProof&) = default;
};

enum class CustomerConnectionProofFailure {
  nativeRuntimeMissing,
  serverDrift,
  protocolDrift,
  routingMissing,
  routingDrift,
  connectedEpochMissing,
  runtimeProofStale,
  staleConnectionEpoch,
  dnsApplicabilityUnknown,
  dnsProofMissing,
  platformApplicabilityUnknown,
  appleRouteEnforcementUnknown,
  appleRouteEnforcementMissing,
  appleFullCaptureUnknown,
  appleFullCaptureMissing,
};

struct CustomerConnectionProofEvaluation {
  CustomerConnectionProof proof;
  std::optional<CustomerConnectionProofFailure> failure;

  bool isSufficient() const { return !failure && proof.isSufficient(); }
};

inline constexpr std::string_view kPrivateProfileDnsProofId = "vantorell.private-profile.v1";

// A private-profile snapshot is judged by the private rules, every other one by the managed ones.
CustomerConnectionProofEvaluation evaluateCustomerConnectionProof(
    const std::optional<CompiledClientProductContract>& contract,
    const tunnel::TunnelSnapshot& snapshot,
    const CustomerConnectionProofExpectation& expectation = {});

// The routing mode a snapshot names: none for an absent, blank or unknown name.
std::optional<runtime::RoutingMode> knownRoutingMode(const std::optional<std::string>& text);

}  // namespace clientcore::product_truth
