// The per-listener watch runs of the subscription and account repositories.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/subscription/data/subscription_repository.h"
#include "client/src/features/subscription/testing/subscription_test_support.h"

namespace clientcore::subscription {
namespace {

using base::json::Json;
using namespace std::chrono_literals;
using base::net::http::testing::ScriptedAnswer;
using secure_storage::fakes::InMemorySecureVault;
using testing_support::at;
using testing_support::kStart;
using testing_support::meAnswer;

// What a listener saw, one text per event: "cached pro", "live pro", "error", "done".
struct Seen {
  // Events stay in arrival order, so a test compares the whole sequence and an extra or missing
  // event fails it.
  std::vector<std::string> events;
  // An entry without a plan code reads "-", so a cached one of that kind becomes "cached -" and
  // still counts as an event.
  void entry(bool cached, const std::optional<std::string>& plan) {
    events.push_back(std::string(cached ? "cached " : "live ") + plan.value_or("-"));
  }
};

// Adds to the shared fixture a recording listener, a seeded cache and a delayed answer. A test
// builds it as a local, so each harness has its own vault, loop and logs.
class WatchHarness : public testing_support::SubscriptionFixture {
 public:
  // The callbacks keep a reference to `seen`, so it must outlive event delivery; the tests declare
  // it before the subscription. The token is fixed at "at1", which lets listeners of different
  // sessions share one request.
  base::async::Subscription<SubscriptionCacheEntry> listen(Seen& seen,
                                                           const std::string& sessionId = "s1") {
    return repository->watch("at1", sessionId)
        .listen(
            [&seen](const SubscriptionCacheEntry& e) {
              seen.entry(e.isCached, e.snapshot.planCode);
            },
            [&seen](std::exception_ptr) { seen.events.push_back("error"); },
            [&seen] { seen.events.push_back("done"); });
  }

  // Seeds the vault through the repository's own writer, so the stored document has the format
  // that watch() reads back. The stamp is a minute before the clock's start, 07:59:00Z against
  // 08:00:00Z, which tells a cached entry's time from a live one's.
  void cache(const std::string& plan, const std::string& sessionId = "s1") {
    SubscriptionSnapshot s;
    s.status = SubscriptionStatus::active;
    s.planCode = plan;
    s.canConnect = true;
    settle(repository->writeCache(s, at(kStart - 60s), sessionId));
    vault->clearOperations();
  }

  // The delay waits on a loop timer: with 1s, runUntilIdle() leaves the request in flight and only
  // loop.advance() brings the answer. Tests use that gap to overlap listeners or to dispose in the
  // middle of a request.
  void slowMe(int status, const std::string& body, std::chrono::seconds delay) {
    auto a = ScriptedAnswer::json(status, body);
    a.headDelay = delay;
    http->setDefault(testing_support::kMeUrl, a);
  }
};

TEST(SubscriptionWatchTest, TheCachedEntryThenTheLiveOne) {
  WatchHarness h;
  h.cache("old");
  h.answerMe(200, meAnswer());
  Seen seen;
  // Whole entries are kept here because the event texts of Seen leave out `verified` and
  // `fetchedAt`.
  std::vector<SubscriptionCacheEntry> entries;
  auto sub = h.repository->watch("at1", "s1").listen([&](const SubscriptionCacheEntry& e) {
    entries.push_back(e);
  });
  h.loop.runUntilIdle();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].isCached);
  EXPECT_FALSE(entries[0].snapshot.verified) << "a cached entry is marked unverified";
  EXPECT_EQ(entries[0].snapshot.planCode, "old");
  // The cached entry carries the time given when it was written, not the time it was read.
  EXPECT_EQ(entries[0].fetchedAt, at(kStart - 60s));
  EXPECT_FALSE(entries[1].isCached);
  EXPECT_TRUE(entries[1].snapshot.verified);
  EXPECT_EQ(entries[1].snapshot.planCode, "pro");
  EXPECT_EQ(entries[1].fetchedAt, at(kStart));
  // A cached entry does not replace the fetch, and the fetch is made once.
  EXPECT_EQ(h.meRequests(), 1u);
}

