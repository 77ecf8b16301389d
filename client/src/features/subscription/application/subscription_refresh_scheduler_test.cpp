/*
 * Drives the scheduler through a provider container whose HTTP client, vault and clock are the
 * fixture's, so that time, answers and storage are scripted. A table checks which of the three
 * outcomes, or a failure, each mix of cache age, options and answer gives. The other tests cover
 * joining, replacement of a running refresh, the status JSON, completion without suspension and
 * rebuilding. Most steps follow one order: fill the cache, script the answer, call refreshIfDue(),
 * run the loop, then compare the result with status().
 */
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/subscription/testing/subscription_test_support.h"

namespace clientcore::subscription {
namespace {

using base::json::Json;
using namespace std::chrono_literals;
using secure_storage::fakes::InMemorySecureVault;
using testing_support::at;
using testing_support::kStart;
using testing_support::meAnswer;

// The scheduler records a failure by its class name, so the tests compare this text with the
// status's failure code and with the end of the log line.
const std::string controlPlaneTypeName = "ControlPlaneException";

// The scheduler as the app builds it, over the fixture's client, vault and clock.
class SchedulerHarness : public testing_support::SubscriptionFixture {
 public:
  // The container is declared in this class, so the fixture members that the overrides use are
  // built before it and destroyed after it.
  SchedulerHarness()
      : container({
            network::controlPlaneClientProvider.overrideWithValue(client),
            bootstrap::secureVaultProvider.overrideWithValue(vault),
            bootstrap::clockProvider.overrideWithValue(clock),
            subscriptionRepositoryProvider.overrideWith([this](base::state::Ref& ref) {
              ref.watch(network::controlPlaneClientProvider);
              // Storing the new repository in the fixture's member lets a test write through the
              // same instance that the scheduler is given.
              repository = makeRepository();
              return repository;
            }),
        }) {}

  std::shared_ptr<SubscriptionRefreshScheduler> scheduler() {
    return container.read(subscriptionRefreshSchedulerProvider);
  }

  // Caches a snapshot for "s1", fetched `age` ago.
  void cache(SubscriptionSnapshot snapshot, std::chrono::seconds age) {
    // Reading the provider first makes `repository` the container's instance before the write
    // below goes through it.
    container.read(subscriptionRepositoryProvider);
    // A negative age puts the fetch time ahead of the clock: -240 s is stored as kStart + 240 s.
    auto written = settle(repository->writeCache(std::move(snapshot), at(kStart - age), "s1"));
    ASSERT_FALSE(written.hasError());
    // The write that fills the cache is forgotten here, so vaultWrites() counts only what the
    // refresh under test writes.
    vault->clearOperations();
  }

  size_t vaultWrites() const {
    size_t n = 0;
    // The vault's operation log holds text entries that begin with the kind of operation, so a
    // prefix test is enough to pick out the writes.
    for (const auto& op : vault->operations()) n += op.starts_with("write ") ? 1 : 0;
    return n;
  }

