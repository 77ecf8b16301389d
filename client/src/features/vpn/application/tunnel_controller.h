#pragma once

// The controller that owns the tunnel's visible state, as the connection coordinator and the
// screens reach it. The host-facing implementation lives beside it; tests use the scripted one
// in testing/.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"
#include "client/src/features/vpn/application/runtime_refresh_lease.h"
#include "client/src/features/vpn/application/tunnel_state_trace.h"

namespace clientcore::vpn {

// The last connect attempt's timings; the controller replaces it whole.
struct ConnectTelemetryStatus {
  bool hasAttempt = false;
  std::optional<tunnel::UtcTime> startedAt;
  std::optional<tunnel::UtcTime> finishedAt;
  std::optional<std::string> outcome;
  std::optional<int64_t> totalMs;
  std::optional<std::string> serverId;
  std::optional<std::string> protocol;
  std::optional<bool> allowWhileActive;
  // Stage name to milliseconds, in the order the stages were recorded.
  std::vector<std::pair<std::string, int64_t>> stageTimingsMs;

  // {"has_attempt", "started_at", "finished_at", "outcome", "total_ms", "server_id", "protocol",
  // "allow_while_active", "stage_timings_ms"}: absent values and empty timings left out.
  base::json::Json toJson() const;
  friend bool operator==(const ConnectTelemetryStatus&, const ConnectTelemetryStatus&) = default;
};

// The last post-connect connectivity probe; empty on this platform, which runs no probe.
struct ConnectivityProbeStatus {
  bool hasProbe = false;
  bool inFlight = false;
  std::optional<std::string> context;
  std::optional<tunnel::UtcTime> startedAt;
  std::optional<tunnel::UtcTime> finishedAt;
  std::optional<bool> success;
  std::optional<int64_t> attempts;
  std::optional<int64_t> elapsedMs;
  std::optional<std::string> routingMode;
  std::optional<std::string> serverId;
  std::optional<std::string> protocol;
  std::vector<std::string> probeUrls;
  std::optional<std::string> externalIp;
  std::optional<std::string> source;
  std::optional<std::string> failureReason;
  std::optional<std::string> reasonCode;

  // "has_probe" and "in_flight" always, "probe_urls" when not empty, the rest when present.
  base::json::Json toJson() const;
  friend bool operator==(const ConnectivityProbeStatus&, const ConnectivityProbeStatus&) = default;
};

// The last admission gate of a connect, called right before the host is started: false
// withdraws the connect.
using BeforeHostConnect = std::function<base::async::Future<bool>()>;

// The optional arguments of a managed connect.
struct TunnelConnectOptions {
  // "xhttp" asks for the rescue transport; never given on this platform.
  std::optional<std::string> transportRescue;
  // When the request was admitted; now when absent.
  std::optional<tunnel::UtcTime> connectAdmissionTime;
  std::optional<std::string> initialAttemptId;
  BeforeHostConnect beforeHostConnect;
};

// The tunnel's one owner of visible state: an asynchronous notifier of TunnelSnapshot.
class TunnelController : public base::state::AsyncNotifier<tunnel::TunnelSnapshot> {
 public:
  // The managed connect: leaves the tunnel starting on the host, or publishes why it could not.
  // Fails only where a re-profile of a running tunnel is restored.
  virtual base::async::Future<void> connect(bool allowWhileActive, std::string protocol,
                                            runtime::RoutingMode routingMode, std::string serverId,
                                            bool suppressDisconnectTailSnapshots,
                                            TunnelConnectOptions options) = 0;
  // True when the host accepted the profile's handoff, false when nothing was started.
  virtual base::async::Future<bool> connectPrivateProfile(
      private_servers::PrivateServerProfile profile, bool allowWhileActive,
      BeforeHostConnect beforeHostConnect, std::optional<tunnel::UtcTime> connectStartedAt) = 0;
  // The snapshot published after reading the host (or the current one when the host's snapshot
  // was ignored or, without failOnReadError, could not be read).
  virtual base::async::Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string source,
                                                                          bool failOnReadError) = 0;
  // Completes when the host acknowledged the command; does not wait for idle.
  virtual base::async::Future<void> disconnect(bool force) = 0;
  // True: the host prepared for the next candidate and is tearing the tunnel down.
  virtual base::async::Future<bool> prepareForFailover() = 0;
  // Publishes that a disconnect was not confirmed (error, disconnectFailed); no host call.
  virtual void markDisconnectUnverified() = 0;
  // A disconnect made outside the client: every running connect-type operation stops at its next
  // check. Returns at once.
  virtual void invalidatePendingOperationsForExternalDisconnect() = 0;
  // True when a fresh runtime was applied.
  virtual base::async::Future<bool> refreshActiveRuntimeIfDue(std::string source) = 0;
  // Pauses the tunnel on the host for the minutes given, and ends such a pause. A host that
  // cannot pause refuses both with the host-call error "pause_unsupported" and nothing changes.
  virtual base::async::Future<void> pause(int minutes) = 0;
  virtual base::async::Future<void> resumePause() = 0;
  virtual ConnectTelemetryStatus connectTelemetry() const = 0;
  virtual ConnectivityProbeStatus connectivityProbe() const = 0;
  virtual RuntimeRefreshStatus runtimeRefreshStatus() const = 0;
  virtual TunnelStateTraceStatus stateTraceStatus() const = 0;
  // The TLS server name of the current session's runtime; none before one was prepared.
  virtual std::optional<std::string> sessionServerName() const = 0;

  // The published snapshot, or none while nothing is published.
  std::optional<tunnel::TunnelSnapshot> currentSnapshot() const {
    auto current = state();
    const auto* value = current.valueOrNull();
    if (value == nullptr) return std::nullopt;
    return *value;
  }
};

// Builds the process's controller; its body is the host-facing wiring.
std::shared_ptr<TunnelController> makeTunnelController();

extern const base::state::AsyncNotifierProvider<TunnelController> tunnelControllerProvider;

}  // namespace clientcore::vpn
