#pragma once

#include <set>
#include <string>

#include "base/state/providers.h"

namespace clientcore::tunnel {

// The capability names the tunnel host reports in the "host_capabilities" list of its
// diagnostics export; the empty set whenever the export cannot be read. Never fails.
extern const base::state::FutureProvider<std::set<std::string>> tunnelRuntimeCapabilitiesProvider;

}  // namespace clientcore::tunnel
