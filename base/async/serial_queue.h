#pragma once

#include <functional>

#include "base/async/future.h"

namespace base::async {

// Runs operations one after another: each starts once the previous one has settled. A failure
// goes to the caller of that operation and does not stop the chain.
class SerialQueue {
 public:
  SerialQueue() : tail_(Future<void>::ready()) {}

  template <typename T>
  Future<T> enqueue(std::function<Future<T>()> op) {
    Future<T> result = runAfter<T>(tail_, std::move(op));
    tail_ = settle<T>(result);
    return result;
  }

  // Completes once everything queued so far has settled; never fails.
  Future<void> idle() const { return tail_; }

 private:
  template <typename T>
  static Future<T> runAfter(Future<void> previous, std::function<Future<T>()> op) {
    // Named rather than temporary: GCC 12 mishandles temporaries in a co_await operand.
    Future<void> settled = settle<void>(previous);
    co_await settled;
    Future<T> started = op();
    if constexpr (std::is_void_v<T>) {
      co_await started;
    } else {
      co_return co_await started;
    }
  }

  template <typename T>
  static Future<void> settle(Future<T> f) {
    try {
      co_await f;
    } catch (...) {  // absorbed here; the operation's own caller sees it
    }
  }

  Future<void> tail_;
};

}  // namespace base::async
