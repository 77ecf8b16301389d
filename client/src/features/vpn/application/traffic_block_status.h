#pragma once

// Whether traffic outside the VPN is blocked (the kill switch): what the settings ask for, what
// the host reports in force and by which mechanism. The settings and diagnostics screens show it;
// diagnostics exports its JSON form.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/core/tunnel/vpn_platform_contract.h"

namespace clientcore::vpn {

enum class TrafficBlockStatusValue { effective, requested, disabled, unavailable };

enum class TrafficBlockMechanism {
  androidLockdown,
  appleIncludeAllNetworks,
  macosPfFirewall,
  windowsNativeEnforcement,
  linuxNftables,
  unsupported,
};

// "effective", "requested", "disabled", "unavailable".
std::string_view wireName(TrafficBlockStatusValue value);
// "android_lockdown", ..., "linux_nftables", "unsupported".
std::string_view wireName(TrafficBlockMechanism mechanism);
// "TrafficBlockStatusValue.effective", "TrafficBlockMechanism.linuxNftables".
std::string toString(TrafficBlockStatusValue value);
std::string toString(TrafficBlockMechanism mechanism);

struct TrafficBlockStatus {
  tunnel::VpnPlatformKind platform = tunnel::VpnPlatformKind::linux;
  TrafficBlockStatusValue status = TrafficBlockStatusValue::disabled;
  TrafficBlockMechanism mechanism = TrafficBlockMechanism::linuxNftables;
  bool requested = false;
  // A tunnel snapshot was known when the status was derived.
  bool statusAvailable = false;
  bool killSwitchArmed = false;
  std::optional<bool> alwaysOnEnabled;
  std::optional<bool> lockdownEnabled;
  std::optional<bool> includeAllNetworksEnabled;
  bool lanBypassAllowed = false;

  bool effective() const { return status == TrafficBlockStatusValue::effective; }
  // Members in a fixed order; absent optionals are null.
  base::json::Json toJson() const;

  friend bool operator==(const TrafficBlockStatus&, const TrafficBlockStatus&) = default;
};

// The host's armed kill switch wins over the settings; without a snapshot only the request is
// known. Never unavailable on this platform.
TrafficBlockStatus deriveTrafficBlockStatus(bool lanAccessAllowed,
                                            const std::optional<tunnel::TunnelSnapshot>& snapshot,
                                            bool blockingRequested);

std::string localizedTrafficBlockValue(const l10n::AppLocalizations& texts,
                                       const TrafficBlockStatus& status);
// What stops working without the VPN.
std::string localizedTrafficBlockScope(const l10n::AppLocalizations& texts,
                                       const TrafficBlockStatus& status);
// The scope phrase while blocking is effective or requested, nothing while it is off, and the
// "not available" sentence only where the platform has no mechanism.
std::optional<std::string> localizedTrafficBlockSubtitle(const l10n::AppLocalizations& texts,
                                                         const TrafficBlockStatus& status);
std::string localizedDiagnosticsCapabilityLine(const l10n::AppLocalizations& texts);

}  // namespace clientcore::vpn
