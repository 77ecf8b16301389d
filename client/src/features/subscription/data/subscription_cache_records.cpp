/*
 * Derives the due time and age of the last subscription check and writes that check as JSON. Both
 * values are computed from the stored times on each call, so they follow any change to them.
 * toJson calls both and leaves out the key when there is no result.
 */
#include "client/src/features/subscription/data/subscription_cache_records.h"

#include <limits>

namespace clientcore::subscription {

using base::json::Json;

// cachedStale leaves the switch for the final return, so a value outside the enum also gets that
// name and the function always returns a string.
std::string_view subscriptionRefreshOutcomeName(SubscriptionRefreshOutcome outcome) {
  switch (outcome) {
    case SubscriptionRefreshOutcome::cachedFresh:
      return "cachedFresh";
    case SubscriptionRefreshOutcome::refreshed:
      return "refreshed";
    case SubscriptionRefreshOutcome::cachedStale:
      break;
  }
  return "cachedStale";
}

std::optional<base::time::UtcMicros> SubscriptionRefreshStatus::nextDueAt() const {
  if (!fetchedAt || !ttl) return std::nullopt;
  int64_t sum = 0;
  if (__builtin_add_overflow(fetchedAt->time_since_epoch().count(), ttl->count(), &sum)) {
    return std::nullopt;
  }
  return base::time::UtcMicros(std::chrono::microseconds(sum));
}

std::optional<int64_t> SubscriptionRefreshStatus::cacheAgeSeconds() const {
  if (!fetchedAt || !checkedAt) return std::nullopt;
  int64_t difference = 0;
  // The overflow test comes first because a wrapped difference could have either sign.
  if (__builtin_sub_overflow(checkedAt->time_since_epoch().count(),
                             fetchedAt->time_since_epoch().count(), &difference) ||
      difference < 0) {
    return std::nullopt;
  }
  return difference / 1'000'000;
}

Json SubscriptionRefreshStatus::toJson() const {
  Json out = Json::object();
  out["checked"] = checked;
  if (inFlight) out["in_flight"] = true;
  if (outcome) out["outcome"] = std::string(subscriptionRefreshOutcomeName(*outcome));
  if (checkedAt) out["checked_at"] = base::time::formatIso8601Utc(*checkedAt);
  if (fetchedAt) out["fetched_at"] = base::time::formatIso8601Utc(*fetchedAt);
  // Cuts to whole seconds, so a ttl of 1.5 seconds is written as 1.
  if (ttl) out["ttl_seconds"] = std::chrono::duration_cast<std::chrono::seconds>(*ttl).count();
  if (auto age = cacheAgeSeconds()) out["cache_age_seconds"] = *age;
  if (auto due = nextDueAt()) out["next_due_at"] = base::time::formatIso8601Utc(*due);
  if (isStale) out["is_stale"] = *isStale;
  if (canConnect) out["can_connect"] = *canConnect;
  if (failureCode) out["failure_code"] = *failureCode;
  if (source) out["source"] = *source;
  return out;
}

}  // namespace clientcore::subscription
