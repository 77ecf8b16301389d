#include "packages/ui_kit/src/components/buttons.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/components/component_style.h"

namespace brisel {

bool primaryButtonEnabled(bool hasAction, bool busy) { return hasAction && !busy; }

BriselButtonLabel::BriselButtonLabel(const std::string& text,
                                     const std::optional<std::string>& iconName)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), label_(text) {
  set_halign(Gtk::ALIGN_CENTER);
  label_.set_line_wrap(true);
  // A word wider than the button (a long word at large text) breaks inside the button rather
  // than widening it past a narrow window.
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label_.set_lines(3);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  if (iconName) {
    showSymbolicIcon(icon_, *iconName, 20);
    pack_start(icon_, Gtk::PACK_SHRINK);
  }
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
}

BriselPrimaryButton::BriselPrimaryButton(BriselAccessibilityPreferences prefs, std::string label,
                                         std::function<void()> onPressed,
                                         std::optional<std::string> iconName, bool busy)
    : BriselPressable(prefs), onPressed_(std::move(onPressed)), content_(label, iconName) {
  const bool enabled = primaryButtonEnabled(static_cast<bool>(onPressed_), busy);
  button_.get_style_context()->add_class("suggested-action");
  button_.set_hexpand(true);
  if (busy) {
    // The theme keeps the accent look for a busy button although it is insensitive.
    button_.get_style_context()->add_class("brisel-busy");
    spinner_.set_size_request(20, 20);
    spinner_.start();
    button_.add(spinner_);
  } else {
    button_.add(content_);
  }
  button_.set_sensitive(enabled);
  if (enabled) button_.signal_clicked().connect([this] { onPressed_(); });
  setEnabled(enabled);
  add(button_);

  // One node for assistive technology: the button, named by its label even when busy, and
  // busy as well as disabled while it works.
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(button_.gobj())), label.c_str());
  if (busy) setAccessibleStates(button_, {ATK_STATE_BUSY});
}

BriselSecondaryButton::BriselSecondaryButton(BriselAccessibilityPreferences prefs,
                                             std::string label, std::function<void()> onPressed,
                                             std::optional<std::string> iconName, bool autofocus)
    : BriselPressable(prefs), onPressed_(std::move(onPressed)), content_(label, iconName) {
  const bool enabled = static_cast<bool>(onPressed_);
  button_.add(content_);
  button_.set_sensitive(enabled);
  if (enabled) button_.signal_clicked().connect([this] { onPressed_(); });
  if (autofocus) {
    button_.signal_map().connect([this] { button_.grab_focus(); });
  }
  setEnabled(enabled);
  add(button_);
}

}  // namespace brisel
