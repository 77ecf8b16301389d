/*
 * Checks the catalog rules and the picker's texts on offers built as JSON and read by the
 * catalog's own parser, so parsing is exercised along with the calculations. The first tests take
 * the pricing functions one at a time. The later ones go through planPickerList and compare
 * finished rows in English and Russian, where filtering, rounding and wording meet.
 */
#include "client/src/features/plans/application/plan_catalog_model.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "client/src/features/plans/application/plans_test_support.h"

namespace clientcore::plans {
namespace {

using base::json::Json;
using testing_support::catalogOffer;

// Wraps the offers in the envelope that fromJson reads, keeping their order, which lets tests
// address offers by index.
PlanCatalog catalogOf(std::vector<Json> offers) {
  return PlanCatalog::fromJson(Json{{"tariffs", offers}});
}

// Reducing offers to their ids checks membership and order in one comparison.
std::vector<std::string> ids(const std::vector<PlanOffer>& offers) {
  std::vector<std::string> out;
  for (const auto& o : offers) out.push_back(o.id);
  return out;
}

// Faults act on two levels. Zero days, a fractional device limit or an empty title removes the
// whole offer; a bad currency entry costs only that price, and the offer stays without it.
TEST(PlanCatalogTest, MalformedOffersAndCurrencyEntriesAreDropped) {
  Json zeroDays = catalogOffer("zero", 0, 1, 100);
  Json fractionalDevices = catalogOffer("frac", 30, 1, 100);
  fractionalDevices["deviceLimit"] = 1.5;
  Json emptyTitle = catalogOffer("untitled", 30, 1, 100, "");
  Json stringTrue = catalogOffer("string-true", 30, 1, 100);
  // The text "true" is not the boolean true, so the entry does not count as available.
  stringTrue["currencies"][0]["available"] = "true";
  Json negative = catalogOffer("negative", 30, 1, -5);
  Json fractional = catalogOffer("fractional", 30, 1, 0);
  fractional["currencies"][0]["amountMinor"] = 99.5;
  Json twice = catalogOffer("twice", 30, 1, 100);
  // A second, valid entry for the same currency shows which of two duplicates is kept.
  twice["currencies"].push_back(
      Json{{"currencyCode", "RUB"}, {"amountMinor", 250}, {"available", true}});
  PlanCatalog catalog = catalogOf({zeroDays, fractionalDevices, emptyTitle, stringTrue, negative,
                                   fractional, twice, catalogOffer("ok", 30, 1, 100)});
  EXPECT_EQ(ids(catalog.offers),
            (std::vector<std::string>{"string-true", "negative", "fractional", "twice", "ok"}));
  EXPECT_EQ(priceMinor(catalog.offers[0], "RUB"), std::nullopt);
  EXPECT_EQ(priceMinor(catalog.offers[1], "RUB"), std::nullopt);
  EXPECT_EQ(priceMinor(catalog.offers[2], "RUB"), std::nullopt);
  EXPECT_EQ(priceMinor(catalog.offers[3], "RUB"), 250);  // the later entry wins
  EXPECT_EQ(priceMinor(catalog.offers[4], "rub"), std::nullopt);
  // The three offers left without a price are in the catalog but not in the paid list.
  EXPECT_EQ(ids(paidOffers(catalog, "RUB")), (std::vector<std::string>{"twice", "ok"}));
  EXPECT_EQ(ids(paidOffers(catalog, "XTS")), std::vector<std::string>{});
  // An object in place of the offer array rejects the whole catalog instead of reading as empty.
  EXPECT_THROW(PlanCatalog::fromJson(Json{{"tariffs", Json::object()}}), std::exception);
}

TEST(PlanCatalogTest, TrialsAreNeverPaidAndPaidOffersGoByDeviceLimit) {
  Json micro = catalogOffer("micro", 30, 1, 100);
  // The kind alone must take this offer out: its period, device limit and price would otherwise
  // pass as paid.
  micro["kind"] = "MICRO_TEST";
  PlanCatalog catalog =
      catalogOf({catalogOffer("five", 30, 5, 900), catalogOffer("trial", 7, 1, 100), micro,
                 catalogOffer("one-a", 30, 1, 300), catalogOffer("one-b", 90, 1, 750)});
  // "five" comes first in the catalog yet sorts last by device limit, while "one-a" and "one-b"
  // tie and keep their order.
  EXPECT_EQ(ids(paidOffers(catalog, "RUB")), (std::vector<std::string>{"one-a", "one-b", "five"}));
}

TEST(PlanCatalogTest, SavingsAgainstTheShortestPlanOfTheSameDeviceLimit) {
  struct Case {
    const char* name;
    std::vector<Json> offers;
    std::string target;
    std::optional<int64_t> want;
  };
  // Per day, 870 over 90 is 9.67 against 10, so 3: the function reports figures below the picker's
  // threshold of 5. For the 360-day plan, 6.67 against the 30-day plan's 10 gives 33; measured
  // against the 90-day plan it would be 20, so the value shows which reference was used.
  const Case cases[] = {
      {"90 days at 750 against 30 at 300",
       {catalogOffer("m", 30, 1, 300), catalogOffer("q", 90, 1, 750)},
       "q",
       17},
      {"90 days at 870 against 30 at 300",
       {catalogOffer("m", 30, 1, 300), catalogOffer("q", 90, 1, 870)},
       "q",
       3},
      {"shortest wins over a nearer one",
       {catalogOffer("m", 30, 1, 300), catalogOffer("q", 90, 1, 750),
        catalogOffer("y", 360, 1, 2400)},
       "y",
       33},
      {"no shorter plan",
       {catalogOffer("m", 30, 1, 300), catalogOffer("q", 90, 1, 750)},
       "m",
       std::nullopt},
      {"other device limit",
       {catalogOffer("m", 30, 2, 300), catalogOffer("q", 90, 1, 750)},
       "q",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanCatalog catalog = catalogOf(c.offers);
    const auto paid = paidOffers(catalog, "RUB");
    const PlanOffer* target = nullptr;
    // The target points into paid, as it does when planPickerList makes the call, so the offer is
    // also among its own candidates.
    for (const auto& o : paid) target = o.id == c.target ? &o : target;
    // A wrong target id, or one filtered out as unpaid, stops here before the pointer is
    // dereferenced.
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(savingsPercent(*target, paid, "RUB"), c.want);
  }
}

TEST(PlanCatalogTest, MonthlyEquivalentOnlyForLongPlans) {
  // 31 days sits just under the limit of 32. The last offer is an exact half: 1 × 30 / 60 = 0.5,
  // computed as (60 + 60) / 120 = 1.
  PlanCatalog catalog = catalogOf({catalogOffer("year", 365, 1, 359900),
                                   catalogOffer("month", 31, 1, 300), catalogOffer("l", 60, 1, 1)});
  EXPECT_EQ(monthlyEquivalentMinor(catalog.offers[0], "RUB"), 29581);
  EXPECT_EQ(monthlyEquivalentMinor(catalog.offers[1], "RUB"), std::nullopt);
  EXPECT_EQ(monthlyEquivalentMinor(catalog.offers[2], "RUB"), 1);  // 0.5 rounds away from zero
}

TEST(PlanPickerListTest, RowTextsInBothLanguages) {
  // Amounts are in minor units, so 30000 reads as 300 in the rows. Only the first offer is given a
  // title here, which the Russian half looks for.
  PlanCatalog catalog =
      catalogOf({catalogOffer("m", 30, 3, 30000, "Семья"), catalogOffer("q", 90, 3, 75000),
                 catalogOffer("y", 365, 3, 359900)});
  PlanPickerRequest request{"RUB", "m", ClientTrialOffer{true, 3, 2, std::nullopt}};
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;

  PlanPickerList english = planPickerList(catalog, request, en, false);
  ASSERT_EQ(english.rows.size(), 4u);
  EXPECT_EQ(english.rows[0].key, "plans.trial");
  EXPECT_EQ(english.rows[0].title, "Free trial");
  EXPECT_EQ(english.rows[0].detail, "3 days · 2 devices");
  EXPECT_EQ(english.rows[0].price, "Free");
  EXPECT_TRUE(english.rows[0].highlighted);
  EXPECT_EQ(english.rows[1].key, "plans.offer.m");
  EXPECT_EQ(english.rows[1].title, "3 devices");  // not the service's Russian title
  // The device count is already the title and 30 days is too short for a monthly equivalent, so no
  // detail is left.
  EXPECT_EQ(english.rows[1].detail, std::nullopt);
  EXPECT_TRUE(english.rows[1].current);
  EXPECT_EQ(english.rows[1].price, "RUB\u00a0300 / mo");
  EXPECT_EQ(english.rows[1].choice, PlanChoice(PaidPlanChoice{"m", "RUB", "3 devices"}));
  // 75000 over 90 days is 833.3 a day against 1000 for the 30-day plan: 16.7 percent, rounded to
  // 17.
  EXPECT_EQ(english.rows[2].savings, "Save 17%");
  EXPECT_EQ(english.rows[2].price, "RUB\u00a0750 for 90 days");
  // 359900 × 30 / 365 is 29580.8, rounded to 29581 minor units.
  EXPECT_EQ(english.rows[3].detail, "≈ RUB\u00a0295.81 / mo");

  PlanPickerList russian = planPickerList(catalog, request, ru, true);
  EXPECT_EQ(russian.rows[0].title, "Пробный период");
  EXPECT_EQ(russian.rows[0].detail, "3 дня · 2 устройства");
  EXPECT_EQ(russian.rows[0].price, "Бесплатно");
  EXPECT_EQ(russian.rows[1].title, "Семья");
  EXPECT_EQ(russian.rows[1].detail, "3 устройства");
  EXPECT_EQ(russian.rows[1].price, "300\u00a0\u20bd / мес");
  EXPECT_EQ(russian.rows[2].savings, "\u221217%");
  EXPECT_EQ(russian.rows[2].price, "750\u00a0\u20bd за 90 дней");
  // With the service's title in use, the detail holds both parts, the device count first.
  EXPECT_EQ(russian.rows[3].detail, "3 устройства · ≈ 295,81\u00a0\u20bd / мес");
}

TEST(PlanPickerListTest, TrialDurationsAndPluralForms) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  struct Case {
    int64_t days;
    const char* english;
    const char* russian;
  };
  // Russian picks the form by the last digits: 21 goes with 1 and 22 with 2, but 11 takes the form
  // of 5. One day skips the plural rule and reads as hours.
  const Case cases[] = {
      {1, "24 hours", "24 часа"}, {3, "3 days", "3 дня"},     {5, "5 days", "5 дней"},
      {21, "21 days", "21 день"}, {11, "11 days", "11 дней"}, {22, "22 days", "22 дня"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(planDurationText(en, c.days), c.english);
    EXPECT_EQ(planDurationText(ru, c.days), c.russian);
  }
  EXPECT_EQ(ru.plansDevices(1), "1 устройство");
  EXPECT_EQ(ru.plansDevices(5), "5 устройств");
  EXPECT_EQ(en.plansDevices(1), "1 device");
}

TEST(PlanPickerListTest, NothingToOfferIsTheWebsiteAlone) {
  const l10n::AppLocalizationsEn en;
  PlanPickerRequest noTrial{"RUB", std::nullopt, std::nullopt};
  EXPECT_TRUE(planPickerList(catalogOf({}), noTrial, en, false).fallback);
  // The offer has a price only in RUB, so a request in USD finds nothing to sell and falls back
  // although the catalog is not empty.
  EXPECT_TRUE(planPickerList(catalogOf({catalogOffer("m", 30, 1, 300)}), {"USD", {}, {}}, en, false)
                  .fallback);
  // A trial needs no price, so it keeps the list from falling back even with an empty catalog.
  PlanPickerRequest withTrial{"USD", std::nullopt, ClientTrialOffer{true, 7, 1, std::nullopt}};
  PlanPickerList trialOnly = planPickerList(catalogOf({}), withTrial, en, false);
  EXPECT_FALSE(trialOnly.fallback);
  ASSERT_EQ(trialOnly.rows.size(), 1u);
  EXPECT_EQ(trialOnly.rows[0].key, "plans.trial");
}

}  // namespace
}  // namespace clientcore::plans
