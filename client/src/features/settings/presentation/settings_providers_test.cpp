/*
 * Checks the settings-change actions against a fake tunnel host and a fake event loop, so
 * half-second deadlines pass by advancing a clock instead of waiting. The reconnect-rule tests put
 * the host in one phase, run an action, then read the result, the reconnect count or the host
 * calls it left behind. Fast availability is a plain table of catalogs and platforms. The protocol
 * preference runs as a notifier in a provider container whose stores share one in-memory vault,
 * and is judged by the order of vault writes and the reconnects that follow.
 */
#include "client/src/features/settings/presentation/settings_providers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"
#include "client/src/features/vpn/data/vpn_catalog_test_support.h"
#include "client/src/features/vpn/data/vpn_selection.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using tunnel::TunnelPhase;
using tunnel::testing::FakeTunnelHostBridge;
using namespace std::chrono_literals;

// Listed by hand: a phase added to the enum is tested here once it is added to this array too.
constexpr TunnelPhase kAllPhases[] = {
    TunnelPhase::idle,
    TunnelPhase::permissionRequired,
    TunnelPhase::resolvingRuntimeBundle,
    TunnelPhase::installingProfile,
    TunnelPhase::startingHost,
    TunnelPhase::armingKillSwitch,
    TunnelPhase::handshaking,
    TunnelPhase::connected,
    TunnelPhase::degraded,
    TunnelPhase::reconnecting,
    TunnelPhase::disconnecting,
    TunnelPhase::blocked,
    TunnelPhase::error,
};

// Restates the expected rule instead of calling _canReconnectSnapshot, so the rule is not compared
// with itself. Phases such as error and degraded are not quiet, so a change made in them is
// expected to reconnect.
bool quietPhase(TunnelPhase p) {
  return p == TunnelPhase::idle || p == TunnelPhase::permissionRequired ||
         p == TunnelPhase::disconnecting || p == TunnelPhase::blocked;
}

class ReconnectRuleTest : public ::testing::Test {
 protected:
  // Each call makes a new fake, so held answers and recorded calls from one case do not reach the
  // next.
  std::shared_ptr<FakeTunnelHostBridge> bridgeIn(TunnelPhase phase) {
    auto bridge = std::make_shared<FakeTunnelHostBridge>();
    bridge->current = bridge->current.copyWith({.phase = phase});
    return bridge;
  }
  // The count rises before the result is chosen, so a failing reconnect is counted as well.
  // reconnectFailure is read when the action runs, not when it is made. The action captures this
  // and must not outlive the fixture.
  PlainAction countingReconnect() {
    return [this] {
      ++reconnects;
      return reconnectFailure ? Future<void>::failed(reconnectFailure) : Future<void>::ready();
    };
  }
  // Runs ready work without moving the clock, so a call waiting on a deadline needs loop.advance
  // first. An unfinished future is reported by the EXPECT; the null returned after it would
  // otherwise look like success.
  std::exception_ptr outcome(Future<void> f) {
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    return f.isDone() ? f.error() : nullptr;
  }

  base::async::FakeEventLoop loop;
  int reconnects = 0;
  // Null makes the reconnect succeed; a set exception becomes its failure.
  std::exception_ptr reconnectFailure;
};

TEST_F(ReconnectRuleTest, ReconnectsInEveryPhaseButTheQuietOnes) {
  for (TunnelPhase phase : kAllPhases) {
    SCOPED_TRACE(std::string(tunnel::tunnelPhaseName(phase)));
    reconnects = 0;
    auto bridge = bridgeIn(phase);
    // The outcome is null in the quiet phases too: leaving the tunnel alone counts as success,
    // because the change is saved and applies at the next connect.
    EXPECT_EQ(
        outcome(_reconnectActiveTunnelAfterSettingsChangeIfNeeded(bridge, countingReconnect())),
        nullptr);
    EXPECT_EQ(reconnects, quietPhase(phase) ? 0 : 1);
  }
}

