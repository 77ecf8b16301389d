#pragma once

// The one field in which an activation code is typed or pasted: no white space ever enters it,
// one centred line in a wide monospace type, and the keyboard's done action submits.

#include <gtkmm/entry.h>

#include <string>

namespace clientcore::onboarding {

class ActivationCodeField : public Gtk::Entry {
 public:
  ActivationCodeField();

  // What a screen reader calls the field: its hint is only a sample code.
  void setAccessibleName(const std::string& name);

  // Drops every white-space character (the pattern "\s" of the code texts).
  static std::string withoutWhiteSpace(const std::string& text);

 protected:
  // Typing, pasting and set_text all insert through here.
  void on_insert_text(const Glib::ustring& text, int* position) override;
};

}  // namespace clientcore::onboarding
