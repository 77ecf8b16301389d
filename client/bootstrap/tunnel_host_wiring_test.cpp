/*
 * Builds a container from the start-up overrides on a messenger without a daemon, then follows the
 * bridge from creation through a failed call to disposal. The container lives in an inner block,
 * so it is gone before the global messenger is reset.
 */
#include "client/bootstrap/tunnel_host_wiring.h"

#include <gtest/gtest.h>

#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::bootstrap {
namespace {

TEST(TunnelHostWiringTest, StartUpInstallsTheLinuxBridge) {
  base::async::FakeEventLoop loop;
  tunnel::testing::SilentMessenger messenger;
  {
    base::state::ProviderContainer container(tunnelHostOverrides(messenger));
    EXPECT_EQ(container.read(tunnel::appMessengerProvider), &messenger);
    // The cast checks the concrete type as well as the presence of a bridge, since the provider
    // exposes only the interface.
    auto bridge = std::dynamic_pointer_cast<tunnel::HostChannelTunnelBridge>(
        container.read(tunnel::tunnelHostBridgeProvider));
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(messenger.handlers.empty()) << "no event API on Linux";

    // The runner's daemon channel has no handler on this messenger.
    auto snapshot = tunnel::testing::settle(loop, bridge->getSnapshot());
    try {
      snapshot.value();
      ADD_FAILURE() << "no daemon to answer";
    } catch (const tunnel::HostCallError& e) {
      EXPECT_EQ(e.code(), "DAEMON_UNAVAILABLE");
    }
    EXPECT_EQ(container.read(session::nativeReconnectAuthorityProvider),
              tunnel::linuxNativeReconnectAuthority());
    auto reading = container.read(session::deviceMetadataReaderProvider)();
    EXPECT_FALSE(tunnel::testing::settle(loop, reading).hasError());
    // The test's own pointer keeps the bridge alive past this call, so a later connect must fail
    // with a clear error.
    container.dispose();
    EXPECT_EQ(tunnel::testing::failureText(loop, bridge->connect("{}")),
              "Tunnel bridge is disposed");
  }
  // The installed pointer is process-wide and refers to a local object, so it is cleared before
  // that object goes away.
  tunnel::installEngineMessenger(nullptr);
}

}  // namespace
}  // namespace clientcore::bootstrap
