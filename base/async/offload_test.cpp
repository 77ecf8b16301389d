#include "base/async/offload.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/async/fake_event_loop.h"

namespace base::async {
namespace {

Future<int> awaitOffloaded(std::thread::id* resumedOn, std::string text) {
  Future<int> counted = offload([text] { return static_cast<int>(text.size()); });
  int v = co_await counted;
  *resumedOn = std::this_thread::get_id();
  co_return v;
}

TEST(OffloadTest, RunsOnAWorkerAndCompletesOnTheLoop) {
  FakeEventLoop loop;
  WorkerPool pool(2);
  std::thread::id workerThread;
  Future<int> f = offload(pool, [&] {
    workerThread = std::this_thread::get_id();
    return 7;
  });
  ASSERT_TRUE(loop.drain());
  EXPECT_NE(workerThread, std::this_thread::get_id());
  ASSERT_TRUE(f.isDone());
  EXPECT_EQ(f.value(), 7);

  std::thread::id resumedOn;
  Future<int> g = awaitOffloaded(&resumedOn, std::string(42, 'x'));
  ASSERT_TRUE(loop.drain());
  EXPECT_EQ(g.value(), 42);
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST(OffloadTest, ExceptionsCarryBackThroughTheFuture) {
  FakeEventLoop loop;
  WorkerPool pool(1);
  Future<void> f = offload(pool, [] { throw std::out_of_range("disk said no"); });
  f.onComplete([] {});  // listened to: not an uncaught failure
  ASSERT_TRUE(loop.drain());
  EXPECT_THROW(f.value(), std::out_of_range);
}

TEST(OffloadTest, NothingCompletesUntilTheLoopTurns) {
  FakeEventLoop loop;
  WorkerPool pool(4);
  std::vector<Future<int>> futures;
  for (int i = 0; i < 50; ++i) futures.push_back(offload(pool, [i] { return i; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto& f : futures) EXPECT_FALSE(f.isDone());
  ASSERT_TRUE(loop.drain());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(futures[i].value(), i);
}

TEST(OffloadTest, ResultArrivingAfterTheLoopEndedIsDropped) {
  WorkerPool pool(1);
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  {
    FakeEventLoop loop;
    (void)offload(pool, [&] {
      while (!release.load()) std::this_thread::yield();
      finished = true;
      return 1;
    });
  }
  release = true;
  while (!finished.load()) std::this_thread::yield();
  // No crash and no use of the destroyed loop (ASan would report it).
}

}  // namespace
}  // namespace base::async
