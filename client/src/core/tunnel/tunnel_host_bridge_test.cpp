/*
 * Checks readHostSnapshot with a fake bridge and a hand-driven event loop: an answer in time,
 * silence up to the limit, and a failure of the host's own. The tests hold, release or fail the
 * fake's getSnapshot and move the clock by exact steps, so the limit is met to the millisecond
 * without real waiting. The fixture gathers errors that nobody handled, and the first two tests
 * require that there are none.
 */
#include "client/src/core/tunnel/tunnel_host_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"

namespace clientcore::tunnel {
namespace {

using std::chrono::milliseconds;

class ReadHostSnapshotTest : public ::testing::Test {
 protected:
  base::async::FakeEventLoop loop;
  std::vector<std::exception_ptr> uncaught;
  // Declared after uncaught and so destroyed before it: the handler cannot write to a vector that
  // is already gone.
  base::async::ScopedUncaughtErrorHandler hook{
      [this](std::exception_ptr e) { uncaught.push_back(e); }};
  testing::FakeTunnelHostBridge bridge;
};

TEST_F(ReadHostSnapshotTest, AnAnswerWithinTheLimitIsTheHostsSnapshot) {
  struct Case {
    const char* name;
    std::optional<milliseconds> answerAfter;  // none: the host answers at once
  };
  const Case cases[] = {
      {"at once", std::nullopt},
      {"just inside the limit", milliseconds(499)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.current.phase = TunnelPhase::connected;
    // Only the delayed case is held; the other is answered as soon as the loop runs.
    if (c.answerAfter) bridge.holdNext("getSnapshot");
    base::async::Future<TunnelSnapshot> reading = readHostSnapshot(bridge);
    loop.runUntilIdle();
    if (c.answerAfter) {
      // 499 ms is one short of the 500 ms limit, so the read is pending because of the hold and
      // has not yet timed out.
      loop.advance(*c.answerAfter);
      EXPECT_FALSE(reading.isDone());
      EXPECT_TRUE(bridge.release("getSnapshot"));
    }
    EXPECT_EQ(testing::settle(loop, reading).value().phase, TunnelPhase::connected);
  }
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(ReadHostSnapshotTest, AHostSilentForTheLimitTimesOutAndItsLateAnswerIsDropped) {
  bridge.holdNext("getSnapshot");
  base::async::Future<TunnelSnapshot> reading = readHostSnapshot(bridge);
  reading.onComplete([] {});  // awaited, as the coordinators do; the test reads it itself
  loop.runUntilIdle();
  loop.advance(milliseconds(499));
  EXPECT_FALSE(reading.isDone());
  // 499 + 1 = 500: the limit expires on reaching 500 ms, not after passing it.
  loop.advance(milliseconds(1));
  ASSERT_TRUE(reading.isDone());
  try {
    // Reading the result rethrows the stored failure; an exception of another type would escape
    // the catch below and fail the test.
    reading.value();
    ADD_FAILURE() << "no failure";
  } catch (const base::async::TimeoutException& e) {
    EXPECT_EQ(e.limit(), milliseconds(500));
  }
  // The read itself was left running: the host still answers it, and nothing reports that.
  EXPECT_TRUE(bridge.release("getSnapshot"));
  loop.runUntilIdle();
  // A single recorded call shows that the timeout did not start a second read.
  EXPECT_EQ(bridge.operations(), std::vector<std::string>{"getSnapshot"});
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(ReadHostSnapshotTest, TheHostsOwnFailurePassesThrough) {
  bridge.failNext("getSnapshot", std::make_exception_ptr(HostCallError("DAEMON_UNAVAILABLE")));
  base::async::Future<TunnelSnapshot> reading = readHostSnapshot(bridge);
  // The host's error keeps its own type and code instead of being turned into a TimeoutException.
  EXPECT_EQ(testing::hostCallErrorOf(testing::settle(loop, reading)).code(), "DAEMON_UNAVAILABLE");
  EXPECT_EQ(loop.pendingTimers(), 0u) << "the time limit is dropped once the host has answered";
}

}  // namespace
}  // namespace clientcore::tunnel
