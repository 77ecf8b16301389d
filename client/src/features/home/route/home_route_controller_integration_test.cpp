// The route page's state over the real tunnel controller, the Linux bridge and the adapter, with
// the scripted fake daemon in process on the fake loop: a return to the foreground reads the
// host's snapshot, and the home follows the daemon from idle to connected to error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/home/route/home_route_controller.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_controller_sources.h"
#include "client/src/features/settings/application/testing/fake_app_lifecycle.h"
#include "client/src/features/updates/application/testing/scripted_update_requirement.h"
#include "client/src/features/vpn/application/testing/host_tunnel_controller_world.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using base::json::Json;
using vpn::testing::ControllerWorld;
using vpn::testing::daemonSnapshot;
using D = HomeDisplayPhase;
using testing_support::inertHomeRouteCallbacks;
using testing_support::startedHomeRouteController;

// The scripted sources, with the tunnel read, listened to and refreshed through the app's real
// tunnel controller.
class TunnelThroughContainer : public testing_support::FakeHomeRouteSources {
 public:
  explicit TunnelThroughContainer(base::state::ProviderContainer& container) : real_(container) {}
  std::optional<tunnel::TunnelSnapshot> tunnelSnapshot() override { return real_.tunnelSnapshot(); }
  Subscription listenTunnel(std::function<void(std::optional<tunnel::TunnelSnapshot>)> onValue,
                            bool immediate) override {
    return real_.listenTunnel(std::move(onValue), immediate);
  }
  Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string reason) override {
    hostSnapshotReads.push_back(reason);
    return real_.refreshHostSnapshot(std::move(reason));
  }

 private:
  ContainerHomeRouteSources real_;
};

TEST(HomeRouteOverDaemonTest, AResumeReadsTheHostAndTheHomeFollowsTheDaemon) {
  ControllerWorld w;
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, daemonSnapshot("connected"), [] {
                              Json error = daemonSnapshot("error");
                              error["last_error_code"] = "engine_crashed";
                              return error;
                            }()});
  w.start();
  ASSERT_EQ(w.phase(), tunnel::TunnelPhase::idle);

  auto sources = std::make_shared<TunnelThroughContainer>(*w.container);
  auto controller = startedHomeRouteController(sources, inertHomeRouteCallbacks());
  w.loop.runUntilIdle();
  HomeViewModel& vm = *controller->viewModel();
  EXPECT_EQ(vm.displayPhase(), D::disconnected);
  EXPECT_EQ(vm.statusLabel(), "Not connected");

  // Back in the foreground: the host is read now, under the page's reason, and the daemon's
  // answer reaches the home and the permission preflight.
  const size_t readsBefore = w.daemonCalls("getSnapshot");
  sources->report(settings::AppLifecycleState::resumed);
  w.loop.runUntilIdle();
  EXPECT_EQ(sources->hostSnapshotReads,
            (std::vector<std::string>{"home_resume_permission_preflight"}));
  EXPECT_EQ(w.daemonCalls("getSnapshot"), readsBefore + 1);
  EXPECT_EQ(w.phase(), tunnel::TunnelPhase::connected);
  EXPECT_EQ(vm.displayPhase(), D::connected);
  EXPECT_EQ(vm.statusLabel(), "Connected");
  EXPECT_EQ(sources->permissionRefreshes, (std::vector<onboarding::ClientVpnPermissionStatus>{
                                              onboarding::ClientVpnPermissionStatus::granted}));
  EXPECT_EQ(sources->foregroundEvaluations, (std::vector<std::string>{"app_resumed"}));
  // The routing mode the daemon runs became the stored preference.
  EXPECT_EQ(sources->routingWrites.size(), 1u);

  // The daemon's next report, heard on the bridge's stream.
  w.hostSays();
  EXPECT_EQ(w.phase(), tunnel::TunnelPhase::error);
  EXPECT_EQ(vm.displayPhase(), D::error);
  EXPECT_EQ(vm.statusLabel(), "Couldn’t connect");

  controller->dispose();
  w.loop.runUntilIdle();
}

