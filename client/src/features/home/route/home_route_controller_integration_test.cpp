// The route page's state over the real tunnel controller, the Linux bridge and the adapter, with
// the scripted fake daemon in process on the fake loop: a return to the foreground reads the
// host's snapshot, and the home follows the daemon from idle to connected to error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "client/src/features/home/route/home_route_controller.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_controller_sources.h"
#include "client/src/features/vpn/application/testing/host_tunnel_controller_world.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using base::json::Json;
using vpn::testing::ControllerWorld;
using vpn::testing::daemonSnapshot;
using D = HomeDisplayPhase;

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
  w.daemon.scriptSnapshots({Json{{"phase", "idle"}}, daemonSnapshot("connected"),
                            [] {
                              Json error = daemonSnapshot("error");
                              error["last_error_code"] = "engine_crashed";
                              return error;
                            }()});
  w.start();
  ASSERT_EQ(w.phase(), tunnel::TunnelPhase::idle);

  auto sources = std::make_shared<TunnelThroughContainer>(*w.container);
  HomeRouteCallbacks callbacks;
  callbacks.onConnect = [](std::optional<vpn::VpnTransportMode>) { return Future<void>::ready(); };
  callbacks.onDisconnect = [] { return Future<void>::ready(); };
  callbacks.onReconnect = [](std::optional<vpn::VpnTransportMode>) {
    return Future<void>::ready();
  };
  callbacks.onSignIn = [] { return Future<void>::ready(); };
  auto controller = HomeRouteController::create(sources, callbacks);
  controller->initState();
  controller->didChangeDependencies(std::make_shared<l10n::AppLocalizationsEn>());
  controller->onFirstFrame();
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
  EXPECT_EQ(sources->permissionRefreshes,
            (std::vector<onboarding::ClientVpnPermissionStatus>{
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

}  // namespace
}  // namespace clientcore::home
