/*
 * Exercises the account page's view model through its labels, flags and actions in English and
 * Russian, with fakes for the clock, the event loop, the sign-out calls and the clipboard. Label
 * tests build a snapshot, hand it to a World and read the text back; a temporary World is enough
 * there, because it lives to the end of the full expression. Tests of sign-out and the countdown
 * keep a named World and drive its loop by hand, which decides when pending work and timers go on.
 * Dates hang on kNow or are fixed, and World shows them at a constant offset, so the machine's own
 * time and zone don't matter.
 */
#include "client/src/features/account/presentation/account_view_model.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/json/json.h"
#include "client/src/features/home/presentation/home_view_model_test_support.h"

namespace clientcore::account {
namespace {

using home::testing_support::plainFailure;
using home::testing_support::ScriptedCall;
using network::ClientExpiryState;
using network::ClientSubscriptionState;
using network::ClientTrafficState;
using std::chrono::hours;
using std::chrono::minutes;
using subscription::SubscriptionSnapshot;
using subscription::SubscriptionStatus;

// 2026-12-19 12:00:00 UTC.
const base::time::UtcMicros kNow{std::chrono::seconds(1'797'681'600)};
// 2^30 bytes. The labels say GB and MB but divide by powers of 1024, so the expected texts below
// only hold for amounts built from this constant.
constexpr int64_t kGiB = 1'073'741'824;

// The healthy baseline: active, verified and allowed to connect, with no plan code, dates, device
// counts or traffic state. Tests change single fields of it, so a default added here would shift
// the expectations of many cases at once.
SubscriptionSnapshot activeSub() {
  SubscriptionSnapshot s;
  s.status = SubscriptionStatus::active;
  s.canConnect = true;
  s.verified = true;
  return s;
}

// The first id is the one matched against the account's current device, the second is the hardware
// id looked up in the device inventory. Both are plain strings, so swapping them compiles and
// quietly breaks the device limit cases.
DeviceSnapshot device(std::string clientId, std::string deviceId, bool revoked = false) {
  DeviceSnapshot d;
  d.clientDeviceId = std::move(clientId);
  d.deviceId = std::move(deviceId);
  if (revoked) d.revokedAt = kNow - hours(1);
  return d;
}

// Keeps each text in order and reports success, so a test can tell a copy that never reached the
// clipboard from one that did.
class RecordingClipboard : public AccountClipboard {
 public:
  bool setText(const std::string& text) override {
    copied.push_back(text);
    return true;
  }
  std::vector<std::string> copied;
};

// The loop first: the countdown's timer runs on it.
struct World {
  // The defaults stand for a page that has received nothing yet: no subscription, no account,
  // fresh data, English texts.
  explicit World(std::optional<SubscriptionSnapshot> sub = std::nullopt,
                 std::optional<AccountSnapshot> account = std::nullopt, bool cached = false,
                 bool russian = false) {
    AccountViewModelArgs args;
    args.account = std::move(account);
    args.isCached = cached;
    args.subscription = std::move(sub);
    args.clock = clock;
    // A fixed +03:00 zone for every instant. It moves late evening UTC into the next day, which
    // the expiry label test relies on.
    args.localOffset = [](base::time::UtcMicros) { return std::chrono::seconds(3 * 3600); };
    // The callbacks hold their own reference to the scripted call, not to this World, so a call
    // still pending at teardown never reaches into a destroyed object.
    args.onLogout = [call = logoutCall] { return (*call)(); };
    args.onLogoutAllDevices = [call = logoutAllCall] { return (*call)(); };
    vm = AccountViewModel::create(std::move(args));
    if (russian) {
      vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsRu>());
    } else {
      vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsEn>());
    }
    // Added after the localizations are set, so the count starts at zero for the test body. The
    // listener captures this, so a World must stay at the address where it was built.
    vm->addListener([this] { ++notifications; });
  }
  // Disposing first stops the countdown, then the loop drains whatever was already queued while
  // the view model, the clock and the scripted calls still exist.
  ~World() {
    vm->dispose();
    loop.runUntilIdle();
  }

  // Members are destroyed in reverse order, so the loop outlives the view model. Nothing passes
  // the loop to the view model; it only has to exist before the model is created.
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(kNow.time_since_epoch()));
  std::shared_ptr<ScriptedCall> logoutCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<ScriptedCall> logoutAllCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<AccountViewModel> vm;
  int notifications = 0;
};

// This device is found in two steps: current id "this" leads to the session device with hardware
// id "hw-this", and that id is then sought among the three inventory entries. With currentListed
// false the third entry is "hw-c", so the lookup fails. Tests also index sessionDevices directly,
// 0 being the other device and 1 this one, so the order matters.
AccountSnapshot hwidAccount(bool currentListed) {
  AccountSnapshot a;
  a.userId = "u1";
  a.deviceInventorySource = DeviceInventorySource::remnawaveHwid;
  a.currentDeviceId = "this";
  a.sessionDevices = {device("other", "hw-other"), device("this", "hw-this")};
  a.devices = {device("a", "hw-a"), device("b", "hw-b"),
               device("c", currentListed ? "hw-this" : "hw-c")};
  return a;
}

// Each row fixes the status and both subtitles together. The device limit rows differ in one
// condition at a time: 3 of 3 places taken blocks only while the counts are not degraded, an
// account is known and this device is missing from the inventory.
TEST(AccountViewModelTest, DisplayStatusAndSubtitleInBothLanguages) {
  SubscriptionSnapshot limit = activeSub();
  limit.deviceLimit = 3;
  limit.activeDeviceCount = 3;
  SubscriptionSnapshot degraded = limit;
  degraded.usageDegraded = true;
  SubscriptionSnapshot offline = activeSub();
  offline.canConnect = false;
  // Changes the status alone; canConnect and verified stay true, so the expected result comes from
  // the status and not from a connection problem.
  auto with = [](SubscriptionStatus status) {
    SubscriptionSnapshot s = activeSub();
    s.status = status;
    return s;
  };
  struct Case {
    const char* name;
    std::optional<SubscriptionSnapshot> sub;
    std::optional<AccountSnapshot> account;
    bool cached;
    AccountDisplayStatus status;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {"no subscription", std::nullopt, std::nullopt, false, AccountDisplayStatus::unknown,
       "Subscription", "Подписка"},
      {"active", activeSub(), std::nullopt, false, AccountDisplayStatus::active,
       "Premium subscription", "Премиум-подписка"},
      {"cached and may connect", activeSub(), std::nullopt, true, AccountDisplayStatus::active,
       "Premium subscription", "Премиум-подписка"},
      {"cached and may not connect", offline, std::nullopt, true, AccountDisplayStatus::unknown,
       "No connection to Vantorell. Try again in a moment.",
       "Нет связи с Vantorell. Повторите чуть позже."},
      {"grace", with(SubscriptionStatus::grace), std::nullopt, false, AccountDisplayStatus::grace,
       "Grace period", "Льготный период"},
      {"expired", with(SubscriptionStatus::expired), std::nullopt, false,
       AccountDisplayStatus::expired, "Plan ended", "Подписка закончилась"},
      {"revoked", with(SubscriptionStatus::revoked), std::nullopt, false,
       AccountDisplayStatus::suspended, "Access suspended", "Доступ приостановлен"},
      {"unknown status", with(SubscriptionStatus::unknown), std::nullopt, false,
       AccountDisplayStatus::unknown, "Subscription", "Подписка"},
      {"all places taken, this device not among them", limit, hwidAccount(false), false,
       AccountDisplayStatus::deviceLimit, "All device slots in use", "Все места заняты"},
      {"all places taken, this device listed", limit, hwidAccount(true), false,
       AccountDisplayStatus::active, "Premium subscription", "Премиум-подписка"},
      {"all places taken but usage degraded", degraded, hwidAccount(false), false,
       AccountDisplayStatus::active, "Premium subscription", "Премиум-подписка"},
      {"all places taken, no account", limit, std::nullopt, false, AccountDisplayStatus::active,
       "Premium subscription", "Премиум-подписка"},
  };
  // Both worlds live until the end of the iteration, the Russian one being torn down first. The
  // status is checked once because it doesn't depend on the language.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World en(c.sub, c.account, c.cached);
    EXPECT_EQ(en.vm->displayStatus(), c.status);
    EXPECT_EQ(en.vm->planSubtitle(), c.en);
    World ru(c.sub, c.account, c.cached, true);
    EXPECT_EQ(ru.vm->planSubtitle(), c.ru);
  }
}

