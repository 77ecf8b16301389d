/*
 * Serves the client update manifest from a vault cache or the control plane, and keeps two small
 * records beside it: the ignored version and the time an update was first seen. getOrRefresh()
 * joins a running fetch, else reads the cache, else fetches and stores the result. The in-flight
 * table shares fetches per channel, client version and platform, while a generation counter,
 * raised by each new fetch and each clear, keeps outdated work from touching the cache. Manifest
 * writes and removals go through one queue. Vault failures are printed and treated as missing
 * data, but a failed fetch reaches the caller.
 */
#include "client/src/features/updates/application/client_update_manifest_repository.h"

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"

namespace clientcore::updates {

namespace {

using base::async::Future;
using base::json::Json;
using Entry = ClientUpdateManifestCacheEntry;

// Applied to both stored and requested names, so " Stable " and "stable" are the same channel.
std::string lowerTrimmed(std::string_view s) {
  return base::text::asciiLower(base::text::trimSpace(s));
}

// "[CLIENT-UPDATE] <what>: <type>": the failure's type only, never its message.
void printFailure(std::string_view what, std::exception_ptr error) {
  platform::consolePrint("[CLIENT-UPDATE] " + std::string(what) + ": " +
                         platform::errorTypeName(error));
}

// The result refers into `json`, so it is valid only while that document lives unchanged. Text
// made of spaces passes; only a missing, non-string or empty value throws.
const std::string& requiredText(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    throw base::async::FormatException(std::string(key) + " is required");
  }
  return it->get_ref<const std::string&>();
}

}  // namespace

// The schema is checked first, so a document of another format is refused before its fields are
// interpreted. Bad fields throw FormatException, which the cache reader turns into a cache miss.
Entry Entry::fromJson(const Json& json) {
  auto schema = json.find("schema");
  if (schema == json.end() || !schema->is_string() ||
      schema->get_ref<const std::string&>() != kClientUpdateCacheSchema) {
    throw base::async::FormatException("unsupported cache schema");
  }
  auto manifest = json.find("manifest");
  if (manifest == json.end() || !manifest->is_object()) {
    throw base::async::FormatException("manifest is required");
  }
  Entry entry;
  entry.platform = requiredText(json, "platform");
  entry.channel = requiredText(json, "channel");
  entry.clientVersion = requiredText(json, "clientVersion");
  entry.manifest = network::ClientUpdateManifestResponse::fromJson(*manifest);
  const auto fetchedAt = base::time::parseIso8601(requiredText(json, "fetchedAt"));
  if (!fetchedAt) throw base::async::FormatException("Invalid date format");
  entry.fetchedAt = *fetchedAt;
  // The flag is not part of the document: whatever is decoded here came from storage.
  entry.fromCache = true;
  return entry;
}

// Leaves out `fromCache`, which describes how an entry was obtained, and writes the keys that
// fromJson() requires.
Json Entry::toJson() const {
  Json out = Json::object();
  out["schema"] = kClientUpdateCacheSchema;
  out["platform"] = platform;
  out["channel"] = channel;
  out["clientVersion"] = clientVersion;
  out["fetchedAt"] = base::time::formatIso8601Utc(fetchedAt);
  out["manifest"] = manifest.toJson();
  return out;
}

// Not a plain copy: the result is always marked as cached, whatever the source said.
Entry Entry::copyWith() const {
  Entry copy = *this;
  copy.fromCache = true;
  return copy;
}

bool Entry::isStale(base::time::UtcMicros now, std::chrono::microseconds ttl) const {
  // A fetch time in the future means the clock was set back. The age would be negative and the
  // entry would otherwise stay fresh until the clock caught up.
  if (fetchedAt > now) return true;
  // The limit itself counts as stale: with a ttl of 60 minutes, an entry from 10:00 is fresh at
  // 10:59 and stale at 11:00. A ttl of zero forces a fetch unless one is already running.
  return now - fetchedAt >= ttl;
}

ClientUpdateManifestRepository::ClientUpdateManifestRepository(
    std::shared_ptr<network::ControlPlaneClient> client,
    std::shared_ptr<secure_storage::SecureVault> vault,
    std::shared_ptr<const base::time::Clock> clock)
    : _client(std::move(client)), _vault(std::move(vault)), _clock(std::move(clock)) {}

ClientUpdateManifestRepository::Self ClientUpdateManifestRepository::_internal(
    std::shared_ptr<network::ControlPlaneClient> client,
    std::shared_ptr<secure_storage::SecureVault> vault,
    std::shared_ptr<const base::time::Clock> clock) {
  // The object must be owned by a shared_ptr from the start, because the public methods call
  // shared_from_this().
  return Self(
      new ClientUpdateManifestRepository(std::move(client), std::move(vault), std::move(clock)));
}

