/*
 * Computes eased values over time. Transition turns the time since its start into a fraction,
 * CubicCurve eases that fraction, and the result blends the start value into the target.
 */
#include "packages/ui_kit/src/components/transition.h"

#include <glib.h>

namespace brisel {
namespace {

double bezier(double s, double p1, double p2) {
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

}  // namespace

TransitionClock monotonicTransitionClock() {
  return [] { return static_cast<std::int64_t>(g_get_monotonic_time()); };
}

double CubicCurve::transform(double t) const {
  // Negated so that NaN, as from 0 / 0 with a zero duration, also gives 0.
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  // x(s) rises monotonically for control points with x in [0, 1], so bisection finds s.
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (bezier(mid, x1, x2) < t ? lo : hi) = mid;
  }
  return bezier((lo + hi) / 2, y1, y2);
}

void Transition::setTarget(double target, std::int64_t nowUs) {
  if (target == to_) return;
  // Must come before the other two writes, which valueAt reads. Retargeted at 0.4, the new move
  // starts from 0.4 without a jump.
  from_ = valueAt(nowUs);
  to_ = target;
  startUs_ = nowUs;
}

double Transition::valueAt(std::int64_t nowUs) const {
  const double t = static_cast<double>(nowUs - startUs_) / static_cast<double>(durationUs_);
  return from_ + (to_ - from_) * curve_.transform(t);
}

bool Transition::animatingAt(std::int64_t nowUs) const {
  return from_ != to_ && nowUs - startUs_ < durationUs_;
}

}  // namespace brisel
