/*
 * Checks how a session is restored, stored, rotated and cleared by comparing the exact order of
 * vault operations, authority calls and log lines with what each step should produce. Work is
 * started first and runs when the test pumps the fake event loop, so a test can supersede, hold or
 * fail an operation between its start and its end. Failures are planted on one vault key at a
 * time. The tests then look at what is left in the vault, what the repository holds in memory, and
 * how far the two generation counters moved.
 */
#include "client/src/features/session/data/session_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/session/data/session_test_support.h"

namespace clientcore::session {
namespace {

using base::async::Future;
using secure_storage::fakes::InMemorySecureVault;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::failureText;
using testing_support::FakeAuthority;
using testing_support::kVpnToken;
using testing_support::makeRecord;
using Op = InMemorySecureVault::Op;

// These match the expiries of makeRecord: the legacy restore test seeds the refresh expiry below,
// and this same access instant with another offset, and expects a record equal to makeRecord.
constexpr char kAccessExpiry[] = "2030-01-01T01:00:00.000Z";
constexpr char kRefreshExpiry[] = "2030-02-01T00:00:00.000Z";

// The vault operations that store one record, in order: the envelope first, then the session keys,
// then the two ids. The lists are compared element by element, so moving a write in the repository
// fails the tests that use this.
std::vector<std::string> storeOps(const SessionRecord& r) {
  return {"write session_record_v1=" + encodeSessionRecordEnvelope(r),
          "storeSession",
          "write vt_refresh_token=" + r.refreshToken,
          "write vt_access_token=" + r.accessToken,
          "write vt_refresh_expires_at=" + base::time::formatIso8601Utc(r.refreshExpiresAt),
          "write vt_access_expires_at=" + base::time::formatIso8601Utc(r.accessExpiresAt),
          "write vt_session_id=" + r.sessionId,
          "write vt_client_device_id=" + r.clientDeviceId};
}

// A browser sign-in clears what the previous account left before it stores anything, and writes
// the method last. An old catalogue or server choice therefore can't sit beside the new account's
// tokens if the store stops halfway.
std::vector<std::string> signInOps(const SessionRecord& r) {
  std::vector<std::string> ops = {"delete vt_vpn_catalog_snapshot", "delete vt_vpn_catalog_etag",
                                  "delete vt_vpn_catalog_fetched_at"};
  // Of the keys that a sign-out deletes, vt_auto_connect_armed is the one a sign-in neither
  // deletes nor writes. The session id, the device id and the method are overwritten instead, and
  // the catalogue keys are listed above.
  for (const char* key :
       {"vt_mobile_auth_pending_state", "vt_mobile_auth_pending_code_verifier",
        "vt_account_snapshot", "vt_subscription_snapshot", "vt_selected_country_code",
        "vt_saved_locations_v1", "vt_selected_server_id", "vt_selected_transport_mode",
        "vt_selected_protocol", "vt_client_observability_queue"}) {
    ops.push_back(std::string("delete ") + key);
  }
  for (auto& op : storeOps(r)) ops.push_back(op);
  ops.push_back("write vt_auth_method=browser_auth");
  return ops;
}

// Holds one vault, authority, loop and repository for each test. Table tests build a separate
// SessionFixture for each case instead, so that a stored key or a recorded call can't leak from
// one case into the next.
class SessionRepositoryTest : public testing::Test, public testing_support::SessionFixture {
 protected:
  // Stores `record` as a browser sign-in and forgets the operations it took.
  void signIn(const SessionRecord& record = makeRecord()) {
    // Naming a method makes this a sign-in; leaving it out would make it a rotation. The
    // generation has to be the current one, or the persist counts as superseded.
    auto stored = repository->_persistSession(record, repository->generation(),
                                              StoredAuthMethod::browserAuth);
    loop.runUntilIdle();
    // A failed assertion here leaves only this helper, not the test that called it, so the
    // recordings below stay uncleared and the later comparisons fail as well.
    ASSERT_EQ(failureText(stored), "ok");
    // Tests compare whole lists of operations, calls and log lines, so the traces of this
    // preparation have to go. The stored values stay.
    vault->clearOperations();
    authority->calls.clear();
    logs.clear();
  }
  // Whether nothing of a session is left in the vault.
  void expectNothingStored() { EXPECT_THAT(vault->values(), IsEmpty()); }
};

// ---- restore ---------------------------------------------------------------------------------

TEST_F(SessionRepositoryTest, RestoresOrSignsOutForEachStoredEnvelope) {
  const std::string valid = encodeSessionRecordEnvelope(makeRecord());
  // The id is put into the record unchecked, so the envelope can carry blanks that the restore has
  // to trim or refuse.
  auto withSessionId = [&](const std::string& id) {
    auto r = makeRecord();
    r.sessionId = id;
    return encodeSessionRecordEnvelope(r);
  };
  auto withAccessToken = [&](const std::string& token) {
    auto r = makeRecord();
    r.accessToken = token;
    return encodeSessionRecordEnvelope(r);
  };
  // Cuts everything before the accessToken field and puts the opening brace back. This relies on
  // the encoder writing the scopes before the access token. The token used here names the vpn
  // scope, which is where the restored scopes then come from.
  std::string noScopes = withAccessToken(kVpnToken);
  noScopes.erase(0, noScopes.find("\"accessToken\""));
  noScopes = "{" + noScopes;
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> restoredSessionId;
    std::optional<std::vector<std::string>> scopes;
  };
  // A case without a session id expects a full sign-out. Blanks around a value are trimmed, so "
  // s1 " restores as s1, while a blank inside a token makes the whole record unusable. The marker
  // counts only in its exact text: the same JSON with one added blank is treated as a broken
  // record.
  const std::vector<Case> cases = {
      {"a valid envelope", valid, "s1", std::vector<std::string>{"vpn"}},
      {"blanks around the session id", withSessionId("  s1 "), "s1",
       std::vector<std::string>{"vpn"}},
      {"scopes absent", noScopes, "s1", std::vector<std::string>{"vpn"}},
      {"a blank inside the access token", withAccessToken("at 1"), std::nullopt, {}},
      {"the marker written with blanks", R"({"signedOut": true})", std::nullopt, {}},
      {"not JSON", "not json", std::nullopt, {}},
      {"control characters", "\x01\x02", std::nullopt, {}},
      {"a marker look-alike", R"({"signedOut":"true"})", std::nullopt, {}},
      {"a huge text", std::string(1 << 20, '{'), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SessionFixture f;
    f.vault->seed(kSessionRecordKey, c.stored);
    // A witness for the outcome: a restore must leave this choice alone, and a sign-out must
    // delete it.
    f.vault->seed("vt_selected_protocol", "xray");
    auto restored = f.repository->restore();
    f.loop.runUntilIdle();
    ASSERT_EQ(failureText(restored), "ok");
    if (c.restoredSessionId) {
      ASSERT_TRUE(restored.value().has_value());
      EXPECT_EQ(restored.value()->sessionId, *c.restoredSessionId);
      EXPECT_EQ(restored.value()->scopes, c.scopes);
      EXPECT_EQ(f.repository->currentSession(), restored.value());
      // A restored session is authorised as "same", since the account does not change; a sign-in
      // is authorised as "new".
      EXPECT_THAT(f.authority->calls, ElementsAre("authorize s1 same"));
      EXPECT_EQ(f.vault->value("vt_selected_protocol"), "xray");
    } else {
      EXPECT_EQ(restored.value(), std::nullopt);
      EXPECT_EQ(f.repository->currentSession(), std::nullopt);
      // A full sign-out retires the authority twice, whereas the clean-up after a failed sign-in
      // store retires it once. The count tells the two paths apart.
      EXPECT_THAT(f.authority->calls, ElementsAre("retire", "retire")) << "signed out";
      EXPECT_THAT(f.vault->values(), IsEmpty());
    }
  }
}

TEST_F(SessionRepositoryTest, TheExactMarkerRestoresNothingAndDoesNotSignOutAgain) {
  vault->seed(kSessionRecordKey, kSignedOutMarker);
  // Leftover legacy tokens, as an interrupted sign-out could leave them. Without the marker, this
  // set lacking a session id would count as broken legacy data and start another sign-out.
  vault->seed("vt_refresh_token", "rt");
  vault->seed("vt_access_token", "at");
  vault->seed("vt_refresh_expires_at", kRefreshExpiry);
  vault->seed("vt_access_expires_at", kAccessExpiry);
  auto restored = repository->restore();
  loop.runUntilIdle();
  EXPECT_EQ(restored.value(), std::nullopt);
  // One read is the whole restore: the marker ends it before the legacy keys are looked at.
  EXPECT_THAT(vault->operations(), ElementsAre("read session_record_v1"));
  EXPECT_THAT(authority->calls, IsEmpty());
}

TEST_F(SessionRepositoryTest, RestoresTheLegacyFormWithoutRewritingIt) {
  vault->seed("vt_refresh_token", " rt1");
  vault->seed("vt_access_token", kVpnToken);
  vault->seed("vt_refresh_expires_at", kRefreshExpiry);
  // The offset has to be applied: 04:00 at +03:00 is 01:00 UTC, the access expiry of makeRecord.
  // The blanks in the refresh token and the session id are trimmed in the same way.
  vault->seed("vt_access_expires_at", "2030-01-01T04:00:00+03:00");
  vault->seed("vt_session_id", "s1 ");
  vault->seed("vt_client_device_id", "d1");
  auto restored = repository->restore();
  loop.runUntilIdle();
  ASSERT_TRUE(restored.value().has_value());
  auto want = makeRecord("s1", "d1", kVpnToken, "rt1");
  EXPECT_EQ(*restored.value(), want);
  // Restoring only reads. The envelope form appears with the next store of the session, not here.
  EXPECT_EQ(vault->value(kSessionRecordKey), std::nullopt);
  EXPECT_THAT(
      vault->operations(),
      ElementsAre("read session_record_v1", "readSession", "read vt_refresh_token",
                  "read vt_access_token", "read vt_refresh_expires_at", "read vt_access_expires_at",
                  "read vt_session_id", "read vt_client_device_id"));
}

TEST_F(SessionRepositoryTest, UnusableLegacyDataSignsOut) {
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> value;
    bool signsOut;
  };
  // The difference lies in which key is missing. With the four token keys present, a missing or
  // blank id is broken data and signs out. With a token key missing there is no legacy session at
  // all, so the restore gives nothing and leaves the vault and the authority alone.
  const Case cases[] = {
      {"no session id", "vt_session_id", std::nullopt, true},
      {"a blank device id", "vt_client_device_id", "  ", true},
      {"an expiry that does not parse", "vt_access_expires_at", "tomorrow", true},
      {"one legacy key missing", "vt_refresh_token", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SessionFixture f;
    f.vault->seed("vt_refresh_token", "rt1");
    f.vault->seed("vt_access_token", "at1");
    f.vault->seed("vt_refresh_expires_at", kRefreshExpiry);
    f.vault->seed("vt_access_expires_at", kAccessExpiry);
    f.vault->seed("vt_session_id", "s1");
    f.vault->seed("vt_client_device_id", "d1");
    if (c.value) {
      f.vault->seed(c.key, *c.value);
    } else {
      // Seeding can only add or replace a value, so a missing key needs a new vault filled with
      // the others. The repository has to be made again too, because its owner belongs to the
      // vault it was built on.
      std::map<std::string, std::string> values = f.vault->values();
      f.vault = std::make_shared<InMemorySecureVault>();
      for (auto& [k, v] : values) {
        if (k != c.key) f.vault->seed(k, v);
      }
      f.repository = f.makeRepository();
    }
    auto restored = f.repository->restore();
    f.loop.runUntilIdle();
    ASSERT_EQ(failureText(restored), "ok");
    EXPECT_EQ(restored.value(), std::nullopt);
    // Both outcomes return no session, so the authority calls are what show whether a sign-out
    // ran.
    EXPECT_EQ(!f.authority->calls.empty(), c.signsOut);
    if (c.signsOut) {
      EXPECT_THAT(f.vault->values(), IsEmpty());
    }
  }
}

TEST_F(SessionRepositoryTest, ARefusedAuthorisationSignsOut) {
  vault->seed(kSessionRecordKey, encodeSessionRecordEnvelope(makeRecord()));
  // The stored record itself is valid here; the refusal alone has to turn the restore into a
  // sign-out. The caller sees an empty result, not an error.
  authority->authorizeMode = FakeAuthority::Mode::refuse;
  const auto principal = repository->principalGeneration();
  auto restored = repository->restore();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(restored), "ok");
  EXPECT_EQ(restored.value(), std::nullopt);
  EXPECT_THAT(authority->calls, ElementsAre("authorize s1 same", "retire", "retire"));
  // The sign-out also supersedes work bound to the principal, such as a cache write for the
  // account that has just been refused.
  EXPECT_GT(repository->principalGeneration(), principal);
  expectNothingStored();
}

TEST_F(SessionRepositoryTest, RestoreWaitsForQueuedWritesAndStopsWhenThePrincipalChanges) {
  vault->seed(kSessionRecordKey, encodeSessionRecordEnvelope(makeRecord()));
  // A write that hangs keeps the storage chain busy, so the restore queued behind it can't start
  // until release is called.
  vault->hangOn(Op::kWrite, "held");
  auto queued = repository->_serializeStorage<void>([this] { return vault->write("held", "1"); });
  auto restored = repository->restore();
  loop.runUntilIdle();
  EXPECT_FALSE(restored.isDone());
  EXPECT_THAT(vault->operations(), ElementsAre("write held=1")) << "nothing read yet";
  // The change comes while the restore is still waiting. After the release it must fail as
  // superseded instead of returning a session that belongs to the earlier state.
  repository->cancelPendingOperations();
  vault->release();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(restored), "Session operation superseded");
}

