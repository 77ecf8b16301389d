#pragma once

#include <functional>
#include <memory>

#include "base/async/event_loop.h"

namespace base::async {

// A one-shot or periodic timer on the loop of the thread that made it. The timer is cancelled
// when its owner cancels it or drops it.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  [[nodiscard]] static Timer once(Duration d, std::function<void()> fn);
  // Fires every period, counted from the start (a late tick does not shift the later ones). A
  // period below 1 ms is raised to 1 ms: a zero period would keep the loop from ever idling.
  [[nodiscard]] static Timer periodic(Duration period, std::function<void()> fn);

  void cancel();
  bool isActive() const;
  // Ticks fired so far.
  int tick() const;

 private:
  struct State;
  static void schedule(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

}  // namespace base::async
