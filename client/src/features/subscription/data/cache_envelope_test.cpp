// The session-bound vault caches of the subscription and the account, read through one table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "client/src/core/platform/session_cache.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/subscription/data/subscription_repository.h"
#include "client/src/features/subscription/testing/subscription_test_support.h"

namespace clientcore::subscription {
namespace {

using base::json::Json;
using namespace std::chrono_literals;
using secure_storage::fakes::InMemorySecureVault;
using testing_support::at;
using testing_support::kStart;

// The two names stand for the two ways an entry is refused: a format failure is logged as
// "Corrupt", a value of the wrong type as "Invalid".
const std::string formatName = "FormatException";
const std::string typeErrorName = "TypeError";

SubscriptionSnapshot cachedSubscription() {
  SubscriptionSnapshot s;
  s.status = SubscriptionStatus::active;
  s.planCode = "pro";
  s.canConnect = true;
  return s;
}

account::AccountSnapshot cachedAccount() {
  account::AccountSnapshot a;
  a.userId = "u-1";
  a.email = "a@b.c";
  return a;
}

// Builds the stored text by hand, so that rows can hold forms the writers do not produce. The
// session id is a Json value because some rows store a number or null there. The default fetch
// time is ten minutes before kStart, and std::nullopt leaves the key out, which is not the same as
// storing null.
std::string envelope(const Json& sessionId, const Json& snapshot,
                     std::optional<Json> fetchedAt = Json("2027-01-15T07:50:00Z")) {
  Json e = Json::object();
  e["cache_session_id"] = sessionId;
  e["snapshot"] = snapshot;
  if (fetchedAt) e["fetched_at"] = *fetchedAt;
  return e.dump();
}

class EnvelopeHarness : public testing_support::SubscriptionFixture {
 public:
  // The account repository shares the fixture's client, vault and log list, so one set of checks
  // serves both caches. The initialiser may use those members because the base class is built
  // first.
  std::shared_ptr<account::AccountRepository> accounts = [this] {
    account::AccountRepository::Dependencies deps;
    deps.client = client;
    deps.vault = vault;
    deps.log = [this](std::string_view line) { logs.emplace_back(line); };
    return account::AccountRepository::create(std::move(deps));
  }();
};

enum class Which { subscription, account };

TEST(CacheEnvelopeTest, ReadsOnlyTheRequestedSessionsWellFormedEntry) {
  const Json sub = cachedSubscription().toJson();
  const Json acc = cachedAccount().toJson();
  // Each of these four changes a single key of a valid snapshot, so the session check passes and
  // only the snapshot reader can refuse the entry.
  const Json subWithPlanNumber = [&] {
    Json j = sub;
    j["plan_code"] = 7;
    return j;
  }();
  const Json subWithoutStatus = [&] {
    Json j = sub;
    j.erase("status");
    return j;
  }();
  const Json accWithoutUser = [&] {
    Json j = acc;
    j.erase("user_id");
    return j;
  }();
  const Json accWithTextTelegram = [&] {
    Json j = acc;
    j["telegram_id"] = "12";
    return j;
  }();
  // Ten thousand characters of nested lists. The row expects the complaint about a non-object, so
  // this depth must be parsed without error and then turned down as a list.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    const char* name;
    Which which;
    std::optional<std::string> stored;
    // std::nullopt asks without a session, which is a different case from a blank id.
    std::optional<std::string> requested;
    bool found;
    // The one line the read must log; std::nullopt means that it must log nothing.
    std::optional<std::string> log;
  };
  const std::string other = "[SUBSCRIPTION] Cache belongs to another session, ignoring";
  const std::string otherAccount = "[ACCOUNT] Cache belongs to another session, ignoring";
  // The two caches differ when no session is requested. An entry without an envelope is then read
  // for the subscription but not for the account, and a bound entry is refused with a log line for
  // the subscription and silently for the account. Blanks around an id are trimmed on both sides,
  // so " s1 " matches "s1". An id that is blank, or holds an inner space or control character,
  // finds nothing even when the stored id is identical. A stored number 1 does not match the text
  // "1".
  const std::vector<Case> cases = {
      {"nothing stored", Which::subscription, std::nullopt, "s1", false, std::nullopt},
      {"nothing stored (account)", Which::account, std::nullopt, "s1", false, std::nullopt},
      {"empty text", Which::subscription, "", "s1", false, std::nullopt},
      {"empty text (account)", Which::account, "", "s1", false, std::nullopt},
      {"not JSON", Which::subscription, "{not json", "s1", false,
       "[SUBSCRIPTION] Corrupt cache entry discarded: " + formatName},
      {"not JSON (account)", Which::account, "{not json", "s1", false,
       "[ACCOUNT] Corrupt cache entry discarded: " + formatName},
      {"not UTF-8", Which::subscription, "{\"status\":\"\xff\xfe\"}", "s1", false,
       "[SUBSCRIPTION] Corrupt cache entry discarded: " + formatName},
      {"nested deeply", Which::account, deep, "s1", false,
       "[ACCOUNT] Cache entry is not a JSON object, discarding"},
      {"a list", Which::subscription, "[1]", "s1", false,
       "[SUBSCRIPTION] Cache entry is not a JSON object, discarding"},
      {"a list (account)", Which::account, "[1]", "s1", false,
       "[ACCOUNT] Cache entry is not a JSON object, discarding"},
      {"bound to the session", Which::subscription, envelope("s1", sub), "s1", true, std::nullopt},
      {"bound to the session (account)", Which::account, envelope("s1", acc), "s1", true,
       std::nullopt},
      {"requested with surrounding blanks", Which::subscription, envelope("s1", sub), " s1\t", true,
       std::nullopt},
      {"stored with surrounding blanks", Which::account, envelope(" s1 ", acc), "s1", true,
       std::nullopt},
      {"another session", Which::subscription, envelope("s2", sub), "s1", false, other},
      {"another session (account)", Which::account, envelope("s2", acc), "s1", false, otherAccount},
      {"stored id not text", Which::subscription, envelope(1, sub), "1", false, other},
      {"stored id not text (account)", Which::account, envelope(Json(), acc), "s1", false,
       otherAccount},
      {"bound entry without a requested id", Which::subscription, envelope("s1", sub), std::nullopt,
       false, other},
      {"bound entry without a requested id (account)", Which::account, envelope("s1", acc),
       std::nullopt, false, std::nullopt},
      {"legacy entry for a session", Which::subscription, sub.dump(), "s1", false,
       "[SUBSCRIPTION] Legacy unbound cache ignored for authenticated session"},
      {"legacy entry for a session (account)", Which::account, acc.dump(), "s1", false,
       "[ACCOUNT] Legacy unbound cache ignored for authenticated session"},
      {"legacy entry without a session", Which::subscription, sub.dump(), std::nullopt, true,
       std::nullopt},
      {"legacy entry without a session (account)", Which::account, acc.dump(), std::nullopt, false,
       std::nullopt},
      {"blank requested id", Which::subscription, envelope("s1", sub), "   ", false, std::nullopt},
      {"blank requested id (account)", Which::account, envelope("s1", acc), "", false,
       std::nullopt},
      {"inner space", Which::subscription, envelope("s 1", sub), "s 1", false, std::nullopt},
      {"inner space (account)", Which::account, envelope("s 1", acc), "s 1", false, std::nullopt},
      {"control character", Which::subscription, envelope("s\x01", sub), "s\x01", false,
       std::nullopt},
      {"delete character (account)", Which::account, envelope("s\x7f", acc), "s\x7f", false,
       std::nullopt},
      {"snapshot fails its rule", Which::subscription, envelope("s1", subWithoutStatus), "s1",
       false, "[SUBSCRIPTION] Corrupt cache entry discarded: " + formatName},
      {"snapshot of the wrong type", Which::subscription, envelope("s1", subWithPlanNumber), "s1",
       false, "[SUBSCRIPTION] Invalid cache entry discarded: " + typeErrorName},
      {"snapshot fails its rule (account)", Which::account, envelope("s1", accWithoutUser), "s1",
       false, "[ACCOUNT] Corrupt cache entry discarded: " + formatName},
      {"snapshot of the wrong type (account)", Which::account, envelope("s1", accWithTextTelegram),
       "s1", false, "[ACCOUNT] Invalid cache entry discarded: " + typeErrorName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopeHarness h;
    const char* key =
        c.which == Which::subscription ? "vt_subscription_snapshot" : "vt_account_snapshot";
    // Seeding puts the text in place directly, without going through a repository's writer, so
    // malformed entries can be stored as well.
    if (c.stored) h.vault->seed(key, *c.stored);
    bool found = false;
    if (c.which == Which::subscription) {
      auto read = h.settle(h.repository->readCacheEntry(c.requested));
      // A refused entry must come back as an empty value; an error here would mean that bad cache
      // text fails the caller.
      ASSERT_FALSE(read.hasError());
      found = read.value().has_value();
      if (found) {
        EXPECT_EQ(read.value()->snapshot, cachedSubscription());
      }
    } else {
      auto read = h.settle(h.accounts->readCache(c.requested));
      ASSERT_FALSE(read.hasError());
      found = read.value().has_value();
      if (found) {
        EXPECT_EQ(*read.value(), cachedAccount());
      }
    }
    EXPECT_EQ(found, c.found);
    if (c.log) {
      // The match covers the whole list, so a second line or a different reason fails the row.
      EXPECT_THAT(h.logs, ::testing::ElementsAre(*c.log));
    } else {
      EXPECT_THAT(h.logs, ::testing::IsEmpty());
    }
    EXPECT_EQ(h.vault->value(key), c.stored) << "the stored value is left in place";
    // The log lines speak of discarding, but reading may neither delete nor rewrite the entry.
    // Only read operations may show up.
    for (const auto& op : h.vault->operations()) EXPECT_TRUE(op.starts_with("read ")) << op;
  }
}

TEST(CacheEnvelopeTest, ReadsTheFetchTimeWithinItsFutureBound) {
  const Json sub = cachedSubscription().toJson();
  struct Case {
    const char* name;
    std::optional<Json> fetchedAt;
    // An empty value means that the time is unknown, which the scheduler treats as stale.
    std::optional<base::time::UtcMicros> want;
    std::optional<std::string> log;
  };
  // The offset row shows the conversion: 10:50 at +03:00 is 07:50 UTC, 600 s before kStart. The
  // future bound is inclusive, so 08:05:00 is kept while 08:06:00 is dropped. Year 30000 still
  // fits the time type and meets the bound, whereas year 999999 lies beyond 64-bit microseconds
  // and is logged as a format failure. A missing key is silent, but null and empty text are
  // reported as not being a string.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, std::nullopt},
      {"an offset converted to UTC", Json("2027-01-15T10:50:00+03:00"), at(kStart - 600s),
       std::nullopt},
      {"four minutes ahead", Json("2027-01-15T08:04:00Z"), at(kStart + 240s), std::nullopt},
      {"exactly five minutes ahead", Json("2027-01-15T08:05:00Z"), at(kStart + 300s), std::nullopt},
      {"six minutes ahead", Json("2027-01-15T08:06:00Z"), std::nullopt,
       "[SUBSCRIPTION] Cache fetched_at is in the future, treating stale"},
      {"far in the future", Json("+030000-01-01T00:00:00Z"), std::nullopt,
       "[SUBSCRIPTION] Cache fetched_at is in the future, treating stale"},
      {"not a time", Json("yesterday"), std::nullopt,
       "[SUBSCRIPTION] Invalid cache fetched_at ignored: " + formatName},
      {"beyond the time type", Json("+999999-12-31T23:59:59Z"), std::nullopt,
       "[SUBSCRIPTION] Invalid cache fetched_at ignored: " + formatName},
      {"empty text", Json(""), std::nullopt,
       "[SUBSCRIPTION] Cache fetched_at is not a string, treating stale"},
      {"a number", Json(1800000000), std::nullopt,
       "[SUBSCRIPTION] Cache fetched_at is not a string, treating stale"},
      {"null", Json(), std::nullopt,
       "[SUBSCRIPTION] Cache fetched_at is not a string, treating stale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopeHarness h;
    // The fetch time is passed explicitly, so an empty one leaves the key out and does not fall
    // back to the helper's default.
    h.vault->seed("vt_subscription_snapshot", envelope("s1", sub, c.fetchedAt));
    auto read = h.settle(h.repository->readCacheEntry("s1"));
    ASSERT_TRUE(read.value().has_value()) << "the snapshot is served whatever its fetch time";
    EXPECT_EQ(read.value()->fetchedAt, c.want);
    if (c.log) {
      EXPECT_THAT(h.logs, ::testing::ElementsAre(*c.log));
    } else {
      EXPECT_THAT(h.logs, ::testing::IsEmpty());
    }
  }
}

TEST(CacheEnvelopeTest, TheSessionSubsystemsEnvelopeReadsTheSame) {
  EnvelopeHarness h;
  const auto fetchedAt = at(kStart - 60s);
  // Both entries are encoded by the session code and then read by the two repositories, which ties
  // the writer and the readers to one layout.
  h.vault->seed("vt_subscription_snapshot", session::encodeSessionCacheEnvelope(
                                                "s1", cachedSubscription().toJson(), fetchedAt));
  h.vault->seed("vt_account_snapshot",
                session::encodeSessionCacheEnvelope("s1", cachedAccount().toJson(), fetchedAt));
  auto sub = h.settle(h.repository->readCacheEntry("s1"));
  // Comparing the whole cached entry covers the fetch time too; the account read below returns the
  // snapshot alone.
  EXPECT_EQ(sub.value(), (SubscriptionCachedSnapshot{cachedSubscription(), fetchedAt}));
  auto acc = h.settle(h.accounts->readCache("s1"));
  EXPECT_EQ(acc.value(), cachedAccount());

  // And what the repositories write reads back equal.
  EnvelopeHarness w;
  // The id is written with blanks around it and the stored text must still equal the one encoded
  // for "s1", so the writer trims the id before storing it.
  w.settle(w.repository->writeCache(cachedSubscription(), fetchedAt, " s1 "));
  w.settle(w.accounts->writeCache(cachedAccount(), "s1"));
  // This compares text, not parsed JSON, so the order of the keys and the form of the time must
  // agree as well.
  EXPECT_EQ(w.vault->value("vt_subscription_snapshot"), h.vault->value("vt_subscription_snapshot"));
  // The account repository stores no fetch time, so its text is spelled out here; the entry seeded
  // in `h` has one and would not match.
  EXPECT_EQ(*w.vault->value("vt_account_snapshot"),
            R"({"cache_session_id":"s1","snapshot":)" + cachedAccount().toJson().dump() + "}");
  EXPECT_EQ(w.settle(w.accounts->readCache("s1")).value(), cachedAccount());
}

TEST(CacheEnvelopeTest, ASessionIdThatNormalisesToNothingWritesNothing) {
  // One id for each way to end up with nothing: empty, only blanks, an inner space, a newline and
  // the delete character.
  for (const char* id : {"", "  ", "s 1", "s\n1", "s\x7f"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(id)));
    EnvelopeHarness h;
    // The failure arrives through the returned future and not as an exception from the call, so
    // both results can be collected before they are examined.
    auto sub = h.settle(h.repository->writeCache(cachedSubscription(), at(kStart), id));
    auto acc = h.settle(h.accounts->writeCache(cachedAccount(), id));
    for (auto* f : {&sub, &acc}) {
      ASSERT_TRUE(f->hasError());
      try {
        // Rethrowing is the way to reach the typed error inside an exception_ptr, and it lets the
        // test check the argument's name as well as the message.
        std::rethrow_exception(f->error());
      } catch (const base::async::ArgumentError& e) {
        EXPECT_EQ(e.name(), "sessionId");
        EXPECT_STREQ(e.what(), "must be non-empty");
      } catch (...) {
        ADD_FAILURE() << "not an argument error";
      }
    }
    // The id is checked before the vault is touched, so a rejected write cannot overwrite or
    // delete an entry that is already there.
    EXPECT_THAT(h.vault->operations(), ::testing::IsEmpty());
  }
}

TEST(CacheEnvelopeTest, ClearingDeletesTheKeyTellsNoWatcherAndPassesAVaultFailureOn) {
  EnvelopeHarness h;
  h.answerMe(200, testing_support::meAnswer());
  std::vector<SubscriptionCacheEntry> heard;
  // The returned object is kept in a variable for the length of the test so that the listener
  // stays attached while the cache is cleared.
  auto watching = h.repository->watch("at1", "s1").listen([&](const SubscriptionCacheEntry& e) {
    heard.push_back(e);
  });
  h.loop.runUntilIdle();
  ASSERT_EQ(heard.size(), 1u);
  // The one event heard so far comes with a stored entry, so the clearing below has something to
  // delete.
  ASSERT_TRUE(h.vault->value("vt_subscription_snapshot"));
  auto cleared = h.settle(h.repository->clearCache());
  h.loop.runUntilIdle();
  EXPECT_FALSE(cleared.hasError());
  EXPECT_EQ(h.vault->value("vt_subscription_snapshot"), std::nullopt);
  // The count stays at the one event from before the clearing, even though the loop has run since.
  // A watcher therefore keeps showing its last snapshot until something else is published.
  EXPECT_EQ(heard.size(), 1u) << "nothing broadcast";
  EXPECT_EQ(h.settle(h.repository->readCacheEntry("s1")).value(), std::nullopt);

  h.vault->failOn(InMemorySecureVault::Op::kDelete, "vt_subscription_snapshot");
  // The delete error reaches the caller, who can then tell that the entry may still be stored.
  EXPECT_TRUE(h.settle(h.repository->clearCache()).hasError());
}

TEST(CacheEnvelopeTest, EachStoredKeyGoodNullOrMistypedAsTheEnvelopeReaderLogsIt) {
  // The stored form of a full snapshot, then one key changed per row.
  SubscriptionSnapshot full = cachedSubscription();
  // The optional parts are filled in as well, so that each row below changes one key in an
  // otherwise complete and valid snapshot.
  full.currency = "RUB";
  full.priceState = SubscriptionPriceState{SubscriptionPriceStateKind::available, "299", 30,
                                           "monthly", std::nullopt};
  full.startedAt = at(kStart - 86400s);
  full.expiresAt = at(kStart + 86400s);
  full.graceUntil = at(kStart + 172800s);
  full.deviceLimit = 3;
  full.activeDeviceCount = 1;
  full.usageSource = "REMNAWAVE_HWID";
  full.usageDegraded = false;
  full.usageDegradedReason = "NOTE";
  full.runtimeAccess = ClientRuntimeAccess{true, std::nullopt};
  full.trafficUnlimited = true;
  full.trafficUsedBytes = 1;
  full.trafficLifetimeUsedBytes = 2;
  full.trafficLimitBytes = 3;
  const Json good = full.toJson();
  const std::string corrupt = "[SUBSCRIPTION] Corrupt cache entry discarded: FormatException";
  const std::string invalid = "[SUBSCRIPTION] Invalid cache entry discarded: TypeError";
  struct Case {
    const char* key;
    Json value;
    // Empty: read, no log line.
    std::string log;
  };
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  // The prefix of the log line depends on which key is wrong, not only on how. Null is accepted in
  // each row that tries it, except for "status". A fraction is refused for "device_limit" but
  // accepted for "traffic_lifetime_used_bytes". The value 1e19 is refused because it exceeds the
  // 64-bit signed maximum of about 9.22e18. One bad key costs the whole entry.
  const std::vector<Case> cases = {
      {"status", Json(), corrupt},
      {"status", Json(1), corrupt},
      {"status", Json("SUSPENDED"), ""},
      {"plan_code", Json(), ""},
      {"plan_code", Json(true), invalid},
      {"plan_code", Json::parse(deep), invalid},
      {"currency", Json::array(), invalid},
      {"price_state", Json(), ""},
      {"price_state", Json("available"), corrupt},
      {"price_state", Json::parse(R"({"state":"available","billing_period_days":-1})"), corrupt},
      {"price_state", Json::parse(R"({"state":"gone"})"), ""},
      {"started_at", Json(), ""},
      {"started_at", Json(5), corrupt},
      {"expires_at", Json("soon"), corrupt},
      {"grace_until", Json(""), corrupt},
      {"device_limit", Json(), ""},
      {"device_limit", Json(2.5), invalid},
      {"active_device_count", Json("1"), invalid},
      {"usage_source", Json(3), invalid},
      {"usage_degraded", Json("no"), invalid},
      {"usage_degraded_reason", Json(false), invalid},
      {"can_connect", Json(), ""},
      {"can_connect", Json("yes"), ""},  // the verdict comes from runtime_access
      {"runtime_access", Json(), ""},
      {"runtime_access", Json(true), corrupt},
      {"runtime_access", Json::parse(R"({"admitted":"yes"})"), corrupt},
      {"runtime_access", Json::parse(R"({"admitted":true,"reason_code":7})"), corrupt},
      {"traffic_unlimited", Json(1), invalid},
      {"traffic_used_bytes", Json(1e19), corrupt},
      {"traffic_lifetime_used_bytes", Json(2.7), ""},
      {"traffic_limit_bytes", Json("3"), corrupt},
      {"subscription_state", Json(), ""},
      {"subscription_state", Json(1), corrupt},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters because the nested value alone is 6000 characters long.
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump().substr(0, 40));
    EnvelopeHarness h;
    Json snapshot = good;
    // Assigning by key replaces the good value and leaves the others alone, so a refusal can only
    // come from this key.
    snapshot[c.key] = c.value;
    h.vault->seed("vt_subscription_snapshot", envelope("s1", snapshot));
    auto read = h.settle(h.repository->readCacheEntry("s1"));
    ASSERT_FALSE(read.hasError());
    if (c.log.empty()) {
      EXPECT_TRUE(read.value().has_value());
      EXPECT_THAT(h.logs, ::testing::IsEmpty());
    } else {
      // The entry is refused as a whole: the reader does not drop the faulty field and return the
      // rest.
      EXPECT_FALSE(read.value().has_value());
      EXPECT_THAT(h.logs, ::testing::ElementsAre(c.log));
    }
  }
}

TEST(CacheEnvelopeTest, AnAnswerThatFailsItsReaderFailsTheRefreshAndKeepsTheCache) {
  EnvelopeHarness h;
  // The cached entry is dated a minute before the clock, so a rewrite stamped with the current
  // time would also change the stored text.
  h.settle(h.repository->writeCache(cachedSubscription(), at(kStart - 60s), "s1"));
  const auto before = h.vault->value("vt_subscription_snapshot");
  // The bodies fail at different depths: an object that has only an account, a list where an
  // object is expected, and text that is not JSON.
  for (const char* body : {R"({"account":{"user_id":"u"}})", "[]", "not json"}) {
    SCOPED_TRACE(body);
    // The status is 200 each time, so it is the reading of the body that fails the refresh and not
    // the HTTP status.
    h.answerMe(200, body);
    auto refreshed = h.settle(h.repository->refresh("at1", "s1"));
    EXPECT_TRUE(refreshed.hasError());
    // The answer has to be read in full before the vault is written. A write made earlier would
    // lose the entry that the scheduler falls back on when a fetch fails.
    EXPECT_EQ(h.vault->value("vt_subscription_snapshot"), before);
  }
}

}  // namespace
}  // namespace clientcore::subscription
