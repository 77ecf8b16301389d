/*
 * Reads the free-trial offer, checking every required field before it fills in the record.
 */
#include "client/src/core/network/client_trial.h"

#include <limits>

#include "base/async/errors.h"

namespace clientcore::plans {

using base::json::Json;

ClientTrialOffer ClientTrialOffer::fromJson(const Json& json) {
  auto invalid = [] { return base::async::FormatException("client trial offer is invalid"); };
  if (!json.is_object()) throw invalid();
  auto available = json.find("available");
  auto days = json.find("duration_days");
  auto limit = json.find("device_limit");
  // A JSON integer may be too large for int64_t: 9223372036854775808 would turn negative when
  // read, so it is refused. A missing key also fails here, before the iterator is dereferenced.
  auto isInt = [&](Json::const_iterator it) {
    return it != json.end() && it->is_number_integer() &&
           !(it->is_number_unsigned() &&
             it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  };
  if (available == json.end() || !available->is_boolean() || !isInt(days) || !isInt(limit)) {
    throw invalid();
  }
  ClientTrialOffer offer;
  offer.available = available->get<bool>();
  offer.durationDays = days->get<int64_t>();
  offer.deviceLimit = limit->get<int64_t>();
  auto reason = json.find("reason_unavailable");
  // A null or a number here leaves the reason unset instead of failing the offer.
  if (reason != json.end() && reason->is_string())
    offer.reasonUnavailable = reason->get<std::string>();
  return offer;
}

}  // namespace clientcore::plans
