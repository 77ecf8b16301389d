#include "client/src/core/tunnel/tunnel_host_bridge.h"

namespace clientcore::tunnel {

// The host bridge does not exist yet in this client, so the host reports no capabilities.
const base::state::FutureProvider<std::set<std::string>> tunnelRuntimeCapabilitiesProvider(
    "tunnelRuntimeCapabilitiesProvider",
    [](base::state::Ref&) { return base::async::Future<std::set<std::string>>::ready({}); });

}  // namespace clientcore::tunnel
