#pragma once

#include <cstdint>
#include <functional>

namespace brisel {

// An easing curve: the cubic Bezier from (0, 0) to (1, 1) with two control points.
struct CubicCurve {
  double x1, y1, x2, y2;

  // The eased value at t, 0 before the start and 1 after the end.
  double transform(double t) const;
};

// The standard fast-out-slow-in curve.
inline constexpr CubicCurve kFastOutSlowIn{0.4, 0.0, 0.2, 1.0};

// The time in microseconds a component's transitions run on; GLib's monotonic clock unless a
// test puts its own in.
using TransitionClock = std::function<std::int64_t()>;
TransitionClock monotonicTransitionClock();

// A value moving to its target over a fixed time on a curve; a new target starts from wherever
// the value is at that moment. The ...At forms take the time; the others read the clock.
class Transition {
 public:
  Transition(std::int64_t durationUs, CubicCurve curve, double initial,
             TransitionClock clock = monotonicTransitionClock())
      : durationUs_(durationUs),
        curve_(curve),
        from_(initial),
        to_(initial),
        clock_(std::move(clock)) {}

  // A target equal to the current one is ignored.
  void setTarget(double target, std::int64_t nowUs);
  double valueAt(std::int64_t nowUs) const;
  bool animatingAt(std::int64_t nowUs) const;

  void setTarget(double target) { setTarget(target, clock_()); }
  double value() const { return valueAt(clock_()); }
  bool animating() const { return animatingAt(clock_()); }
  void setClock(TransitionClock clock) { clock_ = std::move(clock); }

 private:
  std::int64_t durationUs_;
  CubicCurve curve_;
  double from_;
  double to_;
  std::int64_t startUs_ = 0;
  TransitionClock clock_;
};

}  // namespace brisel
