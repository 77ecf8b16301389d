/*
 * Runs the manifest repository against scripted HTTP answers, an in-memory vault and a clock that
 * moves only when a test moves it. Each test builds its own world, queues answers or seeds the
 * vault before the call that needs them, and settles the returned futures before reading their
 * values. Results are then checked against what the world recorded: the request count, the printed
 * lines, the vault's contents and its log of operations. Where the order of overlapping work
 * matters, a delayed answer or a held vault write fixes it.
 */
#include "client/src/features/updates/application/client_update_manifest_repository.h"

#include <gtest/gtest.h>

#include "client/src/features/updates/application/testing/update_test_support.h"

namespace clientcore::updates {
namespace {

using base::net::http::testing::ScriptedAnswer;
using secure_storage::fakes::InMemorySecureVault;
using testing::kManifestUrl;
using testing::manifestAnswer;
using testing::manifestJson;
using Op = InMemorySecureVault::Op;
using Entry = ClientUpdateManifestCacheEntry;

// Spelled out instead of taken from the header's constant, so changing the key there fails here; a
// build with another key would not find the document an earlier build stored.
constexpr char kCacheKey[] = "vt_client_update_manifest_cache";
constexpr char kVaultError[] = "secure_storage::SecureStorageException";
// The address has the platform before the channel, while fetchAndCache takes the channel first.
constexpr char kBetaUrl[] = "https://api.vantorell.app/v1/client/updates/linux/beta";

class RepositoryWorld : public testing::UpdateWorld {
 public:
  // The base is constructed before this body runs, so make() finds the client, vault and clock in
  // place.
  RepositoryWorld() { manifests = make(); }
  // Another repository over the same client, vault and clock. It has no running fetches of its
  // own, so what it knows of earlier work comes from the vault.
  std::shared_ptr<ClientUpdateManifestRepository> make() {
    return ClientUpdateManifestRepository::_internal(client, vault, clock);
  }
  // Rounded down to the microseconds that entries carry, so that fetch times can be compared for
  // equality.
  base::time::UtcMicros now() const {
    return std::chrono::floor<std::chrono::microseconds>(clock->now());
  }
  // A document as the repository writes it, for the given identity and fetch time.
  std::string document(base::time::UtcMicros fetchedAt, const std::string& version = "0.3.11",
                       const std::string& platform = "linux") {
    // Filled by position: platform, channel, clientVersion, manifest, fetchedAt, fromCache. The
    // first three are strings, so swapping them would still compile.
    Entry e{platform,  "stable",
            version,   network::ClientUpdateManifestResponse::fromJson(manifestJson()),
            fetchedAt, false};
    return base::json::writeCompact(e.toJson());
  }