TEST_F(ReconnectRuleTest, AHostSlowerThanHalfASecondSkipsTheReconnect) {
  auto bridge = bridgeIn(TunnelPhase::connected);
  // Keeps the next snapshot read unanswered until release.
  bridge->holdNext("getSnapshot");
  Future<void> f = _reconnectActiveTunnelAfterSettingsChangeIfNeeded(bridge, countingReconnect());
  // Starts the read and its deadline before the clock moves. 499 ms then leaves the call pending,
  // and one more reaches the 500 ms limit exactly.
  loop.runUntilIdle();
  loop.advance(499ms);
  EXPECT_FALSE(f.isDone());
  loop.advance(1ms);
  EXPECT_EQ(outcome(f), nullptr) << "a slow host is no error";
  EXPECT_EQ(reconnects, 0);
  // A late answer changes nothing.
  bridge->release("getSnapshot");
  loop.runUntilIdle();
  EXPECT_EQ(reconnects, 0);

  // A failing read is the same; a failing reconnect is the caller's.
  bridge->failNext("getSnapshot", std::make_exception_ptr(std::runtime_error("gone")));
  // reconnectFailure is still null here, so this shows that the host's "gone" error is swallowed
  // and read as no.
  EXPECT_EQ(outcome(_reconnectActiveTunnelAfterSettingsChangeIfNeeded(bridge, countingReconnect())),
            nullptr);
  // The read works again and the phase is connected, so the reconnect runs and its own error must
  // come through.
  reconnectFailure = std::make_exception_ptr(std::runtime_error("reconnect"));
  EXPECT_NE(outcome(_reconnectActiveTunnelAfterSettingsChangeIfNeeded(bridge, countingReconnect())),
            nullptr);
}

// The kill switch is stricter than the other settings: where those quietly skip the reconnect, it
// fails unless it can reconnect or, while idle, hand the switch to the host.
TEST_F(ReconnectRuleTest, KillSwitchByPhase) {
  struct Case {
    const char* name;
    TunnelPhase phase;
    // Holds the snapshot answer past the deadline. The slow case uses idle, a phase that would
    // otherwise succeed, so its failure comes from the delay alone.
    bool slow;
    int wantReconnects;
    bool wantSent;
    const char* wantError;  // what() of the failure, "" for success
  };
  const Case cases[] = {
      {"idle sends the switch", TunnelPhase::idle, false, 0, true, ""},
      {"blocked is not ready", TunnelPhase::blocked, false, 0, false,
       "kill_switch_tunnel_not_ready"},
      {"waiting for permission is not ready", TunnelPhase::permissionRequired, false, 0, false,
       "kill_switch_tunnel_not_ready"},
      {"connected reconnects", TunnelPhase::connected, false, 1, false, ""},
      {"error reconnects", TunnelPhase::error, false, 1, false, ""},
      {"a slow host fails", TunnelPhase::idle, true, 0, false, "Future not completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reconnects = 0;
    auto bridge = bridgeIn(c.phase);
    if (c.slow) bridge->holdNext("getSnapshot");
    // Passes false so that the argument recorded by the host can be compared below.
    Future<void> f = applyKillSwitchChange(bridge, countingReconnect(), false);
    loop.runUntilIdle();
    // 600 ms is beyond the 500 ms limit, so a held read has timed out by the time outcome looks at
    // the future.
    loop.advance(600ms);
    std::exception_ptr error = outcome(f);
    std::string what;
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    }
    // Compares only as many characters as expected, so longer error text still matches. For a
    // success case that is substr(0, 0), which equals "" whatever the error was; the next check is
    // the one that catches an unexpected failure.
    EXPECT_EQ(what.substr(0, std::string(c.wantError).size()), c.wantError);
    EXPECT_EQ(!error, std::string(c.wantError).empty());
    EXPECT_EQ(reconnects, c.wantReconnects);
    // Looks through every recorded call, because the snapshot read is made on the same bridge.
    bool sent = false;
    for (const auto& call : bridge->calls()) {
      if (call.operation == "setKillSwitchEnabled") {
        sent = true;
        EXPECT_EQ(call.argument, "false");
      }
    }
    EXPECT_EQ(sent, c.wantSent);
    // Lets the held read finish while the bridge of this case still exists.
    bridge->release("getSnapshot");
    loop.runUntilIdle();
  }
}

