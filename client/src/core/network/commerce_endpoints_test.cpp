/*
 * Exercises the readers of plan, trial, device and subscription records and the client calls that
 * use them. The reader tests start from a valid JSON value, change one thing per case and compare
 * the outcome text, which is "ok", a message or "TypeError". The call tests queue scripted HTTP
 * answers under a URL, run the client against them and check the resulting error and the requests
 * sent. Answers for one URL are used up in the order they were queued, so the calls must follow
 * the same order.
 */
#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "client/src/core/network/ad_blocking_state.h"
#include "client/src/core/network/client_referral.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/network/device_addons.h"
#include "client/src/core/network/devices.h"
#include "client/src/core/network/plan_catalog.h"
#include "client/src/core/network/plan_change.h"
#include "client/src/core/network/reader_table_test.h"
#include "client/src/core/network/subscription_access.h"

namespace clientcore::network {
namespace {

using base::json::Json;
using Case = ReaderCase;

// A valid quote, built afresh on each call so that a test can change its copy. The billing anchor
// uses a +03:00 offset while the other times end in Z, so the "valid" case covers both forms.
Json quote() {
  return Json::parse(R"({"changeKind":"immediate","subscriptionId":"sub-1","currentPlanId":"p1",
      "targetPlanId":"p2","currencyCode":"RUB","amountToday":100,"currentUnusedCredit":0,
      "targetProratedCharge":100,"nextRenewalCharge":500,"shortfall":0,
      "effectiveAt":"2027-01-01T00:00:00Z","billingAnchor":"2027-01-01T00:00:00+03:00",
      "quotedAt":"2026-12-18T00:00:00Z","quoteExpiresAt":"2026-12-18T00:10:00Z",
      "quoteSignature":"sig"})");
}

// A valid top-up continuation. Its clientRequestId must equal the intent's idempotencyKey ("req-1"
// in both), and the two currency codes must agree; the cases below break one link at a time.
Json topup() {
  return Json::parse(R"({"kind":"deposit_topup","returnTo":"/account/subscription",
      "topup":{"currencyCode":"RUB","clientRequestId":"req-1","amountMinor":400,
        "returnIntent":{"kind":"plan_change","action":"execute","currencyCode":"RUB",
          "idempotencyKey":"req-1","subscriptionId":"sub-1","targetPlanId":"p2",
          "quoteSignature":"sig"}}})");
}

