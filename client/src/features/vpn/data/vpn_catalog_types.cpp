/*
 * Turns the catalog's small enums into stored words, screen texts and printed names, and stored
 * words back into enums. A preference is read by comparing with the same storageValue that writes
 * it, so the two directions can't drift apart. Nothing here keeps state, and the returned views
 * point at string literals, which live as long as the program.
 */
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::vpn {

std::string_view storageValue(VpnTransportMode mode) {
  return mode == VpnTransportMode::fast ? "fast" : "stable";
}

// Matches whole words with no trimming or case folding, so "AmneziaWG" gives none.
std::optional<VpnTransportMode> transportModeFromLegacyProtocol(std::string_view protocol) {
  if (protocol == "amneziawg") return VpnTransportMode::fast;
  if (protocol == "xray.reality" || protocol == "xray.vless.reality") {
    return VpnTransportMode::stable;
  }
  return std::nullopt;
}

std::string_view storageValue(VpnProtocolPreference preference) {
  switch (preference) {
    case VpnProtocolPreference::automatic:
      return "automatic";
    case VpnProtocolPreference::stable:
      return "stable";
    case VpnProtocolPreference::fast:
      return "fast";
  }
  // Reached only by a value that is none of the members, such as a bad cast; it then counts as the
  // default.
  return "automatic";
}

std::optional<VpnProtocolPreference> protocolPreferenceFromStorage(std::string_view text) {
  // A new member has to join this list as well as the switch above, or its stored word would read
  // back as none.
  for (auto preference : {VpnProtocolPreference::automatic, VpnProtocolPreference::stable,
                          VpnProtocolPreference::fast}) {
    if (storageValue(preference) == text) return preference;
  }
  return std::nullopt;
}

VpnProtocolPreference protocolPreferenceForTransport(VpnTransportMode mode) {
  return mode == VpnTransportMode::fast ? VpnProtocolPreference::fast
                                        : VpnProtocolPreference::stable;
}

std::string_view title(VpnLocationStatus status) {
  switch (status) {
    case VpnLocationStatus::available:
      return "Доступна";
    case VpnLocationStatus::degraded:
      return "Нестабильна";
    case VpnLocationStatus::unavailable:
      return "Недоступна";
  }
  return "";
}

std::string_view explanation(VpnLocationStatus status) {
  switch (status) {
    case VpnLocationStatus::available:
      return "Vantorell выберет лучший сервер внутри выбранной страны.";
    case VpnLocationStatus::degraded:
      return "Часть серверов занята или обслуживается. Vantorell подключит к лучшему доступному "
             "серверу внутри страны.";
    case VpnLocationStatus::unavailable:
      return "В этой стране сейчас нет серверов, готовых принять подключение. Можно оставить "
             "автовыбор или выбрать другую страну.";
  }
  return "";
}

// Degraded stays selectable, as its explanation still promises a connection to the best server
// left.
bool isSelectable(VpnLocationStatus status) { return status != VpnLocationStatus::unavailable; }

std::string toString(VpnTransportMode mode) {
  // Relies on the storage words being the member names; changing a stored word would change the
  // printed form too.
  return "VpnTransportMode." + std::string(storageValue(mode));
}

std::string toString(VpnProtocolPreference preference) {
  return "VpnProtocolPreference." + std::string(storageValue(preference));
}

std::string toString(VpnLocationStatus status) {
  switch (status) {
    case VpnLocationStatus::available:
      return "VpnLocationStatus.available";
    case VpnLocationStatus::degraded:
      return "VpnLocationStatus.degraded";
    case VpnLocationStatus::unavailable:
      return "VpnLocationStatus.unavailable";
  }
  return "VpnLocationStatus.available";
}

}  // namespace clientcore::vpn