// The count is 4 of 3, over the limit, so each variant stays active only because of the one fact
// it removes: the hardware inventory, the current device id, or a hardware id that isn't blank.
// The last check runs the unmodified account to show that the limit would otherwise apply.
TEST(AccountViewModelTest, DeviceLimitNeedsTheHardwareInventoryAndASessionDevice) {
  SubscriptionSnapshot limit = activeSub();
  limit.deviceLimit = 3;
  limit.activeDeviceCount = 4;
  AccountSnapshot history = hwidAccount(false);
  history.deviceInventorySource = DeviceInventorySource::controlPlaneHistory;
  AccountSnapshot noCurrent = hwidAccount(false);
  noCurrent.currentDeviceId = "";
  AccountSnapshot blankHw = hwidAccount(false);
  // Index 1 is this device. Two spaces must count as no id; compared literally they would match no
  // inventory entry and the page would report the limit.
  blankHw.sessionDevices[1].deviceId = "  ";
  for (const auto& [name, account] :
       std::vector<std::pair<const char*, AccountSnapshot>>{{"history inventory", history},
                                                            {"no current id", noCurrent},
                                                            {"blank hw id", blankHw}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(World(limit, account).vm->displayStatus(), AccountDisplayStatus::active);
  }
  EXPECT_EQ(World(limit, hwidAccount(false)).vm->displayStatus(),
            AccountDisplayStatus::deviceLimit);
}

// The base snapshot meets all conditions: expired, verified, fresh, without an expiry date, and
// with a plan code that is blank once trimmed. Each later snapshot breaks exactly one of them, and
// a missing subscription is not taken as proof either.
TEST(AccountViewModelTest, NeverSubscribed) {
  SubscriptionSnapshot never = activeSub();
  never.status = SubscriptionStatus::expired;
  never.planCode = "  ";
  SubscriptionSnapshot withPlan = never;
  withPlan.planCode = "m1";
  SubscriptionSnapshot withExpiry = never;
  withExpiry.expiresAt = kNow - hours(1);
  SubscriptionSnapshot unverified = never;
  unverified.verified = false;
  EXPECT_TRUE(World(never).vm->isNeverSubscribed());
  EXPECT_FALSE(World(never, std::nullopt, true).vm->isNeverSubscribed());
  EXPECT_FALSE(World(withPlan).vm->isNeverSubscribed());
  EXPECT_FALSE(World(withExpiry).vm->isNeverSubscribed());
  EXPECT_FALSE(World(unverified).vm->isNeverSubscribed());
  EXPECT_FALSE(World().vm->isNeverSubscribed());
}

// Known codes are matched by exact case: "m1" becomes a month count, while "M1" falls through to
// the generic form. That form uppercases the code, so "pro" gives PRO. An empty or absent code
// leaves the bare product name. The rows for 1, 3 and 6 months cover the three Russian plural
// forms.
TEST(AccountViewModelTest, PlanNames) {
  struct Case {
    std::optional<std::string> code;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {"m1", "Vantorell 1 month", "Vantorell 1 месяц"},
      {"m3", "Vantorell 3 months", "Vantorell 3 месяца"},
      {"m6", "Vantorell 6 months", "Vantorell 6 месяцев"},
      {"y1", "Vantorell 1 year", "Vantorell 1 год"},
      {"t24", "Vantorell 24 hours", "Vantorell 24 часа"},
      {"pro", "Vantorell PRO", "Vantorell PRO"},
      {"M1", "Vantorell M1", "Vantorell M1"},
      {"", "Vantorell", "Vantorell"},
      {std::nullopt, "Vantorell", "Vantorell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.value_or("(none)"));
    SubscriptionSnapshot s = activeSub();
    s.planCode = c.code;
    EXPECT_EQ(World(s).vm->planNameLabel(), c.en);
    EXPECT_EQ(World(s, std::nullopt, false, true).vm->planNameLabel(), c.ru);
  }
  EXPECT_EQ(World().vm->planNameLabel(), "Vantorell");
}

// The service's expiry state outranks the date: expired and stale replace it with a message, while
// active or no state lets it through. An expired state in a cached snapshot only says that the
// expiry is being checked, since it may be out of date.
TEST(AccountViewModelTest, ExpiryAndGraceLabels) {
  // 4 January 2027 22:30 UTC is 5 January in the +03:00 zone.
  const base::time::UtcMicros jan5 =
      base::time::UtcMicros(std::chrono::sys_days(std::chrono::year{2027} / 1 / 4)) + hours(22) +
      minutes(30);
  auto stateWith = [](ClientExpiryState e) {
    ClientSubscriptionState st;
    st.expiryState = e;
    return st;
  };
  SubscriptionSnapshot dated = activeSub();
  dated.expiresAt = jan5;
  SubscriptionSnapshot undated = activeSub();
  SubscriptionSnapshot expiredState = dated;
  expiredState.subscriptionState = stateWith(ClientExpiryState::expired);
  SubscriptionSnapshot staleState = dated;
  staleState.subscriptionState = stateWith(ClientExpiryState::stale);
  SubscriptionSnapshot activeState = dated;
  activeState.subscriptionState = stateWith(ClientExpiryState::active);
  // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262, so this date would come
  // out wrong if the label passed through one.
  SubscriptionSnapshot farFuture = activeSub();
  farFuture.expiresAt =
      base::time::UtcMicros(std::chrono::sys_days(std::chrono::year{9999} / 6 / 1));
  struct Case {
    const char* name;
    std::optional<SubscriptionSnapshot> sub;
    bool cached;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {"no subscription", std::nullopt, false, "Checking expiry…", "Уточняем срок…"},
      {"dated, no state", dated, false, "5 January 2027", "5 января 2027"},
      {"no expiry", undated, false, "—", "—"},
      {"expired state, fresh", expiredState, false, "Access expired", "Доступ истёк"},
      {"expired state, cached", expiredState, true, "Checking expiry…", "Уточняем срок…"},
      {"stale state", staleState, false, "Checking expiry…", "Уточняем срок…"},
      {"active state", activeState, false, "5 January 2027", "5 января 2027"},
      {"year 9999", farFuture, false, "1 June 9999", "1 июня 9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(World(c.sub, std::nullopt, c.cached).vm->expiryLabel(), c.en);
    EXPECT_EQ(World(c.sub, std::nullopt, c.cached, true).vm->expiryLabel(), c.ru);
  }

  // Grace ends 31 days after 4 January 22:30 UTC, which is 4 February 22:30 UTC and so 5 February
  // 01:30 in the test zone. Outside the grace status there is no deadline label.
  SubscriptionSnapshot grace = dated;
  grace.status = SubscriptionStatus::grace;
  grace.graceUntil = jan5 + hours(24 * 31);
  EXPECT_EQ(World(grace).vm->graceDeadlineLabel(), "5 February 2027");
  EXPECT_EQ(World(dated).vm->graceDeadlineLabel(), std::nullopt);
}

// The page keeps the byte formula for any count it is given; a negative count never gets that
// far: the account answer's reader refuses it, and a cached snapshot shows no traffic figure.
TEST(AccountViewModelTest, NegativeCountersStopAtTheReaderAndHugeOnesStillFormat) {
  // Only the used byte count varies; the rest is a well-formed answer, so a refusal can only come
  // from that number.
  const auto answer = [](int64_t used) {
    return base::json::Json{{"schema", "vantorell.subscription-state.v1"},
                            {"traffic",
                             {{"state", "BOUNDED"},
                              {"limit_bytes", 10 * kGiB},
                              {"used_bytes", used},
                              {"lifetime_used_bytes", 0}}},
                            {"expiry", {{"state", "UNKNOWN"}, {"expires_at", nullptr}}}};
  };
  EXPECT_EQ(ClientSubscriptionState::fromJson(answer(kGiB)).usedBytes, kGiB);
  EXPECT_THROW(ClientSubscriptionState::fromJson(answer(-1)), base::async::FormatException);

  // Built directly, past the reader, to get a negative count into a snapshot at all. The cached
  // flag then keeps the figure off the page.
  SubscriptionSnapshot negative = activeSub();
  ClientSubscriptionState st;
  st.trafficState = ClientTrafficState::bounded;
  st.usedBytes = -kGiB;
  st.limitBytes = kGiB;
  negative.subscriptionState = st;
  EXPECT_EQ(World(negative, std::nullopt, /*cached=*/true).vm->trafficLabel(), "Checking traffic…");

  // The maximum is 2^63 - 1 bytes; divided by 2^30 and rounded it gives 2^33, or 8589934592.
  // Adding to the count or scaling it up in integers before the division would overflow here.
  SubscriptionSnapshot huge = negative;
  huge.subscriptionState->usedBytes = std::numeric_limits<int64_t>::max();
  huge.subscriptionState->limitBytes = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(World(huge).vm->trafficLabel(), "Traffic: 8589934592 GB of 8589934592 GB");
}

// Amounts below 1 GiB print as whole MB, from 1 up to 10 GiB with one decimal, and from 10 GiB on
// without any, so 12.3 becomes 12 GB. A negative amount is below 1 GiB and therefore prints in MB.
// If either number is missing, the label names the limit alone.
TEST(AccountViewModelTest, TrafficLabelsAndByteFormats) {
  // Either number may be absent, which is different from zero: a limit of exactly 0 has its own
  // text without a unit.
  auto bounded = [](std::optional<int64_t> used, std::optional<int64_t> limit) {
    SubscriptionSnapshot s = activeSub();
    ClientSubscriptionState st;
    st.trafficState = ClientTrafficState::bounded;
    st.usedBytes = used;
    st.limitBytes = limit;
    s.subscriptionState = st;
    return s;
  };
  auto inState = [](ClientTrafficState t) {
    SubscriptionSnapshot s = activeSub();
    ClientSubscriptionState st;
    st.trafficState = t;
    s.subscriptionState = st;
    return s;
  };
  // Unlimited may only be claimed from a fresh and verified snapshot. This one fails the second
  // condition, and the cached row fails the first.
  SubscriptionSnapshot unverified = inState(ClientTrafficState::unlimited);
  unverified.verified = false;
  struct Case {
    const char* name;
    std::optional<SubscriptionSnapshot> sub;
    bool cached;
    bool known;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {"no subscription", std::nullopt, false, false, "Checking traffic…", "Уточняем трафик…"},
      {"no state", activeSub(), false, false, "Checking traffic…", "Уточняем трафик…"},
      {"zero limit", bounded(5, 0), false, true, "Traffic limit: 0", "Лимит трафика: 0"},
      {"5 of 10 GB", bounded(5 * kGiB, 10 * kGiB), false, true, "Traffic: 5.0 GB of 10 GB",
       "Трафик: 5.0 ГБ из 10 ГБ"},
      {"1.5 GB, 12.3 GB", bounded(kGiB * 3 / 2, kGiB * 123 / 10), false, true,
       "Traffic: 1.5 GB of 12 GB", "Трафик: 1.5 ГБ из 12 ГБ"},
      {"512 MB, no limit", bounded(kGiB / 2, std::nullopt), false, true, "Traffic limit: 0 MB",
       "Лимит трафика: 0 МБ"},
      {"limit without used", bounded(std::nullopt, kGiB / 2), false, true, "Traffic limit: 512 MB",
       "Лимит трафика: 512 МБ"},
      {"negative used", bounded(-kGiB, kGiB), false, true, "Traffic: -1024 MB of 1.0 GB",
       "Трафик: -1024 МБ из 1.0 ГБ"},
      {"unlimited", inState(ClientTrafficState::unlimited), false, true, "Unlimited", "Безлимит"},
      {"unlimited but cached", inState(ClientTrafficState::unlimited), true, false,
       "Checking traffic…", "Уточняем трафик…"},
      {"unlimited but unverified", unverified, false, false, "Checking traffic…",
       "Уточняем трафик…"},
      {"expired", inState(ClientTrafficState::expired), false, false, "Access expired",
       "Доступ истёк"},
  };
  // hasKnownTraffic is checked apart from the label because the two can differ: an expired state
  // has a definite text but still no known traffic.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World en(c.sub, std::nullopt, c.cached);
    EXPECT_EQ(en.vm->hasKnownTraffic(), c.known);
    EXPECT_EQ(en.vm->trafficLabel(), c.en);
    EXPECT_EQ(World(c.sub, std::nullopt, c.cached, true).vm->trafficLabel(), c.ru);
  }
}

// Whole days are counted by dropping the rest. 10 days 5 hours to the expiry gives 10, the 30 days
// 5 hours from start to expiry give 30, and the progress is 10 / 30, the share still left and not
// the share used.
TEST(AccountViewModelTest, DaysRemainingTotalAndProgress) {
  SubscriptionSnapshot s = activeSub();
  s.startedAt = kNow - hours(24 * 20);
  s.expiresAt = kNow + hours(24 * 10) + hours(5);
  World w(s);
  EXPECT_EQ(w.vm->daysRemaining(), 10);
  EXPECT_EQ(w.vm->totalDays(), 30);
  EXPECT_DOUBLE_EQ(w.vm->progressFraction(), 10.0 / 30.0);
  EXPECT_EQ(w.vm->remainingDaysLabel(), "10 of 30 days");
  EXPECT_EQ(World(s, std::nullopt, false, true).vm->remainingDaysLabel(), "10 из 30 дней");

  // The expiry lies 30 hours back, which would be a negative day count; it is held at 0, and the
  // countdown disappears instead of showing zero.
  SubscriptionSnapshot passed = s;
  passed.expiresAt = kNow - hours(30);
  World p(passed);
  EXPECT_EQ(p.vm->daysRemaining(), 0);
  EXPECT_EQ(p.vm->countdownLabel(), std::nullopt);
  EXPECT_DOUBLE_EQ(p.vm->progressFraction(), 0.0);

  // Without a start there is no total, so the label becomes a dash and the fraction 0, although
  // the remaining days could still be worked out.
  SubscriptionSnapshot noStart = s;
  noStart.startedAt.reset();
  World n(noStart);
  EXPECT_EQ(n.vm->totalDays(), std::nullopt);
  EXPECT_EQ(n.vm->remainingDaysLabel(), "—");
  EXPECT_DOUBLE_EQ(n.vm->progressFraction(), 0.0);

  // Unknown display status: no days even with dates.
  SubscriptionSnapshot unknown = s;
  unknown.status = SubscriptionStatus::unknown;
  EXPECT_EQ(World(unknown).vm->daysRemaining(), std::nullopt);
  // A start after the end gives a negative total and no progress.
  SubscriptionSnapshot reversed = s;
  // The start is 48 hours after the expiry, so the total is -2. Dividing 10 by that would give a
  // negative fraction, hence the expected 0.
  reversed.startedAt = *s.expiresAt + hours(48);
  EXPECT_EQ(World(reversed).vm->totalDays(), -2);
  EXPECT_DOUBLE_EQ(World(reversed).vm->progressFraction(), 0.0);
}

// The label shows the two largest units and drops the rest: 26 h 10 min is 1 d 2 h. Minutes are
// padded to two digits only after hours, as in 3 h 05 min. A passed end or an expired status gives
// no label, even with 5 hours left on the date.
TEST(AccountViewModelTest, CountdownLabels) {
  struct Case {
    std::chrono::microseconds remaining;
    SubscriptionStatus status;
    std::optional<std::string> en;
    std::optional<std::string> ru;
  };
  const Case cases[] = {
      {hours(26) + minutes(10), SubscriptionStatus::active, "1 d 2 h", "1 дн 2 ч"},
      {minutes(59), SubscriptionStatus::active, "59 min", "59 мин"},
      {hours(3) + minutes(5), SubscriptionStatus::active, "3 h 05 min", "3 ч 05 мин"},
      {-minutes(1), SubscriptionStatus::active, std::nullopt, std::nullopt},
      {hours(5), SubscriptionStatus::expired, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SubscriptionSnapshot s = activeSub();
    s.status = c.status;
    s.expiresAt = kNow + c.remaining;
    EXPECT_EQ(World(s).vm->countdownLabel(), c.en);
    EXPECT_EQ(World(s, std::nullopt, false, true).vm->countdownLabel(), c.ru);
  }
  // Grace counts down to its own end, the days still to the expiry.
  SubscriptionSnapshot grace = activeSub();
  // The two ends are far apart on purpose: 42 minutes to the end of grace against 3 days to the
  // expiry, so a mix-up of the dates would show in either check.
  grace.status = SubscriptionStatus::grace;
  grace.expiresAt = kNow + hours(24 * 3);
  grace.graceUntil = kNow + minutes(42);
  World g(grace);
  EXPECT_EQ(g.vm->countdownLabel(), "42 min");
  EXPECT_EQ(g.vm->daysRemaining(), 3);
}

// Degraded usage means the count can't be relied on, so only the limit is shown, or a checking
// text if there is no limit. When the subscription gives no count, it is taken from the account's
// devices that aren't revoked.
TEST(AccountViewModelTest, DeviceUsageAndSignOutEverywhere) {
  SubscriptionSnapshot noLimit = activeSub();
  noLimit.activeDeviceCount = 2;
  SubscriptionSnapshot limited = noLimit;
  limited.deviceLimit = 5;
  SubscriptionSnapshot degraded = limited;
  degraded.usageDegraded = true;
  SubscriptionSnapshot degradedNoLimit = noLimit;
  degradedNoLimit.usageDegraded = true;
  SubscriptionSnapshot countless = activeSub();
  countless.deviceLimit = 4;
  AccountSnapshot account = hwidAccount(false);
  // The fourth inventory entry is revoked, so the count for the snapshot without its own number is
  // 3 and not 4.
  account.devices.push_back(device("gone", "hw-gone", true));
  EXPECT_EQ(World(noLimit).vm->deviceUsageLabel(), "2");
  EXPECT_EQ(World(limited).vm->deviceUsageLabel(), "2 of 5");
  EXPECT_EQ(World(limited, std::nullopt, false, true).vm->deviceUsageLabel(), "2 из 5");
  EXPECT_EQ(World(degraded).vm->deviceUsageLabel(), "up to 5");
  EXPECT_EQ(World(degraded, std::nullopt, false, true).vm->deviceUsageLabel(), "до 5");
  EXPECT_EQ(World(degradedNoLimit).vm->deviceUsageLabel(), "Checking devices…");
  EXPECT_EQ(World(countless, account).vm->deviceUsageLabel(), "3 of 4");

  EXPECT_TRUE(World(noLimit, account).vm->canLogoutAllDevices());
  // Signing out everywhere needs more than one live session device. Revoking one of the two leaves
  // a single device and turns the action off; the inventory list plays no part in this.
  AccountSnapshot oneLeft = account;
  oneLeft.sessionDevices[0].revokedAt = kNow;
  EXPECT_FALSE(World(noLimit, oneLeft).vm->canLogoutAllDevices());
  EXPECT_FALSE(World().vm->canLogoutAllDevices());
}

// A link that is present wins even when it is empty: the last row has a usable code but copies
// nothing. Only an absent link falls back to the code.
TEST(AccountViewModelTest, CopyPrefersTheLinkAndNeedsText) {
  struct Case {
    std::optional<std::string> code;
    std::optional<std::string> link;
    bool copied;
    std::string text;
  };
  const Case cases[] = {
      {"CODE", "https://vantorell.app/r/CODE", true, "https://vantorell.app/r/CODE"},
      {"CODE", std::nullopt, true, "CODE"},
      {std::nullopt, std::nullopt, false, ""},
      {"CODE", "", false, ""},
  };
  for (const auto& c : cases) {
    World w;
    w.vm->updateReferralCode(c.code, c.link);
    RecordingClipboard clipboard;
    EXPECT_EQ(w.vm->copyReferralCode(clipboard), c.copied);
    if (c.copied) {
      EXPECT_EQ(clipboard.copied, std::vector<std::string>{c.text});
    } else {
      EXPECT_TRUE(clipboard.copied.empty());
    }
  }
}

// With hold set, the scripted calls stay pending until fail is called, which lets the test look at
// the state in between. The second logout arrives while the first is pending and must not start
// another call.
TEST(AccountViewModelTest, SignOutGuardsAndFailureMessages) {
  World w;
  w.logoutCall->hold = true;
  w.logoutAllCall->hold = true;
  auto first = w.vm->logout();
  auto second = w.vm->logout();
  w.loop.runUntilIdle();
  EXPECT_EQ(w.logoutCall->calls, 1);
  EXPECT_TRUE(w.vm->isLoggingOut());
  // The other guard is independent.
  auto all = w.vm->logoutAllDevices();
  w.loop.runUntilIdle();
  EXPECT_EQ(w.logoutAllCall->calls, 1);
  EXPECT_TRUE(w.vm->isLoggingOutAllDevices());

  // Failing one sign-out must clear its own flag only. The error ends up in errorMessage while the
  // returned future completes normally, so callers don't need to handle an exception.
  w.logoutCall->fail(plainFailure());
  w.loop.runUntilIdle();
  EXPECT_FALSE(w.vm->isLoggingOut());
  EXPECT_TRUE(w.vm->isLoggingOutAllDevices());
  EXPECT_EQ(w.vm->errorMessage(), "Couldn’t sign out. Check your internet and try again.");
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(first.hasError());

  // The later failure replaces the earlier message, since both sign-outs share the one
  // errorMessage.
  w.logoutAllCall->fail(plainFailure());
  w.loop.runUntilIdle();
  EXPECT_FALSE(w.vm->isLoggingOutAllDevices());
  EXPECT_EQ(w.vm->errorMessage(),
            "Couldn’t sign out on all devices. Check your internet and try again.");

  // A new attempt clears the message; a success leaves none.
  w.logoutCall->hold = false;
  w.vm->logout();
  w.loop.runUntilIdle();
  EXPECT_EQ(w.vm->errorMessage(), std::nullopt);
  EXPECT_EQ(w.logoutCall->calls, 2);
}

// Built without World because two things must be left out: the action for all devices and the
// localizations. A missing action is reported like a failed one, and the texts are Russian until
// others are supplied.
TEST(AccountViewModelTest, SignOutEverywhereWithoutAnActionFailsInRussian) {
  base::async::FakeEventLoop loop;
  AccountViewModelArgs args;
  args.onLogout = [] { return base::async::Future<void>::ready(); };
  auto vm = AccountViewModel::create(std::move(args));
  vm->logoutAllDevices();
  loop.runUntilIdle();
  EXPECT_EQ(vm->errorMessage(),
            "Не удалось выйти со всех устройств. Проверьте интернет и попробуйте снова.");
  vm->dispose();
}

// Being active and having a running timer are separate states: active records that the page wants
// the countdown, while the timer also needs an expiry. That is why a later update can start the
// timer without another startCountdown.
TEST(AccountViewModelTest, CountdownTicksFollowsUpdatesAndStopsAtDispose) {
  World w(activeSub());
  w.vm->startCountdown();
  // Without an expiry no timer runs, but the countdown stays active.
  EXPECT_TRUE(w.vm->countdownActive());
  EXPECT_FALSE(w.vm->countdownTimerRunning());
  SubscriptionSnapshot dated = activeSub();
  dated.expiresAt = kNow + hours(5);
  w.vm->updateSubscription(dated, false);
  EXPECT_TRUE(w.vm->countdownTimerRunning());
  // Read after the update, so the notification caused by the new subscription isn't counted. The
  // 61 seconds that follow must bring exactly two ticks.
  const int before = w.notifications;
  w.loop.advance(std::chrono::seconds(61));
  EXPECT_EQ(w.notifications - before, 2);

  // After a stop, an update with a valid expiry must not bring the timer back.
  w.vm->stopCountdown();
  w.vm->updateSubscription(dated, false);
  EXPECT_FALSE(w.vm->countdownTimerRunning());

  w.vm->startCountdown();
  // World disposes the view model again at the end of the test, so dispose has to accept a second
  // call.
  w.vm->dispose();
  const int atDispose = w.notifications;
  w.loop.advance(std::chrono::seconds(90));
  // An update after disposal still stores the account but must not notify listeners, which may be
  // gone by then.
  w.vm->updateAccount(hwidAccount(false), false);
  EXPECT_EQ(w.notifications, atDispose);
  EXPECT_TRUE(w.vm->account().has_value());
}

// The help link is trimmed and has a built-in fallback when no account is known. The manage link
// has no fallback, so an empty one counts as absent until an update supplies it.
TEST(AccountViewModelTest, HelpAndManageLinks) {
  AccountSnapshot account;
  account.helpUrl = "  https://vantorell.app/help  ";
  account.manageUrl = "";
  World w(std::nullopt, account);
  EXPECT_EQ(w.vm->helpUrl(), "https://vantorell.app/help");
  EXPECT_FALSE(w.vm->hasManageUrl());
  World none;
  EXPECT_FALSE(none.vm->helpUrl().empty());
  EXPECT_TRUE(none.vm->hasHelpUrl());
  account.manageUrl = "https://vantorell.app/manage";
  w.vm->updateAccount(account, false);
  EXPECT_TRUE(w.vm->hasManageUrl());
}

}  // namespace
}  // namespace clientcore::account
