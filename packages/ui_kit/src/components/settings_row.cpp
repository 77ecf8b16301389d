/*
 * Builds a settings row from an input record and keeps its colours in step with the theme. The
 * free functions work out colours, the spoken value, the accessible shape and the separator's
 * rectangle from plain values, and the constructor and draw code apply them. Dimming and wrapping
 * are settled at construction. A theme change restyles the surface, replaces the icon and
 * recolours the separator, while the texts follow through their own CSS rules.
 */
#include "packages/ui_kit/src/components/settings_row.h"

#include <algorithm>
#include <cmath>

#include "packages/ui_kit/src/components/row_value.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {
namespace {

// Equals the start margin of 16, the tile's 30 and the tile's end margin of 14, so in a row with
// an icon the line begins where the texts do.
constexpr double kSeparatorInset = 60;

// Recurses because each focusable descendant is a focus stop of its own. Children added after the
// call are not covered.
void excludeFromFocus(Gtk::Widget& widget) {
  widget.set_can_focus(false);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) excludeFromFocus(*child);
  }
}

// Defaults for a trailing part that brings no look of its own: text in secondary text, icons
// in tertiary text at 20. Below the parts' own styles, above the theme.
void applyTrailingDefaults(Gtk::Widget& widget, const BriselTheme& theme) {
  auto color = [](BriselColorRole role) {
    // The role is held by value, since the outer call's parameter is gone by the time the inner
    // function runs.
    return [role = std::move(role)](const BriselColorTokens& t) {
      return "color: " + role.of(t).css() + ";";
    };
  };
  if (dynamic_cast<Gtk::Label*>(&widget) != nullptr) {
    followWidgetCss(widget, theme, color(&BriselColorTokens::secondaryText), kDefaultStylePriority);
  } else if (auto* image = dynamic_cast<Gtk::Image*>(&widget)) {
    followWidgetCss(widget, theme, color(&BriselColorTokens::tertiaryText), kDefaultStylePriority);
    // GTK uses -1 for a pixel size that was not set, so a size chosen by the caller is kept.
    if (image->get_pixel_size() < 0) image->set_pixel_size(20);
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) applyTrailingDefaults(*child, theme);
  }
}

TapSurfaceLook settingsRowLook(const BriselColorTokens& t, bool selected) {
  return {.radius = 8,
          .fill = selected ? std::optional(t.accentSoft()) : std::nullopt,
          .focusColor = t.accent};
}

}  // namespace

SettingsIconColors settingsIconColors(const BriselColorTokens& t,
                                      BriselSettingsIconVariant variant) {
  if (variant == BriselSettingsIconVariant::red) return {t.toneSoft(t.danger), t.danger};
  return {t.highSurface, t.secondaryText};
}

double settingsRowDimming(bool enabled) { return enabled ? 1.0 : 0.45; }

// Scales the alpha the colour already has instead of overwriting it, so translucent tokens keep
// their proportion. At factor 0.45 an alpha of 255 becomes 114.75, rounded to 115, and 128 becomes
// 58.
BriselColor dimmedColor(BriselColor color, double factor) {
  const double alpha = color.alpha() / 255.0;
  return color.withAlpha(static_cast<int>(std::lround(alpha * factor * 255)));
}

// "Automatic" with a trailing "On" gives "Automatic, On"; one alone is used as it is. With
// neither, the result is empty, which the node reports as no description.
std::string settingsRowValue(const std::optional<std::string>& subtitle,
                             const std::optional<std::string>& trailingValue) {
  if (subtitle && trailingValue) return *subtitle + ", " + *trailingValue;
  return subtitle.value_or(trailingValue.value_or(""));
}

// A tap wins over the rest, so a disabled row with a tap is still presented as a button. Without
// one, a row needs a node only to carry a disabled or selection state, and selected = false counts
// as given.
SettingsRowWrapping settingsRowWrapping(bool hasTap, bool enabled, bool selectedGiven) {
  if (hasTap) return SettingsRowWrapping::action;
  if (enabled && !selectedGiven) return SettingsRowWrapping::plain;
  return SettingsRowWrapping::node;
}

