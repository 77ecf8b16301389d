/*
 * Checks the finished theme as text: the tests build a theme, look up a rule by its selector and
 * compare the declared values with the colour tokens or with literals. Dark and light, with and
 * without high contrast, go through the shared checks in a loop, with the variant's name in the
 * failure trace. One test hands the whole sheet to GTK's parser. The others read the declarations
 * only, so they show what the sheet says and not how GTK cascades it onto a widget.
 */
#include "packages/ui_kit/src/theme/brisel_theme.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <string>

namespace brisel {
namespace {

// A missing rule or property comes back as a marker text that names it, so the comparison fails
// with the cause in its message and no null pointer is followed. The search stops at the first
// declaration with that name.
std::string valueOf(const BriselTheme& theme, const std::string& selector,
                    const std::string& property) {
  const CssRule* rule = theme.rule(selector);
  if (rule == nullptr) return "<no rule " + selector + ">";
  for (const auto& [name, value] : rule->declarations) {
    if (name == property) return value;
  }
  return "<no " + property + ">";
}

// BriselTheme has no public default constructor, so a Variant has to be initialised with a
// finished theme.
struct Variant {
  const char* name;
  BriselTheme theme;
};

std::vector<Variant> allThemes() {
  return {{"dark", BriselTheme::dark()},
          {"dark high contrast", BriselTheme::dark(true)},
          {"light", BriselTheme::light()},
          {"light high contrast", BriselTheme::light(true)}};
}

TEST(BriselThemeTest, EveryVariantLoadsIntoGtkWithoutAParseError) {
  // gtkmm's wrapper tables must be set up before a provider is created. This call does that
  // without opening a display, so the test can run on a headless machine.
  Gtk::Main::init_gtkmm_internals();
  for (const Variant& v : allThemes()) {
    SCOPED_TRACE(v.name);
    auto provider = Gtk::CssProvider::create();
    std::string errors;
    provider->signal_parsing_error().connect(
        [&errors](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& e) {
          errors += std::to_string(section->get_start_line() + 1) + ": " + e.what() + "\n";
        });
    try {
      // A load that throws adds its message to the same string, so the loop still reaches the
      // remaining variants.
      provider->load_from_data(v.theme.css());
    } catch (const Glib::Error& e) {
      errors += e.what();
    }
    // The sheet is printed on failure so that the reported line numbers can be looked up in it.
    EXPECT_EQ(errors, "") << v.theme.css();
  }
}

TEST(BriselThemeTest, FilledButtonStatesFollowTheTokens) {
  for (const Variant& v : allThemes()) {
    SCOPED_TRACE(v.name);
    const BriselColorTokens& t = v.theme.tokens();
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action", "background-color"), t.accent.css());
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action", "color"), t.onAccent.css());
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action:active", "background-color"),
              t.accentPressed.css());
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action:disabled", "background-color"),
              t.highSurface.css());
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action:disabled", "color"), t.tertiaryText.css());
    // A busy button is disabled as well, so both :disabled rules match it. The extra class makes
    // this selector the more specific one, which keeps the accent fill instead of the high
    // surface.
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action.brisel-busy:disabled", "background-color"),
              t.accent.css());
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action.brisel-busy:disabled", "color"),
              t.onAccent.css());
    // 16 px at 96 DPI, written in points so it follows the desktop's font resolution.
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action", "font-size"), "12pt");
    // The focus ring in primary text, since an accent ring would vanish on the accent fill.
    EXPECT_EQ(valueOf(v.theme, "button.suggested-action:focus", "box-shadow"),
              "inset 0 0 0 2px " + t.primaryText.css());
  }
}

TEST(BriselThemeTest, FocusRingKnobEdgeAndHintComeFromTheTokens) {
  for (const Variant& v : allThemes()) {
    SCOPED_TRACE(v.name);
    const BriselColorTokens& t = v.theme.tokens();
    // One ring: 2 px of accent inside the control, whichever draws it.
    EXPECT_EQ(valueOf(v.theme, "*:focus", "outline-color"), t.accent.css());
    EXPECT_EQ(valueOf(v.theme, "*:focus", "outline-width"), "2px");
    EXPECT_EQ(valueOf(v.theme, "button.flat:focus", "box-shadow"),
              "inset 0 0 0 2px " + t.accent.css());
    // The outlined button's 1 px border turns accent and the shadow doubles it.
    EXPECT_EQ(valueOf(v.theme, "button:focus", "border-color"), t.accent.css());
    EXPECT_EQ(valueOf(v.theme, "button:focus", "box-shadow"), "inset 0 0 0 1px " + t.accent.css());
    // The white knob keeps an edge on a white surface.
    EXPECT_EQ(valueOf(v.theme, "switch slider", "box-shadow"),
              "inset 0 0 0 1px " + t.strongHairline.css());
    // GTK draws a text field's hint in this named colour, mid grey unless the theme names it.
    EXPECT_NE(
        v.theme.css().find("@define-color placeholder_text_color " + t.tertiaryText.css() + ";"),
        std::string::npos);
  }
  // The token set has no field for high contrast, so the theme's own flag is checked here, once
  // for the default argument and once for true.
  EXPECT_FALSE(BriselTheme::dark().highContrast());
  EXPECT_TRUE(BriselTheme::light(true).highContrast());
}

