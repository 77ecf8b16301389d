#pragma once

// The client's start-up: log, environment, vault, tunnel bridge and the one provider container,
// then the root view. Every step is timed on the loop's monotonic clock and logged.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/app_environment.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "engine/binary_messenger.h"
#include "engine/engine_context.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::bootstrap {

// "<none>" for a blank text, else "<present:N>" with the trimmed length.
std::string _redactedBootstrapValue(std::string_view value);

// Times each start-up step and the whole start-up.
class BootstrapTimingRecorder {
 public:
  explicit BootstrapTimingRecorder(std::function<void(std::string_view)> log)
      : log_(std::move(log)) {}
  void start();
  // Runs one step, logging its time; a failure is logged and passed on. Results travel through
  // what the step captures.
  base::async::Future<void> run(std::string name, std::function<base::async::Future<void>()> step);
  void finish();

 private:
  int64_t elapsedMs(base::async::TimePoint since) const;
  std::function<void(std::string_view)> log_;
  std::optional<base::async::TimePoint> started_;
  bool finished_ = false;
};

// What start-up reaches outside itself, so tests can fake it.
struct BootstrapDependencies {
  std::vector<std::string> arguments;
  engine::BinaryMessenger* messenger = nullptr;
  std::function<void()> initDiagLog;
  std::function<void(std::string_view)> log;
  std::function<base::async::Future<platform::AppEnvironment>()> loadEnvironment;
  std::function<std::shared_ptr<secure_storage::SecureVault>()> createVault;
  std::function<std::shared_ptr<tunnel::TunnelHostBridge>()> createBridge;
  // Awaits the bridge's notification-context prime.
  std::function<base::async::Future<void>(tunnel::TunnelHostBridge&)> primeNotificationContext;
  std::function<void()> installPlatformErrorHook;
  std::function<void()> installFrameworkErrorHook;
  std::function<void()> installFrameTimingMonitor;
  // The overrides start-up adds for the tunnel host besides the bridge itself.
  std::function<std::vector<base::state::Override>()> tunnelHostOverrides;
  // The engine's lifecycle events for the window.
  std::function<std::vector<base::state::Override>()> engineOverrides;
  std::function<void(base::state::ProviderContainer&)> installObservabilitySink;
  // Step 18: puts the root view over the container.
  std::function<void(std::shared_ptr<base::state::ProviderContainer>)> attachRoot;
};

// The dependencies of the real program, over the engine's messenger.
BootstrapDependencies programBootstrapDependencies(engine::EngineContext& engine);

// Whether the arguments hold "--vantorell-login" as one whole element.
bool hasDesktopLoginArgument(const std::vector<std::string>& arguments);

// Completes with the container once the root view is attached.
base::async::Future<std::shared_ptr<base::state::ProviderContainer>> bootstrap(
    BootstrapDependencies deps);

void _startDeferredAppleStartupTasks(const std::function<void(std::string_view)>& log);

}  // namespace clientcore::bootstrap
