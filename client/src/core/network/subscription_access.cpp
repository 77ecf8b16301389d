/*
 * Converts the price and runtime-access blocks between JSON and records and hashes the records.
 * The two readers differ in strictness: an unrecognized price state falls back to unknown, while a
 * malformed access block throws, so admission is never assumed from bad data.
 */
#include "client/src/core/network/subscription_access.h"

#include "base/async/errors.h"
#include "base/hash.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::subscription {

using base::json::Json;
namespace net = clientcore::network;

SubscriptionPriceState SubscriptionPriceState::fromJson(const Json& json) {
  SubscriptionPriceState out;
  const Json* state = net::_memberOf(json, "state");
  // A missing, mistyped or unrecognized state keeps the default unknown instead of failing.
  if (state != nullptr && state->is_string()) {
    if (*state == "available") out.state = SubscriptionPriceStateKind::available;
    if (*state == "unavailable") out.state = SubscriptionPriceStateKind::unavailable;
  }
  out.displayPrice = net::_readOptionalText(json, "display_price");
  out.billingPeriodDays = net::_readNonNegativeInt(json, "billing_period_days");
  out.renewalText = net::_readOptionalText(json, "renewal_text");
  out.fallbackReason = net::_readOptionalText(json, "fallback_reason");
  return out;
}

// All five keys are written, with null for an absent value. An unknown state is written as
// "unknown", which fromJson reads back as unknown.
Json SubscriptionPriceState::toJson() const {
  Json out = Json::object();
  out["state"] = state == SubscriptionPriceStateKind::available     ? "available"
                 : state == SubscriptionPriceStateKind::unavailable ? "unavailable"
                                                                    : "unknown";
  out["display_price"] = displayPrice ? Json(*displayPrice) : Json();
  out["billing_period_days"] = billingPeriodDays ? Json(*billingPeriodDays) : Json();
  out["renewal_text"] = renewalText ? Json(*renewalText) : Json();
  out["fallback_reason"] = fallbackReason ? Json(*fallbackReason) : Json();
  return out;
}

ClientRuntimeAccess ClientRuntimeAccess::fromJson(const Json& json) {
  const Json* admitted = net::_memberOf(json, "admitted");
  const Json* reason = net::_memberOf(json, "reason_code");
  // admitted must be a real boolean, so 1 or "true" is refused. A missing reason_code and a null
  // one both leave reasonCode empty; any other non-string throws.
  if (admitted == nullptr || !admitted->is_boolean() ||
      (reason != nullptr && !reason->is_null() && !reason->is_string())) {
    throw base::async::FormatException("runtime_access is invalid");
  }
  ClientRuntimeAccess out;
  out.admitted = admitted->get<bool>();
  if (reason != nullptr && reason->is_string()) out.reasonCode = reason->get<std::string>();
  return out;
}

// Mixes in the same five fields that the defaulted operator== compares, so equal states get equal
// hashes.
size_t SubscriptionPriceState::hash() const {
  size_t seed = 0;
  base::hashField(seed, state);
  base::hashField(seed, displayPrice);
  base::hashField(seed, billingPeriodDays);
  base::hashField(seed, renewalText);
  base::hashField(seed, fallbackReason);
  return seed;
}

size_t ClientRuntimeAccess::hash() const {
  size_t seed = 0;
  base::hashField(seed, admitted);
  base::hashField(seed, reasonCode);
  return seed;
}

}  // namespace clientcore::subscription
