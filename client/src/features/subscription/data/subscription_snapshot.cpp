/*
 * Builds a subscription snapshot from either of two sources, the live account summary or the
 * cached JSON, and writes that JSON. fromClient settles the derived values, such as usage
 * degradation, and toJson stores the results, so fromJson reads degradation back instead of
 * working it out again. Only the rule that the admission verdict overrides canConnect is applied
 * on both paths. A new field has to be carried through fromClient, fromJson, toJson and hash
 * alike, or it is lost on one of the paths.
 */
#include "client/src/features/subscription/data/subscription_snapshot.h"

#include <cmath>
#include <limits>

#include "base/async/errors.h"
#include "base/hash.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_readers.h"
#include "client/src/core/platform/diag_log.h"

namespace clientcore::subscription {

using base::json::Json;
namespace net = clientcore::network;

namespace {

// The one usage source whose figures can count as not degraded. The comparison is exact, case
// included.
constexpr std::string_view kHwidSource = "REMNAWAVE_HWID";

// An integer, or a finite number truncated to one; null or absent is none.
std::optional<int64_t> readCounter(const Json& json, std::string_view key) {
  const Json* v = net::_memberOf(json, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // An unsigned value above the int64_t maximum matches none of the branches and reaches the throw
  // at the end.
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  // The unsigned test is repeated so that a value too large for the branch above cannot slip in
  // here and wrap: 2^63 would turn into -2^63.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // -2^63 and 2^63 are exact doubles: the half-open range is exactly what int64_t holds.
    if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      // Truncation goes towards zero: 10.9 gives 10 and -10.9 gives -10.
      return static_cast<int64_t>(std::trunc(d));
    }
  }
  // Text, booleans, lists, objects and numbers out of range all end here; "10" in quotes is not
  // accepted as 10.
  throw base::async::FormatException("Invalid integer value");
}

// Non-empty text converted to UTC; anything else but null fails.
std::optional<base::time::UtcMicros> readTime(const Json& json, std::string_view key) {
  return net::_parseDateTime(net::_memberOf(json, key));
}

// Gives nullptr for an absent or null member and throws `message` for any other non-object. The
// pointer refers into `json`, so it must not outlive it.
const Json* optionalObject(const Json& json, std::string_view key, const char* message) {
  const Json* v = net::_memberOf(json, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) throw base::async::FormatException(message);
  return v;
}

// An exact list of the reasons that may be cached; none and any other text are refused.
bool keepsFallbackReason(const std::optional<std::string>& reason) {
  return reason && (*reason == "store_unavailable" || *reason == "renewal_ineligible" ||
                    *reason == "grace_period");
}

}  // namespace

// Each name written by subscriptionStatusName maps back to the same status, so a status survives
// the cache. The service's word does not: "SUSPENDED" is stored as "revoked".
SubscriptionStatus subscriptionStatusFromText(std::string_view text) {
  std::string lower = base::text::asciiLower(text);
  if (lower == "active") return SubscriptionStatus::active;
  if (lower == "grace") return SubscriptionStatus::grace;
  if (lower == "expired") return SubscriptionStatus::expired;
  if (lower == "revoked" || lower == "suspended") return SubscriptionStatus::revoked;
  return SubscriptionStatus::unknown;
}

