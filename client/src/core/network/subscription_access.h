#pragma once

// The price and runtime-access blocks of the account summary.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace clientcore::subscription {

enum class SubscriptionPriceStateKind { available, unavailable, unknown };

struct SubscriptionPriceState {
  SubscriptionPriceStateKind state = SubscriptionPriceStateKind::unknown;
  std::optional<std::string> displayPrice;
  std::optional<int64_t> billingPeriodDays;
  std::optional<std::string> renewalText;
  std::optional<std::string> fallbackReason;

  // Never fails but for a mistyped text (TypeError) or a bad "billing_period_days".
  static SubscriptionPriceState fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const SubscriptionPriceState&) const = default;
  size_t hash() const;
};

struct ClientRuntimeAccess {
  bool admitted = false;
  std::optional<std::string> reasonCode;

  // FormatException "runtime_access is invalid".
  static ClientRuntimeAccess fromJson(const base::json::Json& json);
  bool operator==(const ClientRuntimeAccess&) const = default;
  size_t hash() const;
};

}  // namespace clientcore::subscription