// Everything read through the application's providers, as the app's router builds the page:
// what the stores cannot answer here is logged, and the home still follows the daemon.
TEST(HomeRouteOverDaemonTest, TheAppsOwnSourcesStartThePageAndFollowTheTunnel) {
  ControllerWorld w;
  // What start-up overrides in the app.
  platform::BuildSettings settings;
  settings.webBaseUrl = "https://vantorell.app";
  settings.apiBaseUrl = "https://vantorell.app/v1";
  settings.channel = "direct";
  settings.flavor = "dev";
  auto lifecycle = std::make_shared<settings::testing::FakeAppLifecycle>();
  w.extraOverrides = {
      bootstrap::secureVaultProvider.overrideWithValue(std::shared_ptr<secure_storage::SecureVault>(
          std::make_shared<secure_storage::fakes::InMemorySecureVault>())),
      bootstrap::appEnvironmentProvider.overrideWithValue(
          platform::AppEnvironment::fromSettings(settings)),
      settings::appLifecycleEventsProvider.overrideWithValue(
          std::shared_ptr<settings::AppLifecycleEvents>(lifecycle)),
  };
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, daemonSnapshot("connected")});
  w.start();
  auto sources = std::make_shared<ContainerHomeRouteSources>(*w.container);
  int connects = 0;
  HomeRouteCallbacks callbacks = inertHomeRouteCallbacks();
  callbacks.onConnect = [&connects](std::optional<vpn::VpnTransportMode>) {
    ++connects;
    return Future<void>::ready();
  };
  auto controller = startedHomeRouteController(sources, callbacks);
  w.loop.runUntilIdle();
  HomeViewModel& vm = *controller->viewModel();
  EXPECT_EQ(vm.displayPhase(), D::disconnected);
  // The dispatcher the page builds on every build can be made.
  const auto dispatcher = controller->recoveryDispatcher();
  EXPECT_TRUE(dispatcher.canDispatch(product_truth::CustomerRecoveryAction::connect));

  w.hostSays();
  // Past the grace in which a fresh connection waits for the customer state's proof.
  w.loop.advance(kPostConnectProofGrace + std::chrono::milliseconds(100));
  EXPECT_NE(vm.displayPhase(), D::disconnected);
  EXPECT_NE(vm.displayPhase(), D::error);
  EXPECT_EQ(w.phase(), tunnel::TunnelPhase::connected);
  EXPECT_EQ(connects, 0);
  // The engine's lifecycle reaches the page.
  const size_t reads = w.daemonCalls("getSnapshot");
  lifecycle->report(settings::AppLifecycleState::resumed);
  w.loop.runUntilIdle();
  EXPECT_EQ(w.daemonCalls("getSnapshot"), reads + 1);
  controller->dispose();
  w.loop.runUntilIdle();
}

// The service refused the runtime for this version: tunnel control raises the update floor, and
// the home, reading the verdict through the app's own sources, offers the required update.
TEST(HomeRouteOverDaemonTest, TheRuntimeUpdateFloorShowsTheRequiredUpdateOnTheHome) {
  ControllerWorld w;
  platform::BuildSettings settings;
  settings.webBaseUrl = "https://vantorell.app";
  settings.apiBaseUrl = "https://vantorell.app/v1";
  w.extraOverrides = {
      bootstrap::appEnvironmentProvider.overrideWithValue(
          platform::AppEnvironment::fromSettings(settings)),
      updates::testing::scriptedUpdateRequirement(),
  };
  w.start();
  auto sources = std::make_shared<ContainerHomeRouteSources>(*w.container);
  auto controller = startedHomeRouteController(sources, inertHomeRouteCallbacks());
  w.loop.runUntilIdle();
  HomeViewModel& vm = *controller->viewModel();
  EXPECT_FALSE(vm.updateRequirement().required);

  base::state::readNotifier(*w.container, updates::updateRequirementControllerProvider)
      .requireRuntimeUpdate();
  w.loop.runUntilIdle();
  EXPECT_TRUE(vm.updateRequirement().required);
  ASSERT_TRUE(vm.updateRequirement().cta.has_value());
  EXPECT_EQ(vm.updateRequirement().cta->url, "https://vantorell.app/apps/linux");
  controller->dispose();
  w.loop.runUntilIdle();
}

}  // namespace
}  // namespace clientcore::home
