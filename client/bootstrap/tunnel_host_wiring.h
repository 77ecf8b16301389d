#pragma once

#include <vector>

#include "base/state/provider_container.h"
#include "engine/binary_messenger.h"

namespace clientcore::bootstrap {

// Start-up's part of the tunnel host: installs the engine's app-side messenger and overrides
// tunnelHostBridgeProvider with the Linux bridge (the daemon adapter over the runner's channel,
// holding the Linux reconnect authority); gives the session repository the platform's reconnect
// authority and the system's device metadata. The bridge is disposed with its container.
std::vector<base::state::Override> tunnelHostOverrides(engine::BinaryMessenger& messenger);

}  // namespace clientcore::bootstrap
