#pragma once

#include <cstdint>
#include <optional>

#include "packages/ui_kit/src/orb/eclipse_style.h"

namespace brisel {

// A value between 0 and 1 that runs linearly towards one end over its duration; a run that
// starts part way takes the matching part of the duration. Times are monotonic microseconds.
class OrbAnimation {
 public:
  OrbAnimation(std::int64_t durationUs, double value);

  double value() const { return value_; }
  bool isAnimating() const { return animating_; }
  // At 0 and stopped.
  bool isDismissed() const { return value_ == 0 && !animating_; }
  void setDuration(std::int64_t durationUs) { durationUs_ = durationUs; }

  void forward(std::int64_t nowUs) { runTo(1, nowUs); }
  void reverse(std::int64_t nowUs) { runTo(0, nowUs); }
  // Stops where it is told, at once.
  void jumpTo(double value);
  // Moves the value to where it is at nowUs; true when it changed.
  bool advance(std::int64_t nowUs);

 private:
  void runTo(double target, std::int64_t nowUs);

  std::int64_t durationUs_;
  double value_;
  double from_ = 0;
  double to_ = 0;
  std::int64_t startUs_ = 0;
  std::int64_t spanUs_ = 0;
  bool animating_ = false;
};

// The orb's motion: its four animations, the frame ticker that drives the orbit and drift
// clocks, and the style blend. Pure state, so the widget, the benchmark and the tests share it.
class OrbMotion {
 public:
  static constexpr std::int64_t kEnergyUs = 900'000;
  static constexpr std::int64_t kAmbientUs = 1'600'000;
  static constexpr std::int64_t kHoverUs = 220'000;
  // While only drifting, the drift clock moves in steps of at least this much.
  static constexpr double kDriftStepSeconds = 1.0 / 30;

  OrbMotion(BriselOrbState state, bool reducedMotion, std::int64_t nowUs);

  // The orb was rebuilt with these inputs.
  void update(BriselOrbState state, bool reducedMotion, std::int64_t nowUs);
  // The window holding the orb was shown or hidden.
  void setVisible(bool visible, std::int64_t nowUs);
  void setHovered(bool hovered, std::int64_t nowUs);
  // Frames stopped coming (the orb was unmapped): the next tick starts a new time base so the
  // clocks do not leap over the pause.
  void suspendFrames();

  // One frame at frameUs; true when something the painter draws moved.
  bool advance(std::int64_t frameUs);
  // Whether frames are needed: the ticker runs or an animation is under way.
  bool needsFrames() const;
  // While the drift clock is all that moves, it moves in steps: how long after the last frame
  // advanced the next step is due, frames before it moving nothing. Nothing while anything else
  // moves, which takes every frame.
  std::optional<std::int64_t> untilDriftStepUs() const;

  BriselOrbState state() const { return state_; }
  bool reducedMotion() const { return reducedMotion_; }
  bool tickerRunning() const { return tickerRunning_; }
  bool orbiting() const;
  bool drifting() const;
  double energy() const { return energy_.value(); }
  double ambient() const { return ambient_.value(); }
  double mix() const { return mix_.value(); }
  double hover() const { return hover_.value(); }
  const EclipseScene& scene() const { return scene_; }
  EclipseClocks clocks() const;

  static std::int64_t _mixDuration(BriselOrbState state, bool reducedMotion);

 private:
  void _syncMotion(std::int64_t nowUs);
  void _tick(std::int64_t frameUs);
  void startTicker();

  BriselOrbState state_;
  bool reducedMotion_;
  bool visible_ = true;  // an unknown lifecycle counts as visible
  OrbAnimation energy_;
  OrbAnimation ambient_;
  OrbAnimation mix_;
  OrbAnimation hover_;
  EclipseScene scene_;
  double orbitClock_ = 0;
  double driftClock_ = 0;
  double pendingDrift_ = 0;
  bool tickerRunning_ = false;
  std::optional<std::int64_t> tickerStartUs_;
  std::int64_t lastElapsedUs_ = 0;
};

}  // namespace brisel
