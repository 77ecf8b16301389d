/*
 * Checks that callAsFuture runs its action during the call and reports a throw through the
 * returned future. The direct tests look at the future as it comes back, before or after turning
 * the loop. The table test passes each failing future to a coroutine that awaits it and reduces
 * the outcome to a string, so the exception type is compared as well as the message. Callbacks run
 * only when a test turns the fake loop, so a result that depends on an awaiter needs runUntilIdle
 * first.
 */
#include "base/async/call_as_future.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"

namespace base::async {
namespace {

class CallAsFutureTest : public ::testing::Test {
 protected:
  // Must come before any future is made: a new state looks up the thread's current loop, which
  // throws StateError when there is none.
  FakeEventLoop loop;
  std::vector<std::exception_ptr> uncaught;
  // Declared after uncaught, so it is destroyed first and the handler cannot be called once the
  // vector it fills is gone.
  ScopedUncaughtErrorHandler hook{[this](std::exception_ptr e) { uncaught.push_back(e); }};
};

// What an awaiter sees: the message of a FormatException, or a note that something else came.
Future<std::string> formatMessageSeenBy(Future<void> f) {
  try {
    // Resuming rethrows the stored error here, inside the try, which lets the handlers below sort
    // it by type.
    co_await f;
  } catch (const FormatException& e) {
    co_return std::string("FormatException: ") + e.what();
  } catch (...) {
    co_return std::string("some other failure");
  }
  co_return std::string("no failure");
}

Future<void> throwsBeforeSuspending() {
  throw FormatException("refused at once");
  // Not reached, but it makes this function a coroutine. Without it the throw would leave the call
  // itself instead of being stored in the future by unhandled_exception.
  co_return;
}

// Even a completed future suspends its awaiter until a later turn.
Future<void> throwsAfterSuspending(Future<void> first) {
  co_await first;
  throw FormatException("refused later");
}

TEST_F(CallAsFutureTest, TheActionsOwnFutureAndValueComeBack) {
  Completer<int> c;
  int calls = 0;
  Future<int> f = callAsFuture([&] {
    ++calls;
    return c.future();
  });
  EXPECT_EQ(calls, 1) << "the action runs during the call, not on a later turn";
  EXPECT_TRUE(f == c.future()) << "the action's future itself, not a copy that lags a turn";
  c.complete(7);
  loop.runUntilIdle();
  EXPECT_EQ(f.value(), 7);
}

TEST_F(CallAsFutureTest, AnActionThatReturnsNothingGivesACompletedFuture) {
  int calls = 0;
  Future<void> f = callAsFuture([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  // No turn of the loop is needed: ready() completes the state before returning, and only
  // callbacks wait for a later turn.
  EXPECT_TRUE(f.isDone());
  EXPECT_FALSE(f.hasError());
}

TEST_F(CallAsFutureTest, ArgumentsReachTheActionAsGiven) {
  auto owned = std::make_unique<std::string>("moved in");
  std::string seen;
  const std::function<Future<void>(std::unique_ptr<std::string>, const std::string&)> action =
      [&seen](std::unique_ptr<std::string> text, const std::string& suffix) {
        seen = *text + suffix;
        return Future<void>::ready();
      };
  // The temporary suffix lives until the end of this statement, which is long enough because the
  // action uses it during the call.
  Future<void> f = callAsFuture(action, std::move(owned), std::string("!"));
  EXPECT_EQ(seen, "moved in!");
  EXPECT_EQ(owned, nullptr);
  EXPECT_FALSE(f.hasError());
}

TEST_F(CallAsFutureTest, AThrowReachesTheAwaiterAsTheSameType) {
  struct Case {
    const char* name;
    std::function<Future<void>()> call;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"thrown before a future exists",
       [] {
         return callAsFuture([]() -> Future<void> { throw FormatException("refused at once"); });
       },
       "FormatException: refused at once"},
      {"thrown by an action that returns nothing",
       [] { return callAsFuture([] { throw FormatException("refused at once"); }); },
       "FormatException: refused at once"},
      {"coroutine action failing before it suspends",
       [] { return callAsFuture(throwsBeforeSuspending); }, "FormatException: refused at once"},
      {"coroutine action failing after it suspended",
       [] { return callAsFuture(throwsAfterSuspending, Future<void>::ready()); },
       "FormatException: refused later"},
      {"thrown standard error stays a different type",
       [] { return callAsFuture([]() -> Future<void> { throw std::runtime_error("x"); }); },
       "some other failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Future<void> f = c.call();
    // Awaiting registers a callback before the loop turns, so the deferred uncaught check finds
    // the error already observed and stays silent.
    Future<std::string> seen = formatMessageSeenBy(f);
    loop.runUntilIdle();
    ASSERT_TRUE(seen.isDone());
    EXPECT_EQ(seen.value(), c.want);
  }
  EXPECT_TRUE(uncaught.empty()) << "every failure had its awaiter";
}

}  // namespace
}  // namespace base::async
