/*
 * Turns the plan list of a JSON reply into typed offers. The list itself is mandatory, so a reply
 * without one throws, while a single bad element costs only that element. Each element passes
 * through two small readers that answer with none on a wrong type, and the offer is built once the
 * required members have all passed. Prices are optional: a bad price entry is skipped and the
 * offer stays, even with no prices at all.
 */
#include "client/src/core/network/plan_catalog.h"

#include <algorithm>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::plans {

using base::json::Json;
using network::_memberOf;

namespace {

std::optional<int64_t> integerOf(const Json* v) {
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // The unsigned form can hold values above the int64_t maximum, such as 9223372036854775808, so
  // it is range-checked before the conversion below.
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return v->get<int64_t>();
}

std::optional<std::string> nonEmptyText(const Json* v) {
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return v->get<std::string>();
}

}  // namespace

std::optional<PlanOffer> PlanOffer::tryParse(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto id = nonEmptyText(_memberOf(json, "id"));
  auto title = nonEmptyText(_memberOf(json, "title"));
  auto days = integerOf(_memberOf(json, "durationDays"));
  auto limit = integerOf(_memberOf(json, "deviceLimit"));
  if (!id || !title || !days || *days < 1 || !limit || *limit < 1) return std::nullopt;
  PlanOffer offer;
  offer.id = *id;
  offer.title = *title;
  offer.durationDays = *days;
  offer.deviceLimit = *limit;
  const Json* kind = _memberOf(json, "kind");
  offer.isTrial = *id == "trial" || (kind != nullptr && kind->is_string() && *kind == "MICRO_TEST");
  const Json* currencies = _memberOf(json, "currencies");
  if (currencies != nullptr && currencies->is_array()) {
    for (const auto& c : *currencies) {
      const Json* code = _memberOf(c, "currencyCode");
      auto amount = integerOf(_memberOf(c, "amountMinor"));
      const Json* available = _memberOf(c, "available");
      // Zero is a valid amount here; a negative one, or an entry not explicitly marked available,
      // is passed over.
      if (code == nullptr || !code->is_string() || !amount || *amount < 0 || available == nullptr ||
          !available->is_boolean() || !available->get<bool>()) {
        continue;
      }
      std::string currency = code->get<std::string>();
      auto same = std::find_if(offer.prices.begin(), offer.prices.end(),
                               [&](const auto& p) { return p.first == currency; });
      // A repeated currency keeps its first position but takes the last amount: RUB 100, USD 5,
      // RUB 200 gives RUB 200, USD 5.
      if (same != offer.prices.end()) {
        same->second = *amount;
      } else {
        offer.prices.emplace_back(std::move(currency), *amount);
      }
    }
  }
  return offer;
}

PlanCatalog PlanCatalog::fromJson(const Json& json) {
  const Json* tariffs = _memberOf(json, "tariffs");
  if (tariffs == nullptr || !tariffs->is_array()) {
    throw base::async::FormatException("plan catalog has no tariffs");
  }
  PlanCatalog out;
  for (const auto& t : *tariffs) {
    if (auto offer = PlanOffer::tryParse(t)) out.offers.push_back(std::move(*offer));
  }
  return out;
}

}  // namespace clientcore::plans
