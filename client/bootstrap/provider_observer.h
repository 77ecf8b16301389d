#pragma once

#include <string_view>

#include "base/state/provider_container.h"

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

}  // namespace clientcore::bootstrap
