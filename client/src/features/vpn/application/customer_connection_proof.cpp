/*
 * Decides whether a tunnel snapshot proves a protected connection, and returns the separate proof
 * fields together with at most one failure. evaluateCustomerConnectionProof hands the snapshot to
 * evaluatePrivate or evaluateManaged, which read the snapshot, the expectation and the platform
 * contract and keep no state between calls. The proof fields are filled in even when a check has
 * failed, while the failure holds the first broken rule, so the order of the checks decides which
 * cause a caller sees.
 */
#include "client/src/features/vpn/application/customer_connection_proof.h"

#include "base/async/errors.h"
#include "base/text/text.h"

namespace clientcore::product_truth {
namespace {

using F = CustomerConnectionProofFailure;
using S = CustomerProofState;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// Absent, empty and whitespace-only text count alike, so an error field sent as "" does not spoil
// a connected snapshot.
bool isBlank(const std::optional<std::string>& text) {
  return !text || base::text::trimSpace(*text).empty();
}

// Absent stays apart from blank: "  " becomes an engaged empty string, which is why
// evaluateManaged also tests for empty before it compares an expectation.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(base::text::trimSpace(*text));
}

// The connected phase is not enough by itself: a leftover error code or a message such as "x"
// makes this false.
bool baseConnected(const TunnelSnapshot& s) {
  return s.phase == TunnelPhase::connected && !s.lastErrorCode && isBlank(s.rawLastErrorCode) &&
         isBlank(s.lastErrorMessage);
}

// Keeps "not reported" apart from "reported false"; step 9 draws the same line when it picks an
// Unknown or a Missing failure.
S proofOfFlag(const std::optional<bool>& flag) {
  if (!flag) return S::unknown;
  return *flag ? S::observed : S::missing;
}

CustomerConnectionProofEvaluation evaluateManaged(
    const std::optional<CompiledClientProductContract>& contract, const TunnelSnapshot& s,
    const CustomerConnectionProofExpectation& e) {
  // 1.
  const auto expectedServer = trimmed(e.serverId);
  const auto expectedProtocol = trimmed(e.protocol);
  // Presence picks the source before trimming, so a selectedProtocol that is set hides protocol
  // even when it is blank.
  const auto runningProtocol = trimmed(s.selectedProtocol ? s.selectedProtocol : s.protocol);
  const auto runningRouting = knownRoutingMode(s.routingMode);

  CustomerConnectionProofEvaluation out;
  auto& proof = out.proof;
  std::optional<F>& failure = out.failure;
  // 2.
  proof.nativeRuntimeConnected = baseConnected(s);
  // 3.
  if (proof.nativeRuntimeConnected) {
    // An absent or blank expectation skips its check. With one given, a snapshot without a server
    // id compares as different and counts as drift.
    if (expectedServer && !expectedServer->empty() && *expectedServer != trimmed(s.serverId)) {
      failure = F::serverDrift;
    } else if (expectedProtocol && !expectedProtocol->empty() &&
               *expectedProtocol != runningProtocol) {
      failure = F::protocolDrift;
    } else if (!runningRouting) {
      // A managed snapshot must name a known mode even when none is expected; the next branch
      // relies on this when it dereferences runningRouting.
      failure = F::routingMissing;
    } else if (e.routingMode && *e.routingMode != *runningRouting) {
      failure = F::routingDrift;
    } else if (!s.connectedSince) {
      failure = F::connectedEpochMissing;
    }
  } else {
    failure = F::nativeRuntimeMissing;
  }
  // 4. An AmneziaWG handshake alone does not prove the current runtime; received traffic does.
  const std::string proofProtocol = (expectedProtocol && !expectedProtocol->empty())
                                        ? *expectedProtocol
                                        : runningProtocol.value_or("");
  // Worked out even after an earlier failure, so a snapshot with serverDrift can still carry a
  // fresh runtime proof.
  proof.runtimeProofFresh = proof.nativeRuntimeConnected && s.connectedSince &&
                            s.hasFreshRuntimeProof(proofProtocol == "amneziawg");
  if (!failure && !proof.runtimeProofFresh) failure = F::runtimeProofStale;
  // 5.
  if (!failure && e.requireFreshConnectionEpoch && e.previousSnapshot &&
      e.previousSnapshot->phase == TunnelPhase::connected &&
      e.previousSnapshot->connectedSince == s.connectedSince) {
    // An equal connectedSince means the tunnel is still the one from before the attempt: connected
    // since 100 before and 100 now is stale. Both being absent cannot match here, as that already
    // failed as connectedEpochMissing.
    failure = F::staleConnectionEpoch;
    // Cleared so that the proof taken alone is insufficient too, not just the evaluation with its
    // failure.
    proof.runtimeProofFresh = false;
  }
  // 6.
  proof.routingProof = (!runningRouting || (e.routingMode && *e.routingMode != *runningRouting))
                           ? S::missing
                           : S::observed;
  // 7.
  if (!s.strictDnsRequired) {
    proof.dnsProof = S::unknown;
  } else if (!*s.strictDnsRequired) {
    proof.dnsProof = S::notApplicable;
  } else {
    proof.dnsProof = s.hasAppliedStrictDnsProof() ? S::observed : S::missing;
  }
  // For managed snapshots an unreported DNS requirement has its own failure, apart from a
  // requirement that was reported but not proven.
  if (!failure && proof.dnsProof == S::unknown) failure = F::dnsApplicabilityUnknown;
  if (!failure && proof.dnsProof == S::missing) failure = F::dnsProofMissing;
  // 8.
  const auto platformRule = contract ? contract->platformProtectionProof() : std::nullopt;
  // Without a contract platformRule is empty, so required is false and the state falls through to
  // unknown.
  const bool required = platformRule == ClientPlatformProtectionProof::required;
  if (platformRule == ClientPlatformProtectionProof::notApplicable) {
    proof.platformProof = S::notApplicable;
  } else if (required && runningRouting == runtime::RoutingMode::smartTunnel) {
    // The mode picks the flag that counts: enforced routes for a smart tunnel, capture of all
    // networks for a full tunnel.
    proof.platformProof = proofOfFlag(s.enforceRoutesEnabled);
  } else if (required && runningRouting == runtime::RoutingMode::fullTunnel) {
    proof.platformProof = proofOfFlag(s.includeAllNetworksEnabled);
  } else {
    proof.platformProof = S::unknown;
  }
  // 9.
  if (!failure) {
    if (!contract) {
      // No contract fails closed, even on a platform whose contract would have asked for nothing.
      failure = F::platformApplicabilityUnknown;
    } else if (required && runningRouting == runtime::RoutingMode::smartTunnel &&
               proof.platformProof != S::observed) {
      failure = s.enforceRoutesEnabled ? F::appleRouteEnforcementMissing
                                       : F::appleRouteEnforcementUnknown;
    } else if (required && runningRouting == runtime::RoutingMode::fullTunnel &&
               proof.platformProof != S::observed) {
      failure =
          s.includeAllNetworksEnabled ? F::appleFullCaptureMissing : F::appleFullCaptureUnknown;
    }
  }
  return out;
}

CustomerConnectionProofEvaluation evaluatePrivate(
    const std::optional<CompiledClientProductContract>& contract, const TunnelSnapshot& s,
    const CustomerConnectionProofExpectation& e) {
  // Taken as it stands, without trimming: " wireguard" is not a protocol the private rules accept.
  const std::optional<std::string> running = s.selectedProtocol ? s.selectedProtocol : s.protocol;
  const bool handshakeProtocol = running == "wireguard" || running == "amneziawg";

  CustomerConnectionProofEvaluation out;
  auto& proof = out.proof;
  proof.nativeRuntimeConnected =
      baseConnected(s) && (handshakeProtocol || running == "xray.reality");
  // Received traffic is demanded for each of the three protocols, and the two handshake protocols
  // need a recorded handshake as well.
  proof.runtimeProofFresh = proof.nativeRuntimeConnected && s.connectedSince &&
                            (!handshakeProtocol || s.lastHandshakeAt) &&
                            s.hasFreshRuntimeProof(true);
  if (!s.strictDnsRequired) {
    proof.dnsProof = S::unknown;
  } else if (!*s.strictDnsRequired) {
    proof.dnsProof = S::notApplicable;
  } else {
    proof.dnsProof = (s.strictDnsApplied == true && s.strictDnsProofId == kPrivateProfileDnsProofId)
                         ? S::observed
                         : S::missing;
  }
  const auto platformRule = contract ? contract->platformProtectionProof() : std::nullopt;
  if (platformRule == ClientPlatformProtectionProof::notApplicable) {
    proof.platformProof = S::notApplicable;
  } else if (platformRule == ClientPlatformProtectionProof::required) {
    // The routing mode plays no part here, and an absent flag counts as missing rather than
    // unknown.
    proof.platformProof = s.enforceRoutesEnabled == true ? S::observed : S::missing;
  } else {
    proof.platformProof = S::unknown;
  }
  proof.routingProof = S::observed;

  if (!proof.nativeRuntimeConnected) {
    out.failure = F::nativeRuntimeMissing;
  } else if (e.serverId && *e.serverId != s.serverId) {
    out.failure = F::serverDrift;
  } else if (e.protocol && *e.protocol != running) {
    out.failure = F::protocolDrift;
  } else if (e.routingMode) {
    // A private profile carries its own routing; any expectation of a mode is a drift.
    out.failure = F::routingDrift;
  } else if (!proof.runtimeProofFresh) {
    out.failure = F::runtimeProofStale;
  } else if (e.requireFreshConnectionEpoch && e.previousSnapshot &&
             e.previousSnapshot->connectedSince == s.connectedSince) {
    // Unlike the managed rule, this ignores the phase of the previous snapshot; an equal
    // connectedSince is enough.
    out.failure = F::staleConnectionEpoch;
  } else if (proof.dnsProof == S::unknown || proof.dnsProof == S::missing) {
    // Unknown and missing share one failure here, and so they do for the platform proof below,
    // which an absent contract also reaches.
    out.failure = F::dnsProofMissing;
  } else if (proof.platformProof == S::unknown || proof.platformProof == S::missing) {
    out.failure = F::appleRouteEnforcementMissing;
  }
  return out;
}

}  // namespace

// DNS and platform protection may be settled by not applying, but routing has to be observed.
bool CustomerConnectionProof::isSufficient() const {
  auto settled = [](S s) { return s == S::observed || s == S::notApplicable; };
  return nativeRuntimeConnected && runtimeProofFresh && routingProof == S::observed &&
         settled(dnsProof) && settled(platformProof);
}

std::optional<runtime::RoutingMode> knownRoutingMode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = base::text::trimSpace(*text);
  if (t.empty()) return std::nullopt;
  try {
    // An unknown name such as "SMART" arrives as a FormatException and becomes no mode; other
    // exceptions pass on to the caller.
    return runtime::routingModeFromWire(t);
  } catch (const base::async::FormatException&) {
    return std::nullopt;
  }
}

CustomerConnectionProofEvaluation evaluateCustomerConnectionProof(
    const std::optional<CompiledClientProductContract>& contract,
    const tunnel::TunnelSnapshot& snapshot, const CustomerConnectionProofExpectation& expectation) {
  if (snapshot.isPrivateProfile()) return evaluatePrivate(contract, snapshot, expectation);
  return evaluateManaged(contract, snapshot, expectation);
}

}  // namespace clientcore::product_truth
