#pragma once

#include <functional>
#include <optional>

#include "base/async/future.h"

namespace base::async {

// One operation at a time: a caller that arrives while one runs joins it and gets the same future.
template <typename T>
class SingleFlight {
 public:
  Future<T> run(const std::function<Future<T>()>& start) {
    if (inFlight_ && !inFlight_->isDone()) return *inFlight_;
    inFlight_ = start();
    return *inFlight_;
  }
  bool isRunning() const { return inFlight_ && !inFlight_->isDone(); }

 private:
  std::optional<Future<T>> inFlight_;
};

}  // namespace base::async
