#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <optional>
#include <string>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/pressable.h"
#include "packages/ui_kit/src/components/semantics_box.h"

namespace brisel {

// A primary button takes presses only with an action and while not busy.
bool primaryButtonEnabled(bool hasAction, bool busy);

// The label shared by both buttons: centred, wrapping to at most three lines, with an optional
// 20 px icon 8 px before it.
class BriselButtonLabel : public Gtk::Box {
 public:
  BriselButtonLabel(const std::string& text, const std::optional<std::string>& iconName);

 private:
  Gtk::Image icon_;
  Gtk::Label label_;
};

// The filled accent button of a screen's main action, full width and at least 54 high. Busy, it
// shows a spinner and refuses presses but keeps the enabled look. Its key lands on its button.
class BriselPrimaryButton : public BriselPressable, public BriselKeyedControl {
 public:
  BriselPrimaryButton(BriselAccessibilityPreferences prefs, std::string label,
                      std::function<void()> onPressed,
                      std::optional<std::string> iconName = std::nullopt, bool busy = false);

  Gtk::Button& button() { return button_; }
  Gtk::Widget& actionableWidget() override { return button_; }

 private:
  std::function<void()> onPressed_;
  BriselStatefulButton button_;
  BriselButtonLabel content_;
  Gtk::Spinner spinner_;
};

// The outlined button of a secondary action; disabled without an action. Its key lands on its
// button.
class BriselSecondaryButton : public BriselPressable, public BriselKeyedControl {
 public:
  BriselSecondaryButton(BriselAccessibilityPreferences prefs, std::string label,
                        std::function<void()> onPressed,
                        std::optional<std::string> iconName = std::nullopt, bool autofocus = false);

  Gtk::Button& button() { return button_; }
  Gtk::Widget& actionableWidget() override { return button_; }

 private:
  std::function<void()> onPressed_;
  Gtk::Button button_;
  BriselButtonLabel content_;
};

}  // namespace brisel
