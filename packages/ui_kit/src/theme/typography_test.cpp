/*
 * Pins the type scale, the data styles derived from it, the font family lists and the text lengths
 * written for style sheets. The tests are mostly tables of cases walked by a loop, with expected
 * values written out as literals, so a change to the scale has to be made here as well. Each loop
 * names its row in a scoped trace, and the non-fatal expectations let the remaining rows run after
 * a failure.
 */
#include "packages/ui_kit/src/theme/typography.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(BriselTypographyTest, FifteenRolesInInterInTheGivenColour) {
  const BriselColor color{0xFFA4ADBD};
  const BriselTextTheme theme = BriselTypography::textTheme(color);
  struct Case {
    const char* role;
    // Refers into `theme`, which therefore has to outlive the table.
    const BriselTextStyle& style;
    int weight;
    double size, height, letterSpacing;
  };
  const Case cases[] = {
      {"display large", theme.displayLarge, 700, 34, 1.1, -0.85},
      {"display medium", theme.displayMedium, 700, 30, 1.12, -0.7},
      {"display small", theme.displaySmall, 700, 26, 1.15, -0.55},
      {"headline large", theme.headlineLarge, 600, 24, 1.2, -0.45},
      {"headline medium", theme.headlineMedium, 600, 20, 1.25, -0.3},
      {"headline small", theme.headlineSmall, 600, 18, 1.25, -0.25},
      {"title large", theme.titleLarge, 600, 17, 1.3, -0.2},
      {"title medium", theme.titleMedium, 600, 16, 1.3, -0.15},
      {"title small", theme.titleSmall, 600, 14, 1.3, -0.05},
      {"body large", theme.bodyLarge, 400, 16, 1.45, -0.1},
      {"body medium", theme.bodyMedium, 400, 15, 1.45, -0.05},
      {"body small", theme.bodySmall, 400, 13, 1.4, 0},
      {"label large", theme.labelLarge, 600, 15, 1.25, -0.1},
      {"label medium", theme.labelMedium, 500, 13, 1.3, 0},
      {"label small", theme.labelSmall, 500, 12, 1.3, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    EXPECT_EQ(c.style.family, "Inter");
    EXPECT_EQ(c.style.weight, c.weight);
    EXPECT_DOUBLE_EQ(c.style.size, c.size);
    EXPECT_DOUBLE_EQ(c.style.height, c.height);
    EXPECT_DOUBLE_EQ(c.style.letterSpacing, c.letterSpacing);
    EXPECT_EQ(c.style.color, color);
    EXPECT_FALSE(c.style.tabularFigures);
  }
}

// Size is checked against a literal, but height, weight and colour against the base role, so those
// three may change in the scale without touching this test. The zero spacing check tells most for
// bodyMedium and bodyLarge, whose own spacing is -0.05 and -0.1; bodySmall already has 0.
TEST(BriselTypographyTest, DataStylesAreMonospacedTabularVariantsOfTheBodyRoles) {
  const BriselTextTheme theme = BriselTypography::textTheme(BriselColor{0xFFF2F4F8});
  struct Case {
    const char* name;
    // Held by value because the data helpers return new styles, while `base` refers to a role
    // inside the theme.
    BriselTextStyle style;
    const BriselTextStyle& base;
    double size;
  };
  const Case cases[] = {
      {"dataMono", BriselTextThemeX::dataMono(theme), theme.bodyMedium, 13},
      {"dataMonoSmall", BriselTextThemeX::dataMonoSmall(theme), theme.bodySmall, 12},
      {"dataMonoLarge", BriselTextThemeX::dataMonoLarge(theme), theme.bodyLarge, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.style.family, "JetBrainsMono");
    EXPECT_DOUBLE_EQ(c.style.size, c.size);
    EXPECT_DOUBLE_EQ(c.style.letterSpacing, 0);
    EXPECT_TRUE(c.style.tabularFigures);
    EXPECT_DOUBLE_EQ(c.style.height, c.base.height);
    EXPECT_EQ(c.style.weight, c.base.weight);
    EXPECT_EQ(c.style.color, c.base.color);
  }
}

TEST(BriselTypographyTest, FontFamiliesReachTheInstalledFonts) {
  const BriselTextTheme theme = BriselTypography::textTheme(BriselColor{});
  // An ordinary role gets only the generic fallback; the data family below is matched by its text
  // and expands to both spellings of the font name.
  EXPECT_EQ(theme.bodyMedium.fontFamilies(), "Inter, sans-serif");
  EXPECT_EQ(BriselTextThemeX::dataMono(theme).fontFamilies(),
            "JetBrainsMono, JetBrains Mono, monospace");
}

// Style sheet lengths are the pixels at 96 DPI in points, with a dot whatever the locale, and
// keep the sign of a spacing below one pixel.
TEST(BriselTypographyTest, TextLengthsAreWrittenInPoints) {
  const std::pair<double, const char*> cases[] = {
      {34, "25.5pt"},       {16, "12pt"},     {11, "8.25pt"},       {12.5, "9.375pt"},
      {0, "0pt"},           {0.1, "0.075pt"}, {-0.85, "-0.6375pt"}, {-0.05, "-0.0375pt"},
      {-0.01, "-0.0075pt"}, {-2, "-1.5pt"},
  };
  for (const auto& [pixels, want] : cases) {
    SCOPED_TRACE(pixels);
    EXPECT_EQ(cssTextLength(pixels), want);
  }
  EXPECT_EQ(cssFontSize(11), "font-size: 8.25pt;");
}

}  // namespace
}  // namespace brisel
