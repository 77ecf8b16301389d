#pragma once

#include <string>
#include <string_view>

#include "packages/tunnel_api/tunnel_phase.h"

namespace clientcore::network {

// Kinds, phases and failure classes of the client's observability events, with their wire names.
enum class ClientObservabilityEventKind { appError, connectionFailure, connectionRecovery };

// The tunnel's phases under the events' own name, which their text form carries.
using ClientObservabilityPhase = tunnel_api::TunnelPhase;

enum class ClientObservabilityFailureClass {
  none,
  unhandledFrameworkError,
  unhandledPlatformError,
  permissionDenied,
  authenticationRequired,
  runtimeBundleInvalid,
  tunnelStartFailed,
  connectionTimeout,
  networkUnreachable,
  connectivityProbeFailed,
  dnsLeakDetected,
  nativeHostError,
  unknown,
};

std::string_view wireName(ClientObservabilityEventKind kind);
std::string_view wireName(ClientObservabilityPhase phase);
std::string_view wireName(ClientObservabilityFailureClass failureClass);

// The text form: the enumeration's name, "." and the member's name
// ("ClientObservabilityPhase.idle").
std::string textForm(ClientObservabilityEventKind kind);
std::string textForm(ClientObservabilityPhase phase);
std::string textForm(ClientObservabilityFailureClass failureClass);

}  // namespace clientcore::network
