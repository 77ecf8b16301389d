/*
 * Works out whether traffic outside the VPN is blocked, then renders the answer as JSON for export
 * and as Russian or English text for the screens. deriveTrafficBlockStatus fills a plain value in
 * one go from the settings and the host's snapshot, and the other functions only read that value,
 * so they can be called in any order. The status decides the label and whether there is a
 * subtitle, while the LAN flag alone decides the scope wording.
 */
#include "client/src/features/vpn/application/traffic_block_status.h"

namespace clientcore::vpn {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added one. The return after it answers for a value outside the enumerators.
std::string_view wireName(TrafficBlockStatusValue value) {
  switch (value) {
    case TrafficBlockStatusValue::effective:
      return "effective";
    case TrafficBlockStatusValue::requested:
      return "requested";
    case TrafficBlockStatusValue::disabled:
      return "disabled";
    case TrafficBlockStatusValue::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

// The views point at string literals, which live for the whole program, so a caller may keep them.
std::string_view wireName(TrafficBlockMechanism mechanism) {
  switch (mechanism) {
    case TrafficBlockMechanism::androidLockdown:
      return "android_lockdown";
    case TrafficBlockMechanism::appleIncludeAllNetworks:
      return "apple_include_all_networks";
    case TrafficBlockMechanism::macosPfFirewall:
      return "macos_pf_firewall";
    case TrafficBlockMechanism::windowsNativeEnforcement:
      return "windows_native_enforcement";
    case TrafficBlockMechanism::linuxNftables:
      return "linux_nftables";
    case TrafficBlockMechanism::unsupported:
      return "unsupported";
  }
  return "unsupported";
}

// Works by prefixing because each status's wire name is spelled like its enumerator: effective
// gives "TrafficBlockStatusValue.effective".
std::string toString(TrafficBlockStatusValue value) {
  return "TrafficBlockStatusValue." + std::string(wireName(value));
}

// Spelled out case by case because the wire names are in snake case: prefixing would give
// "TrafficBlockMechanism.linux_nftables" instead of "TrafficBlockMechanism.linuxNftables".
std::string toString(TrafficBlockMechanism mechanism) {
  switch (mechanism) {
    case TrafficBlockMechanism::androidLockdown:
      return "TrafficBlockMechanism.androidLockdown";
    case TrafficBlockMechanism::appleIncludeAllNetworks:
      return "TrafficBlockMechanism.appleIncludeAllNetworks";
    case TrafficBlockMechanism::macosPfFirewall:
      return "TrafficBlockMechanism.macosPfFirewall";
    case TrafficBlockMechanism::windowsNativeEnforcement:
      return "TrafficBlockMechanism.windowsNativeEnforcement";
    case TrafficBlockMechanism::linuxNftables:
      return "TrafficBlockMechanism.linuxNftables";
    case TrafficBlockMechanism::unsupported:
      return "TrafficBlockMechanism.unsupported";
  }
  return "TrafficBlockMechanism.unsupported";
}

namespace {
// Keeps "false" and "not known" apart: an optional holding false is written as false, an empty one
// as null, and the key stays in both cases.
base::json::Json optionalBool(const std::optional<bool>& value) {
  return value ? base::json::Json(*value) : base::json::Json(nullptr);
}
}  // namespace

// The assignment order below is the exported member order, which the test compares as text. The
// platform field is not exported.
base::json::Json TrafficBlockStatus::toJson() const {
  base::json::Json o = base::json::Json::object();
  o["requested"] = requested;
  o["status"] = std::string(wireName(status));
  o["status_available"] = statusAvailable;
  // Computed from the status rather than stored, so the two members cannot disagree.
  o["effective"] = effective();
  o["mechanism"] = std::string(wireName(mechanism));
  o["kill_switch_armed"] = killSwitchArmed;
  o["always_on_enabled"] = optionalBool(alwaysOnEnabled);
  o["lockdown_enabled"] = optionalBool(lockdownEnabled);
  o["include_all_networks_enabled"] = optionalBool(includeAllNetworksEnabled);
  o["lan_bypass_allowed"] = lanBypassAllowed;
  // Depends on the LAN flag alone, as does localizedTrafficBlockScope; a change to one needs the
  // same change in the other.
  o["protected_traffic_scope"] =
      lanBypassAllowed ? "internet_except_lan" : "all_unprotected_traffic";
  return o;
}

TrafficBlockStatus deriveTrafficBlockStatus(bool lanAccessAllowed,
                                            const std::optional<tunnel::TunnelSnapshot>& snapshot,
                                            bool blockingRequested) {
  // The presence test comes first so that an empty optional is not dereferenced; no snapshot
  // counts as not armed.
  const bool armed = snapshot && snapshot->killSwitchArmed;
  TrafficBlockStatus s;
  s.platform = tunnel::VpnPlatformKind::linux;
  // An armed kill switch with blockingRequested false gives effective, while the requested field
  // below stays false, so a reader can see that the host and the settings differ.
  s.status = armed               ? TrafficBlockStatusValue::effective
             : blockingRequested ? TrafficBlockStatusValue::requested
                                 : TrafficBlockStatusValue::disabled;
  s.mechanism = TrafficBlockMechanism::linuxNftables;
  s.requested = blockingRequested;
  // Tells a disabled status confirmed by a host snapshot from one that rests on the settings
  // alone.
  s.statusAvailable = snapshot.has_value();
  s.killSwitchArmed = armed;
  s.alwaysOnEnabled = false;
  s.lockdownEnabled = false;
  s.includeAllNetworksEnabled = std::nullopt;
  s.lanBypassAllowed = lanAccessAllowed;
  return s;
}

std::string localizedTrafficBlockValue(const l10n::AppLocalizations& texts,
                                       const TrafficBlockStatus& status) {
  // Only Russian is tested for, so every other language gets the English text.
  const bool ru = texts.isRussian();
  switch (status.status) {
    case TrafficBlockStatusValue::effective:
      return ru ? "Активно" : "Active";
    case TrafficBlockStatusValue::requested:
      return ru ? "Запрошено" : "Requested";
    case TrafficBlockStatusValue::disabled:
      return ru ? "Выкл" : "Off";
    case TrafficBlockStatusValue::unavailable:
      return ru ? "Недоступно" : "Unavailable";
  }
  return ru ? "Недоступно" : "Unavailable";
}

// Does not look at the status, so it returns a phrase even while blocking is off;
// localizedTrafficBlockSubtitle is what withholds it then.
std::string localizedTrafficBlockScope(const l10n::AppLocalizations& texts,
                                       const TrafficBlockStatus& status) {
  const bool ru = texts.isRussian();
  if (status.lanBypassAllowed) {
    return ru ? "Без VPN работает только локальная сеть"
              : "Without the VPN only the local network works";
  }
  return ru ? "Без VPN интернет не работает" : "No internet without the VPN";
}

std::optional<std::string> localizedTrafficBlockSubtitle(const l10n::AppLocalizations& texts,
                                                         const TrafficBlockStatus& status) {
  switch (status.status) {
    case TrafficBlockStatusValue::effective:
    case TrafficBlockStatusValue::requested:
      return localizedTrafficBlockScope(texts, status);
    case TrafficBlockStatusValue::disabled:
      return std::nullopt;
    case TrafficBlockStatusValue::unavailable:
      // Leaves the switch for the "not available" sentence, which a value outside the enumerators
      // reaches too.
      break;
  }
  return texts.isRussian() ? "Недоступна на этом устройстве." : "Not available on this device.";
}

std::string localizedDiagnosticsCapabilityLine(const l10n::AppLocalizations& texts) {
  return texts.isRussian() ? "блокировка трафика и состояние сессии"
                           : "traffic blocking and session state";
}

}  // namespace clientcore::vpn
