#pragma once

// The "routing" section of the Xray document: which traffic goes through the tunnel, which
// around it, and how the engine's and the DNS forwarder's own queries travel.

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "native/shared/desktopruntime/config/xray_options.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime::config {

// The runtime's domestic selectors as engine matchers. Rules (from a verified routing asset) and
// Domains/IPs are never both set.
struct domesticBypassMatchers {
  std::vector<std::string> Domains;  // "domain:" matchers
  std::vector<std::string> IPs;      // CIDR ranges
  std::vector<XrayRoutingRule> Rules;
  std::optional<desktopruntime::GeoRuleSets> GeoRuleSets;

  bool empty() const { return Domains.empty() && IPs.empty() && Rules.empty() && !GeoRuleSets; }
};

bool hasDomesticBypass(const RoutingConfig& routing);
domesticBypassMatchers buildDomesticBypassMatchers(const RoutingConfig& routing);

// {"domainStrategy": ..., "rules": [...]} without the forwarder and geo-bootstrap front rules.
base::json::Json buildRoutingConfig(const RuntimeConfig& cfg,
                                    const domesticBypassMatchers& matchers,
                                    const XrayCompileOptions& options);

// Puts the DNS forwarder's resolver rules and its loopback rule in front of the section's rules.
void addDNSForwarderRules(base::json::Json& routing, const RuntimeConfig& cfg,
                          int64_t forwarderPort);

// Puts the rule that carries the routing-asset origin through the tunnel before everything.
void addGeoBootstrapRule(base::json::Json& routing);

}  // namespace desktopruntime::config
