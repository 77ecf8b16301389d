/*
 * Runs callbacks on an event loop through a heap-allocated State that the Timer owns and the
 * posted tasks hold only weakly. A periodic timer posts its next tick from the current one, while
 * a one-shot posts once. Cancelling clears the active flag, which both kinds of task check before
 * they call back, and withdraws the pending post.
 */
#include "base/async/timer.h"

namespace base::async {

struct Timer::State {
  EventLoop* loop;
  std::function<void()> fn;
  Duration period;  // zero for a one-shot timer
  TimePoint start;
  TimerId id = 0;
  bool active = true;
  int tick = 0;
};

void Timer::schedule(const std::shared_ptr<State>& s) {
  // With a period of 250 ms and tick at 2, due is start + 750 ms; if the loop stands at 510 ms,
  // the delay posted is 240 ms.
  TimePoint due = s->start + s->period * (s->tick + 1);
  std::weak_ptr<State> weak = s;
  s->id = s->loop->postAfter(due - s->loop->now(), [weak] {
    // The lock keeps State alive through the call even if fn drops the Timer.
    auto s = weak.lock();
    if (!s || !s->active) return;
    ++s->tick;
    if (s->period == Duration::zero()) {
      s->active = false;
    } else {
      schedule(s);  // before fn, so that fn may cancel
    }
    auto fn = s->fn;
    fn();
  });
}

Timer Timer::once(Duration d, std::function<void()> fn) {
  Timer t;
  EventLoop& loop = EventLoop::current();
  t.state_ = std::make_shared<State>(State{&loop, std::move(fn), Duration::zero(), loop.now()});
  std::weak_ptr<State> weak = t.state_;
  t.state_->id = loop.postAfter(d, [weak] {
    auto s = weak.lock();
    if (!s || !s->active) return;
    s->active = false;
    ++s->tick;
    auto fn = s->fn;
    fn();
  });
  return t;
}

Timer Timer::periodic(Duration period, std::function<void()> fn) {
  Timer t;
  EventLoop& loop = EventLoop::current();
  period = std::max<Duration>(period, std::chrono::milliseconds(1));
  t.state_ = std::make_shared<State>(State{&loop, std::move(fn), period, loop.now()});
  schedule(t.state_);
  return t;
}

void Timer::cancel() {
  if (!state_ || !state_->active) return;
  state_->active = false;
  state_->loop->cancel(state_->id);
}

bool Timer::isActive() const { return state_ && state_->active; }

int Timer::tick() const { return state_ ? state_->tick : 0; }

}  // namespace base::async
