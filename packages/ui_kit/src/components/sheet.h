#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <string>

#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

// The frame of a bottom sheet: the raised surface of sheets and dialogs, rounded at the top
// only, a grab handle, and
// the content, which scrolls when asked so a tall sheet never overflows. Assistive technology
// sees a dialog named by the label; the handle is drawn, not a part of its own.
class BriselSheet : public Gtk::Box {
 public:
  BriselSheet(const BriselTheme& theme, Gtk::Widget& content, BriselPadding contentPadding,
              bool scrollable, const std::string& accessibleLabel = "");

  bool scrolls() const { return scroll_.get_parent() != nullptr; }
  BriselColor background() const { return background_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  BriselColor background_;
  BriselColor handle_;
  Gtk::ScrolledWindow scroll_;
  BriselThemeWatch watch_;
};

}  // namespace brisel
