/*
 * Checks timers against a fake event loop whose time moves only when a test advances it, so tick
 * counts and firing times can be compared exactly. Callbacks run inside the advance and record
 * what happened in locals captured by reference. The last test ties a wall clock driven by the
 * loop to the same virtual time.
 */
#include "base/async/timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"

namespace base::async {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TimerTest, PeriodicTicksAtEveryPeriodUnderVirtualTime) {
  FakeEventLoop loop;
  std::vector<int64_t> ticksAtMs;
  TimePoint start = loop.now();
  Timer t = Timer::periodic(milliseconds(250), [&] {
    ticksAtMs.push_back(std::chrono::duration_cast<milliseconds>(loop.now() - start).count());
  });
  loop.advance(seconds(20));
  // 20 s / 250 ms = 80, which includes the tick due exactly at the end of the advance.
  ASSERT_EQ(ticksAtMs.size(), 80u);
  EXPECT_EQ(ticksAtMs.front(), 250);
  EXPECT_EQ(ticksAtMs.back(), 20000);
  EXPECT_EQ(t.tick(), 80);
  EXPECT_TRUE(t.isActive());
}

TEST(TimerTest, CancelFromInsideTheCallbackStopsFurtherTicks) {
  FakeEventLoop loop;
  int ticks = 0;
  // Declared before it is armed, so that the callback can capture it and cancel the timer it runs
  // on.
  Timer t;
  t = Timer::periodic(seconds(1), [&] {
    if (++ticks == 3) t.cancel();
  });
  loop.advance(seconds(10));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(t.isActive());
  // The fourth tick was already posted when the third callback ran, so cancel has to withdraw it
  // for the count to reach zero.
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(TimerTest, OneShotFiresOnceAndDroppingCancels) {
  FakeEventLoop loop;
  int fired = 0;
  Timer once = Timer::once(seconds(5), [&] { ++fired; });
  {
    // Its destructor cancels it at the closing brace; had it fired, the final count would be 101.
    Timer dropped = Timer::once(seconds(1), [&] { fired += 100; });
  }
  loop.advance(seconds(4));
  EXPECT_TRUE(once.isActive());
  loop.advance(seconds(10));
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(once.isActive());
}

TEST(TimerTest, TimersDueTogetherFireInCreationOrder) {
  FakeEventLoop loop;
  std::vector<int> order;
  Timer a = Timer::once(seconds(1), [&] { order.push_back(1); });
  // Made second but due first. Only a and c share a due time, so they alone test the creation
  // order.
  Timer b = Timer::once(milliseconds(500), [&] { order.push_back(0); });
  Timer c = Timer::once(seconds(1), [&] { order.push_back(2); });
  loop.advance(seconds(1));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(TimerTest, TimersArmedInsideAnAdvanceFireWithinIt) {
  // A poll that re-arms a one-shot timer from its own tick, as "poll every 250 ms for 20 s".
  FakeEventLoop loop;
  int polls = 0;
  Timer t;
  std::function<void()> poll = [&] {
    ++polls;
    // The assignment cancels the timer now firing. That does nothing, because a one-shot turns
    // inactive before it calls back.
    t = Timer::once(milliseconds(250), poll);
  };
  t = Timer::once(milliseconds(250), poll);
  loop.advance(seconds(20));
  EXPECT_EQ(polls, 80);
  // The 80th poll, at 20 s, armed a timer for 20.25 s, which is still waiting.
  EXPECT_EQ(loop.pendingTimers(), 1u);
}

TEST(TimerTest, ZeroPeriodIsRaisedSoTheLoopCanIdle) {
  FakeEventLoop loop;
  int ticks = 0;
  Timer t = Timer::periodic(Duration::zero(), [&] { ++ticks; });
  loop.runUntilIdle();  // must return
  loop.advance(milliseconds(10));
  // One tick per millisecond of the advance; a total of ten also means that runUntilIdle fired
  // none.
  EXPECT_EQ(ticks, 10);
}

}  // namespace
}  // namespace base::async

namespace base::async {

// A deadline read from the wall clock must agree with a loop timer of the same length, and a
// wall-clock jump must move only the wall clock.
TEST(LoopDrivenClockTest, FollowsLoopTimeAndShiftsAlone) {
  FakeEventLoop loop;
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  LoopDrivenClock clock(loop, start);
  std::chrono::system_clock::time_point firedAt{};
  auto timer = Timer::once(std::chrono::seconds(20), [&] { firedAt = clock.now(); });
  loop.advance(std::chrono::seconds(20));
  EXPECT_EQ(firedAt, start + std::chrono::seconds(20));
  clock.shift(-std::chrono::hours(1));
  // In seconds: 1,700,000,000 + 20 - 3,600 = 1,699,996,420.
  EXPECT_EQ(clock.now(), start + std::chrono::seconds(20) - std::chrono::hours(1));
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

}  // namespace base::async
