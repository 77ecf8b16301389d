#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm/entry.h>

#include <string>

namespace brisel {

// A text field of the theme, named for assistive technology by its label, that reports an
// invalid entry both by the error look and by the invalid state.
class BriselTextField : public Glib::ExtraClassInit, public Gtk::Entry {
 public:
  explicit BriselTextField(const std::string& accessibleLabel);

  void setInvalid(bool invalid);
  bool invalid() const { return invalid_; }

 private:
  bool invalid_ = false;
};

}  // namespace brisel