// One device pixel in logical units, but never under half a unit: a ratio of 1 gives 1, 2 gives
// 0.5, and 3 gives 0.5 instead of 0.33. A ratio of zero or less counts as 1.
double insetSeparatorThickness(double devicePixelRatio) {
  const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  return std::max(1.0 / ratio, 0.5);
}

// The inset lies on the side where reading starts. For 400 by 56, inset 60 and ratio 2, the line
// sits at y 55.5 and runs from 60 to 400, or from 0 to 340 right to left. A row narrower than the
// inset yields zero width; an empty one yields no rectangle.
std::optional<InsetSeparatorRect> insetSeparatorRect(double width, double height, double inset,
                                                     bool rightToLeft, double devicePixelRatio) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const double thickness = insetSeparatorThickness(devicePixelRatio);
  const double y = height - thickness;
  if (rightToLeft) return InsetSeparatorRect{0, y, std::max(width - inset, 0.0), thickness};
  return InsetSeparatorRect{inset, y, std::max(width - inset, 0.0), thickness};
}

// The base class reads the selection from inputs before the move, and wrapping_ reads inputs_
// after it. Bases are initialised first, but inputs_ must also be declared ahead of wrapping_ for
// this to hold.
BriselSettingsRow::BriselSettingsRow(const BriselTheme& theme, BriselSettingsRowInputs inputs)
    : Glib::ObjectBase(kSemanticsTypeName),
      BriselTapSurface(theme.tokens(),
                       settingsRowLook(theme.tokens(), inputs.selected.value_or(false))),
      inputs_(std::move(inputs)),
      wrapping_(settingsRowWrapping(static_cast<bool>(inputs_.onTap), inputs_.enabled,
                                    inputs_.selected.has_value())),
      separatorColor_(theme.tokens().hairline),
      tile_(30, 30, 8, std::nullopt),
      watch_(*this, [this](const BriselTheme& t) { restyleParts(t); }) {
  const BriselColorTokens& t = theme.tokens();
  const double dim = settingsRowDimming(inputs_.enabled);
  // At least 56 high. The 12 above and below pad the icon and the texts; a trailing part is
  // centred in the full height, so a switch's padded tap target reaches into that padding
  // instead of making its row taller than the other two-line rows.
  content_.set_size_request(-1, 56);
  content_.set_margin_start(16);
  content_.set_margin_end(16);

  if (inputs_.icon) {
    placeIcon(t);
    // The opacity sits on the tile and not on the icon, so an icon rebuilt for a new theme stays
    // dimmed.
    tile_.set_opacity(dim);
    tile_.set_margin_end(14);
    tile_.set_valign(Gtk::ALIGN_CENTER);
    tile_.set_margin_top(12);
    tile_.set_margin_bottom(12);
    content_.pack_start(tile_, Gtk::PACK_SHRINK);
  }

  // Texts wrap rather than end in an ellipsis.
  title_.set_text(inputs_.title);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.get_style_context()->add_class(BriselTheme::roleClass("body-large"));
  // Copied so that the colour rule captures plain values and does not reach back into the row.
  const bool destructive = inputs_.destructive;
  followWidgetCss(title_, theme, [destructive, dim](const BriselColorTokens& c) {
    return "font-weight: 500; color: " +
           dimmedColor(destructive ? c.danger : c.primaryText, dim).css() + ";";
  });
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  if (inputs_.subtitle) {
    subtitle_.set_text(*inputs_.subtitle);
    subtitle_.set_xalign(0);
    subtitle_.set_line_wrap(true);
    subtitle_.get_style_context()->add_class(BriselTheme::roleClass("body-small"));
    followWidgetCss(subtitle_, theme, [dim](const BriselColorTokens& c) {
      return "color: " + dimmedColor(c.secondaryText, dim).css() + ";";
    });
    texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  }
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.set_margin_top(12);
  texts_.set_margin_bottom(12);
  content_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);

  Gtk::Widget* trailing = inputs_.trailing;
  if (trailing == nullptr && inputs_.selected.value_or(false)) {
    // The selection shown by a mark as well as by colour.
    trailing =
        makeFollowingSymbolicIcon("object-select-symbolic", 20, theme, &BriselColorTokens::accent);
    hideFromAssistiveTechnology(*trailing);
  }
  std::optional<std::string> trailingValue;
  // Looks at the caller's part and not at the selection mark, so the mark adds nothing to the
  // spoken value. A null part simply fails the cast.
  if (auto* rowValue = dynamic_cast<BriselRowValue*>(inputs_.trailing)) {
    if (Gtk::Label* label = rowValue->valueLabel()) trailingValue = label->get_text();
  }

  if (trailing != nullptr) {
    trailing_.set_visible_window(false);
    trailing_.set_margin_start(12);
    trailing_.set_valign(Gtk::ALIGN_CENTER);
    trailing_.set_opacity(dim);
    applyTrailingDefaults(*trailing, theme);
    trailing_.add(*trailing);
    if (!inputs_.enabled) {
      // Disabled: the trailing part keeps its look but takes neither focus nor pointer input,
      // which the box's input window above it swallows.
      trailing_.set_above_child(true);
      // The input window stops only the pointer; keyboard focus would still reach the part without
      // this.
      excludeFromFocus(*trailing);
    }
    content_.pack_start(trailing_, Gtk::PACK_SHRINK);
  }
  add(content_);

  BriselSemantics semantics{.label = inputs_.title,
                            .value = settingsRowValue(inputs_.subtitle, trailingValue),
                            .enabled = inputs_.enabled,
                            .selected = inputs_.selected};
  switch (wrapping_) {
    case SettingsRowWrapping::action:
      semantics.role = ATK_ROLE_PUSH_BUTTON;
      // The node offers an action whenever a tap is present, so a disabled row must not hand one
      // over.
      if (inputs_.enabled) semantics.tap = inputs_.onTap;
      break;
    case SettingsRowWrapping::plain:
      // The content as it is: an unnamed grouping that readers pass through.
      semantics = {.role = ATK_ROLE_FILLER, .keepChildren = true};
      break;
    case SettingsRowWrapping::node:
      semantics.keepChildren = true;
      break;
  }
  configure(std::move(semantics), inputs_.autofocus);
}

