/*
 * Gives the tunnel snapshot its behaviour: names for phases and error codes, copying with changes,
 * and the questions asked of a state, such as whether it can be disconnected or whether its
 * handshake is recent enough. The names come from two tables indexed by the enum's numeric value,
 * so table order and enum order have to agree. The predicates read only the snapshot's own fields
 * and never a clock. An absent optional has a meaning of its own in each of them, and it is not
 * always the same as false.
 */
#include "client/src/core/tunnel/tunnel_snapshot.h"

#include <array>

#include "base/hash.h"
#include "base/text/text.h"

namespace clientcore::tunnel {

using base::hashField;

namespace {

// Entry i names the phase with numeric value i, so "connected" has to stay at index 7; inserting
// or moving a phase in the enum means the same edit here.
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

// Indexed by TunnelErrorCode. Too many entries fail to compile, but too few leave empty names at
// the end, and one dropped in the middle also shifts each name after it.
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

}  // namespace

std::string_view tunnelPhaseName(TunnelPhase phase) {
  // The phase must be a declared member, since the index is not range-checked.
  return kPhaseNames[static_cast<size_t>(phase)];
}

bool isActivePhase(TunnelPhase phase) {
  // Compares by declaration order, values 2 through 9. A new phase placed between the two ends
  // becomes active without any change here.
  return phase >= TunnelPhase::resolvingRuntimeBundle && phase <= TunnelPhase::reconnecting;
}

std::string_view wireName(TunnelErrorCode code) {
  return kErrorWireNames[static_cast<size_t>(code)];
}

std::optional<TunnelErrorCode> tunnelErrorCodeFromWire(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (size_t i = 0; i < kErrorWireNames.size(); ++i) {
    // The comparison is byte for byte, and the matching index is itself the enum value.
    if (kErrorWireNames[i] == *text) return static_cast<TunnelErrorCode>(i);
  }
  return std::nullopt;
}

const TunnelSnapshot& idleTunnelSnapshot() {
  // Built once, on the first call, and shared by reference; callers that want to alter it take a
  // copy.
  static const TunnelSnapshot idle{};
  return idle;
}

TunnelSnapshot TunnelSnapshot::copyWith(const Changes& c) const {
  TunnelSnapshot next = *this;
  if (c.phase) next.phase = *c.phase;
  // The target is optional too, but an absent change means "keep", so a change can never erase a
  // value. That is what the clear flags are for.
  if (c.serverId) next.serverId = c.serverId;
  if (c.serverDisplayName) next.serverDisplayName = c.serverDisplayName;
  if (c.selectedProtocol) next.selectedProtocol = c.selectedProtocol;
  if (c.routingMode) next.routingMode = c.routingMode;
  if (c.killSwitchArmed) next.killSwitchArmed = *c.killSwitchArmed;
  if (c.lockdownEnabled) next.lockdownEnabled = *c.lockdownEnabled;
  if (c.lastErrorCode) next.lastErrorCode = c.lastErrorCode;
  if (c.rawLastErrorCode) next.rawLastErrorCode = c.rawLastErrorCode;
  if (c.lastErrorMessage) next.lastErrorMessage = c.lastErrorMessage;
  // The resets have to stay below the assignments: running last is what lets a clear flag win over
  // a value given in the same call.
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
  // A blocked tunnel is not in the active range, yet an armed kill switch still leaves something
  // to turn off.
  if (killSwitchArmed) return true;
  // Only the presence of a resume time counts; it is not compared with the current time.
  return phase == TunnelPhase::idle && pauseResumesAtMs.has_value();
}

bool TunnelSnapshot::isPrivateProfile() const {
  // An absent routing mode compares unequal, and an absent server id is ruled out before it is
  // dereferenced. The prefix is case-sensitive.
  return routingMode == "private_profile" && serverId && serverId->starts_with("private:");
}

bool TunnelSnapshot::isHostOwnedEngineRollback() const {
  // A rollback shows as a tunnel that is up while still carrying the failed start's error, so any
  // other phase rules it out.
  if (phase != TunnelPhase::connected && phase != TunnelPhase::degraded) return false;
  if (lastErrorCode != TunnelErrorCode::hostStartFailed || !lastErrorMessage) return false;
  // Only the message is lowered, so the text searched for must itself stay in lower case.
  return base::text::asciiLower(*lastErrorMessage).find("previous engine restored") !=
         std::string::npos;
}

bool TunnelSnapshot::hasAppliedStrictDnsProof() const {
  // Absent counts as not required, so true here does not mean that strict DNS is on.
  if (strictDnsRequired != true) return true;
  // Absent and false both fail. The id may have spaces around it but must otherwise match exactly.
  return strictDnsApplied == true && strictDnsProofId &&
         base::text::trimSpace(*strictDnsProofId) == kManagedStrictDnsProofId;
}

bool TunnelSnapshot::hasFreshRuntimeProof(bool requireReceivedBytes) const {
  if (requireReceivedBytes && bytesDown <= 0) return false;
  // A known runtime start makes the handshake decisive: with a start at 10 and no handshake, 5
  // bytes each way still give false. A handshake at exactly 10 passes.
  if (runtimeStartedAt) {
    if (!lastHandshakeAt) return false;
    return *lastHandshakeAt >= *runtimeStartedAt;
  }
  // With neither a runtime start nor a handshake, traffic stands in: one byte sent is enough,
  // unless received bytes are required.
  if (!lastHandshakeAt) {
    if (requireReceivedBytes) return bytesDown > 0;
    return bytesUp > 0 || bytesDown > 0;
  }
  // A handshake with no time to measure it against is accepted.
  if (!connectedSince) return true;
  return *lastHandshakeAt >= *connectedSince;
}

std::string TunnelSnapshot::toString() const {
  // Prints a subset without error fields or counters, so unequal snapshots can give the same text.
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
  // Covers the same fields as the defaulted equality. A field added to the struct joins the
  // equality by itself but has to be added here by hand; until then, snapshots differing only in
  // that field share a hash.
  size_t seed = 0;
  hashField(seed, phase);
  hashField(seed, protocol);
  hashField(seed, serverId);
  hashField(seed, serverDisplayName);
  hashField(seed, selectedProtocol);
  hashField(seed, routingMode);
  hashField(seed, connectedSince);
  hashField(seed, runtimeStartedAt);
  hashField(seed, bytesUp);
  hashField(seed, bytesDown);
  hashField(seed, lastHandshakeAt);
  hashField(seed, killSwitchArmed);
  hashField(seed, killSwitchMode);
  hashField(seed, killSwitchCapability);
  hashField(seed, pauseResumesAtMs);
  hashField(seed, pauseUnavailableReason);
  hashField(seed, hostAuxNumber1);
  hashField(seed, hostAuxText);
  hashField(seed, hostAuxNumber2);
  hashField(seed, alwaysOnEnabled);
  hashField(seed, lockdownEnabled);
  hashField(seed, enforceRoutesEnabled);
  hashField(seed, includeAllNetworksEnabled);
  hashField(seed, strictDnsRequired);
  hashField(seed, strictDnsApplied);
  hashField(seed, strictDnsProofId);
  hashField(seed, filteringDegraded);
  hashField(seed, lastErrorCode);
  hashField(seed, rawLastErrorCode);
  hashField(seed, lastErrorMessage);
  hashField(seed, exitIp);
  hashField(seed, country);
  hashField(seed, city);
  hashField(seed, exitMetric);
  return seed;
}

}  // namespace clientcore::tunnel
