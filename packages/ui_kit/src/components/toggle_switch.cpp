#include "packages/ui_kit/src/components/toggle_switch.h"

#include "packages/ui_kit/src/components/component_style.h"

namespace brisel {

BriselToggleSwitch::BriselToggleSwitch(bool value, std::function<void(bool)> onChanged,
                                       std::string label)
    : Glib::ObjectBase(kSemanticsTypeName),
      value_(value),
      onChanged_(std::move(onChanged)),
      label_(std::move(label)) {
  set_valign(Gtk::ALIGN_CENTER);
  // A padded tap target: presses on the space around the switch flip it too.
  set_size_request(-1, kTapTarget);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  switch_.set_active(value_);
  switch_.set_state(value_);
  switch_.set_sensitive(enabled());
  switch_.set_valign(Gtk::ALIGN_CENTER);
  // The track carries no on/off marks: GTK draws them in the switch's text colour.
  setWidgetCss(switch_, "color: transparent;");
  // The control shows the owner's value: a flip is a request, not a change.
  switch_.signal_state_set().connect(
      [this](bool state) {
        if (syncing_) return false;
        request(state);
        return true;
      },
      false);
  add(switch_);
  setSemantics(describe());
}

bool BriselToggleSwitch::on_button_press_event(GdkEventButton* event) {
  padPressed_ = enabled() && event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS;
  return padPressed_;
}

bool BriselToggleSwitch::on_button_release_event(GdkEventButton* event) {
  if (!padPressed_ || event->button != GDK_BUTTON_PRIMARY) return false;
  padPressed_ = false;
  if (event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() &&
      event->y < get_allocated_height()) {
    request(!value_);
  }
  return true;
}

BriselSemantics BriselToggleSwitch::describe() {
  BriselSemantics s{
      .role = ATK_ROLE_TOGGLE_BUTTON, .label = label_, .enabled = enabled(), .toggled = value_};
  if (enabled()) s.tap = [this] { request(!value_); };
  return s;
}

void BriselToggleSwitch::request(bool value) {
  // Back to the held value first; the owner's setValue moves it.
  setValue(value_);
  if (onChanged_) onChanged_(value);
}

void BriselToggleSwitch::setValue(bool value) {
  value_ = value;
  syncing_ = true;
  switch_.set_active(value_);
  switch_.set_state(value_);
  syncing_ = false;
  setSemantics(describe());
}

}  // namespace brisel
