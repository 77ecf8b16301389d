#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace brisel {

// The trailing value of a settings row: the value text, when given, then a chevron.
class BriselRowValue : public Gtk::Box {
 public:
  BriselRowValue(const BriselTheme& theme, std::optional<std::string> value);

  // Null when no value text was given.
  Gtk::Label* valueLabel() { return value_.get_parent() != nullptr ? &value_ : nullptr; }

 private:
  Gtk::Label value_;
};

}  // namespace brisel
