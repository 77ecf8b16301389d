// The home view model fed the way the route page feeds it, by the real tunnel controller over the
// real Linux daemon adapter and bridge, with the scripted fake daemon in process on the fake loop:
// what the daemon reports reaches the home's display phase, title and status line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/vpn/application/testing/host_tunnel_controller_world.h"

namespace clientcore::home {
namespace {

using base::json::Json;
using fakes::daemon::FakeDaemon;
using tunnel::TunnelPhase;
using vpn::testing::ControllerWorld;
using vpn::testing::daemonSnapshot;
using D = HomeDisplayPhase;

// Takes the snapshot by value, so the caller's object stays as it was, and sets one key, adding it
// if it is missing. An "error" snapshot given last_error_code "engine_crashed" becomes an error
// report that also names its cause.
Json with(Json snapshot, const std::string& key, Json value) {
  snapshot[key] = std::move(value);
  return snapshot;
}

// The route page's part: the controller's value at start, then every change, into one view model.
struct HomeOverDaemon {
  // The world must be started before this runs, because its state is read here as the view model's
  // first snapshot, and it must outlive this object. Later changes come through the subscription.
  explicit HomeOverDaemon(ControllerWorld& world, HomeViewModelCallbacks callbacks = {}) {
    HomeViewModelArgs args;
    args.callbacks = std::move(callbacks);
    args.firstSnapshot = world.state();
    vm = HomeViewModel::create(std::move(args));
    vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsEn>());
    // The callback captures this, so the object has to stay where it was built while the
    // subscription is open.
    listening = world.container->listen(
        vpn::tunnelControllerProvider,
        [this](const auto&, const base::state::AsyncValue<tunnel::TunnelSnapshot>& next) {
          const auto* value = next.valueOrNull();
          // A controller value without a snapshot, such as one still loading, shows as idle
          // instead of leaving the previous snapshot in place.
          vm->updateSnapshot(value ? *value : tunnel::idleTunnelSnapshot());
        });
    // Added last, so the first snapshot and the first texts leave no entry. Each notification adds
    // one, even if the phase is the same as before.
    vm->addListener([this] { phases.push_back(vm->displayPhase()); });
  }
  ~HomeOverDaemon() {
    // Closed before the view model is disposed, so no late report reaches a disposed one.
    listening.close();
    vm->dispose();
  }

  std::shared_ptr<HomeViewModel> vm;
  base::state::ProviderSubscription listening;
  std::vector<HomeDisplayPhase> phases;
};

// Each row pairs a daemon answer with the tunnel phase and with what the home makes of it. The two
// phases can differ: permission_required shows as disconnected and blocked as error. The error
// code picks the texts, so the error phase reads "Try connecting again" for handshake_timeout but
// "Couldn’t connect" for engine_crashed.
TEST(HomeOverDaemonTest, TheDaemonsFirstReportSetsTheHome) {
  struct Case {
    const char* name;
    std::optional<Json> snapshot;  // none: the daemon does not answer
    TunnelPhase tunnelPhase;
    D display;
    std::string label;
    std::string detail;
  };
  const Case cases[] = {
      {"idle", Json{{"phase", "idle"}}, TunnelPhase::idle, D::disconnected, "Not connected",
       "Tap to connect"},
      {"permission", Json{{"phase", "permission_required"}}, TunnelPhase::permissionRequired,
       D::disconnected, "VPN permission required", "Allow VPN in the system window to connect."},
      {"handshaking", daemonSnapshot("handshaking"), TunnelPhase::handshaking, D::connecting,
       "Connecting…", "Connecting…"},
      {"connected", daemonSnapshot("connected"), TunnelPhase::connected, D::connected, "Connected",
       "Automatic · Fast"},
      {"degraded, server silent",
       with(daemonSnapshot("degraded"), "last_error_code", "handshake_timeout"),
       TunnelPhase::degraded, D::degraded, "Protection limited", "The server didn’t respond."},
      {"degraded, check failed",
       with(daemonSnapshot("degraded"), "last_error_code", "dns_mismatch"), TunnelPhase::degraded,
       D::degraded, "Protection limited", "VPN is on, but the connection check failed."},
      {"error, server silent",
       with(daemonSnapshot("error"), "last_error_code", "handshake_timeout"), TunnelPhase::error,
       D::error, "Try connecting again", "The server didn’t respond. Try again."},
      {"error, engine crashed", with(daemonSnapshot("error"), "last_error_code", "engine_crashed"),
       TunnelPhase::error, D::error, "Couldn’t connect", "Try again."},
      {"blocked", with(daemonSnapshot("blocked"), "last_error_code", "subscription_blocked"),
       TunnelPhase::blocked, D::error, "No VPN access right now", "Details are in your account."},
      // The adapter's channel failure: the controller shows the host as crashed.
      {"daemon not running", std::nullopt, TunnelPhase::error, D::error, "Couldn’t connect",
       "Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps scripts and tunnel state from carrying over. The answer is
    // scripted before the start, which already reads from the daemon.
    ControllerWorld w;
    if (c.snapshot) {
      w.daemon.scriptSnapshots({*c.snapshot});
    } else {
      w.daemon.queue("getSnapshot", FakeDaemon::channelError("DAEMON_UNAVAILABLE",
                                                             "vantorell-tunneld is not running"));
    }
    w.start();
    HomeOverDaemon home(w);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.phase(), c.tunnelPhase);
    EXPECT_EQ(home.vm->displayPhase(), c.display);
    EXPECT_EQ(home.vm->statusLabel(), c.label);
    EXPECT_EQ(home.vm->statusDetail(), c.detail);
  }
}

TEST(HomeOverDaemonTest, TheDaemonsReportsFollowOneAnotherOnTheHome) {
  ControllerWorld w;
  // Five reports: the start takes the first, and the four hostSays calls in the loop take the
  // rest, one each.
  w.daemon.scriptSnapshots(
      {daemonSnapshot("connected"),
       with(daemonSnapshot("degraded"), "last_error_code", "handshake_timeout"),
       daemonSnapshot("connected"),
       with(daemonSnapshot("error"), "last_error_code", "engine_crashed"),
       Json{{"phase", "idle"}}});
  w.start();
  HomeOverDaemon home(w);
  ASSERT_EQ(home.vm->displayPhase(), D::connected);
  std::vector<std::string> details;
  for (int i = 0; i < 4; ++i) {
    w.hostSays();
    details.push_back(home.vm->statusDetail());
  }
  // Four entries for five reports, because the first went in as the starting snapshot before
  // phases was being recorded.
  EXPECT_EQ(home.phases, (std::vector<D>{D::degraded, D::connected, D::error, D::disconnected}));
  EXPECT_EQ(details, (std::vector<std::string>{"The server didn’t respond.", "Automatic · Fast",
                                               "Try again.", "Tap to connect"}));

  // The same report again changes nothing on the home.
  w.hostSays();
  EXPECT_EQ(home.phases.size(), 4u);

  // And in the other language.
  home.vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsRu>());
  // No new report is needed: the texts follow the new language for the idle state the view model
  // already holds.
  EXPECT_EQ(home.vm->statusLabel(), "Не подключено");
  EXPECT_EQ(home.vm->statusDetail(), "Нажмите, чтобы подключиться");
}

