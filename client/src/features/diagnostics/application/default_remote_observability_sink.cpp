/*
 * Keeps diagnostics events in the vault and sends them oldest first, as long as the user consents
 * and a usable session exists. Recording, flushing and clearing are steps on one serial queue, so
 * no two of them read and rewrite the stored list at the same time. A record step stores its event
 * and then runs the same flush as an explicit one: reload the list, get a session, send until the
 * first failure, write back what is left. The providers at the end wire the sink to the
 * control-plane client, the session repository, the settings and the vault.
 */
#include "client/src/features/diagnostics/application/default_remote_observability_sink.h"

#include <set>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::diagnostics {

using base::async::Future;
using base::json::Json;
using network::ClientObservabilityEvent;
using session::SessionRecord;

namespace {

base::time::UtcMicros nowUtc(const base::time::Clock& clock) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now());
}

// The session repository as the sink's session source.
class RepositorySessionSource final : public ObservabilitySessionSource {
 public:
  explicit RepositorySessionSource(std::shared_ptr<session::SessionRepository> repository)
      : repository_(std::move(repository)) {}
  Future<std::optional<SessionRecord>> restore() override { return repository_->restore(); }
  Future<SessionRecord> refreshAndPersist() override { return refreshNow(repository_); }

 private:
  // Static, with the repository passed by value, so the coroutine frame holds its own reference
  // and a running refresh does not depend on the source object still existing.
  static Future<SessionRecord> refreshNow(std::shared_ptr<session::SessionRepository> repository) {
    Future<session::RefreshAnswer> refreshing = repository->refresh();
    session::RefreshAnswer answer = co_await refreshing;
    Future<SessionRecord> persisting = repository->persistRefreshedSession(answer);
    co_return co_await persisting;
  }
  std::shared_ptr<session::SessionRepository> repository_;
};

}  // namespace

DefaultRemoteObservabilitySink::DefaultRemoteObservabilitySink(Dependencies dependencies)
    : d_(std::move(dependencies)) {}

Future<bool> DefaultRemoteObservabilitySink::record(
    network::ClientObservabilityFailureClass failureClass,
    network::ClientObservabilityEventKind kind, network::ClientObservabilityPhase phase) {
  // The queued step owns the sink through this pointer, so waiting work survives the caller
  // dropping its reference; the sink must already be held by a shared_ptr. Steps call flushQueue
  // and clearQueue directly, because awaiting flush() or clearPending() inside a step would wait
  // for a turn behind the step itself.
  auto self = shared_from_this();
  return chain_.enqueue<bool>(
      [self, failureClass, kind, phase] { return recordStep(self, failureClass, kind, phase); });
}

Future<void> DefaultRemoteObservabilitySink::flush() {
  auto self = shared_from_this();
  return chain_.enqueue<void>([self] { return flushSwallowing(self); });
}

// Absorbs what flushQueue can still throw, such as a failed consent read or vault write. Failed
// sends are handled inside flushQueue and do not reach this catch.
Future<void> DefaultRemoteObservabilitySink::flushSwallowing(
    std::shared_ptr<DefaultRemoteObservabilitySink> self) {
  try {
    Future<void> flushing = flushQueue(self);
    co_await flushing;
  } catch (...) {  // flush never fails
  }
}

Future<void> DefaultRemoteObservabilitySink::clearPending() {
  auto self = shared_from_this();
  return chain_.enqueue<void>([self] { return self->clearQueue(); });
}

Future<void> DefaultRemoteObservabilitySink::clearQueue() {
  return d_.vault->remove(kClientObservabilityQueueKey);
}

