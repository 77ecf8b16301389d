#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clientcore::plans {

// A price of the service in the locale's currency form: the amount is in minor units (hundredths)
// and is shown without decimals when it is a whole number of major units, else with exactly two.
// Prices are only ever shown as the service gave them, never computed from one another.
std::string formatPlanMoney(std::string_view languageTag, std::string_view currencyCode,
                            int64_t amountMinor);

}  // namespace clientcore::plans
