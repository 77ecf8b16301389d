#pragma once

// What every host snapshot passes before the tunnel controller may show it: the fail-closed guard
// that downgrades a connected report without proof, and the filters that drop reports of a tunnel
// the controller no longer follows (an old tunnel's teardown, an idle host during a connect,
// another runtime, a reconnect without fresh proof, a bounce of a steady tunnel).

#include <memory>
#include <optional>

#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/vpn/application/runtime_refresh_lease.h"

namespace clientcore::vpn {

// Phase classes of the road from a host connect to its outcome.
// connected, degraded, error, blocked, permissionRequired.
bool _isFinalHostSnapshotAfterConnect(const tunnel::TunnelSnapshot& snapshot);
// installingProfile through reconnecting, and connected, degraded, error, blocked.
bool _isHostConnectAcknowledgementSnapshot(const tunnel::TunnelSnapshot& snapshot);
// An acknowledgement that is not final: installingProfile through reconnecting.
bool _isTransientHostConnectAcknowledgementSnapshot(const tunnel::TunnelSnapshot& snapshot);
// resolvingRuntimeBundle through handshaking, and reconnecting.
bool _shouldContinueConnectReconciliation(tunnel::TunnelPhase phase);
// connected, degraded, error, blocked, permissionRequired.
bool _shouldClearReconnectTailSuppression(tunnel::TunnelPhase phase);

inline constexpr const char* kStaleRuntimeLeaseMessage =
    "Active runtime bundle is stale; refusing connected tunnel without fresh runtime proof.";
inline constexpr const char* kStaleHandshakeMessage =
    "Tunnel connected with stale handshake proof for the current runtime epoch.";

// The controller's intake state and the checks over it. Nothing here publishes or logs.
class TunnelSnapshotIntake {
 public:
  explicit TunnelSnapshotIntake(std::shared_ptr<const base::time::Clock> clock);

  // Idle and disconnecting reports of the runtime being replaced in place are hidden.
  bool reconnectDisconnectTailSuppressed = false;
  std::optional<tunnel::TunnelSnapshot> reconnectDisconnectTailBaseline;
  // UTC start of the running connect; none after a disconnect or a failure.
  std::optional<base::time::UtcMicros> connectStartedAt;
  // Set only by recoveries of other platforms; the rules reading them stay live.
  bool ignoreNextReconnectingSnapshot = false;
  bool requireFreshReconnectProof = false;
  // The lease of the runtime whose host start is under way, and of the one the host runs.
  std::optional<RuntimeRefreshLease> pendingRuntimeRefreshLease;
  std::optional<RuntimeRefreshLease> runtimeRefreshLease;

  base::time::UtcMicros nowUtc() const;
  void setClock(std::shared_ptr<const base::time::Clock> clock) { clock_ = std::move(clock); }

  // A connected snapshot without proof becomes blocked (stale lease of its runtime) or degraded
  // (a handshake older than its runtime); any other snapshot comes back unchanged.
  tunnel::TunnelSnapshot _failClosedConnectedSnapshotWithoutProof(
      const tunnel::TunnelSnapshot& snapshot, bool includeActiveRuntimeLease = true) const;
  bool _hasStaleRuntimeLeaseFor(const tunnel::TunnelSnapshot& snapshot,
                                bool includeActiveRuntimeLease) const;
  static bool _hasStaleConnectedHandshakeProof(const tunnel::TunnelSnapshot& snapshot);

  bool _shouldIgnoreIdleSnapshotDuringConnectReconciliation(
      const tunnel::TunnelSnapshot& incoming, const tunnel::TunnelSnapshot& current) const;
  bool _shouldIgnoreReconnectDisconnectTailSnapshot(const tunnel::TunnelSnapshot& incoming) const;
  static bool _matchesReconnectDisconnectTailBaseline(const tunnel::TunnelSnapshot& incoming,
                                                      const tunnel::TunnelSnapshot& baseline);
  // May spend ignoreNextReconnectingSnapshot, its one side effect.
  bool _shouldIgnoreReconnectSnapshot(const tunnel::TunnelSnapshot& incoming,
                                      const tunnel::TunnelSnapshot& current);
  bool _isStaleHostReconnectConnectedSnapshot(const tunnel::TunnelSnapshot& incoming) const;
  static bool _hasFreshHostReconnectProof(const tunnel::TunnelSnapshot& snapshot,
                                          base::time::UtcMicros since);
  static bool _shouldSuppressSteadyConnectedTransientSnapshot(
      const tunnel::TunnelSnapshot& incoming, const tunnel::TunnelSnapshot& current);
  static bool _hasSameRuntimeIdentity(const tunnel::TunnelSnapshot& a,
                                      const tunnel::TunnelSnapshot& b);

  void _stageReconnectDisconnectTailSuppression(const tunnel::TunnelSnapshot& baseline);
  void _clearReconnectDisconnectTailSuppression();
  // Both reconnect flags off.
  void clearReconnectFlags();

 private:
  std::shared_ptr<const base::time::Clock> clock_;
};

}  // namespace clientcore::vpn
