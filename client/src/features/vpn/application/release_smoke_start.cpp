/*
 * Starts the release smoke runners and gives them a world that acts through the app's own provider
 * container. The entry points share start(), which checks that the runner is enabled, then that it
 * has not already started, suppresses auto-connect, builds the world and launches the run without
 * waiting for it. The world looks its collaborators up in the container on each call, so a runner
 * drives the same coordinator, bridge and settings repository as the rest of the app. It holds the
 * container by reference, so the container must outlive it.
 */
#include "client/src/features/vpn/application/release_smoke_start.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/crypto.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/managed_ingress_settings.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn::smoke {

using base::async::Completer;
using base::async::Future;
using tunnel::TunnelSnapshot;
using tunnel::UtcTime;

namespace {

class ProviderSmokeWorld final : public SmokeWorld {
 public:
  ProviderSmokeWorld(base::state::ProviderContainer& container, HttpClientFactory factory)
      : container_(container), factory_(std::move(factory)) {}

  UtcTime now() override { return container_.read(connectAdmissionClockProvider)(); }
  // Copies four random bytes into the integer in the machine's byte order. When the generator
  // fails the result is 0, with no error, so a caller cannot tell that case from a drawn 0.
  uint32_t random() override {
    auto bytes = base::crypto::randomBytes(4);
    uint32_t value = 0;
    if (bytes.ok()) std::memcpy(&value, bytes.value().data(), sizeof(value));
    return value;
  }
  Future<void> authenticatedSession() override {
    // A state that holds no value yet does not pass, so the wait goes on until a value with the
    // authenticated status arrives.
    auto signedIn = [](const base::state::AsyncValue<session::SessionState>& v) {
      const auto* state = v.valueOrNull();
      return state != nullptr && state->status == session::SessionStatus::authenticated;
    };
    return firstValue(session::sessionControllerProvider, signedIn);
  }
  Future<void> controllerReady() override {
    return firstValue(
        tunnelControllerProvider,
        [](const base::state::AsyncValue<TunnelSnapshot>& v) { return v.hasValue(); });
  }
  // Asks the host itself through the bridge, while controllerSnapshot() reads what the
  // controller's provider holds at that moment without waiting.
  Future<TunnelSnapshot> hostSnapshot() override { return bridge()->getSnapshot(); }
  Future<void> connect(VpnTransportMode transport, runtime::RoutingMode mode,
                       bool allowWhileActive) override {
    VpnConnectionCoordinator::ConnectArgs args;
    args.allowWhileActive = allowWhileActive;
    // The mode and transport travel as overrides in the arguments of this one call.
    args.routingModeOverride = mode;
    args.transportModeOverride = transport;
    return coordinator()->connect(std::move(args));
  }
  Future<void> reconnect(VpnTransportMode transport, runtime::RoutingMode mode) override {
    // The coordinator takes the mode first and the transport second, the reverse of this method's
    // own parameters.
    return coordinator()->reconnect(mode, transport);
  }
  Future<void> disconnect() override { return coordinator()->disconnect(false); }
  Future<std::string> exportDiagnostics() override { return bridge()->exportDiagnostics(); }
  Future<settings::KillSwitchMode> loadKillSwitch() override {
    auto store = container_.read(settings::settingsRepositoryProvider);
    // The store and the pending load are both named locals, so they stay in the coroutine frame
    // until the load has finished.
    Future<settings::SettingsSnapshot> loading = store->load();
    settings::SettingsSnapshot snapshot = co_await loading;
    co_return snapshot.killSwitch;
  }
  Future<void> storeKillSwitch(settings::KillSwitchMode mode) override {
    return container_.read(settings::settingsRepositoryProvider)->setKillSwitch(mode);
  }
  Future<void> setHostKillSwitch(bool enabled) override {
    return bridge()->setKillSwitchEnabled(enabled);
  }
  Future<std::string> probe(const std::string& url, const std::string& nonce,
                            EgressProbeRules rules) override {
    return probeEgress(factory_, url, nonce, std::move(rules));
  }
  base::json::Json connectStageMs() override {
    base::json::Json stages = base::json::Json::object();
    auto controller = currentController();
    if (controller == nullptr) return stages;
    for (const auto& [stage, ms] : controller->connectTelemetry().stageTimingsMs) {
      stages[stage] = ms;
    }
    return stages;
  }
  // Gives a copy of the snapshot, so later changes of the controller's state do not show in it;
  // none while the provider has no value.
  std::optional<TunnelSnapshot> controllerSnapshot() override {
    auto value = container_.read(tunnelControllerProvider);
    if (const auto* snapshot = value.valueOrNull()) return *snapshot;
    return std::nullopt;
  }

