// The Settings view model from its provider, over the real settings store (in-memory vault), the
// real coordinator and the Linux host bridge talking to the scripted daemon: the kill switch
// reaches an idle daemon, is refused and rolled back while blocked, and a LAN change reconnects
// a connected tunnel.

#include <gtest/gtest.h>

#include <algorithm>

#include "client/src/features/settings/presentation/settings_providers.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"

namespace clientcore::settings {
namespace {

using vpn::testing::CoordinatorWorld;

class SettingsOverDaemonTest : public ::testing::Test, public CoordinatorWorld {
 protected:
  void SetUp() override {
    http->setDefault(session::testing_support::url("/client/vpn/catalog"),
                     base::net::http::testing::ScriptedAnswer::json(
                         200, vpn::testing_support::catalogBody(
                                  {vpn::testing_support::catalogServerJson("s1", "DE")})));
    start();
    viewModel = container->read(settingsViewModelProvider);
    run(viewModel->load());
  }
  size_t sent(const std::string& method) const {
    const auto methods = daemon.methods();
    return static_cast<size_t>(std::count(methods.begin(), methods.end(), method));
  }

  std::shared_ptr<SettingsViewModel> viewModel;
};

TEST_F(SettingsOverDaemonTest, AnIdleKillSwitchGoesToTheDaemon) {
  daemon.setDefault("setKillSwitchEnabled", fakes::daemon::FakeDaemon::json({{"ok", true}}));
  run(viewModel->setKillSwitchEnabled(false));
  EXPECT_EQ(sent("setKillSwitchEnabled"), 1u);
  EXPECT_FALSE(viewModel->error());
  EXPECT_EQ(viewModel->snapshot().killSwitch, KillSwitchMode::off);
  EXPECT_EQ(vault->value("vt_kill_switch_mode"), "off");
}

TEST_F(SettingsOverDaemonTest, ABlockedTunnelRollsTheKillSwitchBack) {
  daemon.scriptSnapshots({base::json::Json{{"phase", "blocked"}}});
  run(viewModel->setKillSwitchEnabled(false));
  EXPECT_EQ(sent("setKillSwitchEnabled"), 0u);
  EXPECT_EQ(viewModel->error(), SettingsError::killSwitchUpdateFailed);
  EXPECT_EQ(viewModel->snapshot().killSwitch, KillSwitchMode::soft);
  EXPECT_EQ(vault->value("vt_kill_switch_mode"), "soft");
}

TEST_F(SettingsOverDaemonTest, ALanChangeWhileConnectedReconnects) {
  hostConnectsEveryServer();
  ASSERT_FALSE(run(coordinator->connect()).hasError());
  const size_t connects = controller->connectCalls().size();
  run(viewModel->setAllowLanAccess(true));
  EXPECT_FALSE(viewModel->error());
  EXPECT_EQ(controller->connectCalls().size(), connects + 1) << "one reconnect";
  EXPECT_EQ(vault->value("vt_allow_lan_access"), "true");

  // Idle: only stored.
  daemon.scriptSnapshots({idleSnapshot()});
  run(bridge->getSnapshot());
  run(viewModel->setAllowLanAccess(false));
  EXPECT_EQ(controller->connectCalls().size(), connects + 1);
}

}  // namespace
}  // namespace clientcore::settings
