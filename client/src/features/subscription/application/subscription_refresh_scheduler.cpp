/*
 * Serves a subscription in two layers: refreshIfDue() joins the registered call or starts a new
 * one, and the coroutine uncoalesced() reads the cache, fetches and falls back. Two pieces of
 * state are shared. inFlight_ holds only the newest started call and is cleared when that call
 * ends; status_ holds the last recorded check and is replaced whole. status() merges the two, so a
 * running refresh shows without altering the record. The scheduler must be owned by a shared_ptr,
 * because starting a refresh calls shared_from_this().
 */
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"

#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/subscription/data/subscription_repository.h"

namespace clientcore::subscription {

using base::async::Future;
using base::time::UtcMicros;

namespace {

std::string typeName(std::exception_ptr error) { return platform::errorClassName(error); }

// Stale when the fetch time is unknown or at least `ttl` old; a fetch time up to the reader's
// tolerance in the future counts as fresh.
bool isStale(const SubscriptionCachedSnapshot& entry, UtcMicros now,
             std::chrono::microseconds ttl) {
  if (!entry.fetchedAt) return true;
  int64_t age = 0;
  // The subtraction is checked because two 64-bit counts can lie further apart than int64_t
  // reaches, and signed overflow is undefined. Such a distance is treated as stale.
  if (__builtin_sub_overflow(now.time_since_epoch().count(),
                             entry.fetchedAt->time_since_epoch().count(), &age)) {
    return true;
  }
  // A fetch time ahead of the clock gives a negative age: 240 s ahead is -240 s, below a ttl of
  // 900 s, so the entry is fresh.
  return age >= ttl.count();
}

class RepositorySubscriptionRefreshScheduler final
    : public SubscriptionRefreshScheduler,
      public std::enable_shared_from_this<RepositorySubscriptionRefreshScheduler> {
 public:
  RepositorySubscriptionRefreshScheduler(std::shared_ptr<SubscriptionRepository> repository,
                                         std::shared_ptr<const base::time::Clock> clock)
      : repository_(std::move(repository)), clock_(std::move(clock)) {}

  Future<SubscriptionRefreshResult> refreshIfDue(std::string accessToken, std::string sessionId,
                                                 std::string source,
                                                 SubscriptionRefreshOptions options) override {
    // `source` is left out of the comparison because it does not affect the answer; a joiner's
    // source is dropped in favour of the starter's.
    if (inFlight_ && inFlight_->accessToken == accessToken && inFlight_->sessionId == sessionId &&
        inFlight_->ttl == options.ttl && inFlight_->force == options.force) {
      return inFlight_->completion;
    }
    // Registered before the work starts, so a refresh that completes without suspending still
    // finds its own registration to clear.
    base::async::Completer<SubscriptionRefreshResult> completer;
    Future<SubscriptionRefreshResult> completion = completer.future();
    // This replaces the registration of a different call that is still running. That call carries
    // on and completes its own future, but later requests can no longer join it.
    inFlight_ = InFlight{accessToken, sessionId, options.ttl, options.force, completion};
    Future<SubscriptionRefreshResult> running =
        uncoalesced(shared_from_this(), std::move(accessToken), std::move(sessionId),
                    std::move(source), options);
    // Comparing the futures keeps an older, replaced call from clearing the registration of a
    // newer one. Clearing comes before completing, so code resumed by the result does not find the
    // finished call still joinable. With the weak pointer the result is passed on even if the
    // scheduler is gone.
    running.onComplete([weak = weak_from_this(), running, completer, completion]() mutable {
      if (auto self = weak.lock()) {
        if (self->inFlight_ && self->inFlight_->completion == completion) self->inFlight_.reset();
      }
      completer.completeFrom(running);
    });
    return completion;
  }

  SubscriptionRefreshStatus status() const override {
    SubscriptionRefreshStatus out = status_;
    if (inFlight_) out.inFlight = true;
    return out;
  }

 private:
  struct InFlight {
    std::string accessToken;
    std::string sessionId;
    std::chrono::microseconds ttl;
    bool force;
    Future<SubscriptionRefreshResult> completion;
  };

  void record(const SubscriptionRefreshResult& result, UtcMicros checkedAt,
              std::chrono::microseconds ttl, std::string source) {
    // Starting from a blank record drops the failure code of an earlier failed check.
    SubscriptionRefreshStatus next;
    next.checked = true;
    next.outcome = result.outcome;
    next.checkedAt = checkedAt;
    next.fetchedAt = result.fetchedAt;
    next.ttl = ttl;
    next.isStale = result.outcome == SubscriptionRefreshOutcome::cachedStale;
    next.canConnect = result.snapshot.canConnect;
    next.source = std::move(source);
    status_ = std::move(next);
  }

  // The shared pointer and the strings are taken by value so that they live in the coroutine frame
  // across suspensions. A static method has no `this` that could dangle there.
  static Future<SubscriptionRefreshResult> uncoalesced(
      std::shared_ptr<RepositorySubscriptionRefreshScheduler> self, std::string accessToken,
      std::string sessionId, std::string source, SubscriptionRefreshOptions options) {
    auto repository = self->repository_;
    // 1. A failed vault read fails the call and leaves the status as it was.
    Future<std::optional<SubscriptionCachedSnapshot>> reading =
        repository->readCacheEntry(sessionId);
    std::optional<SubscriptionCachedSnapshot> entry = co_await reading;
    // The clock is read once the vault has answered, and this instant also dates the records of
    // steps 4 and 5. A successful fetch takes a new reading, which becomes its fetch time.
    const UtcMicros now = self->now();

    // 2. A fresh cached snapshot answers, but only one that may connect.
    if (!options.force && entry && !isStale(*entry, now, options.ttl) &&
        entry->snapshot.canUseCachedAccess(now)) {
      SubscriptionRefreshResult result{entry->snapshot, SubscriptionRefreshOutcome::cachedFresh,
                                       entry->fetchedAt};
      self->record(result, now, options.ttl, std::move(source));
      co_return result;
    }

    // 3. Fetch.
    std::exception_ptr failure;
    try {
      Future<SubscriptionSnapshot> refreshing = repository->refresh(accessToken, sessionId);
      SubscriptionSnapshot fresh = co_await refreshing;
      const UtcMicros fetchedAt = self->now();
      SubscriptionRefreshResult result{std::move(fresh), SubscriptionRefreshOutcome::refreshed,
                                       fetchedAt};
      self->record(result, fetchedAt, options.ttl, std::move(source));
      co_return result;
    } catch (...) {
      failure = std::current_exception();
    }

    // 4. Nothing cached: the caller gets the failure.
    if (!entry) {
      SubscriptionRefreshStatus failed;
      failed.checked = true;
      failed.checkedAt = now;
      failed.ttl = options.ttl;
      failed.isStale = true;
      failed.failureCode = typeName(failure);
      failed.source = std::move(source);
      self->status_ = std::move(failed);
      std::rethrow_exception(failure);
    }

    // 5. Anything cached absorbs the failure, marked unverified.
    repository->logLine("[SUBSCRIPTION] Refresh-if-due failed, serving cached snapshot: " +
                        typeName(failure));
    SubscriptionSnapshot stale = entry->snapshot.asUnverified(now);
    // Published before `stale` is moved into the result below. Both carry the entry's old fetch
    // time, so a failed fetch does not make the cache look younger.
    repository->publishUnverified(stale, entry->fetchedAt, sessionId);
    SubscriptionRefreshResult result{std::move(stale), SubscriptionRefreshOutcome::cachedStale,
                                     entry->fetchedAt};
    self->record(result, now, options.ttl, std::move(source));
    co_return result;
  }

  UtcMicros now() const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
  }

  std::shared_ptr<SubscriptionRepository> repository_;
  std::shared_ptr<const base::time::Clock> clock_;
  SubscriptionRefreshStatus status_ = SubscriptionRefreshStatus::initial();
  std::optional<InFlight> inFlight_;
};

}  // namespace

const base::state::Provider<std::shared_ptr<SubscriptionRefreshScheduler>>
    subscriptionRefreshSchedulerProvider(
        "subscriptionRefreshSchedulerProvider", [](base::state::Ref& ref) {
          return std::static_pointer_cast<SubscriptionRefreshScheduler>(
              std::make_shared<RepositorySubscriptionRefreshScheduler>(
                  ref.watch(subscriptionRepositoryProvider), ref.watch(bootstrap::clockProvider)));
        });

}  // namespace clientcore::subscription
