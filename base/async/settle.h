#pragma once

// Turning a fake loop until a future is done, for tests whose answers wait on the loop's timers.

#include <chrono>

#include "base/async/fake_event_loop.h"
#include "base/async/future.h"

namespace base::async {

// Marks f observed (so that its error is not reported as uncaught), runs what is ready, then
// advances virtual time a quarter second at a time until f is done or 50 seconds have passed.
template <typename T>
void settleOn(FakeEventLoop& loop, const Future<T>& f) {
  f.onComplete([] {});
  loop.runUntilIdle();
  for (int i = 0; i < 200 && !f.isDone(); ++i) loop.advance(std::chrono::milliseconds(250));
}

}  // namespace base::async