// True means the event was stored and the flush ran through, not that anything was sent: without a
// session the result is still true. False covers missing consent and any exception, including one
// from the flush after the event was already stored.
Future<bool> DefaultRemoteObservabilitySink::recordStep(
    std::shared_ptr<DefaultRemoteObservabilitySink> self,
    network::ClientObservabilityFailureClass failureClass,
    network::ClientObservabilityEventKind kind, network::ClientObservabilityPhase phase) {
  try {
    Future<bool> consent = self->d_.settings->readDiagnosticsConsent();
    if (!co_await consent) {
      Future<void> clearing = self->clearQueue();
      co_await clearing;
      co_return false;
    }
    ClientObservabilityEvent built;
    built.eventId = self->d_.eventId();
    built.eventKind = kind;
    built.occurredAt = nowUtc(*self->d_.clock);
    built.phase = phase;
    built.failureClass = failureClass;
    // What is stored is what the strict reader gives back.
    ClientObservabilityEvent event = ClientObservabilityEvent::fromJson(built.toJson());
    Future<std::vector<ClientObservabilityEvent>> loading = loadQueue(self);
    std::vector<ClientObservabilityEvent> queue = co_await loading;
    queue.push_back(std::move(event));
    if (queue.size() > kClientObservabilityQueueLimit) {
      // Drops from the front, so the oldest events go first: with 21 queued, one is erased and the
      // new event stays at the back. The size check above is needed because stepping 20 back from
      // the end of a shorter list would pass its beginning.
      queue.erase(queue.begin(), queue.end() - kClientObservabilityQueueLimit);
    }
    // Stored before sending, since flushQueue reads its events from the vault and not from this
    // vector. The event also stays in storage if the send fails.
    Future<void> storing = self->persistQueue(queue);
    co_await storing;
    Future<void> flushing = flushQueue(self);
    co_await flushing;
    co_return true;
  } catch (...) {
    co_return false;
  }
}

Future<std::vector<ClientObservabilityEvent>> DefaultRemoteObservabilitySink::loadQueue(
    std::shared_ptr<DefaultRemoteObservabilitySink> self) {
  // This read is outside the try, so a vault that fails to answer raises an error to the caller
  // and does not cause the stored queue to be deleted.
  Future<std::optional<std::string>> reading = self->d_.vault->read(kClientObservabilityQueueKey);
  std::optional<std::string> stored = co_await reading;
  std::vector<ClientObservabilityEvent> out;
  if (!stored) co_return out;
  // Carries the failure out of the catch block, because C++ does not allow co_await inside a
  // handler and the deletion has to be awaited.
  bool unreadable = false;
  try {
    auto parsed = base::json::parse(*stored);
    if (!parsed) throw base::async::FormatException("Client observability queue must be a list");
    if (!parsed->is_array()) {
      throw base::async::FormatException("Client observability queue must be a list");
    }
    const auto cutoff = nowUtc(*self->d_.clock) - kClientObservabilityMaxAge;
    std::set<std::string> ids;
    for (const Json& entry : *parsed) {
      if (!entry.is_object()) {
        throw base::async::FormatException("Client observability queue entries must be objects");
      }
      ClientObservabilityEvent event = ClientObservabilityEvent::fromJson(entry);
      // An event exactly 604800 seconds old equals the cutoff and is kept; one second older is
      // dropped. Age is tested first, so an expired event does not reserve its id, and among fresh
      // events with one id the first wins.
      if (event.occurredAt < cutoff || !ids.insert(event.eventId).second) continue;
      out.push_back(std::move(event));
    }
  } catch (...) {
    unreadable = true;
  }
  if (unreadable) {
    // A stored queue that cannot be read is deleted, not repaired.
    Future<void> clearing = self->clearQueue();
    co_await clearing;
    // Entries ahead of the bad one were already collected; they are dropped too, so the result
    // matches the emptied storage.
    out.clear();
  }
  co_return out;
}

// An empty list removes the key instead of storing "[]". The JSON text is built before the
// function returns, so the caller's vector is not read later.
Future<void> DefaultRemoteObservabilitySink::persistQueue(
    const std::vector<ClientObservabilityEvent>& events) {
  if (events.empty()) return clearQueue();
  Json list = Json::array();
  for (const auto& e : events) list.push_back(e.toJson());
  return d_.vault->write(kClientObservabilityQueueKey, base::json::writeCompact(list));
}

