/*
 * Gives each orb state a fixed look and derives the values that animate it. A scene blends two
 * looks with easing, and the clocks turn elapsed seconds and the blend fraction into an angle, a
 * pulse, a gathering and a burst. Nothing here advances time.
 */
#include "packages/ui_kit/src/orb/eclipse_style.h"

#include <array>
#include <cmath>
#include <numbers>

#include "packages/ui_kit/src/components/pressable.h"

namespace brisel {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

double lerpValue(double a, double b, double t) { return a + (b - a) * t; }

std::array<EclipseStyle, 5> buildStyles() {
  auto style = [](BriselColor BriselColorTokens::*role, double glow, double rays, double limb,
                  double ring, double flare, double orbit, double limbBreak, double alert) {
    return EclipseStyle{
        EclipseStyle::_emission(role), glow, rays, limb, ring, flare, orbit, limbBreak, alert};
  };
  // Rows are picked by the numeric value of BriselOrbState, so their order must match the enum:
  // connecting is 1 and gets the second row.
  return {
      style(&BriselColorTokens::secondaryText, 0.20, 0.12, 0.14, 0.35, 0, 0, 0, 0),
      style(&BriselColorTokens::accent, 0.42, 0.34, 0.30, 0.55, 0, 1, 0, 0),
      style(&BriselColorTokens::accent, 1, 1, 1, 1, 1, 0, 0, 0),
      style(&BriselColorTokens::warning, 0.50, 0.28, 0.80, 0.50, 0, 0, 0, 1),
      style(&BriselColorTokens::danger, 0.16, 0, 0.90, 0.20, 0, 0, 1, 1),
  };
}

}  // namespace

BriselColor EclipseStyle::_emission(BriselColor BriselColorTokens::*role) {
  static const BriselColorTokens tokens = BriselColorTokens::dark();
  return tokens.*role;
}

const EclipseStyle& EclipseStyle::forState(BriselOrbState state) {
  static const std::array<EclipseStyle, 5> styles = buildStyles();
  return styles[static_cast<std::size_t>(state)];
}

EclipseStyle EclipseStyle::lerp(const EclipseStyle& a, const EclipseStyle& b, double t) {
  // Positional, so the order must follow the field declarations in EclipseStyle.
  return {BriselColor::lerp(a.color, b.color, t), lerpValue(a.glow, b.glow, t),
          lerpValue(a.rays, b.rays, t),           lerpValue(a.limb, b.limb, t),
          lerpValue(a.ring, b.ring, t),           lerpValue(a.flare, b.flare, t),
          lerpValue(a.orbit, b.orbit, t),         lerpValue(a.limbBreak, b.limbBreak, t),
          lerpValue(a.alert, b.alert, t)};
}

EclipseStyle EclipseScene::at(double t) const {
  return EclipseStyle::lerp(from, to, easeOutQuint(t));
}

void EclipseScene::retarget(const EclipseStyle& style, bool burstFlag, double t) {
  // Must run before the target is replaced, because at() reads both ends of the old blend.
  from = at(t);
  to = style;
  burst = burstFlag;
}

double EclipseClocks::orbitAngle() const {
  // The quarter turn taken off puts 0 s at the top; 0.35 s gives angle 0.
  return orbitClock * kTwoPi / kOrbitSeconds - std::numbers::pi / 2;
}

double EclipseClocks::pulse() const { return ambient * std::sin(driftClock * kTwoPi / 6.5); }

double EclipseClocks::gather(const EclipseStyle& style) const {
  // Swells from 0 to the full orbit intensity at 1.4 s and back by 2.8 s, so one swell spans two
  // turns.
  return style.orbit * (0.5 - 0.5 * std::cos(orbitClock * kTwoPi / 2.8));
}

double EclipseClocks::burst() const {
  if (!scene.burst) return 0;
  // pow(1, 0.6) is 1 already; the explicit case keeps the end of a blend exact on any libm.
  const double eased = mix == 1 ? 1 : std::pow(mix, 0.6);
  // The power below 1 brings the peak forward, to near mix 0.3.
  return std::sin(std::numbers::pi * eased) * (1 - 0.35 * mix);
}

}  // namespace brisel
