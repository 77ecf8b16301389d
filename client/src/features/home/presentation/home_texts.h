#pragma once

// The home's own wording: each text exists in English and Russian, and the current table picks.

#include <string>
#include <string_view>

#include "client/l10n/app_localizations.h"

namespace clientcore::home {

inline std::string homeText(const l10n::AppLocalizations& l10n, std::string_view en,
                            std::string_view ru) {
  return std::string(l10n.isRussian() ? ru : en);
}

}  // namespace clientcore::home
