/*
 * Brings the client up: bootstrap() is a coroutine that runs the steps given in
 * BootstrapDependencies, times some of them with BootstrapTimingRecorder and puts their results
 * into the overrides of one ProviderContainer. The order matters: the log opens first, the
 * environment must load and validate before the vault or bridge is made, and the container must
 * exist before the observability sink and the root view get it. A failing step ends start-up with
 * its exception, except the notification prime, which is logged and passed over.
 * programBootstrapDependencies() ties the steps to the engine.
 */
#include "client/bootstrap/bootstrap.h"

#include "base/async/event_loop.h"
#include "client/bootstrap/error_hooks.h"
#include "client/bootstrap/provider_observer.h"
#include "client/bootstrap/tunnel_host_wiring.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/settings/application/desktop_login_launch.h"
#include "client/src/features/settings/application/network_trust.h"
#include "packages/secure_storage/src/platform_secure_vault.h"

namespace clientcore::bootstrap {

namespace {

std::string flag(bool v) { return v ? "true" : "false"; }

}  // namespace

std::string _redactedBootstrapValue(std::string_view value) {
  std::string_view t = runtime::trimUnicode(value);
  if (t.empty()) return "<none>";
  return "<present:" + std::to_string(runtime::textLength(t)) + ">";
}

// Reads the current loop's clock, so an event loop must be current, and a fake loop gives exact
// times. The cast drops the fraction: 12.9 ms is logged as 12.
int64_t BootstrapTimingRecorder::elapsedMs(base::async::TimePoint since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             base::async::EventLoop::current().now() - since)
      .count();
}

void BootstrapTimingRecorder::start() { started_ = base::async::EventLoop::current().now(); }

// Both arguments are taken by value and so live in this coroutine's frame. A step's lambda, with
// its captures, thus outlasts the suspensions of the coroutine it started.
base::async::Future<void> BootstrapTimingRecorder::run(
    std::string name, std::function<base::async::Future<void>()> step) {
  auto begun = base::async::EventLoop::current().now();
  std::exception_ptr failure;
  try {
    // The call sits inside the try, so a step that throws before returning its future is handled
    // like one whose future fails.
    co_await step();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // C++ failures carry no stack trace of their own.
    log_("Bootstrap: " + name + " FAILED elapsed_ms=" + std::to_string(elapsedMs(begun)) + " " +
         platform::errorText(failure) + " stack=");
    std::rethrow_exception(failure);
  }
  log_("Bootstrap: " + name + " done elapsed_ms=" + std::to_string(elapsedMs(begun)));
}

void BootstrapTimingRecorder::finish() {
  if (finished_ || !started_) return;
  finished_ = true;
  log_("Bootstrap: ready_before_run_app total_elapsed_ms=" + std::to_string(elapsedMs(*started_)));
}

bool hasDesktopLoginArgument(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--vantorell-login") != arguments.end();
}

void _startDeferredAppleStartupTasks(const std::function<void(std::string_view)>& log) {
  log("Bootstrap: apple_storekit_startup skipped platform=linux");
}

