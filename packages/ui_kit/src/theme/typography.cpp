/*
 * Builds the kit's text styles and writes their pixel lengths as style sheet points. The text
 * theme fills every role from one table in a single colour, and the data styles are then derived
 * from its body roles. Styles are plain values: each variant is a changed copy, so the theme it
 * came from stays as it was.
 */
#include "packages/ui_kit/src/theme/typography.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace brisel {
namespace {

BriselTextStyle role(int weight, double size, double height, double letterSpacing,
                     BriselColor color) {
  BriselTextStyle s;
  s.weight = weight;
  s.size = size;
  s.height = height;
  s.letterSpacing = letterSpacing;
  s.color = color;
  return s;
}

// Weight, height and colour carry over from the base. Height is a multiple, so the line shrinks
// with the size: bodyMedium at 15 px has 21.75 px lines, its 13 px data variant 18.85.
BriselTextStyle mono(BriselTextStyle base, double size) {
  base.family = kDataFamily;
  base.size = size;
  base.letterSpacing = 0;
  base.tabularFigures = true;
  return base;
}

}  // namespace

std::string cssTextLength(double pixels) {
  // Ten-thousandths of a point hold every kit length exactly (a hundredth of a pixel is 0.0075
  // pt), written without the locale's decimal separator.
  const long units = std::lround(pixels * 0.75 * 10000);
  // Trailing zeros are dropped: 12.5 px is 93750 units, whole 9 and fraction 3750, which becomes
  // 375 in three digits, hence 9.375pt.
  long fraction = std::labs(units) % 10000;
  int digits = 4;
  while (fraction != 0 && fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  char text[40];
  // Written apart because a small negative has a whole part of 0, which carries no sign: -0.85 px
  // is -6375 units, hence -0.6375pt.
  const char* sign = units < 0 ? "-" : "";
  if (fraction == 0) {
    std::snprintf(text, sizeof text, "%s%ldpt", sign, std::labs(units) / 10000);
  } else {
    // Padding to the remaining digits keeps leading zeros: 0.1 px is 750 units, reduced to 75 in
    // three digits, hence 0.075pt.
    std::snprintf(text, sizeof text, "%s%ld.%0*ldpt", sign, std::labs(units) / 10000, digits,
                  fraction);
  }
  return text;
}

std::string cssFontSize(double pixels) { return "font-size: " + cssTextLength(pixels) + ";"; }

// Letter spacing stays in its old pixels, while the line height, a multiple, follows the new size.
BriselTextStyle BriselTextStyle::withSize(double s) const {
  BriselTextStyle out = *this;
  out.size = s;
  return out;
}

BriselTextStyle BriselTextStyle::withWeight(int w) const {
  BriselTextStyle out = *this;
  out.weight = w;
  return out;
}

BriselTextStyle BriselTextStyle::withColor(BriselColor c) const {
  BriselTextStyle out = *this;
  out.color = c;
  return out;
}

std::string BriselTextStyle::fontFamilies() const {
  if (family == std::string_view(kDataFamily)) return "JetBrainsMono, JetBrains Mono, monospace";
  return family + ", sans-serif";
}

BriselTextTheme BriselTypography::textTheme(BriselColor c) {
  // The initialisers must keep the order in which BriselTextTheme declares its members. Size,
  // height and spacing are all doubles, so swapped arguments would still compile.
  return {
      .displayLarge = role(700, 34, 1.1, -0.85, c),
      .displayMedium = role(700, 30, 1.12, -0.7, c),
      .displaySmall = role(700, 26, 1.15, -0.55, c),
      .headlineLarge = role(600, 24, 1.2, -0.45, c),
      .headlineMedium = role(600, 20, 1.25, -0.3, c),
      .headlineSmall = role(600, 18, 1.25, -0.25, c),
      .titleLarge = role(600, 17, 1.3, -0.2, c),
      .titleMedium = role(600, 16, 1.3, -0.15, c),
      .titleSmall = role(600, 14, 1.3, -0.05, c),
      .bodyLarge = role(400, 16, 1.45, -0.1, c),
      .bodyMedium = role(400, 15, 1.45, -0.05, c),
      .bodySmall = role(400, 13, 1.4, 0, c),
      .labelLarge = role(600, 15, 1.25, -0.1, c),
      .labelMedium = role(500, 13, 1.3, 0, c),
      .labelSmall = role(500, 12, 1.3, 0.1, c),
  };
}

BriselTextStyle BriselTextThemeX::dataMono(const BriselTextTheme& theme) {
  return mono(theme.bodyMedium, 13);
}

BriselTextStyle BriselTextThemeX::dataMonoSmall(const BriselTextTheme& theme) {
  return mono(theme.bodySmall, 12);
}

BriselTextStyle BriselTextThemeX::dataMonoLarge(const BriselTextTheme& theme) {
  return mono(theme.bodyLarge, 14);
}

}  // namespace brisel
