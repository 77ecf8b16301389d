// The objects behind the interfaces start-up calls.

#include "client/src/features/vpn/application/auto_connect_coordinator.h"
#include "client/src/features/vpn/application/quick_connect_intent_coordinator.h"
#include "client/src/features/vpn/application/release_smoke_checks.h"
#include "client/src/features/vpn/application/release_smoke_selection.h"
#include "client/src/features/vpn/application/release_smoke_start.h"

namespace clientcore::vpn {

namespace {

// The runners a lab switches on through the process environment, over the app's own container.
class EnvironmentReleaseSmokeRunners final : public ReleaseSmokeRunners {
 public:
  explicit EnvironmentReleaseSmokeRunners(base::state::ProviderContainer& container)
      : container_(container) {}
  void validateSelection() override {
    smoke::validateNativeReleaseSmokeSelection(smoke::processEnvironment());
  }
  bool startStableIfSelected() override {
    return smoke::maybeStartNativeStableReleaseSmoke(container_, smoke::processEnvironment(),
                                                     suppressAutoConnect);
  }
  bool startAmneziaWgIfSelected() override {
    return smoke::maybeStartNativeAwgReleaseSmoke(container_, smoke::processEnvironment(),
                                                  suppressAutoConnect);
  }

 private:
  // The auto-connect coordinator here does nothing yet, so there is nothing to hold back.
  static void suppressAutoConnect() {}
  base::state::ProviderContainer& container_;
};

}  // namespace

const base::state::Provider<std::shared_ptr<AutoConnectCoordinator>> autoConnectCoordinatorProvider(
    "autoConnectCoordinatorProvider",
    [](base::state::Ref&) { return std::make_shared<AutoConnectCoordinator>(); });

const base::state::Provider<std::shared_ptr<QuickConnectIntentCoordinator>>
    quickConnectIntentCoordinatorProvider(
        "quickConnectIntentCoordinatorProvider",
        [](base::state::Ref&) { return std::make_shared<QuickConnectIntentCoordinator>(); });

const base::state::Provider<std::shared_ptr<ReleaseSmokeRunners>> releaseSmokeRunnersProvider(
    "releaseSmokeRunnersProvider",
    [](base::state::Ref& ref) -> std::shared_ptr<ReleaseSmokeRunners> {
      return std::make_shared<EnvironmentReleaseSmokeRunners>(ref.container());
    });

}  // namespace clientcore::vpn
