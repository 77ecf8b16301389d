#pragma once

// The checks that decide whether a model may run: each returns success or one error whose
// message is decided by the first failing rule.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "native/shared/desktopruntime/runtime_config.h"
#include "native/shared/profilerules/profilerules.h"

namespace desktopruntime {

// Engine validations.
base::Status ValidateForXray(const RuntimeConfig& cfg);
base::Status ValidateForAWG(const RuntimeConfig& cfg);

// The private-profile rules both engine validations defer to for a private profile.
base::Status validatePrivateProfile(const RuntimeConfig& cfg, std::string_view protocol);

// Server and REALITY rules.
base::Status validateSharedServer(const RuntimeConfig& cfg);
base::Status validateXrayRealityConfig(const std::optional<XrayConfig>& xray);
// The server-name rule is shared with the client's import.
using profilerules::isSafeRealityServerName;
bool isSupportedXrayFingerprint(std::string_view text);
base::Status validateXrayRealityTransport(const XrayTransportConfig& transport);
base::Status validateXrayFragment(const std::optional<XrayFragmentConfig>& fragment,
                                  std::string_view flow, const XrayTransportConfig& transport);
base::Status validateCanonicalNumericOrRange(std::string_view value, int64_t lowest,
                                             int64_t highest, size_t longest,
                                             std::string_view name);
struct CanonicalInt {
  int64_t value = 0;
  bool canonical = false;
};
CanonicalInt parseCanonicalDecimalInt(std::string_view text);

// DNS, survivability and leak defence.
base::Status validateDNSLeakDefense(const RuntimeConfig& cfg);
base::Status validatePlatformLeakDefense(const RuntimeConfig& cfg);
base::Status validateDNSSurvivability(const RuntimeConfig& cfg, bool strictDNS,
                                      bool plaintextAllowed);
bool isSafeEncryptedDNSResolverURL(std::string_view text);
bool isSafeDNSProbeHostname(std::string_view text);
base::Status ValidateNativeTUNDNS(const std::vector<std::string>& servers);

// Routing policy.
base::Status validateRoutingMode(const RuntimeConfig& cfg);
base::Status validateDomesticBypassSelectors(const RuntimeConfig& cfg);
base::Status validateRoutingGeoAssets(const RuntimeConfig& cfg);
base::Status validateAppSplitTunnelRules(const RuntimeConfig& cfg);

struct WindowsProcessRulePlanResult {
  std::string Mode;  // "none", "exclude_only" or "include_only"
  std::vector<std::string> Paths;
};
base::Result<WindowsProcessRulePlanResult> WindowsProcessRulePlan(
    const AppSplitTunnelConfig& rules);
base::Result<std::vector<std::string>> NormalizedWindowsExecutablePaths(
    const AppSplitTunnelConfig& rules);
base::Result<std::string> NormalizeWindowsExecutablePath(std::string_view text);
base::Result<std::string> normalizeWindowsDriveExecutablePath(std::string_view text);

base::Result<std::chrono::sys_seconds> parseRoutingAssetTime(std::string_view value,
                                                             std::string_view name);
// The canonical download URL of a routing asset version.
std::string routingAssetURL(std::string_view assetSetID, int64_t version);
bool isSafeHTTPSAssetURL(std::string_view text);
bool isSHA256Hex(std::string_view text);

// The managed routing-asset download host; a build setting.
#ifndef VANTORELL_ROUTING_ASSET_HOST
#define VANTORELL_ROUTING_ASSET_HOST "assets.vantorell.net"
#endif
inline constexpr std::string_view kRoutingAssetHost = VANTORELL_ROUTING_ASSET_HOST;

}  // namespace desktopruntime
