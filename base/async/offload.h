#pragma once

#include <condition_variable>
#include <deque>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/async/future.h"

namespace base::async {

// A small fixed pool of threads for blocking work (files, sockets, HTTP). The client's own code
// never runs here: only the function handed to offload does.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);

  // The process's pool, made on first use.
  static WorkerPool& shared();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs fn on a worker and completes the returned future on the calling thread's loop with fn's
// value or exception. fn must not touch loop-owned objects.
template <typename F>
auto offload(WorkerPool& pool, F fn) -> Future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Outcome = std::variant<detail::Stored<R>, std::exception_ptr>;
  EventLoop& loop = EventLoop::current();
  // Owned by the loop side: the worker only carries the pointer back, so the future's state is
  // never created, touched or freed on a worker thread.
  auto* completer = new Completer<R>();
  Future<R> result = completer->future();
  loop.beginExternalWork();
  pool.submit([fn = std::move(fn), completer, inbox = loop.inbox(), &loop]() mutable {
    auto outcome = std::make_shared<Outcome>(std::exception_ptr());
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        *outcome = std::monostate{};
      } else {
        *outcome = fn();
      }
    } catch (...) {
      *outcome = std::current_exception();
    }
    bool posted = inbox->post([completer, outcome, &loop] {
      std::unique_ptr<Completer<R>> owned(completer);
      loop.endExternalWork();
      if (auto* e = std::get_if<std::exception_ptr>(outcome.get())) {
        owned->completeError(*e);
      } else {
        owned->complete(std::move(std::get<0>(*outcome)));
      }
    });
    // The loop has ended: nobody can observe the result any more.
    if (!posted) delete completer;
  });
  return result;
}

template <typename F>
auto offload(F fn) {
  return offload(WorkerPool::shared(), std::move(fn));
}

}  // namespace base::async
