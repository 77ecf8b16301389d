/*
 * Turns catalog countries, cities and statuses into the Russian or English text shown to the user.
 * Country text is looked up in a table built from codes and both languages' names, which leads to
 * a code and then to that code's label row. Names that are not known fall back to the text the
 * caller or the catalog supplied.
 */
#include "client/src/features/vpn/presentation/vpn_location_localization.h"

#include <glib.h>

#include <array>
#include <unordered_map>

#include "base/text/text.h"
#include "client/src/features/vpn/data/vpn_country_names.h"

namespace clientcore::vpn {
namespace {

// Russian names must match in capitals too, so lower-casing follows Unicode rather than ASCII.
std::string unicodeLower(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8, so other bytes get ASCII lowering only. The length is passed
  // because a string_view need not end in a null.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return base::text::asciiLower(text);
  }
  // GLib allocates the result, so it is copied and then released with g_free.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// Codes first, then English names, then Russian names; a later key replaces an earlier one.
const std::unordered_map<std::string, std::string_view>& knownCountryLabels() {
  // Built once on first use and kept for the life of the process, so returned references stay
  // valid.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, std::string_view>();
    for (const auto& row : kCountryLabels) (*t)[unicodeLower(row.code)] = row.code;
    for (const auto& row : kCountryLabels) (*t)[unicodeLower(row.english)] = row.code;
    for (const auto& row : kCountryLabels) (*t)[unicodeLower(row.russian)] = row.code;
    return t;
  }();
  return *table;
}

// Compares exactly; callers pass a table code or upper-case the text first.
const CountryLabel* countryLabel(std::string_view code) {
  for (const auto& row : kCountryLabels) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

std::string_view inLanguage(const l10n::AppLocalizations& l10n, const CountryLabel& row) {
  return l10n.isRussian() ? row.russian : row.english;
}

}  // namespace

std::string localizedVpnRuntimeCountryName(const l10n::AppLocalizations& l10n,
                                           std::string_view text) {
  const auto& known = knownCountryLabels();
  auto hit = known.find(unicodeLower(base::text::trimSpace(text)));
  // Unknown text is returned as given, untrimmed and in its own case.
  if (hit == known.end()) return std::string(text);
  const CountryLabel* row = countryLabel(hit->second);
  return row != nullptr ? std::string(inLanguage(l10n, *row)) : std::string(text);
}

std::string localizedVpnCountryName(const l10n::AppLocalizations& l10n,
                                    const VpnCatalogLocation& location) {
  const CountryLabel* row =
      countryLabel(base::text::asciiUpper(base::text::trimSpace(location.countryCode)));
  return row != nullptr ? std::string(inLanguage(l10n, *row)) : location.displayName;
}

// Each run of characters outside a to z becomes one underscore: "St. Petersburg" gives
// "st_petersburg", "Frankfurt 2" gives "frankfurt_", and a name wholly in Cyrillic gives "_".
std::string vpnCityKey(std::string_view city) {
  const std::string lowered = unicodeLower(base::text::trimSpace(city));
  std::string key;
  key.reserve(lowered.size());
  bool inRun = false;
  for (char c : lowered) {
    if (c >= 'a' && c <= 'z') {
      key.push_back(c);
      inRun = false;
    } else if (!inRun) {
      key.push_back('_');
      inRun = true;
    }
  }
  return key;
}

std::string localizedVpnCityName(const l10n::AppLocalizations& l10n, std::string_view city) {
  const std::string key = vpnCityKey(city);
  std::string named = l10n.vpnCityName(key);
  // Getting the key back is taken to mean there is no translation, so the original city text is
  // shown.
  return named == key ? std::string(city) : named;
}

std::string localizedVpnLocationStatusLabel(const l10n::AppLocalizations& l10n,
                                            VpnLocationStatus status) {
  const bool ru = l10n.isRussian();
  switch (status) {
    case VpnLocationStatus::available:
      return ru ? "Доступна" : "Available";
    case VpnLocationStatus::degraded:
      return ru ? "Нестабильна" : "Limited";
    case VpnLocationStatus::unavailable:
      return ru ? "Недоступна" : "Unavailable";
  }
  // Reached only if the status holds a value outside the enumerators.
  return ru ? "Недоступна" : "Unavailable";
}

std::string localizedVpnLocationSubtitle(const l10n::AppLocalizations& l10n,
                                         const VpnCatalogLocation& location) {
  const bool ru = l10n.isRussian();
  // The count is shown from two cities up: 3 gives "3 cities", while 0 or 1 gives the general
  // sentence.
  const bool several = location.cityCount >= 2;
  const std::string count = std::to_string(location.cityCount);
  if (isSelectable(location.status)) {
    if (!several) return ru ? "Подберём локацию сами" : "We pick the location for you";
    return ru ? "Городов: " + count : count + " cities";
  }
  if (!several) return ru ? "Сейчас недоступна" : "Unavailable now";
  return ru ? "Городов: " + count + " • недоступно" : count + " cities • unavailable";
}

}  // namespace clientcore::vpn