// ---- persist ---------------------------------------------------------------------------------

TEST_F(SessionRepositoryTest, ASignInStoresBothFormsAndMovesBothGenerations) {
  const auto generation = repository->generation();
  const auto principal = repository->principalGeneration();
  auto stored =
      repository->_persistSession(makeRecord(), generation, StoredAuthMethod::browserAuth);
  loop.runUntilIdle();
  ASSERT_EQ(failureText(stored), "ok");
  // The complete list is compared, so an extra read or write fails this test just as a missing one
  // does.
  EXPECT_THAT(vault->operations(), ElementsAreArray(signInOps(makeRecord())));
  EXPECT_THAT(authority->calls, ElementsAre("authorize s1 new"));
  EXPECT_EQ(repository->currentSession(), makeRecord());
  // A sign-in moves each counter by exactly one: the credentials are new, and so is the principal
  // they belong to.
  EXPECT_EQ(repository->generation(), generation + 1);
  EXPECT_EQ(repository->principalGeneration(), principal + 1);
  // The log gives only the length of the session id, 2 for "s1", and never the id itself. Keep it
  // that way when changing the log text.
  EXPECT_THAT(logs,
              ElementsAre("sessionRepository.persistSession: sid=<present:2> method=browser_auth",
                          "sessionRepository.persistSession: stored"));
  // Reads back what was just written, which proves that the envelope encoder and the restore agree
  // on the format.
  auto restored = repository->restore();
  loop.runUntilIdle();
  EXPECT_EQ(restored.value(), makeRecord());
}

