/*
 * Turns pointer presses into a short scale animation of the child. Gesture signals set the pressed
 * state, a change of state gives the scale a new target, and a frame callback redraws until the
 * scale arrives. Settings that turn feedback off remove the gesture altogether.
 */
#include "packages/ui_kit/src/components/pressable.h"

#include <gdk/gdk.h>

namespace brisel {

double easeOutQuint(double t) { return kEaseOutQuint.transform(t); }

bool pressFeedbackActive(bool enabled, const BriselAccessibilityPreferences& prefs) {
  return enabled && !prefs.reduceMotion && !prefs.accessibleNavigation;
}

BriselPressable::BriselPressable(BriselAccessibilityPreferences prefs, double pressedScale)
    : prefs_(prefs), pressedScale_(pressedScale) {
  set_visible_window(false);
  refresh();
}

void BriselPressable::setEnabled(bool enabled) {
  enabled_ = enabled;
  refresh();
}

void BriselPressable::setPreferences(const BriselAccessibilityPreferences& prefs) {
  prefs_ = prefs;
  refresh();
}

double BriselPressable::currentScale() const { return scale_.value(); }

void BriselPressable::refresh() {
  if (!pressFeedbackActive(enabled_, prefs_)) {
    // Inactive: no listener, and the scale returns to 1.0.
    listener_.reset();
    // With the gesture gone no release would arrive, so a press still held has to be ended here.
    setPressed(false);
    return;
  }
  if (listener_) return;
  listener_ = Gtk::GestureMultiPress::create(*this);
  listener_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  listener_->set_button(0);
  listener_->signal_pressed().connect([this](int, double, double) { setPressed(true); });
  // Release, cancel and end can follow one another for a single press; setPressed() ignores the
  // repeats.
  listener_->signal_released().connect([this](int, double, double) { setPressed(false); });
  listener_->signal_cancel().connect([this](GdkEventSequence*) { setPressed(false); });
  listener_->signal_end().connect([this](GdkEventSequence*) { setPressed(false); });
}

void BriselPressable::setPressed(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  animateTo(pressed_ ? pressedScale_ : 1.0);
}

void BriselPressable::animateTo(double target) {
  scale_.setTarget(target);
  queue_draw();
  // A change of target in mid-move keeps the callback already running, so there is one at most.
  if (tickId_ == 0) tickId_ = add_tick_callback(sigc::mem_fun(*this, &BriselPressable::onTick));
}

bool BriselPressable::onTick(const Glib::RefPtr<Gdk::FrameClock>&) {
  // Queued before the check, so the frame that shows the final scale is drawn too.
  queue_draw();
  // The callback goes away when the move ends, so an idle component never redraws.
  if (scale_.animating()) return true;
  tickId_ = 0;
  return false;
}

bool BriselPressable::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double s = currentScale();
  if (s != 1.0) {
    const double cx = get_allocated_width() / 2.0;
    const double cy = get_allocated_height() / 2.0;
    // Scales about the centre: at 0.97 a 200 px wide child is drawn from 3 to 197. Only the
    // drawing shrinks, not the allocation.
    cr->translate(cx, cy);
    cr->scale(s, s);
    cr->translate(-cx, -cy);
  }
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace brisel
