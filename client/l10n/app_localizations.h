#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"

namespace clientcore::l10n {

// A platform locale reduced to what string tables need. Deprecated language codes come back as
// their preferred values ("iw" is "he").
struct Locale {
  std::string languageCode;
  std::string scriptCode;
  std::string countryCode;

  // Reads "ru", "ru-RU", "ru_RU.UTF-8", "sr-Latn-RS"; the POSIX names "C" and "POSIX" give an
  // empty language.
  static Locale parse(std::string_view tag);
  // "ru", "ru-RU", "sr-Latn-RS".
  std::string languageTag() const;
};

// The supported locales, in order of preference when nothing matches.
inline const std::vector<std::string> kSupportedLocales = {"en", "ru"};

enum class PluralCategory { one, few, many, other };
// CLDR plural categories of non-negative integer counts; 1 is always "one".
PluralCategory englishPlural(int64_t count);
PluralCategory russianPlural(int64_t count);

// The wording of one language: its plural rule and the pieces its messages are made of.
struct LanguageTable;

// The client's string table: the language, and the messages that take parameters. One table per
// language; screens test isRussian() to pick their own wording.
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;

  const std::string& localeName() const { return localeName_; }
  bool isRussian() const { return localeName_ == "ru"; }

  std::string appTitle() const { return "Vantorell"; }
  std::string siteRulesCount(int64_t count) const;
  std::string plansTrialDays(int64_t days) const;
  std::string plansDevices(int64_t devices) const;
  std::string plansPerDays(std::string_view price, int64_t days) const;
  std::string splitTunnelDomesticPreset(int64_t count) const;
  // A city's display name; an unlisted key (compared exactly) is given back as it is.
  std::string vpnCityName(std::string_view key) const;

 protected:
  AppLocalizations(std::string localeName, const LanguageTable& table)
      : localeName_(std::move(localeName)), table_(table) {}

 private:
  std::string localeName_;
  const LanguageTable& table_;
};

class AppLocalizationsEn final : public AppLocalizations {
 public:
  AppLocalizationsEn();
};

class AppLocalizationsRu final : public AppLocalizations {
 public:
  AppLocalizationsRu();
};

// The table of a locale's language; std::invalid_argument for a language other than English and
// Russian.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const Locale& locale);

// What the screens' table look-up falls back to when no table is in scope: Russian.
const AppLocalizations& l10nOrFallback(const AppLocalizations* scoped);

// What the view toolkit asks of the client's tables.
class AppLocalizationsDelegate {
 public:
  bool isSupported(const Locale& locale) const;
  base::async::Future<std::shared_ptr<AppLocalizations>> load(const Locale& locale) const;
  bool shouldReload(const AppLocalizationsDelegate&) const { return false; }
};

}  // namespace clientcore::l10n
