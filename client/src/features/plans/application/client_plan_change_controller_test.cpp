/*
 * Drives the plan-change notifier against a scripted service and checks the phase, the refusal and
 * the requests that come out. A typical test loads quotes, turns one into an action with
 * createAction, submits it and compares the returned state. Loading comes first because submit
 * answers quoteChanged for a signature the current session has not been offered. The fixture owns
 * the world with its clock, session and HTTP script, and keeps one listener on the provider so
 * that it stays alive and its published phases are recorded.
 */
#include "client/src/features/plans/application/client_plan_change_controller.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "client/src/features/plans/application/client_plan_change_provider.h"
#include "client/src/features/plans/application/plans_test_support.h"

namespace clientcore::plans {
namespace {

using base::json::Json;
using namespace testing_support;
using namespace std::chrono_literals;
using Phase = ClientPlanChangePhase;
using Refusal = ClientPlanChangeRefusal;

// The currency is part of the quote address, so the scripted list answers a load for RUB.
const std::string kQuoteUrl = url("/client/subscription/plan-change/quote?currencyCode=RUB");
const std::string kExecuteUrl = url("/client/subscription/plan-change/execute");
const std::string kScheduleUrl = url("/client/subscription/plan-change/schedule");

// The world's clock stands at 2027-01-15T08:00:00Z.
Json quote(const std::string& signature, const std::string& target = "p2") {
  // Quoted one minute before the world's clock and expiring ten minutes after it, so a fresh quote
  // can be sent until a test moves the clock. The amounts agree with each other: a charge of 100
  // less a credit of 0 leaves 100 to pay today, with no shortfall.
  return Json::parse(R"({"changeKind":"immediate","subscriptionId":"sub-1","currentPlanId":"p1",
      "targetPlanId":")" +
                     target + R"(","currencyCode":"RUB","amountToday":100,
      "currentUnusedCredit":0,"targetProratedCharge":100,"nextRenewalCharge":500,"shortfall":0,
      "effectiveAt":"2027-02-01T00:00:00Z","billingAnchor":"2027-02-01T00:00:00Z",
      "quotedAt":"2027-01-15T07:59:00Z","quoteExpiresAt":"2027-01-15T08:10:00Z",
      "quoteSignature":")" +
                     signature + R"("})");
}

// The subscription id in the envelope is the same sub-1 that each quote carries.
std::string optionsOf(std::vector<Json> quotes) {
  return Json{{"subscriptionId", "sub-1"}, {"options", quotes}}.dump();
}

// The execute answer repeats the quote's fields and adds replayed. Working on a copy leaves the
// caller's quote as it was.
std::string executed(const Json& q) {
  Json e = q;
  e["replayed"] = false;
  return e.dump();
}

// The platform is a constructor argument so that a derived fixture can run the same setup under
// another contract.
class PlanChangeTest : public ::testing::Test {
 protected:
  explicit PlanChangeTest(std::string platform = "windows")
      : w(settings::testing::signedIn("s-1", "tok-1"), platform) {
    // The account answer supplies the commerce authority and has to be scripted before a test
    // makes its first load.
    w.http->setDefault(url("/client/me"), ScriptedAnswer::json(200, meWithWindowsAuthority()));
    // The final true delivers the current state at once, which is why published begins with idle
    // before any call is made. Holding the subscription also keeps the provider from being dropped
    // between two calls of a test.
    watching = w.container->listen(
        clientPlanChangeControllerProvider,
        [this](const auto&, const ClientPlanChangeState& s) { published.push_back(s.phase); },
        true);
  }

  ClientPlanChangeNotifier& notifier() {
    return base::state::readNotifier(*w.container, clientPlanChangeControllerProvider);
  }
  // Runs the world until the future is done. One that never finishes fails the test and yields a
  // default state, so value() is not called on a pending future.
  ClientPlanChangeState settle(base::async::Future<ClientPlanChangeState> f) {
    f = w.settle(std::move(f));
    EXPECT_TRUE(f.isDone());
    return f.isDone() ? f.value() : ClientPlanChangeState{};
  }
  // The list is set as the default answer, so it also serves the second quote request that a
  // requote makes later in the same test.
  ClientPlanChangeState load(std::vector<Json> quotes) {
    w.http->setDefault(kQuoteUrl, ScriptedAnswer::json(200, optionsOf(std::move(quotes))));
    return settle(notifier().loadOptions("RUB"));
  }
  ClientPlanChangeState submit(const ClientPlanChangeAction& action) {
    return settle(notifier().submit(action));
  }
  // Compares the whole address, query included, and keeps the order of sending. A request without
  // a body counts as an empty object, so the size of the result is still the number of requests.
  std::vector<Json> sentBodies(const std::string& to) const {
    std::vector<Json> out;
    for (const auto& r : w.http->requests()) {
      if (r.url == to) out.push_back(Json::parse(r.body.value_or("{}")));
    }
    return out;
  }
  // Counts quote, execute and schedule requests together, but not the account read at /client/me.
  size_t planChangeRequests() const { return w.requestsTo("/client/subscription/plan-change/"); }
  ClientPlanChangeQuote quoteAt(const ClientPlanChangeState& s, size_t i) {
    EXPECT_TRUE(s.options);
    return s.options->quotes.at(i);
  }

