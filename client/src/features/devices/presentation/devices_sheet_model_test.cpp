/*
 * Runs the devices sheet model against scripted HTTP answers, a fake capacity session, a fake host
 * and a subscription stream that the tests feed by hand. A test first queues the answers it needs,
 * then opens the model or starts one of its actions, and moves the test loop on until the work has
 * finished. It then checks three things: the rendered state, the requests that were sent, and the
 * calls that reached the fakes. The order matters, because opening the model already starts the
 * list request. A test that opens a second model disposes the first one beforehand.
 */
#include "client/src/features/devices/presentation/devices_sheet_model.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/async/stream.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/features/devices/testing/capacity_session_fakes.h"
#include "client/src/features/product_truth/providers/customer_state_providers.h"

namespace clientcore::devices {
namespace {

using account::DeviceAddonPackage;
using account::DeviceAddonPrice;
using base::async::Completer;
using base::async::Future;
using base::json::Json;
using base::net::http::testing::ScriptedAnswer;
using std::chrono::milliseconds;
using subscription::SubscriptionSnapshot;

constexpr char kBase[] = "https://api.vantorell.app/v1";

// The two confirmations answered as the test says; closing and presence as a sheet has them.
class FakeHost : public DevicesSheetHost {
 public:
  // Answers are taken from the front of the queue, and an empty queue means yes. With `answers =
  // {false}` the first dialog is declined and the next one accepted, so tests that leave the queue
  // alone go straight through their confirmations.
  Future<bool> confirm(DevicesConfirmation dialog) override {
    dialogs.push_back(dialog);
    const bool yes = answers.empty() ? true : answers.front();
    if (!answers.empty()) answers.pop_front();
    return Future<bool>::ready(yes);
  }
  bool shown() const override { return isShown; }
  // Closing also turns `shown()` false, as it would for a real sheet, so whatever the model does
  // afterwards meets a sheet that is gone. A test that goes on after a close needs a new host.
  void close() override {
    ++closes;
    isShown = false;
  }
  std::vector<DevicesConfirmation> dialogs;
  std::deque<bool> answers;
  bool isShown = true;
  int closes = 0;
};

// One device entry of the list answer. `canRelease` is separate from `current`, so a place can
// belong to another device and still not be releasable.
Json place(std::string ref, bool current, bool canRelease = true) {
  return Json{{"device_ref", ref},     {"name", nullptr},           {"device_class", "LINUX"},
              {"is_current", current}, {"can_release", canRelease}, {"apps", Json::array()}};
}

// `limit` and `available` are `Json` so that a case can pass null for a value the service does not
// state. `occupied` is given on its own and need not equal the number of places: several cases
// count 2 occupied but list one device.
Json listJson(Json limit, int occupied, Json available, Json places) {
  return Json{{"device_limit", limit},
              {"occupied", occupied},
              {"available", available},
              {"allocation_state", "ok"},
              {"devices", places}};
}

// Three of three places are taken, none by this device, and `d3` cannot be released. `available`
// is null, so only the limit and the occupied count say that the list is full.
const Json kFullList =
    listJson(3, 3, nullptr,
             Json::array({place("d1", false), place("d2", false), place("d3", false, false)}));
constexpr char kOnePlacePackage[] =
    R"({"packages":[{"packageCode":"plus_1","deviceSlots":1,"currencies":[{"currencyCode":"RUB",
    "amountMinor":19900}]}]})";
// The quote costs 19950 while the package above says 19900. The difference lets a test tell which
// of the two amounts the purchase dialog shows.
constexpr char kQuote[] = R"({"packageCode":"plus_1","deviceSlots":1,"currencyCode":"RUB",
    "amountMinor":19950,"expiresAt":"2030-01-01T00:00:00Z"})";
constexpr char kPurchased[] = R"({"packageCode":"plus_1","deviceSlots":1,"currencyCode":"RUB",
    "amountMinor":19950,"expiresAt":"2030-01-01T00:00:00Z"})";

