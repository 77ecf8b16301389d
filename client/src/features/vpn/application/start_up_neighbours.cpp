// The release smoke runners start-up starts, over the app's own container.

#include "client/src/features/vpn/application/auto_connect_coordinator.h"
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
                                                     suppressAutoConnect());
  }
  bool startAmneziaWgIfSelected() override {
    return smoke::maybeStartNativeAwgReleaseSmoke(container_, smoke::processEnvironment(),
                                                  suppressAutoConnect());
  }

 private:
  // A run owns the tunnel: no automatic connect may start beside it.
  std::function<void()> suppressAutoConnect() {
    return [&container = container_] {
      try {
        container.read(autoConnectCoordinatorProvider)->suppressForProcess();
      } catch (...) {
        // A coordinator that could not be built connects nothing; start-up printed why.
      }
    };
  }
  base::state::ProviderContainer& container_;
};

}  // namespace

const base::state::Provider<std::shared_ptr<ReleaseSmokeRunners>> releaseSmokeRunnersProvider(
    "releaseSmokeRunnersProvider",
    [](base::state::Ref& ref) -> std::shared_ptr<ReleaseSmokeRunners> {
      return std::make_shared<EnvironmentReleaseSmokeRunners>(ref.container());
    });

}  // namespace clientcore::vpn