TEST(HomeOverDaemonTest, AConnectShowsConnectingUntilTheHostReportsConnected) {
  ControllerWorld w;
  w.daemon.scriptSnapshots(
      {Json{{"phase", "idle"}}, daemonSnapshot("handshaking"), daemonSnapshot("connected")});
  w.start();
  // Keeps the connect action pending until the test completes it. Declared before home, so it
  // outlives the view model whose callback refers to it.
  base::async::Completer<void> connectCall;
  HomeViewModelCallbacks callbacks;
  callbacks.onConnect = [&] { return connectCall.future(); };
  HomeOverDaemon home(w, callbacks);
  ASSERT_TRUE(home.vm->canConnect());

  auto pressing = home.vm->connect();
  // No further daemon report has been read at this point, so connecting comes from the pending
  // press alone.
  w.loop.runUntilIdle();
  EXPECT_EQ(home.vm->displayPhase(), D::connecting) << "shown at once, the host still idle";
  EXPECT_EQ(home.vm->statusDetail(), "Preparing…");

  // What a managed connect does on the host: starting, then the reads after the start.
  const uint64_t generation = w.beginConnect();
  // Takes the two remaining reports: handshaking at once, and connected after the 250 ms step
  // below.
  auto reconciling = w.controller()._reconcileHostSnapshotAfterConnect(w.bridge, generation);
  w.loop.runUntilIdle();
  EXPECT_EQ(w.phase(), TunnelPhase::handshaking);
  EXPECT_EQ(home.vm->displayPhase(), D::connecting);
  EXPECT_EQ(home.vm->statusDetail(), "Connecting…");
  w.loop.advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(reconciling.isDone());
  EXPECT_EQ(w.phase(), TunnelPhase::connected);
  // The action ends when the tunnel is already connected, so the home has that phase to show once
  // the press is no longer pending.
  connectCall.complete();
  w.loop.runUntilIdle();
  ASSERT_TRUE(pressing.isDone());
  EXPECT_EQ(home.vm->displayPhase(), D::connected);
  EXPECT_EQ(home.vm->statusLabel(), "Connected");
  EXPECT_FALSE(home.vm->actionError());
  // Never back to disconnected on the way.
  std::vector<D> shown;
  // Equal neighbours are folded, since a notification may change the detail and not the phase:
  // connecting, connecting, connected becomes connecting, connected. A disconnected in between
  // would survive the folding and fail the comparison.
  for (D phase : home.phases) {
    if (shown.empty() || shown.back() != phase) shown.push_back(phase);
  }
  EXPECT_EQ(shown, (std::vector<D>{D::connecting, D::connected}));
}

}  // namespace
}  // namespace clientcore::home
