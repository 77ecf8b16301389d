#include "native/shared/desktopruntime/dnsforwarder/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dnsforwarder {
namespace {

using namespace std::chrono_literals;

constexpr int kTasks = 24;

// Each task of a round holds on until it sees every task of the round running, so a task that
// waited behind another would leave the others to give up.
void runRound(TaskPool& pool) {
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
  while (finished.load() < kTasks) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sawAll.load(), kTasks);
}

template <typename Condition>
bool waitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TaskPoolTest, NoTaskWaitsBehindAnother) {
  // Workers that never time out here: the second round runs on the first round's idle workers.
  TaskPool keeping(std::chrono::hours(1));
  runRound(keeping);
  ASSERT_TRUE(waitUntil([&] { return keeping.idleWorkers() == kTasks; }));
  runRound(keeping);
  EXPECT_EQ(keeping.liveWorkers(), static_cast<size_t>(kTasks));

  // Workers that leave at once: the second round comes after every worker left.
  TaskPool leaving(1ms);
  runRound(leaving);
  ASSERT_TRUE(waitUntil([&] { return leaving.liveWorkers() == 0; }));
  runRound(leaving);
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
