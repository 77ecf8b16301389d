#pragma once

// The countries the client names itself, in English and Russian; any other country is shown by
// its code.

#include <array>
#include <string_view>

namespace clientcore::vpn {

struct CountryLabel {
  std::string_view code;
  std::string_view english;
  std::string_view russian;
};

inline constexpr std::array<CountryLabel, 8> kCountryLabels = {{
    {"LV", "Latvia", "Латвия"},
    {"DE", "Germany", "Германия"},
    {"NL", "Netherlands", "Нидерланды"},
    {"RU", "Russia", "Россия"},
    {"PL", "Poland", "Польша"},
    {"FI", "Finland", "Финляндия"},
    {"US", "United States", "США"},
    {"GB", "United Kingdom", "Великобритания"},
}};

}  // namespace clientcore::vpn
