#pragma once

#include <cstdint>

namespace base::async {

// A counter that work captures before it suspends and compares afterwards: when it moved, newer
// work superseded this one, which then ends with its own cancellation error without touching
// shared state.
class Generation {
 public:
  uint64_t current() const { return value_; }
  uint64_t advance() { return ++value_; }
  bool isCurrent(uint64_t captured) const { return captured == value_; }

  // Throws error when captured is no longer current.
  template <typename E>
  void ensureCurrent(uint64_t captured, const E& error) const {
    if (!isCurrent(captured)) throw error;
  }

 private:
  uint64_t value_ = 0;
};

}  // namespace base::async
