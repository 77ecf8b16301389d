/*
 * Picks HostTunnelController as the concrete controller, apart from the file that defines the
 * provider.
 */
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::vpn {

std::shared_ptr<TunnelController> makeTunnelController() {
  return std::make_shared<HostTunnelController>();
}

}  // namespace clientcore::vpn
