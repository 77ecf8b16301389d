#pragma once

// The texts the customer reads for a presentation, in the language of the string table: picked
// by the state code (compared exactly), falling back to the presentation's own Russian texts.

#include <string>

#include "client/l10n/app_localizations.h"
#include "client/src/features/product_truth/canonical_customer_presentation.h"

namespace clientcore::product_truth {

std::string localizedTitle(const CanonicalCustomerPresentation& presentation,
                           const l10n::AppLocalizations& l10n);
std::string localizedBody(const CanonicalCustomerPresentation& presentation,
                          const l10n::AppLocalizations& l10n);
std::string localizedCustomerRecoveryAction(const l10n::AppLocalizations& l10n,
                                            CustomerRecoveryAction action);

}  // namespace clientcore::product_truth
