#pragma once

// Steps both engine validations run in the same way.

#include "base/error.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime {

// A managed model has no source, no private profile id and no WireGuard block.
base::Status validateManagedSource(const RuntimeConfig& cfg);
// Routing mode, domestic bypass selectors, geo assets and application rules, in this order.
base::Status validateRoutingPolicy(const RuntimeConfig& cfg);
base::Status validatePolicyMTU(const RuntimeConfig& cfg);

}  // namespace desktopruntime
