/*
 * Decides whether a remembered lease still fits the runtime a snapshot shows, and whether it is
 * due or stale, and turns the refresh status into JSON. The caller passes in the time, and nothing
 * here changes a lease.
 */
#include "client/src/features/vpn/application/runtime_refresh_lease.h"

namespace clientcore::vpn {

const std::optional<std::string>& effectiveProtocol(const tunnel::TunnelSnapshot& snapshot) {
  // The result refers into the snapshot, so it must not outlive it.
  return snapshot.selectedProtocol ? snapshot.selectedProtocol : snapshot.protocol;
}

bool RuntimeRefreshLease::matches(const tunnel::TunnelSnapshot& snapshot) const {
  const auto& protocolOfSnapshot = effectiveProtocol(snapshot);
  // A snapshot with neither protocol set never matches, since an empty optional is unequal to
  // every string, even an empty one.
  return snapshot.serverId == serverId && protocolOfSnapshot == protocol;
}

bool RuntimeRefreshLease::isStale(base::time::UtcMicros now) const {
  // Expiry counts even when the hint lies later: with staleAfter 12:30 and expiresAt 12:00, the
  // lease is stale from 12:00 on.
  return now >= refresh.staleAfter || now >= expiresAt;
}

bool RuntimeRefreshLease::isRefreshDue(base::time::UtcMicros now) const {
  return now >= refresh.recommendedAfter || now >= expiresAt;
}

base::json::Json RuntimeRefreshStatus::toJson() const {
  base::json::Json out = base::json::Json::object();
  out["supported"] = supported;
  out["has_lease"] = hasLease;
  out["in_flight"] = inFlight;
  out["due"] = due;
  auto text = [&out](const char* key, const std::optional<std::string>& value) {
    // An absent value leaves its key out instead of writing null.
    if (value) out[key] = *value;
  };
  auto time = [&out](const char* key, const std::optional<base::time::UtcMicros>& value) {
    if (value) out[key] = base::time::formatIso8601Utc(*value);
  };
  text("server_id", serverId);
  text("protocol", protocol);
  time("recommended_after", recommendedAfter);
  time("expires_at", expiresAt);
  time("retry_after", retryAfter);
  time("last_checked_at", lastCheckedAt);
  time("last_attempted_at", lastAttemptedAt);
  time("last_succeeded_at", lastSucceededAt);
  time("last_failed_at", lastFailedAt);
  text("last_failure_type", lastFailureType);
  text("last_source", lastSource);
  return out;
}

}  // namespace clientcore::vpn
