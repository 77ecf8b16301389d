#pragma once

#include <cstdint>

namespace brisel {

// An easing curve: the cubic Bezier from (0, 0) to (1, 1) with two control points.
struct CubicCurve {
  double x1, y1, x2, y2;

  // The eased value at t, 0 before the start and 1 after the end.
  double transform(double t) const;
};

// The standard fast-out-slow-in curve.
inline constexpr CubicCurve kFastOutSlowIn{0.4, 0.0, 0.2, 1.0};

// A value moving to its target over a fixed time on a curve; a new target starts from wherever
// the value is at that moment.
class Transition {
 public:
  Transition(std::int64_t durationUs, CubicCurve curve, double initial)
      : durationUs_(durationUs), curve_(curve), from_(initial), to_(initial) {}

  // A target equal to the current one is ignored.
  void setTarget(double target, std::int64_t nowUs);
  double valueAt(std::int64_t nowUs) const;
  bool animatingAt(std::int64_t nowUs) const;

 private:
  std::int64_t durationUs_;
  CubicCurve curve_;
  double from_;
  double to_;
  std::int64_t startUs_ = 0;
};

}  // namespace brisel