  PlansWorld w;
  // Declared after w and so destroyed before it: the subscription ends while the container still
  // exists.
  base::state::ProviderSubscription watching;
  std::vector<Phase> published;
};

TEST_F(PlanChangeTest, LoadsTheQuotesForTheCurrency) {
  ClientPlanChangeState s = load({quote("sig-1")});
  EXPECT_EQ(s.phase, Phase::options);
  EXPECT_EQ(quoteAt(s, 0).quoteSignature, "sig-1");
  EXPECT_EQ(notifier().controller()->state(), s);
  // The leading idle comes from the listener's immediate call; the load itself publishes loading
  // and then options.
  EXPECT_EQ(published, (std::vector<Phase>{Phase::idle, Phase::loading, Phase::options}));
  EXPECT_EQ(*w.http->requests().back().header("authorization"), "Bearer tok-1");
}

TEST_F(PlanChangeTest, TheSameActionTwiceSendsTheSameKeyAndARetrySkipsTheExpiryCheck) {
  ClientPlanChangeState s = load({quote("sig-1")});
  ClientPlanChangeAction action = notifier().createAction(quoteAt(s, 0));
  // Queued for one request only, so the retry below gets its own answer.
  w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(500, R"({"code":"boom"})"));
  EXPECT_EQ(submit(action).refusal, Refusal::unavailable);
  // The clock goes from 08:00 to 09:00, past the expiry at 08:10. The retry must still go out,
  // because the first send may have taken effect and only the same key can find that out.
  w.clock->advance(1h);  // the quote has expired meanwhile
  w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(200, executed(quote("sig-1"))));
  EXPECT_EQ(submit(action).phase, Phase::executed);
  const auto bodies = sentBodies(kExecuteUrl);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["idempotencyKey"], action.idempotencyKey);
  EXPECT_EQ(bodies[1]["idempotencyKey"], action.idempotencyKey);
  // The key belongs to the action, not to the quote: a second action from the same quote is a new
  // attempt with a new key.
  EXPECT_NE(notifier().createAction(quoteAt(s, 0)).idempotencyKey, action.idempotencyKey);
}

