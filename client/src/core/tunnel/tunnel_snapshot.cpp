#include "client/src/core/tunnel/tunnel_snapshot.h"

#include <array>
#include <functional>

#include "base/text/text.h"

namespace clientcore::tunnel {
namespace {

constexpr std::array<std::string_view, 13> kPhaseNames = {
    "idle",
    "permissionRequired",
    "resolvingRuntimeBundle",
    "installingProfile",
    "startingHost",
    "armingKillSwitch",
    "handshaking",
    "connected",
    "degraded",
    "reconnecting",
    "disconnecting",
    "blocked",
    "error",
};

constexpr std::array<std::string_view, kTunnelErrorCodeCount> kErrorWireNames = {
    "permission_denied",
    "other_always_on_vpn",
    "vpn_preempted",
    "subscription_blocked",
    "authentication_failed",
    "update_required",
    "runtime_bundle_invalid",
    "protocol_unsupported",
    "bootstrap_dns_failed",
    "host_start_failed",
    "handshake_timeout",
    "engine_crashed",
    "kill_switch_arm_failed",
    "network_unavailable",
    "network_validation_lost",
    "network_suspended",
    "network_restricted",
    "network_blocked",
    "network_changed",
    "network_dns_route_changed",
    "network_captive_portal",
    "network_monitor_unavailable",
    "dns_mismatch",
    "route_mismatch",
    "os_profile_rejected",
    "disconnect_failed",
    "no_active_session",
};

std::string orNull(const std::optional<std::string>& v) { return v ? *v : "null"; }

void mix(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <typename T>
void mixOptional(size_t& seed, const std::optional<T>& v) {
  mix(seed, v ? std::hash<T>{}(*v) + 1 : 0);
}

void mixTime(size_t& seed, const std::optional<UtcTime>& v) {
  mix(seed, v ? std::hash<int64_t>{}(v->time_since_epoch().count()) + 1 : 0);
}

}  // namespace

std::string_view tunnelPhaseName(TunnelPhase phase) {
  return kPhaseNames[static_cast<size_t>(phase)];
}

bool isActivePhase(TunnelPhase phase) {
  return phase >= TunnelPhase::resolvingRuntimeBundle && phase <= TunnelPhase::reconnecting;
}

std::string_view wireName(TunnelErrorCode code) {
  return kErrorWireNames[static_cast<size_t>(code)];
}

std::optional<TunnelErrorCode> tunnelErrorCodeFromWire(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (size_t i = 0; i < kErrorWireNames.size(); ++i) {
    if (kErrorWireNames[i] == *text) return static_cast<TunnelErrorCode>(i);
  }
  return std::nullopt;
}

const TunnelSnapshot& idleTunnelSnapshot() {
  static const TunnelSnapshot idle{};
  return idle;
}

TunnelSnapshot TunnelSnapshot::copyWith(const Changes& c) const {
  TunnelSnapshot next = *this;
  if (c.phase) next.phase = *c.phase;
  if (c.serverId) next.serverId = c.serverId;
  if (c.serverDisplayName) next.serverDisplayName = c.serverDisplayName;
  if (c.selectedProtocol) next.selectedProtocol = c.selectedProtocol;
  if (c.routingMode) next.routingMode = c.routingMode;
  if (c.killSwitchArmed) next.killSwitchArmed = *c.killSwitchArmed;
  if (c.lockdownEnabled) next.lockdownEnabled = *c.lockdownEnabled;
  if (c.lastErrorCode) next.lastErrorCode = c.lastErrorCode;
  if (c.rawLastErrorCode) next.rawLastErrorCode = c.rawLastErrorCode;
  if (c.lastErrorMessage) next.lastErrorMessage = c.lastErrorMessage;
  if (c.clearServerDisplayName) next.serverDisplayName.reset();
  if (c.clearConnectedSince) next.connectedSince.reset();
  if (c.clearLastHandshakeAt) next.lastHandshakeAt.reset();
  // The raw code never outlives the code it was reported with.
  if (c.clearLastErrorCode) {
    next.lastErrorCode.reset();
    next.rawLastErrorCode.reset();
  }
  if (c.clearRawLastErrorCode) next.rawLastErrorCode.reset();
  if (c.clearLastErrorMessage) next.lastErrorMessage.reset();
  return next;
}

bool TunnelSnapshot::canDisconnect() const {
  if (isActive() || phase == TunnelPhase::error) return true;
  if (killSwitchArmed) return true;
  return phase == TunnelPhase::idle && pauseResumesAtMs.has_value();
}

bool TunnelSnapshot::isPrivateProfile() const {
  return routingMode == "private_profile" && serverId && serverId->starts_with("private:");
}

bool TunnelSnapshot::isHostOwnedEngineRollback() const {
  if (phase != TunnelPhase::connected && phase != TunnelPhase::degraded) return false;
  if (lastErrorCode != TunnelErrorCode::hostStartFailed || !lastErrorMessage) return false;
  return base::text::asciiLower(*lastErrorMessage).find("previous engine restored") !=
         std::string::npos;
}

bool TunnelSnapshot::hasAppliedStrictDnsProof() const {
  if (strictDnsRequired != true) return true;
  return strictDnsApplied == true && strictDnsProofId &&
         base::text::trimSpace(*strictDnsProofId) == kManagedStrictDnsProofId;
}

bool TunnelSnapshot::hasFreshRuntimeProof(bool requireReceivedBytes) const {
  if (requireReceivedBytes && bytesDown <= 0) return false;
  if (runtimeStartedAt) {
    if (!lastHandshakeAt) return false;
    return *lastHandshakeAt >= *runtimeStartedAt;
  }
  if (!lastHandshakeAt) {
    if (requireReceivedBytes) return bytesDown > 0;
    return bytesUp > 0 || bytesDown > 0;
  }
  if (!connectedSince) return true;
  return *lastHandshakeAt >= *connectedSince;
}

std::string TunnelSnapshot::toString() const {
  std::string out = "TunnelSnapshot(phase=TunnelPhase.";
  out += tunnelPhaseName(phase);
  out += ", protocol=" + orNull(protocol);
  out += ", server=" + orNull(serverId);
  out += ", routingMode=" + orNull(routingMode);
  out += ", exitIp=" + orNull(exitIp);
  out += ", country=" + orNull(country);
  out += ", city=" + orNull(city);
  out += ", strictDnsApplied=";
  out += strictDnsApplied ? (*strictDnsApplied ? "true" : "false") : "null";
  out += ")";
  return out;
}

size_t TunnelSnapshot::hash() const {
  size_t seed = 0;
  mix(seed, static_cast<size_t>(phase));
  mixOptional(seed, protocol);
  mixOptional(seed, serverId);
  mixOptional(seed, serverDisplayName);
  mixOptional(seed, selectedProtocol);
  mixOptional(seed, routingMode);
  mixTime(seed, connectedSince);
  mixTime(seed, runtimeStartedAt);
  mix(seed, std::hash<int64_t>{}(bytesUp));
  mix(seed, std::hash<int64_t>{}(bytesDown));
  mixTime(seed, lastHandshakeAt);
  mix(seed, killSwitchArmed);
  mixOptional(seed, killSwitchMode);
  mixOptional(seed, killSwitchCapability);
  mixOptional(seed, pauseResumesAtMs);
  mixOptional(seed, pauseUnavailableReason);
  mixOptional(seed, hostAuxNumber1);
  mixOptional(seed, hostAuxText);
  mixOptional(seed, hostAuxNumber2);
  mix(seed, alwaysOnEnabled);
  mix(seed, lockdownEnabled);
  mixOptional(seed, enforceRoutesEnabled);
  mixOptional(seed, includeAllNetworksEnabled);
  mixOptional(seed, strictDnsRequired);
  mixOptional(seed, strictDnsApplied);
  mixOptional(seed, strictDnsProofId);
  mixOptional(seed, filteringDegraded);
  mix(seed, lastErrorCode ? static_cast<size_t>(*lastErrorCode) + 1 : 0);
  mixOptional(seed, rawLastErrorCode);
  mixOptional(seed, lastErrorMessage);
  mixOptional(seed, exitIp);
  mixOptional(seed, country);
  mixOptional(seed, city);
  mixOptional(seed, exitMetric);
  return seed;
}

}  // namespace clientcore::tunnel