base::async::Future<std::shared_ptr<base::state::ProviderContainer>> bootstrap(
    BootstrapDependencies deps) {
  const auto& log = deps.log;
  deps.initDiagLog();
  BootstrapTimingRecorder recorder(log);
  recorder.start();
  // Installed before the first co_await, so an uncaught error during the environment load already
  // reaches the log.
  deps.installPlatformErrorHook();

  // Empty until validation has passed. Code after the try block can dereference it, because a
  // failed load or validation leaves by rethrow.
  std::optional<platform::AppEnvironment> env;
  try {
    co_await recorder.run("load_environment", [&]() -> base::async::Future<void> {
      log("Bootstrap: load environment begin");
      platform::AppEnvironment loaded = co_await deps.loadEnvironment();
      log("Bootstrap: load environment done flavor=" + loaded.flavor() +
          " api=" + loaded.apiBaseUrl());
      loaded.validateForBootstrap();
      log("Bootstrap: environment validation passed");
      env = std::move(loaded);
    });
  } catch (...) {
    // The recorder has already logged the same error with its elapsed time. This second line
    // follows it, and the rethrow stops start-up with no vault or bridge made.
    log("Bootstrap: load/validate FAILED " + platform::errorText(std::current_exception()) +
        " stack=");
    throw;
  }
  // Has to wait for the environment, which decides the root log level.
  configureLogging(*env, log);
  log("Bootstrap: flavor=" + env->flavor() + " api=" + env->apiBaseUrl() +
      " web=" + env->effectiveWebBaseUrl() + " channel=" + env->channel());
  log("DevLogin: hasCode=" + flag(env->hasDevLoginShortcut()) +
      " hasTestFixture=" + flag(env->hasTestFixtureLogin()) + " partialTestFixture=" +
      flag(env->hasPartialTestFixtureLogin()) + " auto=" + flag(env->shouldAutoDevLogin()) +
      " deviceId=" + _redactedBootstrapValue(build_settings::kDevDeviceId));

  std::shared_ptr<secure_storage::SecureVault> vault;
  co_await recorder.run("create_secure_vault", [&]() -> base::async::Future<void> {
    vault = deps.createVault();
    log("Vault ready");
    // Nothing is awaited here; the co_return makes the lambda a coroutine, which is what produces
    // its Future<void>.
    co_return;
  });
  std::shared_ptr<tunnel::TunnelHostBridge> bridge;
  co_await recorder.run("create_tunnel_bridge", [&]() -> base::async::Future<void> {
    bridge = deps.createBridge();
    co_return;
  });
  co_await recorder.run("prime_notification_context", [&]() -> base::async::Future<void> {
    // Caught inside the step, so the recorder sees a success: it logs the step as done and
    // start-up carries on without the primed context.
    try {
      co_await deps.primeNotificationContext(*bridge);
    } catch (...) {
      log("TunnelBridge notification context prime failed: " +
          platform::errorText(std::current_exception()) + " stack=");
    }
  });
  log("TunnelBridge ready");

  auto observers = providerObserversFor(*env);
  deps.installFrameworkErrorHook();
  deps.installFrameTimingMonitor();
  // Called before the container is built, so the logged total leaves out the container and the
  // root view.
  recorder.finish();

  std::vector<base::state::Override> overrides = {
      appEnvironmentProvider.overrideWithValue(*env),
      settings::desktopLoginLaunchProvider.overrideWithValue(
          hasDesktopLoginArgument(deps.arguments)),
      // The broker reads a sign-in callback or e-mail-trial link the client was started with.
      session::browser_auth_broker::entryArgumentsProvider.overrideWithValue(deps.arguments),
      secureVaultProvider.overrideWithValue(vault),
      tunnel::tunnelHostBridgeProvider.overrideWith(
          [bridge](base::state::Ref& ref) -> std::shared_ptr<tunnel::TunnelHostBridge> {
            // Registered when the provider is created. Both lambdas hold the bridge, so it is
            // still alive when the provider is disposed.
            ref.onDispose([bridge] { bridge->dispose(); });
            return bridge;
          }),
  };
  // The tunnel host's remaining overrides: the platform's reconnect authority and the machine's
  // device metadata.
  for (auto& o : deps.tunnelHostOverrides()) {
    // Providers are told apart by address. An override of the bridge provider from this list is
    // dropped, so the container keeps the bridge that was created and primed above.
    if (o.provider != &tunnel::tunnelHostBridgeProvider) overrides.push_back(std::move(o));
  }
  // Optional, unlike the other callbacks, which are called without a check.
  if (deps.engineOverrides) {
    for (auto& o : deps.engineOverrides()) overrides.push_back(std::move(o));
  }
  auto container = std::make_shared<base::state::ProviderContainer>(
      std::move(overrides), std::move(observers), base::state::neverRetry());
  // Comes before attachRoot, so errors raised while the root view goes up can already be sent to
  // the sink.
  deps.installObservabilitySink(*container);
  deps.attachRoot(container);
  _startDeferredAppleStartupTasks(log);
  co_return container;
}

