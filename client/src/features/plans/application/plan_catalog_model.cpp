/*
 * Turns a parsed catalog into the rows of the plan picker. planPickerList narrows the offers with
 * paidOffers, then asks savingsPercent and monthlyEquivalentMinor for the derived figures, with
 * that same filtered list as the base of comparison. Prices stay integers in minor units until
 * formatPlanMoney makes text of them. The provider at the end supplies the catalog through the
 * control-plane client.
 */
#include "client/src/features/plans/application/plan_catalog_model.h"

#include <algorithm>
#include <cmath>

#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/plans/application/plan_money.h"

namespace clientcore::plans {

std::optional<int64_t> priceMinor(const PlanOffer& offer, std::string_view currency) {
  for (const auto& [code, amount] : offer.prices) {
    // The match is case-sensitive: "rub" misses an entry for "RUB", so callers pass the code in
    // the catalog's own spelling.
    if (code == currency) return amount;
  }
  return std::nullopt;
}

std::vector<PlanOffer> paidOffers(const PlanCatalog& catalog, std::string_view currency) {
  std::vector<PlanOffer> out;
  for (const PlanOffer& offer : catalog.offers) {
    // value_or(0) lets a missing price and a price of zero fail the same test.
    if (!offer.isTrial && priceMinor(offer, currency).value_or(0) > 0) out.push_back(offer);
  }
  std::stable_sort(out.begin(), out.end(), [](const PlanOffer& a, const PlanOffer& b) {
    return a.deviceLimit < b.deviceLimit;
  });
  return out;
}

std::optional<int64_t> savingsPercent(const PlanOffer& offer, const std::vector<PlanOffer>& paid,
                                      std::string_view currency) {
  const std::optional<int64_t> price = priceMinor(offer, currency);
  if (!price || *price <= 0) return std::nullopt;
  const PlanOffer* reference = nullptr;
  int64_t referencePrice = 0;
  for (const PlanOffer& other : paid) {
    const int64_t p = priceMinor(other, currency).value_or(0);
    // The offer may itself be in paid; it never becomes its own reference because its period is
    // not shorter than itself.
    if (other.deviceLimit != offer.deviceLimit || other.durationDays >= offer.durationDays ||
        p <= 0) {
      continue;
    }
    // The strict comparison keeps the first of several references with equal periods.
    if (reference == nullptr || other.durationDays < reference->durationDays) {
      reference = &other;
      referencePrice = p;
    }
  }
  if (reference == nullptr) return std::nullopt;
  const double perDay = static_cast<double>(*price) / static_cast<double>(offer.durationDays);
  const double referencePerDay =
      static_cast<double>(referencePrice) / static_cast<double>(reference->durationDays);
  // With 750 for 90 days against 300 for 30, 8.33 a day against 10 gives 16.67, so 17. The result
  // is negative when the longer plan costs more per day.
  return static_cast<int64_t>(std::llround((1.0 - perDay / referencePerDay) * 100.0));
}

std::optional<int64_t> monthlyEquivalentMinor(const PlanOffer& offer, std::string_view currency) {
  const std::optional<int64_t> price = priceMinor(offer, currency);
  if (offer.durationDays < 32 || !price || *price < 1) return std::nullopt;
  // Exact for every price the catalog can carry; a positive half rounds up, away from zero.
  const __int128 doubled = static_cast<__int128>(*price) * 60;
  // Adding durationDays before dividing by twice its value adds one half, so the truncating
  // division rounds: 359900 over 365 days gives 21594365 / 730 = 29581.
  return static_cast<int64_t>((doubled + offer.durationDays) / (2 * offer.durationDays));
}

std::string planDurationText(const l10n::AppLocalizations& l10n, int64_t days) {
  if (days == 1) return l10n.isRussian() ? "24 часа" : "24 hours";
  return l10n.plansTrialDays(days);
}

PlanPickerList planPickerList(const PlanCatalog& catalog, const PlanPickerRequest& request,
                              const l10n::AppLocalizations& l10n, bool russianStyle) {
  const bool ru = l10n.isRussian();
  const std::string locale = l10n.localeName();
  const std::string perMonth = ru ? " / мес" : " / mo";
  const std::vector<PlanOffer> paid = paidOffers(catalog, request.currency);

  PlanPickerList list;
  // A trial alone still makes a list; the fallback needs both sources empty.
  if (paid.empty() && !request.trialOffer) {
    list.fallback = true;
    return list;
  }
  if (request.trialOffer) {
    PlanPickerRow trial;
    trial.key = "plans.trial";
    trial.title = ru ? "Пробный период" : "Free trial";
    trial.detail = planDurationText(l10n, request.trialOffer->durationDays) + " · " +
                   l10n.plansDevices(request.trialOffer->deviceLimit);
    trial.price = ru ? "Бесплатно" : "Free";
    trial.highlighted = true;
    trial.choice = TrialPlanChoice{};
    list.rows.push_back(std::move(trial));
  }
  for (const PlanOffer& offer : paid) {
    PlanPickerRow row;
    row.key = "plans.offer." + offer.id;
    const std::string devices = l10n.plansDevices(offer.deviceLimit);
    row.title = russianStyle ? offer.title : devices;

    std::vector<std::string> detail;
    // The device count moves here when the title is the service's own; otherwise it already is the
    // title and would show twice.
    if (russianStyle) detail.push_back(devices);
    if (auto monthly = monthlyEquivalentMinor(offer, request.currency)) {
      detail.push_back("≈ " + formatPlanMoney(locale, request.currency, *monthly) + perMonth);
    }
    if (!detail.empty()) {
      row.detail = detail[0];
      for (size_t i = 1; i < detail.size(); ++i) *row.detail += " · " + detail[i];
    }

    row.current = request.currentPlanCode && *request.currentPlanCode == offer.id;
    // The threshold also drops negative results, so a dearer long plan shows no savings label.
    if (auto percent = savingsPercent(offer, paid, request.currency); percent && *percent >= 5) {
      row.savings =
          ru ? "\u2212" + std::to_string(*percent) + "%" : "Save " + std::to_string(*percent) + "%";
    }
    const std::string money =
        formatPlanMoney(locale, request.currency, priceMinor(offer, request.currency).value_or(0));
    // Only exactly 30 days reads as a monthly price; 31 days is spelled out as a period.
    row.price = offer.durationDays == 30
                    ? money + perMonth
                    : money + (ru ? " за " : " for ") + planDurationText(l10n, offer.durationDays);
    // The label is the title on the row, so openPlanCheckout can name the plan in the change sheet
    // as the user saw it.
    row.choice = PaidPlanChoice{offer.id, request.currency, row.title};
    list.rows.push_back(std::move(row));
  }
  return list;
}

const base::state::FutureProvider<PlanCatalog> planCatalogProvider(
    "planCatalogProvider", [](base::state::Ref& ref) -> base::async::Future<PlanCatalog> {
      ref.onCancel([&ref] { ref.invalidateSelf(); });
      auto client = ref.watch(network::controlPlaneClientProvider);
      if (!client) {
        // A missing client is reported through the future, so listeners meet it like a failed
        // fetch.
        return base::async::Future<PlanCatalog>::failed(
            std::make_exception_ptr(std::runtime_error("no control-plane client")));
      }
      return client->fetchPlanCatalog();
    });

}  // namespace clientcore::plans