// Owns everything one sheet needs. The fakes and the stream outlive a single model, so a test can
// open several in turn; counters such as `side->promotes` then carry on from the earlier model
// unless the test replaces the fake.
class DevicesSheetModelTest : public network::ControlPlaneFixture {
 protected:
  DevicesSheetModelTest() { loneBase = true; }
  // The model goes before the container because it holds the container by plain reference. Closing
  // the stream and draining the loop last lets queued callbacks run while the members they may use
  // still exist. `model` is null in a test that opens no sheet.
  ~DevicesSheetModelTest() override {
    if (model) model->dispose();
    model.reset();
    container.reset();
    subscriptions.close();
    loop.runUntilIdle();
  }

  std::string url(const char* path) const { return std::string(kBase) + path; }
  // `delay` holds the answer back in loop time, which keeps the sheet in its loading state for as
  // long as a test needs. One call serves one list request, so a reload needs a call of its own.
  void answerList(const Json& list, milliseconds delay = milliseconds(0)) {
    auto a = ScriptedAnswer::json(200, list.dump());
    a.headDelay = delay;
    http->enqueue(url("/client/devices"), a);
  }
  void answerPackages(const std::string& body) {
    http->enqueue(url("/client/subscription/device-addon/packages"),
                  ScriptedAnswer::json(200, body));
  }
  // Queue the list answer before calling this, since `start()` begins loading. If a model is
  // already open, dispose it first: assigning `container` destroys the one that model still refers
  // to. It settles before returning, so tests see the loaded or failed sheet and not the loading
  // one.
  void open(bool recovery, std::function<Future<void>()> onChangePlan = {}, bool russian = false) {
    DevicesSessionView session;
    session.authenticated = testing::signedInSession();
    std::vector<base::state::Override> overrides = {
        network::controlPlaneClientProvider.overrideWithValue(client),
        deviceCapacitySessionProvider.overrideWithValue(side->session()),
        devicesSessionProvider.overrideWithValue(session),
        product_truth::canonicalSubscriptionSnapshotProvider.overrideWith(
            [this](base::state::Ref&) { return subscriptions.stream(); }),
    };
    container = std::make_unique<base::state::ProviderContainer>(overrides);
    model = DevicesSheetModel::createState(*container,
                                           DevicesSheetArgs{recovery, onChangePlan, russian}, host);
    model->setOnChanged([this] { ++changes; });
    model->start();
    settle();
  }
  // Moves the loop 40 times by 250 ms, 10 seconds in total, and runs the work that became due
  // after each step. The longest delay used here, 5000 ms, therefore ends inside one call; an
  // answer delayed beyond 10 seconds would still be outstanding.
  void settle() {
    loop.runUntilIdle();
    for (int i = 0; i < 40; ++i) {
      loop.advance(milliseconds(250));
      loop.runUntilIdle();
    }
  }
  // Requires the action to finish without an error, even when the service refused it: the model
  // has to turn failures into state and not pass them to its caller. A failed `ASSERT_TRUE` leaves
  // only this helper, and the test itself continues.
  void run(Future<void> f) {
    f.onComplete([] {});
    settle();
    ASSERT_TRUE(f.isDone());
    EXPECT_EQ(f.error(), nullptr);
  }
  // Sends a snapshot with just these two fields set. The currency steers the choice of add-on
  // price, and `canConnect` decides whether a recovery sheet closes.
  void subscribe(std::optional<std::string> currency, std::optional<bool> canConnect) {
    SubscriptionSnapshot s;
    s.currency = std::move(currency);
    s.canConnect = canConnect;
    subscriptions.add(std::optional<SubscriptionSnapshot>(s));
    settle();
  }
  // Bodies of the requests to exactly this path, in the order they were sent. Because the whole
  // URL is compared, `/client/devices` does not count `/client/devices/release`. A request without
  // a body adds an empty string, so the size is still the number of requests.
  std::vector<std::string> requested(const std::string& path) const {
    std::vector<std::string> bodies;
    for (const auto& r : http->requests()) {
      if (r.url == std::string(kBase) + path) bodies.push_back(r.body.value_or(""));
    }
    return bodies;
  }
  // `at` throws when the member is missing, so two bodies that both lack a key cannot pass as
  // having the same one.
  static std::string keyOf(const std::string& body, const char* member) {
    return Json::parse(body).at(member).get<std::string>();
  }
  // Returns a reference to the live state. A test that compares before and after has to take a
  // copy.
  const DevicesSheetState& state() const { return model->state(); }

