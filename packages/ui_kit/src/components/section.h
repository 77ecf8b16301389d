#pragma once

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace brisel {

// Draws its child one pixel lower and clips it to its own box, so the separator along the
// bottom of a list's last row is not shown.
class RowsShift : public Gtk::Bin {
 public:
  RowsShift();

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// A titled group of settings rows: a heading over a panel that holds the rows.
class BriselSection : public Gtk::Box {
 public:
  // The rows are a column, the caller's unless managed.
  BriselSection(const BriselTheme& theme, const BriselAccessibilityPreferences& prefs,
                const std::string& title, Gtk::Widget& rows);

  Gtk::Label& header() { return header_; }

 private:
  Gtk::Label header_;
  RowsShift shift_;
  BriselPanel panel_;
};

}  // namespace brisel
