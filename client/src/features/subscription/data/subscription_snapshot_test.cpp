/*
 * Tests how a snapshot is built from the account summary and how it passes through its cached
 * JSON. The fromClient tests give competing sources different values, so each result shows which
 * source won. The cache tests start from one filled snapshot, check its exact keys and a lossless
 * round trip, then spoil single members to see how reading fails.
 */
#include "client/src/features/subscription/data/subscription_snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/errors.h"

namespace clientcore::subscription {
namespace {

using base::json::Json;
using network::ClientSubscription;
using network::ClientSubscriptionUsage;
using namespace std::chrono;

// For example, at(1'802'592'000, 250) is 2027-02-14T08:00:00.000250Z.
base::time::UtcMicros at(int64_t seconds, int64_t micros = 0) {
  return base::time::UtcMicros(std::chrono::seconds(seconds) + microseconds(micros));
}

// Turns the outcome of a read into text that a table can compare: "ok", the exception's message,
// or the fixed word "TypeError", whose handler comes first so that its message does not matter.
std::string readError(const Json& json) {
  try {
    SubscriptionSnapshot::fromJson(json);
  } catch (const base::async::TypeError&) {
    return "TypeError";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "ok";
}

TEST(SubscriptionSnapshotTest, UsageDecidesDeviceFiguresAndDegradation) {
  struct Case {
    const char* name;
    std::optional<ClientSubscriptionUsage> usage;
    std::optional<bool> degraded;
    std::optional<std::string> reason;
  };
  // The figures 5 and 2 are the same in every case and differ from the block's limit of 9, so a
  // limit taken from the wrong place would show.
  auto usage = [](std::optional<std::string> source, std::optional<bool> degraded,
                  std::optional<std::string> reason) {
    ClientSubscriptionUsage u;
    u.source = source;
    u.deviceLimit = 5;
    u.activeDeviceCount = 2;
    u.degraded = degraded;
    u.degradedReason = reason;
    return u;
  };
  // The rows cover each branch of the usage rules: no block, flagged as degraded, and unflagged
  // with the accepted, another or no source, with and without a reason.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, true, "SUBSCRIPTION_USAGE_MISSING"},
      {"degraded with a reason", usage("REMNAWAVE_HWID", true, "LAG"), true, "LAG"},
      {"degraded hardware-id source", usage("REMNAWAVE_HWID", true, std::nullopt), true,
       std::nullopt},
      {"degraded without source", usage(std::nullopt, true, std::nullopt), true, "UNKNOWN_SOURCE"},
      {"degraded other source", usage("PANEL", true, std::nullopt), true, "PANEL"},
      {"hardware-id source", usage("REMNAWAVE_HWID", false, std::nullopt), false, std::nullopt},
      {"hardware-id source with a reason", usage("REMNAWAVE_HWID", std::nullopt, "NOTE"), false,
       "NOTE"},
      {"another source", usage("PANEL", false, std::nullopt), true, "PANEL"},
      {"another source with a reason", usage("PANEL", false, "STALE"), true, "STALE"},
      {"no source", usage(std::nullopt, false, std::nullopt), true, "UNKNOWN_SOURCE"},
  };
  ClientSubscription block;
  // Mixed case on purpose: the status has to be recognised whatever its case.
  block.status = "Active";
  block.deviceLimit = 9;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case, so a line logged by the "missing" row cannot count against a
    // later one.
    std::vector<std::string> logs;
    auto s = SubscriptionSnapshot::fromClient(block, std::nullopt, c.usage,
                                              [&](std::string_view l) { logs.emplace_back(l); });
    EXPECT_EQ(s.status, SubscriptionStatus::active);
    EXPECT_EQ(s.usageDegraded, c.degraded);
    EXPECT_EQ(s.usageDegradedReason, c.reason);
    if (c.usage) {
      EXPECT_EQ(s.deviceLimit, 5);
      EXPECT_EQ(s.activeDeviceCount, 2);
      EXPECT_EQ(s.usageSource, c.usage->source);
      // The block's limit of 9 is passed over here as well, but the log line belongs only to a
      // missing usage block.
      EXPECT_TRUE(logs.empty());
    } else {
      EXPECT_EQ(s.deviceLimit, std::nullopt) << "never the subscription block's own figure";
      EXPECT_THAT(logs,
                  testing::ElementsAre("[SUBSCRIPTION] Usage data missing, degraded mode active. "
                                       "Subscription has deviceLimit=9 but using null."));
    }
  }
}

TEST(SubscriptionSnapshotTest, AdmissionAndStateBlockPreferTheirDedicatedSources) {
  ClientSubscription block;
  block.status = "SUSPENDED";
  // Set against the refusing verdict below, so the test shows which of the two decides.
  block.canConnect = true;
  block.subscriptionState = network::ClientSubscriptionState{};
  // The two state blocks differ only in usedBytes, 1 here and 2 in the usage block, which tells
  // them apart in the result.
  block.subscriptionState->usedBytes = 1;
  ClientSubscriptionUsage usage;
  usage.subscriptionState = network::ClientSubscriptionState{};
  usage.subscriptionState->usedBytes = 2;

  auto refused = SubscriptionSnapshot::fromClient(
      block, ClientRuntimeAccess{false, "DEVICE_LIMIT_EXCEEDED"}, usage);
  EXPECT_EQ(refused.status, SubscriptionStatus::revoked);
  EXPECT_EQ(refused.canConnect, false);
  EXPECT_TRUE(refused.deviceLimitReached());
  EXPECT_EQ(refused.subscriptionState->usedBytes, 2);
  EXPECT_TRUE(refused.verified);

  // With neither verdict nor usage block, both values fall back to the subscription block:
  // canConnect true and usedBytes 1.
  auto unjudged = SubscriptionSnapshot::fromClient(block, std::nullopt, std::nullopt);
  EXPECT_EQ(unjudged.canConnect, true);
  EXPECT_EQ(unjudged.runtimeAccess, std::nullopt);
  EXPECT_EQ(unjudged.subscriptionState->usedBytes, 1);
}

// The values have to agree with what reading derives, or the round trip would not compare equal:
// canConnect matches the verdict's `admitted`, the fallback reason is one that gets cached, and
// `verified` keeps its default of true. The degraded reason is left unset so that a null among
// filled members is covered too.
SubscriptionSnapshot fullSnapshot() {
  SubscriptionSnapshot s;
  s.status = SubscriptionStatus::grace;
  s.planCode = "pro";
  s.currency = "RUB";
  s.priceState = SubscriptionPriceState{SubscriptionPriceStateKind::available, "299 ₽", 30,
                                        "renews monthly", "grace_period"};
  s.startedAt = at(1'800'000'000);
  // The 250 microseconds show that the fraction of a second survives the text form.
  s.expiresAt = at(1'802'592'000, 250);
  s.graceUntil = at(1'803'000'000);
  s.deviceLimit = 5;
  s.activeDeviceCount = 2;
  s.usageSource = "REMNAWAVE_HWID";
  s.usageDegraded = false;
  s.canConnect = false;
  s.runtimeAccess = ClientRuntimeAccess{false, "DEVICE_LIMIT_EXCEEDED"};
  s.trafficUnlimited = false;
  s.trafficUsedBytes = 10;
  s.trafficLifetimeUsedBytes = 1'000;
  s.trafficLimitBytes = 100;
  s.subscriptionState = network::ClientSubscriptionState{};
  s.subscriptionState->expiresAt = at(1'802'592'000);
  return s;
}

TEST(SubscriptionSnapshotTest, WritesEveryKeyInOrderAndReadsBackEqual) {
  const SubscriptionSnapshot full = fullSnapshot();
  Json json = full.toJson();
  std::vector<std::string> keys;
  // Collected in iteration order, because the check below compares the sequence and not just the
  // set of keys.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(
      keys, testing::ElementsAre("status", "plan_code", "currency", "price_state", "started_at",
                                 "expires_at", "grace_until", "device_limit", "active_device_count",
                                 "usage_source", "usage_degraded", "usage_degraded_reason",
                                 "can_connect", "runtime_access", "traffic_unlimited",
                                 "traffic_used_bytes", "traffic_lifetime_used_bytes",
                                 "traffic_limit_bytes", "subscription_state"));
  EXPECT_EQ(json["status"], "grace");
  EXPECT_EQ(json["started_at"], "2027-01-15T08:00:00.000Z");
  EXPECT_EQ(json["expires_at"], "2027-02-14T08:00:00.000250Z");
  // Comparing the dumped text also fixes the order of the two members.
  EXPECT_EQ(json["runtime_access"].dump(),
            R"({"admitted":false,"reason_code":"DEVICE_LIMIT_EXCEEDED"})");
  EXPECT_TRUE(json["usage_degraded_reason"].is_null());
  EXPECT_EQ(SubscriptionSnapshot::fromJson(json), full);

  // The other extreme: a default snapshot has to write the same keys, with null for everything
  // except the status, which is written as "unknown" and reads back as that.
  const SubscriptionSnapshot empty;
  Json bare = empty.toJson();
  EXPECT_EQ(bare.size(), keys.size());
  for (const auto& key : keys) {
    if (key != "status") {
      EXPECT_TRUE(bare[key].is_null()) << key;
    }
  }
  EXPECT_EQ(SubscriptionSnapshot::fromJson(bare), empty);
}

TEST(SubscriptionSnapshotTest, OnlyTheKnownFallbackReasonsAreCached) {
  for (const char* reason : {"store_unavailable", "renewal_ineligible", "grace_period"}) {
    auto s = fullSnapshot();
    s.priceState->fallbackReason = reason;
    EXPECT_EQ(s.toJson()["price_state"]["fallback_reason"], reason);
  }
  // Both an unlisted text and no reason at all must leave the key out, not write it as null.
  for (std::optional<std::string> reason :
       {std::optional<std::string>("internal trace"), std::optional<std::string>()}) {
    auto s = fullSnapshot();
    s.priceState->fallbackReason = reason;
    Json price = s.toJson()["price_state"];
    EXPECT_FALSE(price.contains("fallback_reason"));
    // The price state is filled with five values, so four members remain once the reason is gone;
    // nothing else may be dropped with it.
    EXPECT_EQ(price.size(), 4u);
  }
}

TEST(SubscriptionSnapshotTest, ReadsTheCachedFormStrictly) {
  const Json base = fullSnapshot().toJson();
  // Works on a copy, so each case differs from the valid JSON in a single member and the error can
  // come only from that one.
  auto with = [&](const char* key, Json value) {
    Json j = base;
    j[key] = std::move(value);
    return j;
  };
  // `with` can only set a member, so the missing status is prepared by erasing it.
  Json noStatus = base;
  noStatus.erase("status");
  struct Case {
    const char* name;
    Json json;
    std::string error;
  };
  // Some rows mark a boundary: 1e30 is finite but lies beyond 2^63, and an empty time fails
  // although null would read as none.
  const std::vector<Case> cases = {
      {"status missing", noStatus, "status is required"},
      {"status empty", with("status", ""), "status is required"},
      {"runtime access not an object", with("runtime_access", "yes"), "runtime_access is invalid"},
      {"runtime access without a verdict", with("runtime_access", Json::object()),
       "runtime_access is invalid"},
      {"a counter that is text", with("traffic_used_bytes", "10"), "Invalid integer value"},
      {"a counter beyond 64 bits", with("traffic_limit_bytes", 1e30), "Invalid integer value"},
      {"a time that is not one", with("expires_at", "tomorrow"), "Invalid date-time value"},
      {"an empty time", with("started_at", ""), "Invalid date-time value"},
      {"price state a list", with("price_state", Json::array()), "price_state must be an object"},
      {"state block a text", with("subscription_state", "x"),
       "subscription_state must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readError(c.json), c.error);
  }
  // Text and flag members of the wrong type raise another kind of error than the rows above, so
  // only the kind is checked.
  EXPECT_EQ(readError(with("plan_code", 7)), "TypeError");
  EXPECT_EQ(readError(with("usage_degraded", "true")), "TypeError");

  // A fraction is cut, not rounded: rounding 10.9 would give 11.
  auto truncated = SubscriptionSnapshot::fromJson(with("traffic_used_bytes", 10.9));
  EXPECT_EQ(truncated.trafficUsedBytes, 10);
  // The verdict has to be null for `can_connect` to count; the base JSON holds false there, so
  // true can only come from the changed member.
  Json unjudged = with("runtime_access", nullptr);
  unjudged["can_connect"] = true;
  EXPECT_EQ(SubscriptionSnapshot::fromJson(unjudged).canConnect, true);
  // An unfamiliar status is not an error, unlike a missing or empty one.
  EXPECT_EQ(SubscriptionSnapshot::fromJson(with("status", "weird")).status,
            SubscriptionStatus::unknown);
}

}  // namespace
}  // namespace clientcore::subscription
