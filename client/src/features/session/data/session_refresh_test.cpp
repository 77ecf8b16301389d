/*
 * Runs the repository's refresh preparation against an in-memory vault and checks both the
 * returned request data and what ends up stored. The shared pattern is to seed the vault, start
 * the call, run the loop until idle and only then look at the result, because the future settles
 * while the loop runs. The cases cover a new intent, reuse of a stored one, refusal of a damaged
 * one, migration from the separate legacy keys, and failed or superseded runs. The last test needs
 * no loop: it pins the two expiry comparisons with a fixed clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/crypto/crypto.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/session/data/session_test_support.h"

namespace clientcore::session {
namespace {

using base::json::Json;
using secure_storage::fakes::InMemorySecureVault;
using testing::ElementsAre;
using testing_support::failureText;
using testing_support::makeRecord;
using namespace std::chrono;

// Gives the digest in the hex form that the intent keeps under refreshTokenSha256, so expected
// values can be compared as text.
std::string sha256Hex(const std::string& text) {
  auto digest = base::crypto::sha256(text);
  return base::crypto::hexEncode(digest.data(), digest.size());
}

class RefreshRecoveryTest : public testing::Test, public testing_support::SessionFixture {
 protected:
  // Dereferences both the vault value and the parse result, so call it only while the key holds
  // valid JSON.
  Json storedEnvelope() { return *base::json::parse(*vault->value(kSessionRecordKey)); }
  // Builds the envelope an earlier run would have left behind. The refresh token is passed apart
  // from the record so that a test can bind the intent to a token the record does not hold. The
  // default verifier has 43 characters, the length the reuse test expects to be accepted.
  std::string intentFor(const SessionRecord& r, const std::string& refreshToken,
                        const std::string& verifier = std::string(43, 'v')) {
    Json envelope = sessionRecordEnvelopeJson(r);
    envelope["refreshRecovery"] = {{"version", 1},
                                   {"verifier", verifier},
                                   {"refreshTokenSha256", sha256Hex(refreshToken)},
                                   {"sessionId", r.sessionId},
                                   {"clientDeviceId", r.clientDeviceId}};
    return base::json::writeCompact(envelope);
  }
};

TEST_F(RefreshRecoveryTest, StoresAnIntentBehindTheOtherMembers) {
  // The seeded envelope has no refreshRecovery member, so the call has to create an intent instead
  // of reusing one.
  vault->seed(kSessionRecordKey, encodeSessionRecordEnvelope(makeRecord()));
  auto prepared = repository->_prepareRefreshRecovery(makeRecord(), repository->generation());
  loop.runUntilIdle();
  ASSERT_EQ(failureText(prepared), "ok");
  Json envelope = storedEnvelope();
  // Names are collected in iteration order and ElementsAre compares order too, so the intent has
  // to come after the seven session members.
  std::vector<std::string> members;
  for (auto& [key, value] : envelope.items()) members.push_back(key);
  EXPECT_THAT(members,
              ElementsAre("scopes", "accessToken", "refreshToken", "accessExpiresAt",
                          "refreshExpiresAt", "sessionId", "clientDeviceId", "refreshRecovery"));
  const Json& intent = envelope["refreshRecovery"];
  // Comparing the compact text fixes the member order as well as the values, and an extra member
  // would fail it. The hash is that of "rt1", the refresh token in makeRecord().
  EXPECT_EQ(base::json::writeCompact(intent), R"({"version":1,"verifier":")" +
                                                  prepared.value().verifier +
                                                  R"(","refreshTokenSha256":")" + sha256Hex("rt1") +
                                                  R"(","sessionId":"s1","clientDeviceId":"d1"})");
  EXPECT_EQ(base::json::writeCompact(prepared.value().firstRequest.toJson()),
            R"({"challenge":")" + prepared.value().firstRequest.challenge() +
                R"(","session_id":"s1","client_device_id":"d1"})")
      << "a new intent's first request carries no verifier";
  // The proven request adds the verifier but must keep the challenge of the first request, since
  // both belong to the same intent.
  EXPECT_EQ(prepared.value().provenRequest().toJson()["code_verifier"], prepared.value().verifier);
  EXPECT_EQ(prepared.value().provenRequest().challenge(),
            prepared.value().firstRequest.challenge());
}

TEST_F(RefreshRecoveryTest, ReusesAnIntentLeftByAnEarlierRun) {
  vault->seed(kSessionRecordKey, intentFor(makeRecord(), "rt1"));
  // Drops what has been logged so far, so the list checked below holds only the operations of the
  // call under test.
  vault->clearOperations();
  auto prepared = repository->_prepareRefreshRecovery(makeRecord(), repository->generation());
  loop.runUntilIdle();
  ASSERT_EQ(failureText(prepared), "ok");
  EXPECT_THAT(vault->operations(), ElementsAre("read session_record_v1")) << "nothing written";
  EXPECT_EQ(prepared.value().verifier, std::string(43, 'v'));
  EXPECT_TRUE(prepared.value().firstRequest.proven) << "the first request proves the verifier";
}

TEST_F(RefreshRecoveryTest, RefusesAnIntentThatDoesNotBelong) {
  // Each case breaks one property of an otherwise matching intent. The hash of "rt0" differs from
  // that of the record's "rt1"; 42 characters are one too few; 42 characters plus "=" reach 43, so
  // that one must be refused for the character and not for its length.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"another refresh token", intentFor(makeRecord(), "rt0")},
      {"a short verifier", intentFor(makeRecord(), "rt1", std::string(42, 'v'))},
      {"a verifier with padding", intentFor(makeRecord(), "rt1", std::string(42, 'v') + "=")},
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    vault->seed(kSessionRecordKey, stored);
    auto prepared = repository->_prepareRefreshRecovery(makeRecord(), repository->generation());
    loop.runUntilIdle();
    EXPECT_EQ(failureText(prepared), "SessionExpiredException(Invalid refresh recovery intent)");
  }
  // Starts from the last case's record, which is still stored, and replaces the intent object with
  // a plain string to cover a member of the wrong type.
  Json other = storedEnvelope();
  other["refreshRecovery"] = "text";
  vault->seed(kSessionRecordKey, base::json::writeCompact(other));
  auto prepared = repository->_prepareRefreshRecovery(makeRecord(), repository->generation());
  loop.runUntilIdle();
  // Rethrown to check the exception type and its reason, which the text from failureText does not
  // show. Another exception type would escape the handler and fail the test.
  try {
    std::rethrow_exception(prepared.error());
  } catch (const product_truth::CustomerConnectFailureException& e) {
    EXPECT_EQ(e.reason(), product_truth::CustomerConnectFailureReason::authenticationRequired);
    EXPECT_STREQ(e.what(), "SessionExpiredException(Invalid refresh recovery intent)");
  }
}

TEST_F(RefreshRecoveryTest, MigratesALegacyOnlySession) {
  const auto r = makeRecord();
  vault->seed("vt_refresh_token", "rt1");
  vault->seed("vt_access_token", "at1");
  // Neither "x" nor "y" is a timestamp, yet the migrated record must equal r, so the expiry times
  // have to come from the record passed in and not from these keys.
  vault->seed("vt_refresh_expires_at", "x");
  vault->seed("vt_access_expires_at", "y");
  vault->seed("vt_session_id", "s1");
  vault->seed("vt_client_device_id", "d1");
  auto prepared = repository->_prepareRefreshRecovery(r, repository->generation());
  loop.runUntilIdle();
  ASSERT_EQ(failureText(prepared), "ok");
  auto restored = parseSessionRecordEnvelope(*vault->value(kSessionRecordKey));
  EXPECT_EQ(restored, r);
  EXPECT_TRUE(storedEnvelope().contains("refreshRecovery"));

  // A second fixture brings its own vault, without the envelope the first half has just written.
  // Only the refresh token differs from r, which is enough for the call to end as superseded.
  testing_support::SessionFixture f;
  f.vault->seed("vt_refresh_token", "rt-other");
  f.vault->seed("vt_access_token", "at1");
  f.vault->seed("vt_refresh_expires_at", "x");
  f.vault->seed("vt_access_expires_at", "y");
  f.vault->seed("vt_session_id", "s1");
  f.vault->seed("vt_client_device_id", "d1");
  auto other = f.repository->_prepareRefreshRecovery(r, f.repository->generation());
  f.loop.runUntilIdle();
  EXPECT_EQ(failureText(other), "Session operation superseded") << "another session is stored";
}

TEST_F(RefreshRecoveryTest, AFailedIntentWriteSendsNothing) {
  vault->seed(kSessionRecordKey, encodeSessionRecordEnvelope(makeRecord()));
  vault->failOn(InMemorySecureVault::Op::kWrite, kSessionRecordKey);
  auto prepared = repository->_prepareRefreshRecovery(makeRecord(), repository->generation());
  loop.runUntilIdle();
  EXPECT_EQ(failureText(prepared), "SessionVaultUnavailableException");

  // With the signed-out marker in place of a record, the session passed in is no longer the stored
  // one, so the outcome is a superseded operation and not a vault failure.
  vault->seed(kSessionRecordKey, kSignedOutMarker);
  auto signedOut = repository->_prepareRefreshRecovery(makeRecord(), repository->generation());
  loop.runUntilIdle();
  EXPECT_EQ(failureText(signedOut), "Session operation superseded");
}

TEST(RefreshTimingTest, BoundariesOfTheExpiryTests) {
  testing_support::SessionFixture f;
  auto clock = std::make_shared<base::async::FakeClock>(sys_days{2030y / January / 1});
  SessionRepository::Dependencies deps;
  deps.vault = f.vault;
  deps.clock = clock;
  auto repository = SessionRepository::create(std::move(deps));
  auto record = makeRecord();
  const auto now = time_point_cast<microseconds>(clock->now());
  // Both limits are inclusive: exactly 300 seconds of access time left already calls for a
  // refresh, and a refresh token that ends at this very instant counts as expired. The second half
  // moves just past them, to 301 seconds and to one microsecond, and expects the opposite answers.
  record.accessExpiresAt = now + seconds(300);
  record.refreshExpiresAt = now;
  EXPECT_TRUE(repository->refreshNeeded(record));
  EXPECT_TRUE(repository->refreshExpired(record));
  record.accessExpiresAt = now + seconds(301);
  record.refreshExpiresAt = now + microseconds(1);
  EXPECT_FALSE(repository->refreshNeeded(record));
  EXPECT_FALSE(repository->refreshExpired(record));
}

}  // namespace
}  // namespace clientcore::session
