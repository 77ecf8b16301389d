/*
 * Pins the colour sets to literal values and checks the arithmetic built on them. The field list
 * lets the contrast and blending tests visit the colours one by one and name the one that fails.
 * Blending is tried at both ends, around the half-way switch, outside the 0 to 1 range, with NaN
 * and with an extension of another kind. The expected numbers are written out by hand, so an
 * intended change to a token has to be made here as well.
 */
#include "packages/ui_kit/src/theme/color_tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brisel {
namespace {

using Field = BriselColor BriselColorTokens::*;

struct NamedField {
  const char* name;
  Field field;
};

// A list separate from the one lerp uses, which is local to its source file. A colour left out
// there stays 0 after a blend and fails the end-point checks below. The names also serve as keys
// for the contrast roles.
const std::vector<NamedField>& allFields() {
  static const std::vector<NamedField> fields = {
      {"canvas", &BriselColorTokens::canvas},
      {"surface", &BriselColorTokens::surface},
      {"raisedSurface", &BriselColorTokens::raisedSurface},
      {"highSurface", &BriselColorTokens::highSurface},
      {"hairline", &BriselColorTokens::hairline},
      {"strongHairline", &BriselColorTokens::strongHairline},
      {"accent", &BriselColorTokens::accent},
      {"accentPressed", &BriselColorTokens::accentPressed},
      {"onAccent", &BriselColorTokens::onAccent},
      {"success", &BriselColorTokens::success},
      {"warning", &BriselColorTokens::warning},
      {"danger", &BriselColorTokens::danger},
      {"primaryText", &BriselColorTokens::primaryText},
      {"secondaryText", &BriselColorTokens::secondaryText},
      {"tertiaryText", &BriselColorTokens::tertiaryText},
      {"overlay", &BriselColorTokens::overlay},
      {"shadow", &BriselColorTokens::shadow},
  };
  return fields;
}

// Hairline, secondary text and overlay differ between the contrast settings, while canvas, accent
// and shadow stay the same. The sample thus covers both kinds of colour.
TEST(BriselColorTokensTest, SetsCarryTheirValues) {
  struct Case {
    const char* name;
    BriselColorTokens tokens;
    Brightness brightness;
    std::uint32_t canvas, hairline, accent, secondaryText, overlay, shadow;
  };
  const Case cases[] = {
      {"dark", BriselColorTokens::dark(), Brightness::dark, 0xFF0B0D12, 0x17FFFFFF, 0xFF4ECDC4,
       0xFFA4ADBD, 0xE6181B23, 0x8C000000},
      {"dark high contrast", BriselColorTokens::dark(true), Brightness::dark, 0xFF0B0D12,
       0x47FFFFFF, 0xFF4ECDC4, 0xFFD2D8E2, 0xFF151820, 0x8C000000},
      {"light", BriselColorTokens::light(), Brightness::light, 0xFFF2F3F6, 0x1C0B0D12, 0xFF0A7C75,
       0xFF4D5566, 0xEBFFFFFF, 0x2E0B0D12},
      {"light high contrast", BriselColorTokens::light(true), Brightness::light, 0xFFF2F3F6,
       0x520B0D12, 0xFF0A7C75, 0xFF2E3442, 0xFFFFFFFF, 0x2E0B0D12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.tokens.brightness, c.brightness);
    EXPECT_EQ(c.tokens.canvas.argb, c.canvas);
    EXPECT_EQ(c.tokens.hairline.argb, c.hairline);
    EXPECT_EQ(c.tokens.accent.argb, c.accent);
    EXPECT_EQ(c.tokens.secondaryText.argb, c.secondaryText);
    EXPECT_EQ(c.tokens.overlay.argb, c.overlay);
    EXPECT_EQ(c.tokens.shadow.argb, c.shadow);
  }
}

TEST(BriselColorTokensTest, HighContrastChangesOnlyTheFiveContrastRoles) {
  const std::vector<std::string> contrastRoles = {"hairline", "strongHairline", "secondaryText",
                                                  "tertiaryText", "overlay"};
  for (bool dark : {true, false}) {
    const BriselColorTokens normal = dark ? BriselColorTokens::dark() : BriselColorTokens::light();
    const BriselColorTokens hc =
        dark ? BriselColorTokens::dark(true) : BriselColorTokens::light(true);
    EXPECT_EQ(normal.brightness, hc.brightness);
    for (const NamedField& f : allFields()) {
      SCOPED_TRACE(std::string(dark ? "dark " : "light ") + f.name);
      const bool changes =
          std::find(contrastRoles.begin(), contrastRoles.end(), f.name) != contrastRoles.end();
      // Comparing the two booleans catches both mistakes: a contrast role that stayed the same,
      // and another colour that changed.
      EXPECT_EQ(normal.*f.field != hc.*f.field, changes);
    }
  }
  // The overlay must be fully opaque in high contrast; merely differing from the normal one would
  // satisfy the loop above.
  EXPECT_EQ(BriselColorTokens::dark(true).overlay.alpha(), 255);
}

TEST(BriselColorTokensTest, OfGivesTheNormalContrastSet) {
  EXPECT_EQ(BriselColorTokens::of(Brightness::dark), BriselColorTokens::dark());
  EXPECT_EQ(BriselColorTokens::of(Brightness::light), BriselColorTokens::light());
}

// The top byte is the soft alpha in hex: 30 is 1E and 24 is 18 for the accent, 31 is 1F and 22 is
// 16 for other tones. The lower three bytes stay those of the input colour.
TEST(BriselColorTokensTest, SoftColoursReplaceTheAlphaPerBrightness) {
  const auto dark = BriselColorTokens::dark();
  const auto light = BriselColorTokens::light();
  EXPECT_EQ(dark.accentSoft().argb, 0x1E4ECDC4u);
  EXPECT_EQ(light.accentSoft().argb, 0x180A7C75u);
  EXPECT_EQ(dark.toneSoft(BriselColor{0xFFFF7085}).argb, 0x1FFF7085u);
  EXPECT_EQ(light.toneSoft(light.danger).argb, 0x16C42640u);
  // An already translucent colour still ends at the soft alpha, not a product of the two.
  EXPECT_EQ(dark.toneSoft(dark.hairline).argb, 0x1FFFFFFFu);
}

TEST(BriselColorTokensTest, LerpInterpolatesEveryColourAndSwitchesBrightnessAtHalf) {
  const auto dark = BriselColorTokens::dark();
  const auto light = BriselColorTokens::light();

  // In the hairline, alpha 23 to 28 meets at 25.5 and rounds to 26 (1A), and blue 255 to 18 meets
  // at 136.5 and rounds to 137 (89).
  const BriselColorTokens half = dark.lerp(&light, 0.5);
  EXPECT_EQ(half.brightness, Brightness::light);
  // canvas FF0B0D12 -> FFF2F3F6: each channel halfway, rounded.
  EXPECT_EQ(half.canvas.argb, 0xFF7F8084u);
  // hairline 17FFFFFF -> 1C0B0D12: alpha and colour both move.
  EXPECT_EQ(half.hairline.argb, 0x1A858689u);
  // The ends must be exact, so that a finished transition leaves no rounding error behind.
  for (const NamedField& f : allFields()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(dark.lerp(&light, 0.0).*f.field, dark.*f.field);
    EXPECT_EQ(dark.lerp(&light, 1.0).*f.field, light.*f.field);
  }

  // 0.49 and 0.5 bracket the switch and show that the half itself already belongs to the target.
  EXPECT_EQ(dark.lerp(&light, 0.49).brightness, Brightness::dark);
  EXPECT_EQ(dark.lerp(&light, 0.5).brightness, Brightness::light);
}

TEST(BriselColorTokensTest, LerpEdgeFractionsStayInRange) {
  const auto dark = BriselColorTokens::dark();
  const auto light = BriselColorTokens::light();
  // An overshooting animation curve must not wrap a channel around.
  const BriselColorTokens over = dark.lerp(&light, 1.5);
  // Red runs from 11 to 242, so 1.5 gives 357.5, held at 255. At -0.5 it gives -104.5, held at 0.
  // Alpha is 255 in both sets and does not move.
  EXPECT_EQ(over.canvas.argb, 0xFFFFFFFFu);
  const BriselColorTokens under = dark.lerp(&light, -0.5);
  EXPECT_EQ(under.canvas.argb, 0xFF000000u);
  // Not a number: the other's brightness and, rather than undefined channels, its colours.
  const BriselColorTokens nan = dark.lerp(&light, std::numeric_limits<double>::quiet_NaN());
  // Equality covers the brightness and the colours together, so this one line checks both parts of
  // the NaN rule.
  EXPECT_EQ(nan, light);
}

TEST(BriselColorTokensTest, LerpWithAnotherKindOfExtensionKeepsThisSet) {
  // An empty subclass is enough, since lerp decides by the run-time type alone.
  class OtherExtension : public ThemeExtension {};
  const OtherExtension other;
  const auto dark = BriselColorTokens::dark();
  EXPECT_EQ(dark.lerp(&other, 0.8), dark);
  EXPECT_EQ(dark.lerp(nullptr, 0.8), dark);
}

// The cases cover the whole-number carry at full alpha, the padded zero, an exact fraction (153 /
// 255 = 0.6) and a rounded one (30 / 255 = 0.1176).
TEST(BriselColorTest, CssIsLocaleFreeRgba) {
  EXPECT_EQ(BriselColor{0xFF4ECDC4}.css(), "rgba(78,205,196,1.0000)");
  EXPECT_EQ(BriselColor{0x00000000}.css(), "rgba(0,0,0,0.0000)");
  EXPECT_EQ(BriselColor{0x99000000}.css(), "rgba(0,0,0,0.6000)");
  EXPECT_EQ(BriselColor{0x1E4ECDC4}.css(), "rgba(78,205,196,0.1176)");
}

}  // namespace
}  // namespace brisel
