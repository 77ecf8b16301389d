/*
 * Checks the trial offer provider and startFreeTrial against a scripted service. The readOffer and
 * start helpers run the world until the future is done, and the tests then compare snack bars, log
 * lines, scheduler calls and request counts. Counts for /client/trial include the activation
 * address, which begins with the same path.
 */
#include "client/src/features/plans/application/free_trial.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "client/src/features/plans/application/plans_test_support.h"

namespace clientcore::plans {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A complete offer that reads without error; the tests recognise it by its seven days.
constexpr char kSeven[] = R"({"available":true,"duration_days":7,"device_limit":2})";

ClientTrialOffer readOffer(PlansWorld& w) {
  auto f = w.settle(base::state::readFuture(*w.container, clientTrialOfferProvider));
  EXPECT_TRUE(f.isDone());
  return f.value();
}

TEST(TrialOfferProviderTest, WithoutATokenNothingIsSent) {
  session::SessionState signedOut;
  // A default session state has no token, so the provider answers without a request.
  PlansWorld w(signedOut);
  EXPECT_EQ(readOffer(w), ClientTrialOffer::unavailable());
  EXPECT_EQ(w.requestsTo("/client/trial"), 0u);
}

TEST(TrialOfferProviderTest, AnOfferThatDoesNotReadIsTheUnavailableOneAndLogged) {
  PlansWorld w;
  // 7.5 is valid JSON but not a whole number of days, so the failure comes from reading the answer
  // and not from the transport.
  w.http->setDefault(url("/client/trial"),
                     ScriptedAnswer::json(200, R"({"available":true,"duration_days":7.5,)"
                                               R"("device_limit":2})"));
  EXPECT_EQ(readOffer(w), ClientTrialOffer::unavailable());
  EXPECT_EQ(w.logs, std::vector<std::string>{"[TRIAL] offer unavailable: FormatException"});
}

TEST(TrialOfferProviderTest, AsksAgainAfterASessionChange) {
  PlansWorld w;
  w.http->setDefault(url("/client/trial"), ScriptedAnswer::json(200, kSeven));
  // The listener keeps the provider in use between the two reads, so the second request comes from
  // the session change and not from a provider built anew.
  auto sub = w.container->listen(
      clientTrialOfferProvider, [](const auto&, const auto&) {}, true);
  EXPECT_EQ(readOffer(w).durationDays, 7);
  // The session id stays s-1 and only the token changes. That is enough here, because the offer
  // provider watches the whole session value.
  w.publishSession(settings::testing::signedIn("s-1", "tok-2"));
  EXPECT_EQ(readOffer(w).durationDays, 7);
  ASSERT_EQ(w.requestsTo("/client/trial"), 2u);
  EXPECT_EQ(*w.http->requests().back().header("authorization"), "Bearer tok-2");
}

struct Started {
  bool on;
  std::vector<std::string> snacks;
};

// Returns the snack bars the world has collected so far, so a test that starts twice in one world
// would see both messages.
Started start(PlansWorld& w) {
  auto f = w.settle(startFreeTrial(w.host, w.container.get()));
  EXPECT_TRUE(f.isDone());
  return {f.value(), w.host->snacks};
}

TEST(StartFreeTrialTest, SwitchesOnRefreshesAndAsksForTheOfferAgain) {
  PlansWorld w;
  w.http->setDefault(url("/client/trial"), ScriptedAnswer::json(200, kSeven));
  w.http->setDefault(url("/client/trial/activate"),
                     ScriptedAnswer::json(200, R"({"activated":true})"));
  // Read before starting, so there is a cached offer for the activation to invalidate.
  EXPECT_EQ(readOffer(w).durationDays, 7);
  Started s = start(w);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.snacks, std::vector<std::string>{"Your trial is on — you can connect now"});
  // The scheduler records source, force and the token and session pair in one string.
  EXPECT_EQ(w.scheduler->calls, std::vector<std::string>{"trial_activated forced tok-1/s-1"});
  // Sends a request only because the activation dropped the cached offer.
  readOffer(w);
  EXPECT_EQ(w.requestsTo("/client/trial"), 3u);  // offer, activation, offer again
  // Request 0 was the first offer, so the activation is at index 1.
  const auto& activation = w.http->requests()[1];
  auto body = base::json::Json::parse(activation.body.value_or("{}"));
  ASSERT_TRUE(body.contains("idempotency_key"));
  EXPECT_EQ(body["idempotency_key"].get<std::string>().size(), 48u);
}

