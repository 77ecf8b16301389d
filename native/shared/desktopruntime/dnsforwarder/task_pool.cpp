#include "native/shared/desktopruntime/dnsforwarder/task_pool.h"

#include <system_error>

namespace dnsforwarder {

TaskPool::TaskPool(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

TaskPool::~TaskPool() {
  Workers all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.notify_all();
    all.swap(workers_);
    left_.clear();
  }
  // A worker only touches the pool under mu_, and never again once stopping_ is seen with the
  // queue empty, so joining outside the lock is safe.
  for (auto& t : all) t.join();
}

TaskPool::Workers TaskPool::takeLeft() {
  Workers done;
  for (auto it : left_) done.splice(done.end(), workers_, it);
  left_.clear();
  return done;
}

bool TaskPool::run(std::function<void()> task) {
  Workers done;
  bool started = true;
  {
    std::lock_guard lock(mu_);
    done = takeLeft();
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own that is waiting now.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
    } else {
      auto self = workers_.emplace(workers_.end());
      try {
        *self = std::thread([this, self] { work(self); });
      } catch (const std::system_error&) {
        workers_.erase(self);
        // With other workers running the task starts when one of them is free.
        if (workers_.empty()) {
          queue_.pop_back();
          started = false;
        }
      }
    }
  }
  for (auto& t : done) t.join();
  return started;
}

size_t TaskPool::idleWorkers() {
  std::lock_guard lock(mu_);
  return idle_;
}

size_t TaskPool::liveWorkers() {
  std::lock_guard lock(mu_);
  return workers_.size() - left_.size();
}

void TaskPool::work(Workers::iterator self) {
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
    if (stopping_) return;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idleLimit_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  // Idle too long: the next run() joins this thread.
  left_.push_back(self);
}

}  // namespace dnsforwarder