TEST_F(PlanChangeTest, AQuoteExpiredOnItsFirstSendIsQuotedAgainInsteadOfSent) {
  ClientPlanChangeState s = load({quote("sig-1")});
  // 1'800'000'600 is 08:10:00, ten minutes after the world's start and exactly the quote's expiry,
  // so the boundary itself already counts as expired.
  w.clock->set(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'600)));
  ClientPlanChangeState r = submit(notifier().createAction(quoteAt(s, 0)));
  EXPECT_EQ(r.phase, Phase::requote);
  EXPECT_EQ(r.refusal, Refusal::quoteExpired);
  EXPECT_EQ(sentBodies(kExecuteUrl).size(), 0u);
  // One request from load and one from the requote that replaced the send.
  EXPECT_EQ(w.requestsTo("/client/subscription/plan-change/quote"), 2u);
}

TEST_F(PlanChangeTest, ARetryAskingForAnotherChangeIsAnIdempotencyConflictWithoutARequest) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // Each case alters one field of the second quote. The target case sets canonicalOfferId and
  // leaves targetPlanId at p2, since the canonical offer is what gets sent as the target.
  const Case cases[] = {
      {"target", [](Json& q) { q["canonicalOfferId"] = "p3"; }},
      {"currency", [](Json& q) { q["currencyCode"] = "USD"; }},
      {"retained place", [](Json& q) { q["retainedDeviceSlotId"] = "slot-2"; }},
      {"kind", [](Json& q) { q["changeKind"] = "scheduled"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first send has to fail without a known code, which leaves its key in use for a change
    // that was not completed.
    PlanChangeTest::w.http->setDefault(kExecuteUrl,
                                       ScriptedAnswer::json(409, R"({"code":"boom"})"));
    Json other = quote("sig-2");
    c.change(other);
    ClientPlanChangeState s = load({quote("sig-1"), other});
    ClientPlanChangeAction first = notifier().createAction(quoteAt(s, 0));
    submit(first);
    // Taken after the first send, so the load and that send are left out of the comparison.
    const size_t before = planChangeRequests();
    // Built by hand to pair the second quote with the first action's key, which createAction would
    // not do.
    ClientPlanChangeState r = submit(ClientPlanChangeAction{quoteAt(s, 1), first.idempotencyKey});
    EXPECT_EQ(r.phase, Phase::refused);
    EXPECT_EQ(r.refusal, Refusal::idempotencyConflict);
    EXPECT_EQ(planChangeRequests(), before);
  }
}

TEST_F(PlanChangeTest, ACanonicalOfferIsSentAsTheTargetAndAScheduledQuoteIsScheduled) {
  Json q = quote("sig-1");
  // Differs from the quote's own targetPlanId, p2, so the body below shows which of the two is
  // sent.
  q["canonicalOfferId"] = "max-2027";
  q["changeKind"] = "scheduled";
  q["retainedDeviceSlotId"] = "slot-1";
  ClientPlanChangeState s = load({q});
  w.http->setDefault(kScheduleUrl, ScriptedAnswer::json(200, R"({"id":"pc-1","status":"PENDING",
                       "subscriptionId":"sub-1","targetPlanId":"max-2027",
                       "effectiveAt":"2027-02-01T00:00:00Z"})"));
  ClientPlanChangeAction action = notifier().createAction(quoteAt(s, 0));
  ClientPlanChangeState r = submit(action);
  EXPECT_EQ(r.phase, Phase::scheduled);
  ASSERT_TRUE(r.pendingChange);
  const auto bodies = sentBodies(kScheduleUrl);
  ASSERT_EQ(bodies.size(), 1u);
  // The whole body is compared, so an extra field such as changeKind or subscriptionId would fail
  // the test as surely as a missing one.
  EXPECT_EQ(bodies[0], (Json{{"targetPlanId", "max-2027"},
                             {"currencyCode", "RUB"},
                             {"quoteSignature", "sig-1"},
                             {"idempotencyKey", action.idempotencyKey},
                             {"retainedDeviceSlotId", "slot-1"}}));
}

TEST_F(PlanChangeTest, ASessionChangeMidRunDiscardsItAndLeavesTheStateIdle) {
  ClientPlanChangeState s = load({quote("sig-1")});
  ScriptedAnswer slow = ScriptedAnswer::json(200, executed(quote("sig-1")));
  // The answer takes two seconds and the session changes after half a second, so the run is still
  // waiting for it at that moment.
  slow.headDelay = 2s;
  w.http->setDefault(kExecuteUrl, slow);
  auto running = notifier().submit(notifier().createAction(quoteAt(s, 0)));
  running.onComplete([] {});
  w.loop.runUntilIdle();
  w.loop.advance(500ms);
  // The id changes from s-1 to s-2. A new token alone would not do, because the provider reports
  // only a change of id or status.
  w.publishSession(settings::testing::signedIn("s-2", "tok-2"));
  // The caller of the old run gets discarded, while the published state checked next is idle.
  EXPECT_EQ(settle(running).phase, Phase::discarded);
  EXPECT_EQ(w.container->read(clientPlanChangeControllerProvider).phase, Phase::idle);
  // The session's quotes are forgotten with it.
  ClientPlanChangeState after = submit(notifier().createAction(quoteAt(s, 0)));
  EXPECT_EQ(after.refusal, Refusal::quoteChanged);
}

TEST_F(PlanChangeTest, WithoutASignedInSessionNothingIsAsked) {
  w.publishSession(session::SessionState::signedOut());
  ClientPlanChangeState s = settle(notifier().loadOptions("RUB"));
  EXPECT_EQ(s.phase, Phase::refused);
  EXPECT_EQ(s.refusal, Refusal::subscriptionUnavailable);
  // Counts all requests, so not even the account's authority is asked for.
  EXPECT_EQ(w.http->requests().size(), 0u);
}

TEST_F(PlanChangeTest, InsufficientFundsGoesToTheTopupOnlyForAContinuationOfThisQuote) {
  // SIG is a placeholder that the cases replace. The other fields of the return intent fit the
  // quote sent below: subscription sub-1, target p2, currency RUB and the action execute.
  const std::string continuation = R"({"code":"insufficient_funds","continuation":{
      "kind":"deposit_topup","returnTo":"/account/subscription",
      "topup":{"currencyCode":"RUB","clientRequestId":"req-1","amountMinor":400,
        "returnIntent":{"kind":"plan_change","action":"execute","currencyCode":"RUB",
          "idempotencyKey":"req-1","subscriptionId":"sub-1","targetPlanId":"p2",
          "quoteSignature":"SIG"}}}})";
  struct Case {
    const char* name;
    std::string body;
    Phase phase;
    Refusal refusal;
    std::optional<std::string> url;
  };
  // Only a continuation carrying the sent quote's signature leads to the top-up address. With
  // sig-9 the answer is treated as unusable and becomes unavailable, while a bare code still tells
  // the user that funds are short.
  const Case cases[] = {
      {"matching", std::string(continuation).replace(continuation.find("SIG"), 3, "sig-1"),
       Phase::topup, Refusal::insufficientFunds,
       "https://vantorell.app/account/subscription?intent=purchase&clientPlatform=windows"
       "&channel=direct&source=vantorell_client&fallback=clipboard%2cqr%2csubscription_refresh"
       "&plan=p2&currencyCode=RUB"},
      {"another signature", std::string(continuation).replace(continuation.find("SIG"), 3, "sig-9"),
       Phase::refused, Refusal::unavailable, std::nullopt},
      {"without a continuation", R"({"code":"insufficient_funds"})", Phase::refused,
       Refusal::insufficientFunds, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientPlanChangeState s = load({quote("sig-1")});
    w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(402, c.body));
    ClientPlanChangeState r = submit(notifier().createAction(quoteAt(s, 0)));
    EXPECT_EQ(r.phase, c.phase);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(r.checkoutUrl, c.url);
  }
}

