/*
 * Turns a set of colour tokens and the text theme derived from them into a GTK 3 style sheet. The
 * dark and light factories both go through one builder, which appends selector rules and a named
 * colour to the theme object. The theme is then read back by exact selector, written out as CSS
 * text, or parsed into a provider. Rule order matters: GTK lets the later of two equally specific
 * rules win, so moving a rule in the builder can change how a widget looks.
 */
#include "packages/ui_kit/src/theme/brisel_theme.h"

#include <utility>

namespace brisel {
namespace {

constexpr BriselColor kWhite{0xFFFFFFFF};
constexpr BriselColor kScrim{0x99000000};

using Declarations = std::vector<std::pair<std::string, std::string>>;

// Carries no colour, so a rule made from this alone leaves the text in the colour it inherits.
// Callers that need a colour append it with the operator below.
Declarations font(const BriselTextStyle& s) {
  return {{"font-family", s.fontFamilies()},
          {"font-weight", std::to_string(s.weight)},
          {"font-size", cssTextLength(s.size)},
          {"letter-spacing", cssTextLength(s.letterSpacing)}};
}

// The right side lands last, so if both sides name the same property CSS takes the one from b. A
// bare braced list cannot be an operand of +, which is why callers spell out Declarations.
Declarations operator+(Declarations a, const Declarations& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A stadium: a radius larger than any control's half height.
const char* kStadium = "9999px";

}  // namespace

// The text theme is built from the parameter, so it does not depend on the order in which members
// are initialised. A theme fresh from here has no rules yet; _build adds them.
BriselTheme::BriselTheme(const BriselColorTokens& tokens)
    : tokens_(tokens), textTheme_(BriselTypography::textTheme(tokens.primaryText)) {}

// The flag is used twice: it selects the token set here, and _build stores it on the theme. _build
// does not branch on it, so contrast differences in the rules come from the tokens.
BriselTheme BriselTheme::dark(bool highContrast) {
  return _build(BriselColorTokens::dark(highContrast), highContrast);
}

BriselTheme BriselTheme::light(bool highContrast) {
  return _build(BriselColorTokens::light(highContrast), highContrast);
}

BriselOverlayStyle BriselTheme::overlayStyle(const BriselColorTokens& tokens) {
  BriselOverlayStyle style;
  style.statusBarBrightness = tokens.brightness;
  // Icons take the opposite of the bar behind them: dark tokens give a dark bar with light icons.
  style.iconBrightness =
      tokens.brightness == Brightness::dark ? Brightness::light : Brightness::dark;
  return style;
}

// Returns the class name without a leading dot, as a widget's style context expects it:
// "title-large" gives "brisel-title-large". Selectors in _build add the dot themselves.
std::string BriselTheme::roleClass(const std::string& role) { return "brisel-" + role; }

BriselTheme BriselTheme::_build(const BriselColorTokens& t, bool highContrast) {
  BriselTheme theme(t);
  theme.highContrast_ = highContrast;
  const bool dark = t.brightness == Brightness::dark;
  const BriselTextTheme& text = theme.textTheme_;
  // These two fixed colours serve the light theme's tool tip, which stays dark there and so cannot
  // use the light tokens.
  const BriselColor darkRaised{0xFF1D2029};
  const BriselColor darkPrimaryText{0xFFF2F4F8};
  auto& r = theme.rules_;
  // Appends without merging. A selector added twice, such as "button.flat" or "entry:focus",
  // yields two rules that GTK combines, while rule() finds just the first.
  auto add = [&r](std::string selector, Declarations d) {
    r.push_back({std::move(selector), std::move(d)});
  };

  // Global settings.
  add("*", font(text.bodyMedium));
  add("window, .background",
      {{"background-color", t.canvas.css()}, {"color", t.primaryText.css()}});
  add("image", {{"color", t.secondaryText.css()}});
  // The line is a filled background, so the minimum of 1px in both directions keeps it visible
  // whether it runs across or down.
  add("separator",
      {{"background-color", t.hairline.css()}, {"min-width", "1px"}, {"min-height", "1px"}});
  add("selection, *:selected", {{"background-color", t.accent.withAlpha(dark ? 80 : 60).css()}});
  // One focus ring on every focusable control: 2 px inside its shape, in the accent. Widgets
  // that draw their own ring (the kit's tappable surfaces and toggle) use the same.
  add("*:focus", {{"outline-color", t.accent.css()},
                  {"outline-style", "solid"},
                  {"outline-width", "2px"},
                  {"outline-offset", "-2px"},
                  {"-gtk-outline-radius", "8px"}});

  // Outlined button: the plain GTK button.
  add("button",
      font(text.labelLarge) + Declarations{{"background-image", "none"},
                                           {"background-color", t.surface.css()},
                                           {"color", t.primaryText.css()},
                                           {"border", "1px solid " + t.strongHairline.css()},
                                           {"border-radius", kStadium},
                                           {"box-shadow", "none"},
                                           {"text-shadow", "none"},
                                           {"padding", "12px 18px"},
                                           {"min-width", "10px"},
                                           {"min-height", "22px"}});
  // The tint is a background image because GTK paints that over the background colour, so the
  // button's own fill stays underneath. Flat buttons set no image of their own and pick up this
  // tint too.
  add("button:hover",
      {{"background-image", "image(" + t.primaryText.withAlpha(dark ? 10 : 8).css() + ")"}});
  // A pressed button usually matches :hover as well, with equal specificity, so this rule must
  // come after the hover rule to win.
  add("button:active",
      {{"background-image", "image(" + t.primaryText.withAlpha(dark ? 14 : 12).css() + ")"}});
  // The 1px border turns accent and a 1px inset shadow sits against it, which together make a 2px
  // ring without changing the button's size. The outline is switched off so the general focus ring
  // is not drawn as well.
  add("button:focus", {{"border-color", t.accent.css()},
                       {"outline-style", "none"},
                       {"box-shadow", "inset 0 0 0 1px " + t.accent.css()}});
  add("button:disabled", {{"color", t.primaryText.withAlpha(97).css()}});

  // Filled button: the suggested action. The focus ring is drawn inside so focus never moves
  // the content.
  add("button.suggested-action", Declarations{{"background-image", "none"},
                                              {"background-color", t.accent.css()},
                                              {"color", t.onAccent.css()},
                                              {"border", "none"},
                                              {"border-radius", kStadium},
                                              {"padding", "14px 24px"},
                                              {"min-width", "16px"},
                                              {"min-height", "26px"}} +
                                     font(text.labelLarge.withSize(16)));
  // Removes the hover tint, so the accent fill looks the same under the pointer.
  add("button.suggested-action:hover", {{"background-image", "none"}});
  add("button.suggested-action:active",
      {{"background-image", "none"}, {"background-color", t.accentPressed.css()}});
  // On the accent fill the ring is in primary text, as the filled button's own focus border.
  add("button.suggested-action:focus",
      {{"outline-style", "none"}, {"box-shadow", "inset 0 0 0 2px " + t.primaryText.css()}});
  add("button.suggested-action:disabled",
      {{"background-color", t.highSurface.css()}, {"color", t.tertiaryText.css()}});

  // A busy primary button refuses presses yet keeps the enabled colours.
  add("button.suggested-action.brisel-busy:disabled",
      {{"background-color", t.accent.css()}, {"color", t.onAccent.css()}});
  // The plain spinner rule further down is in accent and would vanish on the accent fill. This
  // selector is more specific, so it wins although it comes earlier.
  add("button.suggested-action.brisel-busy spinner", {{"color", t.onAccent.css()}});

  // Text button: the flat button.
  add("button.flat", {{"background-color", "transparent"},
                      {"color", t.accent.css()},
                      {"border", "none"},
                      {"padding", "10px 14px"},
                      {"min-width", "20px"},
                      {"min-height", "28px"}});
  add("button.flat", {{"border-radius", kStadium}});
  // A flat button has no border to recolour, so the shadow supplies the full 2px ring.
  add("button.flat:focus",
      {{"outline-style", "none"}, {"box-shadow", "inset 0 0 0 2px " + t.accent.css()}});
  add("button.flat:disabled", {{"color", t.accent.withAlpha(97).css()}});
  // Ties with "button.flat" on specificity and wins by coming later, so a flat icon button takes
  // the secondary text colour and the wider minimum. Padding adds to these minimums: 14 + 28 + 14
  // makes it at least 56px wide, and 10 + 28 + 10 makes it 48px high, the same as the outlined
  // button's 1 + 12 + 22 + 12 + 1.
  add("button.image-button", {{"color", t.secondaryText.css()}, {"min-width", "28px"}});
  // An icon in a button takes the button's foreground in every state, as its label does: on
  // the accent fill that is the on-accent colour, not the icon colour of the page.
  add("button image", {{"color", "inherit"}});

  // Switch, check box, radio.
  add("switch", {{"background-image", "none"},
                 {"background-color", t.highSurface.css()},
                 {"border", "none"},
                 {"border-radius", kStadium}});
  add("switch:checked", {{"background-color", t.accent.css()}});
  // Replaces the 8px outline radius of the general focus rule, so the ring follows the rounded
  // track.
  add("switch:focus", {{"-gtk-outline-radius", kStadium}});
  // No on/off marks on the track, as on the kit's own toggle.
  add("switch image", {{"color", "transparent"}});
  add("switch:disabled", {{"background-color", t.highSurface.withAlpha(110).css()}});
  // Needs both states in the selector: "switch:disabled" comes after "switch:checked" with equal
  // specificity, so without this rule a disabled switch that is on would look off.
  add("switch:checked:disabled", {{"background-color", t.accent.withAlpha(110).css()}});
  add("switch slider", {{"background-image", "none"},
                        {"background-color", kWhite.css()},
                        {"border", "none"},
                        {"border-radius", kStadium},
                        // An edge, so the white knob stays a knob on a white surface.
                        {"box-shadow", "inset 0 0 0 1px " + t.strongHairline.css()}});
  // In the dark theme the knob turns grey when disabled; in the light theme it stays white and the
  // faded track shows the state.
  add("switch slider:disabled",
      {{"background-color", dark ? BriselColor{0xFF8A90A0}.css() : kWhite.css()}});
  // The mark is drawn in the foreground colour, here on-accent because a checked box is filled
  // with accent.
  add("check", {{"background-image", "none"},
                {"background-color", "transparent"},
                {"border", "1.5px solid " + t.strongHairline.css()},
                {"border-radius", "5px"},
                {"color", t.onAccent.css()}});
  add("check:checked", {{"background-color", t.accent.css()}, {"border-color", t.accent.css()}});
  // Unlike the check box, a checked radio keeps its transparent fill, so its mark has to be accent
  // itself.
  add("radio", {{"background-image", "none"},
                {"background-color", "transparent"},
                {"border", "1.5px solid " + t.strongHairline.css()},
                {"color", t.accent.css()}});
  add("radio:checked", {{"border-color", t.accent.css()}});

  // Progress.
  add("progressbar progress", {{"background-color", t.accent.css()}, {"border", "none"}});
  // The 2px radius is half the 4px height, which gives the trough round ends.
  add("progressbar trough", {{"background-color", t.highSurface.css()},
                             {"min-height", "4px"},
                             {"border-radius", "2px"},
                             {"border", "none"}});
  add("spinner", {{"color", t.accent.css()}});

  // Text input.
  add("entry", font(text.bodyLarge) + Declarations{{"background-image", "none"},
                                                   {"background-color", t.highSurface.css()},
                                                   {"color", t.primaryText.css()},
                                                   {"caret-color", t.accent.css()},
                                                   {"padding", "15px 16px"},
                                                   {"border-radius", "12px"},
                                                   {"border", "1.5px solid transparent"},
                                                   {"box-shadow", "none"}});
  // The entry already reserves a transparent 1.5px border, so focus changes a colour and the text
  // does not move.
  add("entry:focus", {{"border-color", t.accent.css()}});
  // Naming the focused state too makes it more specific than "entry:focus", so a field in error
  // keeps the danger colour while the user types in it.
  add("entry.error, entry.error:focus", {{"border-color", t.danger.css()}});
  add("entry image", {{"color", t.tertiaryText.css()}});
  // The coloured border marks focus on an entry, so the general ring is turned off.
  add("entry:focus", {{"outline-style", "none"}});
  // GTK 3 draws the hint in this named colour, mid grey when the theme names none.
  theme.namedColors_.push_back({"placeholder_text_color", t.tertiaryText});

  // Surfaces: dialogs, menus, pop-overs, tool tips.
  add("dialog, messagedialog, dialog .background",
      {{"background-color", t.raisedSurface.css()}, {"border-radius", "24px"}});
  add("menu, .menu, popover, .popup",
      {{"background-color", t.raisedSurface.css()}, {"border-radius", "12px"}});
  add("menu menuitem", font(text.bodyMedium));
  // "tooltip.background" is needed because a bare "tooltip" is less specific than the
  // ".background" rule near the top, which would paint the tip in the canvas colour.
  add("tooltip, tooltip.background",
      {{"background-color", (dark ? t.highSurface : darkRaised).css()}, {"border-radius", "8px"}});
  // Aims at the label itself, since the "*" rule matches the label directly and would override a
  // font inherited from the tool tip.
  add("tooltip label", font(text.labelMedium) +
                           Declarations{{"color", (dark ? t.primaryText : darkPrimaryText).css()}});
  add(".brisel-scrim", {{"background-color", kScrim.css()}});

  // Scroll bars.
  add("scrollbar", {{"background-color", "transparent"}, {"border", "none"}});
  add("scrollbar slider", {{"background-color", t.tertiaryText.withAlpha(dark ? 90 : 110).css()},
                           {"border", "none"},
                           {"border-radius", "8px"},
                           {"min-width", "6px"},
                           {"min-height", "6px"}});

  // Text roles for labels.
  const std::pair<const char*, const BriselTextStyle*> roles[] = {
      {"display-large", &text.displayLarge},     {"display-medium", &text.displayMedium},
      {"display-small", &text.displaySmall},     {"headline-large", &text.headlineLarge},
      {"headline-medium", &text.headlineMedium}, {"headline-small", &text.headlineSmall},
      {"title-large", &text.titleLarge},         {"title-medium", &text.titleMedium},
      {"title-small", &text.titleSmall},         {"body-large", &text.bodyLarge},
      {"body-medium", &text.bodyMedium},         {"body-small", &text.bodySmall},
      {"label-large", &text.labelLarge},         {"label-medium", &text.labelMedium},
      {"label-small", &text.labelSmall},
  };
  // A class selector outranks "*", so a label with a role class drops the default body font.
  for (const auto& [name, style] : roles) add("." + roleClass(name), font(*style));
  // "tnum" asks the font for digits of equal width, so columns line up and changing values do not
  // jitter. CSS wants the tag in quotes, hence the escapes.
  add("." + roleClass("data-mono"),
      font(BriselTextThemeX::dataMono(text)) + Declarations{{"font-feature-settings", "\"tnum\""}});
  add("." + roleClass("data-mono-small"), font(BriselTextThemeX::dataMonoSmall(text)) +
                                              Declarations{{"font-feature-settings", "\"tnum\""}});
  add("." + roleClass("data-mono-large"), font(BriselTextThemeX::dataMonoLarge(text)) +
                                              Declarations{{"font-feature-settings", "\"tnum\""}});
  return theme;
}

// Compares the whole selector text, so "window" does not find the rule "window, .background".
// Returns the first match or null; the pointer refers into this theme's rules and must not outlive
// them.
const CssRule* BriselTheme::rule(const std::string& selector) const {
  for (const CssRule& r : rules_) {
    if (r.selector == selector) return &r;
  }
  return nullptr;
}

// Writes one rule per line in stored order, for example "button.flat { border-radius: 9999px; }".
// Names and values go in unescaped, so each must already be valid CSS.
std::string BriselTheme::css() const {
  std::string out;
  for (const auto& [name, color] : namedColors_)
    out += "@define-color " + name + " " + color.css() + ";\n";
  for (const CssRule& r : rules_) {
    out += r.selector + " {";
    for (const auto& [name, value] : r.declarations) out += " " + name + ": " + value + ";";
    out += " }\n";
  }
  return out;
}

// Parses the sheet into a new provider on each call, so hold on to the result rather than calling
// again. It styles nothing until the caller adds it to a screen or style context. gtkmm throws if
// the CSS does not parse, and that error passes through to the caller.
Glib::RefPtr<Gtk::CssProvider> BriselTheme::provider() const {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css());
  return provider;
}

}  // namespace brisel
