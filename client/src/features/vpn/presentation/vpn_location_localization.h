#pragma once

#include <string>
#include <string_view>

#include "client/l10n/app_localizations.h"

namespace clientcore::vpn {

// A country the tunnel reported as free text, named in the current language when the text is a
// known code or a known English or Russian name (any letter case, blanks around ignored);
// otherwise the text as given.
std::string localizedVpnRuntimeCountryName(const l10n::AppLocalizations& l10n,
                                           std::string_view text);

}  // namespace clientcore::vpn
