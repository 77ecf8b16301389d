/*
 * Exercises the scripted controller through the TunnelController interface, as the code that uses
 * it would, while steering and inspecting it through the concrete type. Harness puts one instance
 * behind the provider, and settle() runs the fake loop until a future has its result. The cases
 * cover recording and publishing, then gates, holds and queued errors, and last the provider with
 * no override.
 */
#include "client/src/features/vpn/application/testing/scripted_tunnel_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"

namespace clientcore::vpn::testing {
namespace {

using base::async::Future;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
using tunnel::testing::settle;

// The override captures a copy of the shared pointer, so the provider hands out the very object
// the test holds. The container is declared last because its initializer needs controller, and it
// is therefore destroyed first.
struct Harness {
  base::async::FakeEventLoop loop;
  std::shared_ptr<ScriptedTunnelController> controller =
      std::make_shared<ScriptedTunnelController>();
  base::state::ProviderContainer container{
      {tunnelControllerProvider.overrideWith([c = controller] { return c; })}};

  // Waits for build() to finish, so currentSnapshot() has a value on return. Anything build()
  // depends on must be set before this call.
  TunnelController& read() {
    auto& notifier = container.element(tunnelControllerProvider).notifier();
    settle(loop, notifier.future());
    return notifier;
  }
};

TEST(ScriptedTunnelControllerTest, StandsBehindTheProviderAndRecordsCalls) {
  Harness h;
  // Set ahead of read(), since build() copies initialSnapshot when the provider loads.
  h.controller->initialSnapshot.phase = TunnelPhase::connected;
  TunnelController& controller = h.read();
  EXPECT_EQ(&controller, h.controller.get());
  ASSERT_TRUE(controller.currentSnapshot());
  EXPECT_EQ(controller.currentSnapshot()->phase, TunnelPhase::connected);

  int published = 0;
  h.controller->onConnect = [&](const ScriptedTunnelController::ConnectCall& call) {
    ++published;
    // Publishing from inside the behaviour mimics a connect that changes state on its way; "s1"
    // passes from the connect argument through ConnectCall into the snapshot.
    h.controller->publish(tunnel::idleTunnelSnapshot().copyWith(
        {.phase = TunnelPhase::startingHost, .serverId = call.serverId}));
    return Future<void>::ready();
  };
  settle(h.loop,
         controller.connect(true, "xray.reality", runtime::RoutingMode::fullTunnel, "s1", true, {}))
      .value();
  EXPECT_EQ(published, 1);
  EXPECT_EQ(controller.currentSnapshot()->phase, TunnelPhase::startingHost);

  controller.markDisconnectUnverified();
  EXPECT_EQ(controller.currentSnapshot()->phase, TunnelPhase::error);
  EXPECT_EQ(controller.currentSnapshot()->lastErrorCode, tunnel::TunnelErrorCode::disconnectFailed);
  // The server id survives because markDisconnectUnverified() changes only the phase and the error
  // code of the snapshot the behaviour published.
  EXPECT_EQ(controller.currentSnapshot()->serverId, "s1");
  controller.invalidatePendingOperationsForExternalDisconnect();
  EXPECT_EQ(h.controller->operations(),
            (std::vector<std::string>{"connect", "markDisconnectUnverified",
                                      "invalidatePendingOperationsForExternalDisconnect"}));
  // The server id comes first in the logged argument, although connect() takes the protocol before
  // it.
  EXPECT_EQ(h.controller->calls()[0].argument, "s1|xray.reality");
  ASSERT_EQ(h.controller->connectCalls().size(), 1u);
  EXPECT_TRUE(h.controller->connectCalls()[0].suppressDisconnectTailSnapshots);
}

TEST(ScriptedTunnelControllerTest, GateHoldsAndFailures) {
  Harness h;
  TunnelController& controller = h.read();
  bool hostStarted = false;
  h.controller->onConnect = [&](const ScriptedTunnelController::ConnectCall&) {
    hostStarted = true;
    return Future<void>::ready();
  };
  TunnelConnectOptions withdrawn;
  // With the gate answering false, the connect still completes without an error, so hostStarted is
  // what shows that the behaviour was skipped.
  withdrawn.beforeHostConnect = [] { return Future<bool>::ready(false); };
  settle(h.loop, controller.connect(false, "amneziawg", runtime::RoutingMode::smartTunnel, "s2",
                                    false, withdrawn))
      .value();
  EXPECT_FALSE(hostStarted) << "a withdrawn admission never reaches the host";

  h.controller->holdNext("prepareForFailover");
  h.controller->failoverAnswer = false;
  Future<bool> preparing = controller.prepareForFailover();
  // Running the loop dry first shows that the call is waiting on the hold and not merely on its
  // turn in the loop.
  h.loop.runUntilIdle();
  EXPECT_FALSE(preparing.isDone());
  EXPECT_TRUE(h.controller->release("prepareForFailover"));
  EXPECT_FALSE(settle(h.loop, preparing).value());

  // One queued error serves one call: the forced disconnect fails and the plain one after it
  // succeeds.
  h.controller->failNext("disconnect", std::make_exception_ptr(std::runtime_error("host down")));
  EXPECT_TRUE(settle(h.loop, controller.disconnect(true)).hasError());
  settle(h.loop, controller.disconnect(false)).value();
  // Index 0 is the connect and 1 the failover preparation, so the disconnects sit at 2 and 3. The
  // failed one has its entry too, because a call is logged even when it ends in an error.
  EXPECT_EQ(h.controller->calls()[2].argument, "force");
  EXPECT_EQ(h.controller->calls()[3].argument, "plain");

  // No refresh behaviour is set, so the read falls back to the snapshot published here, and the
  // active-runtime refresh falls back to false.
  h.controller->publish(tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::handshaking}));
  EXPECT_EQ(settle(h.loop, controller.refreshHostSnapshot("probe", true)).value().phase,
            TunnelPhase::handshaking);
  EXPECT_FALSE(settle(h.loop, controller.refreshActiveRuntimeIfDue("app_resumed")).value());
}

TEST(ScriptedTunnelControllerTest, UnwiredProviderFailsPlainly) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  auto& notifier = container.element(tunnelControllerProvider).notifier();
  // The missing override shows up as an error in the loaded future and not as a throw from
  // element(), so the test rethrows the stored exception to check its type.
  auto loaded = settle(loop, notifier.future());
  ASSERT_TRUE(loaded.hasError());
  EXPECT_THROW(std::rethrow_exception(loaded.error()), base::async::UnimplementedError);
}

}  // namespace
}  // namespace clientcore::vpn::testing
