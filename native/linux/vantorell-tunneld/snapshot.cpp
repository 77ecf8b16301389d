#include "snapshot.h"

namespace tunneld {

using base::json::Json;

Json tunnelSnapshot::toJson() const {
  Json j = Json::object();
  // Appended in place: each member is new, and a list grown by steps copies what it holds.
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(24);
  auto put = [&](const char* key, auto value) { members.emplace_back(key, std::move(value)); };
  auto opt = [&](const char* key, const auto& value) {
    if (value) put(key, *value);
  };
  put("phase", phase);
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
  put("rx_bytes", rxBytes);
  put("tx_bytes", txBytes);
  put("kill_switch_armed", killSwitchArmed);
  opt("kill_switch_mode", killSwitchMode);
  opt("kill_switch_capability", killSwitchCapability);
  put("strict_dns_required", strictDnsRequired);
  put("dns_proof_observed", dnsProofObserved);
  opt("strict_dns_proof_id", strictDnsProofId);
  put("filtering_active", filteringActive);
  put("filtering_degraded", filteringDegraded);
  opt("last_error_code", lastErrorCode);
  opt("last_error_message", lastErrorMessage);
  if (!appliedSiteRules.empty()) put("applied_site_rules", appliedSiteRules);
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