TEST(PlanChangeRecordsTest, QuoteMessages) {
  // Each row holds a name, one change to the valid quote and the expected text. The rows fix some
  // fine distinctions: the kind is matched by case, times need both a time of day and a zone, and
  // an empty retainedDeviceSlotId passes while an empty unsupportedReason does not.
  const std::vector<Case> cases = {
      {"valid", [](Json&) {}, "ok"},
      {"kind", [](Json& q) { q["changeKind"] = "IMMEDIATE"; }, "plan change kind is invalid"},
      {"slot flag", [](Json& q) { q["retainedDeviceSlotRequired"] = "yes"; },
       "plan change device requirement is invalid"},
      {"subscription", [](Json& q) { q["subscriptionId"] = ""; },
       "plan change subscriptionId is invalid"},
      {"current plan", [](Json& q) { q.erase("currentPlanId"); },
       "plan change currentPlanId is invalid"},
      {"canonical offer empty", [](Json& q) { q["canonicalOfferId"] = ""; },
       "plan change canonicalOfferId is invalid"},
      {"currency", [](Json& q) { q["currencyCode"] = "EUR"; }, "plan change currency is invalid"},
      {"negative amount", [](Json& q) { q["amountToday"] = -1; },
       "plan change amountToday is invalid"},
      {"fractional amount", [](Json& q) { q["shortfall"] = 1.5; },
       "plan change shortfall is invalid"},
      {"local time", [](Json& q) { q["effectiveAt"] = "2027-01-01T00:00:00"; },
       "plan change effectiveAt is invalid"},
      {"date only", [](Json& q) { q["quotedAt"] = "2027-01-01"; },
       "plan change quotedAt is invalid"},
      {"signature", [](Json& q) { q.erase("quoteSignature"); },
       "plan change quoteSignature is invalid"},
      {"device limit negative", [](Json& q) { q["canonicalDeviceLimit"] = -1; },
       "plan change canonicalDeviceLimit is invalid"},
      {"device limit wins",
       [](Json& q) {
         // With deviceLimit present the canonical limit is not judged, so the -1 that fails in the
         // earlier row passes here.
         q["deviceLimit"] = 2;
         q["canonicalDeviceLimit"] = -1;
       },
       "ok"},
      {"retained slot empty", [](Json& q) { q["retainedDeviceSlotId"] = ""; }, "ok"},
      {"retained slot number", [](Json& q) { q["retainedDeviceSlotId"] = 7; },
       "plan change retainedDeviceSlotId is invalid"},
      {"unsupported reason empty", [](Json& q) { q["unsupportedReason"] = ""; },
       "plan change unsupportedReason is invalid"},
  };
  expectReaderTable(quote(), cases,
                    [](const Json& q) { plans::ClientPlanChangeQuote::fromJson(q); });

  // The inner braces build a list with one quote. The subscriptionId beside the list has to match
  // the one inside the quote, which is why "sub-2" fails below.
  Json options = Json::object({{"options", {quote()}}, {"subscriptionId", "sub-1"}});
  EXPECT_EQ(plans::ClientPlanChangeOptions::fromJson(options).quotes.size(), 1u);
  options["subscriptionId"] = "sub-2";
  EXPECT_EQ(readOutcome([&] { plans::ClientPlanChangeOptions::fromJson(options); }),
            "plan change subscription does not match");
  // The list now holds a number, so the failure concerns the entry and not the list itself.
  options["options"] = {1};
  EXPECT_EQ(readOutcome([&] { plans::ClientPlanChangeOptions::fromJson(options); }),
            "plan change object is invalid");
  EXPECT_EQ(readOutcome([] { plans::ClientPlanChangeOptions::fromJson(Json::object()); }),
            "plan change options are invalid");

  // A plain quote lacks the replay flag that an execution answer must carry.
  Json execution = quote();
  EXPECT_EQ(readOutcome([&] { plans::ClientPlanChangeExecution::fromJson(execution); }),
            "plan change replay flag is invalid");
  Json pending = Json::parse(R"({"id":"pc-1","status":"PENDING","subscriptionId":"sub-1",
      "targetPlanId":"p2","effectiveAt":"2027-01-01T00:00:00Z"})");
  EXPECT_EQ(readOutcome([&] { plans::ClientPendingPlanChange::fromJson(pending); }), "ok");
  // The state is matched by case: "PENDING" was accepted just above.
  pending["status"] = "pending";
  EXPECT_EQ(readOutcome([&] { plans::ClientPendingPlanChange::fromJson(pending); }),
            "pending plan change state is invalid");

  // The action can be built with a key that is too short; the refusal comes only when it is turned
  // into JSON. The client test below uses "key-12345678", which passes.
  plans::ClientPlanChangeAction action{plans::ClientPlanChangeQuote::fromJson(quote()), "short"};
  EXPECT_EQ(readOutcome([&] { action.toJson(); }), "plan change idempotency key is invalid");
}

