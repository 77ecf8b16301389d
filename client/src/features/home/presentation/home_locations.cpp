/*
 * Decides which country, city and labels the home screen shows, and which quick-location chips it
 * offers, from the tunnel snapshot, the catalogue, the preferred location and the saved locations.
 * automatic() is the base for much of this: it traces the snapshot's server id through the
 * catalogue to a location. While connected, that location outranks the preferred one; otherwise
 * the preference comes first. The methods read their inputs and change nothing, so they may be
 * called in any order.
 */
#include "client/src/features/home/presentation/home_locations.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/text/text.h"
#include "client/src/features/vpn/presentation/vpn_location_localization.h"

namespace clientcore::home {
namespace {

using base::text::trimSpace;

// Absent or empty after trimming: none; else the trimmed text.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trimSpace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Codes from different sources are compared in this form, so " de" and "DE" count as the same
// country.
std::string normalizedCode(std::string_view code) {
  return base::text::asciiUpper(trimSpace(code));
}

size_t characterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", stored as two
    // bytes, counts as one character.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool samePresentationLabel(std::string_view a, std::string_view b) {
  return base::text::asciiLower(trimSpace(a)) == base::text::asciiLower(trimSpace(b));
}

}  // namespace

std::optional<HomeLocations::Automatic> HomeLocations::automatic() const {
  // Without a server id or a catalogue there is nothing to look up, and callers fall back to other
  // sources.
  const auto serverId = present(in_.snapshot.serverId);
  if (!serverId || !in_.catalog) return std::nullopt;
  for (const auto& server : in_.catalog->servers()) {
    if (server.id != *serverId) continue;
    auto location = in_.catalog->locationForCountryCode(server.countryCode);
    // The server is known but its country has no catalogue location; the search ends here instead
    // of trying further servers.
    if (!location) return std::nullopt;
    return Automatic{std::move(*location), present(server.city)};
  }
  return std::nullopt;
}

std::string HomeLocations::locationCountryName() const {
  const bool ru = in_.l10n.isRussian();
  if (in_.usesPrivateServer) {
    // When the snapshot is not of a private profile, its display name may belong to another
    // tunnel, so the configured name goes first. For a private profile the snapshot's name leads.
    if (!in_.snapshot.isPrivateProfile() && in_.privateServerName) return *in_.privateServerName;
    if (auto name = present(in_.snapshot.serverDisplayName)) return *name;
    if (in_.privateServerName) return *in_.privateServerName;
    return ru ? "Мои серверы" : "My servers";
  }
  const auto automaticLocation = automatic();
  const bool connected = in_.snapshot.phase == tunnel::TunnelPhase::connected;
  // With Germany preferred but the tunnel ending in the Netherlands, this shows the Netherlands
  // once connected; before that, the preferred name below is used.
  if (connected && automaticLocation) {
    return vpn::localizedVpnCountryName(in_.l10n, automaticLocation->location);
  }
  if (present(in_.preferred.name)) {
    return vpn::localizedVpnRuntimeCountryName(in_.l10n, *in_.preferred.name);
  }
  if (present(in_.snapshot.country)) {
    return vpn::localizedVpnRuntimeCountryName(in_.l10n, *in_.snapshot.country);
  }
  // Reached with a location only when not connected, since the connected case returned above.
  if (automaticLocation) return vpn::localizedVpnCountryName(in_.l10n, automaticLocation->location);
  // bandLocationLine tests for these same two texts to leave the placeholder out, so they have to
  // be changed together.
  return ru ? "Автовыбор" : "Automatic selection";
}

std::optional<std::string> HomeLocations::locationCountryCode() const {
  if (in_.usesPrivateServer) return std::nullopt;
  const auto automaticLocation = automatic();
  const bool connected = in_.snapshot.phase == tunnel::TunnelPhase::connected;
  if (connected && automaticLocation) return automaticLocation->location.countryCode;
  // Returns the preferred code even when it is absent, so a chosen name is not paired with the
  // flag of some other server.
  if (present(in_.preferred.name)) return in_.preferred.countryCode;
  if (automaticLocation) return automaticLocation->location.countryCode;
  return std::nullopt;
}

