#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace base::async {

// An operation was used in a state that does not allow it (completing twice, a second listener
// on a single-subscriber stream, adding after close).
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A body that must be replaced before use (a provider meant to be overridden).
class UnimplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A future did not complete within its time limit.
class TimeoutException : public std::runtime_error {
 public:
  TimeoutException(const std::string& message, std::chrono::nanoseconds limit)
      : std::runtime_error(message), limit_(limit) {}
  std::chrono::nanoseconds limit() const { return limit_; }

 private:
  std::chrono::nanoseconds limit_;
};

}  // namespace base::async
