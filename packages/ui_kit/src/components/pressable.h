#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>

#include <cstdint>

#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/transition.h"

namespace brisel {

// The ease-out-quint curve.
inline constexpr CubicCurve kEaseOutQuint{0.23, 1.0, 0.32, 1.0};
double easeOutQuint(double t);

// The scale of a pressed component, moving to its target over 120 ms on the curve above.
class PressScale : public Transition {
 public:
  static constexpr std::int64_t kDurationUs = 120'000;
  PressScale() : Transition(kDurationUs, kEaseOutQuint, 1.0) {}
};

// Whether press feedback is active: enabled, and neither reduce motion nor accessible
// navigation is set.
bool pressFeedbackActive(bool enabled, const BriselAccessibilityPreferences& prefs);

// Shrinks its child while a pointer is down on it. It listens in the capture phase without
// claiming the sequence, so the child still receives its clicks.
class BriselPressable : public Gtk::EventBox {
 public:
  BriselPressable(BriselAccessibilityPreferences prefs, double pressedScale = 0.97);

  void setEnabled(bool enabled);
  void setPreferences(const BriselAccessibilityPreferences& prefs);
  bool pressed() const { return pressed_; }
  bool listening() const { return static_cast<bool>(listener_); }
  double currentScale() const;
  // The clock the scale moves on.
  void setTransitionClock(TransitionClock clock) { scale_.setClock(std::move(clock)); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void refresh();
  void setPressed(bool pressed);
  void animateTo(double target);
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  BriselAccessibilityPreferences prefs_;
  double pressedScale_;
  bool enabled_ = true;
  bool pressed_ = false;
  PressScale scale_;
  Glib::RefPtr<Gtk::GestureMultiPress> listener_;
  guint tickId_ = 0;
};

}  // namespace brisel