  std::shared_ptr<network::HttpControlPlaneClient> client = make(kBase);
  std::shared_ptr<testing::FakeCapacitySide> side = std::make_shared<testing::FakeCapacitySide>();
  // A broadcast stream, because tests that open a second sheet listen to the same controller
  // again.
  base::async::StreamController<std::optional<SubscriptionSnapshot>> subscriptions =
      base::async::StreamController<std::optional<SubscriptionSnapshot>>::broadcast();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::unique_ptr<base::state::ProviderContainer> container;
  std::shared_ptr<DevicesSheetModel> model;
  // Counts the model's change notifications, which shows whether it announced anything even when
  // the state compares equal.
  int changes = 0;
};

// Builds the sheet by hand because `open` settles, and the loading state would be over by the time
// it returned.
TEST_F(DevicesSheetModelTest, StartsIdleAndShowsProgressUntilTheListArrives) {
  answerList(kFullList, milliseconds(500));
  DevicesSessionView session;
  session.authenticated = testing::signedInSession();
  container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
      network::controlPlaneClientProvider.overrideWithValue(client),
      deviceCapacitySessionProvider.overrideWithValue(side->session()),
      devicesSessionProvider.overrideWithValue(session),
      product_truth::canonicalSubscriptionSnapshotProvider.overrideWith(
          [this](base::state::Ref&) { return subscriptions.stream(); })});
  model = DevicesSheetModel::createState(*container, {}, host);
  model->start();
  // Read before the loop has run at all, so this is the state that `start()` itself leaves behind.
  EXPECT_FALSE(state().busy);
  EXPECT_FALSE(state().releasingRef);
  EXPECT_FALSE(model->pendingRelease());
  EXPECT_FALSE(model->pendingPurchase());
  EXPECT_EQ(state().body, DevicesSheetBody::loading);
  settle();
  EXPECT_EQ(state().body, DevicesSheetBody::list);
  ASSERT_EQ(state().rows.size(), 3u);
  EXPECT_TRUE(state().rows[0].releaseEnabled);
  // `d3` came with `can_release` false, so its row offers no release although the sheet is idle.
  EXPECT_FALSE(state().rows[2].releaseEnabled);
  EXPECT_EQ(state().count, "3 of 3");
}