TEST_F(ReconnectRuleTest, SmartRoutingWithSavedFastFailsBeforeAnyReconnect) {
  struct Case {
    const char* name;
    runtime::RoutingMode mode;
    vpn::VpnProtocolPreference saved;
    bool wantRefused;
  };
  const Case cases[] = {
      {"smart with Fast", runtime::RoutingMode::smartTunnel, vpn::VpnProtocolPreference::fast,
       true},
      {"smart with Stable", runtime::RoutingMode::smartTunnel, vpn::VpnProtocolPreference::stable,
       false},
      {"full with Fast", runtime::RoutingMode::fullTunnel, vpn::VpnProtocolPreference::fast, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reconnects = 0;
    vpn::VpnSelection selection;
    selection.protocolPreference = c.saved;
    auto bridge = bridgeIn(TunnelPhase::connected);
    // Uses the real reconnect rule over a connected bridge, so an accepted routing change shows up
    // as one reconnect.
    PlainAction reconnect = [this, bridge] {
      return _reconnectActiveTunnelAfterSettingsChangeIfNeeded(bridge, countingReconnect());
    };
    // The saved selection is captured by value and returned at once, so the three cases differ
    // just in the mode and the saved preference.
    std::exception_ptr error = outcome(applyRoutingModeChange(
        c.mode, "linux", [selection] { return Future<vpn::VpnSelection>::ready(selection); },
        reconnect));
    bool refused = false;
    // Only the expected refusal is caught. An exception of another type leaves the test body and
    // fails the test instead of passing as a refusal.
    try {
      if (error) std::rethrow_exception(error);
    } catch (const vpn::ManagedFastSmartRoutingUnsupported&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.wantRefused);
    // Zero proves the order: a check made after the reconnect would refuse as well, but leave a
    // count of 1.
    EXPECT_EQ(reconnects, c.wantRefused ? 0 : 1);
  }
}

// Arming asks for more than the reconnect rule does. Degraded would reconnect after a settings
// change, yet it does not arm auto-connect.
TEST_F(ReconnectRuleTest, AutoConnectIsArmedOnlyOverAConnectedTunnel) {
  struct Case {
    const char* name;
    bool enabled;
    TunnelPhase phase;
    bool slow;
    bool wantArmed;
  };
  const Case cases[] = {
      {"on while connected", true, TunnelPhase::connected, false, true},
      {"on while degraded", true, TunnelPhase::degraded, false, false},
      {"on while idle", true, TunnelPhase::idle, false, false},
      {"on with a slow host", true, TunnelPhase::connected, true, false},
      {"off while connected", false, TunnelPhase::connected, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge = bridgeIn(c.phase);
    if (c.slow) bridge->holdNext("getSnapshot");
    // Keeps each value passed to the trust switch, so comparing with a one-element vector proves
    // one call with the right value.
    std::vector<bool> trust;
    bool armed = false;
    Future<void> f = applyAutoConnectChange(
        c.enabled,
        [&trust](bool on) {
          trust.push_back(on);
          return Future<void>::ready();
        },
        bridge,
        [&armed] {
          armed = true;
          return Future<void>::ready();
        });
    loop.runUntilIdle();
    loop.advance(600ms);
    // A slow host is no error here, unlike for the kill switch: the trust switch has been set and
    // just the arming is left out.
    EXPECT_EQ(outcome(f), nullptr);
    EXPECT_EQ(trust, std::vector<bool>{c.enabled});
    EXPECT_EQ(armed, c.wantArmed);
    bridge->release("getSnapshot");
    loop.runUntilIdle();
    EXPECT_EQ(armed, c.wantArmed) << "a late answer arms nothing";
  }
}

// Fixes everything but the protocols, so the table's answers depend on the transports and the
// platform.
vpn::VpnCatalogServer serverWith(std::vector<std::string> protocols) {
  vpn::VpnCatalogServer s;
  s.id = "de-1";
  s.displayName = "Server";
  s.countryCode = "DE";
  s.city = "Frankfurt";
  s.healthStatus = "healthy";
  s.protocols = std::move(protocols);
  return s;
}

// The same two-transport server gives true on linux and false on freebsd, and dropping amneziawg
// makes linux false as well. Both the platform and the catalog have to allow Fast.
TEST(CatalogOffersFastProtocolTest, Table) {
  struct Case {
    const char* name;
    std::optional<vpn::VpnCatalogSnapshot> catalog;
    const char* platform;
    bool want;
  };
  const Case cases[] = {
      {"no catalog", std::nullopt, "linux", false},
      {"both transports", vpn::VpnCatalogSnapshot({serverWith({"xray.reality", "amneziawg"})}),
       "linux", true},
      {"platform without Fast",
       vpn::VpnCatalogSnapshot({serverWith({"xray.reality", "amneziawg"})}), "freebsd", false},
      {"no Fast candidate", vpn::VpnCatalogSnapshot({serverWith({"xray.reality"})}), "linux",
       false},
      {"no servers", vpn::VpnCatalogSnapshot(std::vector<vpn::VpnCatalogServer>{}), "linux", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalogOffersFastProtocol(c.catalog, c.platform), c.want);
  }
}

// The notifier over the real catalog store and settings store on one in-memory vault.
class ProtocolPreferenceTest : public ::testing::Test, public vpn::testing_support::CatalogFixture {
 protected:
  void SetUp() override {
    // The catalog and settings stores write to the same vault, which lets a test see the order of
    // writes across both. The reconnect is replaced by a counter, so no tunnel is involved.
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        clientcore::clientPlatformProvider.overrideWithValue(std::string("linux")),
        vpn::vpnCatalogRepositoryProvider.overrideWithValue(catalog),
        settingsRepositoryProvider.overrideWithValue(std::make_shared<SettingsRepository>(vault)),
        settingsReconnectProvider.overrideWithValue(PlainAction([this] {
          ++reconnects;
          return Future<void>::ready();
        })),
    });
    // Finishes the first build before a test starts, so its vault traffic is not mixed with that
    // of the calls under test.
    settle(container->element(protocolPreferenceProvider).future());
  }
  // Disposes the container while the fixture members its overrides use are still alive.
  void TearDown() override { container->dispose(); }

  ProtocolPreferenceNotifier& notifier() {
    return container->element(protocolPreferenceProvider).notifier();
  }
  // Turns the result into a word a test can compare. "pending" means the call is still unfinished
  // after settling, which keeps a stuck call apart from a successful one.
  std::string failureOf(Future<void> f) {
    settle(f);
    if (!f.isDone()) return "pending";
    if (!f.hasError()) return "ok";
    try {
      std::rethrow_exception(f.error());
    } catch (const vpn::ManagedFastSmartRoutingUnsupported&) {
      return "ManagedFastSmartRoutingUnsupported";
    } catch (const vpn::VpnCatalogOperationCancelled&) {
      return "cancelled";
    } catch (...) {
      return "other";
    }
  }
  // Keeps just the routing and transport writes, in order; rfind with position 0 is a starts-with
  // test. A write the vault refuses is listed too, so this shows attempts, and vault->value shows
  // what was stored.
  std::vector<std::string> settingsAndPreferenceWrites() const {
    std::vector<std::string> out;
    for (const auto& op : vault->operations()) {
      if (op.rfind("write vt_routing_mode", 0) == 0 ||
          op.rfind("write vt_selected_transport_mode", 0) == 0)
        out.push_back(op);
    }
    return out;
  }

  std::unique_ptr<base::state::ProviderContainer> container;
  int reconnects = 0;
};

