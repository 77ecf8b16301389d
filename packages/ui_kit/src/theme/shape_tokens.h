#pragma once

#include <cairomm/context.h>

#include <optional>

#include "packages/ui_kit/src/theme/color_tokens.h"

namespace brisel {

struct BriselBorderSide {
  BriselColor color;
  double width = 1;
};

// A rectangle whose corners are rounded superellipses rather than circle quarters.
struct BriselContinuousShape {
  double radius = 0;
  std::optional<BriselBorderSide> side;
  bool squareBottom = false;  // sheets round only their top corners

  // Appends the outline to the cairo path; the radius shrinks to fit a small rectangle.
  void appendPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w,
                  double h) const;
};

// Makes the colour cairo's source.
void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, BriselColor color);

// Strokes a continuous-corner outline of the width that lies wholly inside a w x h box whose
// corners have the radius: the high-contrast edge of a surface, or a focus ring.
void strokeInsideOutline(const Cairo::RefPtr<Cairo::Context>& cr, double radius, double w, double h,
                         BriselColor color, double width = 1);

struct BriselTokens {
  static BriselContinuousShape continuous(double radius,
                                          std::optional<BriselBorderSide> side = std::nullopt);
};

}  // namespace brisel
