/*
 * Wraps a GTK switch so that it shows the value its owner has set. Presses on the padding,
 * activation keys, flips of the switch itself and the accessible tap all end in request, which
 * restores the held value and then passes the wanted one to the change action. After construction
 * value_ changes only in setValue, which raises syncing_ while it writes to the switch so that its
 * own writes are not taken for flips.
 */
#include "packages/ui_kit/src/components/toggle_switch.h"

#include <cmath>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

BriselToggleSwitch::BriselToggleSwitch(const BriselTheme& theme, bool value,
                                       std::function<void(bool)> onChanged, std::string label)
    : BriselToggleSwitch(value, std::move(onChanged), std::move(label)) {
  // The kit's one focus ring: the accent, 2 wide.
  focusColor_ = theme.tokens().accent;
  // Only this constructor makes a watch. With the other, focusColor_ stays empty, which sends
  // on_draw to the style sheet.
  watch_ = std::make_unique<BriselThemeWatch>(
      *this, [this](const BriselTheme& t) { focusColor_ = t.tokens().accent; });
}

BriselToggleSwitch::BriselToggleSwitch(bool value, std::function<void(bool)> onChanged,
                                       std::string label)
    : Glib::ObjectBase(kSemanticsTypeName),
      value_(value),
      onChanged_(std::move(onChanged)),
      label_(std::move(label)) {
  set_valign(Gtk::ALIGN_CENTER);
  // A padded tap target: presses on the space around the switch flip it too.
  set_size_request(-1, kTapTarget);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK |
             Gdk::FOCUS_CHANGE_MASK);
  set_can_focus(enabled());
  switch_.set_can_focus(false);
  // Set before the handler below is connected, so the starting value does not count as a flip.
  switch_.set_active(value_);
  switch_.set_state(value_);
  switch_.set_sensitive(enabled());
  switch_.set_valign(Gtk::ALIGN_CENTER);
  // The track carries no on/off marks: GTK draws them in the switch's text colour.
  setWidgetCss(switch_, "color: transparent;");
  // The control shows the owner's value: a flip is a request, not a change.
  switch_.signal_state_set().connect(
      [this](bool state) {
        // False lets GTK's default handler apply the state setValue writes; true, for a user's
        // flip, stops it. The final argument of connect puts this handler ahead of the default
        // one, without which it could not stop it.
        if (syncing_) return false;
        request(state);
        return true;
      },
      false);
  add(switch_);
  setSemantics(describe());
}

bool BriselToggleSwitch::on_button_press_event(GdkEventButton* event) {
  // Written anew on every press event, so another button or a double-click event clears the flag
  // and the next release asks for nothing.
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

bool BriselToggleSwitch::on_key_press_event(GdkEventKey* event) {
  if (!enabled()) return false;
  if (!isActivationKey(event->keyval)) return false;
  request(!value_);
  return true;
}

bool BriselToggleSwitch::on_focus_in_event(GdkEventFocus*) {
  // on_draw asks for the focus state itself, so a redraw is all a change needs.
  queue_draw();
  return false;
}

bool BriselToggleSwitch::on_focus_out_event(GdkEventFocus*) {
  queue_draw();
  return false;
}

bool BriselToggleSwitch::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  BriselSemanticsBox::on_draw(cr);
  if (!has_focus()) return true;
  std::optional<BriselColor> ring = focusColor_;
  if (!ring) {
    // The style sheet's colour for focused widgets.
    GdkRGBA* css = nullptr;
    gtk_style_context_get(get_style_context()->gobj(), GTK_STATE_FLAG_FOCUSED, "outline-color",
                          &css, nullptr);
    if (css == nullptr) return true;
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    // Packs alpha, red, green and blue from the high byte down: opaque red becomes 0xFFFF0000, and
    // a channel of 0.5 rounds to 128.
    ring = BriselColor{byte(css->alpha) << 24 | byte(css->red) << 16 | byte(css->green) << 8 |
                       byte(css->blue)};
    // The style context hands out a copy of the colour, which the caller has to free.
    gdk_rgba_free(css);
  }
  // A stadium ring just outside the switch.
  const Gtk::Allocation own = get_allocation();
  const Gtk::Allocation control = switch_.get_allocation();
  const double x = control.get_x() - own.get_x() - 1;
  const double y = control.get_y() - own.get_y() - 1;
  // A control of 40 x 20 gets a path of 42 x 22, one pixel outside it; the stroke, 2 wide, then
  // reaches from the control's edge to 2 beyond.
  const double w = control.get_width() + 2, h = control.get_height() + 2;
  BriselTokens::continuous(h / 2).appendPath(cr, x, y, w, h);
  setSourceColor(cr, *ring);
  cr->set_line_width(2);
  cr->stroke();
  return true;
}

BriselSemantics BriselToggleSwitch::describe() {
  BriselSemantics s{
      .role = ATK_ROLE_TOGGLE_BUTTON, .label = label_, .enabled = enabled(), .toggled = value_};
  // Reads value_ when the tap happens, not when the semantics are made.
  if (enabled()) s.tap = [this] { request(!value_); };
  return s;
}

void BriselToggleSwitch::request(bool value) {
  // Back to the held value first; the owner's setValue moves it.
  setValue(value_);
  // Comes last, so a setValue made by the owner inside the action stands and is not undone here.
  if (onChanged_) onChanged_(value);
}

// Does its work even for an unchanged value: request relies on that to move a flipped switch back.
void BriselToggleSwitch::setValue(bool value) {
  value_ = value;
  syncing_ = true;
  switch_.set_active(value_);
  switch_.set_state(value_);
  syncing_ = false;
  setSemantics(describe());
}

}  // namespace brisel