TEST(PlanChangeRecordsTest, TopupMessagesAndRefusalCodes) {
  // A wrong key, amount or currency shares one message about the return intent, while a missing
  // signature is reported by its own name. An amount of 0 counts as wrong, since there would be
  // nothing to top up.
  const std::vector<Case> cases = {
      {"valid", [](Json&) {}, "ok"},
      {"kind", [](Json& t) { t["kind"] = "card"; }, "plan change continuation is invalid"},
      {"intent missing", [](Json& t) { t["topup"].erase("returnIntent"); },
       "plan change object is invalid"},
      {"key differs", [](Json& t) { t["topup"]["returnIntent"]["idempotencyKey"] = "req-2"; },
       "plan change return intent is invalid"},
      {"zero amount", [](Json& t) { t["topup"]["amountMinor"] = 0; },
       "plan change return intent is invalid"},
      {"intent currency differs",
       [](Json& t) { t["topup"]["returnIntent"]["currencyCode"] = "USD"; },
       "plan change return intent is invalid"},
      {"no signature", [](Json& t) { t["topup"]["returnIntent"].erase("quoteSignature"); },
       "plan change quoteSignature is invalid"},
  };
  expectReaderTable(topup(), cases,
                    [](const Json& t) { plans::ClientPlanChangeTopup::fromJson(t); });

  using R = plans::ClientPlanChangeRefusal;
  EXPECT_EQ(plans::planChangeRefusalForCode("insufficient_funds"), R::insufficientFunds);
  EXPECT_EQ(plans::planChangeRefusalForCode("territory_blocked"), R::commerceForbidden);
  // Codes are matched by exact case, and an unrecognized, absent or empty code becomes unavailable
  // instead of an error.
  EXPECT_EQ(plans::planChangeRefusalForCode("Insufficient_Funds"), R::unavailable);
  EXPECT_EQ(plans::planChangeRefusalForCode(std::nullopt), R::unavailable);
  EXPECT_EQ(plans::planChangeRefusalForCode(""), R::unavailable);
}