TEST_F(DevicesSheetModelTest, CountAndConnectHereByLimitOccupiedAvailableAndCurrent) {
  struct Case {
    const char* name;
    Json list;
    bool recovery;
    std::optional<std::string> count;
    bool recoveryLine;
    bool connectHere;
  };
  // A limit of 0 means unlimited: 2 occupied still leaves room, and no count is shown. A null
  // limit is unknown, so there is no count either, but recovery treats it as having no room. At 2
  // of 2 the button still appears when one place is this device's own. In recovery exactly one of
  // the hint and the button is expected; in management mode neither is.
  const Case cases[] = {
      {"limit 0 leaves room", listJson(0, 2, nullptr, Json::array({place("d1", false)})), true,
       std::nullopt, false, true},
      {"no limit known", listJson(nullptr, 1, nullptr, Json::array({place("d1", false)})), true,
       std::nullopt, true, false},
      {"all taken, no current place", kFullList, true, "3 of 3", true, false},
      {"a free place", listJson(3, 2, 1, Json::array({place("d1", false)})), true, "2 of 3", false,
       true},
      {"this device holds a place", listJson(2, 2, 0, Json::array({place("d1", true)})), true,
       "2 of 2", false, true},
      {"management mode", kFullList, false, "3 of 3", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The container is replaced inside `open`, so the model of the previous case must stop using
    // it first. In the first case there is no model yet.
    if (model) model->dispose();
    answerList(c.list);
    open(c.recovery);
    EXPECT_EQ(state().body, DevicesSheetBody::list);
    EXPECT_EQ(state().count, c.count);
    EXPECT_EQ(state().recoveryLine.value_or(""),
              c.recoveryLine ? "Free up a place to connect this device." : "");
    EXPECT_EQ(state().connectHereLabel.value_or(""), c.connectHere ? "Connect this device" : "");
  }
}

TEST_F(DevicesSheetModelTest, AnEmptyListAndAFailedList) {
  answerList(listJson(3, 0, 3, Json::array()));
  open(false);
  EXPECT_EQ(state().emptyText, "No devices yet");
  model->dispose();
  // A failed load shows in the body with its own text. `message` stays empty because it reports on
  // actions, and the user has not started one.
  http->enqueue(url("/client/devices"), ScriptedAnswer::json(403, R"({"code":"FORBIDDEN"})"));
  open(false, {}, true);
  EXPECT_EQ(state().body, DevicesSheetBody::failed);
  EXPECT_EQ(state().failedText, "Не удалось загрузить устройства");
  EXPECT_FALSE(state().message);
}

// Calls the choice function directly, so no sheet is opened and the order of packages and prices
// is fully under the test's control.
TEST_F(DevicesSheetModelTest, TheOfferIsTheFirstOnePlacePackageWithAUsablePrice) {
  auto pkg = [](std::string code, int64_t slots, std::vector<DeviceAddonPrice> prices) {
    return DeviceAddonPackage{std::move(code), slots, std::move(prices)};
  };
  // The fields are currency, availability and amount in minor units. A price is usable when it is
  // available and has an amount, so `usdOff` and `noAmount` each break one half of that rule.
  const DeviceAddonPrice rub199{"RUB", true, 19900};
  const DeviceAddonPrice rub300{"RUB", true, 30000};
  const DeviceAddonPrice usdOff{"USD", false, 300};
  const DeviceAddonPrice usd{"USD", true, 300};
  const DeviceAddonPrice eur{"EUR", true, 250};
  const DeviceAddonPrice noAmount{"EUR", true, std::nullopt};
  struct Case {
    const char* name;
    std::vector<DeviceAddonPackage> packages;
    std::optional<std::string> currency;
    std::optional<std::string> wantPackage;
    std::optional<DeviceAddonPrice> wantPrice;
  };
  // With currency BYN and prices EUR, RUB, neither matches BYN, so RUB 19900 wins although EUR
  // comes first. For packages a, b and c, `a` has no usable price and `b` is taken at 30000 even
  // though `c` costs 19900: package order decides, not the amount.
  const Case cases[] = {
      {"one place wins over two",
       {pkg("two", 2, {rub300}), pkg("one", 1, {rub199})},
       "RUB",
       "one",
       rub199},
      {"an unavailable price in the subscription's currency",
       {pkg("one", 1, {usdOff, rub199})},
       "USD",
       "one",
       rub199},
      {"the subscription's currency first", {pkg("one", 1, {rub199, usd})}, "USD", "one", usd},
      {"RUB before the first usable", {pkg("one", 1, {eur, rub199})}, "BYN", "one", rub199},
      {"the first usable otherwise", {pkg("one", 1, {noAmount, eur})}, std::nullopt, "one", eur},
      {"the first package with a price, not the cheapest",
       {pkg("a", 1, {noAmount}), pkg("b", 1, {rub300}), pkg("c", 1, {rub199})},
       std::nullopt,
       "b",
       rub300},
      {"only unavailable prices", {pkg("one", 1, {usdOff})}, "USD", std::nullopt, std::nullopt},
      {"no prices", {pkg("one", 1, {})}, "USD", std::nullopt, std::nullopt},
      {"nothing offered", {}, "USD", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offer = _cheapestOffer(c.packages, c.currency);
    // Stops the whole test on a mismatch, so the dereferences of the expected values below are
    // reached only when both sides hold an offer.
    ASSERT_EQ(offer.has_value(), c.wantPackage.has_value());
    if (!offer) continue;
    EXPECT_EQ(offer->package.packageCode, *c.wantPackage);
    EXPECT_EQ(offer->price, *c.wantPrice);
  }
}

TEST_F(DevicesSheetModelTest, TheAddonButtonShowsTheServicePriceInTheSheetsLanguage) {
  answerList(kFullList);
  // The USD price is marked unavailable, so the choice falls back to RUB although the subscription
  // is in USD. The RUB entry has no `available` member and still counts as usable.
  answerPackages(
      R"({"packages":[{"packageCode":"plus_1","deviceSlots":1,"currencies":[
      {"currencyCode":"USD","available":false,"amountMinor":300},
      {"currencyCode":"RUB","amountMinor":19900}]}]})");
  open(true, {}, true);
  // `canConnect` is false so that this recovery sheet stays open while the label is read.
  subscribe("USD", false);
  // 19900 minor units appear as 199 without decimals, followed by a no-break space and the rouble
  // sign.
  EXPECT_EQ(state().addonLabel, "Добавить место · 199\u00a0\u20bd");
}

