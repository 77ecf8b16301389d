#include "snapshot.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tunneld {

using base::json::Json;

namespace {

// Calls put(key, value) for each member that is written, in the fixed order.
template <typename Put>
void forEachMember(const tunnelSnapshot& s, Put&& put) {
  auto opt = [&](const char* key, const auto& value) {
    if (value) put(key, *value);
  };
  put("phase", s.phase);
  opt("protocol", s.protocol);
  opt("selected_protocol", s.selectedProtocol);
  opt("server_id", s.serverId);
  opt("country_code", s.countryCode);
  opt("routing_mode", s.routingMode);
  opt("connected_since", s.connectedSince);
  opt("connected_since_ms", s.connectedSinceMs);
  opt("runtime_started_at_ms", s.runtimeStartedAtMs);
  opt("last_handshake_epoch_sec", s.lastHandshakeEpochSec);
  opt("last_handshake_at_ms", s.lastHandshakeAtMs);
  put("rx_bytes", s.rxBytes);
  put("tx_bytes", s.txBytes);
  put("kill_switch_armed", s.killSwitchArmed);
  opt("kill_switch_mode", s.killSwitchMode);
  opt("kill_switch_capability", s.killSwitchCapability);
  put("strict_dns_required", s.strictDnsRequired);
  put("dns_proof_observed", s.dnsProofObserved);
  opt("strict_dns_proof_id", s.strictDnsProofId);
  put("filtering_active", s.filteringActive);
  put("filtering_degraded", s.filteringDegraded);
  opt("last_error_code", s.lastErrorCode);
  opt("last_error_message", s.lastErrorMessage);
  if (!s.appliedSiteRules.empty()) put("applied_site_rules", s.appliedSiteRules);
}

// Text that the JSON writer leaves as it is between its quotes: printable ASCII without a quote
// or a backslash.
bool writtenAsIs(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

void appendValue(std::string& out, const std::string& text) {
  if (!writtenAsIs(text)) {
    // Escapes and UTF-8 repairs are the JSON writer's; the names and codes of a snapshot seldom
    // need them.
    out += base::json::writeCompact(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void appendValue(std::string& out, int64_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void appendValue(std::string& out, bool flag) { out += flag ? "true" : "false"; }

void appendValue(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    appendValue(out, list[i]);
  }
  out += ']';
}

}  // namespace

Json tunnelSnapshot::toJson() const {
  Json j = Json::object();
  // Appended in place: each member is new, and a list grown by steps copies what it holds.
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(24);
  forEachMember(*this,
                [&](const char* key, const auto& value) { members.emplace_back(key, value); });
  return j;
}

void tunnelSnapshot::appendJson(std::string& out) const {
  char separator = '{';
  forEachMember(*this, [&](const char* key, const auto& value) {
    out += separator;
    separator = ',';
    out += '"';
    out += key;
    out += "\":";
    appendValue(out, value);
  });
  out += '}';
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
