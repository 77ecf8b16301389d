#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/components/tap_surface.h"
#include "packages/ui_kit/src/components/tile.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

// One server location on a surface card: flag tile (a globe without a flag), title, subtitle,
// and a chevron when it can be tapped.
class BriselServerCard : public BriselTapSurface {
 public:
  // The flag may be null; it stays the caller's unless managed.
  BriselServerCard(const BriselTheme& theme, std::string title, std::string subtitle,
                   BriselCountryFlag* flag, std::function<void()> onTap);

  bool hasChevron() const { return chevron_ != nullptr; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  BriselTile tile_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 1};
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Widget* chevron_ = nullptr;
  BriselThemeWatch watch_;
};

}  // namespace brisel
