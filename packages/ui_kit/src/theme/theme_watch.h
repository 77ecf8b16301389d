#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <string>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace brisel {

// A colour named by what it is for, so a widget can pick it again from a new token set.
//
//   BriselColorRole fill = &BriselColorTokens::raisedSurface;
//   fill.of(BriselColorTokens::light());
class BriselColorRole {
 public:
  using Pick = std::function<BriselColor(const BriselColorTokens&)>;
  BriselColorRole(BriselColor BriselColorTokens::*token);  // NOLINT: a token is a role
  explicit BriselColorRole(Pick pick) : pick_(std::move(pick)) {}

  BriselColor of(const BriselColorTokens& tokens) const { return pick_(tokens); }

 private:
  Pick pick_;
};

// Lets a widget that paints itself follow the theme on screen. Controls dressed by the
// application's style sheet follow a new sheet by themselves; a widget that draws with colours
// it took from the tokens must take them again. The watch calls `restyle` with every theme
// announced while it lives, then redraws the widget; both happen in the same main-loop turn as
// the announcement, so the widget has its new colours well inside the sheet's 200 ms fade.
class BriselThemeWatch {
 public:
  using Restyle = std::function<void(const BriselTheme&)>;

  BriselThemeWatch(Gtk::Widget& widget, Restyle restyle);
  ~BriselThemeWatch();
  BriselThemeWatch(const BriselThemeWatch&) = delete;
  BriselThemeWatch& operator=(const BriselThemeWatch&) = delete;

  // Tells every watch of the process that the theme on screen is now `theme`.
  static void announce(const BriselTheme& theme);

 private:
  sigc::connection connection_;
};

// The widget's own declarations, built from the tokens and built again on every theme change.
// A widget holds one followed set per priority; a second call at a priority replaces the first.
void followWidgetCss(Gtk::Widget& widget, const BriselTheme& theme,
                     std::function<std::string(const BriselColorTokens&)> declarations,
                     int priority = kOwnStylePriority);

// The widget's text colour, then any further declarations, in the role's colour of whichever
// theme is on screen. Calling it again replaces the earlier colour rather than stacking another.
void followTextColor(Gtk::Widget& widget, const BriselTheme& theme, BriselColorRole role,
                     std::string moreDeclarations = "");

// A symbolic icon of the desktop's icon theme at a pixel size, drawn in the role's colour of
// whichever theme is on screen.
Gtk::Image* makeFollowingSymbolicIcon(const std::string& iconName, int size,
                                      const BriselTheme& theme, BriselColorRole role);

}  // namespace brisel
