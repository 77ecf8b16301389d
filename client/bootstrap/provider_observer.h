#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/state/provider_container.h"
#include "client/src/core/platform/app_environment.h"

namespace clientcore::bootstrap {

inline constexpr std::string_view kProviderLogName = "VantorellProviders";

// Logs the life of every provider to the developer log (never to the console or the diagnostic
// log file); installed only in builds that are not production builds.
class VantorellProviderObserver final : public base::state::ProviderObserver {
 public:
  void didAddProvider(const base::state::ProviderBase& p, base::state::ProviderContainer&) override;
  void didUpdateProvider(const base::state::ProviderBase& p,
                         base::state::ProviderContainer&) override;
  void didDisposeProvider(const base::state::ProviderBase& p,
                          base::state::ProviderContainer&) override;
  void providerDidFail(const base::state::ProviderBase& p, std::exception_ptr error,
                       base::state::ProviderContainer&) override;
};

// The container's observers for this build: one VantorellProviderObserver unless the flavor is
// production, where provider activity is not logged at all.
std::vector<std::shared_ptr<base::state::ProviderObserver>> providerObserversFor(
    const platform::AppEnvironment& environment);

}  // namespace clientcore::bootstrap
