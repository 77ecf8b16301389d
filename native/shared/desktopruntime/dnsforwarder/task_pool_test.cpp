#include "native/shared/desktopruntime/dnsforwarder/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dnsforwarder {
namespace {

using namespace std::chrono_literals;

// Each task of a round holds on until it sees every task of the round running, so a task that
// waited behind another would leave the others to give up. The second round comes after the
// first round's workers went idle, the third after they left.
TEST(TaskPoolTest, NoTaskWaitsBehindAnother) {
  TaskPool pool(50ms);
  for (auto pause : {10ms, 200ms, 0ms}) {
    constexpr int kTasks = 24;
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
    std::this_thread::sleep_for(pause);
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
