#pragma once

#include <chrono>

#include "base/async/event_loop.h"
#include "base/time/time.h"

namespace base::async {

// Wall time (what expiry arithmetic reads) is separate from the loop's monotonic time.
using Clock = base::time::Clock;
using SystemClock = base::time::SystemClock;

// A wall clock the test sets and moves by hand.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start) : now_(start) {}
  std::chrono::system_clock::time_point now() const override { return now_; }
  void set(std::chrono::system_clock::time_point t) { now_ = t; }
  void advance(std::chrono::system_clock::duration d) { now_ += d; }

 private:
  std::chrono::system_clock::time_point now_;
};

// A wall clock that follows a loop's time, so under FakeEventLoop a 20 s deadline read from the
// wall clock and a 20 s loop timer agree. `shift` moves wall time alone (a clock set back or
// forward by the user) without firing any timer.
class LoopDrivenClock final : public Clock {
 public:
  LoopDrivenClock(const EventLoop& loop, std::chrono::system_clock::time_point start)
      : loop_(loop), start_(start), loopStart_(loop.now()) {}
  std::chrono::system_clock::time_point now() const override {
    return start_ + shift_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(loop_.now() -
                                                                           loopStart_);
  }
  void shift(std::chrono::system_clock::duration d) { shift_ += d; }

 private:
  const EventLoop& loop_;
  std::chrono::system_clock::time_point start_;
  TimePoint loopStart_;
  std::chrono::system_clock::duration shift_{};
};

}  // namespace base::async
