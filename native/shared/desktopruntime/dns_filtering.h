#pragma once

// The ad-filtering DNS profile a bundle may carry under dns.filtering. Every failure has the one
// message "invalid dns.filtering".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime {

// An empty text (the member was absent) gives no profile; anything else is read tolerantly and
// validated.
base::Result<std::optional<DNSFiltering>> ParseDNSFiltering(std::string_view raw);

base::Status Validate(const std::optional<DNSFiltering>& filtering);

// Resolvers of the fallback groups must be among the runtime's own secure resolvers, and no host
// may serve twice.
base::Status ValidateBaselineServers(const std::optional<DNSFiltering>& filtering,
                                     const std::vector<std::string>& secureServers);

}  // namespace desktopruntime
