#pragma once

// The tunnel controller over the host bridge: a filtered mirror of the host's state. It learns
// that state along four paths (the bridge's snapshot stream, the reconciliation after a connect,
// the statistics poll and explicit refreshes), each passing the fail-closed guard and the intake
// filters, and a read whose operation generation moved publishes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/event_loop.h"
#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/async/timer.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "client/src/core/network/runtime_bundle_response.h"
#include "client/src/core/platform/logging.h"
#include "client/src/core/runtime/runtime_config.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/settings/data/settings_snapshot.h"
#include "client/src/features/vpn/application/connect_telemetry.h"
#include "client/src/features/vpn/application/host_runtime_handoff.h"
#include "client/src/features/vpn/application/runtime_bundle_cache.h"
#include "client/src/features/vpn/application/runtime_refresh_lease.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/tunnel_snapshot_intake.h"
#include "client/src/features/vpn/application/tunnel_state_trace.h"

namespace clientcore::vpn {

// Pause between two host reads of the reconciliation after a connect.
extern const base::state::Provider<base::async::Duration>
    connectSnapshotFallbackPollIntervalProvider;
// The reconciliation's base deadline (and the bridge connect's time limit): 60 s on "windows",
// 20 s elsewhere.
extern const base::state::Provider<base::async::Duration> connectSnapshotFallbackTimeoutProvider;
// The statistics poll's interval.
extern const base::state::Provider<base::async::Duration> tunnelStatsPollIntervalProvider;
// Where "[TUNNEL-STATE]" lines go besides the controller's logger: the diagnostic log.
extern const base::state::Provider<std::function<void(std::string_view)>>
    tunnelStateDiagnosticLogProvider;

// The bridge connect's time limit: the reconciliation's base deadline, so an override of that
// changes both.
extern const base::state::Provider<base::async::Duration> connectBridgeCallTimeoutProvider;
extern const base::state::Provider<base::async::Duration>
    activeReprofileDisconnectPollIntervalProvider;
extern const base::state::Provider<base::async::Duration> activeReprofileDisconnectTimeoutProvider;

inline constexpr const char* kBridgeConnectTimeoutMessage =
    "VPN-служба не ответила на команду запуска подключения.";
inline constexpr const char* kSessionExpiredMessage = "Сессия истекла.";
inline constexpr const char* kRuntimeInvalidMessage = "Ошибка runtime-конфигурации VPN.";
inline constexpr const char* kConnectFailedMessage = "Не удалось установить VPN-соединение.";
inline constexpr const char* kUpdateRequiredMessage =
    "Требуется обязательное обновление приложения.";
inline constexpr const char* kAwgKeyUnsupportedMessage =
    "AWG требует нативную генерацию и хранение WireGuard-ключей. В этой сборке быстрый протокол "
    "отключён до завершения keypair lifecycle.";

// The bridge's connect did not return within its time limit.
class BridgeConnectTimeoutException : public std::runtime_error {
 public:
  explicit BridgeConnectTimeoutException(base::async::Duration timeout)
      : std::runtime_error("BridgeConnectTimeoutException"), timeout_(timeout) {}
  base::async::Duration timeout() const { return timeout_; }

 private:
  base::async::Duration timeout_;
};

// The handoff text of a managed connect and the runtime it carries.
struct PreparedHostHandoff {
  std::string text;
  runtime::RuntimeConfig config;
};

// The runtime bundle of a fetch and the routing mode it was fetched for.
struct HostRuntimeBundleFetch {
  network::ClientRuntimeBundleResponse bundleResponse;
  runtime::RoutingMode hostRoutingMode = runtime::RoutingMode::fullTunnel;
};

inline constexpr const char* kHostUnavailableMessage = "Не удалось получить состояние VPN-службы.";
inline constexpr const char* kDisconnectFailedMessage = "Не удалось отключить VPN.";
inline constexpr const char* kDisconnectUnverifiedMessage =
    "Не удалось подтвердить отключение VPN.";
inline constexpr const char* kHostStartUnconfirmedMessage =
    "VPN-служба не подтвердила запуск подключения.";

class HostTunnelController final : public TunnelController,
                                   public std::enable_shared_from_this<HostTunnelController> {
 public:
  static constexpr std::chrono::seconds kReconciliationCap{120};
  static constexpr int kStatsFailuresBeforeUnavailable = 3;

  base::async::Future<tunnel::TunnelSnapshot> build(base::state::Ref& ref) override;

  base::async::Future<void> connect(bool allowWhileActive, std::string protocol,
                                    runtime::RoutingMode routingMode, std::string serverId,
                                    bool suppressDisconnectTailSnapshots,
                                    TunnelConnectOptions options) override;
  base::async::Future<bool> connectPrivateProfile(
      private_servers::PrivateServerProfile profile, bool allowWhileActive,
      BeforeHostConnect beforeHostConnect,
      std::optional<tunnel::UtcTime> connectStartedAt) override;
  base::async::Future<bool> refreshActiveRuntimeIfDue(std::string source) override;
  base::async::Future<void> pause(int minutes) override;
  base::async::Future<void> resumePause() override;

  base::async::Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string source,
                                                                  bool failOnReadError) override;
  base::async::Future<void> disconnect(bool force) override;
  base::async::Future<bool> prepareForFailover() override;
  void markDisconnectUnverified() override;
  void invalidatePendingOperationsForExternalDisconnect() override;
  ConnectTelemetryStatus connectTelemetry() const override { return connectTelemetry_; }
  ConnectivityProbeStatus connectivityProbe() const override { return connectivityProbe_; }

