/*
 * Runs the loop on a private GLib context with real time and real threads, covering task order,
 * timer cancellation, hand-back from a worker and periodic ticks. Each test turns the loop through
 * runUntil, so a callback that never comes fails after the default limit instead of hanging.
 */
#include "base/async/glib_event_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/async/combinators.h"
#include "base/async/offload.h"
#include "base/async/timer.h"

namespace base::async {
namespace {

struct OwnedContext {
  GMainContext* ctx = g_main_context_new();
  ~OwnedContext() { g_main_context_unref(ctx); }
};

TEST(GlibEventLoopTest, PostsRunInOrderAndTimersFire) {
  OwnedContext owned;
  GlibEventLoop loop(owned.ctx);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) loop.post([&order, i] { order.push_back(i); });
  // Due after the cancelled 10 ms timer, so a cancel that failed would have put 99 into order by
  // then.
  Future<void> d = delayed(std::chrono::milliseconds(20));
  TimerId cancelled = loop.postAfter(std::chrono::milliseconds(10), [&] { order.push_back(99); });
  loop.cancel(cancelled);
  ASSERT_TRUE(loop.runUntil([&] { return d.isDone(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(GlibEventLoopTest, OffloadCompletesOnTheLoopThread) {
  OwnedContext owned;
  GlibEventLoop loop(owned.ctx);
  // Declared after loop and so destroyed first, which joins the workers while the loop still
  // exists.
  WorkerPool pool(2);
  std::thread::id completedOn;
  Future<int> f = offload(pool, [] { return 5; });
  f.onComplete([&] { completedOn = std::this_thread::get_id(); });
  ASSERT_TRUE(loop.runUntil([&] { return completedOn != std::thread::id(); }));
  EXPECT_EQ(completedOn, std::this_thread::get_id());
  EXPECT_EQ(f.value(), 5);
}

TEST(GlibEventLoopTest, PeriodicTimerTicksOnRealTime) {
  OwnedContext owned;
  GlibEventLoop loop(owned.ctx);
  int ticks = 0;
  Timer t = Timer::periodic(std::chrono::milliseconds(5), [&] { ++ticks; });
  ASSERT_TRUE(loop.runUntil([&] { return ticks >= 3; }));
  t.cancel();
}

}  // namespace
}  // namespace base::async
