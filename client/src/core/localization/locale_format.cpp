/*
 * Formats money and dates through ICU for a given language tag and returns UTF-8. ICU reports
 * errors through a status value, not exceptions, and the code here turns them into a fallback:
 * root locale data for a bad tag, the plain number for a bad currency, or an empty string when
 * formatting itself fails.
 */
#include "client/src/core/localization/locale_format.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace clientcore::localization {
namespace {

icu::Locale localeFor(std::string_view languageTag) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(
      icu::StringPiece(languageTag.data(), static_cast<int32_t>(languageTag.size())), status);
  if (U_FAILURE(status)) return icu::Locale::getRoot();
  return locale;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string formatWithSkeleton(std::string_view languageTag, base::time::UtcMicros instant,
                               const char16_t* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createInstanceForSkeleton(skeleton, localeFor(languageTag), status));
  if (U_FAILURE(status) || !format) return {};
  // UDate counts milliseconds since the epoch, so the finer part of the instant is dropped.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  return utf8(text);
}

}  // namespace

std::string formatCurrencyAmount(std::string_view languageTag, std::string_view currencyCode,
                                 int64_t hundredths, int fractionDigits) {
  using namespace icu::number;
  const auto precision = Precision::fixedFraction(std::clamp(fractionDigits, 0, 6));
  // The scale divides by 100 inside ICU: 1234550 with 2 digits is formatted as 12345.50, and 19999
  // with 0 digits rounds to 200.
  auto base = NumberFormatter::withLocale(localeFor(languageTag))
                  .scale(Scale::powerOfTen(-2))
                  .precision(precision);
  UErrorCode status = U_ZERO_ERROR;
  icu::CurrencyUnit unit(
      icu::StringPiece(currencyCode.data(), static_cast<int32_t>(currencyCode.size())), status);
  if (U_SUCCESS(status)) {
    auto text = base.unit(unit).formatInt(hundredths, status).toString(status);
    if (U_SUCCESS(status)) return utf8(text);
  }
  // ICU calls do nothing once status holds a failure, so it must be cleared before the plain
  // number is tried.
  status = U_ZERO_ERROR;
  auto number = utf8(base.formatInt(hundredths, status).toString(status));
  if (U_FAILURE(status)) return {};
  if (currencyCode.empty()) return number;
  return number + " " + std::string(currencyCode);
}

std::string formatYearMonthDayDate(std::string_view languageTag, base::time::UtcMicros instant) {
  // A skeleton names the wanted fields; ICU picks their order and punctuation for the language.
  return formatWithSkeleton(languageTag, instant, u"yMMMd");
}

std::string formatMonthDayDate(std::string_view languageTag, base::time::UtcMicros instant) {
  return formatWithSkeleton(languageTag, instant, u"MMMMd");
}

}  // namespace clientcore::localization
