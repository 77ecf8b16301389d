#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <unordered_map>

#include "base/async/event_loop.h"

namespace base::async {

// An event loop with virtual time for tests: nothing runs until the test turns the loop, and
// timers fire when the test advances the clock, so a twenty-second poll takes microseconds.
class FakeEventLoop final : public EventLoop {
 public:
  FakeEventLoop();
  ~FakeEventLoop() override;

  void post(Task fn) override;
  TimerId postAfter(Duration d, Task fn) override;
  void cancel(TimerId id) override;
  TimePoint now() const override;

  // Runs posted tasks and timers that are due at the current virtual time until none is left.
  void runUntilIdle();
  // Moves virtual time forward by d, firing every timer due on the way at its own time.
  void advance(Duration d);
  // runUntilIdle, and also waits (in real time, up to limit) for work handed to workers to come
  // back; false when the limit passed first.
  bool drain(std::chrono::milliseconds limit = std::chrono::seconds(10));

  size_t pendingTimers() const;

 private:
  bool runOneReady();
  bool fireOneDueTimer(TimePoint upTo);

  struct Entry {
    TimerId id;
    Task fn;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> ready_;
  // Keyed by due time and creation order, so timers due together fire in the order they were set.
  std::map<std::pair<TimePoint, uint64_t>, Entry> timers_;
  std::unordered_map<TimerId, std::pair<TimePoint, uint64_t>> timerKeys_;
  TimePoint now_;
  uint64_t nextSeq_ = 1;
};

}  // namespace base::async
