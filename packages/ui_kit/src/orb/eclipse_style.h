#pragma once

#include "packages/ui_kit/src/theme/color_tokens.h"

namespace brisel {

// What the orb shows, in the order the home screen's phases map onto it.
enum class BriselOrbState { disconnected, connecting, connected, warning, error };

// One look of the eclipse: a colour and eight intensities (0..1).
struct EclipseStyle {
  BriselColor color;
  double glow = 0;
  double rays = 0;
  double limb = 0;
  double ring = 0;
  double flare = 0;
  double orbit = 0;
  double limbBreak = 0;
  double alert = 0;

  // Colours come from the dark, normal-contrast tokens whatever the theme, so the orb reads
  // the same on both.
  static BriselColor _emission(BriselColor BriselColorTokens::*role);
  static const EclipseStyle& forState(BriselOrbState state);
  // Colour and every intensity interpolated with the same fraction.
  static EclipseStyle lerp(const EclipseStyle& a, const EclipseStyle& b, double t);

  bool operator==(const EclipseStyle&) const = default;
};

// The blend between the style that was shown and the one the orb is heading to.
struct EclipseScene {
  EclipseStyle from;
  EclipseStyle to;
  bool burst = false;

  // The style shown at blend fraction t (eased).
  EclipseStyle at(double t) const;
  // Starts a new blend from what is shown at t, so a change mid-blend does not jump.
  void retarget(const EclipseStyle& style, bool burstFlag, double t);
};

// One frame's worth of the orb's animated values and the scene they drive.
struct EclipseClocks {
  static constexpr double kOrbitSeconds = 1.4;

  EclipseScene scene;
  double orbitClock = 0;  // seconds of orbit motion
  double driftClock = 0;  // seconds of ambient time
  double ambient = 0;
  double hover = 0;
  double mix = 1;

  // One turn every 1.4 s of orbit time, starting at the top.
  double orbitAngle() const;
  double pulse() const;
  double gather(const EclipseStyle& style) const;
  double burst() const;
  EclipseStyle style() const { return scene.at(mix); }
};

}  // namespace brisel
