#pragma once

// What the plan picker closes with, and what the plan-change sheet closes with.

#include <optional>
#include <string>
#include <variant>

#include "base/time/iso8601.h"

namespace clientcore::plans {

struct TrialPlanChoice {
  bool operator==(const TrialPlanChoice&) const = default;
};
struct PaidPlanChoice {
  std::string planId;
  // The currency the picker showed its prices in.
  std::string currency;
  // The row's title as shown.
  std::string label;
  bool operator==(const PaidPlanChoice&) const = default;
};
// The service's own website, when no plan row can be offered.
struct WebsitePlanChoice {
  bool operator==(const WebsitePlanChoice&) const = default;
};
using PlanChoice = std::variant<TrialPlanChoice, PaidPlanChoice, WebsitePlanChoice>;

struct PlanChanged {
  bool operator==(const PlanChanged&) const = default;
};
struct PlanChangeScheduled {
  base::time::UtcMicros effectiveAt;
  bool operator==(const PlanChangeScheduled&) const = default;
};
struct PlanChangeNeedsTopup {
  std::string checkoutUrl;
  bool operator==(const PlanChangeNeedsTopup&) const = default;
};
struct PlanChangeOnWeb {
  bool operator==(const PlanChangeOnWeb&) const = default;
};
using PlanChangeOutcome =
    std::variant<PlanChanged, PlanChangeScheduled, PlanChangeNeedsTopup, PlanChangeOnWeb>;

}  // namespace clientcore::plans
