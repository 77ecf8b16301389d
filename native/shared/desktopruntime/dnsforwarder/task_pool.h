#pragma once

// Runs every task at once on a thread of its own: an idle worker when one is free, else a new
// thread, so a task never waits behind another. Workers stay for a while after their task so
// that a burst of queries does not pay for a thread each.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace dnsforwarder {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(10));
  // Lets every started task finish, then joins every worker.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the task could not be started (no thread could be made and none runs).
  bool run(std::function<void()> task);

  // Workers waiting for a task, and workers that have not left.
  size_t idleWorkers();
  size_t liveWorkers();

 private:
  using Workers = std::list<std::thread>;
  void work(Workers::iterator self);
  // Under mu_: takes the workers that left on their own, to be joined outside the lock.
  Workers takeLeft();

  const std::chrono::milliseconds idleLimit_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  bool stopping_ = false;
  Workers workers_;
  std::vector<Workers::iterator> left_;
};

}  // namespace dnsforwarder