TEST_F(SessionRepositoryTest, ARotationKeepsTheCatalogueAndMovesOnlyTheCredentialGeneration) {
  signIn();
  const auto generation = repository->generation();
  const auto principal = repository->principalGeneration();
  auto rotated = makeRecord("s1", "d1", "at2", "rt2");
  // The record keeps its session and device ids and changes only the two tokens. With no method
  // passed, the persist treats it as a rotation.
  auto stored = repository->_persistSession(rotated, generation);
  loop.runUntilIdle();
  ASSERT_EQ(failureText(stored), "ok");
  // The stored method is read first, because it decides whether the key is kept or deleted at the
  // end. Of the catalogue only the fetch time goes; the snapshot and its etag stay, since the
  // account is the same.
  std::vector<std::string> want = {"read vt_auth_method", "delete vt_vpn_catalog_fetched_at"};
  for (auto& op : storeOps(rotated)) want.push_back(op);
  EXPECT_THAT(vault->operations(), ElementsAreArray(want))
      << "the stored method browser_auth stays";
  EXPECT_THAT(authority->calls, ElementsAre("authorize s1 same"));
  EXPECT_EQ(repository->generation(), generation + 1);
  // Work bound to the principal may go on across a rotation, while work bound to the old
  // credentials may not.
  EXPECT_EQ(repository->principalGeneration(), principal);
  EXPECT_EQ(vault->value("vt_auth_method"), "browser_auth");

  // An answer equal to the current record writes nothing and moves nothing.
  vault->clearOperations();
  // Passes the moved generation. The equal record is recognised before any storage work, so a
  // repeated answer can't supersede running operations.
  auto again = repository->_persistSession(rotated, repository->generation());
  loop.runUntilIdle();
  EXPECT_EQ(again.value(), rotated);
  EXPECT_THAT(vault->operations(), IsEmpty());
  EXPECT_EQ(repository->generation(), generation + 1);
}

