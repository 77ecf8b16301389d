#pragma once

#include <chrono>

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

}  // namespace base::async