std::string HomeLocations::locationCityName() const {
  const bool ru = in_.l10n.isRussian();
  const std::string pickedAutomatically = ru ? "Выбрано автоматически" : "Picked automatically";
  if (in_.usesPrivateServer) return ru ? "Маршруты из конфигурации" : "Routes from configuration";
  const auto automaticLocation = automatic();
  const auto subtitle = present(in_.preferred.subtitle);
  const auto city = present(in_.snapshot.city);
  // Dereferences both the location and its city, so it may be called only after both have been
  // checked.
  auto automaticCity = [&] {
    return std::string(ru ? "Автовыбор · " : "Automatic · ") +
           vpn::localizedVpnCityName(in_.l10n, *automaticLocation->city);
  };
  const bool connected = in_.snapshot.phase == tunnel::TunnelPhase::connected;
  // Also taken when connected to a server the catalogue cannot place, as there is then no location
  // to hold the preference against.
  if (!connected || !automaticLocation) {
    if (subtitle) return *subtitle;
    if (city) return vpn::localizedVpnCityName(in_.l10n, *city);
    if (!automaticLocation) {
      if (present(in_.snapshot.country)) return pickedAutomatically;
      return ru ? "Подберём локацию сами" : "We pick the location for you";
    }
    if (automaticLocation->city) return automaticCity();
    return pickedAutomatically;
  }
  // The subtitle describes the preferred location, so once connected it may show only if the
  // tunnel really ends in that country. With "DE" preferred and "NL" reached, the snapshot's city
  // is tried instead.
  const bool preferredIsHere =
      in_.preferred.countryCode && normalizedCode(*in_.preferred.countryCode) ==
                                       normalizedCode(automaticLocation->location.countryCode);
  if (subtitle && preferredIsHere) return *subtitle;
  if (city) return vpn::localizedVpnCityName(in_.l10n, *city);
  if (automaticLocation->city) return automaticCity();
  return pickedAutomatically;
}

std::optional<std::string> HomeLocations::connectedLocationLabel() const {
  const auto displayName = present(in_.snapshot.serverDisplayName);
  const auto rawCountry = present(in_.snapshot.country);
  const auto city = present(in_.snapshot.city);
  std::optional<std::string> country;
  if (rawCountry) {
    country = std::string(trimSpace(vpn::localizedVpnRuntimeCountryName(in_.l10n, *rawCountry)));
  }
  // Without a server name the label is the place alone: "Berlin, Germany", just "Berlin", or
  // "Germany · city not specified".
  if (!displayName) {
    if (!country && !city) return std::nullopt;
    if (!country) return city;
    if (city) return *city + ", " + *country;
    return *country + (in_.l10n.isRussian() ? " · город не указан" : " · city not specified");
  }
  std::optional<std::string> place;
  if (city && country) {
    place = *city + ", " + *country;
  } else {
    place = city ? city : country;
  }
  // A server named after its city would repeat it, so "Berlin" gives "Berlin, Germany" and not
  // "Berlin · Berlin, Germany".
  if (city && samePresentationLabel(*city, *displayName)) return place;
  // The name is compared with the translated and the raw country, because a server called
  // "Germany" must also be recognised when the interface shows "Германия". rawCountry is set
  // whenever country is.
  if (!city && country &&
      (samePresentationLabel(*displayName, *country) ||
       samePresentationLabel(*displayName, *rawCountry))) {
    return country;
  }
  if (place) return *displayName + " · " + *place;
  return displayName;
}

std::optional<std::string> HomeLocations::automaticChoiceLabel() const {
  // An explicit choice leaves no automatic one to describe.
  if (present(in_.preferred.name)) return std::nullopt;
  const auto automaticLocation = automatic();
  if (!automaticLocation) return std::nullopt;
  std::string label = vpn::localizedVpnCountryName(in_.l10n, automaticLocation->location);
  if (automaticLocation->city) {
    label += " · " + vpn::localizedVpnCityName(in_.l10n, *automaticLocation->city);
  }
  return label;
}