 private:
  std::shared_ptr<tunnel::TunnelHostBridge> bridge() {
    return container_.read(tunnel::tunnelHostBridgeProvider);
  }
  std::shared_ptr<VpnConnectionCoordinator> coordinator() {
    return container_.read(vpnConnectionCoordinatorProvider);
  }
  TunnelController* currentController() {
    return &base::state::readNotifier(container_, tunnelControllerProvider);
  }

  // Completes once the provider's state passes the test (at once when it already does).
  template <typename P, typename Test>
  Future<void> firstValue(const P& provider, Test test) {
    // Shared by the waiting side and the listener. The listener's copy of the pointer keeps the
    // completer alive after firstValue() has returned.
    struct Wait {
      Completer<void> done;
      std::optional<base::state::ProviderSubscription> subscription;
    };
    auto wait = std::make_shared<Wait>();
    // The present state is tested before listening. A session that is already authenticated
    // therefore gives a ready future and leaves no subscription behind.
    if (test(container_.read(provider))) return Future<void>::ready();
    wait->subscription = container_.listen(provider, [wait, test](const auto&, const auto& value) {
      // Further changes can arrive after the one that passed; this check keeps the completer from
      // being completed twice.
      if (wait->done.isCompleted() || !test(value)) return;
      wait->done.complete();
      // The subscription is assigned only once listen() has returned, hence the test before
      // closing it.
      if (wait->subscription) wait->subscription->close();
    });
    return wait->done.future();
  }

  base::state::ProviderContainer& container_;
  HttpClientFactory factory_;
};

// One flag for each runner, held for the whole process. They are set before the run begins and not
// cleared when it ends, so a finished run is not started again.
bool awgStarted = false;
bool stableStarted = false;

SmokeRunnerOptions runnerOptions(const Environment& env) {
  SmokeRunnerOptions options;
  options.environment = env;
  options.tempRoot = platform::systemTempDirectory();
  options.uid = ::getuid();
  // std::exit runs the exit handlers and static destructors but does not unwind the stack, so
  // locals of the calling functions are not destroyed.
  options.exitProcess = [](int code) { std::exit(code); };
  return options;
}

template <typename Runner>
bool start(bool& started, bool enabled, base::state::ProviderContainer& container,
           const Environment& env, const std::function<void()>& suppressAutoConnect) {
  // Being enabled is tested before the flag, so a runner that is off answers false and leaves its
  // flag untouched.
  if (!enabled) return false;
  if (started) return true;
  // Set before the callback and the run, so a call that comes back in from either of them answers
  // true instead of starting a second run.
  started = true;
  // Comes before the world and the runner exist, so that an automatic connect does not compete
  // with the connects the run makes itself.
  if (suppressAutoConnect) suppressAutoConnect();
  auto world =
      providerSmokeWorld(container, network::compiledControlPlaneConfig().httpClientFactory);
  auto runner = std::make_shared<Runner>(std::move(world), runnerOptions(env));
  // The run keeps its runner alive until it ends.
  runner->run().onComplete([] {});
  return true;
}

}  // namespace

std::shared_ptr<SmokeWorld> providerSmokeWorld(base::state::ProviderContainer& container,
                                               HttpClientFactory httpClientFactory) {
  return std::make_shared<ProviderSmokeWorld>(container, std::move(httpClientFactory));
}

bool maybeStartNativeAwgReleaseSmoke(base::state::ProviderContainer& container,
                                     const Environment& env,
                                     const std::function<void()>& suppressAutoConnect) {
  return start<NativeAwgReleaseSmokeRunner>(awgStarted, nativeAwgSmokeEnabledForPlatform(env),
                                            container, env, suppressAutoConnect);
}

bool maybeStartNativeStableReleaseSmoke(base::state::ProviderContainer& container,
                                        const Environment& env,
                                        const std::function<void()>& suppressAutoConnect) {
  // Runs ahead of the enabled check, so the selection is validated even when the stable runner is
  // off. If it throws, nothing has been started and the flag is unchanged.
  validateNativeReleaseSmokeSelection(env);
  return start<NativeStableReleaseSmokeRunner>(
      stableStarted, nativeStableSmokeEnabledForPlatform(env), container, env, suppressAutoConnect);
}

}  // namespace clientcore::vpn::smoke