namespace {

// The engine's lifecycle of the window as the client's settings read it.
class EngineLifecycleEvents final : public settings::AppLifecycleEvents {
 public:
  // Keeps a reference only, so the engine's lifecycle must outlive this adapter.
  explicit EngineLifecycleEvents(engine::AppLifecycle& lifecycle) : lifecycle_(lifecycle) {}
  std::optional<settings::AppLifecycleState> lastState() const override {
    return convert(lifecycle_.state());
  }
  int addListener(std::function<void(settings::AppLifecycleState)> listener) override {
    // The wrapper translates each state before the listener sees it. The id is the engine's own,
    // so removeListener can pass it straight back.
    return lifecycle_.addListener(
        [listener](engine::AppLifecycleState s) { listener(convert(s)); });
  }
  void removeListener(int id) override { lifecycle_.removeListener(id); }

 private:
  static settings::AppLifecycleState convert(engine::AppLifecycleState s) {
    switch (s) {
      case engine::AppLifecycleState::kResumed:
        return settings::AppLifecycleState::resumed;
      case engine::AppLifecycleState::kInactive:
        return settings::AppLifecycleState::inactive;
      case engine::AppLifecycleState::kHidden:
        return settings::AppLifecycleState::hidden;
      case engine::AppLifecycleState::kPaused:
        return settings::AppLifecycleState::paused;
      case engine::AppLifecycleState::kDetached:
        return settings::AppLifecycleState::detached;
    }
    // Reached only by a value outside the listed states, which then counts as detached. With no
    // default in the switch, compilers can warn when a state is added.
    return settings::AppLifecycleState::detached;
  }
  engine::AppLifecycle& lifecycle_;
};

}  // namespace

// The callbacks refer to the engine and its messenger without owning them, so the engine must
// outlive the returned struct.
BootstrapDependencies programBootstrapDependencies(engine::EngineContext& engine) {
  BootstrapDependencies d;
  // Lambdas that capture this reference refer to the messenger itself, not to a local of this
  // function, so they still work after the return.
  engine::BinaryMessenger& messenger = engine.messenger();
  d.arguments = engine.entryArguments();
  d.messenger = &messenger;
  d.engineOverrides = [&engine] {
    return std::vector<base::state::Override>{
        settings::appLifecycleEventsProvider.overrideWithValue(
            std::shared_ptr<settings::AppLifecycleEvents>(
                std::make_shared<EngineLifecycleEvents>(engine.lifecycle())))};
  };
  d.initDiagLog = [] { platform::initDiagLog(); };
  d.log = [](std::string_view line) { platform::diagLog(line); };
  d.loadEnvironment = [] { return platform::AppEnvironment::load(); };
  d.createVault = [&messenger]() -> std::shared_ptr<secure_storage::SecureVault> {
    return std::make_shared<secure_storage::PlatformSecureVault>(
        secure_storage::makeChannelSecureStorage(messenger));
  };
  d.createBridge = [&messenger]() -> std::shared_ptr<tunnel::TunnelHostBridge> {
    return tunnel::createLinuxTunnelHostBridge(
        messenger, std::make_shared<tunnel::EngineDaemonChannel>(messenger),
        tunnel::linuxNativeReconnectAuthority());
  };
  d.primeNotificationContext = [](tunnel::TunnelHostBridge& bridge) {
    // Only a HostChannelTunnelBridge is primed; another kind of bridge gets a ready future, so the
    // step has nothing to do.
    if (auto* host = dynamic_cast<tunnel::HostChannelTunnelBridge*>(&bridge)) {
      return host->primeNotificationSessionContext();
    }
    return base::async::Future<void>::ready();
  };
  d.installPlatformErrorHook = [] {
    installPlatformErrorHook([](std::string_view line) { platform::diagLog(line); });
  };
  d.tunnelHostOverrides = [&messenger] { return tunnelHostOverrides(messenger); };
  d.installObservabilitySink = [](base::state::ProviderContainer& c) {
    globalObservability().install(c);
  };
  return d;
}

}  // namespace clientcore::bootstrap
