/*
 * Writes a plan price in the locale's currency form, choosing the number of decimals from the
 * amount itself.
 */
#include "client/src/features/plans/application/plan_money.h"

#include "client/src/core/localization/locale_format.h"

namespace clientcore::plans {

std::string formatPlanMoney(std::string_view languageTag, std::string_view currencyCode,
                            int64_t amountMinor) {
  // 19900 gives 0 decimals, 19905 gives 2.
  const int decimals = amountMinor % 100 == 0 ? 0 : 2;
  return localization::formatCurrencyAmount(languageTag, currencyCode, amountMinor, decimals);
}

}  // namespace clientcore::plans