// An idempotency key lets the service recognise a repeated request. After a definite refusal (400,
// 409) the pending action is dropped and the next try gets a new key. After 408, 429, 503 or a
// time-out the outcome may be unknown or temporary, so the action and its key are kept for the
// retry.
TEST_F(DevicesSheetModelTest, AReleaseRetryKeepsItsKeyUnlessTheServiceRefusedIt) {
  struct Case {
    const char* name;
    ScriptedAnswer first;
    bool sameKey;
  };
  const Case cases[] = {
      {"409", ScriptedAnswer::json(409, R"({"code":"CONFLICT"})"), false},
      {"400", ScriptedAnswer::json(400, R"({"code":"BAD"})"), false},
      {"408", ScriptedAnswer::json(408, R"({"code":"SLOW"})"), true},
      {"429", ScriptedAnswer::json(429, R"({"code":"SLOW_DOWN"})"), true},
      {"503", ScriptedAnswer::json(503, R"({"code":"DOWN"})"), true},
      {"a time-out",
       ScriptedAnswer::sentFailure(std::make_exception_ptr(
           base::async::TimeoutException("no answer", std::chrono::seconds(30)))),
       true},
  };
  const std::string release = "/client/devices/release";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (model) model->dispose();
    // Each case starts with an empty request log and a zero claim count, which the exact counts
    // below depend on. The client is made again after `http` is replaced so that it uses the new
    // one.
    http = std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
    client = make(kBase);
    side = std::make_shared<testing::FakeCapacitySide>();
    answerList(kFullList);
    open(false);
    http->enqueue(url("/client/devices/release"), c.first);
    // The device is passed by value, so the action keeps its own copy when a reload replaces the
    // rows.
    run(model->_release(state().rows[0].device));
    EXPECT_EQ(state().message, "Couldn’t free the slot. Refresh and try again.");
    EXPECT_FALSE(state().busy);
    EXPECT_FALSE(state().releasingRef);
    EXPECT_EQ(model->pendingRelease().has_value(), c.sameKey);

    http->enqueue(url("/client/devices/release"),
                  ScriptedAnswer::json(200, R"({"released":true,"outcome":"released"})"));
    // The successful release reloads the list, so it needs a second list answer. The failed try
    // before it had none queued.
    answerList(kFullList);
    run(model->_release(state().rows[0].device));
    const auto bodies = requested(release);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(keyOf(bodies[0], "idempotency_key") == keyOf(bodies[1], "idempotency_key"),
              c.sameKey);
    EXPECT_FALSE(model->pendingRelease());
    EXPECT_FALSE(state().message);
    // Claimed once over both tries: the failed release claims nothing, and the successful one does
    // so even outside recovery.
    EXPECT_EQ(side->promotes, 1);
  }
  // Another place begins its own action.
  http->enqueue(url("/client/devices/release"), ScriptedAnswer::json(503, R"({"code":"DOWN"})"));
  // Goes on with the model of the last case, which has no pending release left. The 503 keeps the
  // action for `d1`, and pressing `d2` must replace it, since reusing that key would tie two
  // different places to one action.
  run(model->_release(state().rows[0].device));
  const std::string firstKey = model->pendingRelease()->capacityAction.id;
  http->enqueue(url("/client/devices/release"), ScriptedAnswer::json(503, R"({"code":"DOWN"})"));
  run(model->_release(state().rows[1].device));
  EXPECT_EQ(model->pendingRelease()->deviceRef, "d2");
  EXPECT_NE(model->pendingRelease()->capacityAction.id, firstKey);
}

