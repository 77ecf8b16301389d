#include "client/src/core/localization/locale_format.h"

#include <gtest/gtest.h>

#include "base/time/iso8601.h"

namespace clientcore::localization {
namespace {

// Mid-morning UTC: the same calendar day in every zone from UTC-10 to UTC+13.
base::time::UtcMicros at(const char* text) { return *base::time::parseIso8601(text); }

TEST(LocaleFormatTest, CurrencyAmountsTakeTheLocalesSymbolsGroupingAndDecimals) {
  struct Case {
    const char* locale;
    const char* currency;
    int64_t hundredths;
    int decimals;
    const char* want;
  };
  const Case cases[] = {
      {"en", "USD", 1234550, 2, "$12,345.50"},
      {"ru", "RUB", 1234550, 2, "12\u00a0345,50\u00a0\u20bd"},
      {"en", "EUR", 19900, 0, "\u20ac199"},
      {"ru", "USD", 19900, 0, "199\u00a0$"},
      // A rounding of hundredths that are not shown.
      {"en", "USD", 19999, 0, "$200"},
      // A well-formed code without locale data is written as the code.
      {"en", "XQQ", 19900, 0, "XQQ\u00a0199"},
      {"ru", "XQQ", 19900, 0, "199\u00a0XQQ"},
      // Text that cannot be a currency code follows the number.
      {"en", "EURO", 19900, 0, "199 EURO"},
      {"en", "", 19900, 0, "199"},
      // An unknown language gets the root data rather than failing.
      {"zz", "USD", 19900, 0, "$\u00a0199"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatCurrencyAmount(c.locale, c.currency, c.hundredths, c.decimals), c.want)
        << c.locale << " " << c.currency << " " << c.hundredths;
  }
}

TEST(LocaleFormatTest, DatesInBothLanguages) {
  const auto instant = at("2026-12-19T10:00:00Z");
  EXPECT_EQ(formatYearMonthDayDate("en", instant), "Dec 19, 2026");
  EXPECT_EQ(formatYearMonthDayDate("ru", instant), "19 \u0434\u0435\u043a. 2026\u202f\u0433.");
  EXPECT_EQ(formatMonthDayDate("en", instant), "December 19");
  EXPECT_EQ(formatMonthDayDate("ru", instant), "19 \u0434\u0435\u043a\u0430\u0431\u0440\u044f");
}

}  // namespace
}  // namespace clientcore::localization
