#pragma once

// The subscription record as the client decides access from it: its status, whether it was
// verified by the service, whether a managed connection may start, and the service's admission
// verdict.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/features/subscription/data/subscription_access.h"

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

struct SubscriptionSnapshot {
  bool verified = true;
  SubscriptionStatus status = SubscriptionStatus::unknown;
  std::optional<bool> canConnect = std::nullopt;
  std::optional<ClientRuntimeAccess> runtimeAccess = std::nullopt;

  // The service refused the runtime because every device place is taken.
  bool deviceLimitReached() const {
    return runtimeAccess && !runtimeAccess->admitted &&
           runtimeAccess->reasonCode == "DEVICE_LIMIT_EXCEEDED";
  }

  friend bool operator==(const SubscriptionSnapshot&, const SubscriptionSnapshot&) = default;
};

}  // namespace clientcore::subscription
