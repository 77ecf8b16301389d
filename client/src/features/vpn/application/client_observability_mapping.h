#pragma once

// Turns a change of the published tunnel phase into at most one remote observability event.

#include <cstddef>
#include <optional>
#include <string_view>

#include "client/src/core/network/observability_enums.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::vpn {

struct ClientTunnelObservabilityTransition {
  network::ClientObservabilityEventKind kind;
  network::ClientObservabilityPhase phase;
  network::ClientObservabilityFailureClass failureClass;

  friend bool operator==(const ClientTunnelObservabilityTransition&,
                         const ClientTunnelObservabilityTransition&) = default;
  size_t hash() const;
};

// The failure class of a tunnel error code; unknown without one.
network::ClientObservabilityFailureClass clientObservabilityFailureClass(
    std::optional<tunnel::TunnelErrorCode> code);

// A failure when the tunnel enters error, blocked or degraded from anything else (or from
// nothing); a recovery when it reaches connected from error, blocked, degraded or reconnecting;
// otherwise none. previousPhaseName is the member name of the phase published before, if any.
std::optional<ClientTunnelObservabilityTransition> deriveClientTunnelObservability(
    tunnel::TunnelPhase phase, std::optional<tunnel::TunnelErrorCode> lastErrorCode,
    std::optional<std::string_view> previousPhaseName);

}  // namespace clientcore::vpn
