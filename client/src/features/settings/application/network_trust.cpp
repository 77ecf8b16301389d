/*
 * Loads the network trust policy, stores the auto-connect switch, and works out when networks may
 * be sampled or monitored. Writes go through a serial queue and end by invalidating the stored
 * flag's provider, which is then read afresh and feeds the sampling decision. Two notifiers turn
 * app lifecycle events into booleans, starting from the last known event and then following a
 * listener. The event source has no default, so it must be overridden before either notifier is
 * read.
 */
#include "client/src/features/settings/application/network_trust.h"

#include <string>
#include <utility>

#include "base/async/errors.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/settings/data/settings_repository.h"

namespace clientcore::settings {

namespace {

using base::async::Future;
using base::state::AsyncValue;
using base::state::Ref;
using network::NetworkTrustPolicy;

// Follows the lifecycle events for as long as the provider state lives.
template <typename Apply>
std::optional<AppLifecycleState> followLifecycle(Ref& ref, Apply apply) {
  std::shared_ptr<AppLifecycleEvents> events = ref.watch(appLifecycleEventsProvider);
  int id = events->addListener(std::move(apply));
  // The listeners passed in capture their notifier's this, so they have to be removed when the
  // state is disposed. Capturing events keeps the source alive until then.
  ref.onDispose([events, id] { events->removeListener(id); });
  return events->lastState();
}

}  // namespace

const base::state::Provider<std::shared_ptr<AppLifecycleEvents>> appLifecycleEventsProvider(
    "appLifecycleEventsProvider", [](Ref&) -> std::shared_ptr<AppLifecycleEvents> {
      throw base::async::UnimplementedError("Override in bootstrap()");
    });

Future<NetworkTrustPolicy> NetworkTrustController::build(Ref& ref) {
  return ref.watch(settingsRepositoryProvider)->loadNetworkTrustPolicy();
}

Future<void> NetworkTrustController::setAutoConnectEnabled(bool enabled) {
  std::weak_ptr<NetworkTrustController> self = weak_from_this();
  return _serialize([self, enabled] { return applyAutoConnect(self, enabled); });
}

Future<void> NetworkTrustController::_serialize(std::function<Future<void>()> operation) {
  // Running writes one at a time keeps two quick switches from reaching the repository out of
  // order.
  return chain_.enqueue<void>(std::move(operation));
}

Future<void> NetworkTrustController::applyAutoConnect(std::weak_ptr<NetworkTrustController> self,
                                                      bool enabled) {
  std::shared_ptr<SettingsRepository> repository;
  if (auto controller = self.lock()) {
    repository = controller->ref().read(settingsRepositoryProvider);
  }
  // If the controller has gone before its turn, nothing is written and the future still completes
  // without an error.
  if (!repository) co_return;
  Future<void> write = repository->setAutoConnect(enabled);
  // A failed write throws here, so the steps below are skipped and the caller gets the failure.
  co_await write;
  auto controller = self.lock();
  if (!controller) co_return;
  AsyncValue<NetworkTrustPolicy> current = controller->state();
  // A state without a value is left as it is.
  if (const NetworkTrustPolicy* policy = current.valueOrNull()) {
    controller->setState(AsyncValue<NetworkTrustPolicy>::data(*policy));
  }
  // The flag has its own provider, invalidated after the write so that the next read finds the new
  // value.
  controller->ref().invalidate(networkAutoConnectEnabledProvider);
}

const base::state::AsyncNotifierProvider<NetworkTrustController> networkTrustPolicyProvider(
    "networkTrustPolicyProvider");

const base::state::FutureProvider<bool> networkAutoConnectEnabledProvider(
    "networkAutoConnectEnabledProvider",
    [](Ref& ref) { return ref.watch(settingsRepositoryProvider)->readAutoConnectEnabled(); });

const base::state::Provider<bool> networkAutoConnectSamplingEnabledProvider(
    "networkAutoConnectSamplingEnabledProvider", [](Ref& ref) {
      // Both are watched before the && below can stop early, so a change in either recomputes the
      // result.
      AsyncValue<bool> enabled = ref.watch(networkAutoConnectEnabledProvider);
      AsyncValue<NetworkTrustPolicy> policy = ref.watch(networkTrustPolicyProvider);
      auto settled = [](const auto& value) {
        // A value that is loading or has an error counts as off, and this check also guards the
        // dereferences below.
        return !value.isLoading() && !value.hasError() && value.hasValue();
      };
      return settled(enabled) && *enabled.valueOrNull() && settled(policy) &&
             !policy.valueOrNull()->autoConnectOn.empty();
    });

const base::state::Provider<std::chrono::milliseconds> physicalNetworkPollIntervalProvider(
    "physicalNetworkPollIntervalProvider",
    [](Ref&) { return std::chrono::milliseconds(std::chrono::seconds(5)); });

bool NetworkTrustAppLifecycle::build(Ref& ref) {
  auto state = followLifecycle(
      ref, [this](AppLifecycleState s) { setState(s == AppLifecycleState::resumed); });
  // Before the first event the state is empty, which compares unequal and gives false.
  return state == AppLifecycleState::resumed;
}

const base::state::NotifierProvider<NetworkTrustAppLifecycle> networkTrustAppResumedProvider(
    "networkTrustAppResumedProvider");

bool NetworkTrustAppNetworkMonitoring::build(Ref& ref) {
  std::string platformName = ref.watch(clientPlatformProvider);
  auto state = followLifecycle(
      ref, [this, platformName](AppLifecycleState s) { setState(_allowed(s, platformName)); });
  return _allowed(state, platformName);
}

// Resumed allows monitoring on any platform. Inactive and hidden allow it on the three desktop
// names alone, so hidden gives true for "linux" and false for "android". An empty state or another
// lifecycle value gives false.
bool NetworkTrustAppNetworkMonitoring::_allowed(std::optional<AppLifecycleState> state,
                                                std::string_view platform) {
  if (state == AppLifecycleState::resumed) return true;
  bool desktop = platform == "windows" || platform == "macos" || platform == "linux";
  return desktop && (state == AppLifecycleState::inactive || state == AppLifecycleState::hidden);
}

const base::state::NotifierProvider<NetworkTrustAppNetworkMonitoring>
    networkTrustAppNetworkMonitoringProvider("networkTrustAppNetworkMonitoringProvider");

}  // namespace clientcore::settings