TEST_F(PlanChangeTest, ServiceRefusalCodesBecomeStatesOrAFreshQuote) {
  struct Case {
    const char* code;
    Phase phase;
    Refusal refusal;
  };
  // All cases use status 409, so the code alone decides. The first three mean that the quote is
  // out of date and fetch a new list; the rest end in a refusal, with unavailable for a code that
  // is not known.
  const Case cases[] = {
      {"plan_change_quote_expired", Phase::requote, Refusal::quoteExpired},
      {"plan_change_quote_stale", Phase::requote, Refusal::quoteChanged},
      {"canonical_target_stale", Phase::requote, Refusal::quoteChanged},
      {"territory_blocked", Phase::refused, Refusal::commerceForbidden},
      {"subscription_not_found", Phase::refused, Refusal::subscriptionUnavailable},
      {"plan_change_idempotency_key_conflict", Phase::refused, Refusal::idempotencyConflict},
      {"retained_device_slot_required", Phase::refused, Refusal::retainedDeviceRequired},
      {"retained_device_slot_invalid", Phase::refused, Refusal::retainedDeviceInvalid},
      {"longer_to_shorter_immediate_switch_unsupported", Phase::refused, Refusal::unsupported},
      {"Something_Else", Phase::refused, Refusal::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ClientPlanChangeState s = load({quote("sig-1")});
    w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(409, Json{{"code", c.code}}.dump()));
    ClientPlanChangeState r = submit(notifier().createAction(quoteAt(s, 0)));
    EXPECT_EQ(r.phase, c.phase);
    EXPECT_EQ(r.refusal, c.refusal);
    // A requote carries the fresh quotes with it, so the user can choose again without another
    // load. A refusal carries none.
    EXPECT_EQ(r.options.has_value(), c.phase == Phase::requote);
  }
}

TEST_F(PlanChangeTest, QuotesThatCannotBeSentHereAreRefusedBeforeAnyRequest) {
  Json unsupported = quote("sig-u");
  unsupported["changeKind"] = "unsupported";
  Json needsPlace = quote("sig-r");
  needsPlace["retainedDeviceSlotRequired"] = true;
  ClientPlanChangeState s = load({unsupported, needsPlace});
  EXPECT_EQ(submit(notifier().createAction(quoteAt(s, 0))).refusal, Refusal::unsupported);
  EXPECT_EQ(submit(notifier().createAction(quoteAt(s, 1))).refusal,
            Refusal::retainedDeviceRequired);
  // This copy still has the unsupported kind, yet the result is quoteChanged: whether the quote
  // was offered is checked before what kind it is.
  ClientPlanChangeQuote unknown = quoteAt(s, 0);
  unknown.quoteSignature = "never-offered";
  EXPECT_EQ(submit(notifier().createAction(unknown)).refusal, Refusal::quoteChanged);
  EXPECT_EQ(sentBodies(kExecuteUrl).size(), 0u);
}

// Same world, session and account answer as the base fixture; only the platform differs, so a
// different result comes from the platform's contract.
class LinuxPlanChangeTest : public PlanChangeTest {
 protected:
  LinuxPlanChangeTest() : PlanChangeTest("linux") {}
};

TEST_F(LinuxPlanChangeTest, TheLinuxContractIsRefusedWithoutAPlanChangeRequest) {
  ClientPlanChangeState s = settle(notifier().loadOptions("RUB"));
  EXPECT_EQ(s.phase, Phase::refused);
  EXPECT_EQ(s.refusal, Refusal::commerceForbidden);
  EXPECT_EQ(planChangeRequests(), 0u);
}

}  // namespace
}  // namespace clientcore::plans