base::time::UtcMicros ClientUpdateManifestRepository::now() const {
  // The clock may tick finer than a microsecond; flooring never yields a time later than the
  // reading.
  return std::chrono::floor<std::chrono::microseconds>(_clock->now());
}

// Channel and platform are compared without regard to ASCII case, but the client version is only
// trimmed.
ClientUpdateManifestIdentity ClientUpdateManifestRepository::_identity(
    std::string_view channel, std::string_view platform) const {
  return ClientUpdateManifestIdentity{lowerTrimmed(channel),
                                      std::string(base::text::trimSpace(network::kClientVersion)),
                                      lowerTrimmed(platform)};
}

Future<std::optional<Entry>> ClientUpdateManifestRepository::readCacheFor(std::string channel,
                                                                          std::string platform) {
  // The coroutine receives the owning pointer and the strings by value, so they stay alive while
  // it is suspended, even if the caller lets go of the repository.
  return readCacheFrom(shared_from_this(), std::move(channel), std::move(platform));
}

Future<std::optional<Entry>> ClientUpdateManifestRepository::readCacheFrom(Self self,
                                                                           std::string channel,
                                                                           std::string platform) {
  // Taken before the first wait, so that a fetch or clear starting during the read can be noticed
  // afterwards.
  const uint64_t generation = self->_generation;
  std::optional<std::string> raw;
  try {
    // Waits for queued writes and removals, so the read does not return a document that is about
    // to be replaced or deleted.
    Future<void> settled = self->_cacheMutationTail.idle();
    co_await settled;
    Future<std::optional<std::string>> reading =
        self->_vault->read(std::string(kClientUpdateManifestCacheKey));
    raw = co_await reading;
  } catch (...) {
    printFailure("failed to read manifest cache", std::current_exception());
    co_return std::nullopt;
  }
  // If the generation moved, the text may predate a clear or a newer fetch, so it counts as a
  // miss. Empty text is a miss too, without a printed failure.
  if (self->_generation != generation || !raw || raw->empty()) co_return std::nullopt;
  try {
    auto decoded = base::json::parse(*raw);
    if (!decoded.ok()) throw base::async::FormatException(decoded.error().message());
    if (!decoded->is_object()) co_return std::nullopt;
    Entry entry = Entry::fromJson(*decoded);
    const ClientUpdateManifestIdentity wanted = self->_identity(channel, platform);
    // One vault key holds one document for all identities, so it may belong to another channel or
    // platform. After an app update from 1.4 to 1.5 the version differs and the old manifest is
    // not served.
    if (lowerTrimmed(entry.platform) != wanted.platform ||
        lowerTrimmed(entry.channel) != wanted.channel ||
        base::text::trimSpace(entry.clientVersion) != wanted.clientVersion) {
      co_return std::nullopt;
    }
    co_return entry.copyWith();
  } catch (const base::async::FormatException&) {
    // Discarding means the caller gets nothing; the stored text stays in the vault until a later
    // write or clear replaces or removes it.
    printFailure("corrupt manifest cache discarded", std::current_exception());
  } catch (...) {
    printFailure("invalid manifest cache discarded", std::current_exception());
  }
  co_return std::nullopt;
}

Future<Entry> ClientUpdateManifestRepository::getOrRefresh(std::string channel,
                                                           std::string platform,
                                                           std::chrono::microseconds ttl) {
  return getOrRefreshFrom(shared_from_this(), std::move(channel), std::move(platform), ttl);
}

Future<Entry> ClientUpdateManifestRepository::getOrRefreshFrom(Self self, std::string channel,
                                                               std::string platform,
                                                               std::chrono::microseconds ttl) {
  const ClientUpdateManifestIdentity identity = self->_identity(channel, platform);
  // A running fetch is joined before the cache is looked at, so its result is returned whatever
  // the ttl.
  if (auto it = self->_inFlight.find(identity); it != self->_inFlight.end()) {
    Future<Entry> running = it->second;
    co_return co_await running;
  }
  Future<std::optional<Entry>> reading = self->readCacheFor(channel, platform);
  const std::optional<Entry> stored = co_await reading;
  // Checked again because another caller may have started a fetch during the read. That fetch
  // raised the generation, so `stored` is probably empty and joining it is the right source.
  if (auto it = self->_inFlight.find(identity); it != self->_inFlight.end()) {
    Future<Entry> running = it->second;
    co_return co_await running;
  }
  // The clock is read after the wait, so time spent on the vault counts towards the entry's age.
  if (stored && !stored->isStale(self->now(), ttl)) co_return stored->copyWith();
  Future<Entry> fetching = self->fetchAndCache(channel, platform);
  co_return co_await fetching;
}

