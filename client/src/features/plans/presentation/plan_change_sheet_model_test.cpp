/*
 * Runs the model through its real container dependencies against scripted HTTP answers and a loop
 * that the test advances by hand. A test scripts the quote answer, calls open() to create and
 * start the model, scripts the answer to the confirmation, presses and settles. It then checks the
 * view, the outcome handed to onClose, or the requests that were sent. The order matters, because
 * changing the quote answer after open() affects only the next load.
 */
#include "client/src/features/plans/presentation/plan_change_sheet_model.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "client/src/features/plans/application/plans_test_support.h"

namespace clientcore::plans {
namespace {

using base::json::Json;
using namespace testing_support;
using namespace std::chrono_literals;

// The query carries the currency of the request made in open(), so the two have to change together
// for the scripted answer to be found.
const std::string kQuoteUrl = url("/client/subscription/plan-change/quote?currencyCode=RUB");
const std::string kExecuteUrl = url("/client/subscription/plan-change/execute");

// The world's clock stands at 2027-01-15T08:00:00Z; the dates are midday, one day in every zone
// within twelve hours of UTC.
Json quote(const std::string& signature, const std::string& target = "max") {
  return Json::parse(R"({"changeKind":"immediate","subscriptionId":"sub-1","currentPlanId":"pro",
      "targetPlanId":")" +
                     target + R"(","currencyCode":"RUB","amountToday":15000,
      "currentUnusedCredit":0,"targetProratedCharge":15000,"nextRenewalCharge":49900,
      "shortfall":0,"effectiveAt":"2027-02-01T12:00:00Z","billingAnchor":"2027-02-03T12:00:00Z",
      "quotedAt":"2027-01-15T07:59:00Z","quoteExpiresAt":"2027-01-15T08:10:00Z",
      "quoteSignature":")" +
                     signature + R"("})");
}

// The subscription here normally equals the one inside each quote; passing another makes an answer
// that the client does not accept.
std::string optionsOf(std::vector<Json> quotes, const char* subscription = "sub-1") {
  return Json{{"subscriptionId", subscription}, {"options", quotes}}.dump();
}

class PlanChangeSheetModelTest : public ::testing::Test {
 protected:
  // The platform goes into the world at construction, so a derived fixture picks it through this
  // parameter.
  explicit PlanChangeSheetModelTest(std::string platform = "windows")
      : w(settings::testing::signedIn("s-1", "tok-1"), platform) {
    // The signed-in account is on "pro", the same plan that quote() names as the current one.
    w.http->setDefault(url("/client/me"), ScriptedAnswer::json(200, meWithWindowsAuthority("pro")));
  }
  // Each call replaces the model, so one test can open several sheets in turn. The closes counter
  // and closedWith carry over, and a test that needs them fresh resets them itself. The request
  // asks for "max", the default target of quote().
  void open(std::shared_ptr<const l10n::AppLocalizations> l10n =
                std::make_shared<l10n::AppLocalizationsEn>()) {
    auto deps = PlanChangeSheetModel::containerDependencies(*w.container, [] {});
    model = PlanChangeSheetModel::create(PlanChangeRequest{"max", "Max", "RUB"}, std::move(l10n),
                                         std::move(deps),
                                         [this](std::optional<PlanChangeOutcome> outcome) {
                                           ++closes;
                                           closedWith = std::move(outcome);
                                         });
    model->start();
    settle();
  }
  void settle() {
    w.loop.runUntilIdle();
    // Fifty steps of 100 ms make five seconds of loop time, well past the one-second delay of the
    // slowest scripted answer.
    for (int i = 0; i < 50; ++i) w.loop.advance(100ms);
    w.loop.runUntilIdle();
  }
  // A later call replaces the answer, which is how a test lets a requote return something other
  // than the first load.
  void answerQuotes(std::vector<Json> quotes) {
    w.http->setDefault(kQuoteUrl, ScriptedAnswer::json(200, optionsOf(std::move(quotes))));
  }
  // Counts the immediate changes only, as scheduled ones go to another URL.
  size_t executes() const {
    size_t n = 0;
    for (const auto& r : w.http->requests()) n += r.url == kExecuteUrl ? 1 : 0;
    return n;
  }

