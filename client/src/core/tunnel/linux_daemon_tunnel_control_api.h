#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/generation.h"
#include "base/json/json.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::tunnel {

// The tunnel host on Linux: every control call becomes at most one request to vantorell-tunneld
// through the runner's channel. Replies are checked and their snapshots decoded and handed to the
// snapshot listener before the call's own outcome is known. Calls that change the daemon's
// tunnel raise the call generation, so a connect still preparing its handoff gives up with
// "operation_cancelled" instead of reaching the daemon. Failures are HostCallErrors.
class LinuxDaemonTunnelControlApi final
    : public tunnel_api::TunnelControlApi,
      public std::enable_shared_from_this<LinuxDaemonTunnelControlApi> {
 public:
  using SnapshotListener = std::function<void(const tunnel_api::TunnelSnapshot&)>;

  // messenger carries the generated calls that are not overridden (the physical network).
  LinuxDaemonTunnelControlApi(engine::BinaryMessenger& messenger,
                              std::shared_ptr<DaemonChannel> daemon,
                              std::shared_ptr<NativeReconnectAuthority> authority);

  void setSnapshotListener(SnapshotListener listener) { listener_ = std::move(listener); }
  uint64_t callGeneration() const { return generation_.current(); }

  base::async::Future<void> connect(std::string handoff) override;
  base::async::Future<void> disconnect() override;
  base::async::Future<void> reconnect() override;
  base::async::Future<tunnel_api::TunnelSnapshot> getSnapshot() override;
  base::async::Future<void> setKillSwitchEnabled(bool enabled) override;
  base::async::Future<std::string> getOrCreateAwgClientPublicKey() override;
  base::async::Future<std::string> exportDiagnostics() override;
  base::async::Future<void> pause(int64_t minutes, std::string reason,
                                  std::optional<std::string> extra) override;
  base::async::Future<void> resume() override;
  base::async::Future<void> forgetResumableRuntimeProfile() override;
  base::async::Future<bool> prepareForFailover() override;
  // getPhysicalNetwork stays the generated call, which no Linux host answers.

  // The daemon's snapshot object as the host message; throws HostCallError
  // "DAEMON_INVALID_JSON" on a wrongly typed key, an unknown phase or a number out of range.
  static tunnel_api::TunnelSnapshot decodeSnapshot(const base::json::Json& snapshot);

  // Replaces a routing asset's "file_path" by its bytes ("content_base64"); runs on a worker.
  // Throws HostCallError "invalid_routing_asset" when the file is unusable.
  static std::string inlineVerifiedRoutingAssetContent(const std::string& handoff);
  // Whether the handoff (or the bare envelope) carries a private-profile runtime.
  static bool isPrivateRuntime(const std::string& handoff);

 private:
  base::async::Future<base::json::Json> invokeDaemon(std::string method,
                                                     std::optional<std::string> parameter);
  base::async::Future<void> invokeVoid(std::string method, std::optional<std::string> parameter);

  std::shared_ptr<DaemonChannel> daemon_;
  std::shared_ptr<NativeReconnectAuthority> authority_;
  base::async::Generation generation_;
  SnapshotListener listener_;
};

}  // namespace clientcore::tunnel
