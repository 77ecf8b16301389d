#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace secure_storage {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using testing::ElementsAre;
using testing::IsEmpty;
using Vault = secure_storage::fakes::InMemorySecureVault;

// Folds code and message into one string, so a single comparison checks both. The future must
// already have failed, because std::rethrow_exception needs a non-null pointer. An exception of
// another type gives "other".
template <typename T>
std::string failureCode(const Future<T>& f) {
  try {
    std::rethrow_exception(f.error());
  } catch (const SecureStorageException& e) {
    return e.code() + ": " + e.what();
  } catch (...) {
    return "other";
  }
}

TEST(LegacySessionTest, ReadsAllFourOrNothing) {
  FakeEventLoop loop;
  Vault vault;
  // The spaces around the token would expose any trimming on the way out.
  vault.seed("vt_refresh_token", " r ");
  vault.seed("vt_access_token", "a");
  vault.seed("vt_refresh_expires_at", "2030-01-01T00:00:00.000Z");
  auto partial = vault.readSession();
  loop.runUntilIdle();
  EXPECT_EQ(partial.value(), std::nullopt) << "three of the four keys are no session";
  EXPECT_THAT(vault.operations(),
              ElementsAre("readSession", "read vt_refresh_token", "read vt_access_token",
                          "read vt_refresh_expires_at", "read vt_access_expires_at"));

  // "later" is no date, so the exact match below also shows that expiry values are not parsed on
  // reading.
  vault.seed("vt_access_expires_at", "later");
  auto whole = vault.readSession();
  loop.runUntilIdle();
  ASSERT_TRUE(whole.value().has_value());
  EXPECT_EQ(*whole.value(), (SessionData{" r ", "a", "2030-01-01T00:00:00.000Z", "later"}))
      << "values come back exactly as stored";
}

TEST(LegacySessionTest, StoreWritesInOrderAndCleansUpAfterAFailedWrite) {
  FakeEventLoop loop;
  Vault vault;
  // The arguments go access expiry, access token, refresh expiry, refresh token, while the writes
  // run in the reverse order: "ax" comes first here and is written last.
  auto stored = vault.storeSession("ax", "at", "rx", "rt");
  loop.runUntilIdle();
  EXPECT_FALSE(stored.hasError());
  EXPECT_THAT(vault.operations(),
              ElementsAre("storeSession", "write vt_refresh_token=rt", "write vt_access_token=at",
                          "write vt_refresh_expires_at=rx", "write vt_access_expires_at=ax"));

  // Old values under every session key give the clean-up something to remove, and the emptied log
  // starts afresh with the second store.
  for (const char* key : kSessionKeys) vault.seed(key, "old");
  vault.clearOperations();
  // The third write fails, so the fourth is not attempted and eight deletions follow at once.
  vault.failOn(Vault::Op::kWrite, "vt_refresh_expires_at");
  auto failed = vault.storeSession("ax2", "at2", "rx2", "rt2");
  loop.runUntilIdle();
  EXPECT_EQ(failureCode(failed),
            "secure-storage-unavailable: test vault refused vt_refresh_expires_at");
  EXPECT_THAT(vault.values(), IsEmpty()) << "no session key survives the clean-up";
  EXPECT_THAT(
      vault.operations(),
      ElementsAre("storeSession", "write vt_refresh_token=rt2", "write vt_access_token=at2",
                  "write vt_refresh_expires_at=rx2", "delete vt_refresh_token",
                  "delete vt_access_token", "delete vt_access_expires_at",
                  "delete vt_refresh_expires_at", "delete vt_mobile_auth_pending_state",
                  "delete vt_mobile_auth_pending_code_verifier", "delete vt_email_trial_pending_v1",
                  "delete vantorell.vpn.last_runtime_bundle"));
}