TEST(SubscriptionWatchTest, ALiveEntryBeforeTheCachedReadSuppressesTheCachedOne) {
  WatchHarness h;
  h.cache("old");
  h.answerMe(200, meAnswer());
  // Another component's refresh completes while this listener's cache read waits.
  h.vault->hangOn(InMemorySecureVault::Op::kRead, "vt_subscription_snapshot");
  Seen seen;
  // The listener has to be in place before the refresh starts, or it would miss the entry which
  // that refresh publishes.
  auto sub = h.listen(seen);
  auto other = h.repository->refresh("at1", "s1");
  // Only the read of this key hangs, so the refresh can finish while the watch is still waiting
  // for its cache.
  h.settle(other);
  EXPECT_THAT(seen.events, ::testing::ElementsAre("live pro"));
  // The held read now completes with an entry to offer, but a live one has already been delivered,
  // so "cached old" must not follow it. The second "live pro" comes from the fetch that the watch
  // makes after its read.
  h.vault->release();
  h.loop.runUntilIdle();
  EXPECT_THAT(seen.events, ::testing::ElementsAre("live pro", "live pro"))
      << "no cached entry after a live one; the watch's own fetch still arrives";
}

TEST(SubscriptionWatchTest, AFailureWithoutACacheGoesOnTheStreamWhichStaysOpen) {
  WatchHarness h;
  // A 400 makes the fetch fail. The log line names only the type of the exception, so the body
  // does not show up in it.
  h.answerMe(400, "{}");
  Seen seen;
  auto sub = h.listen(seen);
  h.loop.runUntilIdle();
  EXPECT_THAT(seen.events, ::testing::ElementsAre("error"));
  EXPECT_THAT(h.logs,
              ::testing::ElementsAre("[SUBSCRIPTION] Fresh fetch failed: ControlPlaneException"));
  // This replaces the scripted 400, so the next request succeeds. Its result reaches the same
  // listener, which shows that "error" did not end the stream.
  h.answerMe(200, meAnswer());
  h.settle(h.repository->refresh("at1", "s1"));
  h.loop.runUntilIdle();
  EXPECT_THAT(seen.events, ::testing::ElementsAre("error", "live pro"));

  // With a cached entry the failure is only logged.
  WatchHarness cached;
  // A second harness starts with an empty log and vault, so nothing from the first half can
  // satisfy these expectations.
  cached.cache("old");
  cached.answerMe(400, "{}");
  Seen quiet;
  auto sub2 = cached.listen(quiet);
  cached.loop.runUntilIdle();
  // Neither "error" nor "done" appears: the listener keeps the stale entry and the stream stays
  // open for later refreshes.
  EXPECT_THAT(quiet.events, ::testing::ElementsAre("cached old"));
  EXPECT_THAT(cached.logs,
              ::testing::ElementsAre("[SUBSCRIPTION] Fresh fetch failed: ControlPlaneException"));
}

TEST(SubscriptionWatchTest, EachListenerRunsAloneAndOnlyItsSessionsEntriesReachIt) {
  WatchHarness h;
  h.cache("old");
  // With an immediate answer the three fetches might not overlap; a second of delay keeps the
  // first request in flight while the other listeners join it.
  h.slowMe(200, meAnswer(), 1s);
  Seen first;
  Seen second;
  Seen foreign;
  auto a = h.listen(first);
  auto b = h.listen(second);
  auto c = h.listen(foreign, "s2");
  // Two seconds pass the one-second delay, so the shared answer has arrived for all three.
  h.loop.advance(2s);
  h.loop.runUntilIdle();
  // Both s1 listeners hear both s1 refreshes: theirs and the other's.
  EXPECT_THAT(first.events, ::testing::ElementsAre("cached old", "live pro", "live pro"));
  EXPECT_THAT(second.events, ::testing::ElementsAre("cached old", "live pro", "live pro"));
  // The cache was written for "s1", so the "s2" listener starts without a cached entry. It hears
  // one live entry, from its own refresh, and not the two published for "s1".
  EXPECT_THAT(foreign.events, ::testing::ElementsAre("live pro"))
      << "another session's cache is not served";
  EXPECT_EQ(h.meRequests(), 1u) << "one request per token in flight";
}

