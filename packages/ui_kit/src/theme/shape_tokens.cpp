/*
 * Builds rounded rectangles with superellipse corners as cairo paths. A shape only appends its
 * outline, and the caller then paints it, as the inside stroke does.
 */
#include "packages/ui_kit/src/theme/shape_tokens.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brisel {
namespace {

// Exponent of the corner curve |x|^n + |y|^n = 1; 4 gives the soft continuous look.
constexpr double kExponent = 4.0;
constexpr int kCornerSteps = 12;

// One corner around the centre (cx, cy), from angle a0 to a0 + 90 degrees.
void corner(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double r, double a0) {
  // The inclusive bound gives 13 points, so a corner ends exactly where the straight edge begins.
  for (int i = 0; i <= kCornerSteps; ++i) {
    const double a = a0 + (std::numbers::pi / 2) * i / kCornerSteps;
    const double c = std::cos(a), s = std::sin(a);
    // The square root makes x^4 + y^4 equal cos² + sin² = 1. The sign is put back afterwards
    // because pow of a negative base would give NaN.
    const double px = std::copysign(std::pow(std::abs(c), 2 / kExponent), c);
    const double py = std::copysign(std::pow(std::abs(s), 2 / kExponent), s);
    cr->line_to(cx + r * px, cy + r * py);
  }
}

}  // namespace

void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, BriselColor c) {
  cr->set_source_rgba(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
}

BriselContinuousShape BriselTokens::continuous(double radius,
                                               std::optional<BriselBorderSide> side) {
  return {radius, side, false};
}

void BriselContinuousShape::appendPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y,
                                       double w, double h) const {
  // Caps the radius at half the shorter side: 16 in a 40 by 20 box becomes 10. Width and height
  // must not be negative, or the clamp bounds cross.
  const double r = std::clamp(radius, 0.0, std::min(w, h) / 2);
  const double rb = squareBottom ? 0.0 : r;
  const double pi = std::numbers::pi;
  cr->move_to(x + r, y);
  corner(cr, x + w - r, y + r, r, -pi / 2);
  corner(cr, x + w - rb, y + h - rb, rb, 0);
  corner(cr, x + rb, y + h - rb, rb, pi / 2);
  corner(cr, x + r, y + r, r, pi);
  cr->close_path();
}

void strokeInsideOutline(const Cairo::RefPtr<Cairo::Context>& cr, double radius, double w, double h,
                         BriselColor color, double width) {
  // Cairo centres a stroke on its path, so a 2 px line inset by 1 covers 0 to 2.
  const double inset = width / 2;
  BriselTokens::continuous(radius - inset).appendPath(cr, inset, inset, w - width, h - width);
  setSourceColor(cr, color);
  cr->set_line_width(width);
  cr->stroke();
}

}  // namespace brisel