  TunnelStateTraceStatus stateTraceStatus() const override { return trace_.status(); }
  // The TLS server name of the prepared runtime; diagnostics reads it.
  const std::optional<std::string>& preparedServerName() const { return preparedServerName_; }
  std::optional<std::string> sessionServerName() const override { return preparedServerName_; }

  // ---- Shared with the connect pipeline (and its tests) -------------------------------------

  // Clears the failover and expiry flags and answers the new operation generation.
  uint64_t _beginOperationGeneration();
  uint64_t operationGeneration() const { return operationGeneration_; }
  void _onConnectFailure();
  void _clearPreparedServerPresentation();
  // What preparing a runtime leaves: the server id and display name shown until the host names
  // its own (both trimmed and non-empty, else both cleared).
  void _holdPreparedServerPresentation(std::optional<std::string> serverId,
                                       std::optional<std::string> displayName);
  tunnel::TunnelSnapshot _withPreparedServerDisplayName(const tunnel::TunnelSnapshot& s) const;
  // Records a state event (and its "[TUNNEL-STATE]" line) and answers the snapshot.
  tunnel::TunnelSnapshot _recordStateTrace(std::string_view source,
                                           const tunnel::TunnelSnapshot& snapshot,
                                           TunnelStateTrace::Entry entry = {});
  void _publish(const tunnel::TunnelSnapshot& snapshot);
  void _publishWithSource(std::string_view source, const tunnel::TunnelSnapshot& snapshot);
  // Reads the host until it reports a final phase, or publishes hostStartFailed after the
  // deadline; ends silently when the operation is superseded. Never fails.
  base::async::Future<void> _reconcileHostSnapshotAfterConnect(
      std::shared_ptr<tunnel::TunnelHostBridge> bridge, uint64_t generation);
  TunnelSnapshotIntake& intake() { return intake_; }

  // ---- The connect pipeline ------------------------------------------------------------------

  // The snapshot a control-plane error, a subscription block or a fetch failure publishes.
  tunnel::TunnelSnapshot _connectFailureSnapshot(std::exception_ptr error);
  void _requestHostDisconnectAfterConnectTimeout(std::shared_ptr<tunnel::TunnelHostBridge> bridge,
                                                 base::async::Duration connectTimeout);
  void _retainPreparedServerPresentation(const runtime::RuntimeConfig& config);
  std::string clientPlatform() const;

  // Preflight checks, in the order a connect runs them.
  void _ensurePlatformSupportsProtocol(const std::string& protocol) const;
  void _ensureNativeHostSupportsConnect() const;
  base::async::Future<session::SessionState> _ensureAuthenticatedSession(bool allowOffline,
                                                                         std::string protocol,
                                                                         std::string serverId);
  base::async::Future<std::optional<session::SessionState>> _restoreOfflineSessionFallback(
      std::optional<session::SessionState> session);
  base::async::Future<void> _ensureNoRequiredUpdate(bool allowOffline, std::string protocol,
                                                    std::string serverId);
  base::async::Future<void> _verifySubscriptionCanConnect(std::string accessToken,
                                                          bool allowOffline, std::string protocol,
                                                          std::string serverId,
                                                          std::string sessionId);
  base::async::Future<void> _refreshCatalogIfStale(bool allowOffline, std::string protocol,
                                                   std::string serverId,
                                                   std::optional<std::string> transportRescue);
  runtime::RoutingMode _resolveEffectiveRoutingMode(const std::string& protocol,
                                                    runtime::RoutingMode requested) const;
  base::async::Future<std::optional<std::string>> _resolveClientPublicKey(std::string protocol);