TEST_F(SessionRepositoryTest, ARefreshOfAnUnknownMethodDropsTheStoredMethod) {
  signIn();
  // A text that is not a known method reads as unknown. Neither the refresh nor the vault can then
  // name a method, so the key is removed instead of keeping a value without meaning.
  vault->seed("vt_auth_method", "legacy");
  auto stored =
      repository->_persistSession(makeRecord("s1", "d1", "at2", "rt2"), repository->generation());
  loop.runUntilIdle();
  ASSERT_EQ(failureText(stored), "ok");
  EXPECT_EQ(vault->operations().back(), "delete vt_auth_method");
  EXPECT_EQ(vault->value("vt_auth_method"), std::nullopt);
}

TEST_F(SessionRepositoryTest, AnInvalidAnswerWritesAndClearsNothing) {
  signIn();
  // The blank inside the id fails the check before the first vault operation. The session signed
  // in earlier therefore stays whole, both in the vault and in memory.
  auto stored = repository->_persistSession(makeRecord("s 2"), repository->generation(),
                                            StoredAuthMethod::browserAuth);
  loop.runUntilIdle();
  EXPECT_EQ(failureText(stored), "Invalid session id");
  EXPECT_THAT(vault->operations(), IsEmpty());
  EXPECT_EQ(repository->currentSession(), makeRecord());
}

