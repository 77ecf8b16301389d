#pragma once

#include <gtkmm/bin.h>

#include "packages/ui_kit/src/components/panel.h"

namespace brisel {

// Keeps page content no wider than a maximum, centred at the top of the space it gets.
class PageContentWidth : public Gtk::Bin {
 public:
  PageContentWidth(Gtk::Widget& child, int maxWidth, BriselPadding padding = {});

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  // Measured at the width the child really gets, so wrapped text is counted at its true
  // height.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  int maxWidth_;
};

}  // namespace brisel
