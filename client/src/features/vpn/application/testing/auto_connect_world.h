/*
 * Lets a test script what auto-connect sees and then check what it did. The constructor prepares
 * an armed app in the foreground; a test adjusts the fields or the vault, calls launch(), and
 * reads hostStarts, the printed lines or the vault's operations. The override closures read the
 * world's fields on each call, so network, heldNetworks and disableSwitch can still be changed
 * after launch.
 */
#pragma once

// Auto-connect's world for its unit tests: the coordinator world with the real auto-connect
// coordinator behind the connection coordinator's hooks, the app's lifecycle, the physical
// network and the process environment scripted, and every host start counted.

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/settings/application/network_trust.h"
#include "client/src/features/settings/application/physical_network_sampling.h"
#include "client/src/features/settings/application/testing/fake_app_lifecycle.h"
#include "client/src/features/vpn/application/auto_connect_coordinator.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"

namespace clientcore::vpn::testing {

using base::async::Completer;
using base::async::Future;
using fakes::daemon::FakeDaemon;
using secure_storage::fakes::InMemorySecureVault;
using settings::AppLifecycleState;
using std::chrono::milliseconds;
using tunnel::PhysicalNetworkSnapshot;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

inline constexpr char kArmed[] = "vt_auto_connect_armed";
inline constexpr char kEnabled[] = "vt_auto_connect";
// suppressionWrites() looks for this key, so if it drifted from the stored one, that list would
// come back empty instead of failing.
inline constexpr char kSuppression[] = "vt_network_auto_connect_suppression_v1";
inline constexpr char kPolicy[] = "vt_network_trust_policy_v1";

// A Wi-Fi network as a host that watches and validates networks reports it.
inline PhysicalNetworkSnapshot homeWifi(const std::string& attachment = "net-1") {
  PhysicalNetworkSnapshot s;
  s.platform = "android";
  s.type = tunnel::PhysicalNetworkType::wifi;
  s.attachmentId = attachment;
  // kTrustHome lists this same platform, kind and id; change them together.
  s.identity = network::NetworkIdentity{"android", network::NetworkIdentityKind::wifiSsid,
                                        "SG9tZQ==", std::nullopt};
  s.available = true;
  s.validated = true;
  s.capabilities.monitoringSupported = true;
  s.capabilities.internetValidationSupported = true;
  return s;
}

inline const std::string kProtectWifi = R"({"version":1,"auto_connect_on":["wifi"],"trusted":[]})";
// Differs from kProtectWifi only in the trusted list, so swapping the two shows the effect of
// trust alone.
inline const std::string kTrustHome =
    R"({"version":1,"auto_connect_on":["wifi"],"trusted":[{"platform":"android",)"
    R"("kind":"wifiSsid","id":"SG9tZQ=="}]})";

class AutoConnectWorld : public CoordinatorWorld {
 public:
  AutoConnectWorld() {
    http->setDefault(
        session::testing_support::url("/client/vpn/catalog"),
        base::net::http::testing::ScriptedAnswer::json(
            200, testing_support::catalogBody({testing_support::catalogServerJson("s1", "DE")})));
    // A test of an unarmed app or one in the background must change these two before launch().
    lifecycle->last = AppLifecycleState::resumed;
    vault->seed(kArmed, "true");
    // A started host reports the server connected.
    controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
      // hostConnectsEveryServer() and controllerFailsWith() replace this hook, after which
      // hostStarts no longer counts.
      ++hostStarts;
      daemon.scriptSnapshots({connectedSnapshot(call.serverId, call.protocol,
                                                std::string(runtime::wireName(call.routingMode)))});
      return Future<void>::ready();
    };
  }

  std::vector<base::state::Override> autoConnectOverrides() {
    return {
        autoConnectSuppressionProvider.overrideWith(
            [](base::state::Ref& ref) -> std::shared_ptr<AutoConnectSuppression> {
              // start() places these overrides last, so the real coordinator replaces the base
              // world's recording double here. The onboarding mark still goes to that double.
              return ref.watch(autoConnectCoordinatorProvider);
            }),
        settings::appLifecycleEventsProvider.overrideWithValue(
            std::shared_ptr<settings::AppLifecycleEvents>(lifecycle)),
        settings::physicalNetworkReaderProvider.overrideWithValue(
            settings::PhysicalNetworkReader([this]() -> Future<PhysicalNetworkSnapshot> {
              ++networkReads;
              // Each queued completer holds one read open until the test completes it. With two
              // queued, the third read answers at once with network.
              if (!heldNetworks.empty()) {
                Completer<PhysicalNetworkSnapshot> held = heldNetworks.front();
                heldNetworks.pop_front();
                return held.future();
              }
              return Future<PhysicalNetworkSnapshot>::ready(network);
            })),
        autoConnectEnvironmentProvider.overrideWithValue(EnvironmentVariableReader(
            [this](const std::string& name) -> std::optional<std::string> {
              // Other names read as unset, so the machine's own environment cannot leak in through
              // this reader.
              if (name != "VANTORELL_DISABLE_AUTO_CONNECT") return std::nullopt;
              return disableSwitch;
            })),
    };
  }

  // Starts the app's container and the coordinator as start-up does, and lets the launch settle.
  // settle is how much loop time passes afterwards.
  std::shared_ptr<AutoConnectCoordinator> launch(milliseconds settle = milliseconds(20'000)) {
    start(autoConnectOverrides());
    // start() has to come first, because it creates the container this reads from.
    auto c = container->read(autoConnectCoordinatorProvider);
    settleFor(settle);
    return c;
  }

  // Runs ready work, then advances in 50 ms steps, rounding the span up: 120 ms moves time by 150
  // ms, and zero moves it not at all.
  void settleFor(milliseconds span) {
    loop.runUntilIdle();
    for (milliseconds spent(0); spent < span; spent += milliseconds(50)) {
      loop.advance(milliseconds(50));
    }
  }

  void returnToForeground() {
    lifecycle->report(AppLifecycleState::paused);
    // Lets the work caused by the pause finish before the resume is reported.
    loop.runUntilIdle();
    lifecycle->report(AppLifecycleState::resumed);
    settleFor(milliseconds(20'000));
  }

  bool printed(const std::string& prefix) const {
    return std::any_of(prints.begin(), prints.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  std::string printedLines() const {
    std::string out;
    for (const auto& line : prints) out += line + "\n";
    return out;
  }
  size_t vaultOps(const std::string& op) const {
    const auto& ops = vault->operations();
    return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
  }
  std::vector<std::string> suppressionWrites() const {
    std::vector<std::string> out;
    for (const auto& op : vault->operations()) {
      // Writes match by prefix, so text after the key is accepted; a delete must match whole.
      if (op.rfind(std::string("write ") + kSuppression, 0) == 0 ||
          op == std::string("delete ") + kSuppression) {
        out.push_back(op);
      }
    }
    return out;
  }

  std::shared_ptr<settings::testing::FakeAppLifecycle> lifecycle =
      std::make_shared<settings::testing::FakeAppLifecycle>();
  // Unknown until a test sets it, for example to homeWifi().
  PhysicalNetworkSnapshot network = tunnel::unknownPhysicalNetwork;
  std::deque<Completer<PhysicalNetworkSnapshot>> heldNetworks;
  int networkReads = 0;
  std::optional<std::string> disableSwitch;
  int hostStarts = 0;
};

}  // namespace clientcore::vpn::testing
