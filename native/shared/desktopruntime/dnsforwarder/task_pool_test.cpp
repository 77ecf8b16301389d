#include "native/shared/desktopruntime/dnsforwarder/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace dnsforwarder {
namespace {

using namespace std::chrono_literals;

// Polls to a deadline; false when it passed first.
bool eventually(const std::function<bool()>& reached) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!reached()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Each task of a round holds on until it sees every task of the round running, so a task that
// waited behind another would leave the others to give up. The first round starts new workers,
// the second finds all of them idle, the third comes after they left.
TEST(TaskPoolTest, NoTaskWaitsBehindAnother) {
  constexpr int kTasks = 24;
  // Long enough that all workers are seen idle together before the first of them leaves.
  TaskPool pool(300ms);
  enum class Before { nothing, allIdle, allLeft };
  for (Before before : {Before::nothing, Before::allIdle, Before::allLeft}) {
    SCOPED_TRACE(static_cast<int>(before));
    if (before != Before::nothing) {
      ASSERT_TRUE(eventually([&] { return pool.idleWorkers() == kTasks; }));
    }
    if (before == Before::allLeft) {
      ASSERT_TRUE(eventually([&] { return pool.idleWorkers() == 0; }));
    }
    std::atomic<int> running{0};
    std::atomic<int> sawAll{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(pool.run([&] {
        ++running;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (running.load() < kTasks && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        if (running.load() >= kTasks) ++sawAll;
        ++finished;
      }));
    }
    ASSERT_TRUE(eventually([&] { return finished.load() == kTasks; }));
    EXPECT_EQ(sawAll.load(), kTasks);
  }
}

TEST(TaskPoolTest, DestructionWaitsForStartedTasks) {
  std::atomic<bool> ran{false};
  {
    TaskPool pool;
    pool.run([&] {
      std::this_thread::sleep_for(50ms);
      ran = true;
    });
  }
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace dnsforwarder
