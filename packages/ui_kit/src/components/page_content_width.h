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

 private:
  int maxWidth_;
};

}  // namespace brisel
