#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <optional>

#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

struct BriselPadding {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Gives the widget the padding as its margins.
void applyPadding(Gtk::Widget& widget, const BriselPadding& padding);

// A surface with continuous corners that clips its child; high contrast outlines it. Its colour
// is a role of the tokens (surface unless given), taken again when the theme changes.
class BriselPanel : public Gtk::EventBox {
 public:
  BriselPanel(const BriselTheme& theme, const BriselAccessibilityPreferences& prefs,
              Gtk::Widget& child, BriselPadding padding, double radius = 16,
              std::optional<BriselColorRole> color = std::nullopt);

  BriselColor color() const { return color_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void restyle(const BriselTheme& theme);

  BriselColorRole role_;
  bool highContrast_;
  BriselColor color_;
  std::optional<BriselColor> outline_;
  double radius_;
  BriselThemeWatch watch_;
};

// A page's large title: display medium, marked as a heading.
class BriselLargeTitle : public Gtk::Label {
 public:
  explicit BriselLargeTitle(const std::string& title);
};

}  // namespace brisel