TEST(SubscriptionWatchTest, CancellingDuringTheCacheReadFetchesNothing) {
  WatchHarness h;
  h.answerMe(200, meAnswer());
  h.vault->hangOn(InMemorySecureVault::Op::kRead, "vt_subscription_snapshot");
  Seen seen;
  auto sub = h.listen(seen);
  // Runs the watch as far as the hanging cache read, so that the cancel lands between the read and
  // the fetch.
  h.loop.runUntilIdle();
  sub.cancel();
  // The read has to be let go for the check to mean something: the run resumes here and must stop
  // instead of going on to the fetch.
  h.vault->release();
  h.loop.runUntilIdle();
  EXPECT_EQ(h.meRequests(), 0u);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_TRUE(h.logs.empty());
}

TEST(SubscriptionWatchTest, DisposeClosesTheStreamsAndDropsLaterPublishes) {
  WatchHarness h;
  h.slowMe(200, meAnswer(), 1s);
  Seen seen;
  auto sub = h.listen(seen);
  // Gets the request on its way before dispose(), so its answer arrives when the streams are
  // already closed.
  h.loop.runUntilIdle();
  h.repository->dispose();
  h.loop.runUntilIdle();
  EXPECT_THAT(seen.events, ::testing::ElementsAre("done"));
  h.loop.advance(2s);
  h.loop.runUntilIdle();
  // A direct publish after dispose() must neither throw nor reach the closed listener.
  h.repository->publishUnverified(SubscriptionSnapshot{}, std::nullopt, "s1");
  h.loop.runUntilIdle();
  EXPECT_THAT(seen.events, ::testing::ElementsAre("done"));
  EXPECT_TRUE(h.vault->value("vt_subscription_snapshot")) << "the refresh itself still cached";

  Seen late;
  // By now the vault holds a document for "s1", yet a listener that comes after dispose() gets
  // neither it nor an error, only the end of the stream.
  auto after = h.listen(late);
  h.loop.advance(2s);
  h.loop.runUntilIdle();
  EXPECT_THAT(late.events, ::testing::ElementsAre("done"));
}

// ---- account --------------------------------------------------------------------------------

constexpr char kAuthority[] =
    R"({"schema":"vantorell.client-commerce-authority.v1","territory":"RU",)"
    R"("compiled_channel":"android_direct","reason_codes":["external_account_available",)"
    R"("restore_available"],"provider_availability":"available","receipt_readiness":)"
    R"("not_required","purchase":{"allowed":true,"reason_code":"external_account_available"},)"
    R"("restore":{"allowed":true,"reason_code":"restore_available"},"external_management":)"
    R"({"allowed":true,"reason_code":"external_account_available"}})";

// Starts from the ordinary answer, so both repositories can read it, then replaces the user id and
// adds the authority block. Different ids let a test tell the cached account from the fetched one.
std::string meWithAuthority(const std::string& userId) {
  Json me = Json::parse(meAnswer());
  me["account"]["user_id"] = userId;
  me["commerce_authority"] = Json::parse(kAuthority);
  return me.dump();
}

// The account counterpart of WatchHarness: it records events in itself, and counts requests from
// the moment the cache was filled.
class AccountWatchHarness : public testing_support::SubscriptionFixture {
 public:
  // The base constructor has already built `client` and `vault` when this initializer runs, so
  // both can be handed over. The log callback holds `this`, so the harness must stay where it was
  // built.
  std::shared_ptr<account::AccountRepository> accounts = [this] {
    account::AccountRepository::Dependencies deps;
    deps.client = client;
    deps.vault = vault;
    deps.log = [this](std::string_view line) { logs.emplace_back(line); };
    return account::AccountRepository::create(std::move(deps));
  }();

  // A cached account "u-cached" that carries a commerce authority.
  void cache() {
    answerMe(200, meWithAuthority("u-cached"));
    auto cached = settle(accounts->refresh("at0", "s1"));
    // A fatal assertion returns from the function it stands in, which therefore has to return
    // void. It makes sure an authority was there to lose before tests expect the cached entry to
    // come without one.
    ASSERT_TRUE(cached.value().commerceAuthority);
    // Filling the cache costs a request of its own, which requestsSinceCache() subtracts.
    cachingRequests = meRequests();
  }
  size_t requestsSinceCache() const { return meRequests() - cachingRequests; }
  size_t cachingRequests = 0;

