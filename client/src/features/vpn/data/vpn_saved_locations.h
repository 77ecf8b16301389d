#pragma once

// Favourite countries and the countries connected to last, kept as one document in the vault.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace clientcore::vpn {

inline constexpr char kSavedLocationsKey[] = "vt_saved_locations_v1";
inline constexpr char kSavedLocationsSchema[] = "vantorell.saved-locations.v1";
inline constexpr size_t kFavoriteLimit = 24;
inline constexpr size_t kRecentLimit = 5;
// Longer stored texts are refused before they are parsed.
inline constexpr size_t kSavedLocationsMaxLength = 2048;

// Adding a favourite beyond the limit.
class VpnFavoriteLimitReached : public std::runtime_error {
 public:
  VpnFavoriteLimitReached() : std::runtime_error("Favorite capacity reached") {}
  size_t limit() const { return kFavoriteLimit; }
};

// Country keys are two letters A to Z; treated as immutable.
struct VpnSavedLocations {
  // In the order added; at most 24, no repeats.
  std::vector<std::string> favorites;
  // Most recent first; at most 5, no repeats.
  std::vector<std::string> recents;

  // The text trimmed and upper case; FormatException "Invalid saved country" unless two letters.
  static std::string countryKey(std::string_view text);
  // Compact {"schema","favorites","recents"}.
  std::string encode() const;
  // The strict reader; FormatException with the rule's message.
  static VpnSavedLocations decode(std::string_view text);

  VpnSavedLocations withFavorite(std::string_view country, bool favorite) const;
  VpnSavedLocations withConnectedCountry(std::string_view country) const;

  bool operator==(const VpnSavedLocations&) const = default;
};

}  // namespace clientcore::vpn
