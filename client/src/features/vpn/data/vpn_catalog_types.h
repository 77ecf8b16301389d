#pragma once

// The small value types that the catalog, the saved selection, the location views and connect
// candidate selection share: the transport of a target, the user's transport preference and a
// location's status.

#include <optional>
#include <string>
#include <string_view>

namespace clientcore::vpn {

// stable is Xray REALITY, fast is AmneziaWG.
enum class VpnTransportMode { stable, fast };

// "stable" / "fast".
std::string_view storageValue(VpnTransportMode mode);
// The transport of an older stored protocol wire name: "amneziawg" is fast, "xray.reality" and
// "xray.vless.reality" are stable, anything else none.
std::optional<VpnTransportMode> transportModeFromLegacyProtocol(std::string_view protocol);

enum class VpnProtocolPreference { automatic, stable, fast };

// "automatic" / "stable" / "fast".
std::string_view storageValue(VpnProtocolPreference preference);
// The member whose storage value is exactly the text (letter case matters), else none.
std::optional<VpnProtocolPreference> protocolPreferenceFromStorage(std::string_view text);
// fast for the fast transport, stable for every other; never automatic.
VpnProtocolPreference protocolPreferenceForTransport(VpnTransportMode mode);

enum class VpnLocationStatus { available, degraded, unavailable };

// The texts the location views show, in Russian.
std::string_view title(VpnLocationStatus status);
std::string_view explanation(VpnLocationStatus status);
bool isSelectable(VpnLocationStatus status);

// Printed forms: the type name, a dot and the member name ("VpnProtocolPreference.automatic").
std::string toString(VpnTransportMode mode);
std::string toString(VpnProtocolPreference preference);
std::string toString(VpnLocationStatus status);

}  // namespace clientcore::vpn
