#include "base/async/offload.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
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

// Waits until every job submitted to a one-thread pool before this call has run to its end,
// including the hand-back to the loop that offload does after the job's function returns.
void waitForEarlierJobs(WorkerPool& singleThreadPool) {
  std::promise<void> reached;
  singleThreadPool.submit([&reached] { reached.set_value(); });
  reached.get_future().wait();
}

TEST(OffloadTest, NothingCompletesUntilTheLoopTurns) {
  FakeEventLoop loop;
  WorkerPool pool(1);
  std::vector<Future<int>> futures;
  for (int i = 0; i < 50; ++i) futures.push_back(offload(pool, [i] { return i; }));
  waitForEarlierJobs(pool);
  for (auto& f : futures) EXPECT_FALSE(f.isDone());
  ASSERT_TRUE(loop.drain());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(futures[i].value(), i);
}

TEST(OffloadTest, ResultArrivingAfterTheLoopEndedIsDropped) {
  WorkerPool pool(1);
  std::promise<void> release;
  auto result = std::make_shared<int>(1);
  std::optional<Future<std::shared_ptr<int>>> kept;
  {
    FakeEventLoop loop;
    kept = offload(pool, [gate = release.get_future().share(), result] {
      gate.wait();
      return result;
    });
  }
  release.set_value();
  waitForEarlierJobs(pool);
  // The future never completes and the result is let go: only the test's own reference is left.
  EXPECT_FALSE(kept->isDone());
  EXPECT_EQ(result.use_count(), 1);
}

}  // namespace
}  // namespace base::async