TEST_F(DevicesSheetModelTest, AReleaseIsConfirmedFirstAndOneFreedLaterSaysSoAndReloads) {
  Json withApps = kFullList;
  // The `vantorell` entry is left out of the warning, while the other two are both listed by label
  // although they share the same `app` value.
  withApps["devices"][0]["apps"] =
      Json::array({Json{{"app", "vantorell"}, {"app_label", "Vantorell"}},
                   Json{{"app", "other_vpn"}, {"app_label", "Router panel"}},
                   Json{{"app", "other_vpn"}, {"app_label", "TV app"}}});
  answerList(withApps);
  open(false);
  host->answers = {false};
  run(model->_release(state().rows[0].device));
  ASSERT_EQ(host->dialogs.size(), 1u);
  EXPECT_EQ(host->dialogs[0].title, "Free up this slot?");
  EXPECT_EQ(host->dialogs[0].body,
            "These apps on the device will stop working: Router panel, TV app.");
  EXPECT_EQ(host->dialogs[0].confirmKey, "devices.release.confirm");
  // The request may go out only after a yes. The single false is now used up, so the next dialog
  // is accepted.
  EXPECT_TRUE(requested("/client/devices/release").empty());

  const size_t listsBefore = requested("/client/devices").size();
  // `pending` is a success whose place is not free yet. The model reloads and tells the user to
  // wait, but claims no place for this device, hence zero promotes.
  http->enqueue(url("/client/devices/release"),
                ScriptedAnswer::json(200, R"({"released":false,"outcome":"pending"})"));
  answerList(withApps);
  run(model->_release(state().rows[1].device));
  EXPECT_EQ(host->dialogs[1].body, "You’ll need to sign in again on that device.");
  EXPECT_EQ(state().message, "Removing the device. The place will free up in a few minutes.");
  EXPECT_EQ(requested("/client/devices").size(), listsBefore + 1);
  EXPECT_EQ(side->promotes, 0);
}

TEST_F(DevicesSheetModelTest, BusyDisablesEveryActionAndTryAgainWaits) {
  answerList(kFullList);
  open(false);
  auto slow = ScriptedAnswer::json(200, R"({"released":true,"outcome":"released"})");
  slow.headDelay = milliseconds(5000);
  http->enqueue(url("/client/devices/release"), slow);
  answerList(kFullList);
  // Started without `run` so that it stays in flight: draining the loop sends the request, but
  // time does not move and the answer stays 5 seconds away.
  auto releasing = model->_release(state().rows[0].device);
  loop.runUntilIdle();
  EXPECT_TRUE(state().busy);
  EXPECT_EQ(state().releasingRef, "d1");
  EXPECT_TRUE(state().rows[0].isReleasing);
  for (const auto& row : state().rows) EXPECT_FALSE(row.releaseEnabled);
  const size_t lists = requested("/client/devices").size();
  auto retry = model->_retryLoad();
  // Finished before the loop turns again, so the busy check returns at once and does not queue the
  // retry for later.
  EXPECT_TRUE(retry.isDone());
  loop.runUntilIdle();
  EXPECT_EQ(requested("/client/devices").size(), lists);
  // A second release pressed meanwhile asks nothing and sends nothing.
  const size_t dialogs = host->dialogs.size();
  auto second = model->_release(state().rows[1].device);
  EXPECT_TRUE(second.isDone());
  loop.runUntilIdle();
  EXPECT_EQ(host->dialogs.size(), dialogs);
  EXPECT_EQ(requested("/client/devices/release").size(), 1u);
  EXPECT_EQ(state().releasingRef, "d1");
  // Settling covers 10 seconds and so passes the 5-second delay. The one extra list request is the
  // release's own reload, not the ignored retry.
  run(releasing);
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(requested("/client/devices").size(), lists + 1);
  EXPECT_EQ(requested("/client/devices/release").size(), 1u);
}

