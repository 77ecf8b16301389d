// The default objects of the interfaces start-up calls before controller intake lands.

#include "client/src/features/vpn/application/auto_connect_coordinator.h"
#include "client/src/features/vpn/application/quick_connect_intent_coordinator.h"
#include "client/src/features/vpn/application/release_smoke_selection.h"

namespace clientcore::vpn {

const base::state::Provider<std::shared_ptr<AutoConnectCoordinator>> autoConnectCoordinatorProvider(
    "autoConnectCoordinatorProvider",
    [](base::state::Ref&) { return std::make_shared<AutoConnectCoordinator>(); });

const base::state::Provider<std::shared_ptr<QuickConnectIntentCoordinator>>
    quickConnectIntentCoordinatorProvider(
        "quickConnectIntentCoordinatorProvider",
        [](base::state::Ref&) { return std::make_shared<QuickConnectIntentCoordinator>(); });

const base::state::Provider<std::shared_ptr<ReleaseSmokeRunners>> releaseSmokeRunnersProvider(
    "releaseSmokeRunnersProvider",
    [](base::state::Ref&) { return std::make_shared<ReleaseSmokeRunners>(); });

}  // namespace clientcore::vpn
