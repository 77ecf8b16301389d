#pragma once

// The small dialog in which a code is entered with a TV remote. It keeps its own field, so what
// is typed reaches the activation card only when confirmed.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "client/src/features/onboarding/presentation/activation_code_field.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::onboarding {

class TvRemoteCodeDialog : public Gtk::Box {
 public:
  // `answer` gets the field's text (untrimmed) on confirm or done, none on cancel.
  using Answer = std::function<void(std::optional<std::string>)>;
  TvRemoteCodeDialog(const brisel::BriselTheme& theme, bool russian,
                     brisel::BriselAccessibilityPreferences prefs, const std::string& initialText,
                     Answer answer);

  ActivationCodeField& field() { return field_; }

 private:
  void finish(std::optional<std::string> text);

  Answer answer_;
  Gtk::Label title_;
  Gtk::Label explanation_;
  ActivationCodeField field_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 12};
};

}  // namespace clientcore::onboarding
