#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace base::time {

// UTC in RFC 3339 to the second with the suffix "Z", as 2026-12-17T19:24:11Z.
std::string formatRfc3339Utc(std::chrono::system_clock::time_point t);

int64_t unixMillis(std::chrono::system_clock::time_point t);
int64_t unixSeconds(std::chrono::system_clock::time_point t);

// Wall clock, injectable so that tests can fix the time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace base::time