  // Declared before the model, so it is destroyed after it: the model's dependencies point into
  // this world's container.
  PlansWorld w;
  std::shared_ptr<PlanChangeSheetModel> model;
  int closes = 0;
  std::optional<PlanChangeOutcome> closedWith;
};

// start() is never called, so this is the view a sheet draws in its first frame. The button
// already reads "Try again" but is disabled, since busy_ starts out true.
TEST_F(PlanChangeSheetModelTest, StartsBusyWithTheProgressIndicator) {
  auto deps = PlanChangeSheetModel::containerDependencies(*w.container, [] {});
  auto m = PlanChangeSheetModel::create(PlanChangeRequest{"max", "Max", "RUB"},
                                        std::make_shared<l10n::AppLocalizationsEn>(),
                                        std::move(deps), nullptr);
  PlanChangeSheetView v = m->view();
  EXPECT_EQ(v.title, "Max");
  EXPECT_TRUE(v.progress);
  EXPECT_FALSE(v.buttonEnabled);
  EXPECT_TRUE(v.buttonBusy);
  EXPECT_EQ(v.button, "Try again");
}

TEST_F(PlanChangeSheetModelTest, TextsAndButtonPerQuoteKindInBothLanguages) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool russian;
    std::string headline;
    std::vector<std::string> lines;
    std::string button;
  };
  // The quote is immediate and has no duration unless a case edits it. The no-break spaces in the
  // amounts are part of the expected text.
  const Case cases[] = {
      {"immediate, something to pay",
       [](Json&) {},
       false,
       "Today RUB\u00a0150",
       {"Then RUB\u00a0499 / mo from February 3"},
       "Pay RUB\u00a0150"},
      {"immediate, nothing to pay",
       [](Json& q) { q["amountToday"] = 0; },
       false,
       "Today RUB\u00a00",
       {"Then RUB\u00a0499 / mo from February 3"},
       "Switch"},
      {"immediate, 90 days",
       [](Json& q) { q["canonicalDurationDays"] = 90; },
       false,
       "Today RUB\u00a0150",
       {"Then RUB\u00a0499 for 90 days from February 3"},
       "Pay RUB\u00a0150"},
      {"immediate, 30 days in Russian",
       [](Json& q) { q["canonicalDurationDays"] = 30; },
       true,
       "Сегодня 150\u00a0\u20bd",
       {"Затем 499\u00a0\u20bd / мес с 3 февраля"},
       "Оплатить 150\u00a0\u20bd"},
      {"immediate, 90 days in Russian",
       [](Json& q) {
         q["canonicalDurationDays"] = 90;
         q["amountToday"] = 0;
       },
       true,
       "Сегодня 0\u00a0\u20bd",
       {"Затем 499\u00a0\u20bd за 90 дней с 3 февраля"},
       "Перейти"},
      {"scheduled",
       [](Json& q) { q["changeKind"] = "scheduled"; },
       false,
       "From February 1",
       {"RUB\u00a0499 / mo", "Current plan stays until February 1"},
       "Switch on February 1"},
      {"scheduled in Russian",
       [](Json& q) { q["changeKind"] = "scheduled"; },
       true,
       "С 1 февраля",
       {"499\u00a0\u20bd / мес", "До 1 февраля действует текущий"},
       "Сменить с 1 февраля"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The world is shared by all cases, so the answers are set again before each sheet opens.
    PlanChangeSheetModelTest::w.http->setDefault(
        url("/client/me"), ScriptedAnswer::json(200, meWithWindowsAuthority("pro")));
    Json q = quote("sig-1");
    c.change(q);
    answerQuotes({q});
    if (c.russian) {
      open(std::make_shared<l10n::AppLocalizationsRu>());
    } else {
      open();
    }
    PlanChangeSheetView v = model->view();
    EXPECT_FALSE(v.progress);
    EXPECT_EQ(v.headline, c.headline);
    EXPECT_EQ(v.lines, c.lines);
    EXPECT_EQ(v.button, c.button);
    EXPECT_TRUE(v.buttonEnabled);
    // The counter is never reset in this loop, so a close in an earlier case would show up here as
    // well.
    EXPECT_EQ(closes, 0);
  }
}

