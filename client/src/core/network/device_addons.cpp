/*
 * Turns control-plane JSON about device add-ons into plain records: a package with its prices, a
 * quote, and a purchase answer. Members are read one after another, so the first bad one decides
 * which error the caller sees. Several reads drop their result; they stay because a mistyped
 * member must still reject the whole answer.
 */
#include "client/src/core/network/device_addons.h"

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::account {

using base::json::Json;
namespace net = clientcore::network;

namespace {

DeviceAddonPrice readPrice(const Json& json) {
  if (!json.is_object()) throw base::async::TypeError("");
  DeviceAddonPrice out;
  out.currencyCode = net::_readTypedText(json, "currencyCode");
  auto available = net::_readOptionalBool(json, "available");
  out.amountMinor = net::_readOptionalInteger(json, "amountMinor");
  // An explicit flag wins; without one, a price is available exactly when it has an amount. With
  // amountMinor 500 and no flag the result is true, and with neither it is false.
  out.available = available ? *available : out.amountMinor.has_value();
  return out;
}

}  // namespace

DeviceAddonPackage DeviceAddonPackage::fromJson(const Json& json) {
  if (!json.is_object()) throw base::async::TypeError("");
  DeviceAddonPackage out;
  out.packageCode = net::_readTypedText(json, "packageCode");
  out.deviceSlots = net::_readTypedInteger(json, "deviceSlots");
  net::_readOptionalText(json, "name");
  for (const auto& price : net::_readTypedList(json, "currencies")) {
    out.prices.push_back(readPrice(price));
  }
  return out;
}

DeviceAddonQuote DeviceAddonQuote::fromJson(const Json& json) {
  DeviceAddonQuote out;
  out.packageCode = net::_readTypedText(json, "packageCode");
  net::_readTypedInteger(json, "deviceSlots");
  out.currencyCode = net::_readTypedText(json, "currencyCode");
  out.amountMinor = net::_readTypedInteger(json, "amountMinor");
  net::_readOptionalInteger(json, "baseAmountMinor");
  // Both times are checked and then dropped, so a caller cannot learn from the record when the
  // quote ends.
  net::_parseDateTime(net::_memberOf(json, "quotedAt"));
  net::_readTypedDateTime(json, "expiresAt");
  return out;
}

DeviceAddonPurchaseResult DeviceAddonPurchaseResult::fromJson(const Json& json) {
  DeviceAddonPurchaseResult out;
  // A missing flag counts as purchased, but the reads below must still succeed before the result
  // is returned.
  out.purchased = net::_readOptionalBool(json, "purchased").value_or(true);
  net::_readTypedText(json, "packageCode");
  net::_readTypedInteger(json, "deviceSlots");
  net::_readTypedText(json, "currencyCode");
  net::_readTypedInteger(json, "amountMinor");
  net::_readTypedDateTime(json, "expiresAt");
  return out;
}

}  // namespace clientcore::account