TEST(OwnedRecordsTest, ReaderFailureTexts) {
  // 3.0 is refused because the duration must be written as an integer, although its value is
  // whole.
  EXPECT_EQ(readOutcome([] {
              plans::ClientTrialOffer::fromJson(
                  Json::parse(R"({"available":true,"duration_days":3.0,"device_limit":1})"));
            }),
            "client trial offer is invalid");
  // A reason that is not text is dropped, and the offer is still read.
  auto offer = plans::ClientTrialOffer::fromJson(Json::parse(
      R"({"available":false,"duration_days":3,"device_limit":1,"reason_unavailable":5})"));
  EXPECT_FALSE(offer.reasonUnavailable);

  // The second app differs from the first only by its capital letter and is therefore read as
  // other.
  Json devices = Json::parse(R"({"occupied":1,"allocation_state":"ok","devices":[{"device_ref":"r",
      "device_class":"desktop","is_current":true,"can_release":false,
      "apps":[{"app":"vantorell","app_label":"VPN"},{"app":"Vantorell","app_label":"x"}]}]})");
  auto snapshot = account::DevicesSnapshot::fromJson(devices);
  EXPECT_EQ(snapshot.devices[0].apps[0].app, account::DeviceAppType::vantorell);
  EXPECT_EQ(snapshot.devices[0].apps[1].app, account::DeviceAppType::other);
  // The starting value has no device_limit, last_activity_at or model and still reads, so these
  // rows show that an optional field is checked once it is present. Only the malformed date gives
  // a message of its own.
  const std::vector<Case> deviceCases = {
      {"occupied text", [](Json& d) { d["occupied"] = "1"; }, "TypeError"},
      {"no allocation state", [](Json& d) { d.erase("allocation_state"); }, "TypeError"},
      {"limit 2.0", [](Json& d) { d["device_limit"] = 2.0; }, "TypeError"},
      {"device not an object", [](Json& d) { d["devices"] = {1}; }, "TypeError"},
      {"no apps", [](Json& d) { d["devices"][0].erase("apps"); }, "TypeError"},
      {"bad activity", [](Json& d) { d["devices"][0]["last_activity_at"] = "x"; },
       "Invalid date-time value"},
      {"model a number", [](Json& d) { d["devices"][0]["model"] = 1; }, "TypeError"},
  };
  expectReaderTable(devices, deviceCases,
                    [](const Json& d) { account::DevicesSnapshot::fromJson(d); });
  EXPECT_EQ(readOutcome([] {
              account::DeviceReleaseResult::fromJson(Json::parse(R"({"released":true})"));
            }),
            "TypeError");

  // Three ways to state availability: RUB has an amount and no flag, which counts as available;
  // USD has no amount, so it is not; BYN has an amount, but its explicit false wins.
  Json package = Json::parse(R"({"packageCode":"plus1","deviceSlots":1,
      "currencies":[{"currencyCode":"RUB","amountMinor":9900},{"currencyCode":"USD"},
                    {"currencyCode":"BYN","available":false,"amountMinor":1}]})");
  auto read = account::DeviceAddonPackage::fromJson(package);
  EXPECT_TRUE(read.prices[0].available);
  EXPECT_FALSE(read.prices[1].available);
  EXPECT_FALSE(read.prices[2].available);
  Json purchase = Json::parse(R"({"packageCode":"plus1","deviceSlots":1,"currencyCode":"RUB",
      "amountMinor":9900,"expiresAt":"2027-01-01T00:00:00Z"})");
  // The answer has no "purchased" key, yet the result reports true.
  EXPECT_TRUE(account::DeviceAddonPurchaseResult::fromJson(purchase).purchased);
  purchase["expiresAt"] = "soon";
  EXPECT_EQ(readOutcome([&] { account::DeviceAddonPurchaseResult::fromJson(purchase); }),
            "Invalid date-time value");
  purchase.erase("expiresAt");
  EXPECT_EQ(readOutcome([&] { account::DeviceAddonPurchaseResult::fromJson(purchase); }),
            "TypeError");

  // The nulls are part of the valid case: baseAmountMinor and quotedAt may be empty, but a
  // fraction or a bad date in them still fails.
  Json quoteAnswer = Json::parse(R"({"packageCode":"plus1","deviceSlots":1,"currencyCode":"RUB",
      "amountMinor":9900,"baseAmountMinor":null,"quotedAt":null,"expiresAt":"2027-01-01T00:00:00Z"})");
  const std::vector<Case> quoteCases = {
      {"valid", [](Json&) {}, "ok"},
      {"amount text", [](Json& q) { q["amountMinor"] = "9900"; }, "TypeError"},
      {"slots missing", [](Json& q) { q.erase("deviceSlots"); }, "TypeError"},
      {"base amount fraction", [](Json& q) { q["baseAmountMinor"] = 1.5; }, "TypeError"},
      {"quoted bad", [](Json& q) { q["quotedAt"] = "now"; }, "Invalid date-time value"},
      {"expiry missing", [](Json& q) { q.erase("expiresAt"); }, "TypeError"},
  };
  expectReaderTable(quoteAnswer, quoteCases,
                    [](const Json& q) { account::DeviceAddonQuote::fromJson(q); });
  EXPECT_EQ(account::DeviceAddonQuote::fromJson(quoteAnswer),
            (account::DeviceAddonQuote{"plus1", "RUB", 9900}));

  // Four entries go in and two offers come out. The plan "p1", with a device limit of 0 and no
  // prices, and the bare 7 are left out without an error.
  auto catalog = plans::PlanCatalog::fromJson(Json::parse(R"({"tariffs":[
      {"id":"trial","title":"Trial","durationDays":3,"deviceLimit":1},
      {"id":"p1","title":"Pro","durationDays":30,"deviceLimit":0},
      {"id":"p2","title":"Max","durationDays":30,"deviceLimit":5,"kind":"MICRO_TEST",
       "currencies":[{"currencyCode":"RUB","amountMinor":100,"available":true},
                     {"currencyCode":"RUB","amountMinor":200,"available":true},
                     {"currencyCode":"USD","amountMinor":2,"available":1}]}, 7]})"));
  // This has to be an ASSERT, because the lines below index the list. The first offer is a trial
  // without naming a kind, the second through its kind "MICRO_TEST".
  ASSERT_EQ(catalog.offers.size(), 2u);
  EXPECT_TRUE(catalog.offers[0].isTrial);
  EXPECT_TRUE(catalog.offers[1].isTrial);
  // RUB is listed twice and the later amount, 200, replaces 100. USD is dropped because its
  // available is the number 1 and not true.
  EXPECT_EQ(catalog.offers[1].prices, (std::vector<std::pair<std::string, int64_t>>{{"RUB", 200}}));
  EXPECT_EQ(readOutcome([] { plans::PlanCatalog::fromJson(Json::parse(R"({"tariffs":{}})")); }),
            "plan catalog has no tariffs");

  EXPECT_EQ(readOutcome([] {
              account::ClientReferral::fromJson(
                  Json::parse(R"({"code":"ABC","web_link":"http://x.y/r","total_referrals":0})"));
            }),
            "client referral link is not https");
  EXPECT_EQ(readOutcome([] {
              account::ClientReferral::fromJson(Json::parse(
                  R"({"code":"ABC","web_link":"https://x.y/r","total_referrals":"0"})"));
            }),
            "client referral is invalid");

  EXPECT_EQ(readOutcome([] {
              subscription::ClientRuntimeAccess::fromJson(Json::parse(R"({"admitted":1})"));
            }),
            "runtime_access is invalid");
  // Here the unexpected state becomes unknown instead of failing, and 30.0 is accepted as 30,
  // unlike the trial's duration_days.
  auto price = subscription::SubscriptionPriceState::fromJson(
      Json::parse(R"({"state":"AVAILABLE","billing_period_days":30.0})"));
  EXPECT_EQ(price.state, subscription::SubscriptionPriceStateKind::unknown);
  EXPECT_EQ(price.billingPeriodDays, 30);
}

TEST(OwnedRecordsTest, AdBlockingMask) {
  struct MaskCase {
    std::string json;
    bool enabled;
    int mask;
  };
  // The bits are ads 1, trackers 2 and malware 4, so "ads, malware" gives 1 + 4 = 5 and "all"
  // gives 7. A mask of 8 has none of these bits and gives way to the text, here "ads". In the
  // category list " trackers " is trimmed and counts, "Ads" and 3 do not, and 2 + 4 = 6 remains.
  // Text that is not understood, such as "family" or "off,", still switches filtering on with 1.
  const std::vector<MaskCase> cases = {
      {R"({"dns_filtering_mask":5})", true, 5},
      {R"({"dns_filtering_mask":8,"dns_filtering":"ads"})", true, 1},
      {R"({"dns_filtering_categories":[" trackers ","Ads",3,"malware"]})", true, 6},
      {R"({"dns_filtering_categories":[]})", false, 0},
      {R"({"dns_filtering":" off "})", false, 0},
      {R"({"dns_filtering":"all"})", true, 7},
      {R"({"dns_filtering":"ads, malware"})", true, 5},
      {R"({"dns_filtering":"family"})", true, 1},
      {R"({"dns_filtering":"off,"})", true, 1},
      {R"({})", false, 0},
  };
  for (const auto& c : cases) {
    // Prints the row's JSON with a failure, as the rows have no names.
    SCOPED_TRACE(c.json);
    auto state = settings::AdBlockingState::fromJson(Json::parse(c.json));
    EXPECT_EQ(state.enabled, c.enabled);
    EXPECT_EQ(state.categoryMask, c.mask);
    EXPECT_FALSE(state.available);
  }
}

class CommerceCallsTest : public ControlPlaneFixture {
 protected:
  CommerceCallsTest() { loneBase = true; }
  // Members are initialized in declaration order, so this one cannot use base, which comes after
  // it. The two URLs must be kept equal by hand.
  std::shared_ptr<HttpControlPlaneClient> client = make("https://api.vantorell.app/v1");
  const std::string base = "https://api.vantorell.app/v1";
};

TEST_F(CommerceCallsTest, PlanChangeRefusals) {
  const std::string execute = base + "/client/subscription/plan-change/execute";
  Json insufficient = Json::object({{"code", "insufficient_funds"}, {"continuation", topup()}});
  http->enqueue(execute, ScriptedAnswer::json(409, insufficient.dump()));
  http->enqueue(execute, ScriptedAnswer::json(409, R"({"code":"insufficient_funds"})"));
  // A copy, changed only after the intact version was queued: the continuation is an object but
  // cannot be read.
  Json broken = insufficient;
  broken["continuation"]["kind"] = "card";
  http->enqueue(execute, ScriptedAnswer::json(409, broken.dump()));
  // The null code makes the client fall back to "message", which holds the quote expiry code.
  http->enqueue(
      execute, ScriptedAnswer::json(409, R"({"code":null,"message":"plan_change_quote_expired"})"));
  http->enqueue(execute, ScriptedAnswer::json(503, R"({"code":7})"));

  plans::ClientPlanChangeAction action{plans::ClientPlanChangeQuote::fromJson(quote()),
                                       "key-12345678"};
  // Turns the stored exception into text, with "+topup" marking a continuation. The specific type
  // is caught first, since the general handler would take it as well. The pointer must not be
  // null, so only failed calls belong here.
  auto refusalOf = [&](std::exception_ptr error) -> std::string {
    try {
      std::rethrow_exception(error);
    } catch (const plans::ClientPlanChangeException& e) {
      return std::string(e.what()) + (e.continuation() ? "+topup" : "");
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(refusalOf(settle(client->executePlanChange("tok", action)).second),
            "ClientPlanChangeException(insufficientFunds)+topup");
  EXPECT_EQ(refusalOf(settle(client->executePlanChange("tok", action)).second),
            "ClientPlanChangeException(insufficientFunds)");
  EXPECT_EQ(refusalOf(settle(client->executePlanChange("tok", action)).second),
            "plan change continuation is invalid");
  EXPECT_EQ(refusalOf(settle(client->executePlanChange("tok", action)).second),
            "ClientPlanChangeException(quoteExpired)");
  EXPECT_EQ(refusalOf(settle(client->executePlanChange("tok", action)).second),
            "ClientPlanChangeException(unavailable)");
  ASSERT_EQ(http->requests().size(), 5u);  // one attempt each, the 503 too
  // Compares the exact text, so the order of the keys matters too. Of the quote, only the plan,
  // currency and signature are sent along with the key.
  EXPECT_EQ(*http->requests()[0].body,
            R"({"targetPlanId":"p2","currencyCode":"RUB","quoteSignature":"sig",)"
            R"("idempotencyKey":"key-12345678"})");
  for (const auto& line : logs) EXPECT_FALSE(line.starts_with("controlPlane._sendJson")) << line;
}

TEST_F(CommerceCallsTest, TrialActivationCountsNo401AndPackagesNeedAList) {
  // The 401 carries the same "trial_used" message as the 409 after it, yet only the 409 is turned
  // into the trial exception.
  http->enqueue(base + "/client/trial/activate",
                ScriptedAnswer::json(401, R"({"message":"trial_used"})"));
  http->enqueue(base + "/client/trial/activate",
                ScriptedAnswer::json(409, R"({"message":"trial_used"})"));
  http->enqueue(base + "/client/trial/activate",
                ScriptedAnswer::json(200, R"({"activated":"true"})"));
  http->enqueue(base + "/client/subscription/device-addon/packages",
                ScriptedAnswer::json(200, R"({"packages":{}})"));
  // Advances the test loop's clock in steps of 250 ms, at most 100 times or 25 seconds, so that
  // delayed work can finish without real waiting. The loop stops as soon as the future is done,
  // and only then is its error read.
  auto error = [&](Future<void> f) {
    f.onComplete([] {});
    loop.runUntilIdle();
    for (int i = 0; i < 100 && !f.isDone(); ++i) loop.advance(milliseconds(250));
    return platform::errorText(f.error());
  };
  EXPECT_EQ(error(client->activateTrial("tok", "k1")), "ControlPlaneException(401)");
  EXPECT_EQ(error(client->activateTrial("tok", "k1")),
            "ClientTrialUnavailableException(trial_used)");
  EXPECT_EQ(error(client->activateTrial("tok", "k1")), "trial activation response is invalid");
  EXPECT_THROW(std::rethrow_exception(settle(client->fetchDeviceAddonPackages("tok")).second),
               base::async::TypeError);
  EXPECT_EQ(*http->requests()[0].body, R"({"idempotency_key":"k1"})");
  // activateTrial passes no headers of its own, so this checks that the territory is still added
  // on the way out.
  EXPECT_EQ(*http->requests()[0].header("x-vantorell-client-territory"), "RU");
}

}  // namespace
}  // namespace clientcore::network