  // The runtime bundle and its cache.
  base::async::Future<HostRuntimeBundleFetch> _fetchRuntimeBundleForHost(
      std::string accessToken, bool allowOffline, std::optional<std::string> clientPublicKey,
      std::string protocol, runtime::RoutingMode requested, std::string serverId,
      settings::SettingsSnapshot settings, std::optional<std::string> transportRescue);
  base::async::Future<network::ClientRuntimeBundleResponse> _fetchRuntimeBundle(
      std::string accessToken, bool allowOffline, std::optional<std::string> clientPublicKey,
      std::string protocol, runtime::RoutingMode mode, std::string serverId,
      settings::SettingsSnapshot settings, std::optional<std::string> transportRescue);
  std::optional<runtime::RoutingMode> _smartRuntimeFallbackTargetMode(
      const std::string& bundleText, runtime::RoutingMode requested) const;
  RuntimeBundleCache& runtimeBundleCache();
  base::async::Future<bool> _hasValidCachedRuntimeBundleForTarget(std::string protocol,
                                                                  std::string serverId);

  // The handoff of a managed connect, with the prepared server presentation retained.
  base::async::Future<PreparedHostHandoff> _buildManagedHostHandoff(
      std::string bundleText, settings::SettingsSnapshot settings, base::time::UtcMicros admission);
  base::async::Future<std::optional<RoutingAssetPrepareResult>> _prepareRequiredRoutingAssets(
      runtime::RuntimeConfig config);
  void _warmRoutingAssetCache(const runtime::RuntimeConfig& config);
  const LocalRuntimeRules& localRuntimeRules() const { return localRules_; }

  // Re-profile of a running tunnel.
  bool _shouldDelegateActiveRuntimeSwitchToHost() const;
  void _stageHostOwnedActiveRuntimeSwitch(const std::string& protocol,
                                          const std::string& routingMode,
                                          const std::string& serverId,
                                          const tunnel::TunnelSnapshot& previous);
  static bool _shouldRestoreActiveReprofileSnapshotOnFailure(
      bool preDisconnected, bool allowWhileActive, const tunnel::TunnelSnapshot& previous);
  base::async::Future<void> _restoreActiveSnapshotAfterPreDisconnectReprofileFailure(
      tunnel::TunnelSnapshot previous, std::string reason,
      std::optional<std::string> previousDisplayName, std::optional<std::string> previousServerId);

  // The runtime refresh lease.
  static std::optional<RuntimeRefreshLease> _runtimeRefreshLeaseFrom(
      const runtime::RuntimeConfig& config, const std::string& protocol,
      const std::string& serverId, const std::optional<std::string>& transportRescue);
  const std::optional<RuntimeRefreshLease>& runtimeRefreshLease() const {
    return intake_.runtimeRefreshLease;
  }
  void _rememberRuntimeRefreshLease(const runtime::RuntimeConfig& config,
                                    const std::string& protocol, const std::string& serverId,
                                    const std::optional<std::string>& transportRescue);
  base::async::Future<bool> _refreshActiveRuntimeIfDue(std::string source);
  bool _supportsShellScheduledRuntimeRefresh() const;
  RuntimeRefreshStatus runtimeRefreshStatus() const override;
  const std::optional<RuntimeRefreshLease>& pendingRuntimeRefreshLease() const {
    return intake_.pendingRuntimeRefreshLease;
  }

  // ---- Forced disconnects and host availability ----------------------------------------------

  void _publishHostUnavailable();
  void _reconcileSubscriptionBlockedSnapshot(const tunnel::TunnelSnapshot& snapshot);
  void _handleSessionExpiredDuringTunnel(const tunnel::TunnelSnapshot& snapshot);
  bool sessionExpiryHandled() const { return sessionExpiryHandled_; }
  bool preparedForFailover() const { return preparedForFailover_; }

  // ---- Statistics poll ------------------------------------------------------------------------

