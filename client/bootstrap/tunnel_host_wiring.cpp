/*
 * Builds the provider overrides that connect the tunnel bridge and the session code to the Linux
 * host. Installing the messenger happens at once, whereas the bridge and the other values are made
 * when a container first reads their providers.
 */
#include "client/bootstrap/tunnel_host_wiring.h"

#include "client/src/core/platform/client_platform.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/device_metadata.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::bootstrap {

std::vector<base::state::Override> tunnelHostOverrides(engine::BinaryMessenger& messenger) {
  tunnel::installEngineMessenger(&messenger);
  return {tunnel::tunnelHostBridgeProvider.overrideWith(
              [&messenger](base::state::Ref& ref) -> std::shared_ptr<tunnel::TunnelHostBridge> {
                auto bridge = tunnel::createLinuxTunnelHostBridge(
                    messenger, std::make_shared<tunnel::EngineDaemonChannel>(messenger),
                    tunnel::linuxNativeReconnectAuthority());
                // The callback holds its own reference, so the bridge still exists when the
                // container disposes it.
                ref.onDispose([bridge] { bridge->dispose(); });
                return bridge;
              }),
          // The session binds private tunnels through the platform's authority and describes the
          // machine from its system files.
          session::nativeReconnectAuthorityProvider.overrideWith([](base::state::Ref& ref) {
            // Watching, not just reading, makes the authority follow a change of the platform
            // provider.
            return tunnel::platformNativeReconnectAuthority(ref.watch(clientPlatformProvider));
          }),
          session::deviceMetadataReaderProvider.overrideWith(
              [](base::state::Ref&) -> tunnel::DeviceMetadataReader {
                return [] { return tunnel::readDeviceMetadata(); };
              })};
}

}  // namespace clientcore::bootstrap
