#pragma once

#include <string>

#include "packages/ui_kit/src/theme/color_tokens.h"

namespace brisel {

inline constexpr const char* kTextFamily = "Inter";
inline constexpr const char* kDataFamily = "JetBrainsMono";

// One text role. Height is a multiple of the size; its extra space is split evenly above and
// below the text. Sizes and letter spacing are logical pixels at the usual 96 DPI font
// resolution; text grows with the desktop's resolution (its large-text setting).
struct BriselTextStyle {
  std::string family = kTextFamily;
  int weight = 400;
  double size = 14;
  double height = 1.0;
  double letterSpacing = 0;
  BriselColor color;
  bool tabularFigures = false;

  BriselTextStyle withSize(double s) const;
  BriselTextStyle withWeight(int w) const;
  BriselTextStyle withColor(BriselColor c) const;

  // The families to hand to the text renderer: Debian names the data font "JetBrains Mono".
  std::string fontFamilies() const;

  bool operator==(const BriselTextStyle&) const = default;
};

// A text length (a font size, a letter spacing) for a style sheet. GTK keeps pixels as they are
// but scales points by the font resolution, so the kit writes its pixels at 96 DPI as points:
// the same size at 96 DPI, 1.5 times it at the desktop's large text.
std::string cssTextLength(double pixels);

// The same for a font size declaration: "font-size: 8.25pt;" for 11 pixels.
std::string cssFontSize(double pixels);

struct BriselTextTheme {
  BriselTextStyle displayLarge;
  BriselTextStyle displayMedium;
  BriselTextStyle displaySmall;
  BriselTextStyle headlineLarge;
  BriselTextStyle headlineMedium;
  BriselTextStyle headlineSmall;
  BriselTextStyle titleLarge;
  BriselTextStyle titleMedium;
  BriselTextStyle titleSmall;
  BriselTextStyle bodyLarge;
  BriselTextStyle bodyMedium;
  BriselTextStyle bodySmall;
  BriselTextStyle labelLarge;
  BriselTextStyle labelMedium;
  BriselTextStyle labelSmall;
};

struct BriselTypography {
  static BriselTextTheme textTheme(BriselColor color);
};

struct BriselTextThemeX {
  static BriselTextStyle dataMono(const BriselTextTheme& theme);
  static BriselTextStyle dataMonoSmall(const BriselTextTheme& theme);
  // A data value that stands on its own line under a heading (the connected address).
  static BriselTextStyle dataMonoLarge(const BriselTextTheme& theme);
};

}  // namespace brisel
