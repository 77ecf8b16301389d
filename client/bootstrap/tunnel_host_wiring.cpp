#include "client/bootstrap/tunnel_host_wiring.h"

#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"

namespace clientcore::bootstrap {

std::vector<base::state::Override> tunnelHostOverrides(engine::BinaryMessenger& messenger) {
  tunnel::installEngineMessenger(&messenger);
  return {tunnel::tunnelHostBridgeProvider.overrideWith(
      [&messenger](base::state::Ref& ref) -> std::shared_ptr<tunnel::TunnelHostBridge> {
        auto bridge = tunnel::createLinuxTunnelHostBridge(
            messenger, std::make_shared<tunnel::EngineDaemonChannel>(messenger),
            tunnel::linuxNativeReconnectAuthority());
        ref.onDispose([bridge] { bridge->dispose(); });
        return bridge;
      })};
}

}  // namespace clientcore::bootstrap
