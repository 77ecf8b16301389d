#pragma once

// Device add-on packages, the price quote of one, and the answer of a purchase. A missing or
// mistyped member is a TypeError; a bad date-time "Invalid date-time value".
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace clientcore::account {

struct DeviceAddonPrice {
  std::string currencyCode;
  bool available = false;
  std::optional<int64_t> amountMinor;
  bool operator==(const DeviceAddonPrice&) const = default;
};

struct DeviceAddonPackage {
  std::string packageCode;
  int64_t deviceSlots = 0;
  std::vector<DeviceAddonPrice> prices;
  static DeviceAddonPackage fromJson(const base::json::Json& json);
  bool operator==(const DeviceAddonPackage&) const = default;
};

struct DeviceAddonQuote {
  std::string packageCode;
  std::string currencyCode;
  int64_t amountMinor = 0;
  static DeviceAddonQuote fromJson(const base::json::Json& json);
  bool operator==(const DeviceAddonQuote&) const = default;
};

struct DeviceAddonPurchaseResult {
  bool purchased = true;
  static DeviceAddonPurchaseResult fromJson(const base::json::Json& json);
  bool operator==(const DeviceAddonPurchaseResult&) const = default;
};

}  // namespace clientcore::account
