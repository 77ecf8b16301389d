#include "native/shared/desktopruntime/dnsforwarder/task_pool.h"

#include <system_error>
#include <thread>

namespace dnsforwarder {

TaskPool::TaskPool(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  left_.wait(lock, [this] { return workers_ == 0; });
}

bool TaskPool::run(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  // Every queued task needs a worker of its own that is waiting now.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return true;
  }
  try {
    std::thread([this] { work(); }).detach();
    ++workers_;
    return true;
  } catch (const std::system_error&) {
    // With other workers running the task starts when one of them is free.
    if (workers_ > 0) return true;
    queue_.pop_back();
    return false;
  }
}

void TaskPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idleLimit_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --workers_;
  // Notified only once this thread has let go of everything, so the pool may then be freed.
  std::notify_all_at_thread_exit(left_, std::move(lock));
}

}  // namespace dnsforwarder
