#pragma once

#include <string_view>

namespace clientcore::vpn {

// Who asked for a tunnel: the user's own connect, a reconnect after a settings change, or
// auto-connect.
enum class VpnConnectInitiator { manual, autoConnect, reconnect };

// "VpnConnectInitiator.manual".
std::string_view textForm(VpnConnectInitiator initiator);

}  // namespace clientcore::vpn
