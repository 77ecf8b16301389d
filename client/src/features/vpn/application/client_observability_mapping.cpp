/*
 * Reduces the detailed tunnel state to a small reporting vocabulary.
 * deriveClientTunnelObservability compares the new phase with the name of the one before it and
 * reports only the edges between trouble and health, so repeated snapshots of the same failing
 * phase yield one event. For a failure it asks clientObservabilityFailureClass to fold the error
 * code into a coarse class. Nothing is remembered here: the caller has to supply the previous
 * phase name on each call.
 */
#include "client/src/features/vpn/application/client_observability_mapping.h"

#include <functional>

namespace clientcore::vpn {

using network::ClientObservabilityEventKind;
using network::ClientObservabilityFailureClass;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

// Mixes the same three fields that the defaulted operator== compares, so equal transitions hash
// alike. A field added to the struct should be mixed in here too, or values differing only in it
// will collide.
size_t ClientTunnelObservabilityTransition::hash() const {
  size_t h = std::hash<int>()(static_cast<int>(kind));
  h = h * 31 + std::hash<int>()(static_cast<int>(phase));
  h = h * 31 + std::hash<int>()(static_cast<int>(failureClass));
  return h;
}

ClientObservabilityFailureClass clientObservabilityFailureClass(
    std::optional<TunnelErrorCode> code) {
  // A missing code becomes unknown rather than none; none is what a recovery carries.
  if (!code) return ClientObservabilityFailureClass::unknown;
  switch (*code) {
    case TunnelErrorCode::permissionDenied:
    case TunnelErrorCode::otherAlwaysOnVpn:
    case TunnelErrorCode::vpnPreempted:
      return ClientObservabilityFailureClass::permissionDenied;
    case TunnelErrorCode::authenticationFailed:
    case TunnelErrorCode::subscriptionBlocked:
    case TunnelErrorCode::noActiveSession:
      return ClientObservabilityFailureClass::authenticationRequired;
    case TunnelErrorCode::runtimeBundleInvalid:
      return ClientObservabilityFailureClass::runtimeBundleInvalid;
    case TunnelErrorCode::hostStartFailed:
      return ClientObservabilityFailureClass::tunnelStartFailed;
    case TunnelErrorCode::handshakeTimeout:
      return ClientObservabilityFailureClass::connectionTimeout;
    case TunnelErrorCode::bootstrapDnsFailed:
    case TunnelErrorCode::networkUnavailable:
    case TunnelErrorCode::networkValidationLost:
    case TunnelErrorCode::networkSuspended:
    case TunnelErrorCode::networkRestricted:
    case TunnelErrorCode::networkBlocked:
    case TunnelErrorCode::networkChanged:
    case TunnelErrorCode::networkDnsRouteChanged:
    case TunnelErrorCode::networkCaptivePortal:
    case TunnelErrorCode::networkMonitorUnavailable:
      return ClientObservabilityFailureClass::networkUnreachable;
    case TunnelErrorCode::engineCrashed:
    case TunnelErrorCode::disconnectFailed:
    case TunnelErrorCode::killSwitchArmFailed:
    case TunnelErrorCode::osProfileRejected:
    case TunnelErrorCode::protocolUnsupported:
    case TunnelErrorCode::updateRequired:
    case TunnelErrorCode::dnsMismatch:
    case TunnelErrorCode::routeMismatch:
      return ClientObservabilityFailureClass::nativeHostError;
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new enumerator is left unmapped.
  return ClientObservabilityFailureClass::unknown;
}

std::optional<ClientTunnelObservabilityTransition> deriveClientTunnelObservability(
    TunnelPhase phase, std::optional<TunnelErrorCode> lastErrorCode,
    std::optional<std::string_view> previousPhaseName) {
  // Without a previous phase this is false for every list, so a first snapshot that is failing
  // counts as a failure, while a first snapshot that is connected is no recovery. The match is
  // exact, including case.
  auto previousIs = [&](std::initializer_list<std::string_view> names) {
    if (!previousPhaseName) return false;
    for (auto n : names) {
      if (*previousPhaseName == n) return true;
    }
    return false;
  };
  bool failing = phase == TunnelPhase::error || phase == TunnelPhase::blocked ||
                 phase == TunnelPhase::degraded;
  // Moving between failing phases stays silent: connected to error reports, error to blocked does
  // not. Going error, reconnecting, error reports twice, because reconnecting is not in this list.
  if (failing && !previousIs({"error", "blocked", "degraded"})) {
    return ClientTunnelObservabilityTransition{ClientObservabilityEventKind::connectionFailure,
                                               phase,
                                               clientObservabilityFailureClass(lastErrorCode)};
  }
  // Reconnecting counts here although entering it reports no failure, so a recovery can arrive
  // without a failure before it.
  if (phase == TunnelPhase::connected &&
      previousIs({"error", "blocked", "degraded", "reconnecting"})) {
    return ClientTunnelObservabilityTransition{ClientObservabilityEventKind::connectionRecovery,
                                               phase, ClientObservabilityFailureClass::none};
  }
  return std::nullopt;
}

}  // namespace clientcore::vpn
