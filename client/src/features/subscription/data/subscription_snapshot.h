#pragma once

// The subscription record as the client decides access from it: its status, plan and term, the
// device and traffic figures, whether it was verified by the service, whether a managed
// connection may start, and the service's admission verdict.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/client_me_snapshot.h"
#include "client/src/core/network/subscription_access.h"

namespace clientcore::subscription {

enum class SubscriptionStatus { active, grace, expired, revoked, unknown };

// The member's name in lower case ("active").
inline std::string_view subscriptionStatusName(SubscriptionStatus status) {
  switch (status) {
    case SubscriptionStatus::active:
      return "active";
    case SubscriptionStatus::grace:
      return "grace";
    case SubscriptionStatus::expired:
      return "expired";
    case SubscriptionStatus::revoked:
      return "revoked";
    case SubscriptionStatus::unknown:
      break;
  }
  return "unknown";
}

// Case-insensitive; "SUSPENDED" reads as revoked, anything unrecognised as unknown.
SubscriptionStatus subscriptionStatusFromText(std::string_view text);

struct SubscriptionSnapshot {
  bool verified = true;
  SubscriptionStatus status = SubscriptionStatus::unknown;
  std::optional<std::string> planCode = std::nullopt;
  std::optional<std::string> currency = std::nullopt;
  std::optional<SubscriptionPriceState> priceState = std::nullopt;
  std::optional<base::time::UtcMicros> startedAt = std::nullopt;
  std::optional<base::time::UtcMicros> expiresAt = std::nullopt;
  std::optional<base::time::UtcMicros> graceUntil = std::nullopt;
  std::optional<int64_t> deviceLimit = std::nullopt;
  std::optional<int64_t> activeDeviceCount = std::nullopt;
  std::optional<std::string> usageSource = std::nullopt;
  std::optional<bool> usageDegraded = std::nullopt;
  std::optional<std::string> usageDegradedReason = std::nullopt;
  std::optional<bool> canConnect = std::nullopt;
  std::optional<ClientRuntimeAccess> runtimeAccess = std::nullopt;
  std::optional<bool> trafficUnlimited = std::nullopt;
  std::optional<int64_t> trafficUsedBytes = std::nullopt;
  std::optional<int64_t> trafficLifetimeUsedBytes = std::nullopt;
  std::optional<int64_t> trafficLimitBytes = std::nullopt;
  std::optional<network::ClientSubscriptionState> subscriptionState = std::nullopt;

  // The service refused the runtime because every device place is taken.
  bool deviceLimitReached() const {
    return runtimeAccess && !runtimeAccess->admitted &&
           runtimeAccess->reasonCode == "DEVICE_LIMIT_EXCEEDED";
  }

  // An active or grace term whose end is not after `now`.
  bool _cachedAccessHasElapsed(base::time::UtcMicros now) const {
    return (status == SubscriptionStatus::active || status == SubscriptionStatus::grace) &&
           expiresAt && *expiresAt <= now;
  }
  // May a cached copy still let a managed connection start.
  bool canUseCachedAccess(base::time::UtcMicros now) const {
    return canConnect == true && !_cachedAccessHasElapsed(now);
  }
  // A copy marked unverified; it may no longer connect once its term has elapsed at `now`.
  SubscriptionSnapshot asUnverified(base::time::UtcMicros now) const {
    SubscriptionSnapshot copy = *this;
    copy.verified = false;
    if (_cachedAccessHasElapsed(now)) copy.canConnect = false;
    return copy;
  }

  // From the account summary's subscription block, runtime-access verdict and usage block. The
  // device figures come from the usage block only; without one the figures are none and the
  // usage counts as degraded. `log` receives the degraded-mode line (the diagnostic log when
  // empty).
  static SubscriptionSnapshot fromClient(
      const network::ClientSubscription& subscription,
      const std::optional<ClientRuntimeAccess>& runtimeAccess,
      const std::optional<network::ClientSubscriptionUsage>& usage,
      const std::function<void(std::string_view)>& log = {});
  // The cached form; FormatException or TypeError on the first bad member.
  static SubscriptionSnapshot fromJson(const base::json::Json& json);
  // All twenty keys in order, absent values as null; `verified` is not stored.
  base::json::Json toJson() const;

  // Equality covers every field, `verified` included.
  friend bool operator==(const SubscriptionSnapshot&, const SubscriptionSnapshot&) = default;
  size_t hash() const;
};

}  // namespace clientcore::subscription

template <>
struct std::hash<clientcore::subscription::SubscriptionSnapshot> {
  size_t operator()(const clientcore::subscription::SubscriptionSnapshot& s) const {
    return s.hash();
  }
};