TEST_F(SessionRepositoryTest, AFailedSignInWriteLeavesNoSession) {
  // One key from each stage of a sign-in: the catalogue deletion, the account deletion, the
  // envelope, a token, an id, and the method at the very end. Wherever the store stops, the result
  // must be the same empty vault.
  const char* steps[] = {"vt_vpn_catalog_etag", "vt_selected_protocol", "session_record_v1",
                         "vt_access_token",     "vt_client_device_id",  "vt_auth_method"};
  for (const char* key : steps) {
    SCOPED_TRACE(key);
    testing_support::SessionFixture f;
    // Stored before the sign-in began, so an empty vault afterwards shows that the clean-up
    // removes older account data as well as the new keys.
    f.vault->seed("vt_saved_locations_v1", "[]");
    const Op op =
        std::string(key) == "vt_vpn_catalog_etag" || std::string(key) == "vt_selected_protocol"
            ? Op::kDelete
            : Op::kWrite;
    // The refusal is used up by the first attempt, which lets the clean-up delete this same key
    // later.
    f.vault->failOn(op, key, nullptr, 1);
    auto stored = f.repository->_persistSession(makeRecord("s2"), f.repository->generation(),
                                                StoredAuthMethod::browserAuth);
    f.loop.runUntilIdle();
    // The caller gets the vault's own error from the step that failed. A rotation reports the same
    // kind of failure as SessionVaultUnavailableException.
    EXPECT_EQ(failureText(stored), std::string("test vault refused ") + key);
    EXPECT_EQ(f.repository->currentSession(), std::nullopt);
    EXPECT_THAT(f.vault->values(), IsEmpty()) << "the stored session is cleared";
    // Authorisation follows the complete store, so a sign-in that fails in the vault never reaches
    // it.
    EXPECT_THAT(f.authority->calls, ElementsAre("retire")) << "no binding for a failed store";
    EXPECT_EQ(f.logs.size(), 1u) << "only the persist line; the clean-up succeeded";
  }
}

TEST_F(SessionRepositoryTest, AFailedCleanUpAfterAFailedSignInIsLogged) {
  // The first refusal breaks the sign-in, and the second breaks the deletion that follows it. The
  // error from the write is the one returned; the one from the clean-up only reaches the log.
  vault->failOn(Op::kWrite, "vt_session_id", nullptr, 1);
  vault->failOn(Op::kDelete, "vt_auth_method", nullptr, 1);
  auto stored = repository->_persistSession(makeRecord(), repository->generation(),
                                            StoredAuthMethod::browserAuth);
  loop.runUntilIdle();
  EXPECT_EQ(failureText(stored), "test vault refused vt_session_id");
  EXPECT_EQ(logs.back(),
            "sessionRepository.persistSession: cleanup after failed persist failed "
            "SecureStorageException");
  EXPECT_EQ(vault->value(kSessionRecordKey), kSignedOutMarker)
      << "the marker stays while keys may have survived";
}

TEST_F(SessionRepositoryTest, ARefusedSignInBindingCancelsAndClears) {
  // Here every vault write succeeds and the authority then says no. The stored session must be
  // taken back, and the caller sees a cancellation instead of a vault error.
  authority->authorizeMode = FakeAuthority::Mode::refuse;
  auto stored = repository->_persistSession(makeRecord(), repository->generation(),
                                            StoredAuthMethod::activationCode);
  loop.runUntilIdle();
  EXPECT_EQ(failureText(stored), "Session operation superseded");
  EXPECT_EQ(repository->currentSession(), std::nullopt);
  expectNothingStored();
}