  // Server id, effective protocol and connected-since milliseconds joined by "|"; none without
  // a connected-since time.
  static std::optional<std::string> _connectedSessionKey(const tunnel::TunnelSnapshot& s);
  bool _shouldPollStats(const tunnel::TunnelSnapshot& snapshot) const;
  void _syncStatsPolling(const std::shared_ptr<tunnel::TunnelHostBridge>& bridge,
                         const tunnel::TunnelSnapshot& snapshot);
  void _cancelStatsPolling();
  base::async::Future<void> _pollStatsSnapshot(std::shared_ptr<tunnel::TunnelHostBridge> bridge,
                                               uint64_t generation);
  bool statsPolling() const { return statsTimer_.isActive(); }
  int statsPollFailures() const { return statsPollFailures_; }

 private:
  bool mounted() const { return mounted_; }
  tunnel::TunnelSnapshot currentOrIdle() const;
  // The bridge the controller was built on (the one the provider holds: a new one rebuilds it).
  std::shared_ptr<tunnel::TunnelHostBridge> hostBridge() const;
  void subscribeToHostSnapshots(const std::shared_ptr<tunnel::TunnelHostBridge>& bridge);
  void onHostSnapshot(const std::shared_ptr<tunnel::TunnelHostBridge>& bridge,
                      const tunnel::TunnelSnapshot& incoming);
  void onHostSnapshotError(std::exception_ptr error);
  void _recordRemoteObservability(std::optional<tunnel::TunnelPhase> previousPhase,
                                  const tunnel::TunnelSnapshot& snapshot);
  void logIgnoredReconnectSnapshot(std::string_view what, const tunnel::TunnelSnapshot& s) const;
  bool sessionAuthenticated() const;
  base::async::Future<void> pauseOrResume(bool pausing, int minutes);
  base::async::Future<void> connectNow(bool allowWhileActive, std::string protocol,
                                       runtime::RoutingMode routingMode, std::string serverId,
                                       bool suppressDisconnectTailSnapshots,
                                       TunnelConnectOptions options);
  // Answers whether the error was a transport failure with a valid cached bundle for the target.
  base::async::Future<bool> offlineFallbackApplies(bool allowOffline, std::exception_ptr error,
                                                   std::string protocol, std::string serverId);
  base::time::UtcMicros nowUtc() const { return intake_.nowUtc(); }
  template <typename T>
  T readProvider(const base::state::Provider<T>& provider, T fallback) const {
    if (!mounted_ || ref_ == nullptr) return fallback;
    return ref_->read(provider);
  }

  logging::Logger log_{"TunnelController"};
  base::state::Ref* ref_ = nullptr;
  bool mounted_ = false;
  uint64_t buildEpoch_ = 0;
  std::shared_ptr<const base::time::Clock> clock_;
  std::shared_ptr<tunnel::TunnelHostBridge> bridge_;
  std::function<void(std::string_view)> stateLog_;

  base::async::Subscription<tunnel::TunnelSnapshot> snapshotSubscription_;
  // The first read's own snapshot comes back on the stream before the read completes; until the
  // first state stands, the stream has nothing newer to say.
  bool awaitingInitialSnapshot_ = false;
  // Raised by every publication, so a read can tell that any state (even an equal one) was
  // published while it waited.
  uint64_t publications_ = 0;

  TunnelSnapshotIntake intake_{nullptr};
  TunnelStateTrace trace_;
  uint64_t operationGeneration_ = 0;
  bool preparedForFailover_ = false;
  bool sessionExpiryHandled_ = false;
  std::optional<std::string> preparedServerId_;
  std::optional<std::string> preparedServerDisplayName_;
  std::optional<std::string> preparedServerName_;
  ConnectTelemetryStatus connectTelemetry_;
  ConnectivityProbeStatus connectivityProbe_;

  LocalRuntimeRules localRules_;
  std::shared_ptr<RuntimeBundleCache> bundleCache_;
  std::optional<base::time::UtcMicros> refreshRetryAfter_;
  std::optional<base::async::Future<bool>> refreshInFlight_;
  std::optional<base::time::UtcMicros> refreshLastCheckedAt_;
  std::optional<base::time::UtcMicros> refreshLastAttemptedAt_;
  std::optional<base::time::UtcMicros> refreshLastSucceededAt_;
  std::optional<base::time::UtcMicros> refreshLastFailedAt_;
  std::optional<std::string> refreshLastFailureType_;
  std::optional<std::string> refreshLastSource_;

  base::async::Timer statsTimer_;
  std::shared_ptr<tunnel::TunnelHostBridge> statsBridge_;
  std::optional<tunnel::TunnelSnapshot> statsSnapshot_;
  uint64_t statsPollGeneration_ = 0;
  bool statsPollInFlight_ = false;
  int statsPollFailures_ = 0;
};

}  // namespace clientcore::vpn
