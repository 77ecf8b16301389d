#include "packages/ui_kit/src/theme/typography.h"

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

BriselTextStyle mono(BriselTextStyle base, double size) {
  base.family = kDataFamily;
  base.size = size;
  base.letterSpacing = 0;
  base.tabularFigures = true;
  return base;
}

}  // namespace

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

}  // namespace brisel
