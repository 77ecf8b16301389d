#pragma once

// The tunnel's phases, the one list the host channel, the app's tunnel record and the
// observability events share. The index is significant: the host channel carries a phase by it,
// and ranges of it form the app's phase groups.

#include <cstdint>

namespace tunnel_api {

enum class TunnelPhase : int64_t {
  idle,
  permissionRequired,
  resolvingRuntimeBundle,
  installingProfile,
  startingHost,
  armingKillSwitch,
  handshaking,
  connected,
  degraded,
  reconnecting,
  disconnecting,
  blocked,
  error,
};
inline constexpr int64_t kTunnelPhaseCount = 13;

}  // namespace tunnel_api