Future<std::optional<SessionRecord>> DefaultRemoteObservabilitySink::authenticatedSessionOrNull(
    std::shared_ptr<DefaultRemoteObservabilitySink> self) {
  try {
    Future<std::optional<SessionRecord>> restoring = self->d_.sessions->restore();
    std::optional<SessionRecord> record = co_await restoring;
    if (!record) co_return std::nullopt;
    const auto now = nowUtc(*self->d_.clock);
    // Checked before the access token: once the refresh token has run out, even a still valid
    // access token is not used.
    if (record->refreshExpiresAt <= now) co_return std::nullopt;
    // With 300 seconds or less left the session is refreshed first; with 301 it is used as it is.
    // A failed refresh ends in the catch below and counts as no session.
    if (record->accessExpiresAt <= now + kClientObservabilityRefreshLead) {
      Future<SessionRecord> refreshing = self->d_.sessions->refreshAndPersist();
      record = co_await refreshing;
    }
    co_return record;
  } catch (...) {
    co_return std::nullopt;
  }
}

Future<void> DefaultRemoteObservabilitySink::flushQueue(
    std::shared_ptr<DefaultRemoteObservabilitySink> self) {
  Future<bool> consent = self->d_.settings->readDiagnosticsConsent();
  if (!co_await consent) {
    Future<void> clearing = self->clearQueue();
    co_await clearing;
    co_return;
  }
  Future<std::vector<ClientObservabilityEvent>> loading = loadQueue(self);
  std::vector<ClientObservabilityEvent> queue = co_await loading;
  // Also reached when the stored events were all too old, in which case the key still exists and
  // has to be removed.
  if (queue.empty()) {
    Future<void> clearing = self->clearQueue();
    co_await clearing;
    co_return;
  }
  Future<std::optional<SessionRecord>> sessionFuture = authenticatedSessionOrNull(self);
  std::optional<SessionRecord> session = co_await sessionFuture;
  if (!session) {
    // Expired and repeated events are gone from storage too; nothing is sent.
    Future<void> storing = self->persistQueue(queue);
    co_await storing;
    co_return;
  }
  size_t sent = 0;
  // Stops at the first failure to keep the order. With three events and a failing second one, sent
  // ends at 1 and the second and third are written back. Storage is rewritten only after the loop,
  // so an interruption before that leaves events already sent in the queue, to be sent again under
  // the same id.
  for (; sent < queue.size(); ++sent) {
    bool ok = true;
    try {
      Future<void> sending =
          self->d_.transport->sendClientObservabilityEvent(session->accessToken, queue[sent]);
      co_await sending;
    } catch (...) {
      ok = false;
    }
    if (!ok) break;
  }
  std::vector<ClientObservabilityEvent> rest(queue.begin() + static_cast<std::ptrdiff_t>(sent),
                                             queue.end());
  Future<void> storing = self->persistQueue(rest);
  co_await storing;
}

std::string newObservabilityEventId() {
  auto bytes = base::crypto::randomBytes(16);
  if (!bytes) throw std::runtime_error("secure random source unavailable");
  auto& b = *bytes;
  // Only the upper bits are replaced: 0xab becomes 0x4b here, and 0xff in byte 8 becomes 0xbf. In
  // the hex text these are the digits at index 12 and 16.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return base::crypto::hexEncode(b.data(), b.size());
}

const base::state::Provider<std::shared_ptr<network::ClientObservabilityTransport>>
    clientObservabilityTransportProvider(
        "clientObservabilityTransportProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<network::ClientObservabilityTransport> {
          auto client = ref.watch(network::controlPlaneClientProvider);
          auto transport = std::dynamic_pointer_cast<network::ClientObservabilityTransport>(client);
          // The cast gives null when the client does not also implement the transport interface;
          // throwing here keeps a null transport out of the sink.
          if (!transport) throw std::runtime_error("control-plane client sends no events");
          return transport;
        });

const base::state::Provider<std::shared_ptr<RemoteObservabilitySink>>
    remoteObservabilitySinkProvider(
        "remoteObservabilitySinkProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<RemoteObservabilitySink> {
          DefaultRemoteObservabilitySink::Dependencies d;
          d.transport = ref.watch(clientObservabilityTransportProvider);
          d.sessions = std::make_shared<RepositorySessionSource>(
              ref.watch(session::sessionRepositoryProvider));
          d.settings = ref.watch(settings::settingsRepositoryProvider);
          d.vault = ref.watch(bootstrap::secureVaultProvider);
          d.clock = ref.watch(bootstrap::clockProvider);
          d.eventId = newObservabilityEventId;
          return std::make_shared<DefaultRemoteObservabilitySink>(std::move(d));
        });

}  // namespace clientcore::diagnostics
