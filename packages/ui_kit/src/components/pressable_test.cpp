/*
 * Checks the press curve, the scale's timing and the rules that switch feedback and the primary
 * button on or off. The scale tests pass explicit times in microseconds, so they need neither a
 * clock nor a widget.
 */
#include "packages/ui_kit/src/components/pressable.h"

#include <gtest/gtest.h>

#include "packages/ui_kit/src/components/buttons.h"

namespace brisel {
namespace {

// Input outside 0 to 1 has to clamp to the ends. The loop checks in steps of 0.05 that the curve
// never falls back.
TEST(EaseOutQuintTest, RunsFromZeroToOneFastAtFirst) {
  EXPECT_DOUBLE_EQ(easeOutQuint(0), 0);
  EXPECT_DOUBLE_EQ(easeOutQuint(1), 1);
  EXPECT_DOUBLE_EQ(easeOutQuint(-0.5), 0);
  EXPECT_DOUBLE_EQ(easeOutQuint(2), 1);
  // Points of the curve worked out apart from this code.
  EXPECT_NEAR(easeOutQuint(0.1), 0.398124, 1e-6);
  EXPECT_NEAR(easeOutQuint(0.25), 0.775382, 1e-6);
  EXPECT_NEAR(easeOutQuint(0.5), 0.965983, 1e-6);
  double last = 0;
  for (int i = 1; i <= 20; ++i) {
    const double v = easeOutQuint(i / 20.0);
    EXPECT_GE(v, last) << i;
    last = v;
  }
}

TEST(PressScaleTest, MovesToTheTargetOver120Milliseconds) {
  PressScale scale;
  EXPECT_DOUBLE_EQ(scale.valueAt(0), 1.0);
  EXPECT_FALSE(scale.animatingAt(0));

  // The move starts at 1,000,000, so 1,060,000 is half way and 1,120,000 is the end, where the
  // value has to be exact and the animation over.
  scale.setTarget(0.97, 1'000'000);
  EXPECT_DOUBLE_EQ(scale.valueAt(1'000'000), 1.0);
  EXPECT_TRUE(scale.animatingAt(1'060'000));
  const double mid = scale.valueAt(1'060'000);
  EXPECT_LT(mid, 1.0);
  EXPECT_GT(mid, 0.97);
  EXPECT_DOUBLE_EQ(scale.valueAt(1'120'000), 0.97);
  EXPECT_FALSE(scale.animatingAt(1'120'000));
}

TEST(PressScaleTest, ReleaseMidwayStartsFromTheCurrentScaleWithoutAJump) {
  PressScale scale;
  scale.setTarget(0.97, 0);
  const double atRelease = scale.valueAt(30'000);
  // The way back takes a full 120 ms from the release, however short the press was: 30,000 +
  // 120,000 = 150,000.
  scale.setTarget(1.0, 30'000);
  EXPECT_DOUBLE_EQ(scale.valueAt(30'000), atRelease);
  EXPECT_DOUBLE_EQ(scale.valueAt(150'000), 1.0);
  // Setting the same target again does not restart the move.
  scale.setTarget(1.0, 100'000);
  EXPECT_DOUBLE_EQ(scale.valueAt(150'000), 1.0);
  EXPECT_FALSE(scale.animatingAt(150'000));
}

TEST(PressFeedbackTest, ActiveOnlyWhenEnabledAndNoMotionLimits) {
  struct Case {
    const char* name;
    bool enabled;
    BriselAccessibilityPreferences prefs;
    bool want;
  };
  // Fields left out of the preferences keep their default of off, so each case turns on one
  // setting at most.
  const Case cases[] = {
      {"enabled", true, {}, true},
      {"disabled", false, {}, false},
      {"reduce motion", true, {.reduceMotion = true}, false},
      {"accessible navigation", true, {.accessibleNavigation = true}, false},
      {"high contrast alone keeps feedback", true, {.highContrast = true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pressFeedbackActive(c.enabled, c.prefs), c.want);
  }
}

// Covers the four combinations of having an action and being busy.
TEST(PrimaryButtonTest, EnabledOnlyWithAnActionAndNotBusy) {
  EXPECT_TRUE(primaryButtonEnabled(true, false));
  EXPECT_FALSE(primaryButtonEnabled(true, true));
  EXPECT_FALSE(primaryButtonEnabled(false, false));
  EXPECT_FALSE(primaryButtonEnabled(false, true));
}

TEST(AccessibilityPreferencesTest, NoSettingsMeansAllOff) {
  const auto prefs = BriselAccessibilityPreferences::of(nullptr);
  EXPECT_FALSE(prefs.reduceMotion);
  EXPECT_FALSE(prefs.highContrast);
  EXPECT_FALSE(prefs.accessibleNavigation);
}

}  // namespace
}  // namespace brisel
