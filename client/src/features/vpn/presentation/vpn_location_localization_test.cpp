/*
 * Checks which country, city, status and subtitle texts come out in English and in Russian. Each
 * test holds a table of inputs with the text expected in both languages and runs its rows through
 * the function under test, once per language. The rows mix inputs that are recognised with inputs
 * that must come back as given, so a change to a fallback fails here just as a changed translation
 * does. Tests that need a catalog entry build it through locationOf.
 */
#include "client/src/features/vpn/presentation/vpn_location_localization.h"

#include <gtest/gtest.h>

namespace clientcore::vpn {
namespace {

TEST(VpnRuntimeCountryNameTest, KnownCodesAndNamesInAnyCase) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  struct Case {
    std::string input;
    std::string english;
    std::string russian;
  };
  // Unrecognised text returns byte for byte: "Japan " keeps its trailing blank, although
  // "Netherlands " is matched with the blank ignored. "Germany, Berlin" shows that the whole text
  // has to match, not just its beginning. The upper-case Cyrillic row needs case folding beyond
  // ASCII, and the last row is not valid UTF-8, so folding has to cope with it and give the same
  // two bytes back.
  const Case cases[] = {
      {"Germany", "Germany", "Германия"},
      {"Германия", "Germany", "Германия"},
      {"ГЕРМАНИЯ", "Germany", "Германия"},
      {"de", "Germany", "Германия"},
      {" DE ", "Germany", "Германия"},
      {"Netherlands ", "Netherlands", "Нидерланды"},
      {"united kingdom", "United Kingdom", "Великобритания"},
      {"сша", "United States", "США"},
      {"gb", "United Kingdom", "Великобритания"},
      {"lv", "Latvia", "Латвия"},
      {"fi", "Finland", "Финляндия"},
      {"PL", "Poland", "Польша"},
      {"ru", "Russia", "Россия"},
      {"Japan ", "Japan ", "Japan "},
      {"Germany, Berlin", "Germany, Berlin", "Germany, Berlin"},
      {"", "", ""},
      {"\xff\xfe", "\xff\xfe", "\xff\xfe"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same expectation lines.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(localizedVpnRuntimeCountryName(en, c.input), c.english);
    EXPECT_EQ(localizedVpnRuntimeCountryName(ru, c.input), c.russian);
  }
}

// Sets just the four fields these tests vary. The strings come by value and are moved in, so a
// table row keeps its own copies for the expectations.
VpnCatalogLocation locationOf(std::string code, std::string displayName, int64_t cities,
                              VpnLocationStatus status) {
  VpnCatalogLocation location;
  location.countryCode = std::move(code);
  location.displayName = std::move(displayName);
  location.cityCount = cities;
  location.status = status;
  return location;
}

TEST(VpnLocationNamesTest, CountryNamesByCodeElseDisplayName) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  struct Case {
    std::string code;
    std::string displayName;
    std::string english;
    std::string russian;
  };
  // A recognised code wins over the display name: "DE" reads "Germany" in English even though the
  // display name is Russian. The three-letter "deu" is not a known code, and the upper-case "DEU"
  // it yields proves that the result is the display name and not the code.
  const Case cases[] = {
      {" pl ", "PL", "Poland", "Польша"},
      {"DE", "Германия", "Germany", "Германия"},
      {"gb", "GB", "United Kingdom", "Великобритания"},
      {"JP", "JP", "JP", "JP"},
      {"deu", "DEU", "DEU", "DEU"},
      {"", "", "", ""},
      {"ДЕ", "ДЕ", "ДЕ", "ДЕ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto location = locationOf(c.code, c.displayName, 1, VpnLocationStatus::available);
    EXPECT_EQ(localizedVpnCountryName(en, location), c.english);
    EXPECT_EQ(localizedVpnCountryName(ru, location), c.russian);
  }
}

TEST(VpnLocationNamesTest, CityKeysAndNames) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  struct Case {
    std::string city;
    std::string key;
    std::string english;
    std::string russian;
  };
  // "Zürich" becomes "z_rich" because ü is one run outside a-z, and "Рига" is a single run, hence
  // "_". The blanks around "  BERLIN " leave no "_" behind, so they are dropped before runs are
  // replaced. A key without a name gives the city back in its original spelling, never the key.
  const Case cases[] = {
      {"New York", "new_york", "New York", "Нью-Йорк"},
      {"  BERLIN ", "berlin", "Berlin", "Берлин"},
      {"kansas-city", "kansas_city", "Kansas City", "Канзас-Сити"},
      {"Kansas  City", "kansas_city", "Kansas City", "Канзас-Сити"},
      {"Zürich", "z_rich", "Zürich", "Zürich"},
      {"Tokyo", "tokyo", "Tokyo", "Tokyo"},
      {"Рига", "_", "Рига", "Рига"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.city);
    EXPECT_EQ(vpnCityKey(c.city), c.key);
    EXPECT_EQ(localizedVpnCityName(en, c.city), c.english);
    EXPECT_EQ(localizedVpnCityName(ru, c.city), c.russian);
  }
}

TEST(VpnLocationNamesTest, StatusLabelsAndSubtitles) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  EXPECT_EQ(localizedVpnLocationStatusLabel(en, VpnLocationStatus::available), "Available");
  EXPECT_EQ(localizedVpnLocationStatusLabel(en, VpnLocationStatus::degraded), "Limited");
  EXPECT_EQ(localizedVpnLocationStatusLabel(en, VpnLocationStatus::unavailable), "Unavailable");
  EXPECT_EQ(localizedVpnLocationStatusLabel(ru, VpnLocationStatus::available), "Доступна");
  EXPECT_EQ(localizedVpnLocationStatusLabel(ru, VpnLocationStatus::degraded), "Нестабильна");
  EXPECT_EQ(localizedVpnLocationStatusLabel(ru, VpnLocationStatus::unavailable), "Недоступна");

  struct Case {
    int64_t cities;
    VpnLocationStatus status;
    std::string english;
    std::string russian;
  };
  // A count of 0 or 1 is not shown; numbers start at 2. The degraded row reads like a plain
  // available one, so that status does not alter the line. Unavailable replaces the whole text for
  // one city but is appended to the count for three.
  const Case cases[] = {
      {0, VpnLocationStatus::available, "We pick the location for you", "Подберём локацию сами"},
      {1, VpnLocationStatus::degraded, "We pick the location for you", "Подберём локацию сами"},
      {2, VpnLocationStatus::available, "2 cities", "Городов: 2"},
      {1, VpnLocationStatus::unavailable, "Unavailable now", "Сейчас недоступна"},
      {3, VpnLocationStatus::unavailable, "3 cities • unavailable", "Городов: 3 • недоступно"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    const auto location = locationOf("DE", "Германия", c.cities, c.status);
    EXPECT_EQ(localizedVpnLocationSubtitle(en, location), c.english);
    EXPECT_EQ(localizedVpnLocationSubtitle(ru, location), c.russian);
  }
}

}  // namespace
}  // namespace clientcore::vpn
