#include "client/src/features/vpn/application/runtime_refresh_lease.h"

namespace clientcore::vpn {

const std::optional<std::string>& effectiveProtocol(const tunnel::TunnelSnapshot& snapshot) {
  return snapshot.selectedProtocol ? snapshot.selectedProtocol : snapshot.protocol;
}

bool RuntimeRefreshLease::matches(const tunnel::TunnelSnapshot& snapshot) const {
  const auto& protocolOfSnapshot = effectiveProtocol(snapshot);
  return snapshot.serverId == serverId && protocolOfSnapshot == protocol;
}

bool RuntimeRefreshLease::isStale(base::time::UtcMicros now) const {
  return now >= refresh.staleAfter || now >= expiresAt;
}

bool RuntimeRefreshLease::isRefreshDue(base::time::UtcMicros now) const {
  return now >= refresh.recommendedAfter || now >= expiresAt;
}

}  // namespace clientcore::vpn