TEST_F(SessionRepositoryTest, AFailedRotationKeepsTheRotatedSessionInMemory) {
  struct Case {
    const char* key;
    Op op;
    bool complete;  // whether every write had happened before the failure
  };
  // The keys run from the first deletion of a rotation to its last step. In each case the rotated
  // session has to survive in memory, because going back to the old record would bring back tokens
  // that have been replaced.
  const Case cases[] = {
      {"vt_vpn_catalog_fetched_at", Op::kDelete, false},
      {"session_record_v1", Op::kWrite, false},
      {"vt_refresh_expires_at", Op::kWrite, false},
      {"vt_client_device_id", Op::kWrite, false},
      {"vt_auth_method", Op::kDelete, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    testing_support::SessionFixture f;
    auto first = f.repository->_persistSession(makeRecord(), f.repository->generation(),
                                               StoredAuthMethod::browserAuth);
    f.loop.runUntilIdle();
    ASSERT_EQ(failureText(first), "ok");
    f.vault->seed("vt_auth_method", "x");  // reads as unknown, so a refresh deletes it
    f.vault->clearOperations();
    f.authority->calls.clear();
    // Only the first attempt is refused, so the second write of the rotated record gets through
    // and the vault ends with the new tokens.
    f.vault->failOn(c.op, c.key, nullptr, 1);
    auto rotated = makeRecord("s1", "d1", "at2", "rt2");
    auto stored = f.repository->_persistSession(rotated, f.repository->generation());
    f.loop.runUntilIdle();
    EXPECT_EQ(failureText(stored), "SessionVaultUnavailableException");
    EXPECT_EQ(f.repository->currentSession(), rotated);
    // Unlike a failed sign-in, a failed rotation is still authorised: the session goes on and
    // needs its binding.
    EXPECT_THAT(f.authority->calls, ElementsAre("authorize s1 same"));
    EXPECT_EQ(f.vault->value(kSessionRecordKey), encodeSessionRecordEnvelope(rotated))
        << "written again after the failure";
    EXPECT_EQ(f.vault->value("vt_refresh_token"), "rt2");
    EXPECT_EQ(f.vault->value("vt_client_device_id"), "d1");
  }
}

TEST_F(SessionRepositoryTest, AFailedRewriteAfterARotationIsLogged) {
  signIn();
  // Two refusals on one key: the first breaks the rotation, the second breaks the rewrite that
  // should repair the vault. Memory is then the one place sure to hold the complete rotated
  // session.
  vault->failOn(Op::kWrite, "vt_access_token", nullptr, 2);
  auto stored =
      repository->_persistSession(makeRecord("s1", "d1", "at2", "rt2"), repository->generation());
  loop.runUntilIdle();
  EXPECT_EQ(failureText(stored), "SessionVaultUnavailableException");
  EXPECT_EQ(logs.back(),
            "sessionRepository.persistSession: restore after failed rotation failed "
            "SecureStorageException");
  EXPECT_EQ(repository->currentSession(), makeRecord("s1", "d1", "at2", "rt2"));
}

TEST_F(SessionRepositoryTest, ARefusedRotationBindingSignsOut) {
  signIn();
  // Set after the sign-in, which needs an accepted binding. A refused binding ends the whole
  // session, whereas a failed vault write during a rotation keeps it.
  authority->authorizeMode = FakeAuthority::Mode::refuse;
  auto stored =
      repository->_persistSession(makeRecord("s1", "d1", "at2", "rt2"), repository->generation());
  loop.runUntilIdle();
  EXPECT_EQ(failureText(stored), "Session operation superseded");
  EXPECT_EQ(repository->currentSession(), std::nullopt);
  expectNothingStored();
}

TEST_F(SessionRepositoryTest, ASupersededPersistClearsAndCancels) {
  // Stops the persist between its last vault write and the authority's answer, so that the session
  // is fully stored when it is superseded.
  authority->authorizeMode = FakeAuthority::Mode::hang;
  auto stored = repository->_persistSession(makeRecord(), repository->generation(),
                                            StoredAuthMethod::browserAuth);
  loop.runUntilIdle();
  ASSERT_EQ(authority->hungAuthorize.size(), 1u);
  repository->cancelPendingOperations();
  // The authority accepts, but too late. The generation decides, so the stored keys are cleared in
  // spite of the positive answer.
  authority->hungAuthorize.front().complete(true);
  loop.runUntilIdle();
  EXPECT_EQ(failureText(stored), "Session operation superseded");
  expectNothingStored();
}

// ---- owner and chain -------------------------------------------------------------------------

TEST_F(SessionRepositoryTest, RepositoriesOnOneVaultShareTheOwner) {
  auto other = makeRepository();
  EXPECT_EQ(other->owner(), repository->owner());
  EXPECT_TRUE(repository->isPresentation()) << "the first one presents";
  EXPECT_FALSE(other->isPresentation());

  // Blocks the chain through one repository, so the action queued through the other one has to
  // wait for it. This holds only if both use the same chain.
  vault->hangOn(Op::kWrite, "held");
  auto held = repository->_serializeStorage<void>([this] { return vault->write("held", "1"); });
  auto bound =
      other->runSessionBoundStorage<int>([] { return Future<int>::ready(7); }, other->generation());
  // Cancelling through one repository supersedes the action of the other, since both read the same
  // generation counter.
  repository->cancelPendingOperations();
  vault->release();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(bound), "Session operation superseded");

  testing_support::SessionFixture separate;
  EXPECT_NE(separate.repository->owner(), repository->owner()) << "another vault, another owner";
}

TEST_F(SessionRepositoryTest, APrincipalBoundActionSurvivesARotation) {
  signIn();
  // With the chain held, the three operations below queue up in the order of the calls. Both bound
  // actions therefore run before the rotation moves the credential generation.
  vault->hangOn(Op::kWrite, "held");
  auto held = repository->_serializeStorage<void>([this] { return vault->write("held", "1"); });
  auto principalBound = repository->runPrincipalBoundStorage<int>(
      [] { return Future<int>::ready(1); }, repository->principalGeneration());
  auto sessionBound = repository->runSessionBoundStorage<int>([] { return Future<int>::ready(2); },
                                                              repository->generation());
  auto rotation =
      repository->_persistSession(makeRecord("s1", "d1", "at2", "rt2"), repository->generation());
  vault->release();
  loop.runUntilIdle();
  ASSERT_EQ(failureText(rotation), "ok");
  EXPECT_EQ(principalBound.value(), 1);
  EXPECT_EQ(sessionBound.value(), 2) << "it ran before the rotation on the chain";

  // The generation from before the rotation. It is checked before the action is called, so the
  // action never runs.
  auto late = repository->runSessionBoundStorage<int>([] { return Future<int>::ready(3); },
                                                      repository->generation() - 1);
  loop.runUntilIdle();
  EXPECT_EQ(failureText(late), "Session operation superseded");
}

