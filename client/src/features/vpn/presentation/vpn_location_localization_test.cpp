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
    SCOPED_TRACE(c.input);
    EXPECT_EQ(localizedVpnRuntimeCountryName(en, c.input), c.english);
    EXPECT_EQ(localizedVpnRuntimeCountryName(ru, c.input), c.russian);
  }
}

}  // namespace
}  // namespace clientcore::vpn
