#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packages/ui_kit/src/components/tap_surface.h"
#include "packages/ui_kit/src/components/tile.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

enum class NavBarLook { capsule, anchored };

// The desktop is never iOS or macOS, so the bar is always the anchored one here; the capsule
// look is kept for the clearance rule alone.
inline constexpr NavBarLook kDesktopNavBarLook = NavBarLook::anchored;

// The bottom space scrolling content leaves free so the navigation does not cover it.
double floatingNavContentClearance(NavBarLook look, double bottomPadding);

// One navigation entry. The icon builder gets the selected flag and the colour to draw in; the
// widget it returns is managed by its new parent.
struct BriselNavItem {
  std::string key;  // names the item's widget, as "nav.settings"
  std::function<Gtk::Widget*(bool selected, BriselColor color)> icon;
  std::string label;
  std::string semanticsLabel;  // what assistive technology reads, as "Settings tab"
};

// Colours of a navigation item in the anchored look.
struct NavItemLook {
  BriselColor icon;
  BriselColor label;
  int labelWeight;
  std::optional<BriselColor> indicator;  // the stadium behind the icon
};
NavItemLook anchoredNavItemLook(const BriselColorTokens& tokens, bool selected);

// The anchored bar's background: the overlay colour made opaque.
BriselColor anchoredNavBackground(const BriselColorTokens& tokens);

// One item of the bar: a stadium-shaped button holding the icon over the label.
class BriselNavItemButton : public BriselTapSurface {
 public:
  BriselNavItemButton(const BriselTheme& theme, const BriselNavItem& item, bool selected,
                      std::function<void()> onTap);

  Gtk::Label& label() { return label_; }
  BriselTile& indicator() { return indicator_; }

 private:
  void placeIcon(const NavItemLook& look);
  void restyleParts(const BriselTheme& theme);

  BriselNavItem item_;
  bool selected_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  BriselTile indicator_;
  Gtk::Box iconBox_;
  Gtk::Label label_;
  BriselThemeWatch watch_;
};

// The bottom navigation: one equal share of the row per item, 68 high, on the opaque overlay
// colour under a hairline. Tapping any item, the selected one too, reports its index.
class BriselFloatingNav : public Gtk::Box {
 public:
  BriselFloatingNav(const BriselTheme& theme, const std::vector<BriselNavItem>& items,
                    int selectedIndex, std::function<void(int)> onSelected);

  // The bottom space scrolling content must leave free; the desktop has no bottom padding.
  static double contentClearance();

  BriselNavItemButton& item(std::size_t index) { return *items_.at(index); }
  std::size_t itemCount() const { return items_.size(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  BriselColor background_;
  BriselColor border_;
  std::function<void(int)> onSelected_;
  std::vector<std::unique_ptr<BriselNavItemButton>> items_;
  BriselThemeWatch watch_;
};

}  // namespace brisel
