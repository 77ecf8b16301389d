/*
 * Drives the sign-in controls on a fake clock and checks which actions run, which flags and labels
 * follow, and which failures reach the screen. The fixture's actions append their name to a shared
 * run list and return a future that stays open until the test completes it. The failure events
 * append to the same list, so one comparison covers both the actions started and the messages
 * shown. Tests move time with the loop and run it after completing a future, before they read the
 * outcome.
 */
#include "client/src/features/onboarding/presentation/onboarding_sign_in_controls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::onboarding {
namespace {

using base::async::Completer;
using base::async::Future;
using std::chrono::milliseconds;

// Each action records its run and waits until the test completes it.
class SignInControlsTest : public ::testing::Test {
 protected:
  // Replaces the controls of an earlier call in the same test; the run list, the change count and
  // the pending requests carry over.
  std::shared_ptr<OnboardingSignInControls> make(bool withDev, bool withShortcut, bool autoRun) {
    OnboardingSignInActions actions;
    actions.browserSignIn = [this] { return record("browser"); };
    if (withDev) actions.devSignIn = [this] { return record("dev"); };
    if (withShortcut) actions.shortcutSignIn = [this] { return record("shortcut"); };
    actions.autoDevSignIn = autoRun;
    OnboardingSignInControls::Events events;
    events.changed = [this] { ++changes; };
    events.browserSignInFailed = [this](std::exception_ptr) { runs.push_back("browser-message"); };
    events.devSignInFailed = [this] { runs.push_back("dev-message"); };
    controls = std::make_shared<OnboardingSignInControls>(std::move(actions), std::move(events));
    return controls;
  }
  // The newest request is at the back, which is why tests complete pending.back() right after
  // starting an action.
  Future<void> record(std::string name) {
    runs.push_back(std::move(name));
    pending.emplace_back();
    return pending.back().future();
  }

  // Every request ends, so no waiting coroutine or callback outlives the test.
  void finishPending() {
    for (auto& p : pending) {
      // Requests that a test has already completed are skipped, since a completer takes one
      // outcome.
      if (!p.isCompleted()) p.complete();
    }
    loop.runUntilIdle();
  }
  void TearDown() override { finishPending(); }

