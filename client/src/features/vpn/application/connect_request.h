#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/async/future.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"
#include "client/src/features/vpn/application/vpn_connect_initiator.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::vpn {

// Whether an automatic connect is still wanted; asked right before the host is started.
using AutoConnectAdmission = std::function<base::async::Future<bool>()>;

// One request to connect, immutable once admitted.
struct ConnectRequest {
  tunnel::UtcTime admittedAt;
  std::optional<VpnTransportMode> transportModeOverride;
  std::optional<runtime::RoutingMode> routingModeOverride;
  VpnConnectInitiator initiator = VpnConnectInitiator::manual;
  bool allowWhileActive = false;
  bool suppressDisconnectTailSnapshots = false;
  AutoConnectAdmission autoConnectAdmission;
  std::optional<private_servers::PrivateServerProfile> privateProfile;

  // A copy that replaces the running tunnel in place; it keeps the admission time, so a native
  // disconnect made after the original was admitted still supersedes it.
  ConnectRequest withActiveReprofile() const {
    ConnectRequest copy = *this;
    copy.allowWhileActive = true;
    copy.suppressDisconnectTailSnapshots = true;
    return copy;
  }

  // Milliseconds since the epoch, rounded toward minus infinity.
  int64_t admittedAtMs() const {
    return std::chrono::floor<std::chrono::milliseconds>(admittedAt).time_since_epoch().count();
  }
};

}  // namespace clientcore::vpn
