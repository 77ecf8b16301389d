#pragma once

// The user's saved connect choice: a country, optionally one server in it, and the transport
// preference; with the normalisers every read and write of it applies.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::vpn {

inline constexpr char kSelectedCountryCodeKey[] = "vt_selected_country_code";
inline constexpr char kSelectedServerIdKey[] = "vt_selected_server_id";
inline constexpr char kSelectedTransportModeKey[] = "vt_selected_transport_mode";
// The older single protocol key: read once for the migration, then deleted.
inline constexpr char kSelectedProtocolKey[] = "vt_selected_protocol";
// "1" once the preference was migrated; it outlives sign-out.
inline constexpr char kProtocolPreferenceMigratedKey[] = "vpn_protocol_preference_migrated_v1";

struct VpnSelection {
  std::optional<std::string> countryCode;
  // Never set without a country.
  std::optional<std::string> serverId;
  VpnProtocolPreference protocolPreference = VpnProtocolPreference::automatic;

  bool operator==(const VpnSelection&) const = default;
};

// Trimmed and upper case, 1 to 16 characters without a line break; else none.
std::optional<std::string> _normalizeCountryCode(const std::optional<std::string>& text);
// Trimmed, 1 to 256 characters without a line break; else none.
std::optional<std::string> _normalizeSelectionValue(const std::optional<std::string>& text);

}  // namespace clientcore::vpn