TEST_F(SessionRepositoryTest, ASupersededActionReportsCancellationNotItsOwnFailure) {
  // Lets the test supersede the action while it is running, after the first generation check has
  // passed and before the second.
  base::async::Completer<void> action;
  auto bound = repository->runSessionBoundStorage<void>([&] { return action.future(); },
                                                        repository->generation());
  auto next = repository->_serializeStorage<int>([] { return Future<int>::ready(5); });
  loop.runUntilIdle();
  repository->cancelPendingOperations();
  // The failure arrives after the cancellation. The generation is tested before any error is
  // passed on, so callers see that they were superseded and can stop silently.
  action.completeError(std::make_exception_ptr(std::runtime_error("own failure")));
  loop.runUntilIdle();
  EXPECT_EQ(failureText(bound), "Session operation superseded");
  EXPECT_EQ(next.value(), 5) << "a failing action does not block the chain";

  // A guarded call runs at once, outside the storage chain, and its generation is checked only
  // after it ends.
  auto guarded = repository->_guarded<int>(
      [] { return Future<int>::failed(std::make_exception_ptr(std::runtime_error("x"))); },
      repository->generation());
  loop.runUntilIdle();
  EXPECT_EQ(failureText(guarded), "x") << "a current call passes its own failure on";
}

TEST_F(SessionRepositoryTest, AttachAndDetachMoveThePresentation) {
  auto other = makeRepository();
  const auto principal = repository->principalGeneration();
  repository->attachPresentation();
  EXPECT_EQ(repository->principalGeneration(), principal)
      << "attaching the presentation is a no-op";
  // Taking over from another repository supersedes principal-bound work, so the shared counter
  // moves by one, and it is visible through either repository.
  other->attachPresentation();
  EXPECT_TRUE(other->isPresentation());
  EXPECT_EQ(repository->principalGeneration(), principal + 1);
  // This repository lost the presentation above, so its detaching must not disturb the one that
  // took over.
  repository->detachPresentation();
  EXPECT_EQ(repository->principalGeneration(), principal + 1) << "not the presentation";
  other->detachPresentation();
  EXPECT_EQ(repository->principalGeneration(), principal + 2);
}

// ---- sign-out --------------------------------------------------------------------------------

std::vector<std::string> everyAccountKey() {
  // Three groups make up an account's data: the listed keys, the vault's own session keys and the
  // record. A key that is written but belongs to none of them would outlive the sign-out.
  std::vector<std::string> keys(kPerAccountKeys.begin(), kPerAccountKeys.end());
  keys.insert(keys.end(), secure_storage::kSessionKeys.begin(), secure_storage::kSessionKeys.end());
  keys.push_back(kSessionRecordKey);
  return keys;
}

TEST_F(SessionRepositoryTest, LogoutLeavesNothingOfTheAccount) {
  signIn();
  // Fills every key, even those a plain sign-in leaves empty, so that a forgotten deletion shows
  // up as a leftover.
  for (const auto& key : everyAccountKey()) vault->seed(key, "v");
  // Belongs to the installation and not to the account, so it has to survive the sign-out.
  vault->seed("vt_onboarding_seen", "true");
  auto out = repository->logout();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(out), "ok");
  EXPECT_THAT(vault->values(),
              ElementsAre(std::pair<const std::string, std::string>("vt_onboarding_seen", "true")));
  EXPECT_EQ(repository->currentSession(), std::nullopt);
  // With every deletion done, even the marker is gone; an empty vault restores no session on its
  // own.
  auto restored = repository->restore();
  loop.runUntilIdle();
  EXPECT_EQ(restored.value(), std::nullopt);
}

TEST_F(SessionRepositoryTest, AFailedDeletionGoesOnAndKeepsTheMarker) {
  signIn();
  // One refusal in the middle of the clearing. The deletions after it must still run, and the
  // error is reported once they are done.
  vault->failOn(Op::kDelete, "vt_vpn_catalog_etag", nullptr, 1);
  auto out = repository->logout();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(out), "test vault refused vt_vpn_catalog_etag");
  // The marker is removed only after a clean pass. While it stays, a restore gives no session,
  // whatever the failed deletion left behind.
  EXPECT_EQ(vault->value(kSessionRecordKey), kSignedOutMarker);
  EXPECT_EQ(vault->values().size(), 1u) << "every later key is gone";
}