  std::shared_ptr<ClientUpdateManifestRepository> manifests;
};

TEST(ClientUpdateManifestRepository, ConcurrentFetchesOfOneIdentityShareOneRequest) {
  RepositoryWorld w;
  auto slow = manifestAnswer();
  // Holds the answer back for a second, so the first fetch is still running when the second one
  // starts.
  slow.headDelay = std::chrono::seconds(1);
  w.http->enqueue(kManifestUrl, slow);
  auto first = w.manifests->fetchAndCache("stable", "linux");
  // Both spellings come down to stable and linux once trimmed and lower-cased, which makes this
  // the identity of the first call.
  auto second = w.manifests->fetchAndCache(" Stable", "Linux ");
  // Compared while neither has finished, so this is about sharing the running fetch and not about
  // two equal entries.
  EXPECT_TRUE(first == second);
  w.settle(first);
  ASSERT_EQ(testing::failureOf(second), "ok");
  EXPECT_EQ(w.manifestRequests(), 1u);
  EXPECT_FALSE(second.value().fromCache);
  EXPECT_EQ(second.value().platform, "linux");
  EXPECT_EQ(second.value().fetchedAt, w.now()) << "taken before the request was sent";
}

TEST(ClientUpdateManifestRepository, AFailedFetchIsForgottenSoTheNextOneAsksAgain) {
  RepositoryWorld w;
  // Answers for one address are used in the order they were queued: the 404 goes to the first
  // fetch, the manifest to the second.
  w.http->enqueue(kManifestUrl, ScriptedAnswer::json(404, R"({"code":"NOT_FOUND"})"));
  w.http->enqueue(kManifestUrl, manifestAnswer());
  auto failed = w.settle(w.manifests->fetchAndCache("stable", "linux"));
  EXPECT_EQ(testing::failureOf(failed), "clientcore::network::ControlPlaneException");
  auto next = w.settle(w.manifests->fetchAndCache("stable", "linux"));
  EXPECT_EQ(testing::failureOf(next), "ok");
  // Had the failed future stayed in the map of running fetches, the second call would have been
  // handed the old error and the count would be 1.
  EXPECT_EQ(w.manifestRequests(), 2u);
  EXPECT_FALSE(w.vault->value(kCacheKey).value_or("").empty());
}

TEST(ClientUpdateManifestRepository, TheLastStartedFetchOwnsTheStoredDocument) {
  RepositoryWorld w;
  auto slow = manifestAnswer();
  // Stable starts first but answers last, so its result arrives when beta's document is already
  // stored.
  slow.headDelay = std::chrono::seconds(2);
  w.http->enqueue(kManifestUrl, slow);
  auto beta = manifestJson();
  beta["channel"] = "beta";
  w.http->enqueue(kBetaUrl, ScriptedAnswer::json(200, beta.dump()));
  auto a = w.manifests->fetchAndCache("stable", "linux");
  auto b = w.manifests->fetchAndCache("beta", "linux");
  // Settled before the stable fetch, so a late write by stable would replace beta's document: all
  // identities share the one key.
  w.settle(b);
  w.settle(a);
  ASSERT_EQ(testing::failureOf(a), "ok");
  // Losing the stored document takes nothing from the caller, who still gets the stable entry.
  EXPECT_EQ(a.value().channel, "stable");
  auto stored = base::json::Json::parse(*w.vault->value(kCacheKey));
  EXPECT_EQ(stored["channel"], "beta");
}

TEST(ClientUpdateManifestRepository, ClearDuringAFetchKeepsItsAnswerButNotItsDocument) {
  RepositoryWorld w;
  auto slow = manifestAnswer();
  slow.headDelay = std::chrono::seconds(1);
  w.http->enqueue(kManifestUrl, slow);
  // A second answer is needed because the fetch after the clear does not join the running one and
  // sends its own request.
  w.http->enqueue(kManifestUrl, manifestAnswer());
  auto running = w.manifests->fetchAndCache("stable", "linux");
  auto clearing = w.manifests->clearCache();
  auto second = w.manifests->fetchAndCache("stable", "linux");
  // The identity is the same for both; only the clear between them keeps them apart.
  EXPECT_FALSE(running == second);
  w.settle(running);
  w.settle(second);
  w.settle(clearing);
  EXPECT_EQ(testing::failureOf(running), "ok");
  EXPECT_EQ(w.manifestRequests(), 2u);
  // Only the fetch started after the clear wrote the document.
  size_t writes = 0;
  // A logged operation starts with its verb, a space and the key, so the prefix picks out writes
  // of the manifest document.
  for (const auto& op : w.vault->operations())
    writes += op.starts_with("write " + std::string(kCacheKey)) ? 1 : 0;
  EXPECT_EQ(writes, 1u);
}

TEST(ClientUpdateManifestRepository, StalenessAtTheLimitAndWithTheClockBack) {
  RepositoryWorld w;
  const auto now = w.now();
  const std::chrono::microseconds ttl = std::chrono::seconds(900);
  Entry e{"linux",   "stable",
          "0.3.11",  network::ClientUpdateManifestResponse::fromJson(manifestJson()),
          now - ttl, false};
  // The age is exactly 900 seconds, equal to the limit, and already counts as stale.
  EXPECT_TRUE(e.isStale(now, ttl));
  // One microsecond younger than the limit is still fresh.
  e.fetchedAt = now - ttl + std::chrono::microseconds(1);
  EXPECT_FALSE(e.isStale(now, ttl));
  // A clock set back gives an age of minus one microsecond. That is below any positive limit, so
  // without its own rule such an entry would pass as fresh until the clock caught up.
  e.fetchedAt = now + std::chrono::microseconds(1);
  EXPECT_TRUE(e.isStale(now, ttl));
  e.fetchedAt = now;
  EXPECT_FALSE(e.isStale(now, ttl));
}

TEST(ClientUpdateManifestRepository, AFreshStoredEntryAnswersWithoutARequestAndAnOldOneFetches) {
  RepositoryWorld w;
  // Ten minutes old: fresh under the limit of 15 minutes below, stale under the later one of 5,
  // with the same document serving both calls.
  w.vault->seed(kCacheKey, w.document(w.now() - std::chrono::minutes(10)));
  auto fresh = w.settle(w.manifests->getOrRefresh("stable", "linux", std::chrono::minutes(15)));
  ASSERT_EQ(testing::failureOf(fresh), "ok");
  EXPECT_TRUE(fresh.value().fromCache);
  EXPECT_EQ(w.manifestRequests(), 0u);

  w.http->enqueue(kManifestUrl, manifestAnswer());
  auto refetched = w.settle(w.manifests->getOrRefresh("stable", "linux", std::chrono::minutes(5)));
  ASSERT_EQ(testing::failureOf(refetched), "ok");
  EXPECT_FALSE(refetched.value().fromCache);
  EXPECT_EQ(w.manifestRequests(), 1u);
}

TEST(ClientUpdateManifestRepository, StoredDocumentsThatDoNotBelongAnswerNone) {
  // One stored text and the exact lines that reading it prints. The text is built from the world
  // because a fetch time comes from that world's clock.
  struct Case {
    const char* name;
    std::function<std::string(RepositoryWorld&)> stored;
    std::vector<std::string> printed;
  };
  // A document for another identity, or JSON that is no object, is passed over silently.
  // Unreadable JSON and a foreign schema print the corrupt line, a wrongly typed manifest the
  // invalid one.
  const std::vector<Case> cases = {
      {"older client version",
       [](RepositoryWorld& w) { return w.document(w.now(), "0.3.10"); },
       {}},
      {"other platform",
       [](RepositoryWorld& w) { return w.document(w.now(), "0.3.11", "windows"); },
       {}},
      {"not JSON",
       [](RepositoryWorld&) { return std::string("{not json"); },
       {"[CLIENT-UPDATE] corrupt manifest cache discarded: base::async::FormatException"}},
      {"JSON but not an object", [](RepositoryWorld&) { return std::string("[1]"); }, {}},
      {"other schema",
       [](RepositoryWorld& w) {
         // Starts from a valid document and changes one field, so nothing else can be the reason
         // for the refusal.
         auto doc = base::json::Json::parse(w.document(w.now()));
         doc["schema"] = "vantorell.client-update-cache.v0";
         return doc.dump();
       },
       {"[CLIENT-UPDATE] corrupt manifest cache discarded: base::async::FormatException"}},
      {"manifest of the wrong type",
       [](RepositoryWorld& w) {
         auto doc = base::json::Json::parse(w.document(w.now()));
         doc["manifest"]["forceUpdate"] = "yes";
         return doc.dump();
       },
       {"[CLIENT-UPDATE] invalid manifest cache discarded: base::async::TypeError"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case keeps printed lines and vault contents from carrying over.
    RepositoryWorld w;
    const std::string stored = c.stored(w);
    w.vault->seed(kCacheKey, stored);
    auto read = w.settle(w.manifests->readCacheFor("stable", "linux"));
    ASSERT_EQ(testing::failureOf(read), "ok");
    EXPECT_EQ(read.value(), std::nullopt);
    // The whole list is compared, so an empty one requires that nothing was printed.
    EXPECT_EQ(w.printed, c.printed);
    EXPECT_EQ(w.vault->value(kCacheKey), stored) << "kept until overwritten";
  }
}

TEST(ClientUpdateManifestRepository, StoredDocumentGolden) {
  RepositoryWorld w;
  // The time ends in 250 milliseconds, which is written with three digits as .250Z.
  w.clock->set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'766'023'800'250)));
  w.http->enqueue(kManifestUrl, manifestAnswer());
  w.settle(w.manifests->fetchAndCache("stable", "linux"));
  // Parsed and written again rather than taken as raw JSON, because the stored manifest also goes
  // through the response type.
  const std::string manifestText = base::json::writeCompact(
      network::ClientUpdateManifestResponse::fromJson(manifestJson()).toJson());
  // Compared as text, so key order, spacing and number of fraction digits are all part of the
  // stored format.
  EXPECT_EQ(*w.vault->value(kCacheKey),
            R"({"schema":"vantorell.client-update-cache.v1","platform":"linux","channel":"stable",)"
            R"("clientVersion":"0.3.11","fetchedAt":"2025-12-18T02:10:00.250Z","manifest":)" +
                manifestText + "}");
  const std::string withMicros =
      R"({"schema":"vantorell.client-update-cache.v1","platform":"linux","channel":"stable",)"
      R"("clientVersion":"0.3.11","fetchedAt":"2025-12-18T02:10:00.000250Z","manifest":)";
  // 250 microseconds need six digits, .000250Z. Only the start is compared, since the manifest
  // follows.
  EXPECT_EQ(w.document(base::time::UtcMicros(std::chrono::microseconds(1'766'023'800'000'250)))
                .substr(0, withMicros.size()),
            withMicros);

  // A new repository reads it back as it was stored.
  auto back = w.settle(w.make()->readCacheFor(" STABLE ", "linux"));
  ASSERT_TRUE(back.value().has_value());
  EXPECT_TRUE(back.value()->fromCache);
  EXPECT_EQ(back.value()->fetchedAt,
            base::time::UtcMicros(std::chrono::microseconds(1'766'023'800'250'000)));
  // The entry read back is marked fromCache, yet writes the same text, because that mark is not
  // stored.
  EXPECT_EQ(base::json::writeCompact(back.value()->toJson()), *w.vault->value(kCacheKey));
}

TEST(ClientUpdateManifestRepository, VaultFailuresPrintTheirTypeAndAnswerNeutrally) {
  RepositoryWorld w;
  // Fails each vault operation that the calls below make, so each of them has to get by without
  // the vault.
  w.vault->failOn(Op::kRead, kCacheKey);
  w.vault->failOn(Op::kWrite, kCacheKey);
  w.vault->failOn(Op::kDelete, kCacheKey);
  w.vault->failOn(Op::kRead, "vt_client_update_ignored_version");
  w.vault->failOn(Op::kWrite, "vt_client_update_ignored_version");
  w.vault->failOn(Op::kRead, "vt_client_update_ignored_version.detected_at");
  w.vault->failOn(Op::kWrite, "vt_client_update_ignored_version.detected_at");
  w.http->enqueue(kManifestUrl, manifestAnswer());

  EXPECT_EQ(w.settle(w.manifests->readCacheFor("stable", "linux")).value(), std::nullopt);
  auto fetched = w.settle(w.manifests->fetchAndCache("stable", "linux"));
  EXPECT_EQ(testing::failureOf(fetched), "ok") << "a failed write does not fail the fetch";
  EXPECT_EQ(w.settle(w.manifests->readIgnoredVersion()).value(), std::nullopt);
  EXPECT_FALSE(w.settle(w.manifests->ignoreVersion("0.4.0")).value());
  // The failed read counts as no record, and the failed write does not take back the answer: the
  // current time is returned and two lines are printed.
  EXPECT_EQ(w.settle(w.manifests->readOrRecordFirstDetectedAt("0.4.0")).value(), w.now());
  EXPECT_EQ(testing::failureOf(w.settle(w.manifests->clearCache())), "ok");

  const std::string t = kVaultError;
  // Six calls give seven lines, two of them from the first-detected call. Each call is settled
  // before the next, which fixes the order.
  EXPECT_EQ(w.printed,
            (std::vector<std::string>{
                "[CLIENT-UPDATE] failed to read manifest cache: " + t,
                "[CLIENT-UPDATE] failed to persist manifest cache: " + t,
                "[CLIENT-UPDATE] failed to read ignored update version: " + t,
                "[CLIENT-UPDATE] failed to persist ignored update version: " + t,
                "[CLIENT-UPDATE] failed to read first-detected update timestamp: " + t,
                "[CLIENT-UPDATE] failed to persist first-detected update timestamp: " + t,
                "[CLIENT-UPDATE] failed to clear manifest cache: " + t,
            }));
}

TEST(ClientUpdateManifestRepository, DocumentWritesRunInStartOrderAndReadsWaitForThem) {
  RepositoryWorld w;
  w.vault->hangOn(Op::kWrite, kCacheKey);
  w.http->enqueue(kManifestUrl, manifestAnswer());
  auto fetched = w.manifests->fetchAndCache("stable", "linux");
  // Settling a future that is already done just runs the loop, which takes the fetch as far as its
  // held write.
  w.settle(base::async::Future<void>::ready());
  // Without a held write the checks below would show nothing about waiting, so the test stops
  // here.
  ASSERT_EQ(w.vault->hungCount(), 1u);
  auto clearing = w.manifests->clearCache();
  auto reading = w.manifests->readCacheFor("stable", "linux");
  // Runs what can run without waiting for the two futures, which cannot finish before the write is
  // released.
  w.loop.runUntilIdle();
  EXPECT_FALSE(clearing.isDone());
  EXPECT_FALSE(reading.isDone()) << "a read waits for the writes before it";
  w.vault->release();
  w.settle(clearing);
  w.settle(reading);
  // The read comes after the delete, which comes after the write, so it finds no document.
  EXPECT_EQ(reading.value(), std::nullopt);
  std::vector<std::string> documentOps;
  for (const auto& op : w.vault->operations()) {
    // Cuts the entry at its first space and keeps the verb.
    if (op.find(kCacheKey) != std::string::npos) documentOps.push_back(op.substr(0, op.find(' ')));
  }
  EXPECT_EQ(documentOps, (std::vector<std::string>{"write", "delete", "read"}));
  EXPECT_EQ(w.vault->value(kCacheKey), std::nullopt);
}

TEST(ClientUpdateManifestRepository, IgnoredVersionAndFirstDetection) {
  RepositoryWorld w;
  EXPECT_TRUE(w.settle(w.manifests->ignoreVersion("  0.4.0 ")).value());
  EXPECT_EQ(w.vault->value("vt_client_update_ignored_version"), "0.4.0");
  EXPECT_EQ(w.settle(w.manifests->readIgnoredVersion()).value(), "0.4.0");
  // Empties the log so that the check below sees only what the blank version causes.
  w.vault->clearOperations();
  EXPECT_FALSE(w.settle(w.manifests->ignoreVersion("   ")).value());
  EXPECT_TRUE(w.vault->operations().empty());

  EXPECT_EQ(w.settle(w.manifests->readOrRecordFirstDetectedAt(" ")).value(), std::nullopt);
  // A sighting of another version, 1.1.0, does not answer for 1.2.0; it is replaced by a new
  // record.
  w.vault->seed("vt_client_update_ignored_version.detected_at",
                R"({"version":"1.1.0","detectedAt":"2026-01-01T00:00:00.000Z"})");
  const auto firstSeen = w.now();
  EXPECT_EQ(w.settle(w.manifests->readOrRecordFirstDetectedAt("1.2.0")).value(), firstSeen);
  EXPECT_EQ(
      base::json::Json::parse(*w.vault->value("vt_client_update_ignored_version.detected_at")),
      (base::json::Json{{"version", "1.2.0"},
                        {"detectedAt", base::time::formatIso8601Utc(firstSeen)}}));
  // Thirty hours later the answer is still the first sighting and not the new time.
  w.clock->advance(std::chrono::hours(30));
  EXPECT_EQ(w.settle(w.manifests->readOrRecordFirstDetectedAt(" 1.2.0")).value(), firstSeen);
}

}  // namespace
}  // namespace clientcore::updates
