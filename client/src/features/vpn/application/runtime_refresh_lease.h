#pragma once

// The refresh lease of a managed runtime: its refresh hints and the identity it was fetched for,
// remembered while the host runs that runtime.

#include <optional>
#include <string>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/runtime/policy_config.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::vpn {

// A snapshot's effective protocol: the selected one, else the one running.
const std::optional<std::string>& effectiveProtocol(const tunnel::TunnelSnapshot& snapshot);

struct RuntimeRefreshLease {
  runtime::RuntimeRefreshConfig refresh;
  base::time::UtcMicros expiresAt;
  std::string serverId;
  std::string protocol;
  runtime::RoutingMode routingMode = runtime::RoutingMode::fullTunnel;
  // "xhttp" for a runtime on the rescue transport.
  std::optional<std::string> transportRescue;

  // The snapshot names this lease's server and protocol.
  bool matches(const tunnel::TunnelSnapshot& snapshot) const;
  // At or past the hints' stale time or the bundle's expiry.
  bool isStale(base::time::UtcMicros now) const;
  // At or past the recommended refresh time or the bundle's expiry.
  bool isRefreshDue(base::time::UtcMicros now) const;

  bool operator==(const RuntimeRefreshLease&) const = default;
};

// What diagnostics show of the runtime refresh.
struct RuntimeRefreshStatus {
  bool supported = false;
  bool hasLease = false;
  bool inFlight = false;
  bool due = false;
  std::optional<std::string> serverId;
  std::optional<std::string> protocol;
  std::optional<base::time::UtcMicros> recommendedAfter;
  std::optional<base::time::UtcMicros> expiresAt;
  std::optional<base::time::UtcMicros> retryAfter;
  std::optional<base::time::UtcMicros> lastCheckedAt;
  std::optional<base::time::UtcMicros> lastAttemptedAt;
  std::optional<base::time::UtcMicros> lastSucceededAt;
  std::optional<base::time::UtcMicros> lastFailedAt;
  std::optional<std::string> lastFailureType;
  std::optional<std::string> lastSource;

  // The first four keys always, the others when present.
  base::json::Json toJson() const;
  bool operator==(const RuntimeRefreshStatus&) const = default;
};

}  // namespace clientcore::vpn
