#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace base::async {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using TimerId = uint64_t;
using Task = std::function<void()>;

class EventLoop;

// A thread-safe way to reach a loop that may already be gone: workers hold this rather than the
// loop, so a result that arrives after the loop's end is dropped instead of touching freed memory.
class LoopInbox {
 public:
  explicit LoopInbox(EventLoop* loop) : loop_(loop) {}
  // Posts fn to the loop; false when the loop no longer exists.
  bool post(Task fn);
  void detach();

 private:
  std::mutex mu_;
  EventLoop* loop_;
};

// The client's one event loop. Every callback runs on the loop's thread, one at a time; post is
// the only operation other threads may call (through inbox()).
class EventLoop {
 public:
  EventLoop();
  virtual ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs fn on a later turn of the loop; tasks posted from one thread run in post order.
  virtual void post(Task fn) = 0;
  // Runs fn once d has passed on the loop's monotonic time.
  virtual TimerId postAfter(Duration d, Task fn) = 0;
  // Cancels a timer that has not fired; an unknown or fired id is ignored.
  virtual void cancel(TimerId id) = 0;
  virtual TimePoint now() const = 0;

  const std::shared_ptr<LoopInbox>& inbox() const { return inbox_; }

  // Work running off the loop whose result is still to come back (see FakeEventLoop::drain).
  void beginExternalWork() { external_.fetch_add(1); }
  void endExternalWork() { external_.fetch_sub(1); }
  int pendingExternalWork() const { return external_.load(); }

  // The loop of the calling thread: the most recently created loop on it that still exists.
  static EventLoop& current();
  static EventLoop* currentOrNull();

 protected:
  // Derived destructors call this first, so that no worker posts into a half-destroyed loop.
  void detachInbox() { inbox_->detach(); }

 private:
  std::shared_ptr<LoopInbox> inbox_;
  std::atomic<int> external_{0};
  EventLoop* previous_;
};

}  // namespace base::async
