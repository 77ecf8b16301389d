#pragma once

// The client's one record of the tunnel's state at one moment, its phases and its closed list of
// failure codes. Plain values: immutable, shared freely, changed only by copying.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "packages/tunnel_api/tunnel_phase.h"

namespace clientcore::tunnel {

// The host channel's own phase list: the channel carries the index, and the app's groups are
// ranges of it.
using TunnelPhase = tunnel_api::TunnelPhase;

// The member's own name ("permissionRequired").
std::string_view tunnelPhaseName(TunnelPhase phase);
// resolvingRuntimeBundle through reconnecting.
bool isActivePhase(TunnelPhase phase);

enum class TunnelErrorCode {
  permissionDenied,
  otherAlwaysOnVpn,
  vpnPreempted,
  subscriptionBlocked,
  authenticationFailed,
  updateRequired,
  runtimeBundleInvalid,
  protocolUnsupported,
  bootstrapDnsFailed,
  hostStartFailed,
  handshakeTimeout,
  engineCrashed,
  killSwitchArmFailed,
  networkUnavailable,
  networkValidationLost,
  networkSuspended,
  networkRestricted,
  networkBlocked,
  networkChanged,
  networkDnsRouteChanged,
  networkCaptivePortal,
  networkMonitorUnavailable,
  dnsMismatch,
  routeMismatch,
  osProfileRejected,
  disconnectFailed,
  noActiveSession,
};

inline constexpr int kTunnelErrorCodeCount = 27;

// The snake_case wire name ("permission_denied").
std::string_view wireName(TunnelErrorCode code);
// The first member whose wire name equals the text exactly; none otherwise.
std::optional<TunnelErrorCode> tunnelErrorCodeFromWire(std::optional<std::string_view> text);

// UTC microseconds in 64 bits: a nanosecond count would overflow long before the latest time a
// host may report (8,640,000,000,000,000 ms from the epoch).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

struct TunnelSnapshot {
  TunnelPhase phase = TunnelPhase::idle;
  std::optional<std::string> protocol;
  std::optional<std::string> serverId;
  std::optional<std::string> serverDisplayName;
  std::optional<std::string> selectedProtocol;
  std::optional<std::string> routingMode;
  std::optional<UtcTime> connectedSince;
  std::optional<UtcTime> runtimeStartedAt;
  int64_t bytesUp = 0;
  int64_t bytesDown = 0;
  std::optional<UtcTime> lastHandshakeAt;
  bool killSwitchArmed = false;
  std::optional<std::string> killSwitchMode;
  std::optional<std::string> killSwitchCapability;
  std::optional<int64_t> pauseResumesAtMs;
  std::optional<std::string> pauseUnavailableReason;
  std::optional<int64_t> hostAuxNumber1;
  std::optional<std::string> hostAuxText;
  std::optional<int64_t> hostAuxNumber2;
  bool alwaysOnEnabled = false;
  bool lockdownEnabled = false;
  std::optional<bool> enforceRoutesEnabled;
  std::optional<bool> includeAllNetworksEnabled;
  std::optional<bool> strictDnsRequired;
  std::optional<bool> strictDnsApplied;
  std::optional<std::string> strictDnsProofId;
  std::optional<bool> filteringDegraded;
  std::optional<TunnelErrorCode> lastErrorCode;
  std::optional<std::string> rawLastErrorCode;
  std::optional<std::string> lastErrorMessage;
  std::optional<std::string> exitIp;
  std::optional<std::string> country;
  std::optional<std::string> city;
  std::optional<double> exitMetric;

  // What a copy may change. A clear flag wins over a value given for the same field, and
  // clearing the code clears the raw code with it.
  struct Changes {
    std::optional<TunnelPhase> phase = std::nullopt;
    std::optional<std::string> serverId = std::nullopt;
    std::optional<std::string> serverDisplayName = std::nullopt;
    std::optional<std::string> selectedProtocol = std::nullopt;
    std::optional<std::string> routingMode = std::nullopt;
    std::optional<bool> killSwitchArmed = std::nullopt;
    std::optional<bool> lockdownEnabled = std::nullopt;
    std::optional<TunnelErrorCode> lastErrorCode = std::nullopt;
    std::optional<std::string> rawLastErrorCode = std::nullopt;
    std::optional<std::string> lastErrorMessage = std::nullopt;
    bool clearServerDisplayName = false;
    bool clearConnectedSince = false;
    bool clearLastHandshakeAt = false;
    bool clearLastErrorCode = false;
    bool clearRawLastErrorCode = false;
    bool clearLastErrorMessage = false;
  };
  TunnelSnapshot copyWith(const Changes& changes) const;

  bool isActive() const { return isActivePhase(phase); }
  bool canDisconnect() const;
  bool isPrivateProfile() const;
  bool isHostOwnedEngineRollback() const;
  bool hasAppliedStrictDnsProof() const;
  bool hasFreshRuntimeProof(bool requireReceivedBytes) const;

  // "TunnelSnapshot(phase=TunnelPhase.idle, protocol=null, ...)".
  std::string toString() const;
  size_t hash() const;

  friend bool operator==(const TunnelSnapshot&, const TunnelSnapshot&) = default;
};

inline constexpr std::string_view kManagedStrictDnsProofId = "vantorell.dns-survivability.v1";

// Phase idle, zero counters, the three flags false and everything else absent.
const TunnelSnapshot& idleTunnelSnapshot();

}  // namespace clientcore::tunnel
