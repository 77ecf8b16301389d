/*
 * Tracks the current loop per thread as a chain, each loop remembering the one it replaced, and
 * guards cross-thread posting.
 */
#include "base/async/event_loop.h"

#include "base/async/errors.h"

namespace base::async {

namespace {
thread_local EventLoop* currentLoop = nullptr;
}  // namespace

bool LoopInbox::post(Task fn) {
  std::lock_guard lock(mu_);
  if (loop_ == nullptr) return false;
  // Posting under the lock makes detach() wait, so the loop cannot go away halfway through a post.
  loop_->post(std::move(fn));
  return true;
}

void LoopInbox::detach() {
  std::lock_guard lock(mu_);
  loop_ = nullptr;
}

EventLoop::EventLoop() : inbox_(std::make_shared<LoopInbox>(this)), previous_(currentLoop) {
  currentLoop = this;
}

EventLoop::~EventLoop() {
  inbox_->detach();
  if (currentLoop == this) currentLoop = previous_;
}

EventLoop& EventLoop::current() {
  if (currentLoop == nullptr) throw StateError("no event loop on this thread");
  return *currentLoop;
}

EventLoop* EventLoop::currentOrNull() { return currentLoop; }

}  // namespace base::async
