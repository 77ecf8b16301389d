// The subscription and account records: derived values at their bounds, numbers at the edge of
// their type, equality and hash, and the stored forms against golden files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_set>

#include "base/async/errors.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/subscription/data/subscription_cache_records.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"

namespace clientcore::subscription {
namespace {

using base::json::Json;
using namespace std::chrono;

// Micros is added to the whole seconds and may be negative, so at(1'800'000'000, -1) is one
// microsecond before that second.
base::time::UtcMicros at(int64_t seconds, int64_t micros = 0) {
  return base::time::UtcMicros(std::chrono::seconds(seconds) + microseconds(micros));
}

// Reads the whole file into a string, final newline included. A file that cannot be opened gives
// an empty string, so the text comparison in the calling test fails.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(SUBSCRIPTION_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The base value for the golden, number and equality tests; a change here must also be made in
// subscription_snapshot.json. The times lie on one line: expiry is 2'592'000 seconds (30 days)
// after the start, and grace ends 604'800 seconds (7 days) after expiry.
SubscriptionSnapshot fullSubscription() {
  SubscriptionSnapshot s;
  s.status = SubscriptionStatus::grace;
  s.planCode = "pro_30";
  s.currency = "RUB";
  s.priceState = SubscriptionPriceState{SubscriptionPriceStateKind::unavailable, "299 ₽", 30,
                                        "Renews monthly", "store_unavailable"};
  s.startedAt = at(1'800'000'000);
  // The odd 250 microseconds make the read-back comparison fail if the stored text keeps only
  // milliseconds.
  s.expiresAt = at(1'802'592'000, 250);
  s.graceUntil = at(1'803'196'800);
  s.deviceLimit = 5;
  s.activeDeviceCount = 2;
  s.usageSource = "PANEL";
  s.usageDegraded = true;
  s.usageDegradedReason = "PANEL";
  s.canConnect = false;
  s.runtimeAccess = ClientRuntimeAccess{false, "DEVICE_LIMIT_EXCEEDED"};
  s.trafficUnlimited = false;
  s.trafficUsedBytes = 1'073'741'824;
  // The largest int64_t has no exact double, so a stored form that went through floating point
  // would not read back equal.
  s.trafficLifetimeUsedBytes = 9'223'372'036'854'775'807;
  s.trafficLimitBytes = 107'374'182'400;
  // The lifetime count here differs from trafficLifetimeUsedBytes above, so taking one for the
  // other shows in the golden file. The expiry is the same second as expiresAt, without its
  // microseconds.
  s.subscriptionState = network::ClientSubscriptionState::fromJson(Json::parse(
      R"({"schema":"vantorell.subscription-state.v1","traffic":{"state":"BOUNDED",)"
      R"("limit_bytes":107374182400,"used_bytes":1073741824,"lifetime_used_bytes":2147483648},)"
      R"("expiry":{"state":"GRACE","expires_at":"2027-02-14T08:00:00Z"}})"));
  return s;
}

account::DeviceSnapshot fullDevice() {
  account::DeviceSnapshot d;
  d.clientDeviceId = "cd-1";
  d.deviceId = "hw-1";
  d.platform = "linux";
  d.deviceName = "Work laptop";
  d.osVersion = "Debian 12";
  d.appVersion = "0.3.11";
  d.source = "REMNAWAVE_HWID";
  d.lastSeenAt = at(1'800'000'000, 500'000);
  d.revokedAt = std::nullopt;
  return d;
}

// Holds one filled device and one sparse one: the session device sets no name, versions or
// last-seen time but does have a revocation time, so between them the two cover both sides of
// those optional values.
account::AccountSnapshot fullAccount() {
  account::AccountSnapshot a;
  a.userId = "u-42";
  a.telegramId = 123'456'789;
  a.email = "user@example.org";
  a.helpUrl = "https://t.me/vantorell_support_bot";
  a.manageUrl = std::nullopt;
  a.devices = {fullDevice()};
  account::DeviceSnapshot history;
  history.clientDeviceId = "cd-2";
  history.deviceId = "hw-2";
  history.platform = "android";
  history.source = "CONTROL_PLANE_HISTORY";
  history.revokedAt = at(1'799'000'000);
  a.sessionDevices = {history};
  a.deviceInventorySource = account::DeviceInventorySource::remnawaveHwid;
  a.currentDeviceId = "cd-1";
  return a;
}

// Each record is checked in both directions: writing must give the golden text, and reading that
// text must give back an equal record. The second half catches a field that the writer and the
// golden file both leave out, as long as the fixture gives it a value other than its default.
TEST(SubscriptionRecordsTest, StoredFormsMatchTheGoldenFilesAndReadBackEqual) {
  const auto subscription = fullSubscription();
  // Compared as text, not as parsed JSON, so key order, two-space indent and number format count
  // as well.
  EXPECT_EQ(subscription.toJson().dump(2) + "\n", golden("subscription_snapshot.json"));
  EXPECT_EQ(SubscriptionSnapshot::fromJson(Json::parse(golden("subscription_snapshot.json"))),
            subscription);

  const auto device = fullDevice();
  EXPECT_EQ(device.toJson().dump(2) + "\n", golden("device_snapshot.json"));
  EXPECT_EQ(account::DeviceSnapshot::fromJson(Json::parse(golden("device_snapshot.json"))), device);

  const auto account = fullAccount();
  EXPECT_EQ(account.toJson().dump(2) + "\n", golden("account_snapshot.json"));
  EXPECT_EQ(account::AccountSnapshot::fromJson(Json::parse(golden("account_snapshot.json"))),
            account);
}

TEST(SubscriptionRecordsTest, DerivedValuesAtTheirBounds) {
  const auto expiry = at(1'800'000'000);
  struct Case {
    const char* name;
    SubscriptionStatus status;
    std::optional<bool> canConnect;
    std::optional<base::time::UtcMicros> expiresAt;
    base::time::UtcMicros now;
    bool elapsed;
    bool usable;
  };
  const auto active = SubscriptionStatus::active;
  // The term ends at the expiry instant itself: now == expiry has elapsed, one microsecond earlier
  // has not. Only the active and grace rows can elapse; an expired status an hour past its expiry
  // has not, and stays usable while canConnect is true. A missing verdict is treated like a
  // refusal.
  const std::vector<Case> cases = {
      {"a microsecond before expiry", active, true, expiry, expiry - microseconds(1), false, true},
      {"expiry equal to now", active, true, expiry, expiry, true, false},
      {"after expiry", active, true, expiry, expiry + hours(1), true, false},
      {"grace after its expiry", SubscriptionStatus::grace, true, expiry, expiry, true, false},
      {"grace before its expiry", SubscriptionStatus::grace, true, expiry, expiry - seconds(1),
       false, true},
      {"expired status has no term to elapse", SubscriptionStatus::expired, true, expiry,
       expiry + hours(1), false, true},
      {"revoked", SubscriptionStatus::revoked, false, expiry, expiry + hours(1), false, false},
      {"no expiry", active, true, std::nullopt, expiry, false, true},
      {"no verdict", active, std::nullopt, std::nullopt, expiry, false, false},
      {"refused", active, false, std::nullopt, expiry, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubscriptionSnapshot s;
    s.status = c.status;
    s.canConnect = c.canConnect;
    s.expiresAt = c.expiresAt;
    s.planCode = "pro";
    EXPECT_EQ(s._cachedAccessHasElapsed(c.now), c.elapsed);
    EXPECT_EQ(s.canUseCachedAccess(c.now), c.usable);
    auto copy = s.asUnverified(c.now);
    EXPECT_FALSE(copy.verified);
    // An elapsed term turns the verdict into false; otherwise it is kept as it was, so a missing
    // verdict stays missing and does not become false.
    EXPECT_EQ(copy.canConnect, c.elapsed ? std::optional<bool>(false) : c.canConnect);
    // Undoes the two changes asUnverified may make, so that comparing whole values covers the
    // remaining fields.
    copy.verified = true;
    copy.canConnect = s.canConnect;
    EXPECT_EQ(copy, s) << "every other field copied";
  }

  struct Limit {
    std::optional<ClientRuntimeAccess> access;
    bool reached;
  };
  // The limit counts as reached only when access is refused and the code matches exactly, upper
  // case included; the code on its own, next to an allowed access, is not enough.
  for (const auto& l : std::vector<Limit>{
           {ClientRuntimeAccess{false, "DEVICE_LIMIT_EXCEEDED"}, true},
           {ClientRuntimeAccess{true, "DEVICE_LIMIT_EXCEEDED"}, false},
           {ClientRuntimeAccess{false, "device_limit_exceeded"}, false},
           {ClientRuntimeAccess{false, std::nullopt}, false},
           {std::nullopt, false},
       }) {
    SubscriptionSnapshot s;
    s.runtimeAccess = l.access;
    EXPECT_EQ(s.deviceLimitReached(), l.reached) << testing::PrintToString(l.access.has_value());
  }
}

TEST(SubscriptionRecordsTest, NumbersAtTheEdgeOfTheirType) {
  const Json base = fullSubscription().toJson();
  // Puts one value into a fresh copy of a valid stored snapshot, reads it and writes it back, so a
  // case cannot affect the next. The result is "ok" with the rewritten value, "TypeError", or the
  // message of another exception. The TypeError handler comes first so that this kind is reported
  // by name and not by its message.
  auto read = [&](const char* key, Json value) -> std::string {
    Json j = base;
    j[key] = std::move(value);
    try {
      auto s = SubscriptionSnapshot::fromJson(j);
      Json back = s.toJson()[key];
      return "ok " + back.dump();
    } catch (const base::async::TypeError&) {
      return "TypeError";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // The device counts take integers only: 3.0 is refused although it is whole, and so is an
  // unsigned value one past the int64_t maximum.
  EXPECT_EQ(read("device_limit", max), "ok 9223372036854775807");
  EXPECT_EQ(read("device_limit", static_cast<uint64_t>(max) + 1), "TypeError");
  EXPECT_EQ(read("device_limit", 3.0), "TypeError");
  EXPECT_EQ(read("active_device_count", "1"), "TypeError");
  // The traffic counts also take floating-point numbers, and out-of-range ones fail with a message
  // instead of a TypeError. The lower bound, -2^63, is exact as a double and is accepted.
  EXPECT_EQ(read("traffic_used_bytes", min), "ok -9223372036854775808");
  EXPECT_EQ(read("traffic_used_bytes", -9223372036854775808.0), "ok -9223372036854775808");
  EXPECT_EQ(read("traffic_used_bytes", 9.2e18), "ok 9200000000000000000");
  // This is 2^63, one past the maximum. The maximum itself rounds to this same double, so a range
  // check written as "not greater than max" would let it through.
  EXPECT_EQ(read("traffic_used_bytes", 9223372036854775808.0), "Invalid integer value");
  EXPECT_EQ(read("traffic_used_bytes", -1e300), "Invalid integer value");
  EXPECT_EQ(read("traffic_used_bytes", static_cast<uint64_t>(max) + 1), "Invalid integer value");
  // The fraction is cut toward zero, giving -2 and not -3.
  EXPECT_EQ(read("traffic_limit_bytes", -2.9), "ok -2");
  EXPECT_EQ(read("expires_at", "+999999-01-01T00:00:00Z"), "Invalid date-time value");
  // An offset is converted to UTC, 11:00 at +03:00 becoming 08:00, and whole seconds are written
  // with three fraction digits.
  EXPECT_EQ(read("expires_at", "2027-02-14T11:00:00+03:00"), R"(ok "2027-02-14T08:00:00.000Z")");

  Json acc = fullAccount().toJson();
  // telegram_id follows the strict rule of the device counts, not the lenient one of the traffic
  // counts.
  acc["telegram_id"] = static_cast<uint64_t>(max) + 1;
  EXPECT_THROW(account::AccountSnapshot::fromJson(acc), base::async::TypeError);
  acc["telegram_id"] = 1.0;
  EXPECT_THROW(account::AccountSnapshot::fromJson(acc), base::async::TypeError);
}

TEST(SubscriptionRecordsTest, EqualityAndHashCoverEveryFieldAndDeviceOrder) {
  const auto s = fullSubscription();
  auto unverified = s;
  unverified.verified = false;
  EXPECT_NE(unverified, s) << "verified counts";
  auto otherPrice = s;
  // Changes a text inside the optional price state, so equality has to compare its contents and
  // not just whether it is present.
  otherPrice.priceState->renewalText = "Renews yearly";
  EXPECT_NE(otherPrice, s);
  auto copy = s;
  EXPECT_EQ(copy, s);
  EXPECT_EQ(std::hash<SubscriptionSnapshot>()(copy), std::hash<SubscriptionSnapshot>()(s));
  // Four values go in, but s and copy are equal and share a hash, so three remain.
  std::unordered_set<SubscriptionSnapshot> set{s, unverified, otherPrice, copy};
  EXPECT_EQ(set.size(), 3u);

  auto a = fullAccount();
  // A second, different device is needed here; with one element the swap below would have nothing
  // to exchange.
  a.devices.push_back(a.sessionDevices.front());
  auto reordered = a;
  std::swap(reordered.devices[0], reordered.devices[1]);
  EXPECT_NE(reordered, a) << "device order matters";
  EXPECT_EQ(std::hash<account::AccountSnapshot>()(a), std::hash<account::AccountSnapshot>()(a));
  std::unordered_set<account::AccountSnapshot> accounts{a, reordered, a};
  EXPECT_EQ(accounts.size(), 2u);

  auto withAuthority = a;
  // The authority is default-constructed, so its presence alone must make the accounts differ.
  withAuthority.commerceAuthority = network::ClientCommerceAuthority{};
  EXPECT_NE(withAuthority, a);
  EXPECT_EQ(withAuthority.withoutCommerceAuthority(), a);
  EXPECT_EQ(a.withoutCommerceAuthority(), a) << "nothing to strip: an equal value";
}

TEST(SubscriptionRecordsTest, TheDegradedModeLineNamesAMissingLimitAsNull) {
  struct Case {
    std::optional<int64_t> limit;
    std::optional<int64_t> active;
    std::vector<std::string> lines;
  };
  const std::string prefix =
      "[SUBSCRIPTION] Usage data missing, degraded mode active. Subscription has deviceLimit=";
  // One count without the other is dropped and reported, with the received limit in the line; when
  // both are missing nothing is logged. In each case both counts end up absent.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, 2, {prefix + "null but using null."}},
           {4, std::nullopt, {prefix + "4 but using null."}},
           {std::nullopt, std::nullopt, {}},
       }) {
    network::ClientSubscription block;
    block.status = "ACTIVE";
    block.deviceLimit = c.limit;
    block.activeDeviceCount = c.active;
    std::vector<std::string> lines;
    // Each line is copied into a string, since the view need not outlive the call.
    auto s = SubscriptionSnapshot::fromClient(block, std::nullopt, std::nullopt,
                                              [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(s.deviceLimit, std::nullopt);
    EXPECT_EQ(s.activeDeviceCount, std::nullopt);
  }
}

TEST(SubscriptionRecordsTest, RefreshStatusDerivedValuesNeverOverflow) {
  SubscriptionRefreshStatus status;
  EXPECT_EQ(status.nextDueAt(), std::nullopt);
  EXPECT_EQ(status.cacheAgeSeconds(), std::nullopt);
  status.fetchedAt = at(1'800'000'000);
  status.ttl = seconds(900);
  status.checkedAt = at(1'800'000'000 + 90, 999'999);
  EXPECT_EQ(status.nextDueAt(), at(1'800'000'900));
  EXPECT_EQ(status.cacheAgeSeconds(), 90) << "whole seconds truncate";
  // The difference is -1 microsecond, which integer division would turn into an age of 0, so the
  // sign has to be tested before dividing.
  status.checkedAt = at(1'800'000'000, -1);
  EXPECT_EQ(status.cacheAgeSeconds(), std::nullopt) << "a negative age is absent";

  const auto latest = base::time::UtcMicros::max();
  const auto earliest = base::time::UtcMicros::min();
  // The ttl of 900 seconds is still set, so the sum passes the end of the range.
  status.fetchedAt = latest;
  EXPECT_EQ(status.nextDueAt(), std::nullopt);
  status.checkedAt = latest;
  status.fetchedAt = earliest;
  EXPECT_EQ(status.cacheAgeSeconds(), std::nullopt);
}

}  // namespace
}  // namespace clientcore::subscription