  std::vector<std::string> events;
  // The suffix shows whether an entry carries an authority. The cached account was fetched with
  // one but is served without it, hence plain "cached u-cached" in the expectations.
  base::async::Subscription<account::AccountCacheEntry> listen() {
    return accounts->watch("at1", "s1")
        .listen(
            [this](const account::AccountCacheEntry& e) {
              events.push_back(std::string(e.isCached ? "cached " : "live ") + e.snapshot.userId +
                               (e.snapshot.commerceAuthority ? " +authority" : ""));
            },
            [this](std::exception_ptr) { events.push_back("error"); },
            [this] { events.push_back("done"); });
  }
};

TEST(AccountWatchTest, TheFourSequences) {
  struct Case {
    const char* name;
    bool cached;
    bool fetchFails;
    std::vector<std::string> events;
    std::vector<std::string> logs;
  };
  // A failed fetch is reported in one place: on the stream when there is no cached entry, in the
  // log when there is one. All four sequences end with "done", unlike the subscription watch,
  // which stays open.
  const std::vector<Case> cases = {
      {"no cache, fetched", false, false, {"live u-1 +authority", "done"}, {}},
      {"cache, fetched", true, false, {"cached u-cached", "live u-1 +authority", "done"}, {}},
      {"cache, fetch fails",
       true,
       true,
       {"cached u-cached", "done"},
       {"[ACCOUNT] Fresh fetch failed, serving stale cache: ControlPlaneException"}},
      {"no cache, fetch fails", false, true, {"error", "done"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountWatchHarness h;
    // Must come before the answerMe() below, because cache() scripts its own 200 answer and would
    // overwrite the case's.
    if (c.cached) h.cache();
    h.answerMe(c.fetchFails ? 400 : 200, meWithAuthority("u-1"));
    auto sub = h.listen();
    h.loop.runUntilIdle();
    EXPECT_EQ(h.events, c.events);
    EXPECT_EQ(h.logs, c.logs);
  }
}

TEST(AccountWatchTest, CancellingRightAfterTheCachedElementMakesNoRequest) {
  AccountWatchHarness h;
  h.cache();
  h.answerMe(200, meWithAuthority("u-1"));
  // Declared ahead of the listener so that the callback can cancel it from inside its own event.
  base::async::Subscription<account::AccountCacheEntry> sub;
  std::vector<std::string> seen;
  sub = h.accounts->watch("at1", "s1").listen([&](const account::AccountCacheEntry& e) {
    seen.push_back(e.snapshot.userId);
    sub.cancel();
  });
  h.loop.runUntilIdle();
  EXPECT_THAT(seen, ::testing::ElementsAre("u-cached"));
  EXPECT_EQ(h.requestsSinceCache(), 0u);
}

TEST(AccountWatchTest, AVaultReadFailureEndsTheStreamWithIt) {
  AccountWatchHarness h;
  // A failing read is not treated as an empty cache: the error goes to the listener and the stream
  // ends without trying the network.
  h.vault->failOn(InMemorySecureVault::Op::kRead, "vt_account_snapshot");
  h.answerMe(200, meWithAuthority("u-1"));
  auto sub = h.listen();
  h.loop.runUntilIdle();
  EXPECT_THAT(h.events, ::testing::ElementsAre("error", "done"));
  EXPECT_EQ(h.meRequests(), 0u);
}

TEST(AccountRepositoryTest, AFailedRefreshLeavesTheCacheAndABlankSessionFailsAfterTheRequest) {
  AccountWatchHarness h;
  h.cache();
  // The raw stored text is compared, so any rewrite that changes the document shows up.
  const auto before = h.vault->value("vt_account_snapshot");
  h.answerMe(200, R"({"account":{}})");  // fails its reader
  auto bad = h.settle(h.accounts->refresh("at1", "s1"));
  EXPECT_TRUE(bad.hasError());
  EXPECT_EQ(h.vault->value("vt_account_snapshot"), before);

  h.answerMe(200, meWithAuthority("u-1"));
  auto blank = h.settle(h.accounts->refresh("at1", "  "));
  ASSERT_TRUE(blank.hasError());
  EXPECT_THROW(std::rethrow_exception(blank.error()), base::async::ArgumentError);
  // One request for the malformed answer and one for the blank session, both after the one that
  // filled the cache.
  EXPECT_EQ(h.requestsSinceCache(), 2u) << "the request is made before the id is checked";
  EXPECT_EQ(h.vault->value("vt_account_snapshot"), before);
}

}  // namespace
}  // namespace clientcore::subscription
