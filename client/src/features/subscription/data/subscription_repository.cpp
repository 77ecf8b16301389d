/*
 * Keeps one subscription snapshot in the vault and streams changes to listeners. A refresh runs
 * fetch, vault write and broadcast in that order. A read goes from raw text through decodeEntry,
 * which checks the session binding before it builds a snapshot. A watch joins both paths: it
 * offers the cached entry, then starts a refresh whose result comes back through the shared
 * `changes_` broadcast. The asynchronous work sits in static coroutines that hold a shared_ptr to
 * the repository, so an instance has to be owned by one, as create arranges.
 */
#include "client/src/features/subscription/data/subscription_repository.h"

#include "base/async/errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/session_cache.h"

namespace clientcore::subscription {

using base::async::Future;
using base::json::Json;
using base::time::UtcMicros;

namespace {

// A fetch time this far ahead of the clock still counts: clocks of two machines disagree a little.
constexpr auto kFutureFetchTolerance = std::chrono::seconds(300);

std::string typeName(std::exception_ptr error) { return platform::errorClassName(error); }

// The cast drops anything finer than a microsecond: a clock reading of 1.0000019 s becomes
// 1.000001 s.
UtcMicros toUtcMicros(std::chrono::system_clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(t);
}

// Steps 3 to 6 throw FormatException for the rule texts; step 7 tells those from other kinds.
class CacheEntryDiscarded {};

}  // namespace

std::optional<std::string> _normalizeCacheSessionId(const std::optional<std::string>& sessionId) {
  return session::normalizeStoredSessionValue(sessionId);
}

SubscriptionRepository::SubscriptionRepository(Dependencies deps) : deps_(std::move(deps)) {}

std::shared_ptr<SubscriptionRepository> SubscriptionRepository::create(Dependencies deps) {
  // The constructor is private, so std::make_shared could not reach it. Holding the object in a
  // shared_ptr is also what makes shared_from_this and weak_from_this work for refresh, the reads
  // and watch.
  return std::shared_ptr<SubscriptionRepository>(new SubscriptionRepository(std::move(deps)));
}

UtcMicros SubscriptionRepository::now() const { return toUtcMicros(deps_.clock->now()); }

void SubscriptionRepository::logLine(const std::string& line) const {
  platform::diagLogTo(deps_.log, line);
}

void SubscriptionRepository::publish(std::string sessionId, SubscriptionCacheEntry entry) {
  // A refresh still running when dispose is called keeps the repository alive and ends up here;
  // its entry is dropped rather than added to a closed controller.
  if (changes_.isClosed()) return;
  changes_.add(Change{std::move(sessionId), std::move(entry)});
}

// ---- refresh and write ----------------------------------------------------------------------

Future<SubscriptionSnapshot> SubscriptionRepository::refresh(std::string accessToken,
                                                             std::string sessionId) {
  // A coroutine copies its parameters into its frame, but not the object behind `this`. Passing
  // the shared_ptr keeps the repository alive across each suspension, even if the caller lets go
  // of it.
  return refreshNow(shared_from_this(), std::move(accessToken), std::move(sessionId));
}

Future<SubscriptionSnapshot> SubscriptionRepository::refreshNow(
    std::shared_ptr<SubscriptionRepository> self, std::string accessToken, std::string sessionId) {
  Future<network::ClientMeSnapshot> fetching = self->deps_.client->fetchMe(accessToken);
  network::ClientMeSnapshot me = co_await fetching;
  SubscriptionSnapshot snapshot = SubscriptionSnapshot::fromClient(
      me.subscription, me.runtimeAccess, me.subscriptionUsage,
      [self](std::string_view line) { self->logLine(std::string(line)); });
  // The write finishes before the publish, so a listener that reacts by reading the cache finds
  // this snapshot already stored. The stored time is taken before the write and the published one
  // after it, so they can differ by the length of the write.
  Future<void> writing = self->writeCache(snapshot, self->now(), sessionId);
  co_await writing;
  self->publish(sessionId, SubscriptionCacheEntry{snapshot, false, self->now()});
  co_return snapshot;
}

Future<void> SubscriptionRepository::writeCache(SubscriptionSnapshot snapshot, UtcMicros fetchedAt,
                                                std::string sessionId) {
  auto normalized = _normalizeCacheSessionId(sessionId);
  // The bad id is reported through the returned future instead of being thrown here, so an
  // awaiting caller meets it just as it meets a vault failure. Nothing is written in that case.
  if (!normalized) {
    return Future<void>::failed(std::make_exception_ptr(
        base::async::ArgumentError("sessionId", sessionId, "must be non-empty")));
  }
  // The key is the same for every session, so the vault has one slot; the normalised id inside the
  // envelope is what ties its content to a session.
  return deps_.vault->write(
      session::kSubscriptionSnapshotKey,
      session::encodeSessionCacheEnvelope(*normalized, snapshot.toJson(), fetchedAt));
}

void SubscriptionRepository::publishUnverified(SubscriptionSnapshot snapshot,
                                               std::optional<UtcMicros> fetchedAt,
                                               std::string sessionId) {
  // Only the broadcast is touched, not the vault. The `true` marks the entry, while the snapshot's
  // own `verified` flag stays as the caller set it.
  publish(std::move(sessionId), SubscriptionCacheEntry{std::move(snapshot), true, fetchedAt});
}

Future<void> SubscriptionRepository::clearCache() {
  // The slot is cleared whichever session its content is bound to.
  return deps_.vault->remove(session::kSubscriptionSnapshotKey);
}

void SubscriptionRepository::dispose() { changes_.close(); }

// ---- reading the envelope -------------------------------------------------------------------

Future<std::optional<SubscriptionCachedSnapshot>> SubscriptionRepository::readCacheEntry(
    std::optional<std::string> sessionId) {
  return readCacheEntryNow(shared_from_this(), std::move(sessionId));
}

Future<std::optional<SubscriptionCachedSnapshot>> SubscriptionRepository::readCacheEntryNow(
    std::shared_ptr<SubscriptionRepository> self, std::optional<std::string> sessionId) {
  Future<std::optional<std::string>> reading =
      self->deps_.vault->read(session::kSubscriptionSnapshotKey);
  std::optional<std::string> raw = co_await reading;
  // A missing value and an empty one both mean "no cache", and neither is logged.
  if (!raw || raw->empty()) co_return std::nullopt;
  // Both "no id passed" and "an id that normalises to none" leave `requested` empty. This flag
  // keeps them apart: without it a blank id would count as no session and could be handed the
  // legacy unbound cache.
  const bool sessionGiven = sessionId.has_value();
  auto requested = _normalizeCacheSessionId(sessionId);
  if (sessionGiven && !requested) co_return std::nullopt;
  co_return self->decodeEntry(*raw, requested, sessionGiven);
}

// Two layouts are told apart by whether `snapshot` is an object. If it is, the envelope is bound
// and can be read only with its own session id; if not, the snapshot's members lie at the top
// level and can be read only when no session is given. The other two combinations are logged and
// read as none.
std::optional<SubscriptionCachedSnapshot> SubscriptionRepository::decodeEntry(
    const std::string& raw, const std::optional<std::string>& requested, bool sessionGiven) const {
  return session::decodeSessionCacheEntry(
      raw, "[SUBSCRIPTION]", [this](const std::string& line) { logLine(line); },
      [&](const Json& envelope) -> std::optional<SubscriptionCachedSnapshot> {
        SubscriptionCachedSnapshot out;
        auto snapshotMember = envelope.find("snapshot");
        if (snapshotMember != envelope.end() && snapshotMember->is_object()) {
          // With a session given, `requested` holds a value by now, because readCacheEntryNow has
          // turned blank ids away. An envelope that yields no stored id therefore cannot match by
          // comparing none with none.
          if (!sessionGiven || session::storedCacheSessionId(envelope) != requested) {
            logLine("[SUBSCRIPTION] Cache belongs to another session, ignoring");
            return std::nullopt;
          }
          out.snapshot = SubscriptionSnapshot::fromJson(*snapshotMember);
        } else {
          if (sessionGiven) {
            logLine("[SUBSCRIPTION] Legacy unbound cache ignored for authenticated session");
            return std::nullopt;
          }
          out.snapshot = SubscriptionSnapshot::fromJson(envelope);
        }

        // Trouble with the time costs only the time: the snapshot is still returned, with
        // fetchedAt left unset. An absent member is passed over without a log line.
        auto fetchedMember = envelope.find("fetched_at");
        if (fetchedMember != envelope.end()) {
          if (fetchedMember->is_string() && !fetchedMember->get_ref<const std::string&>().empty()) {
            auto fetchedAt = base::time::parseIso8601(fetchedMember->get_ref<const std::string&>());
            if (!fetchedAt) {
              // The exception is built only to give the log line a class name; it is not thrown.
              logLine("[SUBSCRIPTION] Invalid cache fetched_at ignored: " +
                      typeName(std::make_exception_ptr(
                          base::async::FormatException("Invalid date-time value"))));
            } else if (*fetchedAt - now() > kFutureFetchTolerance) {
              // The comparison is strict: a time 300 s ahead of the clock is kept, one 301 s ahead
              // is dropped.
              logLine("[SUBSCRIPTION] Cache fetched_at is in the future, treating stale");
            } else {
              // Age is not judged here, so a time long past is passed on as it stands.
              out.fetchedAt = fetchedAt;
            }
          } else {
            // JSON null and an empty string end up here too.
            logLine("[SUBSCRIPTION] Cache fetched_at is not a string, treating stale");
          }
        }
        return out;
      });
}

Future<std::optional<SubscriptionSnapshot>> SubscriptionRepository::readCache(
    std::optional<std::string> sessionId) {
  return readCacheNow(shared_from_this(), std::move(sessionId));
}

Future<std::optional<SubscriptionSnapshot>> SubscriptionRepository::readCacheNow(
    std::shared_ptr<SubscriptionRepository> self, std::optional<std::string> sessionId) {
  Future<std::optional<SubscriptionCachedSnapshot>> reading =
      self->readCacheEntry(std::move(sessionId));
  std::optional<SubscriptionCachedSnapshot> entry = co_await reading;
  if (!entry) co_return std::nullopt;
  // The term is judged when the cache is read, not when it was written: an active snapshot ending
  // at 12:00 comes back with canConnect false from 12:00 on.
  co_return entry->snapshot.asUnverified(self->now());
}

// ---- watching -------------------------------------------------------------------------------

// One listener's run. The broadcast subscription holds the run and the run holds the
// subscription; cancelling or the broadcast's end breaks that loop.
struct SubscriptionRepository::WatchRun {
  base::async::StreamController<SubscriptionCacheEntry> out;
  base::async::Subscription<Change> changes;
  // Set when the listener leaves. Cancelling does not stop a vault read or fetch that watchRun is
  // waiting for, so watchRun looks at this flag once the wait is over.
  bool cancelled = false;
  // Set by the first broadcast entry for the session, so that a slower vault read cannot put an
  // older cached entry after it.
  bool liveSeen = false;
};

base::async::Stream<SubscriptionCacheEntry> SubscriptionRepository::watch(std::string accessToken,
                                                                          std::string sessionId) {
  // A stream that someone keeps does not keep the repository alive. If the repository is gone when
  // a listener arrives, that listener gets a stream that closes at once.
  std::weak_ptr<SubscriptionRepository> weak = weak_from_this();
  return base::async::Stream<SubscriptionCacheEntry>::multi(
      [weak, accessToken, sessionId](base::async::StreamController<SubscriptionCacheEntry> out) {
        auto self = weak.lock();
        if (!self) {
          out.close();
          return;
        }
        auto run = std::make_shared<WatchRun>();
        run->out = out;
        // Listening starts before watchRun does, so neither its own refresh nor an entry published
        // during the vault read is missed.
        run->changes = self->changes_.stream().listen(
            [run, sessionId](const Change& change) {
              // Ids are compared exactly as passed, without normalising, so publisher and watcher
              // have to use the same spelling.
              if (run->cancelled || change.first != sessionId || run->out.isClosed()) return;
              run->liveSeen = true;
              run->out.add(change.second);
            },
            nullptr,
            [run] {
              run->out.close();
              run->changes.cancel();
            });
        // The run's own handle holds it only weakly, so a cancelled run is freed.
        out.setOnCancel([weakRun = std::weak_ptr<WatchRun>(run)] {
          if (auto held = weakRun.lock()) {
            held->cancelled = true;
            held->changes.cancel();
          }
        });
        // Nobody awaits this run. Failures of its read and refresh are caught inside watchRun and
        // go to the listener or the log.
        Future<void> running = watchRun(self, run, accessToken, sessionId);
        running.onComplete([] {});
      });
}

Future<void> SubscriptionRepository::watchRun(std::shared_ptr<SubscriptionRepository> self,
                                              std::shared_ptr<WatchRun> run,
                                              std::string accessToken, std::string sessionId) {
  bool cachedRead = false;
  std::exception_ptr failure;
  try {
    Future<std::optional<SubscriptionCachedSnapshot>> reading = self->readCacheEntry(sessionId);
    std::optional<SubscriptionCachedSnapshot> cached = co_await reading;
    // Leaving here also spares the fetch for a listener that left during the vault read.
    if (run->cancelled) co_return;
    // Records that a cached entry exists, even when a live one arrived first and the cached one is
    // not sent.
    cachedRead = cached.has_value();
    if (cached && !run->liveSeen && !run->out.isClosed()) {
      run->out.add(SubscriptionCacheEntry{cached->snapshot.asUnverified(self->now()), true,
                                          cached->fetchedAt});
    }
    // The fresh snapshot reaches this listener through the broadcast.
    Future<SubscriptionSnapshot> refreshing = self->refresh(accessToken, sessionId);
    co_await refreshing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure == nullptr || run->cancelled) co_return;
  // The listener gets the error only when there was no cached entry to fall back on; otherwise the
  // failure is just logged. A failed vault read counts as no entry and also skips the refresh.
  // `out` is not closed here, so the watch does not end with a failed fetch.
  if (!cachedRead && !run->out.isClosed()) run->out.addError(failure);
  self->logLine("[SUBSCRIPTION] Fresh fetch failed: " + typeName(failure));
}

const base::state::Provider<std::shared_ptr<SubscriptionRepository>> subscriptionRepositoryProvider(
    "subscriptionRepositoryProvider", [](base::state::Ref& ref) {
      SubscriptionRepository::Dependencies deps;
      deps.client = ref.watch(network::controlPlaneClientProvider);
      deps.vault = ref.watch(bootstrap::secureVaultProvider);
      deps.clock = ref.watch(bootstrap::clockProvider);
      auto repository = SubscriptionRepository::create(std::move(deps));
      // The callback owns a share of the repository, so the object is still there when the
      // provider is disposed and the watch streams are closed.
      ref.onDispose([repository] { repository->dispose(); });
      return repository;
    });

}  // namespace clientcore::subscription