TEST_F(PlanChangeSheetModelTest, AQuoteFoundOnlyByItsCanonicalOfferIsAdopted) {
  // The first quote matches neither by target nor by offer and has to be skipped; the second has a
  // different target and matches by its canonical offer alone.
  Json other = quote("sig-0", "pro");
  Json canonical = quote("sig-1", "max-legacy");
  canonical["canonicalOfferId"] = "max";
  answerQuotes({other, canonical});
  open();
  ASSERT_TRUE(model->action());
  EXPECT_EQ(model->action()->quote.quoteSignature, "sig-1");
}

TEST_F(PlanChangeSheetModelTest, ADoublePressSubmitsOnce) {
  answerQuotes({quote("sig-1")});
  open();
  ScriptedAnswer slow = ScriptedAnswer::json(200, [] {
    Json e = quote("sig-1");
    e["replayed"] = false;
    return e.dump();
  }());
  // The delay keeps the first submit in flight while the second press arrives; with an immediate
  // answer the guard would hardly be tested.
  slow.headDelay = 1s;
  w.http->setDefault(kExecuteUrl, slow);
  model->press();
  model->press();
  // Checked before settle(), while the answer is still outstanding.
  EXPECT_TRUE(model->view().buttonBusy);
  settle();
  EXPECT_EQ(executes(), 1u);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closedWith, PlanChangeOutcome(PlanChanged{}));
}

TEST_F(PlanChangeSheetModelTest, ARequoteWithoutThePlanClosesTowardsTheWeb) {
  answerQuotes({quote("sig-1")});
  open();
  // The stale answer sends the client back for new quotes. By then the default answer offers only
  // "other", so _adopt finds no match for "max" and closes.
  w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(409, R"({"code":"plan_change_quote_stale"})"));
  answerQuotes({quote("sig-2", "other")});
  model->press();
  settle();
  EXPECT_EQ(closedWith, PlanChangeOutcome(PlanChangeOnWeb{}));
}

TEST_F(PlanChangeSheetModelTest, AnExpiredQuoteIsShownFreshWithThePriceUpdated) {
  answerQuotes({quote("sig-1")});
  open();
  // A copy of the key, since action() returns a reference to the member that the requote
  // overwrites.
  const std::string firstKey = model->action()->idempotencyKey;
  // This is 08:10:00Z, exactly the moment at which the first quote expires.
  w.clock->set(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'600)));
  Json fresh = quote("sig-2");
  // Without a later expiry the fresh quote would be just as expired as the first.
  fresh["quoteExpiresAt"] = "2027-01-15T09:00:00Z";
  answerQuotes({fresh});
  model->press();
  settle();
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(model->view().priceUpdated, "The price was updated");
  EXPECT_EQ(model->action()->quote.quoteSignature, "sig-2");
  EXPECT_NE(model->action()->idempotencyKey, firstKey);
  // The expiry is noticed before anything is sent, so no execute request goes out with the old
  // signature.
  EXPECT_EQ(executes(), 0u);
}

TEST_F(PlanChangeSheetModelTest, EachRefusalClosesTowardsTheWebOrOffersARetry) {
  struct Case {
    const char* code;
    std::optional<PlanChangeOutcome> outcome;
  };
  // An outcome means the sheet closes with it; nullopt means the sheet stays open and offers the
  // retry.
  const Case cases[] = {
      {"territory_blocked", PlanChangeOnWeb{}},
      {"retained_device_slot_required", PlanChangeOnWeb{}},
      {"retained_device_slot_invalid", PlanChangeOnWeb{}},
      {"longer_to_shorter_immediate_switch_unsupported", PlanChangeOnWeb{}},
      {"insufficient_funds", std::nullopt},
      {"subscription_not_found", std::nullopt},
      {"plan_change_idempotency_key_conflict", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Reset for each case, because the fixture's counters live as long as the whole loop.
    closes = 0;
    closedWith.reset();
    answerQuotes({quote("sig-1")});
    open();
    const std::string key = model->action()->idempotencyKey;
    // Here insufficient_funds comes without a continuation and ends in a retry; the next test adds
    // one and gets the top-up outcome.
    w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(409, Json{{"code", c.code}}.dump()));
    model->press();
    settle();
    if (c.outcome) {
      EXPECT_EQ(closes, 1);
      EXPECT_EQ(closedWith, c.outcome);
      continue;
    }
    EXPECT_EQ(closes, 0);
    PlanChangeSheetView v = model->view();
    EXPECT_EQ(v.failure, "Something went wrong. Try again");
    EXPECT_TRUE(v.buttonEnabled);
    EXPECT_FALSE(v.buttonBusy);
    // The retry sends the same action.
    w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(409, R"({"code":"boom"})"));
    // The second answer is a refusal too, because only the request body is of interest here.
    model->press();
    settle();
    const auto& last = w.http->requests().back();
    // Guards the parse below, and shows that no other request followed the retried execute.
    ASSERT_EQ(last.url, kExecuteUrl);
    EXPECT_EQ(Json::parse(*last.body)["idempotencyKey"], key);
  }
}