TEST_F(DevicesSheetModelTest, TryAgainSwallowsErrorsAndClaimsAPlaceInRecovery) {
  http->enqueue(url("/client/devices"), ScriptedAnswer::json(403, R"({"code":"FORBIDDEN"})"));
  open(true);
  ASSERT_EQ(state().body, DevicesSheetBody::failed);
  // The retry fails like the first load. The error stays in the body, and no place is claimed
  // because the list did not load.
  http->enqueue(url("/client/devices"), ScriptedAnswer::json(403, R"({"code":"FORBIDDEN"})"));
  run(model->_retryLoad());
  EXPECT_EQ(state().body, DevicesSheetBody::failed);
  EXPECT_FALSE(state().message);
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(side->promotes, 0);

  answerList(listJson(3, 2, 1, Json::array({place("d1", false)})));
  run(model->_retryLoad());
  EXPECT_EQ(state().body, DevicesSheetBody::list);
  EXPECT_EQ(side->promotes, 1);
  EXPECT_FALSE(state().message);

  // Outside recovery no place is claimed.
  model->dispose();
  answerList(listJson(3, 2, 1, Json::array({place("d1", false)})));
  open(false);
  answerList(listJson(3, 2, 1, Json::array({place("d1", false)})));
  run(model->_retryLoad());
  // `side` is the same object as before, so 1 is still the claim made in recovery and this retry
  // added none.
  EXPECT_EQ(side->promotes, 1);
}

TEST_F(DevicesSheetModelTest, ConnectHereClaimsAndReloadsAndAFailedClaimSaysTheListFailed) {
  answerList(listJson(3, 2, 1, Json::array({place("d1", false)})));
  open(true);
  // Differs from the first list by the `me` row, so two rows prove that the list was fetched again
  // after the claim.
  answerList(listJson(3, 3, 0, Json::array({place("d1", false), place("me", true)})));
  run(model->_connectHere());
  EXPECT_EQ(side->promotes, 1);
  EXPECT_EQ(state().rows.size(), 2u);
  // The press now fails in the claim, and the user sees the same text as for a failed list load.
  side->promoteFailure = std::make_exception_ptr(std::runtime_error("refresh failed"));
  run(model->_connectHere());
  EXPECT_EQ(state().message, "Couldn’t load devices");
}

TEST_F(DevicesSheetModelTest, AddPlaceErrorTexts) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* want;
  };
  const char* funds = "Not enough balance";
  const char* other = "Couldn’t add a place. Try again.";
  // The shortage is recognised in `code` or `error` whatever the letter case. The 402 status alone
  // is not enough: `card_declined` comes with the same status and gets the general text.
  const Case cases[] = {
      {"the API code", ScriptedAnswer::json(402, R"({"code":"INSUFFICIENT_FUNDS"})"), funds},
      {"the body's code", ScriptedAnswer::json(402, R"({"code":"insufficient_funds"})"), funds},
      {"the body's error", ScriptedAnswer::json(402, R"({"error":"Insufficient_Funds"})"), funds},
      {"another code", ScriptedAnswer::json(402, R"({"code":"card_declined"})"), other},
      {"a server failure", ScriptedAnswer::json(500, R"({"code":"X"})"), other},
      {"a transport failure",
       ScriptedAnswer::sentFailure(
           std::make_exception_ptr(base::net::http::SocketException("reset", false))),
       other},
  };
  answerList(kFullList);
  for (int i = 0; i < 8; ++i) answerPackages(kOnePlacePackage);
  open(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each attempt asks for a new quote before its dialog, so every case queues one along with the
    // purchase answer.
    http->enqueue(url("/client/subscription/device-addon/quote"),
                  ScriptedAnswer::json(200, kQuote));
    http->enqueue(url("/client/subscription/device-addon"), c.answer);
    run(model->_addPlace());
    EXPECT_EQ(state().message, c.want);
  }
  ASSERT_FALSE(host->dialogs.empty());
  EXPECT_EQ(host->dialogs[0].title, "Add a place?");
  // The quote's own amount and currency, not the package's.
  EXPECT_EQ(host->dialogs[0].body,
            "RUB\u00a0199.50 until your plan renews. Paid from your balance.");
  EXPECT_EQ(host->dialogs[0].confirmKey, "devices.addon.confirm");
}

