#pragma once

// The coordinator's world for its tests: the real host bridge over the in-process fake daemon,
// the scripted controller mirroring the host's snapshots, the real session, catalog, settings and
// private servers over an in-memory vault and a scripted control plane, a scripted subscription
// scheduler, all on the fake loop with a wall clock that follows it.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/json/json.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/app_environment.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"
#include "client/src/features/vpn/application/testing/scripted_tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"
#include "client/src/features/vpn/data/vpn_catalog_test_support.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace clientcore::vpn::testing {

// Answers every refresh with the next scripted snapshot (the last one repeats) and records the
// sources it was asked with.
class ScriptedSubscriptionScheduler final : public subscription::SubscriptionRefreshScheduler {
 public:
  ScriptedSubscriptionScheduler() { answers.push_back(allowing()); }
  static subscription::SubscriptionSnapshot allowing() {
    subscription::SubscriptionSnapshot s;
    s.verified = true;
    s.status = subscription::SubscriptionStatus::active;
    s.canConnect = true;
    return s;
  }
  static subscription::SubscriptionSnapshot refusing() {
    subscription::SubscriptionSnapshot s = allowing();
    s.status = subscription::SubscriptionStatus::expired;
    s.canConnect = false;
    return s;
  }
  base::async::Future<subscription::SubscriptionRefreshResult> refreshIfDue(
      std::string, std::string, std::string source,
      subscription::SubscriptionRefreshOptions options) override {
    sources.push_back(source + (options.force ? " force" : ""));
    subscription::SubscriptionRefreshResult result;
    result.snapshot = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return base::async::Future<subscription::SubscriptionRefreshResult>::ready(result);
  }
  subscription::SubscriptionRefreshStatus status() const override { return {}; }

  std::deque<subscription::SubscriptionSnapshot> answers;
  std::vector<std::string> sources;
};

// Records what the coordinator asks of auto-connect and onboarding.
class RecordingAutoConnect final : public AutoConnectSuppression,
                                   public OnboardingFirstConnectMark {
 public:
  base::async::Future<void> clearSuppressionAfterManualSuccess() override {
    calls.push_back("clearSuppressionAfterManualSuccess");
    if (onClearSuppression) onClearSuppression();
    return base::async::Future<void>::ready();
  }
  base::async::Future<void> suppressForUserDisconnect() override {
    calls.push_back("suppressForUserDisconnect");
    return base::async::Future<void>::ready();
  }
  base::async::Future<void> markFirstRealConnectCompleted() override {
    calls.push_back("markFirstRealConnectCompleted");
    return base::async::Future<void>::ready();
  }
  std::vector<std::string> calls;
  // Runs when a manual success is announced, right before the arming is scheduled.
  std::function<void()> onClearSuppression;
};

class RecordingReporter final : public NetworkDiagnosisReporter {
 public:
  base::async::Future<void> recordAttempt(NetworkDiagnosisAttempt attempt) override {
    records.push_back(std::move(attempt));
    return base::async::Future<void>::ready();
  }
  std::vector<NetworkDiagnosisAttempt> records;
};

class CoordinatorWorld : public testing_support::CatalogFixture {
 public:
  CoordinatorWorld() {
    http->setDefault(session::testing_support::url("/client/me"),
                     base::net::http::testing::ScriptedAnswer::json(
                         200, R"({"account":{"user_id":"u-1","email":"a@b.c"},)"
                              R"("subscription":{"status":"ACTIVE","plan_code":"pro",)"
                              R"("can_connect":true},"session":{"client_device_id":"d1"},)"
                              R"("devices":[]})"));
    daemon.setDefault("disconnect", fakes::daemon::FakeDaemon::json({{"ok", true}}));
    daemon.scriptSnapshots({idleSnapshot()});
    bridge = tunnel::createLinuxTunnelHostBridge(messenger, daemon.channel(),
                                                 tunnel::NativeReconnectAuthority::instance());
    // The controller mirrors every host snapshot the bridge receives, as its intake would.
    mirror = bridge->snapshots().listen([this](const tunnel::TunnelSnapshot& s) {
      if (controller->currentSnapshot()) controller->publish(s);
    });
    controller->onRefreshHostSnapshot = [this](const std::string&, bool) {
      return bridge->getSnapshot();
    };
    controller->onDisconnect = [this](bool) { return bridge->disconnect(); };
  }
  ~CoordinatorWorld() {
    // Every poll and timer of the coordinator is bounded: let them all end, so that no flight is
    // left suspended when the loop goes away.
    while (controller->release("connect") || controller->release("prepareForFailover") ||
           controller->release("disconnect") || controller->release("refreshHostSnapshot")) {
    }
    loop.advance(std::chrono::minutes(31));
    mirror.cancel();
    coordinator.reset();
    container.reset();
    loop.runUntilIdle();
  }

