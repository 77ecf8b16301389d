/*
 * Builds the navigation bar: a row of equally wide item buttons over a painted background with a
 * hairline on top. Colours come from anchoredNavItemLook and anchoredNavBackground, both when the
 * parts are built and again from the theme watch callbacks. A tap travels from a button's closure,
 * which knows its index, to the bar's onSelected_. Selection is given at construction, and a tap
 * does not restyle the buttons itself.
 */
#include "packages/ui_kit/src/components/floating_nav.h"

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"
#include "packages/ui_kit/src/theme/typography.h"

namespace brisel {
namespace {

constexpr int kBarHeight = 68;
// Far more than half the height of the shapes it rounds (16 for the 32 high indicator, 34 for the
// row), so it asks for fully round ends.
constexpr double kStadium = 1000;

}  // namespace

// The anchored bar's 68 is the same height as kBarHeight and must change with it. For the capsule,
// a positive bottomPadding replaces the default gap of 12 and is not added to it.
double floatingNavContentClearance(NavBarLook look, double bottomPadding) {
  if (look == NavBarLook::anchored) return bottomPadding + 68 + 16;
  return 62 + (bottomPadding > 0 ? bottomPadding : 12) + 16;
}

// An unselected item has no indicator fill, yet its indicator is still built at 60 by 32, so icons
// and labels line up across the row.
NavItemLook anchoredNavItemLook(const BriselColorTokens& t, bool selected) {
  if (selected) return {t.accent, t.primaryText, 600, t.accentSoft()};
  return {t.tertiaryText, t.tertiaryText, 500, std::nullopt};
}

BriselColor anchoredNavBackground(const BriselColorTokens& t) { return t.overlay.withAlpha(255); }

// ObjectBase is a virtual base, so this most derived constructor has to pass the type name itself;
// the one a base class passes is ignored.
BriselNavItemButton::BriselNavItemButton(const BriselTheme& theme, const BriselNavItem& item,
                                         bool selected, std::function<void()> onTap)
    : Glib::ObjectBase(kSemanticsTypeName),
      // A text button's look: a stadium with the kit's focus ring.
      BriselTapSurface(theme.tokens(), {.radius = kStadium, .focusColor = theme.tokens().accent}),
      item_(item),
      selected_(selected),
      indicator_(60, 32, kStadium, anchoredNavItemLook(theme.tokens(), selected).indicator),
      watch_(*this, [this](const BriselTheme& t) { restyleParts(t); }) {
  const NavItemLook look = anchoredNavItemLook(theme.tokens(), selected);
  set_name(item.key);
  // The bar's 68 high row; at least 48 wide.
  set_size_request(48, kBarHeight);

  iconBox_.set_size_request(24, 24);
  iconBox_.set_halign(Gtk::ALIGN_CENTER);
  iconBox_.set_valign(Gtk::ALIGN_CENTER);
  placeIcon(look);
  indicator_.add(iconBox_);

  label_.set_text(item.label);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  label_.get_style_context()->add_class(BriselTheme::roleClass("label-small"));
  // The closure gets fresh tokens and works out the label's look itself, which is why restyleParts
  // leaves the label alone.
  followWidgetCss(label_, theme, [selected](const BriselColorTokens& t) {
    const NavItemLook look = anchoredNavItemLook(t, selected);
    return cssFontSize(11) + " font-weight: " + std::to_string(look.labelWeight) +
           "; color: " + look.label.css() + ";";
  });

  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.pack_start(indicator_, Gtk::PACK_SHRINK);
  column_.pack_start(label_, Gtk::PACK_SHRINK);
  add(column_);

  // Assistive technology gets semanticsLabel, which may differ from the visible label. onTap is
  // moved here, so it cannot be used after this call.
  configure({.role = ATK_ROLE_PUSH_BUTTON,
             .label = item.semanticsLabel,
             .selected = selected,
             .tap = std::move(onTap)});
}

void BriselNavItemButton::placeIcon(const NavItemLook& look) {
  if (!item_.icon) return;
  // The item's builder draws in the colour it is given, so a new theme needs a new icon.
  if (Gtk::Widget* old = iconBox_.get_center_widget()) iconBox_.remove(*old);
  // A builder that is set must return a widget, as the result is dereferenced directly.
  Gtk::Widget* icon = item_.icon(selected_, look.icon);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  iconBox_.set_center_widget(*icon);
  // GTK 3 widgets start hidden, and an icon replaced after the bar was shown would stay so without
  // this.
  icon->show_all();
}

// Runs on a theme change and recomputes the look from selected_, so the item keeps its state while
// its colours change.
void BriselNavItemButton::restyleParts(const BriselTheme& theme) {
  const BriselColorTokens& t = theme.tokens();
  restyle(t, {.radius = kStadium, .focusColor = t.accent});
  const NavItemLook look = anchoredNavItemLook(t, selected_);
  indicator_.setFill(look.indicator);
  placeIcon(look);
}

BriselFloatingNav::BriselFloatingNav(const BriselTheme& theme,
                                     const std::vector<BriselNavItem>& items, int selectedIndex,
                                     std::function<void(int)> onSelected)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      background_(anchoredNavBackground(theme.tokens())),
      border_(theme.tokens().hairline),
      onSelected_(std::move(onSelected)),
      watch_(*this, [this](const BriselTheme& t) {
        background_ = anchoredNavBackground(t.tokens());
        border_ = t.tokens().hairline;
      }) {
  set_homogeneous(true);
  set_valign(Gtk::ALIGN_END);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int index = static_cast<int>(i);
    // The index is captured by value, so each button reports its own position. A selectedIndex
    // that matches none, such as -1, leaves all items unselected.
    auto button = std::make_unique<BriselNavItemButton>(theme, items[i], index == selectedIndex,
                                                        [this, index] {
                                                          if (onSelected_) onSelected_(index);
                                                        });
    // The row sits under the 1 px top border.
    button->set_margin_top(1);
    pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
    // The button is not a managed widget, so items_ owns it; moving the pointer leaves the packed
    // object where it is.
    items_.push_back(std::move(button));
  }
}

double BriselFloatingNav::contentClearance() {
  return floatingNavContentClearance(kDesktopNavBarLook, 0);
}

// The order matters: background, then the 1 px border over it, then the base class draws the
// buttons on top.
bool BriselFloatingNav::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  setSourceColor(cr, background_);
  cr->paint();
  cr->rectangle(0, 0, w, 1);
  setSourceColor(cr, border_);
  cr->fill();
  return Gtk::Box::on_draw(cr);
}

}  // namespace brisel
