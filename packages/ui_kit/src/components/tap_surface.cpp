/*
 * Turns pointer, keyboard and focus events into taps, ink and an animated focus outline. configure
 * stores the semantics, whose tap decides whether the surface reacts at all. The event handlers
 * keep the hovered, pressed and focused flags and queue redraws, and on_draw reads those flags. A
 * focus change gives the outline a new target, and a tick callback redraws until the move ends.
 */
#include "packages/ui_kit/src/components/tap_surface.h"

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

// For a width of 2 and a progress of 0.25 the side is 0.5 wide.
OutlineSide outlineAt(BriselColor color, double width, double progress) {
  // No side is a transparent one of width 0.
  return {BriselColor::lerp(BriselColor{0}, color, progress), width * progress};
}

InkColors inkColors(const BriselColorTokens& t) {
  const bool dark = t.brightness == Brightness::dark;
  return {t.primaryText.withAlpha(dark ? 10 : 8), t.primaryText.withAlpha(dark ? 12 : 10)};
}

BriselTapSurface::BriselTapSurface(const BriselColorTokens& tokens, TapSurfaceLook look)
    : Glib::ObjectBase(kSemanticsTypeName), look_(look), ink_(inkColors(tokens)) {
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK |
             Gdk::LEAVE_NOTIFY_MASK | Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
  // Stays unfocusable until configure brings semantics with a tap.
  set_can_focus(false);
}

// Leaves the flags and the outline's progress alone, so a theme change in the middle of a move
// only changes the look.
void BriselTapSurface::restyle(const BriselColorTokens& tokens, TapSurfaceLook look) {
  look_ = look;
  ink_ = inkColors(tokens);
  queue_draw();
}

void BriselTapSurface::configure(BriselSemantics semantics, bool autofocus) {
  setSemantics(std::move(semantics));
  set_can_focus(focusable());
  if (!focusable()) {
    // Drops a press under way: its release then finds the flag cleared and does not tap.
    pressed_ = false;
    hovered_ = false;
  }
  // The ring depends on the tap as well as on focus, so it may have to come or go although focus
  // has not moved.
  updateOutline();
  // Cancels a focus request still waiting from an earlier call, so at most one map handler is
  // pending.
  autofocus_.disconnect();
  if (autofocus && focusable()) {
    if (get_mapped()) {
      grab_focus();
    } else {
      // Once, when first shown; later showings leave focus where the user put it.
      autofocus_ = signal_map().connect([this] {
        autofocus_.disconnect();
        grab_focus();
      });
    }
  }
  queue_draw();
}

void BriselTapSurface::tap() {
  if (!semantics().tap) return;
  // A copy: the action may reconfigure this surface.
  const std::function<void()> action = semantics().tap;
  action();
}

void BriselTapSurface::setFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  updateOutline();
}

void BriselTapSurface::updateOutline() {
  outline_.setTarget(focusRingShown() ? 1 : 0);
  queue_draw();
  // A tickId_ of 0 means no callback is installed; the test prevents a second one when focus flips
  // during a move.
  if (tickId_ == 0 && outline_.animating()) {
    tickId_ = add_tick_callback(sigc::mem_fun(*this, &BriselTapSurface::onTick));
  }
}

bool BriselTapSurface::onTick(const Glib::RefPtr<Gdk::FrameClock>&) {
  // Queued before the check, so the tick that finds the move finished still draws the outline's
  // end state.
  queue_draw();
  // The callback goes away when the move ends, so an idle surface never redraws.
  if (outline_.animating()) return true;
  tickId_ = 0;
  return false;
}

bool BriselTapSurface::on_button_press_event(GdkEventButton* event) {
  // The type test skips the extra double-click and triple-click events, which GDK sends after the
  // plain press already handled here.
  if (!focusable() || event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) {
    return false;
  }
  pressed_ = true;
  queue_draw();
  return true;
}

bool BriselTapSurface::on_button_release_event(GdkEventButton* event) {
  if (!pressed_ || event->button != GDK_BUTTON_PRIMARY) return false;
  pressed_ = false;
  queue_draw();
  // The grab a press starts brings the release here even from outside the surface, where it
  // cancels the tap. For a width of 100, x = 99.5 is inside and x = 100 is not.
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() &&
                      event->y < get_allocated_height();
  if (inside) tap();
  return true;
}

bool BriselTapSurface::on_key_press_event(GdkEventKey* event) {
  if (!focusable()) return false;
  // Other keys are passed on, so that focus movement, for one, keeps working.
  if (!isActivationKey(event->keyval)) return false;
  tap();
  return true;
}

bool BriselTapSurface::on_enter_notify_event(GdkEventCrossing*) {
  hovered_ = focusable();
  queue_draw();
  return false;
}

bool BriselTapSurface::on_leave_notify_event(GdkEventCrossing* event) {
  // Crossing into a part of this surface is not leaving it.
  if (event->detail == GDK_NOTIFY_INFERIOR) return false;
  hovered_ = false;
  queue_draw();
  return false;
}

bool BriselTapSurface::on_focus_in_event(GdkEventFocus*) {
  setFocused(true);
  return false;
}

bool BriselTapSurface::on_focus_out_event(GdkEventFocus*) {
  setFocused(false);
  return false;
}

bool BriselTapSurface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  if (w <= 0 || h <= 0) return true;
  const BriselContinuousShape shape = BriselTokens::continuous(look_.radius);
  cr->save();
  shape.appendPath(cr, 0, 0, w, h);
  // The clip keeps the fill, the ink and the parts within the rounded corners. It is lifted before
  // the foreground and the outlines are drawn.
  cr->clip();
  if (look_.fill) {
    setSourceColor(cr, *look_.fill);
    cr->paint();
  }
  // Ink lies on the surface, under the parts.
  if (focusable() && (pressed_ || hovered_)) {
    setSourceColor(cr, pressed_ ? ink_.pressed : ink_.hover);
    cr->paint();
  }
  Gtk::EventBox::on_draw(cr);
  cr->restore();
  drawForeground(cr);
  // Drawn before the focus side, which therefore covers this edge where they overlap.
  if (look_.outline) strokeInsideOutline(cr, look_.radius, w, h, *look_.outline);
  const OutlineSide side = outlineAt(look_.focusColor, look_.focusWidth, outline_.value());
  // The side lies inside the shape.
  if (side.width > 0) strokeInsideOutline(cr, look_.radius, w, h, side.color, side.width);
  return true;
}

}  // namespace brisel
