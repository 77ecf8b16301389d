#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/future.h"

namespace base::async {

// Completes after d on the loop's time.
Future<void> delayed(Duration d);

// Races f against a time limit. When the limit passes first, the result is onTimeout's value
// (or its exception) or, without onTimeout, a TimeoutException; f itself keeps running and its
// late outcome is ignored, not reported as uncaught. Stopping the work is the caller's business.
template <typename T>
Future<T> timeout(Future<T> f, Duration limit, std::function<T()> onTimeout = nullptr) {
  EventLoop& loop = EventLoop::current();
  Completer<T> c;
  TimerId timer = loop.postAfter(limit, [c, onTimeout, limit]() mutable {
    if (c.isCompleted()) return;
    if (!onTimeout) {
      c.completeError(std::make_exception_ptr(TimeoutException("Future not completed", limit)));
      return;
    }
    try {
      if constexpr (std::is_void_v<T>) {
        onTimeout();
        c.complete();
      } else {
        c.complete(onTimeout());
      }
    } catch (...) {
      c.completeError(std::current_exception());
    }
  });
  f.onComplete([c, f, timer, &loop]() mutable {
    if (c.isCompleted()) return;
    loop.cancel(timer);
    c.completeFrom(f);
  });
  return c.future();
}

namespace detail {
template <typename T>
struct WaitAllState {
  explicit WaitAllState(size_t n) : values(n), remaining(n) {}
  Completer<std::vector<T>> out;
  std::vector<std::optional<T>> values;
  size_t remaining;
  std::exception_ptr firstError;
};
}  // namespace detail

// Waits for every future; completes with their values in list order, or, once all have
// finished, with the error that happened first in time.
template <typename T>
Future<std::vector<T>> waitAll(std::vector<Future<T>> futures) {
  auto st = std::make_shared<detail::WaitAllState<T>>(futures.size());
  auto finish = [st] {
    if (st->firstError) {
      st->out.completeError(st->firstError);
      return;
    }
    std::vector<T> values;
    values.reserve(st->values.size());
    for (auto& v : st->values) values.push_back(std::move(*v));
    st->out.complete(std::move(values));
  };
  if (futures.empty()) finish();
  for (size_t i = 0; i < futures.size(); ++i) {
    futures[i].onComplete([st, i, f = futures[i], finish] {
      if (auto e = f.error()) {
        if (!st->firstError) st->firstError = e;
      } else {
        st->values[i] = f.value();
      }
      if (--st->remaining == 0) finish();
    });
  }
  return st->out.future();
}

Future<void> waitAll(std::vector<Future<void>> futures);

}  // namespace base::async
