/*
 * Exercises futures, coroutines and the helpers built on them under virtual time. Tests drive the
 * producing side through a Completer, turn the loop, and then inspect the future, so what happens
 * inside complete() can be told apart from what happens on a later turn. The fixture collects
 * errors that reach the uncaught handler, which lets a test assert that a failure was reported
 * once or not at all. Joining, queueing and superseding work are checked through their effect on
 * traces, counters and shared values.
 */
#include "base/async/future.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/combinators.h"
#include "base/async/fake_event_loop.h"
#include "base/async/generation.h"
#include "base/async/serial_queue.h"
#include "base/async/single_flight.h"

namespace base::async {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class FutureTest : public ::testing::Test {
 protected:
  // Comes first because completers and coroutines bind to the thread's current loop when they are
  // created.
  FakeEventLoop loop;
  std::vector<std::exception_ptr> uncaught;
  ScopedUncaughtErrorHandler hook{[this](std::exception_ptr e) { uncaught.push_back(e); }};
};

Future<int> addLater(Future<int> a, int b, std::vector<std::string>* trace) {
  trace->push_back("start");
  // Suspends even if a is already done, since await_ready is false; the second trace entry
  // therefore needs a turn of the loop.
  int v = co_await a;
  trace->push_back("resumed");
  co_return v + b;
}

TEST_F(FutureTest, CoroutineStartsEagerlyAndResumesOnALaterTurn) {
  std::vector<std::string> trace;
  Completer<int> c;
  Future<int> f = addLater(c.future(), 2, &trace);
  EXPECT_EQ(trace, std::vector<std::string>{"start"});  // ran up to its first suspension
  c.complete(40);
  EXPECT_EQ(trace.size(), 1u) << "completion must not resume awaiters inside complete()";
  EXPECT_FALSE(f.isDone());
  loop.runUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "resumed"}));
  ASSERT_TRUE(f.isDone());
  // 40 from the completer plus the 2 passed as b.
  EXPECT_EQ(f.value(), 42);
}

TEST_F(FutureTest, CallbacksRunInRegistrationOrder) {
  Completer<void> c;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) c.future().onComplete([&order, i] { order.push_back(i); });
  c.complete();
  // The state is already done, so this callback is posted directly. It lands behind the five that
  // complete() has just queued, giving 0 to 5.
  c.future().onComplete([&order] { order.push_back(5); });  // after completion: still later
  EXPECT_TRUE(order.empty());
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

Future<const void*> catchAddress(Future<int> f) {
  try {
    co_await f;
  } catch (const std::runtime_error& e) {
    // The address is only compared, not dereferenced. The test's own exception_ptr keeps the
    // object alive, so the address cannot be reused meanwhile.
    co_return &e;
  }
  co_return nullptr;
}

TEST_F(FutureTest, EveryAwaiterGetsTheSameErrorObject) {
  Completer<int> c;
  Future<const void*> a = catchAddress(c.future());
  Future<const void*> b = catchAddress(c.future());
  const std::exception_ptr boom = std::make_exception_ptr(std::runtime_error("boom"));
  const void* boomObject = nullptr;
  // Rethrowing boom is how the test learns the address that both awaiters should report.
  try {
    std::rethrow_exception(boom);
  } catch (const std::runtime_error& e) {
    boomObject = &e;
  }
  c.completeError(boom);
  loop.runUntilIdle();
  ASSERT_TRUE(a.isDone() && b.isDone());
  EXPECT_EQ(a.value(), boomObject);
  EXPECT_EQ(b.value(), boomObject);
  EXPECT_EQ(c.future().error(), boom);
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(FutureTest, HandlesCompareByIdentity) {
  Completer<int> c;
  Future<int> a = c.future();
  Future<int> b = a;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == c.future());
  // ready(1) creates a state of its own, and equality compares states, not values.
  EXPECT_FALSE(a == Future<int>::ready(1));
}

TEST_F(FutureTest, CompletingTwiceIsAStateError) {
  Completer<int> c;
  c.complete(1);
  // The done check comes before the value is stored, so the failed second call leaves the 1 in
  // place.
  EXPECT_THROW(c.complete(2), StateError);
  EXPECT_THROW(c.completeError(std::make_exception_ptr(std::runtime_error("x"))), StateError);
  EXPECT_EQ(c.future().value(), 1);
}

