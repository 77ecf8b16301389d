/*
 * Checks the plain functions behind country flags, settings rows, the navigation bar and tap
 * surfaces, along with the transition they animate on. The tests compare colours, rectangles and
 * values at given times, so no widget is built. Where a result depends on the theme, it is mostly
 * checked against both dark and light tokens.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/components/floating_nav.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/src/components/tap_surface.h"

namespace brisel {
namespace {

// A flag is two regional indicator symbols, one per letter, counted from U+1F1E6 for A. R is 17
// letters after A, which gives U+1F1F7. A code that is not exactly two letters from A to Z, after
// trimming and upper-casing, has no flag.
TEST(CountryFlagTest, EmojiFor) {
  struct Case {
    const char* name;
    std::string code;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"upper case", "RU", "\U0001F1F7\U0001F1FA"},
      {"lower case with spaces around", "  de \t", "\U0001F1E9\U0001F1EA"},
      {"first and last letters", "AZ", "\U0001F1E6\U0001F1FF"},
      {"unicode white space trimmed", "\u00A0fr\u2003", "\U0001F1EB\U0001F1F7"},
      {"three letters", "DEU", std::nullopt},
      {"one letter", "D", std::nullopt},
      {"empty", "", std::nullopt},
      {"only spaces", "   ", std::nullopt},
      {"digit", "D1", std::nullopt},
      {"inner space", "D E", std::nullopt},
      {"non-ascii letter", "\u00C4T", std::nullopt},
      // Upper-cased letter by letter: a dotless i becomes the capital I.
      {"dotless i", "\u0131t", "\U0001F1EE\U0001F1F9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BriselCountryFlag::emojiFor(c.code), c.want);
  }
}

// The fallback keeps codes that have no flag, such as three letters or a letter outside A to Z,
// and an empty code stays empty.
TEST(CountryFlagTest, FallbackTextIsTheTrimmedUpperCasedCode) {
  EXPECT_EQ(BriselCountryFlag::fallbackText(" deu "), "DEU");
  EXPECT_EQ(BriselCountryFlag::fallbackText(""), "");
  EXPECT_EQ(BriselCountryFlag::fallbackText("\u00e4t"), "\u00C4T");
}

TEST(SettingsRowTest, IconColoursByVariant) {
  for (const BriselColorTokens& t : {BriselColorTokens::dark(), BriselColorTokens::light()}) {
    SCOPED_TRACE(t.brightness == Brightness::dark ? "dark" : "light");
    // These three variants share one neutral look; red alone takes its tile and icon from the
    // danger colour.
    for (auto variant : {BriselSettingsIconVariant::cyan, BriselSettingsIconVariant::gray,
                         BriselSettingsIconVariant::violet}) {
      const SettingsIconColors got = settingsIconColors(t, variant);
      EXPECT_EQ(got.tile, t.highSurface);
      EXPECT_EQ(got.icon, t.secondaryText);
    }
    const SettingsIconColors red = settingsIconColors(t, BriselSettingsIconVariant::red);
    EXPECT_EQ(red.tile, t.toneSoft(t.danger));
    EXPECT_EQ(red.icon, t.danger);
  }
}

TEST(SettingsRowTest, DimmedColourMultipliesAlpha) {
  struct Case {
    const char* name;
    BriselColor color;
    double factor;
    BriselColor want;
  };
  // Only the top byte, the alpha, may change. The red, green and blue bytes have to come through
  // as they were, even when the colour is fully transparent.
  const Case cases[] = {
      {"enabled keeps the colour", BriselColor{0xFFF2F4F8}, settingsRowDimming(true),
       BriselColor{0xFFF2F4F8}},
      // 255 x 0.45 = 114.75, rounded to 115 (0x73).
      {"disabled opaque", BriselColor{0xFFF2F4F8}, settingsRowDimming(false),
       BriselColor{0x73F2F4F8}},
      // 0x80 = 128; 128 x 0.45 = 57.6, rounded to 58 (0x3A).
      {"disabled translucent", BriselColor{0x80FF7085}, settingsRowDimming(false),
       BriselColor{0x3AFF7085}},
      {"transparent stays transparent", BriselColor{0x00FFFFFF}, 0.45, BriselColor{0x00FFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dimmedColor(c.color, c.factor), c.want);
  }
}

// The tap action is looked at first and wins even over a disabled row. Without one, a row is plain
// only when it is enabled and no selected flag was given; otherwise it is a node. The flag counts
// by being given, not by its value.
TEST(SettingsRowTest, WrappingInTheOrderOfItsConditions) {
  struct Case {
    const char* name;
    bool hasTap, enabled, selectedGiven;
    SettingsRowWrapping want;
  };
  const Case cases[] = {
      {"tap action", true, true, false, SettingsRowWrapping::action},
      {"disabled with a tap action is still the action", true, false, true,
       SettingsRowWrapping::action},
      {"enabled without tap or selection", false, true, false, SettingsRowWrapping::plain},
      {"enabled with a selected flag", false, true, true, SettingsRowWrapping::node},
      {"disabled without tap", false, false, false, SettingsRowWrapping::node},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settingsRowWrapping(c.hasTap, c.enabled, c.selectedGiven), c.want);
  }
}

TEST(SettingsRowTest, InsetSeparator) {
  // The line is one device pixel thick, 1 / ratio, but not under 0.5: a ratio of 3 would give 0.33
  // and is raised to 0.5. A ratio of 0 counts as 1.
  EXPECT_DOUBLE_EQ(insetSeparatorThickness(3), 0.5);
  EXPECT_DOUBLE_EQ(insetSeparatorThickness(1), 1);
  EXPECT_DOUBLE_EQ(insetSeparatorThickness(1.5), 1 / 1.5);
  EXPECT_DOUBLE_EQ(insetSeparatorThickness(0), 1);  // unknown

  struct Case {
    const char* name;
    double width, height;
    bool rightToLeft;
    double ratio;
    std::optional<InsetSeparatorRect> want;
  };
  // With an inset of 60 the line is 300 - 60 = 240 wide and lies on the bottom edge: y is 56 - 1 =
  // 55 at ratio 1, and 56 - 0.5 = 55.5 at ratio 2. Right to left moves the gap to the other end,
  // so x is 0.
  const Case cases[] = {
      {"left to right starts after the inset", 300, 56, false, 1,
       InsetSeparatorRect{60, 55, 240, 1}},
      {"right to left stops before the inset", 300, 56, true, 2,
       InsetSeparatorRect{0, 55.5, 240, 0.5}},
      {"no width", 0, 56, false, 1, std::nullopt},
      {"no height", 300, 0, false, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = insetSeparatorRect(c.width, c.height, 60, c.rightToLeft, c.ratio);
    // Stops the test on a mismatch, so the lines below never read an absent rectangle.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->x, c.want->x);
    EXPECT_DOUBLE_EQ(got->y, c.want->y);
    EXPECT_DOUBLE_EQ(got->width, c.want->width);
    EXPECT_DOUBLE_EQ(got->height, c.want->height);
  }
}

TEST(FloatingNavTest, AnchoredLook) {
  // An unselected item has no indicator at all rather than a transparent one, and its icon and
  // label share one colour.
  for (const BriselColorTokens& t : {BriselColorTokens::dark(), BriselColorTokens::light(true)}) {
    SCOPED_TRACE(t.brightness == Brightness::dark ? "dark" : "light high contrast");
    const NavItemLook on = anchoredNavItemLook(t, true);
    EXPECT_EQ(on.icon, t.accent);
    EXPECT_EQ(on.label, t.primaryText);
    EXPECT_EQ(on.labelWeight, 600);
    EXPECT_EQ(on.indicator, t.accentSoft());
    const NavItemLook off = anchoredNavItemLook(t, false);
    EXPECT_EQ(off.icon, t.tertiaryText);
    EXPECT_EQ(off.label, t.tertiaryText);
    EXPECT_EQ(off.labelWeight, 500);
    EXPECT_EQ(off.indicator, std::nullopt);
  }
  // The translucent overlay E6181B23 becomes opaque.
  EXPECT_EQ(anchoredNavBackground(BriselColorTokens::dark()), BriselColor{0xFF181B23});
  EXPECT_DOUBLE_EQ(BriselFloatingNav::contentClearance(), 84);
}

// Hover and pressed use the same colour and differ in alpha alone: 0x0A and 0x0C in the dark
// theme, 0x08 and 0x0A in the light one, so a press shows slightly stronger.
TEST(TapSurfaceTest, InkFollowsTheThemesHoverAndHighlight) {
  const InkColors dark = inkColors(BriselColorTokens::dark());
  EXPECT_EQ(dark.hover, BriselColor{0x0AF2F4F8});
  EXPECT_EQ(dark.pressed, BriselColor{0x0CF2F4F8});
  const InkColors light = inkColors(BriselColorTokens::light());
  EXPECT_EQ(light.hover, BriselColor{0x080B0D12});
  EXPECT_EQ(light.pressed, BriselColor{0x0A0B0D12});
}

TEST(TransitionTest, FastOutSlowInRisesFromZeroToOne) {
  EXPECT_DOUBLE_EQ(kFastOutSlowIn.transform(0), 0);
  EXPECT_DOUBLE_EQ(kFastOutSlowIn.transform(1), 1);
  EXPECT_DOUBLE_EQ(kFastOutSlowIn.transform(-1), 0);
  EXPECT_DOUBLE_EQ(kFastOutSlowIn.transform(2), 1);
  // Slow at the start, fast in the middle, settling at the end.
  EXPECT_LT(kFastOutSlowIn.transform(0.1), 0.1);
  EXPECT_GT(kFastOutSlowIn.transform(0.5), 0.7);
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double v = kFastOutSlowIn.transform(i / 100.0);
    EXPECT_GE(v, last);
    last = v;
  }
}

TEST(TransitionTest, MovesFromWhereItIs) {
  constexpr std::int64_t kD = kOutlineDurationUs;
  Transition outline(kD, kFastOutSlowIn, 0);
  EXPECT_DOUBLE_EQ(outline.valueAt(0), 0);
  // Starting at 1,000 rather than 0 shows that progress counts from the moment the target was set.
  outline.setTarget(1, 1'000);
  EXPECT_DOUBLE_EQ(outline.valueAt(1'000), 0);
  EXPECT_TRUE(outline.animatingAt(1'000 + kD / 2));
  const double half = outline.valueAt(1'000 + kD / 2);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 1);
  // Focus lost half way: the outline leaves from where it was, without a jump.
  outline.setTarget(0, 1'000 + kD / 2);
  EXPECT_DOUBLE_EQ(outline.valueAt(1'000 + kD / 2), half);
  // The way back takes the whole duration again, though only part of the distance is left.
  EXPECT_DOUBLE_EQ(outline.valueAt(1'000 + kD / 2 + kD), 0);
  EXPECT_FALSE(outline.animatingAt(1'000 + kD / 2 + kD));
}

TEST(TransitionTest, ReadsTheClockItIsGiven) {
  constexpr std::int64_t kD = kOutlineDurationUs;
  std::int64_t now = 5'000;
  // The clock reads now by reference, so the test moves time on by adding to that variable.
  Transition outline(kD, kFastOutSlowIn, 0, [&now] { return now; });
  outline.setTarget(1);
  EXPECT_TRUE(outline.animating());
  EXPECT_DOUBLE_EQ(outline.value(), 0);
  now += kD / 2;
  EXPECT_DOUBLE_EQ(outline.value(), outline.valueAt(5'000 + kD / 2));
  now += kD / 2;
  EXPECT_DOUBLE_EQ(outline.value(), 1);
  EXPECT_FALSE(outline.animating());
  // A clock put in later takes over from then on.
  outline.setClock([] { return std::int64_t{1'000'000}; });
  outline.setTarget(0);
  EXPECT_TRUE(outline.animating());
  EXPECT_DOUBLE_EQ(outline.value(), 1);
  now += 10 * kD;  // the old clock no longer counts
  EXPECT_TRUE(outline.animating());
}

// Width and alpha grow together with the progress, so at 0 the side has neither.
TEST(TapSurfaceTest, OutlineSideGrowsFromNone) {
  const BriselColor accent{0xFF4ECDC4};
  const OutlineSide none = outlineAt(accent, 2, 0);
  EXPECT_DOUBLE_EQ(none.width, 0);
  EXPECT_EQ(none.color.alpha(), 0);
  const OutlineSide full = outlineAt(accent, 2, 1);
  EXPECT_DOUBLE_EQ(full.width, 2);
  EXPECT_EQ(full.color, accent);
  const OutlineSide half = outlineAt(accent, 2, 0.5);
  EXPECT_DOUBLE_EQ(half.width, 1);
  // Half of 255 is 127.5; the tolerance of 1 accepts rounding either way.
  EXPECT_NEAR(half.color.alpha(), 128, 1);
}

}  // namespace
}  // namespace brisel
