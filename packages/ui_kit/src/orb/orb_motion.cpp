/*
 * Turns timestamps handed in by the caller into the orb's linear animations and its two clocks,
 * without reading the time itself. A change of state, visibility or reduced motion is stored
 * first, and then _syncMotion() sends energy and ambient towards 0 or 1 and starts the ticker if
 * the orb orbits or drifts. Each frame steps the animations before _tick() adds their weighted
 * time to the clocks. Hover and the style blend run beside this and never touch the ticker.
 */
#include "packages/ui_kit/src/orb/orb_motion.h"

#include <algorithm>
#include <cmath>

namespace brisel {

OrbAnimation::OrbAnimation(std::int64_t durationUs, double value)
    : durationUs_(durationUs), value_(value) {}

void OrbAnimation::jumpTo(double value) {
  value_ = value;
  animating_ = false;
}

void OrbAnimation::runTo(double target, std::int64_t nowUs) {
  if (value_ == target) {
    animating_ = false;
    return;
  }
  from_ = value_;
  to_ = target;
  startUs_ = nowUs;
  // Scaling by the distance keeps the speed constant: with a 220'000 us duration, going from 0.5
  // back to 0 takes 110'000.
  spanUs_ = static_cast<std::int64_t>(static_cast<double>(durationUs_) * std::abs(to_ - from_));
  animating_ = true;
  // A distance too short for one microsecond truncates to 0, so the run ends here instead of
  // asking for a frame.
  if (spanUs_ <= 0) advance(nowUs);
}

bool OrbAnimation::advance(std::int64_t nowUs) {
  if (!animating_) return false;
  const double before = value_;
  // A frame stamped a little before the run began counts as its start.
  const std::int64_t elapsed = std::max<std::int64_t>(nowUs - startUs_, 0);
  if (elapsed >= spanUs_) {
    // Assigning the target itself avoids rounding, which isDismissed() relies on when it compares
    // with exactly 0.
    value_ = to_;
    animating_ = false;
  } else {
    value_ = from_ + (to_ - from_) * static_cast<double>(elapsed) / static_cast<double>(spanUs_);
  }
  return value_ != before;
}

OrbMotion::OrbMotion(BriselOrbState state, bool reducedMotion, std::int64_t nowUs)
    : state_(state),
      reducedMotion_(reducedMotion),
      energy_(kEnergyUs, 0),
      ambient_(kAmbientUs, 0),
      mix_(_mixDuration(state, reducedMotion), 1),
      hover_(kHoverUs, 0) {
  // Starting at the end values makes the orb appear in full motion, leaving _syncMotion() only the
  // ticker to start.
  energy_.jumpTo(orbiting() ? 1 : 0);
  ambient_.jumpTo(drifting() ? 1 : 0);
  scene_.from = scene_.to = EclipseStyle::forState(state);
  _syncMotion(nowUs);
}

bool OrbMotion::orbiting() const { return !reducedMotion_ && state_ == BriselOrbState::connecting; }

bool OrbMotion::drifting() const {
  return !reducedMotion_ && state_ == BriselOrbState::connected && visible_;
}

std::int64_t OrbMotion::_mixDuration(BriselOrbState state, bool reducedMotion) {
  if (reducedMotion) return 120'000;
  return state == BriselOrbState::connected ? 1'400'000 : 720'000;
}

void OrbMotion::update(BriselOrbState state, bool reducedMotion, std::int64_t nowUs) {
  const bool stateChanged = state != state_;
  const bool motionChanged = stateChanged || reducedMotion != reducedMotion_;
  // The blend is brought up to nowUs first, because retarget() is given its value.
  mix_.advance(nowUs);
  state_ = state;
  reducedMotion_ = reducedMotion;
  if (stateChanged) {
    scene_.retarget(EclipseStyle::forState(state),
                    !reducedMotion && state == BriselOrbState::connected, mix_.value());
    // The duration has to be set before forward(), which fixes the length of the run from it.
    mix_.setDuration(_mixDuration(state, reducedMotion));
    mix_.jumpTo(0);
    mix_.forward(nowUs);
  }
  if (motionChanged) _syncMotion(nowUs);
}

void OrbMotion::setVisible(bool visible, std::int64_t nowUs) {
  if (visible == visible_) return;
  visible_ = visible;
  _syncMotion(nowUs);
}

void OrbMotion::setHovered(bool hovered, std::int64_t nowUs) {
  if (reducedMotion_) {
    hover_.jumpTo(hovered ? 1 : 0);
  } else if (hovered) {
    hover_.forward(nowUs);
  } else {
    hover_.reverse(nowUs);
  }
}

void OrbMotion::suspendFrames() {
  tickerStartUs_.reset();
  // Left over from the old time base, this would make the first dt of the new one negative.
  lastElapsedUs_ = 0;
}

void OrbMotion::_syncMotion(std::int64_t nowUs) {
  if (reducedMotion_) {
    energy_.jumpTo(0);
    ambient_.jumpTo(0);
    tickerRunning_ = false;
    return;
  }
  // Both runs catch up to nowUs before being redirected, or the time since the last frame would be
  // lost.
  energy_.advance(nowUs);
  ambient_.advance(nowUs);
  if (state_ == BriselOrbState::connecting) {
    energy_.forward(nowUs);
  } else {
    energy_.reverse(nowUs);
  }
  if (drifting()) {
    ambient_.forward(nowUs);
  } else {
    ambient_.reverse(nowUs);
  }
  if ((orbiting() || drifting()) && !tickerRunning_) startTicker();
}

void OrbMotion::startTicker() {
  tickerRunning_ = true;
  suspendFrames();
}

bool OrbMotion::advance(std::int64_t frameUs) {
  // Energy's own change is not counted as movement: clocks() leaves it out, and it shows only
  // through the orbit clock.
  energy_.advance(frameUs);
  bool moved = ambient_.advance(frameUs);
  moved |= hover_.advance(frameUs);
  moved |= mix_.advance(frameUs);
  if (tickerRunning_) {
    const double orbit = orbitClock_;
    const double drift = driftClock_;
    _tick(frameUs);
    moved |= orbit != orbitClock_ || drift != driftClock_;
  }
  return moved;
}

void OrbMotion::_tick(std::int64_t frameUs) {
  if (!tickerStartUs_) tickerStartUs_ = frameUs;
  const std::int64_t elapsed = frameUs - *tickerStartUs_;
  const double dt = static_cast<double>(elapsed - lastElapsedUs_) / 1e6;
  lastElapsedUs_ = elapsed;
  // An orbiting orb changes every frame anyway, so the drift joins in unbatched and takes along
  // what was pending.
  if (energy_.value() > 0) {
    orbitClock_ += energy_.value() * dt;
    driftClock_ += pendingDrift_ + dt;
    pendingDrift_ = 0;
  } else {
    // At 60 Hz and full ambient, one frame leaves 16.667 ms pending and the second reaches 33.334,
    // which passes the step.
    pendingDrift_ += dt * ambient_.value();
    if (pendingDrift_ >= kDriftStepSeconds) {
      driftClock_ += pendingDrift_;
      pendingDrift_ = 0;
    }
  }
  if (!reducedMotion_ && state_ == BriselOrbState::connecting) return;
  // The ticker outlives the state that started it, so orbit and drift slow to a halt instead of
  // freezing.
  if (!drifting() && energy_.isDismissed() && ambient_.isDismissed()) tickerRunning_ = false;
}

bool OrbMotion::needsFrames() const {
  return tickerRunning_ || energy_.isAnimating() || ambient_.isAnimating() || mix_.isAnimating() ||
         hover_.isAnimating();
}

std::optional<std::int64_t> OrbMotion::untilDriftStepUs() const {
  if (!tickerRunning_ || !drifting() || !energy_.isDismissed() || ambient_.isAnimating() ||
      mix_.isAnimating() || hover_.isAnimating() || ambient_.value() <= 0) {
    return std::nullopt;
  }
  // Pending drift grows at ambient's rate, so a lower ambient means a longer wait. Rounding up
  // keeps the frame from coming just short of the step: 33'333.3 becomes 33'334.
  const double seconds = (kDriftStepSeconds - pendingDrift_) / ambient_.value();
  return std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(seconds * 1e6)), 0);
}

EclipseClocks OrbMotion::clocks() const {
  return {scene_, orbitClock_, driftClock_, ambient_.value(), hover_.value(), mix_.value()};
}

}  // namespace brisel