TEST_F(ProtocolPreferenceTest, FastOverSmartRoutingNeedsConfirmation) {
  vault->clearOperations();
  EXPECT_EQ(failureOf(notifier().setPreference(vpn::VpnProtocolPreference::fast)),
            "ManagedFastSmartRoutingUnsupported");
  EXPECT_TRUE(settingsAndPreferenceWrites().empty()) << "nothing written unconfirmed";
  EXPECT_EQ(reconnects, 0);

  // With confirmation, full_tunnel is written before fast, so the vault does not hold Fast next to
  // smart routing between the two writes.
  EXPECT_EQ(failureOf(notifier().setPreference(vpn::VpnProtocolPreference::fast, true)), "ok");
  EXPECT_EQ(settingsAndPreferenceWrites(),
            (std::vector<std::string>{"write vt_routing_mode=full_tunnel",
                                      "write vt_selected_transport_mode=fast"}));
  // Two settings changed, but the tunnel reconnects once.
  EXPECT_EQ(reconnects, 1);
  settle(container->element(protocolPreferenceProvider).future());
  const auto state = container->read(protocolPreferenceProvider);
  ASSERT_TRUE(state.valueOrNull());
  EXPECT_EQ(*state.valueOrNull(), vpn::VpnProtocolPreference::fast);
}