TEST(LegacySessionTest, AFailingCleanUpStillReportsTheWriteFailure) {
  FakeEventLoop loop;
  Vault vault;
  vault.failOn(Vault::Op::kWrite, "vt_access_token");
  // The clean-up fails with a different exception type, so failureCode would return "other" if
  // that error replaced the one from the write.
  vault.failOn(Vault::Op::kDelete, "vt_refresh_token",
               std::make_exception_ptr(std::runtime_error("cleanup")));
  auto failed = vault.storeSession("ax", "at", "rx", "rt");
  loop.runUntilIdle();
  EXPECT_EQ(failureCode(failed), "secure-storage-unavailable: test vault refused vt_access_token");
  EXPECT_EQ(vault.value("vt_refresh_token"), "rt") << "the clean-up stopped at its failure";
}

TEST(LegacySessionTest, ClearStopsAtItsFirstFailure) {
  FakeEventLoop loop;
  Vault vault;
  for (const char* key : kSessionKeys) vault.seed(key, "v");
  vault.failOn(Vault::Op::kDelete, "vt_access_token");
  auto cleared = vault.clearSession();
  loop.runUntilIdle();
  EXPECT_TRUE(cleared.hasError());
  EXPECT_EQ(vault.value("vt_refresh_token"), std::nullopt);
  // Index 0 is the token deleted before the failure. The loop covers the key whose deletion failed
  // and those the clear never reached.
  for (size_t i = 1; i < kSessionKeys.size(); ++i) {
    EXPECT_EQ(vault.value(kSessionKeys[i]), "v") << kSessionKeys[i];
  }
}

TEST(LegacySessionTest, OperationsQueueBehindEachOtherAndSurviveAFailure) {
  FakeEventLoop loop;
  Vault vault;
  vault.hangOn(Vault::Op::kDelete, "vt_refresh_token");
  auto cleared = vault.clearSession();
  auto stored = vault.storeSession("ax", "at", "rx", "rt");
  auto read = vault.readSession();
  loop.runUntilIdle();
  EXPECT_FALSE(cleared.isDone());
  EXPECT_FALSE(stored.isDone()) << "the store waits for the clear ahead of it";
  // The three session calls are logged as they are made, but only the clear has got as far as a
  // deletion.
  EXPECT_THAT(vault.operations(), ElementsAre("clearSession", "storeSession", "readSession",
                                              "delete vt_refresh_token"));
  EXPECT_EQ(vault.value("vt_refresh_token"), std::nullopt);

  // The hung deletion has already passed its fault check, so the clear fails at its second key
  // instead.
  vault.failOn(Vault::Op::kDelete, "vt_access_token");
  vault.release();
  loop.runUntilIdle();
  EXPECT_TRUE(cleared.hasError());
  EXPECT_FALSE(stored.hasError()) << "a failed clear does not stop the store queued behind it";
  ASSERT_TRUE(read.value().has_value());
  EXPECT_EQ(read.value()->refreshToken, "rt");
}

TEST(LegacySessionTest, PlainOperationsAreNotQueued) {
  FakeEventLoop loop;
  Vault vault;
  vault.hangOn(Vault::Op::kDelete, "vt_refresh_token");
  auto cleared = vault.clearSession();
  auto written = vault.write("vt_other", "x");
  loop.runUntilIdle();
  EXPECT_TRUE(written.isDone());
  EXPECT_FALSE(cleared.isDone());
  // Lets the pending clear finish while the vault it points to still exists.
  vault.release();
  loop.runUntilIdle();
}

TEST(UuidTest, IsVersionFourInLowerCase) {
  // Random digits can fit the pattern by luck, hence twenty tries.
  for (int i = 0; i < 20; ++i) {
    std::string id = makeUuidV4();
    ASSERT_EQ(id.size(), 36u);
    // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, whose
    // top two bits are 10, the standard variant.
    EXPECT_THAT(id, testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  }
  EXPECT_NE(makeUuidV4(), makeUuidV4());
}

}  // namespace
}  // namespace secure_storage
