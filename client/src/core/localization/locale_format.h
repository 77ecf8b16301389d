#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/time/iso8601.h"

// Every locale-data lookup of the client goes through here, so that one library (ICU) holds the
// symbols, digit grouping and month names of each language. The locale is a language tag such as
// "en" or "ru"; an unknown tag gets the library's root data.
namespace clientcore::localization {

// An amount given in hundredths of the currency's major unit, in the locale's currency form with
// the currency's usual symbol and exactly `fractionDigits` decimals (0..6). A code the locale
// data does not know is written as the code itself; text that is not a three-letter code follows
// the plain number.
std::string formatCurrencyAmount(std::string_view languageTag, std::string_view currencyCode,
                                 int64_t hundredths, int fractionDigits);

// The instant as a date in the local zone in the locale's abbreviated year, month and day form
// ("Dec 19, 2026", "19 дек. 2026 г.").
std::string formatYearMonthDayDate(std::string_view languageTag, base::time::UtcMicros instant);

// The instant as the month's name and the day in the local zone ("December 19", "19 декабря").
std::string formatMonthDayDate(std::string_view languageTag, base::time::UtcMicros instant);

}  // namespace clientcore::localization
