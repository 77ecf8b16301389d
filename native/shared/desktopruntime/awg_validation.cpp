/*
 * Decides whether a runtime configuration may start over AmneziaWG. A private-profile source is
 * handed to its own validator and returns at once; other sources run through ordered checks, and
 * the first failure is the result. The order matters at the end: the presence check on AWG has to
 * precede the final call, which dereferences it.
 */
#include "base/net/ip.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/awg_config.h"
#include "native/shared/desktopruntime/dns_filtering.h"
#include "native/shared/desktopruntime/engine_checks.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {

using base::Error;
using base::Status;
using base::text::quote;

Status ValidateForAWG(const RuntimeConfig& cfg) {
  // 1.
  if (cfg.Source == kRuntimeSourcePrivateProfile) return validatePrivateProfile(cfg, "amneziawg");
  // 2.
  if (Status s = validateManagedSource(cfg); !s.ok()) return s;
  // 3.
  if (cfg.Schema != kRuntimeSchemaV1) return Error("unsupported runtime schema: " + cfg.Schema);
  // 4.
  if (cfg.Protocol != "amneziawg") {
    return Error("runtime protocol " + quote(cfg.Protocol) + " is not supported by AWG adapter");
  }
  // 5.
  if (!cfg.AWG) return Error("awg configuration is required");
  if (cfg.Xray) return Error("xray configuration must not be present for awg runtime");
  // 6.
  if (Status s = validateSharedServer(cfg); !s.ok()) return s;
  // 7.
  if (Status s = validateRoutingPolicy(cfg); !s.ok()) return s;
  // 8.
  if (Status s = validatePolicyMTU(cfg); !s.ok()) return s;
  // 9.
  if (Status s = validateDNSLeakDefense(cfg); !s.ok()) return s;
  // 10.
  const std::vector<std::string> allowed = cfg.AllowedIPsOrDefault();
  if (allowed.empty()) return Error("awg allowed_ips are required for smart tunnel routing");
  for (const auto& entry : allowed) {
    auto prefix = base::net::IpPrefix::parse(entry);
    if (!prefix.ok()) {
      return Error::wrap("invalid allowed ip " + quote(entry) + ": " + prefix.error().message(),
                         prefix.error());
    }
  }
  // 11.
  if (cfg.IsSmartAWG()) {
    // One mismatch among the three is enough to refuse, and the shared code does not tell which it
    // was.
    if (!cfg.Policy.KillSwitch || cfg.WindowsNativeTUN || cfg.Routing.IPv6) {
      return Error("awg_smart_policy_unsupported");
    }
    if (cfg.DNS.Filtering) {
      if (Status s = Validate(cfg.DNS.Filtering); !s.ok()) return s;
    }
    if (cfg.DNS.XrayServerEntries().empty()) return Error("awg_smart_dns_required");
  }
  // 12.
  return validate(*cfg.AWG, AWGMode::kNormal);
}

}  // namespace desktopruntime
