#pragma once

// The button label and description line of an update action in the screen's language, chosen by
// its presentation id; an action without one keeps its own texts.

#include <string>

#include "client/l10n/app_localizations.h"
#include "client/src/features/updates/application/update_cta.h"

namespace clientcore::updates {

std::string localizedUpdateCtaLabel(const l10n::AppLocalizations& l10n, const UpdateCta& cta);
std::string localizedUpdateCtaDescription(const l10n::AppLocalizations& l10n, const UpdateCta& cta);

}  // namespace clientcore::updates
