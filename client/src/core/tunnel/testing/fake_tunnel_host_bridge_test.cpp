/*
 * Walks one fake bridge through a hold, a failure, a snapshot and disposal on a fake event loop.
 * The steps build on each other, since the recorded operations and the snapshots seen add up over
 * the test.
 */
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"

#include <gtest/gtest.h>

#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"

namespace clientcore::tunnel::testing {
namespace {

TEST(FakeTunnelHostBridgeTest, ScriptsHoldsFailuresAndSnapshots) {
  base::async::FakeEventLoop loop;
  FakeTunnelHostBridge bridge;
  std::vector<TunnelSnapshot> seen;
  auto sub = bridge.snapshots().listen([&](const TunnelSnapshot& s) { seen.push_back(s); });

  // Scripts are queued by operation name, so holding connect does not delay disconnect, which
  // fails while connect still waits.
  bridge.holdNext("connect");
  bridge.failNext("disconnect", std::make_exception_ptr(HostCallError("DAEMON_UNAVAILABLE")));
  auto connecting = bridge.connect("h");
  auto disconnecting = bridge.disconnect();
  loop.runUntilIdle();
  EXPECT_FALSE(connecting.isDone()) << "held until released";
  EXPECT_EQ(hostCallErrorOf(settle(loop, disconnecting)).code(), "DAEMON_UNAVAILABLE");
  EXPECT_TRUE(bridge.release("connect"));
  settle(loop, connecting).value();
  // The one hold is used up, so nothing is left to release.
  EXPECT_FALSE(bridge.release("connect"));

  bridge.current.phase = TunnelPhase::connected;
  EXPECT_EQ(settle(loop, bridge.getSnapshot()).value().phase, TunnelPhase::connected);
  // Lets pending stream events arrive before seen is counted.
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].phase, TunnelPhase::connected);
  EXPECT_TRUE(settle(loop, bridge.prepareForFailover()).value());
  // The failed disconnect is listed too, since a call is recorded before its failure is raised.
  EXPECT_EQ(bridge.operations(), (std::vector<std::string>{"connect", "disconnect", "getSnapshot",
                                                           "prepareForFailover"}));
  EXPECT_EQ(bridge.calls()[0].argument, "h");

  bridge.dispose();
  EXPECT_EQ(failureText(loop, bridge.connect("h")), "Tunnel bridge is disposed");
}

}  // namespace
}  // namespace clientcore::tunnel::testing
