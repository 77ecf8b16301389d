#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/errors.h"
#include "base/async/event_loop.h"

namespace base::async {

// Receives failures that nothing listened to: a failed future nobody awaits, a stream error
// without an error handler. One per process; start-up installs the platform error hook here.
using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(std::exception_ptr error);

// Installs a handler for the life of the object and puts the previous one back afterwards.
class ScopedUncaughtErrorHandler {
 public:
  explicit ScopedUncaughtErrorHandler(UncaughtErrorHandler handler);
  ~ScopedUncaughtErrorHandler();
  ScopedUncaughtErrorHandler(const ScopedUncaughtErrorHandler&) = delete;
  ScopedUncaughtErrorHandler& operator=(const ScopedUncaughtErrorHandler&) = delete;

 private:
  UncaughtErrorHandler previous_;
};

template <typename T>
class Future;
template <typename T>
class Completer;

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Resumes a suspended coroutine once; if the task is dropped unrun (the loop ended), the frame
// is destroyed rather than leaked.
class ResumeOnce {
 public:
  explicit ResumeOnce(std::coroutine_handle<> h) : h_(std::make_shared<Handle>(h)) {}
  void operator()() const {
    auto h = std::exchange(h_->h, nullptr);
    if (h) h.resume();
  }

 private:
  struct Handle {
    explicit Handle(std::coroutine_handle<> handle) : h(handle) {}
    std::coroutine_handle<> h;
    ~Handle() {
      if (h) h.destroy();
    }
  };
  std::shared_ptr<Handle> h_;
};

class StateBase : public std::enable_shared_from_this<StateBase> {
 public:
  explicit StateBase(EventLoop& loop) : loop_(&loop) {}
  virtual ~StateBase() = default;

  bool done() const { return done_; }
  bool failed() const { return done_ && error_ != nullptr; }
  EventLoop& loop() const { return *loop_; }

  std::exception_ptr error() {
    observed_ = true;
    return error_;
  }

  // cb runs on a later turn once the state completes (at once posted if it already has).
  void onComplete(Task cb) {
    observed_ = true;
    if (done_) {
      loop_->post(std::move(cb));
    } else {
      callbacks_.push_back(std::move(cb));
    }
  }

 protected:
  void finish() {
    done_ = true;
    auto callbacks = std::move(callbacks_);
    callbacks_.clear();
    for (auto& cb : callbacks) loop_->post(std::move(cb));
    if (error_ != nullptr && !observed_) {
      // Someone may still attach a handler in this turn; decide on the next one.
      loop_->post([self = shared_from_this()] {
        if (!self->observed_) reportUncaughtError(self->error_);
      });
    }
  }
  void setError(std::exception_ptr e) {
    error_ = std::move(e);
    finish();
  }

  EventLoop* loop_;
  bool done_ = false;
  bool observed_ = false;
  std::exception_ptr error_;
  std::vector<Task> callbacks_;
};

template <typename T>
class State final : public StateBase {
 public:
  using StateBase::StateBase;

  void complete(Stored<T> v) {
    if (done_) throw StateError("Future already completed");
    value_.emplace(std::move(v));
    finish();
  }
  void completeError(std::exception_ptr e) {
    if (done_) throw StateError("Future already completed");
    setError(std::move(e));
  }
  // The value, or the stored error rethrown (the same exception object for every caller).
  const Stored<T>& get() {
    if (!done_) throw StateError("Future not completed yet");
    observed_ = true;
    if (error_ != nullptr) std::rethrow_exception(error_);
    return *value_;
  }

 private:
  std::optional<Stored<T>> value_;
};

template <typename T>
struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>(EventLoop::current());
  template <typename U>
  void return_value(U&& v) {
    state->complete(std::forward<U>(v));
  }
};
template <>
struct PromiseBase<void> {
  std::shared_ptr<State<void>> state = std::make_shared<State<void>>(EventLoop::current());
  void return_void() { state->complete(std::monostate{}); }
};

}  // namespace detail

// The result of an operation that is already running: eager (work starts when it is made),
// shared (any number of awaiters get the same value or the same exception object) and compared
// by identity. Completion is always observed on a later turn of the loop, never re-entrantly.
//
// With GCC 12, never write a lambda inside a co_await operand (co_await offload([x] {...})):
// that compiler destroys the closure twice. Name the future first:
//   Future<int> f = offload([x] { ... });
//   int v = co_await f;
template <typename T>
class Future {
 public:
  using ValueType = T;
  using State = detail::State<T>;

  explicit Future(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static Future ready(
      detail::Stored<T> v = {}) requires std::is_default_constructible_v<detail::Stored<T>> {
    auto s = std::make_shared<State>(EventLoop::current());
    s->complete(std::move(v));
    return Future(s);
  }
  static Future ready(detail::Stored<T> v) requires(
      !std::is_default_constructible_v<detail::Stored<T>>) {
    auto s = std::make_shared<State>(EventLoop::current());
    s->complete(std::move(v));
    return Future(s);
  }
  static Future failed(std::exception_ptr e) {
    auto s = std::make_shared<State>(EventLoop::current());
    s->completeError(std::move(e));
    return Future(s);
  }

  bool isDone() const { return state_->done(); }
  bool hasError() const { return state_->failed(); }
  // The stored error (nullptr while pending or after success); counts as handling it.
  std::exception_ptr error() const { return state_->error(); }
  // The value once done; rethrows the stored error; StateError while pending.
  const detail::Stored<T>& value() const { return state_->get(); }
  // Runs cb on the loop after completion; registering counts as handling an error.
  void onComplete(Task cb) const { state_->onComplete(std::move(cb)); }

  friend bool operator==(const Future& a, const Future& b) { return a.state_ == b.state_; }
  const void* identity() const { return state_.get(); }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { state->onComplete(detail::ResumeOnce(h)); }
    T await_resume() {
      if constexpr (std::is_void_v<T>) {
        state->get();
      } else {
        return state->get();
      }
    }
  };
  Awaiter operator co_await() const { return Awaiter{state_}; }

  // A coroutine returning Future<T> starts at once and runs on the loop of the calling thread.
  struct promise_type : detail::PromiseBase<T> {
    Future get_return_object() { return Future(this->state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() { this->state->completeError(std::current_exception()); }
  };

 private:
  friend class Completer<T>;
  std::shared_ptr<State> state_;
};

// The producing side of a Future: complete it once with a value or an error.
template <typename T>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::State<T>>(EventLoop::current())) {}

  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->done(); }

  void complete(
      detail::Stored<T> v = {}) requires std::is_default_constructible_v<detail::Stored<T>> {
    state_->complete(std::move(v));
  }
  void complete(detail::Stored<T> v) requires(!std::is_default_constructible_v<detail::Stored<T>>) {
    state_->complete(std::move(v));
  }
  void completeError(std::exception_ptr e) { state_->completeError(std::move(e)); }
  // Completes with the outcome of a finished future (value or the same error object).
  void completeFrom(const Future<T>& f) {
    if (auto e = f.error()) {
      completeError(e);
    } else {
      state_->complete(f.value());
    }
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

}  // namespace base::async