  base::state::ProviderContainer container;
};

SubscriptionSnapshot activeSnapshot(bool canConnect,
                                    std::optional<base::time::UtcMicros> expiresAt = std::nullopt,
                                    SubscriptionStatus status = SubscriptionStatus::active) {
  SubscriptionSnapshot s;
  s.status = status;
  // The scripted answer carries the plan "pro", so "cached" shows that a result came from the
  // cache and not from a fetch.
  s.planCode = "cached";
  s.canConnect = canConnect;
  s.expiresAt = expiresAt;
  return s;
}

TEST(SubscriptionRefreshSchedulerTest, AnswersFromTheCacheOrFetchesAsTheRulesSay) {
  struct Case {
    const char* name;
    std::optional<SubscriptionSnapshot> cached;
    std::chrono::seconds age;
    SubscriptionRefreshOptions options;
    bool fetchFails;
    // none: the call fails with the fetch's failure.
    std::optional<SubscriptionRefreshOutcome> outcome;
    // The number of account requests expected at the HTTP layer. A failed fetch counts as one too,
    // which tells a tried fetch from a skipped one.
    size_t requests;
    std::optional<bool> canConnect;
  };
  // With the clock at kStart, `passed` is a term that ended a second ago and `ahead` is one that
  // runs for another hour.
  const auto passed = at(kStart - 1s);
  const auto ahead = at(kStart + 3600s);
  // The rows pair up around a boundary. An age of 600 s is fresh for the default 900 s and stale
  // for 30 s, and 900 s is stale because the limit itself no longer counts as fresh. At -360 s the
  // reader drops the fetch time, so the entry is stale for want of one. Where a row sets
  // fetchFails yet expects cachedFresh, the failing answer must never be asked for.
  const std::vector<Case> cases = {
      {"fresh for 900 s after ten minutes",
       activeSnapshot(true, ahead),
       600s,
       {},
       false,
       SubscriptionRefreshOutcome::cachedFresh,
       0,
       true},
      {"stale for 30 s after ten minutes",
       activeSnapshot(true, ahead),
       600s,
       {.ttl = 30s},
       false,
       SubscriptionRefreshOutcome::refreshed,
       1,
       true},
      {"exactly the ttl old is stale",
       activeSnapshot(true),
       900s,
       {},
       false,
       SubscriptionRefreshOutcome::refreshed,
       1,
       true},
      {"four minutes ahead counts as fresh",
       activeSnapshot(true),
       -240s,
       {},
       false,
       SubscriptionRefreshOutcome::cachedFresh,
       0,
       true},
      {"six minutes ahead reads as never fetched",
       activeSnapshot(true),
       -360s,
       {},
       false,
       SubscriptionRefreshOutcome::refreshed,
       1,
       true},
      {"a snapshot that may not connect is refetched",
       activeSnapshot(false),
       1s,
       {},
       false,
       SubscriptionRefreshOutcome::refreshed,
       1,
       true},
      {"an elapsed active term is refetched",
       activeSnapshot(true, passed),
       1s,
       {},
       false,
       SubscriptionRefreshOutcome::refreshed,
       1,
       true},
      {"an elapsed term that cannot be refetched may not connect",
       activeSnapshot(true, passed),
       1s,
       {},
       true,
       SubscriptionRefreshOutcome::cachedStale,
       1,
       false},
      {"an elapsed grace term is refetched",
       activeSnapshot(true, passed, SubscriptionStatus::grace),
       1s,
       {},
       true,
       SubscriptionRefreshOutcome::cachedStale,
       1,
       false},
      {"an expired status has no term to elapse",
       activeSnapshot(true, passed, SubscriptionStatus::expired),
       1s,
       {.ttl = 30s},
       true,
       SubscriptionRefreshOutcome::cachedFresh,
       0,
       true},
      {"forced fetches although fresh",
       activeSnapshot(true),
       1s,
       {.force = true},
       false,
       SubscriptionRefreshOutcome::refreshed,
       1,
       true},
      {"forced failure with a cache serves it stale",
       activeSnapshot(true),
       1s,
       {.force = true, .ttl = 30s},
       true,
       SubscriptionRefreshOutcome::cachedStale,
       1,
       true},
      {"unforced failure with a stale cache serves it",
       activeSnapshot(false),
       7200s,
       {},
       true,
       SubscriptionRefreshOutcome::cachedStale,
       1,
       false},
      {"forced failure without a cache fails",
       std::nullopt,
       0s,
       {.force = true},
       true,
       std::nullopt,
       1,
       std::nullopt},
      {"unforced failure without a cache fails",
       std::nullopt,
       0s,
       {},
       true,
       std::nullopt,
       1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness per row keeps the request counts, log lines and stored values of one row out
    // of the next.
    SchedulerHarness h;
    // A row without a snapshot leaves the vault empty, which is the one way here to make a failed
    // fetch reach the caller.
    if (c.cached) h.cache(*c.cached, c.age);
    h.answerMe(c.fetchFails ? 400 : 200, c.fetchFails ? "{}" : meAnswer());
    auto scheduler = h.scheduler();
    auto result = h.settle(scheduler->refreshIfDue("at1", "s1", "home_visible", c.options));
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(h.meRequests(), c.requests);
    auto status = scheduler->status();
    EXPECT_TRUE(status.checked);
    EXPECT_FALSE(status.inFlight);
    EXPECT_EQ(status.source, "home_visible");
    // The limit in force is recorded on each path, the failing one included, so it is checked
    // before the paths part.
    EXPECT_EQ(status.ttl, std::chrono::microseconds(c.options.ttl));
    // A failure with nothing cached still counts as a check: the status is marked stale and names
    // the failure, while outcome, fetch time and connect verdict stay empty because there was no
    // snapshot to take them from.
    if (!c.outcome) {
      ASSERT_TRUE(result.hasError());
      EXPECT_THROW(std::rethrow_exception(result.error()), network::ControlPlaneException);
      EXPECT_EQ(status.isStale, true);
      EXPECT_EQ(status.failureCode, controlPlaneTypeName);
      EXPECT_EQ(status.outcome, std::nullopt);
      EXPECT_EQ(status.fetchedAt, std::nullopt);
      EXPECT_EQ(status.canConnect, std::nullopt);
      EXPECT_EQ(status.checkedAt, at(kStart));
      continue;
    }
    ASSERT_FALSE(result.hasError());
    const auto& r = result.value();
    EXPECT_EQ(r.outcome, *c.outcome);
    // For a refreshed row this is the verdict of the answer, not of the cache: the cached snapshot
    // that may not connect comes back as true after the fetch.
    EXPECT_EQ(r.snapshot.canConnect, c.canConnect);
    EXPECT_EQ(status.outcome, r.outcome);
    EXPECT_EQ(status.canConnect, c.canConnect);
    EXPECT_EQ(status.failureCode, std::nullopt);
    EXPECT_EQ(status.isStale, r.outcome == SubscriptionRefreshOutcome::cachedStale);
    switch (r.outcome) {
      case SubscriptionRefreshOutcome::cachedFresh:
        EXPECT_EQ(r.snapshot, *c.cached) << "served as read, still verified";
        // The original fetch time is kept, so repeated cache answers do not extend the life of the
        // entry.
        EXPECT_EQ(r.fetchedAt, at(kStart - c.age));
        EXPECT_EQ(h.vaultWrites(), 0u);
        break;
      case SubscriptionRefreshOutcome::refreshed:
        EXPECT_TRUE(r.snapshot.verified);
        EXPECT_EQ(r.snapshot.planCode, "pro");
        EXPECT_EQ(r.fetchedAt, at(kStart));
        EXPECT_EQ(h.vaultWrites(), 1u) << "one vault write per refresh";
        break;
      case SubscriptionRefreshOutcome::cachedStale:
        // The old plan code and fetch time show that the cached snapshot was served, and the lack
        // of a write shows that its unverified form was not stored over the good one.
        EXPECT_FALSE(r.snapshot.verified);
        EXPECT_EQ(r.snapshot.planCode, "cached");
        EXPECT_EQ(r.fetchedAt, at(kStart - c.age));
        EXPECT_EQ(h.vaultWrites(), 0u);
        EXPECT_THAT(h.logs, ::testing::Contains(
                                "[SUBSCRIPTION] Refresh-if-due failed, serving cached snapshot: " +
                                controlPlaneTypeName));
        break;
    }
  }
}

TEST(SubscriptionRefreshSchedulerTest, JoinsByTokenSessionTtlAndForceButNeverBySource) {
  SchedulerHarness h;
  h.http->setDefault(testing_support::kMeUrl, [] {
    auto a = base::net::http::testing::ScriptedAnswer::json(200, meAnswer());
    // The delay holds the answers back, so the calls below are made while the earlier ones still
    // run.
    a.headDelay = 1s;
    return a;
  }());
  auto scheduler = h.scheduler();
  auto first = scheduler->refreshIfDue("at1", "s1", "app_started");
  auto joined = scheduler->refreshIfDue("at1", "s1", "home_visible");
  // Equal futures mean one shared completion, so equality here proves that no second refresh was
  // started.
  EXPECT_EQ(first, joined);
  // This call and the two after it change one part of the key each: the ttl, the force flag, then
  // the session. Each also takes over the single registration from the call before it.
  EXPECT_NE(first, scheduler->refreshIfDue("at1", "s1", "app_started", {.ttl = 30s}));
  EXPECT_NE(first, scheduler->refreshIfDue("at1", "s1", "app_started", {.force = true}));
  EXPECT_NE(first, scheduler->refreshIfDue("at1", "s2", "app_started"));
  auto otherToken = scheduler->refreshIfDue("at2", "s1", "app_started");
  EXPECT_NE(first, otherToken);
  auto joinsLatest = scheduler->refreshIfDue("at2", "s1", "plan_changed");
  EXPECT_EQ(otherToken, joinsLatest) << "the newest request is the joinable one";
  // The key is the same as that of `first`, but the registered call is now the one for "at2", so a
  // new refresh starts.
  EXPECT_NE(first, scheduler->refreshIfDue("at1", "s1", "app_started"))
      << "a replaced request can no longer be joined";
  EXPECT_TRUE(scheduler->status().inFlight);
  h.settle(first);
  // Settling `first` does not wait for the calls that replaced it, and the status stays in flight
  // until the newest of them has ended.
  h.loop.runUntilIdle();
  EXPECT_FALSE(scheduler->status().inFlight);
  EXPECT_FALSE(first.hasError());
  EXPECT_EQ(joined.value(), first.value());
  // One request per token: the control-plane client shares the account summary.
  EXPECT_EQ(h.meRequests(), 2u);
  // The calls that started a refresh all passed "app_started" and only the two joiners passed
  // something else, so this holds whichever refresh is recorded last.
  EXPECT_EQ(scheduler->status().source, "app_started") << "a joiner's source is not recorded";
}

TEST(SubscriptionRefreshSchedulerTest, AReplacedRefreshCompletingLeavesTheNewerRegistered) {
  SchedulerHarness h;
  auto quick = base::net::http::testing::ScriptedAnswer::json(200, meAnswer());
  quick.headDelay = 1s;
  // The slower answer denies the connection, so the final verdict shows which of the two refreshes
  // was recorded last.
  auto slow = base::net::http::testing::ScriptedAnswer::json(200, meAnswer(false));
  slow.headDelay = 5s;
  h.http->enqueue(testing_support::kMeUrl, quick);
  h.http->enqueue(testing_support::kMeUrl, slow);
  auto scheduler = h.scheduler();
  auto first = scheduler->refreshIfDue("at1", "s1", "app_started");
  auto second = scheduler->refreshIfDue("at2", "s1", "app_resumed");
  // Two seconds lie between the delays of 1 s and 5 s, so the first refresh ends while the second
  // still waits.
  h.loop.advance(2s);
  h.loop.runUntilIdle();
  ASSERT_TRUE(first.isDone());
  ASSERT_FALSE(second.isDone());
  EXPECT_TRUE(scheduler->status().inFlight) << "the newer refresh still runs";
  // The record already comes from the first refresh while the in-flight mark comes from the
  // second, because the status is put together from both.
  EXPECT_EQ(scheduler->status().source, "app_started");
  // A third caller still joins the second refresh, which proves that its registration survived the
  // end of the first. Its "home_visible" is not recorded, as the last line confirms.
  EXPECT_EQ(scheduler->refreshIfDue("at2", "s1", "home_visible"), second);
  h.settle(second);
  h.loop.runUntilIdle();
  EXPECT_FALSE(scheduler->status().inFlight);
  EXPECT_EQ(scheduler->status().canConnect, false);
  EXPECT_EQ(scheduler->status().source, "app_resumed");
}

TEST(SubscriptionRefreshSchedulerTest, StatusJsonAfterEachOutcomeAndWhileRunning) {
  SchedulerHarness h;
  auto scheduler = h.scheduler();
  EXPECT_EQ(scheduler->status(), SubscriptionRefreshStatus::initial());
  EXPECT_EQ(scheduler->status().toJson().dump(), R"({"checked":false})");

  // A hanging vault read stops the refresh before it records anything, so the status below is the
  // initial one plus the in-flight mark.
  h.vault->hangOn(InMemorySecureVault::Op::kRead, "vt_subscription_snapshot");
  h.answerMe(200, meAnswer());
  auto running = scheduler->refreshIfDue("at1", "s1", "app_started");
  EXPECT_EQ(scheduler->status().toJson().dump(), R"({"checked":false,"in_flight":true})");
  h.vault->release();
  h.settle(running);
  h.loop.runUntilIdle();
  // The due time is the fetch time plus the ttl: 08:00:00 plus 900 s is 08:15:00. The cache age is
  // the check time minus the fetch time, here 0.
  EXPECT_EQ(scheduler->status().toJson().dump(),
            R"({"checked":true,"outcome":"refreshed","checked_at":"2027-01-15T08:00:00.000Z",)"
            R"("fetched_at":"2027-01-15T08:00:00.000Z","ttl_seconds":900,"cache_age_seconds":0,)"
            R"("next_due_at":"2027-01-15T08:15:00.000Z","is_stale":false,"can_connect":true,)"
            R"("source":"app_started"})");

  // Ten minutes is below the 900 s limit, so the cache answers. The check time moves to 08:10
  // while the fetch time, and with it the due time, stays.
  h.clock->advance(600s);
  auto fresh = h.settle(scheduler->refreshIfDue("at1", "s1", "home_visible"));
  EXPECT_EQ(fresh.value().outcome, SubscriptionRefreshOutcome::cachedFresh);
  EXPECT_EQ(scheduler->status().toJson().dump(),
            R"({"checked":true,"outcome":"cachedFresh","checked_at":"2027-01-15T08:10:00.000Z",)"
            R"("fetched_at":"2027-01-15T08:00:00.000Z","ttl_seconds":900,)"
            R"("cache_age_seconds":600,"next_due_at":"2027-01-15T08:15:00.000Z",)"
            R"("is_stale":false,"can_connect":true,"source":"home_visible"})");

  h.answerMe(400, "{}");
  // Forcing skips the cache although it is still fresh, and the 400 then brings it back as stale.
  // With a ttl of 30 s the due time is 08:00:30, already before the check at 08:10.
  auto stale = h.settle(scheduler->refreshIfDue("at1", "s1", "connect_target_resolution",
                                                {.force = true, .ttl = 30s}));
  EXPECT_EQ(stale.value().outcome, SubscriptionRefreshOutcome::cachedStale);
  EXPECT_EQ(scheduler->status().toJson().dump(),
            R"({"checked":true,"outcome":"cachedStale","checked_at":"2027-01-15T08:10:00.000Z",)"
            R"("fetched_at":"2027-01-15T08:00:00.000Z","ttl_seconds":30,)"
            R"("cache_age_seconds":600,"next_due_at":"2027-01-15T08:00:30.000Z",)"
            R"("is_stale":true,"can_connect":true,"source":"connect_target_resolution"})");

  // A failing vault read fails the call and leaves the status as it was.
  const auto before = scheduler->status();
  h.vault->failOn(InMemorySecureVault::Op::kRead, "vt_subscription_snapshot");
  auto failedRead = h.settle(scheduler->refreshIfDue("at1", "s1", "app_resumed"));
  EXPECT_TRUE(failedRead.hasError());
  EXPECT_EQ(scheduler->status(), before);
  // Only the first refresh and the forced one sent a request. The cache answer needed none, and
  // the failed read ended its call before the fetch.
  EXPECT_EQ(h.meRequests(), 2u);
}

TEST(SubscriptionRefreshSchedulerTest, ARefreshCompletingWithoutSuspendingClearsItsRegistration) {
  SchedulerHarness h;
  SubscriptionSnapshot cached = activeSnapshot(true);
  h.cache(cached, 10s);
  auto scheduler = h.scheduler();
  // The in-memory vault answers at once; nothing is fetched.
  auto result = scheduler->refreshIfDue("at1", "s1", "app_started");
  // Running the loop lets completion callbacks that were queued take effect before the
  // registration is checked.
  h.loop.runUntilIdle();
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value().outcome, SubscriptionRefreshOutcome::cachedFresh);
  EXPECT_FALSE(scheduler->status().inFlight);
  // The same four key parts would be joined if the finished call were still registered. A
  // registration made after the work had already finished would stay behind and keep handing out
  // this old result.
  EXPECT_NE(scheduler->refreshIfDue("at1", "s1", "app_started"), result)
      << "a completed refresh is never joined";
  // The second call is run to its end before the harness is torn down.
  h.loop.runUntilIdle();
}

TEST(SubscriptionRefreshSchedulerTest, ARebuiltRepositoryOrClockStartsFromTheInitialStatus) {
  SchedulerHarness h;
  h.answerMe(200, meAnswer());
  auto scheduler = h.scheduler();
  h.settle(scheduler->refreshIfDue("at1", "s1", "app_started"));
  EXPECT_TRUE(scheduler->status().checked);
  EXPECT_EQ(h.scheduler(), scheduler) << "kept while its inputs stay";

  h.container.invalidate(subscriptionRepositoryProvider);
  auto rebuilt = h.scheduler();
  // The old scheduler is still held by `scheduler`, so the new one cannot reuse its address and
  // the comparison is meaningful.
  EXPECT_NE(rebuilt, scheduler);
  EXPECT_EQ(rebuilt->status(), SubscriptionRefreshStatus::initial());

  // This gives the rebuilt scheduler a status that differs from the initial one; without it the
  // last check would pass even if the clock caused no rebuild.
  h.settle(rebuilt->refreshIfDue("at1", "s1", "app_started"));
  h.container.invalidate(bootstrap::clockProvider);
  EXPECT_EQ(h.scheduler()->status(), SubscriptionRefreshStatus::initial());
}

}  // namespace
}  // namespace clientcore::subscription