TEST_F(ProtocolPreferenceTest, AFailedSaveRestoresTheRouting) {
  // The routing write goes through and the preference write after it is refused, which leaves a
  // half-made change to undo.
  vault->failOn(secure_storage::fakes::InMemorySecureVault::Op::kWrite,
                "vt_selected_transport_mode", nullptr, 1);
  vault->clearOperations();
  EXPECT_EQ(failureOf(notifier().setPreference(vpn::VpnProtocolPreference::fast, true)), "other");
  // The second entry is the refused attempt; the third puts the old routing back.
  EXPECT_EQ(settingsAndPreferenceWrites(),
            (std::vector<std::string>{"write vt_routing_mode=full_tunnel",
                                      "write vt_selected_transport_mode=fast",
                                      "write vt_routing_mode=smart_tunnel"}));
  EXPECT_EQ(vault->value("vt_routing_mode"), "smart_tunnel");
  EXPECT_NE(vault->value("vt_selected_transport_mode"), "fast")
      << "the refused write stored nothing";
  EXPECT_EQ(reconnects, 0);
}

TEST_F(ProtocolPreferenceTest, CallsRunInOrderAndAFailureDoesNotStopTheNext) {
  vault->clearOperations();
  // All three calls are made before the loop runs, so they wait in the notifier's queue together.
  // The first is refused, and the other two must still run.
  Future<void> refused = notifier().setPreference(vpn::VpnProtocolPreference::fast);
  Future<void> stable = notifier().setPreference(vpn::VpnProtocolPreference::stable);
  Future<void> automatic = notifier().setPreference(vpn::VpnProtocolPreference::automatic);
  EXPECT_EQ(failureOf(refused), "ManagedFastSmartRoutingUnsupported");
  EXPECT_EQ(failureOf(stable), "ok");
  EXPECT_EQ(failureOf(automatic), "ok");
  // The refused call leaves no write, and stable comes before automatic, matching the order of the
  // calls.
  EXPECT_EQ(settingsAndPreferenceWrites(),
            (std::vector<std::string>{"write vt_selected_transport_mode=stable",
                                      "write vt_selected_transport_mode=automatic"}));
}

TEST_F(ProtocolPreferenceTest, ASessionChangeCancelsTheCall) {
  // The settings read waits while the principal changes underneath the call.
  vault->hangOn(secure_storage::fakes::InMemorySecureVault::Op::kRead,
                "vt_desktop_updater_ux_state");
  Future<void> f = notifier().setPreference(vpn::VpnProtocolPreference::stable);
  loop.runUntilIdle();
  // Makes sure the call is stopped inside the read before the session changes; otherwise the
  // cancellation would be tested at some other point.
  ASSERT_EQ(vault->hungCount(), 1u);
  repository->cancelPendingOperations();
  // Drops what was recorded so far, so the final check covers what the call does once its read
  // returns.
  vault->clearOperations();
  vault->release();
  EXPECT_EQ(failureOf(f), "cancelled");
  EXPECT_TRUE(settingsAndPreferenceWrites().empty());
}

}  // namespace
}  // namespace clientcore::settings