TEST_F(FutureTest, ValueOfPendingFutureIsAStateError) {
  Completer<int> c;
  EXPECT_THROW(c.future().value(), StateError);
}

Future<void> failSoon() {
  co_await delayed(milliseconds(1));
  throw std::runtime_error("detached failure");
}

TEST_F(FutureTest, FailureNobodyListensToReachesTheGlobalHookOnce) {
  (void)failSoon();
  // The timer fires at 1 ms, the coroutine resumes and throws, and the uncaught check runs one
  // turn later; advance() keeps running tasks until all of that is finished.
  loop.advance(milliseconds(5));
  ASSERT_EQ(uncaught.size(), 1u);
  try {
    std::rethrow_exception(uncaught[0]);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "detached failure");
  }
}

TEST_F(FutureTest, FailureWithAListenerAttachedInTheSameTurnIsNotUncaught) {
  Completer<int> c;
  c.completeError(std::make_exception_ptr(std::runtime_error("late listener")));
  bool seen = false;
  // Registering marks the error as observed. The check queued by completeError has not run yet,
  // because the loop has not turned, so it finds nothing to report.
  c.future().onComplete([&] { seen = c.future().hasError(); });
  loop.runUntilIdle();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(FutureTest, TimeoutRacesButLeavesTheOperationRunning) {
  Completer<int> work;
  Future<int> limited = timeout(work.future(), seconds(2));
  limited.onComplete([] {});  // the caller listens; only the work's late failure is in question
  // A timer due exactly at the target time fires, so advancing by the limit itself is enough.
  loop.advance(seconds(2));
  ASSERT_TRUE(limited.isDone());
  EXPECT_THROW(limited.value(), TimeoutException);
  EXPECT_FALSE(work.isCompleted()) << "the operation is not cancelled";
  // The late outcome, even a failure, is neither delivered again nor reported as uncaught.
  work.completeError(std::make_exception_ptr(std::runtime_error("late")));
  loop.runUntilIdle();
  EXPECT_THROW(limited.value(), TimeoutException);
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(FutureTest, TimeoutCases) {
  struct Case {
    const char* name;
    int completeAfterMs;  // -1: never within the test
    bool withFallback;
    int want;  // -1: TimeoutException
  };
  const Case cases[] = {
      {"completes first", 100, false, 7},
      {"limit first without fallback", -1, false, -1},
      {"limit first with fallback", -1, true, 99},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Completer<int> work;
    Future<int> f = timeout<int>(
        work.future(), milliseconds(500),
        tc.withFallback ? std::function<int()>([] { return 99; }) : std::function<int()>());
    // In the first case the work completes at 100 ms. The next advance runs the queued callback
    // first, which cancels the 500 ms timer before the clock passes it.
    if (tc.completeAfterMs >= 0) {
      loop.advance(milliseconds(tc.completeAfterMs));
      work.complete(7);
    }
    loop.advance(seconds(1));
    ASSERT_TRUE(f.isDone());
    if (tc.want < 0) {
      EXPECT_THROW(f.value(), TimeoutException);
    } else {
      EXPECT_EQ(f.value(), tc.want);
    }
    if (!work.isCompleted()) work.complete(0);
    // In the two limit cases the timer has fired and so left the map; in the first it was
    // cancelled. Both ways must leave none pending.
    EXPECT_EQ(loop.pendingTimers(), 0u) << "the losing timer is cancelled";
  }
}

TEST_F(FutureTest, DelayedCompletesAtItsVirtualTime) {
  Future<void> d = delayed(seconds(20));
  // 19999 ms leaves the 20 s timer one millisecond short, which pins the due time from both sides.
  loop.advance(milliseconds(19999));
  EXPECT_FALSE(d.isDone());
  loop.advance(milliseconds(1));
  EXPECT_TRUE(d.isDone());
}

TEST_F(FutureTest, WaitAllKeepsListOrderAndReportsTheFirstErrorInTime) {
  Completer<int> a, b, c;
  // The explicit int is needed because a braced list gives the template nothing to deduce T from;
  // the call further down without it picks the void overload.
  Future<std::vector<int>> all = waitAll<int>({a.future(), b.future(), c.future()});
  c.complete(3);
  a.complete(1);
  loop.runUntilIdle();
  EXPECT_FALSE(all.isDone());
  b.complete(2);
  loop.runUntilIdle();
  // Completion order was c, a, b, but each value is stored at its list index, hence 1, 2, 3.
  EXPECT_EQ(all.value(), (std::vector<int>{1, 2, 3}));

  Completer<void> x, y, z;
  Future<void> failing = waitAll({x.future(), y.future(), z.future()});
  auto second = std::make_exception_ptr(std::runtime_error("second"));
  auto first = std::make_exception_ptr(std::runtime_error("first"));
  // y fails first in time although its error was created after the other one and y is not first in
  // the list. The count of unfinished futures goes from 3 to 2 here, to 1 with z, and reaches 0
  // only with x.
  y.completeError(first);
  loop.runUntilIdle();
  z.completeError(second);
  loop.runUntilIdle();
  EXPECT_FALSE(failing.isDone()) << "waits for every future";
  x.complete();
  loop.runUntilIdle();
  EXPECT_EQ(failing.error(), first);
}

TEST_F(FutureTest, SingleFlightJoinsTheRunningOperation) {
  SingleFlight<int> flight;
  int starts = 0;
  Completer<int> c;
  auto start = [&] {
    ++starts;
    return c.future();
  };
  Future<int> a = flight.run(start);
  Future<int> b = flight.run(start);
  EXPECT_TRUE(a == b);
  // The loop is not turned before the next run, so the flight must count as finished as soon as
  // its future is done. The new start brings the count to 2.
  c.complete(5);
  Future<int> next = flight.run([&] {
    ++starts;
    return Future<int>::ready(6);
  });
  EXPECT_FALSE(next == a) << "a finished flight is not joined";
  EXPECT_EQ(starts, 2);
}

TEST_F(FutureTest, SerialQueueRunsOneAfterAnotherAndAbsorbsFailures) {
  SerialQueue queue;
  std::vector<std::string> trace;
  Completer<void> gate;
  // Holds the queue until gate completes, which proves that the later entries wait for the
  // returned future and not just for the action to return.
  Future<void> first = queue.enqueue<void>([&] {
    trace.push_back("first starts");
    return gate.future();
  });
  Future<int> second = queue.enqueue<int>([&]() -> Future<int> {
    trace.push_back("second starts");
    return Future<int>::failed(std::make_exception_ptr(std::runtime_error("second failed")));
  });
  Future<int> third = queue.enqueue<int>([&] {
    trace.push_back("third starts");
    return Future<int>::ready(3);
  });
  loop.runUntilIdle();
  EXPECT_EQ(trace, std::vector<std::string>{"first starts"});
  gate.complete();
  loop.runUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"first starts", "second starts", "third starts"}));
  // The failure goes to the future of the entry that failed, while the third entry still runs and
  // gets its value.
  EXPECT_THROW(second.value(), std::runtime_error);
  EXPECT_EQ(third.value(), 3);
  EXPECT_TRUE(first.isDone());
}

struct Superseded : std::runtime_error {
  Superseded() : std::runtime_error("superseded") {}
};

// Both pointers are used after the suspension, so what they point to must outlive the coroutine.
Future<int> guardedWork(Generation* gen, Future<void> step, int* sharedState) {
  // Read before the first suspension. The coroutine starts eagerly, so this happens during the
  // call, ahead of whatever the caller does next.
  uint64_t mine = gen->current();
  co_await step;
  // Has to sit between resuming and the write below: it throws when the generation has moved on,
  // and the throw skips the write and fails the future.
  gen->ensureCurrent(mine, Superseded());
  *sharedState = 1;
  co_return 1;
}

TEST_F(FutureTest, GenerationStopsSupersededWorkBeforeItTouchesState) {
  Generation gen;
  int shared = 0;
  Completer<void> step;
  Future<int> f = guardedWork(&gen, step.future(), &shared);
  // Comes after the coroutine took its number and before it resumes, the window in which work can
  // become outdated.
  gen.advance();
  step.complete();
  loop.runUntilIdle();
  EXPECT_THROW(f.value(), Superseded);
  EXPECT_EQ(shared, 0);
}

}  // namespace
}  // namespace base::async
