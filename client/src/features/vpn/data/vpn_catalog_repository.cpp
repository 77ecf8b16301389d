/*
 * Fetches the VPN catalog from the control plane and keeps the last one in the vault with its
 * entity tag and fetch time. `fetchForCurrentSession` takes the token from the session and calls
 * `fetchIfStale`, which answers from a fresh cache or goes on to `fetch`, where callers with the
 * same key share one request. Work that resumes after a wait compares the generations it started
 * with to the current ones and ends as cancelled when they differ. A failed or superseded write
 * wipes the cache and sets `cacheIgnored_`, which a later complete write clears.
 */
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

#include <utility>

#include "base/async/call_as_future.h"
#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_request.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_is.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::vpn {

using base::async::FormatException;
using base::async::Future;
using base::time::UtcMicros;
using network::ClientCatalogResponse;

namespace {

// With the clock at 12:00:00, a stored time of 12:05:00 is kept and 12:05:01 is removed. A kept
// time in the future still counts as stale in `fetchIfStaleNow`, because its age is negative.
constexpr auto kFutureFetchedAtTolerance = std::chrono::seconds(300);

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string serverCount(const std::optional<VpnCatalogSnapshot>& snapshot) {
  // In the log, -1 tells a missing catalog from an empty one, which shows as 0.
  return snapshot ? std::to_string(snapshot->servers().size()) : "-1";
}

// An empty catalog counts as no cache: it can neither answer a caller nor back a 304 response.
bool usable(const std::optional<VpnCatalogSnapshot>& snapshot) {
  return snapshot && !snapshot->servers().empty();
}

// A stored entity tag: trimmed, 1 to 512 characters, one line; else none.
std::optional<std::string> normalizedEtag(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  std::string trimmed(base::text::trimSpace(*tag));
  // The length is in UTF-16 units, not bytes, so a non-ASCII tag may pass with more than 512
  // bytes.
  size_t units = text::utf16Length(trimmed);
  if (units < 1 || units > 512 || trimmed.find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  return trimmed;
}

}  // namespace

// Instances must be owned by a `shared_ptr`, because fetches and guards rely on `shared_from_this`
// and `weak_from_this`.
std::shared_ptr<VpnCatalogRepository> VpnCatalogRepository::create(Dependencies dependencies) {
  return std::shared_ptr<VpnCatalogRepository>(new VpnCatalogRepository(std::move(dependencies)));
}

VpnCatalogRepository::VpnCatalogRepository(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

// Without a session repository this is empty at capture and at check alike, so the comparison
// still passes.
std::optional<uint64_t> VpnCatalogRepository::sessionGeneration() const {
  if (!deps_.sessionRepository) return std::nullopt;
  return deps_.sessionRepository->generation();
}

std::optional<uint64_t> VpnCatalogRepository::principalGeneration() const {
  if (!deps_.sessionRepository) return std::nullopt;
  return deps_.sessionRepository->principalGeneration();
}

UtcMicros VpnCatalogRepository::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(deps_.clock->now());
}

// A finished future does not count, even if its completion callback has not cleared `inFlight_`
// yet.
bool VpnCatalogRepository::inFlightFor(const FetchKey& key) const {
  return inFlight_ && !inFlight_->isDone() && fetchKey_ == key;
}

void VpnCatalogRepository::debugPrint(const std::string& line) const {
  platform::consolePrint(line);
}

// Callers that leave out the operation generation are checked for disposal and session only, so a
// newer fetch does not cancel them here.
void VpnCatalogRepository::_checkCurrent(std::optional<uint64_t> sessionGeneration,
                                         std::optional<uint64_t> operationGeneration) const {
  if (disposed_) throw VpnCatalogOperationCancelled();
  // `fetch`, `clearCatalogCache` and `dispose` each raise the counter, which makes the number held
  // by older work outdated.
  if (operationGeneration && *operationGeneration != operationGeneration_) {
    throw VpnCatalogOperationCancelled();
  }
  if (sessionGeneration != this->sessionGeneration()) throw VpnCatalogOperationCancelled();
}

// Looks at the principal alone, so a guard outlives newer fetches and session changes as long as
// the principal generation stays the same.
void VpnCatalogRepository::_checkPrincipal(std::optional<uint64_t> principalGeneration) const {
  if (disposed_ || principalGeneration != this->principalGeneration()) {
    throw VpnCatalogOperationCancelled();
  }
}

// Throws at once if the repository is already disposed. The returned guard holds a weak pointer,
// so keeping it does not keep the repository alive, and a repository that is gone counts as
// cancelled.
std::function<void()> VpnCatalogRepository::captureSessionGuard() {
  std::optional<uint64_t> principal = principalGeneration();
  _checkPrincipal(principal);
  return [weak = weak_from_this(), principal] {
    auto self = weak.lock();
    if (!self) throw VpnCatalogOperationCancelled();
    self->_checkPrincipal(principal);
  };
}

// Running work is not waited for; it ends as cancelled at its next check.
void VpnCatalogRepository::dispose() {
  disposed_ = true;
  ++operationGeneration_;
  inFlight_.reset();
  fetchKey_.reset();
}

// Ensures that the token is the one the session holds now. Without a session repository there is
// nothing to compare with, and any token passes.
Future<void> VpnCatalogRepository::_checkAccess(Self self, std::string accessToken,
                                                std::optional<uint64_t> sessionGeneration) {
  self->_checkCurrent(sessionGeneration);
  if (!self->deps_.sessionRepository) co_return;
  auto restoring = self->deps_.sessionRepository->restore();
  std::optional<session::SessionRecord> record = co_await restoring;
  // The session may have changed during the wait, and that must surface as a cancellation before
  // the tokens are compared.
  self->_checkCurrent(sessionGeneration);
  if (!record || record->accessToken != accessToken) {
    throw session::SessionExpiredException("No matching catalog session");
  }
}

// ---- fetchForCurrentSession ---------------------------------------------------------------

Future<VpnCatalogSnapshot> VpnCatalogRepository::fetchForCurrentSession(
    std::chrono::microseconds ttl) {
  // The missing owner is reported through the future, so callers handle it like other fetch
  // errors.
  if (!deps_.sessionRepository) {
    return Future<VpnCatalogSnapshot>::failed(std::make_exception_ptr(
        base::async::StateError("A managed catalog requires its session owner")));
  }
  return fetchForCurrentSessionNow(shared_from_this(), ttl);
}

Future<VpnCatalogSnapshot> VpnCatalogRepository::fetchForCurrentSessionNow(
    Self self, std::chrono::microseconds ttl) {
  // Taken once before the loop, so the second try is still bound to the principal that made the
  // call.
  std::function<void()> guard = self->captureSessionGuard();
  auto sessions = self->deps_.sessionRepository;
  // One retry in total, shared by the cancelled and the expired case.
  bool retried = false;
  while (true) {
    // Reset on each pass; it stays empty when the try failed before a session record was read.
    std::optional<std::string> usedToken;
    // `co_await` is not allowed inside a catch handler, so the exception is kept here and dealt
    // with after the block.
    std::exception_ptr failure;
    try {
      guard();
      auto restoring = sessions->restore();
      std::optional<session::SessionRecord> record = co_await restoring;
      guard();
      if (!record) throw session::SessionExpiredException("No catalog session");
      usedToken = record->accessToken;
      auto fetching = self->fetchIfStale(*usedToken, ttl);
      VpnCatalogSnapshot snapshot = co_await fetching;
      guard();
      co_return snapshot;
    } catch (...) {
      failure = std::current_exception();
    }
    if (platform::errorIs<session::SessionOperationCancelled>(failure) ||
        platform::errorIs<VpnCatalogOperationCancelled>(failure)) {
      // If the principal changed, the guard throws and ends the call. Otherwise a newer fetch or
      // session change got in the way, and one more try can succeed.
      guard();
      if (retried) std::rethrow_exception(failure);
      retried = true;
      continue;
    }
    if (platform::errorIs<session::SessionExpiredException>(failure)) {
      guard();
      if (retried || !usedToken) std::rethrow_exception(failure);
      // A second try makes sense only with another token. If token A was refused and the session
      // now holds B, the loop runs again; if it still holds A, the error goes to the caller.
      auto restoring = sessions->restore();
      std::optional<session::SessionRecord> current = co_await restoring;
      guard();
      if (current && current->accessToken != *usedToken) {
        retried = true;
        continue;
      }
    }
    std::rethrow_exception(failure);
  }
}

// ---- fetchIfStale and fetch ---------------------------------------------------------------

Future<VpnCatalogSnapshot> VpnCatalogRepository::fetchIfStale(std::string accessToken,
                                                              std::chrono::microseconds ttl) {
  FetchKey key{std::move(accessToken), sessionGeneration(), principalGeneration()};
  if (inFlightFor(key)) return *inFlight_;
  // A cache made for another token, session or principal is not served without a request.
  if (cacheIgnored_ || (fetchKey_ && *fetchKey_ != key)) return fetch(key.accessToken);
  // `fetchKey_` is empty until the first fetch, so a catalog stored by an earlier run may answer
  // here. The current operation generation goes along so that a later change shows up after the
  // reads.
  return fetchIfStaleNow(shared_from_this(), std::move(key), operationGeneration_, ttl);
}

Future<VpnCatalogSnapshot> VpnCatalogRepository::fetchIfStaleNow(Self self, FetchKey key,
                                                                 uint64_t operationGeneration,
                                                                 std::chrono::microseconds ttl) {
  // Access is checked before the cache is read, so a token that no longer matches the session gets
  // no cached catalog either.
  auto checking = _checkAccess(self, key.accessToken, key.sessionGeneration);
  co_await checking;
  auto reading = self->_withStorage<CachedForStaleness>([self] { return readForStaleness(self); },
                                                        key.sessionGeneration);
  CachedForStaleness cached = co_await reading;
  // Another caller may have started a fetch for the same key during the reads. Joining it must
  // come before `_checkCurrent`, since that fetch raised the operation generation and the check
  // would cancel this call.
  if (self->inFlightFor(key)) {
    auto joined = *self->inFlight_;
    co_return co_await joined;
  }
  if (self->fetchKey_ && *self->fetchKey_ != key) throw VpnCatalogOperationCancelled();
  self->_checkCurrent(key.sessionGeneration, operationGeneration);

  bool hasServers = usable(cached.snapshot);
  bool stale = true;
  if (cached.fetchedAt) {
    // With a ttl of 10 minutes, an age of 9 is fresh, while 10 and -1 are stale. A missing time
    // leaves `stale` at true.
    auto age = self->now() - *cached.fetchedAt;
    stale = age < std::chrono::microseconds(0) || age >= ttl;
  }
  self->debugPrint("[VPN-CATALOG] fetchIfStale cachedServers=" + serverCount(cached.snapshot) +
                   " hasUsableCachedServers=" + boolText(hasServers) + " stale=" + boolText(stale) +
                   " ttl=" + std::to_string(std::chrono::floor<std::chrono::minutes>(ttl).count()) +
                   "m");
  if (hasServers && !stale) co_return *cached.snapshot;
  // There is no older catalog to fall back on, so an error from this fetch reaches the caller
  // unchanged.
  if (!hasServers) {
    auto fetching = self->fetch(key.accessToken);
    co_return co_await fetching;
  }
  std::exception_ptr failure;
  try {
    auto fetching = self->fetch(key.accessToken);
    co_return co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  // With the service out of reach, the older catalog of the same principal still answers, so a
  // connect can go on offline; anything else (a refusal, another session's fetch) fails as is.
  if (!network::_isTransientTransportError(failure) || self->cacheIgnored_ || !self->fetchKey_ ||
      *self->fetchKey_ != key) {
    // `cacheIgnored_` set by now means the cache was cleared or its write failed, and the copy in
    // hand must not be served past that point.
    std::rethrow_exception(failure);
  }
  // The operation generation is left out on purpose: the fetch above has raised it, so checking it
  // would reject this fallback each time.
  self->_checkCurrent(key.sessionGeneration);
  self->debugPrint("[VPN-CATALOG] fetchIfStale serving stale cache, service unreachable (" +
                   platform::errorClassName(failure) + ")");
  co_return *cached.snapshot;
}

// The snapshot has to be read first. If it proves invalid, `_readCache` sets `cacheIgnored_`, and
// `_readFetchedAt` then returns nothing instead of a time without a catalog.
Future<VpnCatalogRepository::CachedForStaleness> VpnCatalogRepository::readForStaleness(Self self) {
  auto readingCache = _readCache(self);
  std::optional<VpnCatalogSnapshot> snapshot = co_await readingCache;
  auto readingTime = _readFetchedAt(self);
  std::optional<UtcMicros> fetchedAt = co_await readingTime;
  co_return CachedForStaleness{std::move(snapshot), fetchedAt};
}

Future<VpnCatalogSnapshot> VpnCatalogRepository::fetch(std::string accessToken) {
  std::optional<uint64_t> session = sessionGeneration();
  // The lambda captures locals by reference, so it has to finish before this method returns.
  return base::async::callAsFuture([&] {
    _checkCurrent(session);
    FetchKey key{std::move(accessToken), session, principalGeneration()};
    if (inFlightFor(key)) return *inFlight_;
    if (fetchKey_ && *fetchKey_ != key) {
      // A token rotation within one principal keeps the cache; anything else starts afresh.
      if (!deps_.sessionRepository || fetchKey_->principalGeneration != key.principalGeneration) {
        cacheIgnored_ = true;
      }
    }
    fetchKey_ = key;
    // Raised before the new fetch starts, so one still running for another key fails at its next
    // check and cannot store its result over this one.
    uint64_t generation = ++operationGeneration_;
    // The fetch time is taken before the request goes out, so time spent waiting counts toward the
    // cache's age.
    Future<VpnCatalogSnapshot> running =
        _fetch(shared_from_this(), key.accessToken, generation, session, now());
    inFlight_ = running;
    // The callback clears `inFlight_` only if it still holds this very future, as a later fetch
    // may have replaced it.
    running.onComplete([weak = weak_from_this(), running] {
      auto self = weak.lock();
      if (self && self->inFlight_ && *self->inFlight_ == running) self->inFlight_.reset();
    });
    return running;
  });
}

// Checks access, reads the cache, asks with the stored tag, settles a 304 and stores the outcome.
// The result is handed out after the write, so a failed or superseded write fails the whole fetch.
Future<VpnCatalogSnapshot> VpnCatalogRepository::_fetch(Self self, std::string accessToken,
                                                        uint64_t operationGeneration,
                                                        std::optional<uint64_t> sessionGeneration,
                                                        UtcMicros fetchedAt) {
  std::function<void()> check = [self, sessionGeneration, operationGeneration] {
    self->_checkCurrent(sessionGeneration, operationGeneration);
  };
  auto checking = _checkAccess(self, accessToken, sessionGeneration);
  co_await checking;
  auto reading = self->_withStorage<CachedForFetch>(
      [self, check] { return readForFetch(self, check); }, sessionGeneration);
  CachedForFetch cached = co_await reading;
  self->debugPrint("[VPN-CATALOG] fetch start cachedServers=" + serverCount(cached.snapshot) +
                   " hasEtag=" + boolText(cached.etag.has_value()));

  auto first = request(self, accessToken, cached.etag, check);
  ClientCatalogResponse response = co_await first;
  bool hasServers = usable(cached.snapshot);
  if (response.statusCode == 304 && !hasServers && cached.etag) {
    // The service confirmed a tag whose catalog we no longer hold: forget it and ask in full.
    auto deleting = self->_withStorage<void>(
        [self, check] { return deleteStoredEtag(self, check); }, sessionGeneration);
    co_await deleting;
    // Sent without a tag, so a full answer is expected. If this one is a 304 as well, `hasServers`
    // is still false and the format error below ends the fetch.
    auto second = request(self, accessToken, std::nullopt, check);
    response = co_await second;
  }
  if (response.statusCode == 304) {
    self->debugPrint("[VPN-CATALOG] fetch 304 hasUsableCachedServers=" + boolText(hasServers) +
                     " cachedServers=" + serverCount(cached.snapshot));
    if (!hasServers) throw FormatException("304 response without usable cached catalog");
    // The confirmed catalog is written again to renew its time: one that was an hour old counts as
    // new from this request on. The old tag is kept if the response brings none.
    auto persisting = _persistObservation(self, *cached.snapshot, operationGeneration,
                                          response.etag ? response.etag : cached.etag, fetchedAt,
                                          sessionGeneration);
    co_await persisting;
    co_return *cached.snapshot;
  }
  // An empty catalog is stored and returned too, but `usable` makes later calls treat it as no
  // cache.
  VpnCatalogSnapshot snapshot = VpnCatalogSnapshot::fromClient(response);
  self->debugPrint("[VPN-CATALOG] fetch 200 serverCount=" +
                   std::to_string(snapshot.servers().size()));
  auto persisting = _persistObservation(self, snapshot, operationGeneration, response.etag,
                                        fetchedAt, sessionGeneration);
  co_await persisting;
  co_return snapshot;
}

Future<ClientCatalogResponse> VpnCatalogRepository::request(Self self, std::string accessToken,
                                                            std::optional<std::string> etag,
                                                            std::function<void()> check) {
  std::exception_ptr failure;
  std::optional<ClientCatalogResponse> response;
  try {
    auto requesting = self->deps_.client->fetchVpnCatalog(accessToken, etag);
    response = co_await requesting;
  } catch (...) {
    failure = std::current_exception();
  }
  // A superseded fetch ends as superseded whatever the service answered.
  check();
  // A fetch that is still current passes the client's error on unchanged, since `fetchIfStaleNow`
  // inspects it to tell an unreachable service from a refusal.
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*response);
}

Future<VpnCatalogRepository::CachedForFetch> VpnCatalogRepository::readForFetch(
    Self self, std::function<void()> check) {
  check();
  CachedForFetch out;
  if (!self->cacheIgnored_) {
    auto readingCache = _readCache(self);
    out.snapshot = co_await readingCache;
    // Asked again because `_readCache` may just have found the snapshot invalid. Its tag must then
    // not be sent, or the service could confirm a catalog that is gone.
    if (!self->cacheIgnored_) {
      auto readingTag = _readStoredEtag(self);
      out.etag = co_await readingTag;
    }
  }
  check();
  co_return out;
}

Future<void> VpnCatalogRepository::deleteStoredEtag(Self self, std::function<void()> check) {
  // Checked right before the removal, so a superseded fetch does not delete a tag that a newer one
  // has stored.
  check();
  auto deleting = self->deps_.vault->remove(kCatalogEtagKey);
  co_await deleting;
}

// ---- writing the cache --------------------------------------------------------------------

Future<void> VpnCatalogRepository::_persistObservation(Self self, VpnCatalogSnapshot snapshot,
                                                       uint64_t operationGeneration,
                                                       std::optional<std::string> etag,
                                                       UtcMicros fetchedAt,
                                                       std::optional<uint64_t> sessionGeneration) {
  std::function<void()> check = [self, sessionGeneration, operationGeneration] {
    self->_checkCurrent(sessionGeneration, operationGeneration);
  };
  // The lambda captures copies, because it may run after the parameters of this call are gone.
  return self->_withStorage<void>(
      [self, snapshot, check, etag, fetchedAt] {
        return persistNow(self, snapshot, check, etag, fetchedAt);
      },
      sessionGeneration);
}

Future<void> VpnCatalogRepository::persistNow(Self self, VpnCatalogSnapshot snapshot,
                                              std::function<void()> check,
                                              std::optional<std::string> etag,
                                              UtcMicros fetchedAt) {
  std::exception_ptr failure;
  try {
    check();
    auto writing = _writeCache(self, snapshot, etag, fetchedAt);
    co_await writing;
    // A change during the write means the stored catalog may belong to a former session. Throwing
    // here leads to the wipe below.
    check();
    // The one place that makes the cache readable again, reached only after a complete write by a
    // fetch that is still current.
    self->cacheIgnored_ = false;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // `_deleteCatalogCache` logs its removal failures instead of throwing them, so the original
  // error is the one that reaches the caller.
  auto deleting = _deleteCatalogCache(self, "cancelled or failed catalog write");
  co_await deleting;
  std::rethrow_exception(failure);
}

Future<void> VpnCatalogRepository::_writeCache(Self self, VpnCatalogSnapshot snapshot,
                                               std::optional<std::string> etag,
                                               UtcMicros fetchedAt) {
  std::exception_ptr failure;
  try {
    auto writing = writeCacheKeys(self, std::move(snapshot), std::move(etag), fetchedAt);
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  auto deleting = _deleteCatalogCache(self, "failed catalog write");
  co_await deleting;
  std::rethrow_exception(failure);
}

Future<void> VpnCatalogRepository::writeCacheKeys(Self self, VpnCatalogSnapshot snapshot,
                                                  std::optional<std::string> etag,
                                                  UtcMicros fetchedAt) {
  auto& vault = *self->deps_.vault;
  // The time goes first and comes back last, so a half-written cache never reads as fresh.
  auto droppingTime = vault.remove(kCatalogFetchedAtKey);
  co_await droppingTime;
  // The old tag goes before the new snapshot is written. If the write stops in between, no old tag
  // is left beside a new catalog, where a later 304 would confirm the wrong content.
  auto droppingTag = vault.remove(kCatalogEtagKey);
  co_await droppingTag;
  auto writingSnapshot = vault.write(kCatalogSnapshotKey, snapshot.toText());
  co_await writingSnapshot;
  // A malformed tag is treated as none, so the next fetch asks for the full catalog.
  std::optional<std::string> tag = normalizedEtag(etag);
  auto storingTag = tag ? vault.write(kCatalogEtagKey, *tag) : vault.remove(kCatalogEtagKey);
  co_await storingTag;
  auto writingTime = vault.write(kCatalogFetchedAtKey, base::time::formatIso8601Utc(fetchedAt));
  co_await writingTime;
}

// ---- reading the cache --------------------------------------------------------------------

Future<std::optional<VpnCatalogSnapshot>> VpnCatalogRepository::readCache() {
  Self self = shared_from_this();
  return _withStorage<std::optional<VpnCatalogSnapshot>>([self] { return _readCache(self); });
}

Future<std::optional<VpnCatalogSnapshot>> VpnCatalogRepository::_readCache(Self self) {
  if (self->cacheIgnored_) co_return std::nullopt;
  auto reading = self->deps_.vault->read(kCatalogSnapshotKey);
  std::optional<std::string> text = co_await reading;
  // A missing or empty entry simply means no cache and does not trigger the wipe that unreadable
  // text does.
  if (!text || text->empty()) co_return std::nullopt;
  std::exception_ptr failure;
  try {
    co_return readCachedCatalog(*text);
  } catch (...) {
    failure = std::current_exception();
  }
  self->debugPrint("[VPN-CATALOG] dropping invalid cached catalog: " +
                   platform::errorClassName(failure));
  // Removes the tag and time as well, since both describe the catalog that could not be read.
  auto deleting = _deleteCatalogCache(self, "invalid cached catalog");
  co_await deleting;
  co_return std::nullopt;
}

Future<std::optional<std::string>> VpnCatalogRepository::_readStoredEtag(Self self) {
  auto reading = self->deps_.vault->read(kCatalogEtagKey);
  std::optional<std::string> stored = co_await reading;
  if (!stored) co_return std::nullopt;
  if (auto tag = normalizedEtag(stored)) co_return tag;
  self->debugPrint("[VPN-CATALOG] dropping invalid cached ETag");
  // Only the tag is dropped. The catalog stays usable, and the next request goes out
  // unconditionally.
  auto deleting = self->deps_.vault->remove(kCatalogEtagKey);
  co_await deleting;
  co_return std::nullopt;
}

Future<std::optional<UtcMicros>> VpnCatalogRepository::_readFetchedAt(Self self) {
  if (self->cacheIgnored_) co_return std::nullopt;
  auto reading = self->deps_.vault->read(kCatalogFetchedAtKey);
  std::optional<std::string> text = co_await reading;
  if (!text || text->empty()) co_return std::nullopt;
  std::optional<UtcMicros> fetchedAt = base::time::parseIso8601(*text);
  std::string dropped;
  if (!fetchedAt) {
    // The exception is built just for its class name in the log and is not thrown.
    dropped =
        "[VPN-CATALOG] dropping invalid fetched_at timestamp: " +
        platform::errorClassName(std::make_exception_ptr(FormatException("Invalid date format")));
  } else if (*fetchedAt > self->now() + kFutureFetchedAtTolerance) {
    dropped = "[VPN-CATALOG] dropping future fetched_at timestamp: " + *text;
  } else {
    co_return fetchedAt;
  }
  self->debugPrint(dropped);
  // Dropping only the time makes the catalog stale but keeps it as the fallback when the service
  // cannot be reached.
  auto deleting = self->deps_.vault->remove(kCatalogFetchedAtKey);
  co_await deleting;
  co_return std::nullopt;
}

Future<void> VpnCatalogRepository::_deleteCatalogCache(Self self, std::string reason) {
  // Set before the first wait, so a read that starts during the removals does not pick up a
  // half-deleted cache.
  self->cacheIgnored_ = true;
  // Each key is tried even if another fails. The time goes first, so a catalog left behind does
  // not read as fresh.
  for (const char* key : {kCatalogFetchedAtKey, kCatalogEtagKey, kCatalogSnapshotKey}) {
    std::exception_ptr failure;
    try {
      auto deleting = self->deps_.vault->remove(key);
      co_await deleting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->debugPrint("[VPN-CATALOG] failed to clear catalog cache (" + reason +
                       "): " + platform::errorClassName(failure));
    }
  }
}

Future<void> VpnCatalogRepository::clearCatalogCache() {
  // The counter and flag change at once, before the storage work starts: a running fetch is
  // cancelled at its next check, and reads stop using the cache even while the entries still
  // exist.
  ++operationGeneration_;
  cacheIgnored_ = true;
  inFlight_.reset();
  Self self = shared_from_this();
  return _withStorage<void>(
      [self] { return _deleteCatalogCache(self, "manual connection-state repair"); });
}

// ---- provider -----------------------------------------------------------------------------

const base::state::Provider<std::shared_ptr<VpnCatalogRepository>> vpnCatalogRepositoryProvider(
    "vpnCatalogRepositoryProvider", [](base::state::Ref& ref) {
      VpnCatalogRepository::Dependencies deps;
      deps.client = ref.watch(network::controlPlaneClientProvider);
      deps.vault = ref.watch(bootstrap::secureVaultProvider);
      deps.clock = ref.watch(bootstrap::clockProvider);
      deps.sessionRepository = ref.watch(session::sessionRepositoryProvider);
      auto repository = VpnCatalogRepository::create(std::move(deps));
      // Holders that still have the pointer after disposal get a cancellation from their next
      // fetch.
      ref.onDispose([repository] { repository->dispose(); });
      return repository;
    });

}  // namespace clientcore::vpn