std::optional<std::string> HomeLocations::automaticCountryCode() const {
  const auto automaticLocation = automatic();
  if (!automaticLocation) return std::nullopt;
  return automaticLocation->location.countryCode;
}

std::vector<HomeQuickLocation> HomeLocations::quickLocations() const {
  std::vector<HomeQuickLocation> chips;
  if (!in_.supportsLocationChoice || !in_.catalog) return chips;
  const auto current = locationCountryCode();
  const std::optional<std::string> currentCode =
      current ? std::optional<std::string>(normalizedCode(*current)) : std::nullopt;
  std::set<std::string> seen;
  std::set<std::string> favorites;
  for (const auto& f : in_.savedLocations.favorites) favorites.insert(normalizedCode(f));

  // A chip for the code unless it is malformed, repeated or not selectable now.
  auto offer = [&](std::string_view raw, const vpn::VpnCatalogLocation* known) {
    // The length check comes before the insert, so a malformed code is not remembered. An
    // unavailable one is, and a later repeat of it is dropped here too.
    const std::string code = normalizedCode(raw);
    if (characterCount(code) != 2 || !seen.insert(code).second) return;
    std::optional<vpn::VpnCatalogLocation> location =
        known ? std::optional<vpn::VpnCatalogLocation>(*known)
              : in_.catalog->locationForCountryCode(code);
    if (!location || location->status == vpn::VpnLocationStatus::unavailable) return;
    chips.push_back(HomeQuickLocation{code, vpn::localizedVpnCountryName(in_.l10n, *location),
                                      currentCode == code, favorites.count(code) != 0});
  };

  // Favourites precede recents, so a code found in both keeps its favourite's place.
  std::vector<std::string> candidates = in_.savedLocations.favorites;
  candidates.insert(candidates.end(), in_.savedLocations.recents.begin(),
                    in_.savedLocations.recents.end());
  for (const auto& candidate : candidates) {
    // Counts accepted chips, not candidates: skipped codes do not use up one of the four places.
    if (chips.size() >= 4) break;
    offer(candidate, nullptr);
  }
  // The catalogue fills up to three chips, not four. Two saved chips gain one more, while three or
  // four are left alone.
  if (chips.size() < 3) {
    std::vector<vpn::VpnCatalogLocation> ranked;
    for (auto& l : in_.catalog->locations()) {
      if (l.status != vpn::VpnLocationStatus::unavailable) ranked.push_back(std::move(l));
    }
    auto rank = [](const vpn::VpnCatalogLocation& l) {
      const bool ready =
          l.status == vpn::VpnLocationStatus::available && l.selectableServerCount > 0;
      // Tuples compare from left to right: readiness, then load, latency and name. A ready
      // location at 20 percent load comes before a ready one at 30, and both come before one that
      // is not ready at 5. Missing figures sort as 100 and 999999, behind better known values.
      return std::make_tuple(ready ? 0 : 1, l.minLoadPercent.value_or(100),
                             l.minLatencyMs.value_or(999999), l.displayName);
    };
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    for (const auto& location : ranked) {
      if (chips.size() >= 3) break;
      // Passes the ranked entry itself, which saves a second catalogue lookup.
      offer(location.countryCode, &location);
    }
  }
  return chips;
}

}  // namespace clientcore::home

size_t std::hash<clientcore::home::HomeQuickLocation>::operator()(
    const clientcore::home::HomeQuickLocation& q) const noexcept {
  // Multiplying by 31 between fields makes their order matter. From a running value of 10, a
  // current chip that is no favourite ends at 9641, and a favourite that is not current at 9611.
  // Equal chips must hash equally, so a field that equality ignores must not be added.
  size_t h = std::hash<std::string>()(q.countryCode);
  h = h * 31 + std::hash<std::string>()(q.label);
  h = h * 31 + (q.isCurrent ? 1 : 0);
  return h * 31 + (q.isFavorite ? 1 : 0);
}