// Runs at construction and again on each theme change, which is why an earlier icon is taken out
// first. The builder must return a widget, as the result is used at once.
void BriselSettingsRow::placeIcon(const BriselColorTokens& t) {
  const SettingsIconColors colors = settingsIconColors(t, inputs_.iconVariant);
  tile_.setFill(colors.tile);
  // The caller's builder draws in the colour it is given, so a new theme needs a new icon.
  if (Gtk::Widget* old = tile_.get_child()) static_cast<Gtk::Container&>(tile_).remove(*old);
  Gtk::Widget* icon = inputs_.icon(colors.icon, 18);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  tile_.add(*icon);
  hideFromAssistiveTechnology(*icon);
  // GTK widgets start out hidden, and an icon replaced after the row was shown would otherwise not
  // appear.
  icon->show_all();
}

void BriselSettingsRow::restyleParts(const BriselTheme& theme) {
  const BriselColorTokens& t = theme.tokens();
  // The selection is passed again, as a look built without it would drop the selected fill.
  restyle(t, settingsRowLook(t, inputs_.selected.value_or(false)));
  separatorColor_ = t.hairline;
  if (inputs_.icon) placeIcon(t);
}

// The rectangle is worked out anew on each draw, so size, text direction and scale factor need no
// stored copy.
void BriselSettingsRow::drawForeground(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!inputs_.separator) return;
  const auto rect =
      insetSeparatorRect(get_allocated_width(), get_allocated_height(), kSeparatorInset,
                         get_direction() == Gtk::TEXT_DIR_RTL, get_scale_factor());
  if (!rect) return;
  cr->rectangle(rect->x, rect->y, rect->width, rect->height);
  setSourceColor(cr, separatorColor_);
  cr->fill();
}

}  // namespace brisel