Future<Entry> ClientUpdateManifestRepository::fetchAndCache(std::string channel,
                                                            std::string platform) {
  const ClientUpdateManifestIdentity identity = _identity(channel, platform);
  // Callers that force a refresh share a running fetch as well. There is no suspension between
  // this lookup and the insert below, so two callers on the loop cannot both start one.
  if (auto it = _inFlight.find(identity); it != _inFlight.end()) return it->second;
  // The counter is shared by all identities because they share one document. If "stable" starts as
  // 5 and "beta" as 6, a late "stable" answer finds 6 and is not stored, though its own callers
  // still receive it.
  const uint64_t generation = ++_generation;
  // Taken before the request, so the age includes the time on the network and an entry never looks
  // newer than its data.
  const base::time::UtcMicros fetchedAt = now();
  Future<Entry> fetch = _fetchAndPersist(shared_from_this(), identity, generation, fetchedAt);
  _inFlight.insert_or_assign(identity, fetch);
  // Completion callbacks run on a later turn, so the entry is in place before it is removed.
  std::weak_ptr<ClientUpdateManifestRepository> weak = weak_from_this();
  // The weak pointer keeps this callback from prolonging the repository's life.
  fetch.onComplete([weak, identity, fetch] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->_inFlight.find(identity);
    // After a clear, a newer fetch may stand under the same identity. Comparing the futures stops
    // the older one from removing it on completion.
    if (it != self->_inFlight.end() && it->second == fetch) self->_inFlight.erase(it);
  });
  return fetch;
}

Future<Entry> ClientUpdateManifestRepository::_fetchAndPersist(
    Self self, ClientUpdateManifestIdentity identity, uint64_t generation,
    base::time::UtcMicros fetchedAt) {
  Future<network::ClientUpdateManifestResponse> fetching =
      self->_client->fetchClientUpdateManifest(identity.channel, identity.platform);
  // Outside any try block: a failed fetch goes to everyone waiting, and the stored document is
  // left as it was.
  network::ClientUpdateManifestResponse manifest = co_await fetching;
  // Positional, so the order must follow the struct: platform comes first here, whereas the
  // identity starts with the channel. The final false marks the entry as freshly fetched.
  Entry entry{identity.platform,   identity.channel, identity.clientVersion,
              std::move(manifest), fetchedAt,        false};
  std::string document = base::json::writeCompact(entry.toJson());
  // The generation is compared when the queued action runs, not when it is queued, so a clear or
  // newer fetch that starts while it waits still prevents the write.
  Future<void> persisting = self->_mutateCache([self, generation, document]() -> Future<void> {
    // A newer fetch or a clear has started: the document is theirs.
    if (self->_generation != generation) return Future<void>::ready();
    return self->_vault->write(std::string(kClientUpdateManifestCacheKey), document);
  });
  // Callers get the entry only once the write has settled, but a failed write costs them nothing
  // except the cached copy.
  try {
    co_await persisting;
  } catch (...) {
    printFailure("failed to persist manifest cache", std::current_exception());
  }
  co_return entry;
}

// Only the manifest document goes through this queue; the ignored version and first-detected
// records have their own keys and are written directly.
Future<void> ClientUpdateManifestRepository::_mutateCache(std::function<Future<void>()> action) {
  return _cacheMutationTail.enqueue<void>(std::move(action));
}

Future<std::optional<std::string>> ClientUpdateManifestRepository::readIgnoredVersion() {
  return readIgnoredFrom(shared_from_this());
}

Future<std::optional<std::string>> ClientUpdateManifestRepository::readIgnoredFrom(Self self) {
  std::optional<std::string> raw;
  try {
    Future<std::optional<std::string>> reading =
        self->_vault->read(std::string(kClientUpdateIgnoredVersionKey));
    raw = co_await reading;
  } catch (...) {
    // A failed read looks to the caller like no ignored version, so an update that was ignored may
    // be offered again.
    printFailure("failed to read ignored update version", std::current_exception());
    co_return std::nullopt;
  }
  if (!raw) co_return std::nullopt;
  std::string trimmed(base::text::trimSpace(*raw));
  // Stored text of spaces alone also means that no version is ignored.
  if (trimmed.empty()) co_return std::nullopt;
  co_return trimmed;
}

Future<bool> ClientUpdateManifestRepository::ignoreVersion(std::string version) {
  return ignoreFrom(shared_from_this(), std::move(version));
}

