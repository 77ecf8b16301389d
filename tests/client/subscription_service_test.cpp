// The subscription and account repositories and the refresh scheduler over the real
// control-plane client and HTTP client on the GLib loop, against the fake service, with a wall
// clock the test sets. Requests are counted at the fake.

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/glib_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/subscription/data/subscription_repository.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::subscription {
namespace {

using base::async::Future;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using namespace std::chrono_literals;

// Checks when a refresh goes to the service and when the cache answers, by comparing outcomes with
// the number of recorded requests. The fixture places its client, vault and fake clock in a
// provider container, and the repositories and scheduler read from there work on these shared
// objects. A test sets the answer first, starts a refresh, drives the loop until the future is
// done and then looks at the result. Cache age is changed by advancing the fake clock, not by
// waiting.
class SubscriptionServiceTest : public ::testing::Test {
 protected:
  SubscriptionServiceTest() : context_(g_main_context_new()), loop_(context_) {
    client_ = std::make_shared<network::HttpControlPlaneClient>(network::loopbackClientConfig(
        loop_, fake_.caFile(), fake_.baseUrl(0), {}, std::chrono::seconds(10)));
    // Built last because the overrides take objects that must already exist. The client is
    // converted to its interface pointer for the provider, while the fixture keeps the concrete
    // type.
    container_ =
        std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
            network::controlPlaneClientProvider.overrideWithValue(
                std::shared_ptr<network::ControlPlaneClient>(client_)),
            bootstrap::secureVaultProvider.overrideWithValue(vault_),
            bootstrap::clockProvider.overrideWithValue(clock_),
        });
  }
  // Drops the container first, so its hold on the scheduler and repositories is gone before the
  // client they use is closed. The loop is still alive at that point.
  ~SubscriptionServiceTest() override {
    container_.reset();
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  // The loop is not given the fake clock, so advancing clock_ does not use up the 30 seconds.
  template <typename T>
  Future<T> run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    return f;
  }

  // Counts from the start of the test and includes requests answered with an error. The target
  // must match exactly, so one with a query string would not be counted.
  size_t meRequests() const {
    size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.target == "/v1/client/me" ? 1 : 0;
    return n;
  }

  // Sets a standing answer rather than a queued one: it serves repeated requests until another
  // call replaces it.
  void answerMe(Answer answer) { fake_.setDefault(0, "GET", "/v1/client/me", std::move(answer)); }

  // Tests call this anew for each step and expect status() to describe the refresh before it, so
  // they depend on the container keeping the scheduler's state between reads.
  std::shared_ptr<SubscriptionRefreshScheduler> scheduler() {
    return container_->read(subscriptionRefreshSchedulerProvider);
  }

  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  // Before the fixture subscription's end in 2030.
  std::shared_ptr<base::async::FakeClock> clock_ = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'891'000'000)));
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault_ =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::unique_ptr<base::state::ProviderContainer> container_;
};

TEST_F(SubscriptionServiceTest, RefreshThenAFreshCachedAnswerThenAFetch) {
  answerMe(Answer::json(200, fakes::control_plane::fixture("client_me.json")));
  auto repository = container_->read(subscriptionRepositoryProvider);
  auto refreshed = run(repository->refresh("at-1", "s1"));
  ASSERT_EQ(refreshed.error(), nullptr);
  EXPECT_EQ(refreshed.value().planCode, "pro_30");
  EXPECT_EQ(meRequests(), 1u);

  // The repository fetched this snapshot, not the scheduler, and the clock has not moved since, so
  // its age is 0 and no request is due.
  auto fresh = run(scheduler()->refreshIfDue("at-1", "s1", "home_visible"));
  ASSERT_EQ(fresh.error(), nullptr);
  EXPECT_EQ(fresh.value().outcome, SubscriptionRefreshOutcome::cachedFresh);
  EXPECT_EQ(meRequests(), 1u) << "answered from the cache";

  // No ttl is passed in the next call, so the default limit applies, and an age of 901 seconds
  // must lie beyond it.
  clock_->advance(901s);
  auto fetched = run(scheduler()->refreshIfDue("at-1", "s1", "foreground_periodic"));
  ASSERT_EQ(fetched.error(), nullptr);
  EXPECT_EQ(fetched.value().outcome, SubscriptionRefreshOutcome::refreshed);
  EXPECT_EQ(meRequests(), 2u);
  // The fetch must stamp the snapshot with the advanced time; keeping the first stamp would give
  // 901 here.
  EXPECT_EQ(scheduler()->status().cacheAgeSeconds(), 0);
}

TEST_F(SubscriptionServiceTest, AServiceFailureIsServedFromTheCacheAsStale) {
  answerMe(Answer::json(200, fakes::control_plane::fixture("client_me.json")));
  run(container_->read(subscriptionRepositoryProvider)->refresh("at-1", "s1"));
  answerMe(Answer::json(403, R"({"code":"FORBIDDEN"})"));
  // The snapshot is 0 seconds old, well within the 30-second ttl, so without force the cache would
  // answer and the 403 would never be met.
  auto stale = run(scheduler()->refreshIfDue("at-1", "s1", "connect_target_resolution",
                                             {.force = true, .ttl = 30s}));
  // The 403 does not surface as an error: the future completes with the cached snapshot, marked
  // unverified but still allowing a connection.
  ASSERT_EQ(stale.error(), nullptr);
  EXPECT_EQ(stale.value().outcome, SubscriptionRefreshOutcome::cachedStale);
  EXPECT_FALSE(stale.value().snapshot.verified);
  EXPECT_EQ(stale.value().snapshot.canConnect, true);
  auto status = scheduler()->status();
  EXPECT_EQ(status.isStale, true);
  EXPECT_EQ(status.source, "connect_target_resolution");
  // One request filled the cache and one was the forced attempt, so the 403 was not retried.
  EXPECT_EQ(meRequests(), 2u);
}

TEST_F(SubscriptionServiceTest, ASubscriptionAndAnAccountRefreshOfOneTokenMakeOneRequest) {
  auto slow = Answer::json(200, fakes::control_plane::fixture("client_me.json"));
  // Holds the answer back so that both refreshes are pending at the same time.
  slow.delayBeforeHead = 300ms;
  answerMe(slow);
  auto subscriptions = container_->read(subscriptionRepositoryProvider);
  auto accounts = container_->read(account::accountRepositoryProvider);
  // Both refreshes start before the loop is driven. Running the first to its end here would leave
  // the second no open request to share.
  auto subscription = subscriptions->refresh("at-1", "s1");
  auto account = accounts->refresh("at-1", "s1");
  run(subscription);
  run(account);
  ASSERT_EQ(subscription.error(), nullptr);
  ASSERT_EQ(account.error(), nullptr);
  EXPECT_EQ(account.value().userId, "usr_5521");
  EXPECT_EQ(meRequests(), 1u);
  // Although they share one answer, each repository must still store its own snapshot in the
  // vault.
  EXPECT_TRUE(vault_->value("vt_subscription_snapshot"));
  EXPECT_TRUE(vault_->value("vt_account_snapshot"));
}

}  // namespace
}  // namespace clientcore::subscription