SubscriptionSnapshot SubscriptionSnapshot::fromClient(
    const net::ClientSubscription& subscription,
    const std::optional<ClientRuntimeAccess>& runtimeAccess,
    const std::optional<net::ClientSubscriptionUsage>& usage,
    const std::function<void(std::string_view)>& log) {
  SubscriptionSnapshot out;
  out.verified = true;
  out.status = subscriptionStatusFromText(subscription.status);
  out.planCode = subscription.planCode;
  out.currency = subscription.currency;
  out.priceState = subscription.priceState;
  out.startedAt = subscription.startedAt;
  out.expiresAt = subscription.expiresAt;
  out.graceUntil = subscription.graceUntil;
  out.trafficUnlimited = subscription.trafficUnlimited;
  out.trafficUsedBytes = subscription.trafficUsedBytes;
  out.trafficLifetimeUsedBytes = subscription.trafficLifetimeUsedBytes;
  out.trafficLimitBytes = subscription.trafficLimitBytes;

  if (!usage) {
    out.usageDegraded = true;
    out.usageDegradedReason = "SUBSCRIPTION_USAGE_MISSING";
    // The line is written only when the subscription block has a device figure that is being set
    // aside. A block limit of 9 is logged as deviceLimit=9 while the snapshot's own limit stays
    // none; if only the active count is set, the line says null.
    if (subscription.deviceLimit || subscription.activeDeviceCount) {
      std::string line =
          "[SUBSCRIPTION] Usage data missing, degraded mode active. Subscription has "
          "deviceLimit=" +
          (subscription.deviceLimit ? std::to_string(*subscription.deviceLimit) : "null") +
          " but using null.";
      if (log) {
        log(line);
      } else {
        platform::diagLog(line);
      }
    }
  } else {
    out.deviceLimit = usage->deviceLimit;
    out.activeDeviceCount = usage->activeDeviceCount;
    out.usageSource = usage->source;
    const bool hwid = usage->source == kHwidSource;
    // A flag of false and an absent flag are treated alike: both fall through to the source check,
    // where anything but kHwidSource, a missing source included, still counts as degraded.
    if (usage->degraded == true) {
      out.usageDegraded = true;
      // The service's reason comes first, then UNKNOWN_SOURCE for a missing source, then the
      // source's own name. For kHwidSource without a reason the reason stays none, since the
      // source is not what degraded it.
      if (usage->degradedReason) {
        out.usageDegradedReason = usage->degradedReason;
      } else if (!usage->source) {
        out.usageDegradedReason = "UNKNOWN_SOURCE";
      } else if (!hwid) {
        out.usageDegradedReason = usage->source;
      }
    } else if (hwid) {
      out.usageDegraded = false;
      // A reason sent along is kept even though the usage is not degraded.
      out.usageDegradedReason = usage->degradedReason;
    } else {
      out.usageDegraded = true;
      // Here the source itself is the cause: "PANEL" without a reason gives "PANEL", while "PANEL"
      // with "STALE" gives "STALE".
      out.usageDegradedReason =
          usage->degradedReason ? usage->degradedReason
                                : (usage->source ? usage->source : std::string("UNKNOWN_SOURCE"));
    }
  }

  // The verdict wins whenever there is one: `admitted` false gives canConnect false even if the
  // subscription block says true.
  out.canConnect =
      runtimeAccess ? std::optional<bool>(runtimeAccess->admitted) : subscription.canConnect;
  out.runtimeAccess = runtimeAccess;
  // The state block is taken whole from one source; fields of the two blocks are not merged.
  out.subscriptionState =
      usage && usage->subscriptionState ? usage->subscriptionState : subscription.subscriptionState;
  return out;
}

SubscriptionSnapshot SubscriptionSnapshot::fromJson(const Json& json) {
  const Json* status = net::_memberOf(json, "status");
  // A missing, non-text or empty status fails with the same message, but an unfamiliar word passes
  // and becomes unknown.
  if (status == nullptr || !status->is_string() || status->get_ref<const std::string&>().empty()) {
    throw base::async::FormatException("status is required");
  }
  SubscriptionSnapshot out;
  // The flag is not in the JSON, so a snapshot read back starts as verified. readCache and
  // watchRun mark their copies through asUnverified before handing them out.
  out.verified = true;
  out.status = subscriptionStatusFromText(status->get_ref<const std::string&>());
  if (const Json* access = optionalObject(json, "runtime_access", "runtime_access is invalid")) {
    out.runtimeAccess = ClientRuntimeAccess::fromJson(*access);
  }
  out.planCode = net::_readOptionalText(json, "plan_code");
  out.currency = net::_readOptionalText(json, "currency");
  if (const Json* price = optionalObject(json, "price_state", "price_state must be an object")) {
    out.priceState = SubscriptionPriceState::fromJson(*price);
  }
  out.startedAt = readTime(json, "started_at");
  out.expiresAt = readTime(json, "expires_at");
  out.graceUntil = readTime(json, "grace_until");
  out.deviceLimit = net::_readOptionalInteger(json, "device_limit");
  out.activeDeviceCount = net::_readOptionalInteger(json, "active_device_count");
  out.usageSource = net::_readOptionalText(json, "usage_source");
  out.usageDegraded = net::_readOptionalBool(json, "usage_degraded");
  out.usageDegradedReason = net::_readOptionalText(json, "usage_degraded_reason");
  // The verdict overrides the stored `can_connect` here too; that key counts only when
  // `runtime_access` is absent or null.
  out.canConnect = out.runtimeAccess ? std::optional<bool>(out.runtimeAccess->admitted)
                                     : net::_readOptionalBool(json, "can_connect");
  out.trafficUnlimited = net::_readOptionalBool(json, "traffic_unlimited");
  out.trafficUsedBytes = readCounter(json, "traffic_used_bytes");
  out.trafficLifetimeUsedBytes = readCounter(json, "traffic_lifetime_used_bytes");
  out.trafficLimitBytes = readCounter(json, "traffic_limit_bytes");
  if (const Json* state =
          optionalObject(json, "subscription_state", "subscription_state must be an object")) {
    out.subscriptionState = net::ClientSubscriptionState::fromJson(*state);
  }
  return out;
}