  // A connected host snapshot of server/protocol, started at the wall clock's now.
  base::json::Json connectedSnapshot(const std::string& server,
                                     const std::string& protocol = "xray.reality",
                                     const std::string& routing = "full_tunnel") {
    // Each snapshot gets its own connection epoch, even two made in the same millisecond.
    int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall->now().time_since_epoch())
            .count() +
        static_cast<int64_t>(epochs++);
    return base::json::Json{{"phase", "connected"},
                            {"server_id", server},
                            {"protocol", protocol},
                            {"selected_protocol", protocol},
                            {"routing_mode", routing},
                            {"connected_since_ms", nowMs},
                            {"rx_bytes", 10},
                            {"tx_bytes", 10},
                            {"strict_dns_required", false}};
  }
  static base::json::Json idleSnapshot() { return base::json::Json{{"phase", "idle"}}; }

  // Every connect makes the host report that server connected.
  void hostConnectsEveryServer() {
    controller->onConnect = [this](const ScriptedTunnelController::ConnectCall& call) {
      daemon.scriptSnapshots({connectedSnapshot(call.serverId, call.protocol,
                                                std::string(runtime::wireName(call.routingMode)))});
      return base::async::Future<void>::ready();
    };
  }
  // Every connect publishes the controller in error with the code, the host staying idle.
  void controllerFailsWith(tunnel::TunnelErrorCode code) {
    controller->onConnect = [this, code](const ScriptedTunnelController::ConnectCall& call) {
      controller->publish(tunnel::idleTunnelSnapshot().copyWith(
          {.phase = tunnel::TunnelPhase::error, .serverId = call.serverId, .lastErrorCode = code}));
      return base::async::Future<void>::ready();
    };
  }

  std::vector<base::state::Override> overrides() {
    platform::BuildSettings settings;
    settings.apiBaseUrl = "https://vantorell.app/v1";
    settings.channel = "direct";
    UtcClock utc = [w = wall] { return std::chrono::floor<std::chrono::microseconds>(w->now()); };
    return {
        clientPlatformProvider.overrideWithValue(std::string("linux")),
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(settings)),
        bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(wall)),
        bootstrap::secureVaultProvider.overrideWithValue(
            std::shared_ptr<secure_storage::SecureVault>(vault)),
        connectAdmissionClockProvider.overrideWithValue(utc),
        managedIngressFailoverClockProvider.overrideWithValue(utc),
        session::sessionRepositoryProvider.overrideWithValue(repository),
        tunnel::tunnelHostBridgeProvider.overrideWithValue(
            std::shared_ptr<tunnel::TunnelHostBridge>(bridge)),
        tunnel::tunnelRuntimeCapabilitiesProvider.overrideWith([](base::state::Ref&) {
          return base::async::Future<std::set<std::string>>::ready({});
        }),
        tunnelControllerProvider.overrideWith([c = controller] { return c; }),
        vpnCatalogRepositoryProvider.overrideWithValue(catalog),
        subscription::subscriptionRefreshSchedulerProvider.overrideWithValue(
            std::shared_ptr<subscription::SubscriptionRefreshScheduler>(scheduler)),
        networkDiagnosisReporterProvider.overrideWithValue(
            std::shared_ptr<NetworkDiagnosisReporter>(reporter)),
        autoConnectSuppressionProvider.overrideWithValue(
            std::shared_ptr<AutoConnectSuppression>(autoConnect)),
        onboardingFirstConnectMarkProvider.overrideWithValue(
            std::shared_ptr<OnboardingFirstConnectMark>(autoConnect)),
    };
  }

  // Builds the container (with the extra overrides) and the coordinator, and waits for the
  // session and the controller's first state.
  VpnConnectionCoordinator& start(std::vector<base::state::Override> extra = {}) {
    // The extra overrides come last, so they replace the world's own.
    auto all = overrides();
    for (auto& o : extra) all.push_back(std::move(o));
    container = std::make_unique<base::state::ProviderContainer>(std::move(all));
    coordinator = container->read(vpnConnectionCoordinatorProvider);
    settle(container->element(session::sessionControllerProvider).future());
    settle(container->element(tunnelControllerProvider).future());
    return *coordinator;
  }

  // Runs the loop until f is done, moving virtual time in 50 ms steps up to limit.
  template <typename T>
  base::async::Future<T> run(base::async::Future<T> f,
                             std::chrono::milliseconds limit = std::chrono::minutes(5)) {
    f.onComplete([] {});
    loop.runUntilIdle();
    for (auto spent = std::chrono::milliseconds(0); !f.isDone() && spent < limit;
         spent += std::chrono::milliseconds(50)) {
      loop.advance(std::chrono::milliseconds(50));
    }
    return f;
  }

  std::shared_ptr<base::async::LoopDrivenClock> wall =
      std::make_shared<base::async::LoopDrivenClock>(
          loop, std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  fakes::daemon::FakeDaemon daemon;
  tunnel::testing::SilentMessenger messenger;
  std::shared_ptr<tunnel::HostChannelTunnelBridge> bridge;
  std::shared_ptr<ScriptedTunnelController> controller =
      std::make_shared<ScriptedTunnelController>();
  std::shared_ptr<ScriptedSubscriptionScheduler> scheduler =
      std::make_shared<ScriptedSubscriptionScheduler>();
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  std::shared_ptr<RecordingAutoConnect> autoConnect = std::make_shared<RecordingAutoConnect>();
  base::async::Subscription<tunnel::TunnelSnapshot> mirror;
  size_t epochs = 0;
  std::unique_ptr<base::state::ProviderContainer> container;
  std::shared_ptr<VpnConnectionCoordinator> coordinator;
};

}  // namespace clientcore::vpn::testing
