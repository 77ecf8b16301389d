/*
 * Checks the source, routing and MTU of a runtime configuration, each function returning an error
 * or an ok status.
 */
#include "native/shared/desktopruntime/engine_checks.h"

#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {

base::Status validateManagedSource(const RuntimeConfig& cfg) {
  if (!cfg.Source.empty() || !cfg.PrivateProfileID.empty() || cfg.WireGuard) {
    return base::Error("runtime_source_invalid");
  }
  return {};
}

base::Status validateRoutingPolicy(const RuntimeConfig& cfg) {
  // The first failure is returned and the later checks are not run.
  if (base::Status s = validateRoutingMode(cfg); !s.ok()) return s;
  if (base::Status s = validateDomesticBypassSelectors(cfg); !s.ok()) return s;
  if (base::Status s = validateRoutingGeoAssets(cfg); !s.ok()) return s;
  return validateAppSplitTunnelRules(cfg);
}

base::Status validatePolicyMTU(const RuntimeConfig& cfg) {
  // Both limits are allowed: 576 and 9000 pass, while 575, 9001 and 0 fail.
  if (cfg.Policy.MTU < 576 || cfg.Policy.MTU > 9000) {
    return base::Error("policy mtu must be between 576 and 9000");
  }
  return {};
}

}  // namespace desktopruntime
