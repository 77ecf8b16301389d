/*
 * Checks how the catalog repository caches, joins, retries and gives up fetches, by what its
 * callers get, which requests go out and what the vault holds afterwards. The tests share a
 * pattern: a fixture with a fake vault, scripted HTTP answers, a clock and an event loop is
 * seeded, an operation is started, and settling its future runs it to its end. Scripted answers
 * have to be in place before the step that asks for them. State left in one fixture carries over
 * to later steps of the same test, so request counts there are running totals, and a second
 * scenario that needs a clean start builds its own fixture.
 */
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

#include <gtest/gtest.h>

#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/vpn/data/vpn_catalog_test_support.h"

namespace clientcore::vpn {
namespace {

using namespace std::chrono_literals;
using secure_storage::fakes::InMemorySecureVault;
using testing_support::CatalogFixture;
using testing_support::catalogServerJson;
using testing_support::failureText;
using Op = InMemorySecureVault::Op;
namespace http = base::net::http;

// One server per country, so the id in a result tells where it came from. Where a test has both,
// the seeded cache usually holds de-1 and the service answers nl-1.
const std::string kDe = catalogServerJson("de-1", "DE");
const std::string kNl = catalogServerJson("nl-1", "NL");

// Keeps the order of the servers, so comparing the result also checks that the catalog was not
// reordered.
std::vector<std::string> ids(const VpnCatalogSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& s : snapshot.servers()) out.push_back(s.id);
  return out;
}

// All three calls are started before any is settled, so the later two find the first still
// running. They can join it because token, session and principal are the same, whether they came
// through fetchIfStale or fetch.
TEST(VpnCatalogRepositoryTest, ConcurrentCallersShareOneRequestWithTheCatalogHeaders) {
  CatalogFixture f;
  f.answerCatalog({kDe, kNl}, "\"v1\"");
  auto first = f.catalog->fetchIfStale("at1", 900s);
  auto second = f.catalog->fetchIfStale("at1", 900s);
  auto third = f.catalog->fetch("at1");
  f.settle(first);
  f.settle(second);
  f.settle(third);
  // The outcome is asserted before value() is used, so a failed fetch ends the test with its
  // message.
  ASSERT_EQ(failureText(first), "ok");
  ASSERT_EQ(failureText(second), "ok");
  EXPECT_EQ(ids(first.value()), (std::vector<std::string>{"de-1", "nl-1"}));
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(first.value(), third.value());
  auto requests = f.catalogRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(f.sent(0, "authorization"), "Bearer at1");
  EXPECT_EQ(f.sent(0, "x-vantorell-catalog-country-only"), "1");
  // The vault started without a tag, so the request must not be conditional.
  EXPECT_EQ(f.sent(0, "if-none-match"), std::nullopt);

  // The cache: snapshot, tag and the time the fetch started, written in this order.
  EXPECT_EQ(f.vault->value(kCatalogEtagKey), "\"v1\"");
  EXPECT_EQ(f.vault->value(kCatalogFetchedAtKey), base::time::formatIso8601Utc(f.now()));
  EXPECT_EQ(readCachedCatalog(*f.vault->value(kCatalogSnapshotKey)), first.value());
  std::vector<std::string> writes;
  for (const auto& op : f.vault->operations()) {
    // Keeps only writes and deletions of the catalog keys. Cutting at the equals sign leaves the
    // key without its stored value; a deletion has no such sign and stays whole.
    if (op.find("vt_vpn_catalog") != std::string::npos && op.rfind("read", 0) != 0) {
      writes.push_back(op.substr(0, op.find('=')));
    }
  }
  // The old time and tag go first and the new time comes last. A write that breaks off midway
  // therefore never leaves the old tag or the old time next to a new snapshot.
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "delete vt_vpn_catalog_fetched_at", "delete vt_vpn_catalog_etag",
                        "write vt_vpn_catalog_snapshot", "write vt_vpn_catalog_etag",
                        "write vt_vpn_catalog_fetched_at"}));
  // No line carries the token or the tag.
  for (const auto& line : f.prints) {
    // These are plain substring searches, so a new log line that contains "at1" or "v1" for any
    // other reason fails here too.
    EXPECT_EQ(line.find("at1"), std::string::npos) << line;
    EXPECT_EQ(line.find("v1"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(f.prints.begin(), f.prints.end(), "[VPN-CATALOG] fetch 200 serverCount=2"),
            f.prints.end());
}

TEST(VpnCatalogRepositoryTest, TimeToLiveAtAndPastItsBoundary) {
  struct Case {
    const char* name;
    // Subtracted from the current time when seeding, so a negative age puts the fetch time ahead
    // of the clock.
    std::chrono::microseconds age;
    std::chrono::microseconds ttl;
    bool fetches;
  };
  // Fresh means strictly younger than the time to live: 899.999999 s of 900 s is served, 900 s is
  // not, and an age of 0 s with a time to live of 0 s fetches as well. An age of -299 s is also
  // below 900 s yet must fetch, so being younger is not enough; the age may not be negative.
  const Case cases[] = {
      {"just inside", 900s - 1us, 900s, false},
      {"at the boundary", 900s, 900s, true},
      {"zero always fetches", 0s, 0s, true},
      {"299 s ahead is kept but counts as stale", -299s, 900s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    f.seedCache({kDe}, "\"v1\"", f.now() - c.age);
    // Scripted even for the case that should not fetch, so an unwanted request shows up as a count
    // of 1 and nl-1 in the result.
    f.answerCatalog({kNl}, "\"v2\"");
    auto got = f.settle(f.catalog->fetchIfStale("at1", c.ttl));
    ASSERT_EQ(failureText(got), "ok");
    EXPECT_EQ(f.catalogRequests().size(), c.fetches ? 1u : 0u);
    EXPECT_EQ(ids(got.value()), (std::vector<std::string>{c.fetches ? "nl-1" : "de-1"}));
    if (c.fetches) {
      // A cache too old to serve is still good for a conditional request, so its tag goes along.
      EXPECT_EQ(f.sent(0, "if-none-match"), "\"v1\"");
    }
    // A time up to 300 s ahead is kept (its negative age only makes it stale).
    for (const auto& line : f.prints) EXPECT_EQ(line.find("dropping"), std::string::npos) << line;
  }
}

// Past its time to live the cache still answers while the service cannot be reached, but never
// for a refusal, without a cache, or for another person.
TEST(VpnCatalogRepositoryTest, AStaleCacheAnswersOnlyWhileTheServiceIsUnreachable) {
  const auto down = http::testing::ScriptedAnswer::preSendFailure(
      std::make_exception_ptr(http::SocketException("network is down", true)));
  struct Case {
    const char* name;
    bool cached;
    bool refused;         // the service answers 503 instead of being out of reach
    const char* failure;  // the error's class, "Null" when the cache answered
  };
  const Case cases[] = {
      {"unreachable: the stale catalog answers", true, false, "Null"},
      {"a refusal is an error", true, true, "ControlPlaneException"},
      {"unreachable without a cache", false, false, "SocketException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    // One second older than the 300 s time to live used below, so the cache may not answer by
    // itself.
    if (c.cached) f.seedCache({kDe}, "\"v1\"", f.now() - 301s);
    // Set as the default answer for the address, so it holds however many attempts are made; the
    // check below only wants at least one.
    f.http->setDefault(session::testing_support::url("/client/vpn/catalog"),
                       c.refused ? http::testing::ScriptedAnswer::json(503, "{}") : down);
    auto got = f.settle(f.catalog->fetchIfStale("at1", 300s));
    EXPECT_EQ(platform::errorClassName(got.error()), c.failure);
    EXPECT_FALSE(f.catalogRequests().empty()) << "the service is asked first";
    if (got.error() == nullptr) {
      EXPECT_EQ(ids(got.value()), (std::vector<std::string>{"de-1"}));
    }
  }

  // Another person signed in: the first one's catalog does not answer for them.
  CatalogFixture f;
  f.answerCatalog({kDe}, "\"v1\"");
  ASSERT_EQ(failureText(f.settle(f.catalog->fetchIfStale("at1", 300s))), "ok");
  auto other = session::testing_support::makeRecord("s2", "d2", "at9", "rt9");
  ASSERT_EQ(failureText(f.settle(f.repository->_persistSession(
                other, f.repository->generation(), session::StoredAuthMethod::browserAuth))),
            "ok");
  // Seeded after the sign-in, so the old catalog is in the vault whatever the sign-in did to it.
  // The entry is like the one that answers in the first case above, which leaves the change of
  // principal as the reason for the failure.
  f.seedCache({kDe}, "\"v1\"", f.now() - 301s);
  f.http->setDefault(session::testing_support::url("/client/vpn/catalog"), down);
  auto forOther = f.settle(f.catalog->fetchIfStale("at9", 300s));
  EXPECT_EQ(platform::errorClassName(forOther.error()), "SocketException");
}

TEST(VpnCatalogRepositoryTest, DamagedStoredValuesAreDroppedWithTheirLines) {
  struct Case {
    const char* name;
    std::string key;
    std::string stored;
    std::string line;
    // Whether the whole cache goes (a broken snapshot) or only the key.
    bool wholeCache;
  };
  const Case cases[] = {
      {"snapshot not JSON", kCatalogSnapshotKey, "{servers",
       "[VPN-CATALOG] dropping invalid cached catalog: FormatException", true},
      {"snapshot with a bad server", kCatalogSnapshotKey, R"({"servers":[{"id":"x"}]})",
       "[VPN-CATALOG] dropping invalid cached catalog: FormatException", true},
      {"blank tag", kCatalogEtagKey, "   ", "[VPN-CATALOG] dropping invalid cached ETag", false},
      {"tag with a line feed", kCatalogEtagKey, "a\nb",
       "[VPN-CATALOG] dropping invalid cached ETag", false},
      {"fetch time not a time", kCatalogFetchedAtKey, "yesterday",
       "[VPN-CATALOG] dropping invalid fetched_at timestamp: FormatException", false},
      {"fetch time 301 s ahead", kCatalogFetchedAtKey, "",
       "[VPN-CATALOG] dropping future fetched_at timestamp: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    // A sound cache is seeded first and then one key is overwritten, so each case has a single
    // damaged value.
    f.seedCache({kDe}, "\"v1\"", f.now() - 10s);
    // The last case needs a value relative to the clock: 301 s ahead, one second past the 300 s
    // that are tolerated. The same text ends the line expected below.
    std::string stored = c.stored.empty() ? base::time::formatIso8601Utc(f.now() + 301s) : c.stored;
    f.vault->seed(c.key, stored);
    f.answerCatalog({kNl});
    // A time-to-live of zero reads every stored value and always asks the service.
    auto got = f.settle(f.catalog->fetchIfStale("at1", 0s));
    ASSERT_EQ(failureText(got), "ok");
    EXPECT_EQ(ids(got.value()), (std::vector<std::string>{"nl-1"}));
    std::string line = c.line + (c.stored.empty() ? stored : "");
    EXPECT_NE(std::find(f.prints.begin(), f.prints.end(), line), f.prints.end()) << line;
    // Holds all vault operations, not just deletions. The rewrite after a 200 also deletes the tag
    // and the time, so for those two keys it is the printed line above that shows the damaged
    // value was dropped.
    auto deletions = f.vault->operations();
    EXPECT_NE(std::find(deletions.begin(), deletions.end(), "delete " + c.key), deletions.end());
    ASSERT_EQ(f.catalogRequests().size(), 1u);
    // A dropped snapshot takes its tag along; a dropped tag or time leaves the rest usable.
    std::optional<std::string> sent = f.sent(0, "if-none-match");
    if (c.wholeCache || c.key == kCatalogEtagKey) {
      // Without its snapshot a tag is useless, since a 304 would have nothing to confirm, and a
      // tag with a line feed cannot go into a header.
      EXPECT_EQ(sent, std::nullopt);
    } else {
      EXPECT_EQ(sent, "\"v1\"");
    }
  }
}

TEST(VpnCatalogRepositoryTest, NotModifiedConfirmsAUsableCacheAndRewritesIt) {
  CatalogFixture f;
  // 1000 s is past the 900 s used below, so the repository has to ask.
  f.seedCache({kDe}, "\"v1\"", f.now() - 1000s);
  // The 304 has no body, so the servers returned must come from the cache. Its tag differs from
  // the stored one to show that the newer tag replaces it.
  f.answer(304, "", "\"v2\"");
  auto got = f.settle(f.catalog->fetchIfStale("at1", 900s));
  ASSERT_EQ(failureText(got), "ok");
  EXPECT_EQ(ids(got.value()), (std::vector<std::string>{"de-1"}));
  EXPECT_EQ(f.vault->value(kCatalogEtagKey), "\"v2\"");
  EXPECT_EQ(f.vault->value(kCatalogFetchedAtKey), base::time::formatIso8601Utc(f.now()));
  // Fresh again: the next caller is served without a request.
  auto again = f.settle(f.catalog->fetchIfStale("at1", 900s));
  ASSERT_EQ(failureText(again), "ok");
  EXPECT_EQ(f.catalogRequests().size(), 1u);

  // A 304 without a tag keeps the one sent.
  CatalogFixture g;
  // Seeded without a fetch time: fetch takes no time to live, and the snapshot with its tag is
  // enough for a 304 to confirm.
  g.seedCache({kDe}, "\"v1\"", std::nullopt);
  g.answer(304);
  ASSERT_EQ(failureText(g.settle(g.catalog->fetch("at1"))), "ok");
  EXPECT_EQ(g.vault->value(kCatalogEtagKey), "\"v1\"");
}

// A 304 says that the tagged catalog is unchanged, which helps only if that catalog is still held.
// Otherwise the stored tag is given up and one plain request follows.
TEST(VpnCatalogRepositoryTest, NotModifiedWithoutAUsableCacheAsksOnceMoreWithoutTheTag) {
  struct Case {
    const char* name;
    std::optional<std::string> storedSnapshot;
    int secondStatus;
    std::string want;
  };
  // A snapshot with an empty server list parses but counts as unusable, just like a missing one.
  const Case cases[] = {
      {"no snapshot, then the catalog", std::nullopt, 200, "ok"},
      {"empty snapshot, then 304 again", R"({"servers":[]})", 304,
       "304 response without usable cached catalog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    f.vault->seed(kCatalogEtagKey, "\"v1\"");
    if (c.storedSnapshot) f.vault->seed(kCatalogSnapshotKey, *c.storedSnapshot);
    f.answer(304);
    if (c.secondStatus == 200) {
      f.answerCatalog({kDe}, "\"v3\"");
    } else {
      f.answer(304);
    }
    auto got = f.settle(f.catalog->fetch("at1"));
    EXPECT_EQ(failureText(got), c.want);
    auto requests = f.catalogRequests();
    // Exactly two: a second 304 ends the fetch with an error instead of a third request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(f.sent(0, "if-none-match"), "\"v1\"");
    EXPECT_EQ(f.sent(1, "if-none-match"), std::nullopt);
    // The tag that led nowhere does not survive either way: v3 replaces it on success, and after
    // the second 304 none is left, so the next fetch is not conditional.
    EXPECT_EQ(f.vault->value(kCatalogEtagKey),
              c.secondStatus == 200 ? std::optional<std::string>("\"v3\"") : std::nullopt);
  }
  // No tag was sent: a 304 fails at once.
  CatalogFixture g;
  // Asking again only helps by leaving out a tag, and here none was sent.
  g.answer(304);
  EXPECT_EQ(failureText(g.settle(g.catalog->fetch("at1"))),
            "304 response without usable cached catalog");
  EXPECT_EQ(g.catalogRequests().size(), 1u);
}

TEST(VpnCatalogRepositoryTest, AnAnswerWithoutATagDeletesTheStoredOne) {
  CatalogFixture f;
  f.seedCache({kDe}, "\"v1\"", f.now() - 1000s);
  // The answer carries no tag. Keeping v1 beside the new nl-1 snapshot would let a later 304 for
  // the old catalog confirm the wrong servers.
  f.answerCatalog({kNl});
  ASSERT_EQ(failureText(f.settle(f.catalog->fetchIfStale("at1", 900s))), "ok");
  EXPECT_EQ(f.vault->value(kCatalogEtagKey), std::nullopt);
  EXPECT_TRUE(f.vault->value(kCatalogSnapshotKey).has_value());
}

TEST(VpnCatalogRepositoryTest, AnotherPrincipalIgnoresTheCacheARotationKeepsIt) {
  CatalogFixture f;
  f.answerCatalog({kDe}, "\"v1\"");
  ASSERT_EQ(failureText(f.settle(f.catalog->fetchIfStale("at1", 900s))), "ok");

  // A token rotation of the same session: not served without a request, but the tag is sent
  // and a 304 confirms the cache.
  auto rotated = session::testing_support::makeRecord("s1", "d1", "at2", "rt2");
  ASSERT_EQ(failureText(f.settle(f.repository->_persistSession(
                rotated, f.repository->generation(), session::StoredAuthMethod::unknown))),
            "ok");
  f.answer(304, "", "\"v1\"");
  auto afterRotation = f.settle(f.catalog->fetchIfStale("at2", 900s));
  ASSERT_EQ(failureText(afterRotation), "ok");
  EXPECT_EQ(ids(afterRotation.value()), (std::vector<std::string>{"de-1"}));
  ASSERT_EQ(f.catalogRequests().size(), 2u);
  EXPECT_EQ(f.sent(1, "if-none-match"), "\"v1\"");

  // Another person signs in; whatever the vault still holds is not theirs.
  auto other = session::testing_support::makeRecord("s2", "d2", "at9", "rt9");
  ASSERT_EQ(failureText(f.settle(f.repository->_persistSession(
                other, f.repository->generation(), session::StoredAuthMethod::browserAuth))),
            "ok");
  // Seeded with an age of zero, so going by age alone it would be served.
  f.seedCache({kDe}, "\"v1\"", f.now());
  f.answerCatalog({kNl}, "\"v9\"");
  auto afterSignIn = f.settle(f.catalog->fetchIfStale("at9", 900s));
  ASSERT_EQ(failureText(afterSignIn), "ok");
  EXPECT_EQ(ids(afterSignIn.value()), (std::vector<std::string>{"nl-1"}));
  ASSERT_EQ(f.catalogRequests().size(), 3u);
  // Sending the earlier person's tag could bring a 304 that confirms their catalog for the new
  // one.
  EXPECT_EQ(f.sent(2, "if-none-match"), std::nullopt);
  // Written for the new person, the cache serves again.
  auto cached = f.settle(f.catalog->readCache());
  ASSERT_EQ(failureText(cached), "ok");
  ASSERT_TRUE(cached.value().has_value());
  EXPECT_EQ(ids(*cached.value()), (std::vector<std::string>{"nl-1"}));
}

TEST(VpnCatalogRepositoryTest, ClearingDuringAFetchCancelsItAndNothingIsWritten) {
  CatalogFixture f;
  // The answer takes one second, so running the loop until idle leaves the request sent and still
  // unanswered when the cache is cleared.
  f.answer(200, testing_support::catalogBody({kDe}), "\"v1\"", 1s);
  auto running = f.catalog->fetch("at1");
  f.loop.runUntilIdle();
  ASSERT_EQ(f.catalogRequests().size(), 1u);
  auto clearing = f.catalog->clearCatalogCache();
  f.settle(running);
  f.settle(clearing);
  EXPECT_EQ(failureText(running), "Catalog operation superseded");
  EXPECT_EQ(failureText(clearing), "ok");
  EXPECT_EQ(f.vault->value(kCatalogSnapshotKey), std::nullopt);
  EXPECT_EQ(f.vault->value(kCatalogEtagKey), std::nullopt);

  f.answerCatalog({kNl});
  auto next = f.settle(f.catalog->fetchIfStale("at1", 900s));
  ASSERT_EQ(failureText(next), "ok");
  // The second request shows that the new call neither joined the cancelled fetch nor found
  // anything cached.
  EXPECT_EQ(f.catalogRequests().size(), 2u);
}

TEST(VpnCatalogRepositoryTest, AFailingVaultWriteDeletesTheCacheAndFailsTheFetch) {
  CatalogFixture f;
  f.seedCache({kDe}, "\"v1\"", f.now() - 1000s);
  // By the time the snapshot is written, the old tag and time are already deleted, so a failure
  // here would leave the old snapshot alone in the vault. The repository deletes that too.
  f.vault->failOn(Op::kWrite, kCatalogSnapshotKey);
  f.answerCatalog({kNl}, "\"v2\"");
  auto got = f.settle(f.catalog->fetchIfStale("at1", 900s));
  // The caller gets the vault's own error although the service answered; neither the new catalog
  // nor the stale one is returned.
  EXPECT_EQ(failureText(got), "test vault refused vt_vpn_catalog_snapshot");
  EXPECT_EQ(f.vault->value(kCatalogSnapshotKey), std::nullopt);
  EXPECT_EQ(f.vault->value(kCatalogEtagKey), std::nullopt);
  EXPECT_EQ(f.vault->value(kCatalogFetchedAtKey), std::nullopt);
  auto cached = f.settle(f.catalog->readCache());
  ASSERT_EQ(failureText(cached), "ok");
  EXPECT_FALSE(cached.value().has_value());

  // A cache that cannot be cleared is reported once per key and the clearing goes on.
  CatalogFixture g;
  g.seedCache({kDe}, "\"v1\"", g.now());
  g.vault->failOn(Op::kDelete, kCatalogEtagKey);
  // Clearing succeeds even though the tag could not be deleted, so callers learn of it only from
  // the printed line.
  ASSERT_EQ(failureText(g.settle(g.catalog->clearCatalogCache())), "ok");
  EXPECT_EQ(g.vault->value(kCatalogSnapshotKey), std::nullopt);
  EXPECT_NE(std::find(g.prints.begin(), g.prints.end(),
                      "[VPN-CATALOG] failed to clear catalog cache (manual connection-state "
                      "repair): SecureStorageException"),
            g.prints.end());
}

TEST(VpnCatalogRepositoryTest, SessionChecksAndTheOneRetry) {
  // The token in use was rotated meanwhile: superseded, then one retry with the new token.
  {
    CatalogFixture f;
    // The slow first answer leaves time to rotate the token while the request is out. That answer,
    // with de-1, must then be discarded.
    f.answer(200, testing_support::catalogBody({kDe}), std::nullopt, 1s);
    f.answerCatalog({kNl});
    auto running = f.catalog->fetchForCurrentSession(300s);
    f.loop.runUntilIdle();
    ASSERT_EQ(f.catalogRequests().size(), 1u);
    auto rotated = session::testing_support::makeRecord("s1", "d1", "at2", "rt2");
    f.settle(f.repository->_persistSession(rotated, f.repository->generation(),
                                           session::StoredAuthMethod::unknown));
    f.settle(running);
    ASSERT_EQ(failureText(running), "ok");
    EXPECT_EQ(ids(running.value()), (std::vector<std::string>{"nl-1"}));
    ASSERT_EQ(f.catalogRequests().size(), 2u);
    EXPECT_EQ(f.sent(1, "authorization"), "Bearer at2");
  }
  // The stored token changed between the caller's read and the access check: refused as not
  // the session's, then one retry with the token now stored.
  {
    CatalogFixture f;
    f.answerCatalog({kNl});
    // Authorization hangs, which stops the first attempt in its access check, after it has read
    // the token at1 and before any catalog request.
    f.authority->authorizeMode = session::testing_support::FakeAuthority::Mode::hang;
    auto running = f.catalog->fetchForCurrentSession(300s);
    f.loop.runUntilIdle();
    ASSERT_EQ(f.authority->hungAuthorize.size(), 1u);
    // Written straight into the vault, past the session repository, so only comparing the stored
    // token with the caller's can reveal the change.
    f.vault->seed(session::kSessionRecordKey,
                  session::encodeSessionRecordEnvelope(
                      session::testing_support::makeRecord("s1", "d1", "at2", "rt2")));
    // Switched back before the hung call is completed, or the retry's own authorization would hang
    // as well.
    f.authority->authorizeMode = session::testing_support::FakeAuthority::Mode::accept;
    f.authority->hungAuthorize.front().complete(true);
    f.settle(running);
    ASSERT_EQ(failureText(running), "ok");
    // One request in all: the first attempt ended at the access check, so only the retry reached
    // the service.
    ASSERT_EQ(f.catalogRequests().size(), 1u);
    EXPECT_EQ(f.sent(0, "authorization"), "Bearer at2");
  }
  struct Case {
    const char* name;
    std::function<base::async::Future<VpnCatalogSnapshot>(CatalogFixture&)> call;
    std::string want;
  };
  // Each call gets a fresh fixture and may change it first. In the case without a session owner,
  // the repository is a temporary that the lambda does not keep, so the returned future has to
  // work without the caller holding it.
  const Case cases[] = {
      {"a token that is not the session's",
       [](CatalogFixture& f) { return f.catalog->fetchIfStale("other", 900s); },
       "SessionExpiredException(No matching catalog session)"},
      {"no stored session",
       [](CatalogFixture& f) {
         f.settle(f.repository->logout());
         return f.catalog->fetchForCurrentSession(300s);
       },
       "SessionExpiredException(No catalog session)"},
      {"no session owner",
       [](CatalogFixture& f) { return f.makeCatalog(false)->fetchForCurrentSession(300s); },
       "A managed catalog requires its session owner"},
      {"disposed",
       [](CatalogFixture& f) {
         f.catalog->dispose();
         return f.catalog->fetch("at1");
       },
       "Catalog operation superseded"},
      {"the service refuses",
       [](CatalogFixture& f) {
         f.answer(403, R"({"code":"VPN_SCOPE_DENIED"})");
         return f.catalog->fetchForCurrentSession(300s);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    auto got = f.settle(c.call(f));
    if (c.want.empty()) {
      EXPECT_NE(failureText(got), "ok");
      // The message is left open for the refusal; what counts is the single request, since the one
      // retry is not for errors from the service.
      EXPECT_EQ(f.catalogRequests().size(), 1u);
    } else {
      EXPECT_EQ(failureText(got), c.want);
    }
  }
}

TEST(VpnCatalogRepositoryTest, GuardFollowsThePrincipal) {
  CatalogFixture f;
  auto guard = f.catalog->captureSessionGuard();
  EXPECT_NO_THROW(guard());
  // Cancelling pending operations is enough to trip the old guard, but a guard taken afterwards
  // works, because it is bound to the principal as it is then.
  f.repository->cancelPendingOperations();
  EXPECT_THROW(guard(), VpnCatalogOperationCancelled);
  auto fresh = f.catalog->captureSessionGuard();
  f.catalog->dispose();
  EXPECT_THROW(fresh(), VpnCatalogOperationCancelled);
  // Taking a guard runs its check once, so on a disposed repository the capture itself throws.
  EXPECT_THROW(f.catalog->captureSessionGuard(), VpnCatalogOperationCancelled);
}

TEST(VpnCatalogRepositoryTest, TheProviderDisposesItsRepository) {
  CatalogFixture f;
  base::state::ProviderContainer container({
      network::controlPlaneClientProvider.overrideWithValue(
          std::shared_ptr<network::ControlPlaneClient>(f.client)),
      bootstrap::secureVaultProvider.overrideWithValue(
          std::shared_ptr<secure_storage::SecureVault>(f.vault)),
      bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(f.clock)),
      session::sessionRepositoryProvider.overrideWithValue(f.repository),
  });
  // This reference is held past the container's end, so the failure below comes from the provider
  // disposing the repository, not from its destruction.
  auto repository = container.read(vpnCatalogRepositoryProvider);
  ASSERT_NE(repository, nullptr);
  EXPECT_NO_THROW(repository->captureSessionGuard());
  container.dispose();
  EXPECT_EQ(failureText(f.settle(repository->fetch("at1"))), "Catalog operation superseded");
}

}  // namespace
}  // namespace clientcore::vpn
