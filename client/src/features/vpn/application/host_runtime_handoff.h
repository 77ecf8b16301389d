#pragma once

// The host runtime handoff: the runtime bundle wrapped with the user's local choices, as the
// host bridge receives it. A signed bundle's text is never edited; an unsigned one is edited in
// place. Pure: the controller supplies the time, the settings and the prepared routing asset.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/runtime/runtime_config.h"
#include "client/src/features/settings/data/settings_snapshot.h"
#include "client/src/features/vpn/data/routing_asset_prepare_result.h"

namespace clientcore::vpn {

inline constexpr const char* kHostRuntimeHandoffSchema = "vantorell.host-runtime-handoff.v1";

// Call and web domains whose media must leave with the real address.
const std::vector<std::string>& voipRealIpDomains();

// Local rules held beside a signed bundle, for the handoff.
struct LocalRuntimeRules {
  std::optional<base::json::Json> appRules;
  std::optional<base::json::Json> siteRules;
};

// Whole milliseconds since the epoch, rounded toward minus infinity.
int64_t epochMillisFloor(base::time::UtcMicros t);

// Edits an unsigned bundle for the user's choices, or holds them in `held` for a signed one.
// Never fails: a text it cannot read comes back unchanged.
std::string _applyLocalRuntimeBundleOverrides(const std::string& bundleText,
                                              const settings::SettingsSnapshot& settings,
                                              LocalRuntimeRules& held);
// Checks the bundle for the host (expiry at `now`, smart-routing material) and writes an unsigned
// one's canonical form; FormatException when it cannot run.
std::string _normalizeRuntimeBundleForHost(const std::string& bundleText,
                                           base::time::UtcMicros admissionTime,
                                           base::time::UtcMicros now);
base::json::Json _nativeProofRequirementsForHost(const runtime::RuntimeConfig& config,
                                                 std::string_view platform);
std::string _wrapVerifiedRoutingAssetForHost(const std::string& bundleText,
                                             const RoutingAssetPrepareResult& asset,
                                             std::string_view platform);
std::string _hostHandoffForSignedBundle(const std::string& text,
                                        base::time::UtcMicros admissionTime,
                                        const LocalRuntimeRules& held);
// Whether the kill switch proof is asked of the host for this platform and setting.
bool killSwitchProofRequired(settings::KillSwitchMode mode, std::string_view platform,
                             runtime::RoutingMode runtimeMode);

// The last steps of the managed handoff: `wrapped` is the (possibly already wrapped) bundle text
// and `config` the runtime it carries.
std::string _finishManagedHandoff(const std::string& wrapped, const runtime::RuntimeConfig& config,
                                  const settings::SettingsSnapshot& settings,
                                  base::time::UtcMicros admissionTime, std::string_view platform);

}  // namespace clientcore::vpn
