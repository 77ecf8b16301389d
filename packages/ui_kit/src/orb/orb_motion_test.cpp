/*
 * Checks the orb's styles, blend formulas and motion with invented timestamps, so seconds of
 * animation are replayed without waiting. Most motion tests build an OrbMotion, feed it frames
 * through runFrames() or single advance() calls, change an input at a chosen time and compare the
 * values with ones worked out by hand. Frame times have to keep rising within a test, because the
 * motion remembers its last tick; a follow-up run therefore starts one frame after the time the
 * previous one returned.
 */
#include "packages/ui_kit/src/orb/orb_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

namespace brisel {
namespace {

constexpr double kPi = std::numbers::pi;
// Two of these make 33'334 us, just over the drift step of 33'333.3. At 16'666 the drift would
// step on every third frame instead of every second, and the counts below would change.
constexpr std::int64_t kFrameUs = 16'667;  // 60 frames a second

// Compares field by field so that a failure names the one that differs. A field added to
// EclipseStyle goes unchecked until it is added here.
void expectSameStyle(const EclipseStyle& a, const EclipseStyle& b) {
  EXPECT_EQ(a.color, b.color);
  EXPECT_DOUBLE_EQ(a.glow, b.glow);
  EXPECT_DOUBLE_EQ(a.rays, b.rays);
  EXPECT_DOUBLE_EQ(a.limb, b.limb);
  EXPECT_DOUBLE_EQ(a.ring, b.ring);
  EXPECT_DOUBLE_EQ(a.flare, b.flare);
  EXPECT_DOUBLE_EQ(a.orbit, b.orbit);
  EXPECT_DOUBLE_EQ(a.limbBreak, b.limbBreak);
  EXPECT_DOUBLE_EQ(a.alert, b.alert);
}

// Runs frames at 60 Hz from startUs for the given time; returns the time of the last frame.
std::int64_t runFrames(OrbMotion& motion, std::int64_t startUs, std::int64_t forUs) {
  std::int64_t t = startUs;
  // The end is inclusive and the loop overshoots by one frame, which the return takes back:
  // 1'000'000 us from 0 gives 60 frames, the last at 983'353.
  for (; t <= startUs + forUs; t += kFrameUs) motion.advance(t);
  return t - kFrameUs;
}

TEST(EclipseStyleTest, StateStylesUseTheDarkTokensWhateverTheTheme) {
  const BriselColorTokens dark = BriselColorTokens::dark();
  struct Case {
    BriselOrbState state;
    EclipseStyle want;
  };
  // The numbers are written out instead of read from the styles, so changing a style means
  // changing this table too.
  const Case cases[] = {
      {BriselOrbState::disconnected, {dark.secondaryText, 0.20, 0.12, 0.14, 0.35, 0, 0, 0, 0}},
      {BriselOrbState::connecting, {dark.accent, 0.42, 0.34, 0.30, 0.55, 0, 1, 0, 0}},
      {BriselOrbState::connected, {dark.accent, 1, 1, 1, 1, 1, 0, 0, 0}},
      {BriselOrbState::warning, {dark.warning, 0.50, 0.28, 0.80, 0.50, 0, 0, 0, 1}},
      {BriselOrbState::error, {dark.danger, 0.16, 0, 0.90, 0.20, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    expectSameStyle(EclipseStyle::forState(c.state), c.want);
  }
  // The light set's accent differs; the orb must not pick it up.
  EXPECT_NE(BriselColorTokens::light().accent, dark.accent);
}

TEST(EclipseSceneTest, BlendEasesOutBetweenItsEnds) {
  const EclipseStyle& from = EclipseStyle::forState(BriselOrbState::disconnected);
  const EclipseStyle& to = EclipseStyle::forState(BriselOrbState::connected);
  const EclipseScene scene{from, to, false};
  expectSameStyle(scene.at(0), from);
  expectSameStyle(scene.at(1), to);
  // Ease-out: well past half way at half time.
  const EclipseStyle half = scene.at(0.5);
  // Glow goes from 0.20 to 1, so it has to pass 0.80 at half time, where a linear blend would give
  // only 0.60.
  EXPECT_GT(half.glow, from.glow + 0.75 * (to.glow - from.glow));
  EXPECT_LT(half.glow, to.glow);
}

TEST(EclipseClocksTest, ClockValues) {
  EclipseClocks c;
  c.scene = {EclipseStyle::forState(BriselOrbState::connecting),
             EclipseStyle::forState(BriselOrbState::connecting), true};
  struct Case {
    const char* name;
    double orbitClock, driftClock, ambient, mix;
    double wantAngle, wantPulse, wantGather, wantBurst;
  };
  // The wanted angles describe a full turn in 1.4 s, starting from -pi/2. The mid-blend burst
  // comes to about 0.72.
  const Case cases[] = {
      {"at rest the orbit starts at the top", 0, 0, 0, 1, -kPi / 2, 0, 0, std::sin(kPi) * 0.65},
      {"half a turn after 0.7 s", 0.7, 0, 0, 1, kPi / 2, 0, 0.5 - 0.5 * std::cos(kPi / 2), 0},
      {"gather peaks at 1.4 s", 1.4, 0, 0, 1, 3 * kPi / 2, 0, 1, 0},
      {"pulse peaks a quarter into its 6.5 s period", 0, 6.5 / 4, 1, 1, -kPi / 2, 1, 0, 0},
      {"pulse scales with ambient", 0, 6.5 / 4, 0.5, 1, -kPi / 2, 0.5, 0, 0},
      {"burst mid-blend", 0, 0, 0, 0.5, -kPi / 2, 0, 0,
       std::sin(kPi * std::pow(0.5, 0.6)) * (1 - 0.35 * 0.5)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.orbitClock = k.orbitClock;
    c.driftClock = k.driftClock;
    c.ambient = k.ambient;
    c.mix = k.mix;
    EXPECT_NEAR(c.orbitAngle(), k.wantAngle, 1e-12);
    EXPECT_NEAR(c.pulse(), k.wantPulse, 1e-12);
    EXPECT_NEAR(c.gather(c.style()), k.wantGather, 1e-12);
    EXPECT_NEAR(c.burst(), k.wantBurst, 1e-12);
  }
  // The end of a burst is exactly zero, so a finished blend leaves nothing behind.
  c.mix = 1;
  // In doubles std::sin(kPi) is around 1e-16, so this is a bound and not an equality.
  EXPECT_LT(std::abs(c.burst()), 1e-15);
  // Without the flag, the mix that gave about 0.72 in the table gives 0.
  c.scene.burst = false;
  c.mix = 0.5;
  EXPECT_EQ(c.burst(), 0);
}

TEST(OrbAnimationTest, RunsLinearlyAndTakesTheRemainingShareOfItsDuration) {
  OrbAnimation a(1'000'000, 0);
  a.forward(0);
  a.advance(250'000);
  EXPECT_DOUBLE_EQ(a.value(), 0.25);
  a.reverse(250'000);  // a quarter back to 0 takes a quarter of the duration
  // Halfway through the 250'000 us run back from 0.25.
  a.advance(375'000);
  EXPECT_DOUBLE_EQ(a.value(), 0.125);
  a.advance(500'000);
  EXPECT_TRUE(a.isDismissed());
  a.forward(600'000);
  a.advance(500'000);  // a frame stamped before the run began
  // Elapsed time is held at 0 here; a negative one would have put the value at -0.1.
  EXPECT_EQ(a.value(), 0);
  EXPECT_TRUE(a.isAnimating());
}

TEST(OrbMotionTest, InitialMotionByState) {
  struct Case {
    BriselOrbState state;
    bool reduced;
    double wantEnergy, wantAmbient;
    bool wantTicker;
  };
  const Case cases[] = {
      {BriselOrbState::disconnected, false, 0, 0, false},
      {BriselOrbState::connecting, false, 1, 0, true},
      {BriselOrbState::connected, false, 0, 1, true},
      {BriselOrbState::warning, false, 0, 0, false},
      {BriselOrbState::error, false, 0, 0, false},
      {BriselOrbState::connecting, true, 0, 0, false},
      {BriselOrbState::connected, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.state) << " reduced " << c.reduced);
    const OrbMotion m(c.state, c.reduced, 0);
    EXPECT_EQ(m.energy(), c.wantEnergy);
    EXPECT_EQ(m.ambient(), c.wantAmbient);
    // The first picture is the state's own style with no blend leading into it. With no animation
    // running either, needsFrames() below comes down to the ticker alone.
    EXPECT_EQ(m.mix(), 1);
    EXPECT_EQ(m.tickerRunning(), c.wantTicker);
    EXPECT_EQ(m.needsFrames(), c.wantTicker);
  }
}

TEST(OrbMotionTest, ConnectingAdvancesBothClocksEveryFrame) {
  OrbMotion m(BriselOrbState::connecting, false, 0);
  // Frames begin 10 s after construction, which shows that the wait before the first one does not
  // enter the clocks.
  const std::int64_t last = runFrames(m, 10'000'000, 1'000'000);
  // The ticker's first frame is its zero; the rest add up to the time since.
  const double seconds = (last - 10'000'000) / 1e6;
  EXPECT_NEAR(m.clocks().orbitClock, seconds, 1e-9);
  EXPECT_NEAR(m.clocks().driftClock, seconds, 1e-9);
  EXPECT_TRUE(m.tickerRunning());
}

TEST(OrbMotionTest, DriftAloneMovesAtMostThirtyTimesASecond) {
  OrbMotion m(BriselOrbState::connected, false, 0);
  int moves = 0;
  double lastDrift = 0;
  std::int64_t t = 0;
  for (; t <= 1'000'000; t += kFrameUs) {
    m.advance(t);
    if (m.clocks().driftClock != lastDrift) ++moves;
    lastDrift = m.clocks().driftClock;
  }
  // The first frame only sets the time base and every second one after it steps, which gives 29
  // moves over these 60 frames. The bounds leave one either way.
  EXPECT_GE(moves, 28);
  EXPECT_LE(moves, 30);
  // Nothing is lost: the clock trails real time by less than one step.
  const double elapsed = (t - kFrameUs) / 1e6;
  EXPECT_GE(elapsed - lastDrift, 0);
  EXPECT_LT(elapsed - lastDrift, OrbMotion::kDriftStepSeconds);
  EXPECT_EQ(m.clocks().orbitClock, 0);
}

// Frames may rest between the drift's steps only where no frame in between would move anything.
TEST(OrbMotionTest, WhileOnlyDriftingTheNextStepIsDueAtTheFirstFrameThatMoves) {
  OrbMotion m(BriselOrbState::connected, false, 0);
  // To a frame that stepped the drift.
  std::int64_t at = runFrames(m, 0, 500'000);
  // Stopping on a frame that moved leaves no drift pending, so a whole step lies ahead.
  do {
    at += kFrameUs;
  } while (!m.advance(at));
  const std::optional<std::int64_t> until = m.untilDriftStepUs();
  ASSERT_TRUE(until.has_value());
  EXPECT_EQ(*until, 33'334) << "a whole step away";

  // Frame by frame, one a microsecond: the first one that moves is the one due.
  OrbMotion probe = m;
  std::int64_t moved = 0;
  for (std::int64_t t = at + 1; t <= at + 40'000 && moved == 0; ++t) {
    if (probe.advance(t)) moved = t;
  }
  EXPECT_EQ(moved, at + *until);
  // A frame before it moves nothing and brings the step nearer by the time it took.
  EXPECT_FALSE(m.advance(at + 10'000));
  ASSERT_TRUE(m.untilDriftStepUs().has_value());
  // The exact answer is 23'334; the tolerance covers rounding up from an inexact double.
  EXPECT_NEAR(static_cast<double>(*m.untilDriftStepUs()), *until - 10'000, 1);
  EXPECT_TRUE(m.advance(at + *until));
  // What ran past the step went into the drift clock and nothing was carried over, so a whole step
  // is due again.
  EXPECT_EQ(m.untilDriftStepUs(), until);

  struct Case {
    const char* name;
    std::function<void(OrbMotion&, std::int64_t)> change;
  };
  const Case everyFrame[] = {
      {"hover under way", [](OrbMotion& o, std::int64_t t) { o.setHovered(true, t); }},
      {"a blend under way",
       [](OrbMotion& o, std::int64_t t) {
         // Updating to the same state would start no blend. Going through warning and back at one
         // instant leaves ambient still at 1, so the running blend is the only reason to need
         // every frame.
         o.update(BriselOrbState::warning, false, t);
         o.update(BriselOrbState::connected, false, t);
       }},
      {"hidden: the drift winds down",
       [](OrbMotion& o, std::int64_t t) { o.setVisible(false, t); }},
      {"connecting: the orbit moves",
       [](OrbMotion& o, std::int64_t t) { o.update(BriselOrbState::connecting, false, t); }},
      {"reduced motion: no ticker",
       [](OrbMotion& o, std::int64_t t) { o.update(BriselOrbState::connected, true, t); }},
  };
  for (const Case& c : everyFrame) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy, so no change leaks into the next.
    OrbMotion o = m;
    const std::int64_t t = at + *until + kFrameUs;
    c.change(o, t);
    o.advance(t);
    EXPECT_EQ(o.untilDriftStepUs(), std::nullopt);
  }
}

TEST(OrbMotionTest, RetargetStartsFromWhatIsShown) {
  OrbMotion m(BriselOrbState::disconnected, false, 0);
  m.update(BriselOrbState::connecting, false, 0);
  runFrames(m, 0, 300'000);
  m.advance(300'000);  // part way through the 720 ms blend
  const EclipseStyle shown = m.clocks().style();
  ASSERT_GT(m.mix(), 0);
  ASSERT_LT(m.mix(), 1);

  // The update carries the same time as the last frame, so the blend does not move on between
  // reading the style and retargeting.
  m.update(BriselOrbState::error, false, 300'000);
  EXPECT_EQ(m.mix(), 0);
  // Mix is back at 0 and yet the picture is the same, so the new blend has to start from the mixed
  // style and not from either end of the old one.
  expectSameStyle(m.clocks().style(), shown);
  expectSameStyle(m.scene().to, EclipseStyle::forState(BriselOrbState::error));

  // A second change within this blend again starts from the picture on screen, not from the
  // first target or the first origin.
  m.advance(400'000);
  // Only 100 of 720 ms have passed, so mix is about 0.14.
  const EclipseStyle shownAgain = m.clocks().style();
  m.update(BriselOrbState::connected, false, 400'000);
  expectSameStyle(m.clocks().style(), shownAgain);
  // These two guard the comparison above: had the blend finished or not moved at all, it would
  // prove little.
  EXPECT_NE(shownAgain.color, EclipseStyle::forState(BriselOrbState::error).color);
  EXPECT_NE(shownAgain.color, shown.color);
}

TEST(OrbMotionTest, BlendDurationAndBurstByStateAndReducedMotion) {
  struct Case {
    const char* name;
    BriselOrbState from, to;
    bool reduced;
    std::int64_t wantUs;
    bool wantBurst;
  };
  const Case cases[] = {
      {"arrival at connected bursts", BriselOrbState::disconnected, BriselOrbState::connected,
       false, 1'400'000, true},
      {"from connecting too", BriselOrbState::connecting, BriselOrbState::connected, false,
       1'400'000, true},
      {"other states blend in 720 ms", BriselOrbState::connected, BriselOrbState::warning, false,
       720'000, false},
      {"reduced motion: 120 ms, no burst", BriselOrbState::disconnected, BriselOrbState::connected,
       true, 120'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new orb starts with its blend finished, so the one timed here comes from update() alone.
    OrbMotion m(c.from, c.reduced, 0);
    m.update(c.to, c.reduced, 1'000'000);
    EXPECT_EQ(m.scene().burst, c.wantBurst);
    // One millisecond before the end the blend is still short of 1, and at the end it is exactly
    // 1, which pins the duration from both sides.
    m.advance(1'000'000 + c.wantUs - 1'000);
    EXPECT_LT(m.mix(), 1);
    m.advance(1'000'000 + c.wantUs);
    EXPECT_EQ(m.mix(), 1);
  }
}

TEST(OrbMotionTest, TickerStopsOnceMotionHasWoundDown) {
  OrbMotion m(BriselOrbState::connected, false, 0);
  std::int64_t t = runFrames(m, 0, 500'000);
  m.update(BriselOrbState::disconnected, false, t);
  // Ambient runs back over its full 1.6 s; the ticker must outlive it, then stop by itself.
  t = runFrames(m, t + kFrameUs, 1'500'000);
  // This frame is 1'500'030 us into the wind-down of 1'600'000, so ambient is still about 0.06.
  EXPECT_TRUE(m.tickerRunning());
  EXPECT_GT(m.ambient(), 0);
  // This run passes the 1.6 s mark. The frame that brings ambient to 0 also stops the ticker,
  // since the tick comes after the animations.
  t = runFrames(m, t + kFrameUs, 200'000);
  EXPECT_EQ(m.ambient(), 0);
  EXPECT_FALSE(m.tickerRunning());
  EXPECT_FALSE(m.needsFrames());
  // At rest further frames move nothing.
  EXPECT_FALSE(m.advance(t + kFrameUs));
}

TEST(OrbMotionTest, HiddenConnectedOrbWindsDown) {
  OrbMotion m(BriselOrbState::connected, false, 0);
  std::int64_t t = runFrames(m, 0, 1'000'000);
  m.setVisible(false, t);
  // Drifting follows the inputs and turns false at once, while ambient still needs its 1.6 s to
  // run down.
  EXPECT_FALSE(m.drifting());
  t = runFrames(m, t + kFrameUs, 1'700'000);
  EXPECT_EQ(m.ambient(), 0);
  EXPECT_FALSE(m.tickerRunning());
  // Being shown again restarts the ticker at once, although ambient is still 0 and only begins to
  // rise.
  m.setVisible(true, t + kFrameUs);
  EXPECT_TRUE(m.drifting());
  EXPECT_TRUE(m.tickerRunning());
}

TEST(OrbMotionTest, SuspendedFramesDoNotLeapTheClocks) {
  // Connecting keeps its ticker whatever the visibility; the widget stops the frames while it is
  // unmapped and suspends the time base.
  OrbMotion m(BriselOrbState::connecting, false, 0);
  const std::int64_t t = runFrames(m, 0, 1'000'000);
  const double orbit = m.clocks().orbitClock;
  m.suspendFrames();
  // The first frame after the pause becomes the new zero and adds nothing; only the second adds
  // its 16'667 us. Without the suspension the orbit would gain the whole minute.
  m.advance(t + 60'000'000);
  m.advance(t + 60'000'000 + kFrameUs);
  EXPECT_NEAR(m.clocks().orbitClock - orbit, kFrameUs / 1e6, 1e-9);
}

TEST(OrbMotionTest, ReducedMotionWhileConnectingStopsEverythingAtOnce) {
  OrbMotion m(BriselOrbState::connecting, false, 0);
  const std::int64_t t = runFrames(m, 0, 500'000);
  // Only the flag changes here, so no blend starts and the orb is at rest straight away.
  m.update(BriselOrbState::connecting, true, t);
  EXPECT_EQ(m.energy(), 0);
  EXPECT_EQ(m.ambient(), 0);
  EXPECT_FALSE(m.tickerRunning());
  EXPECT_FALSE(m.needsFrames());
  const double orbit = m.clocks().orbitClock;
  m.advance(t + kFrameUs);
  EXPECT_EQ(m.clocks().orbitClock, orbit);

  // A new state still blends under reduced motion, but for 120 ms and without the ticker, so the
  // blend is all that asks for frames until it ends.
  m.update(BriselOrbState::connected, true, t + 100'000);
  EXPECT_FALSE(m.scene().burst);
  EXPECT_FALSE(m.tickerRunning());
  m.advance(t + 100'000 + 120'000);
  EXPECT_EQ(m.mix(), 1);
  EXPECT_FALSE(m.needsFrames());
}

TEST(OrbMotionTest, HoverAnimatesUnlessMotionIsReduced) {
  OrbMotion m(BriselOrbState::disconnected, false, 0);
  // A disconnected orb has no ticker, so needsFrames() depends on the hover run alone: 110 of its
  // 220 ms give 0.5.
  m.setHovered(true, 0);
  m.advance(110'000);
  EXPECT_NEAR(m.hover(), 0.5, 1e-9);
  EXPECT_TRUE(m.needsFrames());
  m.advance(220'000);
  EXPECT_EQ(m.hover(), 1);
  EXPECT_FALSE(m.needsFrames());

  OrbMotion reduced(BriselOrbState::disconnected, true, 0);
  reduced.setHovered(true, 0);
  // No frame was advanced, so the value can only have jumped.
  EXPECT_EQ(reduced.hover(), 1);
  EXPECT_FALSE(reduced.needsFrames());
}

}  // namespace
}  // namespace brisel
