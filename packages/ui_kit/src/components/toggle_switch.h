#pragma once

#include <gtkmm/switch.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "packages/ui_kit/src/components/semantics_box.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

// An on/off switch whose value its owner holds: a flip asks the change action for the opposite
// value and the switch shows it once the owner calls setValue. Without a change action it is
// disabled. The component, not the switch inside, takes keyboard focus, so focus lands on the
// node assistive technology reads.
class BriselToggleSwitch : public BriselSemanticsBox {
 public:
  // The focus ring takes the theme's focus colour.
  BriselToggleSwitch(const BriselTheme& theme, bool value, std::function<void(bool)> onChanged,
                     std::string label);
  // The focus ring takes the focus colour of the screen's style sheet.
  BriselToggleSwitch(bool value, std::function<void(bool)> onChanged, std::string label);

  void setValue(bool value);
  bool value() const { return value_; }
  bool enabled() const { return static_cast<bool>(onChanged_); }
  Gtk::Switch& control() { return switch_; }

  static constexpr int kTapTarget = 48;

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_focus_in_event(GdkEventFocus* event) override;
  bool on_focus_out_event(GdkEventFocus* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  BriselSemantics describe();
  void request(bool value);

  bool value_;
  std::function<void(bool)> onChanged_;
  std::string label_;
  std::optional<BriselColor> focusColor_;
  bool syncing_ = false;
  bool padPressed_ = false;
  Gtk::Switch switch_;
  std::unique_ptr<BriselThemeWatch> watch_;
};

}  // namespace brisel
