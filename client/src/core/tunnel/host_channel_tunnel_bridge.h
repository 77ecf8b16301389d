#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/async/generation.h"
#include "base/async/stream.h"
#include "base/json/json.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::tunnel {

// The one TunnelHostBridge: wraps a host-channel control API (on Linux the daemon adapter), maps
// every host snapshot into the app's record and republishes snapshots, host log lines and
// user-disconnect requests as broadcast streams. Its command generation makes a connect that a
// disconnect, clean-up or failover preparation overtook give up before it reaches the host.
class HostChannelTunnelBridge final : public TunnelHostBridge,
                                      public NativePauseHostBridge,
                                      public NativeFailoverHostBridge,
                                      public PhysicalNetworkHostBridge,
                                      public WifiIdentityPermissionHostBridge,
                                      public tunnel_api::TunnelEventApi,
                                      public std::enable_shared_from_this<HostChannelTunnelBridge> {
 public:
  static constexpr size_t kLogLineLimit = 200;

  struct Options {
    // When absent, a plain generated API with an empty channel suffix.
    std::shared_ptr<tunnel_api::TunnelControlApi> controlApi;
    std::optional<std::string> notificationSessionApiBaseUrl;
    bool registerEventApi = true;
    // The authority a connect consults; the generic one, which is disabled.
    std::shared_ptr<NativeReconnectAuthority> authority;
  };

  HostChannelTunnelBridge(engine::BinaryMessenger& messenger, Options options);

  // The host message as the app's record. Throws base::async::ArgumentError for a milliseconds
  // value beyond the representable range.
  static TunnelSnapshot mapSnapshot(const tunnel_api::TunnelSnapshot& host);

  base::async::Stream<TunnelSnapshot> snapshots() const override { return snapshots_.stream(); }
  base::async::Stream<int64_t> userDisconnectRequests() const { return disconnects_.stream(); }
  base::async::Stream<std::string> logLines() const { return logLines_.stream(); }
  const std::deque<std::string>& logLineBuffer() const { return logBuffer_; }
  uint64_t commandGeneration() const { return generation_.current(); }
  const std::optional<std::string>& notificationSessionApiBaseUrl() const { return baseUrl_; }

  base::async::Future<TunnelSnapshot> getSnapshot() override;
  base::async::Future<void> connect(std::string handoff) override;
  base::async::Future<void> disconnect() override;
  base::async::Future<void> reconnect() override;
  base::async::Future<void> setKillSwitchEnabled(bool enabled) override;
  base::async::Future<std::string> getOrCreateAwgClientPublicKey() override;
  base::async::Future<std::string> exportDiagnostics() override;
  base::async::Future<void> forgetResumableRuntimeProfile() override;
  base::async::Future<tunnel_api::AppleNetworkExtensionRepairResult> repairAppleNetworkExtension()
      override;
  base::async::Future<void> pause(int64_t minutes, std::string reason,
                                  std::optional<std::string> extra) override;
  base::async::Future<void> resume() override;
  base::async::Future<bool> prepareForFailover() override;
  base::async::Future<PhysicalNetworkSnapshot> getPhysicalNetwork() override;
  // Android hosts only.
  base::async::Future<bool> releaseFailedInitialAttempt(std::string attemptId);
  // The notification-context sync, which has nothing to do on this build.
  base::async::Future<void> primeNotificationSessionContext();

  void onSnapshot(const tunnel_api::TunnelSnapshot& snapshot) override;
  void onLogLine(const std::string& line) override;
  void onUserDisconnectRequested(int64_t requestedAtMs) override;

  void dispose() override;

 private:
  engine::BinaryMessenger& messenger_;
  std::shared_ptr<tunnel_api::TunnelControlApi> controlApi_;
  std::optional<std::string> baseUrl_;
  bool eventApiRegistered_;
  std::shared_ptr<NativeReconnectAuthority> authority_;
  base::async::StreamController<TunnelSnapshot> snapshots_ =
      base::async::StreamController<TunnelSnapshot>::broadcast();
  base::async::StreamController<std::string> logLines_ =
      base::async::StreamController<std::string>::broadcast();
  base::async::StreamController<int64_t> disconnects_ =
      base::async::StreamController<int64_t>::broadcast();
  std::deque<std::string> logBuffer_;
  bool disposed_ = false;
  base::async::Generation generation_;
};

// A JSON number as an integer for the diagnostics readers: an integer unchanged, any other
// number truncated toward zero (saturating at the 64-bit range), anything else 0.
int64_t intFromJson(const base::json::Json& value);

// The Linux bridge: the daemon adapter over the runner's channel (or the given daemon channel),
// holding the Linux reconnect authority, under a bridge that registers no event API and receives
// every snapshot the adapter decodes.
std::shared_ptr<HostChannelTunnelBridge> createLinuxTunnelHostBridge(
    engine::BinaryMessenger& messenger, std::shared_ptr<DaemonChannel> daemon = nullptr,
    std::shared_ptr<NativeReconnectAuthority> authority = nullptr);

}  // namespace clientcore::tunnel
