/*
 * Checks stream delivery on a fake loop, where adding an event only posts it and nothing reaches a
 * listener until runUntilIdle turns the loop. The tests use that gap to cancel, drop or add
 * listeners while events are pending. They cover single-subscriber buffering, broadcast, errors
 * and the separate runs that multi starts for each listener.
 */
#include "base/async/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"

namespace base::async {
namespace {

// The loop is in place before a test body makes a controller, because a stream core takes
// EventLoop::current() when constructed.
class StreamTest : public ::testing::Test {
 protected:
  FakeEventLoop loop;
  std::vector<std::exception_ptr> uncaught;
  ScopedUncaughtErrorHandler hook{[this](std::exception_ptr e) { uncaught.push_back(e); }};
};

TEST_F(StreamTest, DeliversInOrderOnLaterTurnsThenDone) {
  StreamController<int> c;
  std::vector<std::string> seen;
  auto sub = c.stream().listen([&](const int& v) { seen.push_back(std::to_string(v)); },
                               [&](std::exception_ptr) { seen.push_back("error"); },
                               [&] { seen.push_back("done"); });
  c.add(1);
  c.addError(std::make_exception_ptr(std::runtime_error("x")));
  c.add(2);
  c.close();
  EXPECT_TRUE(seen.empty()) << "never delivered inside add()";
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "error", "2", "done"}));
  EXPECT_THROW(c.add(3), StateError);
}

TEST_F(StreamTest, CancelDuringDeliveryDropsTheEventsStillQueued) {
  StreamController<int> c = StreamController<int>::broadcast();
  std::vector<int> seen;
  // Declared ahead of listen so that the callback can cancel its own subscription. All five events
  // are already posted by then; the turns for 3, 4 and 5 find the listener inactive and return.
  Subscription<int> sub;
  sub = c.stream().listen([&](const int& v) {
    seen.push_back(v);
    if (v == 2) sub.cancel();
  });
  bool cancelled = false;
  c.setOnCancel([&] { cancelled = true; });
  for (int i = 1; i <= 5; ++i) c.add(i);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(c.hasListener());
}

TEST_F(StreamTest, BroadcastListenersSeeOnlyLaterEvents) {
  StreamController<int> c = StreamController<int>::broadcast();
  c.add(0);  // nobody listens: dropped
  std::vector<int> a, b;
  auto subA = c.stream().listen([&](const int& v) { a.push_back(v); });
  c.add(1);
  // Event 1 is still undelivered here, yet b misses it: the receivers are fixed when an event is
  // added, not when it is delivered.
  auto subB = c.stream().listen([&](const int& v) { b.push_back(v); });
  c.add(2);
  loop.runUntilIdle();
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  EXPECT_EQ(b, (std::vector<int>{2}));
}

TEST_F(StreamTest, SingleSubscriberBuffersUntilListenedAndRefusesASecondListener) {
  StreamController<int> c;
  c.add(1);
  c.add(2);
  c.close();
  std::vector<int> seen;
  bool done = false;
  auto sub =
      c.stream().listen([&](const int& v) { seen.push_back(v); }, nullptr, [&] { done = true; });
  // Refused because the stream was listened to once, even though the buffered close has already
  // emptied the listener list.
  EXPECT_THROW((void)c.stream().listen([](const int&) {}), StateError);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_TRUE(done);
}

TEST_F(StreamTest, ErrorWithoutHandlerIsUncaught) {
  StreamController<int> c;
  auto sub = c.stream().listen([](const int&) {});
  c.addError(std::make_exception_ptr(std::runtime_error("no handler")));
  loop.runUntilIdle();
  EXPECT_EQ(uncaught.size(), 1u);
}

TEST_F(StreamTest, DroppingTheSubscriptionCancels) {
  StreamController<int> c = StreamController<int>::broadcast();
  int seen = 0;
  {
    // sub is destroyed at the end of this block, before the posted event gets its turn, so the
    // count stays 0.
    auto sub = c.stream().listen([&](const int&) { ++seen; });
    c.add(1);
  }
  loop.runUntilIdle();
  EXPECT_EQ(seen, 0);
}

TEST_F(StreamTest, MultiGivesEachListenerItsOwnRunStoppedByItsCancel) {
  int runs = 0;
  std::vector<std::string> cancelled;
  std::vector<StreamController<int>> controllers;
  Stream<int> stream = Stream<int>::multi([&](StreamController<int> c) {
    int run = ++runs;
    c.add(run * 10);  // added before the listener is attached: kept for it
    c.setOnCancel([&cancelled, run] { cancelled.push_back("run " + std::to_string(run)); });
    // Keeps each run's core alive. A subscription holds it only weakly, and without another owner
    // a.cancel() would stop delivery but not call the cancel callback.
    controllers.push_back(c);
  });
  EXPECT_EQ(runs, 0) << "nothing runs before a listener";
  std::vector<int> first;
  std::vector<int> second;
  auto a = stream.listen([&](const int& v) { first.push_back(v); });
  auto b = stream.listen([&](const int& v) { second.push_back(v); });
  ASSERT_EQ(runs, 2);
  controllers[0].add(11);
  controllers[1].add(21);
  loop.runUntilIdle();
  EXPECT_EQ(first, (std::vector<int>{10, 11}));
  EXPECT_EQ(second, (std::vector<int>{20, 21}));

  a.cancel();
  EXPECT_EQ(cancelled, (std::vector<std::string>{"run 1"}));
  // Run 1 has no listener left, but it was listened to once, so 12 is dropped rather than
  // buffered. Run 2 has a core of its own and still delivers 22.
  controllers[0].add(12);
  controllers[1].add(22);
  loop.runUntilIdle();
  EXPECT_EQ(first, (std::vector<int>{10, 11}));
  EXPECT_EQ(second, (std::vector<int>{20, 21, 22}));
  EXPECT_FALSE(stream.isBroadcast());
}

}  // namespace
}  // namespace base::async