TEST(BriselThemeTest, DarkOnlyAndLightOnlyValues) {
  const BriselTheme dark = BriselTheme::dark();
  const BriselTheme light = BriselTheme::light();
  // Light tool tips keep the dark look.
  EXPECT_EQ(valueOf(light, "tooltip, tooltip.background", "background-color"),
            BriselColor{0xFF1D2029}.css());
  // The literals equal the dark set's raised surface and primary text. The light set holds neither
  // colour, so there is no light token to compare with.
  EXPECT_EQ(valueOf(light, "tooltip label", "color"), BriselColor{0xFFF2F4F8}.css());
  EXPECT_EQ(valueOf(dark, "tooltip, tooltip.background", "background-color"),
            dark.tokens().highSurface.css());
  EXPECT_EQ(valueOf(dark, "switch slider:disabled", "background-color"),
            BriselColor{0xFF8A90A0}.css());
  EXPECT_EQ(valueOf(light, "switch slider:disabled", "background-color"),
            BriselColor{0xFFFFFFFF}.css());
  // The alpha is replaced, not multiplied: 80 of 255 is written as 0.3137 in the dark sheet, and
  // 60 of 255 as 0.2353 in the light one.
  EXPECT_EQ(valueOf(dark, "selection, *:selected", "background-color"),
            dark.tokens().accent.withAlpha(80).css());
  EXPECT_EQ(valueOf(light, "selection, *:selected", "background-color"),
            light.tokens().accent.withAlpha(60).css());
}

TEST(BriselThemeTest, TextRoleClassesCarryTheTypeScale) {
  const BriselTheme theme = BriselTheme::dark();
  // Pixels at 96 DPI written as points (3/4 of a pixel): 34 px, -0.85 px, -0.7 px, 0.1 px.
  EXPECT_EQ(valueOf(theme, ".brisel-display-large", "font-size"), "25.5pt");
  EXPECT_EQ(valueOf(theme, ".brisel-display-large", "letter-spacing"), "-0.6375pt");
  EXPECT_EQ(valueOf(theme, ".brisel-display-medium", "letter-spacing"), "-0.525pt");
  EXPECT_EQ(valueOf(theme, ".brisel-label-small", "letter-spacing"), "0.075pt");
  EXPECT_EQ(valueOf(theme, ".brisel-body-small", "letter-spacing"), "0pt");
  EXPECT_EQ(valueOf(theme, ".brisel-label-small", "font-weight"), "500");
  EXPECT_EQ(valueOf(theme, ".brisel-data-mono", "font-family"),
            "JetBrainsMono, JetBrains Mono, monospace");
  // Tabular figures give digits one width, so changing numbers do not shift sideways. The quotes
  // are part of the CSS value.
  EXPECT_EQ(valueOf(theme, ".brisel-data-mono", "font-feature-settings"), "\"tnum\"");
  // Three quarters of a pixel again: 12 px gives 9pt and 14 px gives 10.5pt.
  EXPECT_EQ(valueOf(theme, ".brisel-data-mono-small", "font-size"), "9pt");
  EXPECT_EQ(valueOf(theme, ".brisel-data-mono-large", "font-size"), "10.5pt");
  EXPECT_EQ(valueOf(theme, ".brisel-data-mono-large", "font-feature-settings"), "\"tnum\"");
}

TEST(BriselThemeTest, OverlayStyleUsesIconsOfTheOppositeBrightness) {
  const BriselOverlayStyle dark = BriselTheme::overlayStyle(BriselColorTokens::dark());
  EXPECT_EQ(dark.statusBarBrightness, Brightness::dark);
  EXPECT_EQ(dark.iconBrightness, Brightness::light);
  // The high-contrast light set is used here to show that the icon choice follows the brightness
  // and is not upset by the contrast setting.
  const BriselOverlayStyle light = BriselTheme::overlayStyle(BriselColorTokens::light(true));
  EXPECT_EQ(light.statusBarBrightness, Brightness::light);
  EXPECT_EQ(light.iconBrightness, Brightness::dark);
  EXPECT_TRUE(light.statusBarTransparent);
  EXPECT_TRUE(light.navigationBarTransparent);
  EXPECT_FALSE(light.enforceNavigationBarContrast);
}

}  // namespace
}  // namespace brisel