// The 503 keeps the pending purchase, so the second attempt repeats the first key. The 409 then
// drops it, and the third attempt uses a new one. The three request bodies are compared in that
// order.
TEST_F(DevicesSheetModelTest, APurchaseRetryFollowsTheSameKeyRuleAndSuccessReloads) {
  answerList(kFullList);
  for (int i = 0; i < 4; ++i) answerPackages(kOnePlacePackage);
  open(false);
  const std::string purchase = "/client/subscription/device-addon";
  auto attempt = [&](ScriptedAnswer answer) {
    http->enqueue(url("/client/subscription/device-addon/quote"),
                  ScriptedAnswer::json(200, kQuote));
    http->enqueue(url("/client/subscription/device-addon"), answer);
    run(model->_addPlace());
  };
  attempt(ScriptedAnswer::json(503, R"({"code":"DOWN"})"));
  attempt(ScriptedAnswer::json(409, R"({"code":"CONFLICT"})"));
  EXPECT_FALSE(model->pendingPurchase());
  const size_t lists = requested("/client/devices").size();
  // Queued just before the third attempt because a successful purchase is what triggers the
  // reload.
  answerList(kFullList);
  attempt(ScriptedAnswer::json(200, kPurchased));
  auto bodies = requested(purchase);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(keyOf(bodies[0], "idempotencyKey"), keyOf(bodies[1], "idempotencyKey"));
  EXPECT_NE(keyOf(bodies[1], "idempotencyKey"), keyOf(bodies[2], "idempotencyKey"));
  EXPECT_FALSE(model->pendingPurchase());
  EXPECT_FALSE(state().message);
  EXPECT_EQ(requested("/client/devices").size(), lists + 1);
  // A cancelled dialog buys nothing.
  host->answers = {false};
  // The quote is needed even for a purchase that is declined, since the dialog shows its price.
  // The purchase count therefore stays at 3.
  http->enqueue(url("/client/subscription/device-addon/quote"), ScriptedAnswer::json(200, kQuote));
  run(model->_addPlace());
  EXPECT_EQ(requested(purchase).size(), 3u);
}

TEST_F(DevicesSheetModelTest, ChangePlanClosesTheSheetFirst) {
  answerList(kFullList);
  // -1 means the callback did not run and 0 that it ran while the sheet was still open, so 1
  // proves both that it ran and that closing came first.
  int closesWhenRun = -1;
  open(false, [this, &closesWhenRun] {
    closesWhenRun = host->closes;
    return Future<void>::ready();
  });
  EXPECT_EQ(state().changePlanLabel, "Change plan");
  run(model->changePlan());
  EXPECT_EQ(closesWhenRun, 1);
}

TEST_F(DevicesSheetModelTest, RecoveryClosesOnceTheSubscriptionMayConnect) {
  answerList(kFullList);
  open(true);
  subscribe("RUB", false);
  EXPECT_EQ(host->closes, 0);
  subscribe("RUB", true);
  EXPECT_EQ(host->closes, 1);

  // Outside recovery the sheet stays.
  model->dispose();
  // The first host is already closed and has counted one close. A new one starts shown and at
  // zero, so the check below sees only the second sheet.
  host = std::make_shared<FakeHost>();
  answerList(kFullList);
  open(false);
  subscribe("RUB", true);
  EXPECT_EQ(host->closes, 0);
}

TEST_F(DevicesSheetModelTest, NothingChangesOnceTheSheetIsGone) {
  answerList(kFullList);
  open(false);
  auto slow = ScriptedAnswer::json(503, R"({"code":"DOWN"})");
  slow.headDelay = milliseconds(2000);
  http->enqueue(url("/client/devices/release"), slow);
  auto releasing = model->_release(state().rows[0].device);
  loop.runUntilIdle();
  ASSERT_TRUE(state().busy);
  // A copy, taken while the release is in flight. The sheet is then hidden by setting the flag,
  // without disposing the model, so the late 503 still reaches it.
  const DevicesSheetState before = state();
  const int changesBefore = changes;
  host->isShown = false;
  run(releasing);
  // The state stays frozen as it was, busy flag included, and no change is announced. The action
  // itself must still finish without an error, which `run` checks.
  EXPECT_EQ(state(), before);
  EXPECT_EQ(changes, changesBefore);
}

}  // namespace
}  // namespace clientcore::devices
