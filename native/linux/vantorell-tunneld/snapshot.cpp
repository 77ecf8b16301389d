#include "snapshot.h"

namespace tunneld {

using base::json::Json;

Json tunnelSnapshot::toJson() const {
  Json j = Json::object();
  auto opt = [&](const char* key, const auto& value) {
    if (value) j[key] = *value;
  };
  j["phase"] = phase;
  opt("protocol", protocol);
  opt("selected_protocol", selectedProtocol);
  opt("server_id", serverId);
  opt("country_code", countryCode);
  opt("routing_mode", routingMode);
  opt("connected_since", connectedSince);
  opt("connected_since_ms", connectedSinceMs);
  opt("runtime_started_at_ms", runtimeStartedAtMs);
  opt("last_handshake_epoch_sec", lastHandshakeEpochSec);
  opt("last_handshake_at_ms", lastHandshakeAtMs);
  j["rx_bytes"] = rxBytes;
  j["tx_bytes"] = txBytes;
  j["kill_switch_armed"] = killSwitchArmed;
  opt("kill_switch_mode", killSwitchMode);
  opt("kill_switch_capability", killSwitchCapability);
  j["strict_dns_required"] = strictDnsRequired;
  j["dns_proof_observed"] = dnsProofObserved;
  opt("strict_dns_proof_id", strictDnsProofId);
  j["filtering_active"] = filteringActive;
  j["filtering_degraded"] = filteringDegraded;
  opt("last_error_code", lastErrorCode);
  opt("last_error_message", lastErrorMessage);
  if (!appliedSiteRules.empty()) j["applied_site_rules"] = appliedSiteRules;
  return j;
}

tunnelSnapshot tunnelSnapshot::first() {
  tunnelSnapshot s;
  s.killSwitchCapability = "desktop";
  return s;
}

tunnelSnapshot tunnelSnapshot::error(const std::string& code, bool killSwitchArmed) {
  tunnelSnapshot s;
  s.phase = "error";
  s.killSwitchArmed = killSwitchArmed;
  s.killSwitchMode = killSwitchModeFor(killSwitchArmed);
  s.killSwitchCapability = "desktop";
  s.lastErrorCode = code;
  s.lastErrorMessage = code;
  return s;
}

tunnelSnapshot tunnelSnapshot::idle(bool killSwitchArmed) {
  tunnelSnapshot s;
  s.killSwitchArmed = killSwitchArmed;
  s.killSwitchMode = killSwitchModeFor(killSwitchArmed);
  s.killSwitchCapability = "desktop";
  return s;
}

}  // namespace tunneld
