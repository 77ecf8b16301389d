#pragma once

// The parts of the home's status texts that depend on the tunnel's own report alone: the phase
// details while connecting, the degraded line by error code, the transport labels, the masked
// exit address and the desktop's permission texts. The view model composes them with its display
// phase and the customer presentation.

#include <optional>
#include <string>
#include <string_view>

#include "client/l10n/app_localizations.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::home {

// The line under the title while the tunnel is on its way up (or down).
std::string homeConnectingPhaseDetail(const l10n::AppLocalizations& l10n,
                                      tunnel::TunnelPhase phase);

// The degraded line for the tunnel's error code (none: the generic unstable text).
std::string homeDegradedCodeMessage(const l10n::AppLocalizations& l10n,
                                    std::optional<tunnel::TunnelErrorCode> code);

// The selected protocol, else the transport protocol.
std::optional<std::string> snapshotTransport(const tunnel::TunnelSnapshot& snapshot);

// "amneziawg" (trimmed) is fast, the two REALITY names stable, anything else none.
std::optional<vpn::VpnTransportMode> transportModeFromSnapshotProtocol(
    const std::optional<std::string>& protocol);

// A managed server's transport by mode ("Fast"/"Stable"); a private server's by protocol name
// ("WireGuard", "AmneziaWG", "VLESS · REALITY"), else none.
std::optional<std::string> homeActiveTransportLabel(const l10n::AppLocalizations& l10n,
                                                    const std::optional<std::string>& transport,
                                                    bool privateServer);

// "Routes from configuration" with a private server, else "Automatic".
std::string homeActiveRoutingModeLabel(const l10n::AppLocalizations& l10n, bool privateServer);

// Connected over the fast transport but no handshake and no traffic yet.
bool isFastConnectedAwaitingWireGuardProof(const tunnel::TunnelSnapshot& snapshot);

// The exit address with its last part hidden: "203.0.113.xxx"; an IPv6 address keeps
// everything up to its last ":" ("2001:db8::xxxx"), so the full exit address never shows.
// Blank: none.
std::optional<std::string> maskExitAddress(const std::optional<std::string>& address);

// The desktop's VPN-permission banner: the generic texts, never an action.
std::string homePermissionRecoveryTitle(const l10n::AppLocalizations& l10n);
std::string homePermissionRecoveryBody(const l10n::AppLocalizations& l10n);

// Why the managed runtime is not offered here, by the platform's reason code.
std::string homeManagedClientUnavailableDetail(const l10n::AppLocalizations& l10n,
                                               std::string_view reasonCode);

}  // namespace clientcore::home
