#pragma once

// Starting the release smoke runners from the root view: each runs at most once per process, over
// the same session, controller, bridge, coordinator and settings a user's actions reach.

#include <functional>
#include <memory>

#include "base/state/provider_container.h"
#include "client/src/features/vpn/application/release_smoke_runners.h"

namespace clientcore::vpn::smoke {

// The runners' world read through one provider container.
std::shared_ptr<SmokeWorld> providerSmokeWorld(base::state::ProviderContainer& container,
                                               HttpClientFactory httpClientFactory);

// Each answers false while its runner is off, true when this process already started it; else it
// marks it started, suppresses auto-connect for the process (suppressAutoConnect), starts the run
// without waiting for it and answers true. The stable one validates the selection first.
bool maybeStartNativeAwgReleaseSmoke(base::state::ProviderContainer& container,
                                     const Environment& env,
                                     const std::function<void()>& suppressAutoConnect);
bool maybeStartNativeStableReleaseSmoke(base::state::ProviderContainer& container,
                                        const Environment& env,
                                        const std::function<void()>& suppressAutoConnect);

}  // namespace clientcore::vpn::smoke