TEST(StartFreeTrialTest, WithoutSessionIdsAnswersFalseSilently) {
  session::SessionState noId = settings::testing::signedIn("s-1", "tok-1");
  // The token stays, so it is the missing id alone that stops the activation.
  noId.sessionId.reset();
  PlansWorld w(noId);
  Started s = start(w);
  EXPECT_FALSE(s.on);
  EXPECT_TRUE(s.snacks.empty());
  EXPECT_EQ(w.requestsTo("/client/trial"), 0u);
}

TEST(StartFreeTrialTest, RefusalsAndFailuresSayAndLogWhatHappened) {
  const std::string noLonger = "The trial is no longer available for this account";
  const std::string failed = "Couldn't start the trial. Try again";
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string snack;
    std::string log;
  };
  // 403 and 409 are refusals, and the log shows the service's reason or trial_unavailable when the
  // message is not usable as one. The others invite another try and log only the error's type,
  // including a 200 answer that says activated is false.
  const Case cases[] = {
      {"409 with a reason", ScriptedAnswer::json(409, R"({"message":"trial_already_used"})"),
       noLonger, "[TRIAL] activation refused: trial_already_used"},
      {"403 with a reason", ScriptedAnswer::json(403, R"({"message":"account_blocked"})"), noLonger,
       "[TRIAL] activation refused: account_blocked"},
      {"403 without one", ScriptedAnswer::json(403, R"({"message":"Not Allowed"})"), noLonger,
       "[TRIAL] activation refused: trial_unavailable"},
      {"401", ScriptedAnswer::json(401, "{}"), failed,
       "[TRIAL] activation failed: ControlPlaneException"},
      {"500", ScriptedAnswer::json(500, "{}"), failed,
       "[TRIAL] activation failed: ControlPlaneException"},
      {"not activated", ScriptedAnswer::json(200, R"({"activated":false})"), failed,
       "[TRIAL] activation failed: FormatException"},
      {"transport",
       ScriptedAnswer::preSendFailure(std::make_exception_ptr(std::runtime_error("down"))), failed,
       "[TRIAL] activation failed: runtime_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so exactly one log line and one snack bar can be expected.
    PlansWorld w;
    w.http->setDefault(url("/client/trial/activate"), c.answer);
    Started s = start(w);
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.snacks, std::vector<std::string>{c.snack});
    ASSERT_EQ(w.logs.size(), 1u);
    EXPECT_EQ(w.logs[0], c.log);
    // The refresh follows a successful activation only, so no failure may reach the scheduler.
    EXPECT_TRUE(w.scheduler->calls.empty());
  }
}

TEST(StartFreeTrialTest, RussianTextsWithoutAMessengerShowNothing) {
  PlansWorld w;
  w.host->l10n = std::make_shared<l10n::AppLocalizationsRu>();
  w.http->setDefault(url("/client/trial/activate"), ScriptedAnswer::json(500, "{}"));
  // With a messenger the Russian text is shown; the second world has none and stays silent after
  // the same 500.
  EXPECT_EQ(start(w).snacks,
            std::vector<std::string>{"Не удалось включить пробный период. Попробуйте ещё раз"});
  PlansWorld quiet;
  quiet.host->messenger = false;
  quiet.http->setDefault(url("/client/trial/activate"), ScriptedAnswer::json(500, "{}"));
  EXPECT_TRUE(start(quiet).snacks.empty());
}

TEST(StartFreeTrialTest, ATrialSwitchedOnIsNeverReportedAsFailedWhenTheRefreshFails) {
  PlansWorld w;
  // Only the refresh fails: the activation below still succeeds, so the exception arrives when the
  // trial is already on.
  w.scheduler->fail = true;
  w.http->setDefault(url("/client/trial"), ScriptedAnswer::json(200, kSeven));
  w.http->setDefault(url("/client/trial/activate"),
                     ScriptedAnswer::json(200, R"({"activated":true})"));
  readOffer(w);
  Started s = start(w);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.snacks, std::vector<std::string>{"Your trial is on — you can connect now"});
  EXPECT_EQ(w.logs, std::vector<std::string>{
                        "[TRIAL] subscription refresh after activation failed: runtime_error"});
  readOffer(w);
  // Offer, activation and offer again: the cached offer is dropped even though the refresh failed.
  EXPECT_EQ(w.requestsTo("/client/trial"), 3u);
}

}  // namespace
}  // namespace clientcore::plans