TEST_F(SessionRepositoryTest, AFailedMarkerWriteStillDeletesTheRecord) {
  signIn();
  // Without the marker the old envelope would still be in the vault and could be restored, so the
  // record has to be deleted even though the marker could not be written.
  vault->failOn(Op::kWrite, kSessionRecordKey);
  auto out = repository->logout();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(out), "test vault refused session_record_v1");
  EXPECT_THAT(vault->values(), IsEmpty());
  EXPECT_EQ(vault->operations().back(), "delete session_record_v1");
}

TEST_F(SessionRepositoryTest, TheMarkerIsStoredWhileTheRetirementHangs) {
  signIn();
  // The marker must not wait for the authority: a client closed during a slow retirement would
  // otherwise start signed in again.
  authority->retireMode = FakeAuthority::Mode::hang;
  auto out = repository->logout();
  loop.runUntilIdle();
  EXPECT_FALSE(out.isDone());
  EXPECT_EQ(vault->value(kSessionRecordKey), kSignedOutMarker);
  EXPECT_EQ(vault->value("vt_refresh_token"), "rt1") << "clearing waits for the retirement";
  {
    // Stands for a restart: a new vault gets the values as they are at this moment, with the
    // tokens still present beside the marker.
    testing_support::SessionFixture restarted;
    for (auto& [k, v] : vault->values()) restarted.vault->seed(k, v);
    auto restored = restarted.repository->restore();
    restarted.loop.runUntilIdle();
    EXPECT_EQ(restored.value(), std::nullopt) << "a client closed now restores no session";
  }

  // Later retirements have to finish by themselves; only the one already hanging is completed by
  // hand, with a failure.
  authority->retireMode = FakeAuthority::Mode::accept;
  authority->hungRetire.front().completeError(
      std::make_exception_ptr(std::runtime_error("daemon")));
  loop.runUntilIdle();
  // A failed retirement delays the clearing but doesn't stop it, and its error still reaches the
  // caller.
  EXPECT_EQ(failureText(out), "daemon") << "cleared, then the retirement's failure";
  EXPECT_THAT(vault->values(), IsEmpty());
}

TEST_F(SessionRepositoryTest, SessionKeysGoEvenAfterAFailedClearSession) {
  signIn();
  for (const char* key : secure_storage::kSessionKeys) vault->seed(key, "v");
  // The refusal hits one session key once. That key is gone at the end, so the deletion must have
  // been tried again. The first failure is still reported, and it keeps the marker in place.
  vault->failOn(Op::kDelete, "vt_refresh_token", nullptr, 1);
  auto out = repository->logout();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(out), "test vault refused vt_refresh_token");
  EXPECT_EQ(vault->value(kSessionRecordKey), kSignedOutMarker);
  EXPECT_EQ(vault->values().size(), 1u);
}

TEST_F(SessionRepositoryTest, AnActionQueuedBeforeLogoutIsCancelled) {
  signIn();
  // Queued first, yet cancelled: the sign-out moves the generation before the action can pass both
  // of its checks, so its result is never delivered.
  auto bound = repository->runSessionBoundStorage<int>([] { return Future<int>::ready(1); },
                                                       repository->generation());
  auto out = repository->logout();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(bound), "Session operation superseded");
  EXPECT_EQ(failureText(out), "ok");
}

}  // namespace
}  // namespace clientcore::session

namespace clientcore::session {
namespace {

TEST(SessionProvidersTest, BuildsOnTheVaultAndDetachesWhenDiscarded) {
  base::async::FakeEventLoop loop;
  auto vault = std::make_shared<InMemorySecureVault>();
  auto authority = std::make_shared<FakeAuthority>();
  base::state::ProviderContainer container({
      bootstrap::secureVaultProvider.overrideWithValue(vault),
      network::controlPlaneClientProvider.overrideWithValue(nullptr),
      nativeReconnectAuthorityProvider.overrideWithValue(authority),
  });
  auto repository = container.read(sessionRepositoryProvider);
  ASSERT_NE(repository, nullptr);
  EXPECT_TRUE(repository->isPresentation());
  const auto principal = repository->principalGeneration();
  auto reader = container.read(deviceMetadataReaderProvider);
  auto metadata = reader();
  loop.runUntilIdle();
  EXPECT_EQ(metadata.value(), tunnel::DeviceMetadata{}) << "every field absent for now";

  // Discarding the provider's value detaches the repository at once, before anything asks for a
  // new one. The principal counter moves by one, which stops work still running for the old
  // repository.
  container.invalidate(sessionRepositoryProvider);
  EXPECT_EQ(repository->principalGeneration(), principal + 1) << "the discarded one detached";
  auto rebuilt = container.read(sessionRepositoryProvider);
  EXPECT_NE(rebuilt, repository);
  // The local variable keeps the discarded repository alive, so both owners can be compared. The
  // counters and the storage chain thus carry over to the rebuilt repository.
  EXPECT_EQ(rebuilt->owner(), repository->owner()) << "one owner per vault";
}

}  // namespace
}  // namespace clientcore::session
