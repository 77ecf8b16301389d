/*
 * Checks formatted plan prices against literal strings, by locale and currency.
 */
#include "client/src/features/plans/application/plan_money.h"

#include <gtest/gtest.h>

namespace clientcore::plans {
namespace {

TEST(PlanMoneyTest, WholeAmountsHaveNoDecimalsAndOthersExactlyTwo) {
  struct Case {
    const char* locale;
    const char* currency;
    int64_t minor;
    const char* want;
  };
  const Case cases[] = {
      {"en", "USD", 19900, "$199"},
      {"en", "USD", 19950, "$199.50"},
      {"en", "USD", 19905, "$199.05"},
      {"en", "USD", 0, "$0"},
      {"en", "EUR", 19950, "\u20ac199.50"},
      {"en", "RUB", 19900, "RUB\u00a0199"},
      {"ru", "RUB", 19900, "199\u00a0\u20bd"},
      {"ru", "RUB", 19950, "199,50\u00a0\u20bd"},
      {"ru", "RUB", 0, "0\u00a0\u20bd"},
      {"ru", "USD", 19950, "199,50\u00a0$"},
      {"ru", "EUR", 19900, "199\u00a0\u20ac"},
      {"ru", "BYN", 1250, "12,50\u00a0BYN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatPlanMoney(c.locale, c.currency, c.minor), c.want)
        << c.locale << " " << c.currency << " " << c.minor;
  }
}

}  // namespace
}  // namespace clientcore::plans