TEST_F(PlanChangeSheetModelTest, TopupAndScheduledOutcomes) {
  Json scheduled = quote("sig-1");
  scheduled["changeKind"] = "scheduled";
  answerQuotes({scheduled});
  open();
  // The answer says February 5 while the quote says February 1, so the outcome below proves that
  // the confirmed date is used.
  w.http->setDefault(url("/client/subscription/plan-change/schedule"),
                     ScriptedAnswer::json(200, R"({"id":"pc-1","status":"PENDING",
                       "subscriptionId":"sub-1","targetPlanId":"max",
                       "effectiveAt":"2027-02-05T12:00:00Z"})"));
  model->press();
  settle();
  EXPECT_EQ(
      closedWith,
      PlanChangeOutcome(PlanChangeScheduled{*base::time::parseIso8601("2027-02-05T12:00:00Z")}));

  // closedWith still holds the scheduled outcome at this point, so finding the top-up alternative
  // later shows that the second sheet closed by itself.
  answerQuotes({quote("sig-1")});
  open();
  w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(402, R"({"code":"insufficient_funds",
      "continuation":{"kind":"deposit_topup","returnTo":"/account/subscription",
      "topup":{"currencyCode":"RUB","clientRequestId":"req-1","amountMinor":400,
        "returnIntent":{"kind":"plan_change","action":"execute","currencyCode":"RUB",
          "idempotencyKey":"req-1","subscriptionId":"sub-1","targetPlanId":"max",
          "quoteSignature":"sig-1"}}}})"));
  model->press();
  settle();
  ASSERT_TRUE(closedWith);
  const auto* topup = std::get_if<PlanChangeNeedsTopup>(&*closedWith);
  ASSERT_NE(topup, nullptr);
  // Only fragments are compared, which leaves the rest of the URL free to change.
  EXPECT_NE(topup->checkoutUrl.find("/account/subscription?intent=purchase&"), std::string::npos);
  EXPECT_NE(topup->checkoutUrl.find("&plan=max&currencyCode=RUB"), std::string::npos);
}

TEST_F(PlanChangeSheetModelTest, OptionsThatDoNotReadOfferARetry) {
  // The options name "sub-2" while their quote belongs to "sub-1". The load fails without any
  // quote, and the press further down has to load again instead of submitting.
  w.http->setDefault(kQuoteUrl, ScriptedAnswer::json(200, optionsOf({quote("sig-1")}, "sub-2")));
  open();
  PlanChangeSheetView v = model->view();
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(v.progress);
  EXPECT_EQ(v.failure, "Something went wrong. Try again");
  EXPECT_EQ(v.button, "Try again");
  answerQuotes({quote("sig-1")});
  model->press();
  settle();
  EXPECT_TRUE(model->action());
}

class LinuxPlanChangeSheetModelTest : public PlanChangeSheetModelTest {
 protected:
  LinuxPlanChangeSheetModelTest() : PlanChangeSheetModelTest("linux") {}
};

// No quotes are scripted: the sheet has to close without sending a single plan-change request.
TEST_F(LinuxPlanChangeSheetModelTest, TheLinuxAuthorityClosesTheSheetTowardsTheWeb) {
  open();
  EXPECT_EQ(closedWith, PlanChangeOutcome(PlanChangeOnWeb{}));
  EXPECT_EQ(w.requestsTo("/client/subscription/plan-change/"), 0u);
}

}  // namespace
}  // namespace clientcore::plans
