#pragma once

#include <cstdint>
#include <optional>

#include "packages/ui_kit/src/components/semantics_box.h"
#include "packages/ui_kit/src/components/transition.h"
#include "packages/ui_kit/src/theme/color_tokens.h"

namespace brisel {

// How a tappable surface draws: an optional fill in its shape, the press overlay and the focus
// outline.
struct TapSurfaceLook {
  double radius = 8;  // continuous corners; half the height or more gives a stadium
  std::optional<BriselColor> fill{};
  std::optional<BriselColor> outline{};  // a 1 px edge inside the shape (high contrast)
  BriselColor focusColor{};
  double focusWidth = 2;
};

// The focus outline's transition: 0 to 1 over 200 ms, fast out, slow in.
inline constexpr std::int64_t kOutlineDurationUs = 200'000;

// The outline at a point of its transition: from no side to the full one, width and colour
// alike.
struct OutlineSide {
  BriselColor color;
  double width;
};
OutlineSide outlineAt(BriselColor color, double width, double progress);

// The ink colours of a tappable surface: the theme's hover and highlight over primary text.
struct InkColors {
  BriselColor hover;
  BriselColor pressed;
};
InkColors inkColors(const BriselColorTokens& tokens);

// A surface that answers taps by pointer and keyboard, shows ink while hovered or pressed, and
// outlines itself while it has focus. It is one node for assistive technology; its tap is the
// semantics' tap, so a surface without one is inert.
class BriselTapSurface : public BriselSemanticsBox {
 public:
  BriselTapSurface(const BriselColorTokens& tokens, TapSurfaceLook look);

  // New semantics; focusable only when they carry a tap. Autofocus takes focus when shown.
  void configure(BriselSemantics semantics, bool autofocus = false);

  bool focusable() const { return static_cast<bool>(semantics().tap); }
  // The stored focus flag: changed only by focus notifications.
  bool focused() const { return focused_; }
  bool focusRingShown() const { return focusable() && focused_; }
  // Colours taken again from a new token set; the look's shape stays the caller's to give.
  void restyle(const BriselColorTokens& tokens, TapSurfaceLook look);
  const TapSurfaceLook& look() const { return look_; }
  // The clock the focus outline moves on.
  void setTransitionClock(TransitionClock clock) { outline_.setClock(std::move(clock)); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_focus_in_event(GdkEventFocus* event) override;
  bool on_focus_out_event(GdkEventFocus* event) override;

  // Paints what lies above the parts (a separator); nothing by default.
  virtual void drawForeground(const Cairo::RefPtr<Cairo::Context>&) {}

 private:
  void setFocused(bool focused);
  void updateOutline();
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void tap();

  TapSurfaceLook look_;
  InkColors ink_;
  bool hovered_ = false;
  bool pressed_ = false;
  bool focused_ = false;
  Transition outline_{kOutlineDurationUs, kFastOutSlowIn, 0};
  guint tickId_ = 0;
  sigc::connection autofocus_;
};

}  // namespace brisel