// Mixes in each field that equality compares, `verified` included, so a verified snapshot and its
// unverified copy are different keys. Equality is defaulted and picks up a new field by itself;
// this list does not.
size_t SubscriptionSnapshot::hash() const {
  size_t seed = 0;
  base::hashField(seed, verified);
  base::hashField(seed, status);
  base::hashField(seed, planCode);
  base::hashField(seed, currency);
  base::hashField(seed, priceState);
  base::hashField(seed, startedAt);
  base::hashField(seed, expiresAt);
  base::hashField(seed, graceUntil);
  base::hashField(seed, deviceLimit);
  base::hashField(seed, activeDeviceCount);
  base::hashField(seed, usageSource);
  base::hashField(seed, usageDegraded);
  base::hashField(seed, usageDegradedReason);
  base::hashField(seed, canConnect);
  base::hashField(seed, runtimeAccess);
  base::hashField(seed, trafficUnlimited);
  base::hashField(seed, trafficUsedBytes);
  base::hashField(seed, trafficLifetimeUsedBytes);
  base::hashField(seed, trafficLimitBytes);
  base::hashField(seed, subscriptionState);
  return seed;
}

// The order of the assignments is the order of the keys, which the tests pin down. Absent values
// are written as null rather than left out, so the set of top-level keys stays the same for every
// snapshot.
Json SubscriptionSnapshot::toJson() const {
  Json out = Json::object();
  out["status"] = subscriptionStatusName(status);
  out["plan_code"] = net::_optionalJson(planCode);
  out["currency"] = net::_optionalJson(currency);
  if (priceState) {
    Json price = priceState->toJson();
    // The key is removed rather than set to null, so a price state without a listed reason has one
    // member fewer.
    if (!keepsFallbackReason(priceState->fallbackReason)) price.erase("fallback_reason");
    out["price_state"] = std::move(price);
  } else {
    out["price_state"] = Json();
  }
  out["started_at"] = net::_optionalTimeJson(startedAt);
  out["expires_at"] = net::_optionalTimeJson(expiresAt);
  out["grace_until"] = net::_optionalTimeJson(graceUntil);
  out["device_limit"] = net::_optionalJson(deviceLimit);
  out["active_device_count"] = net::_optionalJson(activeDeviceCount);
  out["usage_source"] = net::_optionalJson(usageSource);
  out["usage_degraded"] = net::_optionalJson(usageDegraded);
  out["usage_degraded_reason"] = net::_optionalJson(usageDegradedReason);
  out["can_connect"] = net::_optionalJson(canConnect);
  if (runtimeAccess) {
    Json access = Json::object();
    access["admitted"] = runtimeAccess->admitted;
    access["reason_code"] = net::_optionalJson(runtimeAccess->reasonCode);
    out["runtime_access"] = std::move(access);
  } else {
    out["runtime_access"] = Json();
  }
  out["traffic_unlimited"] = net::_optionalJson(trafficUnlimited);
  out["traffic_used_bytes"] = net::_optionalJson(trafficUsedBytes);
  out["traffic_lifetime_used_bytes"] = net::_optionalJson(trafficLifetimeUsedBytes);
  out["traffic_limit_bytes"] = net::_optionalJson(trafficLimitBytes);
  out["subscription_state"] = subscriptionState ? subscriptionState->toJson() : Json();
  return out;
}

}  // namespace clientcore::subscription
