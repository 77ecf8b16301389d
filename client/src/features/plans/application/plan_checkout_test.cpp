/*
 * Runs the checkout flow against a scripted world: HTTP answers are set per address, the host
 * plays the user and records sheets, opened addresses, copied links and messages, and the
 * scheduler records refreshes. A test scripts the answers and the user's choice first, then
 * settles the coroutine and compares the records. Table tests build a new world for each case, so
 * nothing recorded carries over. The last two tests call the currency rule and the key generator
 * directly.
 */
#include "client/src/features/plans/application/plan_checkout.h"

#include <gtest/gtest.h>

#include "client/src/features/plans/application/free_trial.h"
#include "client/src/features/plans/application/plans_test_support.h"

namespace clientcore::plans {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using product_truth::ClientProductMarket;
using product_truth::ResolvedClientCommerceAuthority;

constexpr char kOffer[] = R"({"available":true,"duration_days":7,"device_limit":2})";
// 2027-01-15T12:00:00Z: the same calendar day in every zone within twelve hours of UTC.
const base::time::UtcMicros kMidJanuary{std::chrono::seconds(1'800'000'000 + 4 * 3600)};

class PlanCheckoutTest : public ::testing::Test {
 protected:
  // Runs the whole flow on the fixture's world. Script the answers and the choice before calling,
  // since the future is already finished on return.
  bool open(std::optional<std::string> currency, std::optional<std::string> currentPlan,
            ResolvedClientCommerceAuthority authority = windowsPurchaseAuthority()) {
    auto f = world.settle(openPlanCheckout(world.host, world.container.get(), std::move(currency),
                                           authority, std::move(currentPlan)));
    EXPECT_TRUE(f.isDone());
    return f.value();
  }
  PlansWorld world;
};

TEST_F(PlanCheckoutTest, PurchaseNotAllowedAnswersFalseWithoutReadingTheTrialOrShowingASheet) {
  // An offer is scripted although it must not be fetched: the zero requests below then show that
  // the flow stopped before asking.
  world.http->setDefault(url("/client/trial"), ScriptedAnswer::json(200, kOffer));
  EXPECT_FALSE(open("RUB", "pro", ResolvedClientCommerceAuthority::unresolved()));
  EXPECT_EQ(world.requestsTo("/client/trial"), 0u);
  EXPECT_TRUE(world.host->pickers.empty());
  EXPECT_TRUE(world.host->opened.empty());
}

TEST_F(PlanCheckoutTest, TheTrialIsOfferedOnlyWhenItsOfferComesWithinFourSeconds) {
  struct Case {
    const char* name;
    base::async::Duration delay;
    const char* answer;
    bool offered;
  };
  // The delays of 3 and 5 seconds lie on either side of the flow's four-second limit. In each case
  // the picker must still appear; only the trial in it differs.
  const Case cases[] = {
      {"available in time", 3s, kOffer, true},
      {"slower than four seconds", 5s, kOffer, false},
      {"not available", 0s, R"({"available":false,"duration_days":0,"device_limit":0})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlansWorld w;
    ScriptedAnswer answer = ScriptedAnswer::json(200, c.answer);
    answer.headDelay = c.delay;
    w.http->setDefault(url("/client/trial"), answer);
    // The padded lower-case code checks on the way that the picker receives the normalised "USD".
    auto f = w.settle(openPlanCheckout(w.host, w.container.get(), " usd ",
                                       windowsPurchaseAuthority(), std::nullopt));
    ASSERT_TRUE(f.isDone());
    EXPECT_TRUE(f.value());
    ASSERT_EQ(w.host->pickers.size(), 1u);
    EXPECT_EQ(w.host->pickers[0].currency, "USD");
    EXPECT_EQ(w.host->pickers[0].trialOffer.has_value(), c.offered);
    if (c.offered) {
      EXPECT_EQ(w.host->pickers[0].trialOffer->durationDays, 7);
    }
  }
}

TEST_F(PlanCheckoutTest, EachChoiceAndOutcomeOpensRefreshesAndSaysWhatItShould) {
  // The part shared by the expected addresses; the cases append the plan, where there is one, and
  // the currency.
  const std::string handoff =
      "https://vantorell.app/account/subscription?intent=purchase&clientPlatform=windows"
      "&channel=direct&source=vantorell_client&fallback=clipboard%2cqr%2csubscription_refresh";
  struct Case {
    const char* name;
    std::optional<std::string> currentPlan;
    std::optional<PlanChoice> choice;
    std::optional<PlanChangeOutcome> outcome;
    bool refreshFails;
    // True in each row, even for dismissed sheets; the false answers have tests of their own.
    bool answer;
    // Tells apart the paths that end at the same web address: 1 when the change sheet sent the
    // user there, 0 when the picker did.
    size_t changeSheets;
    std::vector<std::string> opened;
    // Each entry joins the reason, the forced mark and the session the refresh ran for.
    std::vector<std::string> refreshes;
    std::vector<std::string> snacks;
  };
  const PaidPlanChoice max{"max", "RUB", "Max"};
  // The rows that expect no change sheet for a paid choice still script PlanChanged as its
  // outcome. Were the sheet shown by mistake, a refresh and a message would appear and fail the
  // row.
  const Case cases[] = {
      {"picker dismissed", "pro", std::nullopt, std::nullopt, false, true, 0, {}, {}, {}},
      {"another plan changed",
       "pro",
       max,
       PlanChanged{},
       false,
       true,
       1,
       {},
       {"plan_changed forced tok-1/s-1"},
       {"Plan changed"}},
      {"a change whose refresh fails still says it changed",
       "pro",
       max,
       PlanChanged{},
       true,
       true,
       1,
       {},
       {"plan_changed forced tok-1/s-1"},
       {"Plan changed"}},
      {"another plan scheduled",
       "pro",
       max,
       PlanChangeScheduled{kMidJanuary},
       false,
       true,
       1,
       {},
       {},
       {"Your plan changes on January 15"}},
      {"top-up first",
       "pro",
       max,
       PlanChangeNeedsTopup{"https://vantorell.app/pay/topup"},
       false,
       true,
       1,
       {"https://vantorell.app/pay/topup"},
       {},
       {}},
      {"change on the web",
       "pro",
       max,
       PlanChangeOnWeb{},
       false,
       true,
       1,
       {handoff + "&plan=max&currencyCode=RUB"},
       {},
       {}},
      {"change sheet dismissed", "pro", max, std::nullopt, false, true, 1, {}, {}, {}},
      {"the current plan itself goes to the web",
       "max",
       max,
       PlanChanged{},
       false,
       true,
       0,
       {handoff + "&plan=max&currencyCode=RUB"},
       {},
       {}},
      {"no current plan goes to the web",
       std::nullopt,
       max,
       PlanChanged{},
       false,
       true,
       0,
       {handoff + "&plan=max&currencyCode=RUB"},
       {},
       {}},
      {"the website in the picker's currency",
       "pro",
       WebsitePlanChoice{},
       std::nullopt,
       false,
       true,
       0,
       {handoff + "&currencyCode=RUB"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlansWorld w;
    w.http->setDefault(url("/client/trial"), ScriptedAnswer::json(200, kOffer));
    w.host->choice = c.choice;
    w.host->outcome = c.outcome;
    // Makes the refresh fail; the row expects the same message as a good refresh, because the plan
    // itself has changed.
    w.scheduler->fail = c.refreshFails;
    auto f = w.settle(openPlanCheckout(w.host, w.container.get(), "RUB", windowsPurchaseAuthority(),
                                       c.currentPlan));
    ASSERT_TRUE(f.isDone());
    EXPECT_EQ(f.value(), c.answer);
    EXPECT_EQ(w.host->changes.size(), c.changeSheets);
    // Without a sheet there is no element 0 to read.
    if (c.changeSheets != 0) {
      EXPECT_EQ(w.host->changes[0].planId, "max");
      // The title is the label carried by the choice, not something looked up again by plan id.
      EXPECT_EQ(w.host->changes[0].title, "Max");
      EXPECT_EQ(w.host->changes[0].currencyCode, "RUB");
    }
    EXPECT_EQ(w.host->opened, c.opened);
    EXPECT_EQ(w.scheduler->calls, c.refreshes);
    EXPECT_EQ(w.host->snacks, c.snacks);
    if (c.refreshFails) {
      // The log holds the class of the error and not its text.
      EXPECT_EQ(w.logs,
                std::vector<std::string>{
                    "[PLANS] subscription refresh after plan change failed: runtime_error"});
    }
  }
}

TEST_F(PlanCheckoutTest, TheTrialChoiceStartsTheTrial) {
  // Two answers are needed: the first puts the trial in the picker, the second accepts its
  // activation.
  world.http->setDefault(url("/client/trial"), ScriptedAnswer::json(200, kOffer));
  world.http->setDefault(url("/client/trial/activate"),
                         ScriptedAnswer::json(200, R"({"activated":true})"));
  world.host->choice = TrialPlanChoice{};
  EXPECT_TRUE(open("RUB", std::nullopt));
  // Exactly one activation: the choice must start the trial once.
  EXPECT_EQ(world.requestsTo("/client/trial/activate"), 1u);
  EXPECT_EQ(world.host->snacks, std::vector<std::string>{"Your trial is on — you can connect now"});
}

TEST_F(PlanCheckoutTest, NoApprovedHandoffAnswersFalse) {
  // The world is the usual one except for its service address, for which no hand-off is approved.
  PlansWorld w(settings::testing::signedIn("s-1", "tok-1"), "windows", "direct",
               "https://vantorell.example");
  w.host->choice = PaidPlanChoice{"max", "RUB", "Max"};
  auto f = w.settle(
      openPlanCheckout(w.host, w.container.get(), "RUB", windowsPurchaseAuthority(), std::nullopt));
  ASSERT_TRUE(f.isDone());
  // The picker was shown and a plan chosen, yet the answer is false because the choice led
  // nowhere.
  EXPECT_FALSE(f.value());
  EXPECT_TRUE(w.host->opened.empty());
}

TEST_F(PlanCheckoutTest, TheScheduledDateIsInTheScreensLanguage) {
  // Set before the flow starts, since the language is asked of the host. Both the sentence and the
  // date must follow it, the month in the form Russian uses after a day number.
  world.host->l10n = std::make_shared<l10n::AppLocalizationsRu>();
  world.host->choice = PaidPlanChoice{"max", "RUB", "Max"};
  world.host->outcome = PlanChangeScheduled{kMidJanuary};
  EXPECT_TRUE(open("RUB", "pro"));
  EXPECT_EQ(world.host->snacks, std::vector<std::string>{"Тариф сменится 15 января"});
}

TEST_F(PlanCheckoutTest, ABrowserThatFailsGetsTheLinkCopied) {
  struct Case {
    const char* name;
    bool launchThrows;
    bool copyFails;
    // Closes the screen during the copy, which reaches the check between copying and the message.
    bool hideOnCopy;
    std::vector<std::string> snacks;
    std::vector<std::string> logs;
  };
  // The browser fails in all four rows, so each must try the clipboard. A plain refusal leaves no
  // log line while a throw does, and the message needs both a successful copy and a screen still
  // shown.
  const Case cases[] = {
      {"browser refused", false, false, false, {"Couldn’t open the browser. Link copied."}, {}},
      {"launch threw",
       true,
       false,
       false,
       {"Couldn’t open the browser. Link copied."},
       {"[PLANS] Checkout launch failed: runtime_error"}},
      {"copy failed ends silently",
       false,
       true,
       false,
       {},
       {"[PLANS] Checkout URL copy failed: runtime_error"}},
      {"screen gone after copying", false, false, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlansWorld w;
    w.host->browserWorks = false;
    w.host->launchThrows = c.launchThrows;
    w.host->copyFails = c.copyFails;
    w.host->hideOnCopy = c.hideOnCopy;
    // The query characters show that the link is copied exactly as given, without being encoded
    // again.
    const std::string link = "https://vantorell.app/pay/topup?x=1&y=2";
    auto f = w.settle(_openCheckout(w.host, w.container.get(), link));
    ASSERT_TRUE(f.isDone());
    // Expected in the failing copy too: the host records the attempt even when it then fails.
    EXPECT_EQ(w.host->copied, std::vector<std::string>{link});
    EXPECT_EQ(w.host->snacks, c.snacks);
    EXPECT_EQ(w.logs, c.logs);
  }
}

TEST(PlanCurrencyTest, GivenCurrencyElseTheMarkets) {
  struct Case {
    std::optional<std::string> given;
    std::optional<ClientProductMarket> market;
    bool contract;
    std::optional<std::string> want;
  };
  // Four letters or a digit make a given code unusable, as does an empty one, and the market
  // decides. "eur" passes although the market's own currency is USD, since a well-formed code is
  // not compared with the market. Without a contract the answer is RUB.
  const Case cases[] = {
      {" usd ", ClientProductMarket::ru, true, "USD"},
      {"RUBL", ClientProductMarket::ru, true, "RUB"},
      {"R1B", ClientProductMarket::by, true, "BYN"},
      {std::nullopt, ClientProductMarket::global, true, "USD"},
      {"", ClientProductMarket::by, true, "BYN"},
      {std::nullopt, std::nullopt, false, "RUB"},
      {"eur", ClientProductMarket::global, true, "EUR"},
  };
  for (const auto& c : cases) {
    // Prints the given code on failure, as these rows have no names.
    EXPECT_EQ(_currencyFor(c.given, c.market, c.contract), c.want) << c.given.value_or("<none>");
  }
}

TEST(IdempotencyKeyTest, FortyEightLowerCaseHexDigitsAndNewEachTime) {
  const std::string a = _newIdempotencyKey();
  const std::string b = _newIdempotencyKey();
  for (const std::string& key : {a, b}) {
    // 48 hex digits stand for 24 bytes. The assertion ends the test at a wrong length, before the
    // digits are looked at.
    ASSERT_EQ(key.size(), 48u);
    for (char ch : key) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << key;
  }
  // Two keys made in a row must differ; a repeated idempotency key would make separate requests
  // look like one.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace clientcore::plans
