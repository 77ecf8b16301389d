#pragma once

#include <string>
#include <string_view>

#include "client/l10n/app_localizations.h"
#include "client/src/features/vpn/data/vpn_catalog_location.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::vpn {

// A country the tunnel reported as free text, named in the current language when the text is a
// known code or a known English or Russian name (any letter case, blanks around ignored);
// otherwise the text as given.
std::string localizedVpnRuntimeCountryName(const l10n::AppLocalizations& l10n,
                                           std::string_view text);

// The catalog country in the current language when the client names it itself, else the
// catalog's display name.
std::string localizedVpnCountryName(const l10n::AppLocalizations& l10n,
                                    const VpnCatalogLocation& location);

// A city the catalog or tunnel reported as free text, by its localised name when the client knows
// it, else as given. The key is the lower-cased text with every run of other characters than a-z
// made one "_" ("New York" is "new_york").
std::string localizedVpnCityName(const l10n::AppLocalizations& l10n, std::string_view city);
std::string vpnCityKey(std::string_view city);

// "Available", "Limited" or "Unavailable".
std::string localizedVpnLocationStatusLabel(const l10n::AppLocalizations& l10n,
                                            VpnLocationStatus status);

// One line over a location's cities and whether it can be chosen.
std::string localizedVpnLocationSubtitle(const l10n::AppLocalizations& l10n,
                                         const VpnCatalogLocation& location);

}  // namespace clientcore::vpn
