/*
 * Checks the English and Russian message tables against literal expected text: plural forms,
 * composed messages, city names, and how a locale string leads to a table. The plural cases run
 * both tables over the same numbers, while the later tests go from Locale::parse through the
 * lookup, the delegate and the fallback. The tests share no state.
 */
#include "client/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace clientcore::l10n {
namespace {

TEST(AppLocalizationsTest, PluralFormsByLanguage) {
  AppLocalizationsEn en;
  AppLocalizationsRu ru;
  struct Case {
    int64_t n;
    std::string enSites;
    std::string ruSites;
    std::string ruDays;
    std::string ruDevices;
  };
  // Russian picks its form from the last two digits: 1 and 21 take the singular, 3 and 22 the few
  // form, while 5, 11, 12 and 111 take the many form, because endings 11 to 14 override the last
  // digit. English has the singular for 1 alone, so 21 stays plural.
  const Case cases[] = {
      {0, "0 sites", "0 сайтов", "0 дней", "0 устройств"},
      {1, "1 site", "1 сайт", "1 день", "1 устройство"},
      {3, "3 sites", "3 сайта", "3 дня", "3 устройства"},
      {5, "5 sites", "5 сайтов", "5 дней", "5 устройств"},
      {11, "11 sites", "11 сайтов", "11 дней", "11 устройств"},
      {12, "12 sites", "12 сайтов", "12 дней", "12 устройств"},
      {21, "21 sites", "21 сайт", "21 день", "21 устройство"},
      {22, "22 sites", "22 сайта", "22 дня", "22 устройства"},
      {111, "111 sites", "111 сайтов", "111 дней", "111 устройств"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(en.siteRulesCount(c.n), c.enSites);
    EXPECT_EQ(ru.siteRulesCount(c.n), c.ruSites);
    EXPECT_EQ(ru.plansTrialDays(c.n), c.ruDays);
    EXPECT_EQ(ru.plansDevices(c.n), c.ruDevices);
  }
  EXPECT_EQ(en.plansDevices(1), "1 device");
  EXPECT_EQ(en.plansTrialDays(7), "7 days");
}

TEST(AppLocalizationsTest, ComposedAndSelectMessages) {
  AppLocalizationsEn en;
  AppLocalizationsRu ru;
  EXPECT_EQ(ru.plansPerDays("299 ₽", 30), "299 ₽ за 30 дней");
  EXPECT_EQ(en.plansPerDays("$5", 30), "$5 for 30 days");
  EXPECT_EQ(en.splitTunnelDomesticPreset(1), "Russian apps without VPN · 1");
  EXPECT_EQ(en.splitTunnelDomesticPreset(5), "Russian apps without VPN · 5");
  EXPECT_EQ(ru.splitTunnelDomesticPreset(5), "Российские приложения без VPN · 5");
  EXPECT_EQ(ru.vpnCityName("kansas_city"), "Канзас-Сити");
  EXPECT_EQ(en.vpnCityName("new_york"), "New York");
  // A key without a translation comes back unchanged.
  EXPECT_EQ(en.vpnCityName("tokyo"), "tokyo");
  EXPECT_EQ(ru.vpnCityName("London"), "London") << "keys are compared exactly";
  EXPECT_EQ(en.appTitle(), "Vantorell");
  EXPECT_EQ(ru.appTitle(), "Vantorell");
}

TEST(AppLocalizationsTest, LookupDelegateAndFallback) {
  EXPECT_EQ(lookupAppLocalizations(Locale::parse("en_US.UTF-8"))->localeName(), "en");
  EXPECT_TRUE(lookupAppLocalizations(Locale::parse("ru-RU"))->isRussian());
  try {
    // The old code iw is turned into he while parsing, so the message asserted below names he.
    lookupAppLocalizations(Locale::parse("iw"));
    FAIL() << "expected a failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "AppLocalizations.delegate failed to load unsupported locale \"he\""))
        << e.what();
  }
  AppLocalizationsDelegate delegate;
  EXPECT_TRUE(delegate.isSupported(Locale::parse("ru_BY")));
  EXPECT_FALSE(delegate.isSupported(Locale::parse("de")));
  EXPECT_FALSE(delegate.shouldReload(delegate));
  EXPECT_TRUE(l10nOrFallback(nullptr).isRussian()) << "no table in scope: Russian";
  AppLocalizationsEn en;
  // Addresses are compared: a given table must be handed back itself, not an equal one.
  EXPECT_EQ(&l10nOrFallback(&en), &en);
}

TEST(AppLocalizationsTest, LocaleParsing) {
  EXPECT_EQ(Locale::parse("sr_Latn_RS").languageTag(), "sr-Latn-RS");
  // The encoding and modifier suffixes are dropped, leaving language and region.
  EXPECT_EQ(Locale::parse("ru_RU.UTF-8@euro").languageTag(), "ru-RU");
  EXPECT_EQ(Locale::parse("C").languageCode, "");
  EXPECT_EQ(Locale::parse("mo").languageCode, "ro");
}

}  // namespace
}  // namespace clientcore::l10n