// Keeps a single version: ignoring 1.6 replaces an earlier 1.5. The result is false for blank
// input and for a failed write, so true means the choice was stored.
Future<bool> ClientUpdateManifestRepository::ignoreFrom(Self self, std::string version) {
  const std::string trimmed(base::text::trimSpace(version));
  if (trimmed.empty()) co_return false;
  try {
    Future<void> writing =
        self->_vault->write(std::string(kClientUpdateIgnoredVersionKey), trimmed);
    co_await writing;
  } catch (...) {
    printFailure("failed to persist ignored update version", std::current_exception());
    co_return false;
  }
  co_return true;
}

Future<std::optional<base::time::UtcMicros>>
ClientUpdateManifestRepository::readOrRecordFirstDetectedAt(std::string version) {
  return firstDetectedFrom(shared_from_this(), std::move(version));
}

Future<std::optional<base::time::UtcMicros>> ClientUpdateManifestRepository::firstDetectedFrom(
    Self self, std::string version) {
  const std::string trimmed(base::text::trimSpace(version));
  // Without a version there is nothing to date, so neither the vault nor the clock is touched.
  if (trimmed.empty()) co_return std::nullopt;
  std::optional<std::string> raw;
  try {
    Future<std::optional<std::string>> reading =
        self->_vault->read(std::string(kClientUpdateFirstDetectedKey));
    raw = co_await reading;
  } catch (...) {
    // No return here: after a failed read the code goes on as if nothing was recorded and writes a
    // new time.
    printFailure("failed to read first-detected update timestamp", std::current_exception());
  }
  if (raw) {
    // Uses the parse result instead of exceptions, so malformed text simply falls through to a new
    // record.
    auto decoded = base::json::parse(*raw);
    if (decoded.ok() && decoded->is_object()) {
      auto recorded = decoded->find("version");
      auto detectedAt = decoded->find("detectedAt");
      // The record belongs to one version. If it says 1.5 and the caller asks about 1.6, it does
      // not match and is overwritten with the current time; asking about 1.5 again would then
      // start afresh.
      if (recorded != decoded->end() && recorded->is_string() &&
          base::text::trimSpace(recorded->get_ref<const std::string&>()) == trimmed &&
          detectedAt != decoded->end() && detectedAt->is_string()) {
        if (auto at = base::time::parseIso8601(detectedAt->get_ref<const std::string&>())) {
          co_return *at;
        }
      }
    }
  }
  // One reading of the clock serves both the record and the result.
  const base::time::UtcMicros now = self->now();
  Json record = Json::object();
  record["version"] = trimmed;
  record["detectedAt"] = base::time::formatIso8601Utc(now);
  try {
    Future<void> writing = self->_vault->write(std::string(kClientUpdateFirstDetectedKey),
                                               base::json::writeCompact(record));
    co_await writing;
  } catch (...) {
    // The caller still gets a time, but with nothing stored the next call for this version starts
    // again from its own.
    printFailure("failed to persist first-detected update timestamp", std::current_exception());
  }
  co_return now;
}

Future<void> ClientUpdateManifestRepository::clearCache() { return clearFrom(shared_from_this()); }

Future<void> ClientUpdateManifestRepository::clearFrom(Self self) {
  // Raised before the removal is queued, so a write still waiting is skipped and a read in
  // progress returns nothing. A write that has already begun is followed by the removal in the
  // queue.
  ++self->_generation;
  // Running fetches go on, but are no longer shared with new callers nor stored.
  self->_inFlight.clear();
  Future<void> deleting = self->_mutateCache([self]() -> Future<void> {
    return self->_vault->remove(std::string(kClientUpdateManifestCacheKey));
  });
  try {
    co_await deleting;
  } catch (...) {
    // The returned future completes normally even when the removal failed, so a caller cannot tell
    // from it whether the document is gone.
    printFailure("failed to clear manifest cache", std::current_exception());
  }
}

// Running fetches, the generation and the queue belong to one repository object, so callers share
// them only when they get the same instance from this provider.
const base::state::Provider<std::shared_ptr<ClientUpdateManifestRepository>>
    clientUpdateManifestRepositoryProvider(
        "clientUpdateManifestRepositoryProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<ClientUpdateManifestRepository> {
          auto client = ref.watch(network::controlPlaneClientProvider);
          auto vault = ref.watch(bootstrap::secureVaultProvider);
          auto clock = ref.watch(bootstrap::clockProvider);
          return ClientUpdateManifestRepository::_internal(std::move(client), std::move(vault),
                                                           std::move(clock));
        });

}  // namespace clientcore::updates
