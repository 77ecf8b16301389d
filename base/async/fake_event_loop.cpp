/*
 * Runs tasks and timers on the caller's thread against a clock that moves only on request. Posted
 * tasks wait in a queue and timers in a map ordered by due time. The public run methods alternate
 * between the two, and ready tasks go before due timers. One mutex guards this state, and
 * callbacks run after it is released, so they may post, set or cancel freely.
 */
#include "base/async/fake_event_loop.h"

namespace base::async {

FakeEventLoop::FakeEventLoop() : now_(TimePoint(std::chrono::hours(1))) {}

FakeEventLoop::~FakeEventLoop() {
  detachInbox();
  // Dropping a task may drop coroutine frames whose destructors post again; empty until quiet.
  for (;;) {
    // Declared outside the locked block so the swapped-out tasks are destroyed with the mutex
    // free; their destructors may call post, which locks it again.
    std::deque<Task> ready;
    std::map<std::pair<TimePoint, uint64_t>, Entry> timers;
    {
      std::lock_guard lock(mu_);
      if (ready_.empty() && timers_.empty()) break;
      ready.swap(ready_);
      timers.swap(timers_);
      timerKeys_.clear();
    }
  }
}

void FakeEventLoop::post(Task fn) {
  {
    std::lock_guard lock(mu_);
    ready_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

TimerId FakeEventLoop::postAfter(Duration d, Task fn) {
  std::lock_guard lock(mu_);
  // The sequence number breaks ties: two timers due at the same time with numbers 1 and 2 fire in
  // that order. A negative delay counts as zero.
  auto key = std::make_pair(now_ + std::max(d, Duration::zero()), nextSeq_++);
  TimerId id = key.second;
  timers_.emplace(key, Entry{id, std::move(fn)});
  timerKeys_.emplace(id, key);
  return id;
}

void FakeEventLoop::cancel(TimerId id) {
  // Declared before the lock, so the closure is destroyed after unlocking and its destructor may
  // use the loop.
  Task dropped;
  std::lock_guard lock(mu_);
  auto it = timerKeys_.find(id);
  if (it == timerKeys_.end()) return;
  auto t = timers_.find(it->second);
  dropped = std::move(t->second.fn);
  timers_.erase(t);
  timerKeys_.erase(it);
}

TimePoint FakeEventLoop::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

size_t FakeEventLoop::pendingTimers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

bool FakeEventLoop::runOneReady() {
  Task fn;
  {
    std::lock_guard lock(mu_);
    if (ready_.empty()) return false;
    fn = std::move(ready_.front());
    ready_.pop_front();
  }
  fn();
  return true;
}

bool FakeEventLoop::fireOneDueTimer(TimePoint upTo) {
  Task fn;
  {
    std::lock_guard lock(mu_);
    if (timers_.empty()) return false;
    auto it = timers_.begin();
    if (it->first.first > upTo) return false;
    now_ = std::max(now_, it->first.first);
    fn = std::move(it->second.fn);
    timerKeys_.erase(it->second.id);
    timers_.erase(it);
  }
  fn();
  return true;
}

void FakeEventLoop::runUntilIdle() {
  for (;;) {
    if (runOneReady()) continue;
    if (fireOneDueTimer(now())) continue;
    return;
  }
}

void FakeEventLoop::advance(Duration d) {
  TimePoint target = now() + std::max(d, Duration::zero());
  for (;;) {
    // Runs between timers so that work they set off can add more. With advance(5 ms), a timer at 1
    // ms that sets another for 2 ms later sees it fire at 3 ms, and the clock ends at 5 ms.
    runUntilIdle();
    if (!fireOneDueTimer(target)) break;
  }
  {
    std::lock_guard lock(mu_);
    now_ = std::max(now_, target);
  }
  runUntilIdle();
}

bool FakeEventLoop::drain(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    runUntilIdle();
    std::unique_lock lock(mu_);
    // Timers set for later virtual time do not hold this up; only queued tasks and outstanding
    // worker work do.
    if (ready_.empty() && pendingExternalWork() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A worker posts its result before it counts itself done, so poll in short slices.
    cv_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !ready_.empty(); });
  }
}

}  // namespace base::async
