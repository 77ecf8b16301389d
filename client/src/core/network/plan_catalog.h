#pragma once

// The public plan catalog: the offers in reply order, with their prices by currency.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace clientcore::plans {

struct PlanOffer {
  std::string id;
  std::string title;
  int64_t durationDays = 1;
  int64_t deviceLimit = 1;
  bool isTrial = false;
  // Currency code to amount in minor units, in first-seen order.
  std::vector<std::pair<std::string, int64_t>> prices;

  // None unless the element is an object with the required members.
  static std::optional<PlanOffer> tryParse(const base::json::Json& json);
  bool operator==(const PlanOffer&) const = default;
};

struct PlanCatalog {
  std::vector<PlanOffer> offers;

  // FormatException "plan catalog has no tariffs" when "tariffs" is not a list; offers that do
  // not parse are dropped.
  static PlanCatalog fromJson(const base::json::Json& json);
  bool operator==(const PlanCatalog&) const = default;
};

}  // namespace clientcore::plans
