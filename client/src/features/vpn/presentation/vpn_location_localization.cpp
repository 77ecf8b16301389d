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
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return base::text::asciiLower(text);
  }
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// Codes first, then English names, then Russian names; a later key replaces an earlier one.
const std::unordered_map<std::string, std::string_view>& knownCountryLabels() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, std::string_view>();
    for (const auto& row : kCountryLabels) (*t)[unicodeLower(row.code)] = row.code;
    for (const auto& row : kCountryLabels) (*t)[unicodeLower(row.english)] = row.code;
    for (const auto& row : kCountryLabels) (*t)[unicodeLower(row.russian)] = row.code;
    return t;
  }();
  return *table;
}

}  // namespace

std::string localizedVpnRuntimeCountryName(const l10n::AppLocalizations& l10n,
                                           std::string_view text) {
  const auto& known = knownCountryLabels();
  auto hit = known.find(unicodeLower(base::text::trimSpace(text)));
  if (hit == known.end()) return std::string(text);
  for (const auto& row : kCountryLabels) {
    if (row.code == hit->second) return std::string(l10n.isRussian() ? row.russian : row.english);
  }
  return std::string(text);
}

}  // namespace clientcore::vpn
