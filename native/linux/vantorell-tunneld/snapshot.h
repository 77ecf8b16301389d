#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tunneld {

// The daemon's tunnel state as the client reads it. Optional members left unset are not written.
struct tunnelSnapshot {
  std::string phase = "idle";
  std::optional<std::string> protocol;
  std::optional<std::string> selectedProtocol;
  std::optional<std::string> serverId;
  std::optional<std::string> countryCode;
  std::optional<std::string> routingMode;
  std::optional<std::string> connectedSince;
  std::optional<int64_t> connectedSinceMs;
  std::optional<int64_t> runtimeStartedAtMs;
  std::optional<int64_t> lastHandshakeEpochSec;
  std::optional<int64_t> lastHandshakeAtMs;
  int64_t rxBytes = 0;
  int64_t txBytes = 0;
  bool killSwitchArmed = false;
  std::optional<std::string> killSwitchMode;
  std::optional<std::string> killSwitchCapability;
  bool strictDnsRequired = true;
  bool dnsProofObserved = false;
  std::optional<std::string> strictDnsProofId;
  bool filteringActive = false;
  bool filteringDegraded = false;
  std::optional<std::string> lastErrorCode;
  std::optional<std::string> lastErrorMessage;
  std::vector<std::string> appliedSiteRules;

  // Members in their fixed order.
  base::json::Json toJson() const;
  // The same text as the compact JSON of toJson(), appended to out without building the value.
  void appendJson(std::string& out) const;

  // The snapshot of a freshly started daemon.
  static tunnelSnapshot first();
  // The error snapshot for code: only the kill-switch state survives.
  static tunnelSnapshot error(const std::string& code, bool killSwitchArmed);
  // The snapshot after a stop.
  static tunnelSnapshot idle(bool killSwitchArmed);
};

inline const char* killSwitchModeFor(bool armed) { return armed ? "strict" : "off"; }

}  // namespace tunneld