  // Declared first so that it is destroyed last, after the controls with their timer and the
  // pending completers.
  base::async::FakeEventLoop loop;
  std::shared_ptr<OnboardingSignInControls> controls;
  std::vector<std::string> runs;
  std::deque<Completer<void>> pending;
  int changes = 0;
};

TEST_F(SignInControlsTest, AutomaticSignInRunsTheShortcutOnceAfterHalfASecond) {
  make(true, true, true);
  controls->scheduleAutoQuickDevSignIn();
  // The delay is 500 ms: nothing may run at 499, and the next millisecond fires the timer.
  loop.advance(milliseconds(499));
  EXPECT_TRUE(runs.empty());
  loop.advance(milliseconds(1));
  EXPECT_EQ(runs, std::vector<std::string>{"shortcut"});
  EXPECT_TRUE(controls->devBusy());
  // The automatic flag is still set here, so this also checks that the running label comes before
  // the automatic one.
  EXPECT_EQ(controls->devButtonLabel(false, "Quick"), "Signing in…");
  pending.back().complete();
  loop.runUntilIdle();
  EXPECT_FALSE(controls->devBusy());

  // Rebuilds and new inputs arm nothing again in the same screen.
  controls->scheduleAutoQuickDevSignIn();
  // The parameter is taken by value, so passing the controls their own actions copies them before
  // they are replaced.
  controls->update(controls->actions());
  loop.advance(std::chrono::seconds(5));
  EXPECT_EQ(runs, std::vector<std::string>{"shortcut"});
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(SignInControlsTest, ABrowserSignInWithinTheDelayCancelsTheAutomaticOne) {
  make(true, true, true);
  controls->scheduleAutoQuickDevSignIn();
  // 300 of the 500 ms have passed, so the timer is still pending when the browser sign-in starts.
  loop.advance(milliseconds(300));
  controls->handleBrowserSignIn();
  EXPECT_FALSE(controls->autoTimerPending());
  loop.advance(std::chrono::seconds(2));
  EXPECT_EQ(runs, std::vector<std::string>{"browser"});
  // And after the browser sign-in ends the automatic one is not re-armed.
  pending.back().complete();
  loop.runUntilIdle();
  // The controls remember that the timer was armed once, even though it was cancelled before it
  // fired.
  controls->scheduleAutoQuickDevSignIn();
  loop.advance(std::chrono::seconds(2));
  EXPECT_EQ(runs, std::vector<std::string>{"browser"});
}

TEST_F(SignInControlsTest, TheAutomaticSignInNeedsTheFlagAndAnAction) {
  struct Case {
    bool dev, shortcut, autoRun;
    std::vector<std::string> expected;
  };
  // The rows are: flag off, no action at all, the developer action as fallback, and the shortcut
  // alone.
  for (const Case& c : std::vector<Case>{{true, true, false, {}},
                                         {false, false, true, {}},
                                         {true, false, true, {"dev"}},
                                         {false, true, true, {"shortcut"}}}) {
    // The run list belongs to the fixture, so the runs of the previous row must go first.
    runs.clear();
    make(c.dev, c.shortcut, c.autoRun);
    controls->scheduleAutoQuickDevSignIn();
    loop.advance(milliseconds(500));
    EXPECT_EQ(runs, c.expected) << c.dev << c.shortcut << c.autoRun;
    controls->dispose();
  }
}

TEST_F(SignInControlsTest, OneSignInAtATimeAndAGoneScreenChangesNothing) {
  make(true, false, false);
  controls->handleQuickDevSignIn();
  // Both this call and the next are refused while the developer sign-in is busy, so the list keeps
  // its single entry.
  controls->handleBrowserSignIn();
  controls->handleQuickDevSignIn();
  EXPECT_EQ(runs, std::vector<std::string>{"dev"});
  pending.back().completeError(std::make_exception_ptr(std::runtime_error("refused")));
  loop.runUntilIdle();
  EXPECT_TRUE(controls->devFailed());
  EXPECT_EQ(controls->devButtonLabel(true, "Быстрый dev-вход"), "Ошибка dev-входа");
  EXPECT_EQ(runs, (std::vector<std::string>{"dev", "dev-message"}));

  // A new run clears the failure; the screen goes before it ends.
  controls->handleQuickDevSignIn();
  EXPECT_FALSE(controls->devFailed());
  controls->dispose();
  // Taken after dispose, so the count covers just what the late failure might add.
  int before = changes;
  pending.back().completeError(std::make_exception_ptr(std::runtime_error("late")));
  loop.runUntilIdle();
  EXPECT_EQ(changes, before);
  EXPECT_TRUE(controls->devBusy()) << "nothing is touched after the screen is gone";
  // The last entry is the second start itself; a reported failure would have put "dev-message"
  // after it.
  EXPECT_EQ(runs.back(), "dev");
}

TEST_F(SignInControlsTest, BrowserDeviceLimitShowsTheCardOtherFailuresTheMessage) {
  make(false, false, false);
  EXPECT_FALSE(controls->hasDevSignIn());
  controls->handleBrowserSignIn();
  pending.back().completeError(std::make_exception_ptr(network::ControlPlaneException(
      409,
      R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":1,"occupied_device_count":2,"active_devices":[]})")));
  loop.runUntilIdle();
  ASSERT_TRUE(controls->browserDeviceLimit().has_value());
  // The occupied count of 2 is above the limit of 1 and is passed on as received.
  EXPECT_EQ(controls->browserDeviceLimit()->occupiedDeviceCount, 2);
  EXPECT_EQ(runs, std::vector<std::string>{"browser"}) << "no message with the card";

  // Accepted because the device-limit outcome also lowered the busy flag.
  controls->handleBrowserSignIn();
  pending.back().completeError(std::make_exception_ptr(std::runtime_error("boom")));
  loop.runUntilIdle();
  EXPECT_EQ(runs.back(), "browser-message");
  EXPECT_FALSE(controls->browserBusy());

  // The plain failure before this did not touch the stored device limit, so it is this success
  // that removes it.
  controls->handleBrowserSignIn();
  pending.back().complete();
  loop.runUntilIdle();
  EXPECT_FALSE(controls->browserDeviceLimit().has_value()) << "a success removes the card";
}

// Labels at rest, with no sign-in started: the automatic flag replaces the given label, and
// without the flag the label comes back unchanged.
TEST_F(SignInControlsTest, DeveloperButtonLabels) {
  make(true, true, true);
  EXPECT_EQ(controls->devButtonLabel(false, "Quick"), "Automatic developer sign-in");
  EXPECT_EQ(controls->devButtonLabel(true, "Quick"), "Авто dev-вход");
  make(true, false, false);
  EXPECT_EQ(controls->devButtonLabel(false, "Quick"), "Quick");
}

}  // namespace
}  // namespace clientcore::onboarding
