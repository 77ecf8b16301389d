#pragma once

// The public plan catalog as the picker shows it: the paid offers in a currency, what each row
// says, and the two figures the picker computes itself (the savings against a shorter plan and
// the monthly equivalent of a long one). Every other amount is shown as the service gave it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/state/providers.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/network/plan_catalog.h"
#include "client/src/features/plans/application/plan_choice.h"
#include "client/src/features/plans/application/plan_flow_host.h"

namespace clientcore::plans {

// The amount for exactly this currency code.
std::optional<int64_t> priceMinor(const PlanOffer& offer, std::string_view currency);

// The offers that are not trials and cost more than 0 in the currency, by device limit
// (ties keep their catalog order).
std::vector<PlanOffer> paidOffers(const PlanCatalog& catalog, std::string_view currency);

// The percent saved per day against the shortest paid offer with the same device limit and a
// shorter period, rounded half away from zero; none without a price or such an offer.
std::optional<int64_t> savingsPercent(const PlanOffer& offer, const std::vector<PlanOffer>& paid,
                                      std::string_view currency);

// price × 30 ÷ days in minor units, rounded half away from zero, for periods of 32 days or more
// with a price of at least 1.
std::optional<int64_t> monthlyEquivalentMinor(const PlanOffer& offer, std::string_view currency);

// "24 hours" for one day, else the day count by the language's plural rule.
std::string planDurationText(const l10n::AppLocalizations& l10n, int64_t days);

struct PlanPickerRow {
  // "plans.trial" or "plans.offer." + id.
  std::string key;
  std::string title;
  std::optional<std::string> detail;
  bool current = false;
  // "Save 17%" / "−17%", only from 5 percent on.
  std::optional<std::string> savings;
  std::string price;
  bool highlighted = false;
  PlanChoice choice;

  bool operator==(const PlanPickerRow&) const = default;
};

struct PlanPickerList {
  std::vector<PlanPickerRow> rows;
  // No row to offer: the website button alone.
  bool fallback = false;
  bool operator==(const PlanPickerList&) const = default;
};

// The rows of the list. russianStyle: the screen's locale language is "ru" (titles are the
// service's own then); the tables give every other text.
PlanPickerList planPickerList(const PlanCatalog& catalog, const PlanPickerRequest& request,
                              const l10n::AppLocalizations& l10n, bool russianStyle);

// The public catalog; dropped when nothing listens to it, so each opening of the picker fetches
// again. Invalidating it fetches again too.
extern const base::state::FutureProvider<PlanCatalog> planCatalogProvider;

}  // namespace clientcore::plans
