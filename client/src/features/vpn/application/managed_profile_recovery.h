#pragma once

// Recovery of a broken managed VPN profile, and the transport a legacy protocol name stands for.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::vpn {

// The trimmed text: "amneziawg" is fast, the Xray REALITY names stable, anything else stable;
// an unknown text that is not empty prints a "[TRANSPORT]" line.
VpnTransportMode vpnTransportModeFromLegacyProtocol(std::optional<std::string_view> protocol);

enum class ManagedProfileRecoveryOutcome { repairedAndRetried, diagnosticsFallback };
std::string toString(ManagedProfileRecoveryOutcome outcome);

// Supported, no error code, at least one profile reloaded, other apps' profiles untouched, and an
// action that was neither skipped nor failed.
bool isProvenManagedProfileRepair(const tunnel_api::AppleNetworkExtensionRepairResult& result);

// Asks the host to repair the system VPN profile; after a proven repair retries the connect,
// otherwise (or when the repair or the retry throws an exception) opens the diagnostics. Errors
// that are not exceptions propagate.
base::async::Future<ManagedProfileRecoveryOutcome> runManagedProfileRecovery(
    std::shared_ptr<tunnel::TunnelHostBridge> bridge,
    std::function<base::async::Future<void>()> openDiagnostics,
    std::function<base::async::Future<void>()> retryConnect);

}  // namespace clientcore::vpn
