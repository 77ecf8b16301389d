// The repository's service calls against the real control-plane client over a scripted HTTP
// client on the fake loop: what is sent, what is stored, and what a superseded call leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "base/async/clock.h"
#include "base/net/http/http_client.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/session/data/session_test_support.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"

namespace clientcore::session {
namespace {

using base::async::Future;
using base::json::Json;
using base::net::http::testing::ScriptedAnswer;
using base::net::http::testing::ScriptedHttpClient;
using secure_storage::fakes::InMemorySecureVault;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing_support::failureText;
using testing_support::makeRecord;
using namespace std::chrono;

using testing_support::kBase;
using testing_support::sessionAnswer;
using testing_support::url;

// The fixture supplies what the tests share: the vault, the scripted HTTP client, the repository,
// the collected logs and the fake loop. Tests that run several cases replace the vault and
// repository themselves.
class SignInTest : public testing::Test, public testing_support::ScriptedSessionFixture {};

// ---- refresh ---------------------------------------------------------------------------------

TEST_F(SignInTest, ARefreshStoresItsIntentBeforeSendingAndRotates) {
  // The stored session is s1 on device d1 with tokens at1 and rt1. The refresh must send rt1 and
  // end with at2 and rt2.
  storeSession();
  refreshAnswers.push_back(ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at2", "rt2")));
  auto refreshed = settle(repository->refresh());
  ASSERT_EQ(failureText(refreshed), "ok");
  auto bodies = refreshBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["refresh_token"], "rt1");
  // The first request carries only the challenge. The verifier is held back as the proof for a
  // resend.
  EXPECT_FALSE(bodies[0]["refresh_recovery"].contains("code_verifier"));
  // The intent was written before the request went out, and its challenge is what was sent.
  std::optional<std::string> intentWrite;
  for (const auto& op : vault->operations()) {
    // The last match wins, so this ends up with the latest write that still held an intent.
    if (op.find("refreshRecovery") != std::string::npos) intentWrite = op;
  }
  ASSERT_TRUE(intentWrite.has_value());
  // An operation reads "write key=value", so the text after the first '=' is the stored JSON.
  Json envelope = Json::parse(intentWrite->substr(intentWrite->find('=') + 1));
  EXPECT_EQ(bodies[0]["refresh_recovery"]["challenge"],
            browser_auth_broker::computeCodeChallenge(
                envelope["refreshRecovery"]["verifier"].get<std::string>()));
  EXPECT_EQ(refreshed.value()->accessToken, "at2");
  EXPECT_EQ(repository->currentSession()->refreshToken, "rt2");
  EXPECT_THAT(*vault->value(kSessionRecordKey), Not(HasSubstr("refreshRecovery")))
      << "the stored rotation replaces the intent";
}

// Each case scripts the first answer and expects either one request or two. Outcomes that leave
// open whether the service rotated the token, such as 408, 500 or a cut connection, are resent;
// clear refusals and a connection that never opened are not.
TEST_F(SignInTest, TheFirstRequestsOutcomeDecidesOneProvenResend) {
  auto failure = [](auto e) { return std::make_exception_ptr(e); };
  struct Case {
    const char* name;
    ScriptedAnswer first;
    bool resent;
  };
  const std::vector<Case> cases = {
      {"401", ScriptedAnswer::json(401, R"({"code":"UNAUTHORIZED"})"), false},
      {"409 of another code", ScriptedAnswer::json(409, R"({"code":"CONFLICT"})"), false},
      {"409 recovery required",
       ScriptedAnswer::json(409, R"({"code":"REFRESH_RECOVERY_REQUIRED"})"), true},
      {"408", ScriptedAnswer::json(408, "{}"), true},
      {"500", ScriptedAnswer::json(500, "{}"), true},
      {"cut off after sending",
       ScriptedAnswer::sentFailure(failure(base::net::http::SocketException("reset", false))),
       true},
      {"refused before sending",
       ScriptedAnswer::preSendFailure(failure(base::net::http::SocketException("refused", true))),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault = std::make_shared<InMemorySecureVault>();
    repository = makeRepository();
    // The vault and repository are new for each case, and the earlier refresh requests are dropped
    // so that the count below covers this case alone.
    refreshClients.clear();
    storeSession();
    // A good second answer is queued even for cases that must not resend, so a wrong resend would
    // succeed and show up in the request count.
    refreshAnswers = {c.first, ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at2", "rt2"))};
    auto refreshed = settle(repository->refresh());
    auto bodies = refreshBodies();
    ASSERT_EQ(bodies.size(), c.resent ? 2u : 1u);
    if (c.resent) {
      EXPECT_EQ(failureText(refreshed), "ok");
      // The same challenge in both requests shows that the resend proves the first intent and does
      // not start a new one.
      EXPECT_EQ(bodies[1]["refresh_recovery"]["challenge"],
                bodies[0]["refresh_recovery"]["challenge"]);
      EXPECT_TRUE(bodies[1]["refresh_recovery"].contains("code_verifier"));
    } else {
      EXPECT_NE(failureText(refreshed), "ok");
      EXPECT_EQ(repository->currentSession()->refreshToken, "rt1") << "kept";
    }
  }
}

// The first refresh sends two requests, answered 500 and 503. The second finds the stored intent,
// sends the proof at once and stops after its 500, which makes three requests in all and not four.
TEST_F(SignInTest, AnIntentFromAnEarlierRunIsProvenAtOnceAndNotRetried) {
  storeSession();
  // Unknown, and unknown again after the proof: passed on, and the intent stays.
  refreshAnswers = {ScriptedAnswer::json(500, "{}"), ScriptedAnswer::json(503, "{}")};
  auto first = settle(repository->refresh());
  EXPECT_EQ(failureText(first), "RefreshOutcomeUnknownException");
  ASSERT_EQ(refreshBodies().size(), 2u);
  EXPECT_THAT(*vault->value(kSessionRecordKey), HasSubstr("refreshRecovery"));

  refreshAnswers = {ScriptedAnswer::json(500, "{}")};
  auto next = settle(repository->refresh());
  EXPECT_EQ(failureText(next), "RefreshOutcomeUnknownException");
  auto bodies = refreshBodies();
  ASSERT_EQ(bodies.size(), 3u) << "no resend";
  // The same verifier as before: the second refresh took up the stored intent and did not make a
  // new one.
  EXPECT_EQ(bodies[2]["refresh_recovery"]["code_verifier"],
            bodies[1]["refresh_recovery"]["code_verifier"]);
}

// The session id differs from the stored s1 while the device id matches, so one mismatch is enough
// to refuse the answer. The rotated tokens are dropped and rt1 stays.
TEST_F(SignInTest, AnAnswerForAnotherSessionIsRefused) {
  storeSession();
  refreshAnswers.push_back(ScriptedAnswer::json(200, sessionAnswer("s9", "d1", "at2", "rt2")));
  auto refreshed = settle(repository->refresh());
  EXPECT_EQ(failureText(refreshed), "SessionExpiredException(Refresh session binding changed)");
  EXPECT_EQ(repository->currentSession()->refreshToken, "rt1");
}

TEST_F(SignInTest, ConcurrentRefreshesShareOneRequestAndOneAnswer) {
  storeSession();
  refreshAnswers.push_back(ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at2", "rt2")));
  auto a = repository->refresh();
  auto b = repository->refresh();
  // Equality of futures means the same pending operation, not equal results; at this point neither
  // has a result.
  EXPECT_TRUE(a == b);
  settle(a);
  EXPECT_EQ(refreshBodies().size(), 1u);
  EXPECT_EQ(a.value().get(), b.value().get());
  // An equal copy of the answer finds no origin.
  auto copy = std::make_shared<const network::ClientAuthSession>(*a.value());
  // The altered answer differs from the stored session and is a new object, so
  // persistRefreshedSession finds no origin and fails. The plain copy equals the stored session
  // and returns before origins are looked at.
  auto altered = std::make_shared<network::ClientAuthSession>(*a.value());
  altered->accessToken = "at3";
  auto persisted = settle(repository->persistRefreshedSession(altered));
  EXPECT_EQ(failureText(persisted), "Session operation superseded");
  EXPECT_EQ(failureText(settle(repository->persistRefreshedSession(copy))), "ok")
      << "equal to the stored session: nothing to store";
}

// refreshNow stops right after restore() finds nothing, so no request goes out.
TEST_F(SignInTest, WithoutAStoredSessionTheSessionHasExpired) {
  auto refreshed = settle(repository->refresh());
  EXPECT_EQ(failureText(refreshed), "SessionExpiredException(No stored session)");
  EXPECT_TRUE(refreshBodies().empty());
}

// Detaching during a refresh must not cancel anything at once. Whether it cancels later depends on
// how the refresh ends and on whether another repository has attached by then; a changed
// principalGeneration() is the sign of a cancellation.
TEST_F(SignInTest, DetachingDuringARefreshWaitsForItToSettle) {
  struct Case {
    const char* name;
    int status;
    bool otherAttaches;
    bool cancels;
  };
  const Case cases[] = {
      {"a failed refresh", 401, false, true},
      {"a successful refresh", 200, false, false},
      {"another repository attached", 401, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault = std::make_shared<InMemorySecureVault>();
    repository = makeRepository();
    storeSession();
    ScriptedAnswer slow = ScriptedAnswer::json(
        c.status, c.status == 200 ? sessionAnswer("s1", "d1", "at2", "rt2") : R"({"code":"NO"})");
    // The two-second delay keeps the refresh open while the loop is run until idle, so the detach
    // below falls in the middle of it.
    slow.headDelay = seconds(2);
    refreshAnswers = {slow};
    auto refreshing = repository->refresh();
    loop.runUntilIdle();
    ASSERT_TRUE(repository->isPresentation());
    const auto principal = repository->principalGeneration();
    repository->detachPresentation();
    EXPECT_EQ(repository->principalGeneration(), principal) << "nothing cancelled yet";
    auto other = makeRepository();
    if (c.otherAttaches) {
      other->attachPresentation();
      EXPECT_TRUE(other->isPresentation());
      EXPECT_EQ(repository->principalGeneration(), principal) << "attached without cancelling";
    }
    settle(refreshing);
    // The follow-up to the refresh may still be queued when its future settles, so the loop is
    // drained before the generation is compared.
    loop.runUntilIdle();
    EXPECT_EQ(repository->principalGeneration() != principal, c.cancels);
  }
}

// ---- account summary caches ------------------------------------------------------------------

std::string meAnswer(const std::string& reportedDeviceId) {
  return R"({"account":{"user_id":"u-1","email":"a@b.c"},)"
         R"("subscription":{"status":"ACTIVE","plan_code":"pro","can_connect":true},)"
         R"("subscription_usage":{"source":"REMNAWAVE_HWID","device_limit":3,"active_device_count":1},)"
         R"("session":{"client_device_id":")" +
         reportedDeviceId +
         R"("},)"
         R"("devices":[{"client_device_id":"d1","device_id":"h1"}]})";
}

// The vault operations that touch the two caches, in order.
std::vector<std::string> cacheOps(const InMemorySecureVault& vault) {
  std::vector<std::string> out;
  // An entry "write vt_account_snapshot=..." is cut at the first '=' to "write
  // vt_account_snapshot"; a delete has no '=' and is kept whole, because substr with npos takes
  // everything.
  for (const auto& op : vault.operations()) {
    if (op.find("_snapshot") != std::string::npos) out.push_back(op.substr(0, op.find('=')));
  }
  return out;
}

// One request must fill both caches, account first and subscription second, each tagged with the
// session it belongs to.
TEST_F(SignInTest, PersistClientMeStoresBothCachesInTheSessionEnvelope) {
  storeSession();
  // The blanks around d1 are deliberate input: the reported id is compared without them, so this
  // still counts as the same device.
  http->enqueue(url("/client/me"), ScriptedAnswer::json(200, meAnswer("  d1 ")));
  auto stored = settle(repository->persistClientMe("at1", "d1", "s1"));
  ASSERT_EQ(failureText(stored), "ok") << "the same device id with blanks around it";
  ASSERT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(*http->requests()[0].header("authorization"), "Bearer at1");
  EXPECT_THAT(cacheOps(*vault),
              ElementsAre("write vt_account_snapshot", "write vt_subscription_snapshot"));

  for (const char* key : {"vt_account_snapshot", "vt_subscription_snapshot"}) {
    SCOPED_TRACE(key);
    Json envelope = Json::parse(*vault->value(key));
    std::vector<std::string> members;
    // The member names are collected in iteration order, so the check below fixes their order as
    // well as their presence.
    for (auto it = envelope.begin(); it != envelope.end(); ++it) members.push_back(it.key());
    EXPECT_THAT(members, ElementsAre("cache_session_id", "snapshot", "fetched_at"));
    EXPECT_EQ(envelope["cache_session_id"], "s1");
    EXPECT_EQ(envelope["fetched_at"], "2027-01-15T08:00:00.000Z") << "the fake clock's time";
  }
  // Reading the stored text back through fromJson shows that the snapshot can be loaded again, not
  // merely that some text was written.
  auto account = account::AccountSnapshot::fromJson(
      Json::parse(*vault->value("vt_account_snapshot"))["snapshot"]);
  EXPECT_EQ(account.userId, "u-1");
  EXPECT_EQ(account.deviceInventorySource, account::DeviceInventorySource::controlPlaneHistory);
  EXPECT_EQ(account.commerceAuthority, std::nullopt);
  auto subscription = subscription::SubscriptionSnapshot::fromJson(
      Json::parse(*vault->value("vt_subscription_snapshot"))["snapshot"]);
  EXPECT_EQ(subscription.status, subscription::SubscriptionStatus::active);
  EXPECT_EQ(subscription.deviceLimit, 3);
  EXPECT_EQ(subscription.usageDegraded, false);
}

// A wrong token, a wrong device id or no session is refused before sending, hence 0 requests.
// Another device reported by the service can only be noticed in the answer, hence 1. No case may
// touch either cache.
TEST_F(SignInTest, PersistClientMeRefusesWhatIsNotTheStoredSession) {
  struct Case {
    const char* name;
    bool signedIn;
    std::string accessToken;
    std::string deviceId;
    std::string reportedDeviceId;
    size_t requests;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the service reports another device", true, "at1", "d1", "d2", 1,
       "SessionIdentityMismatchException: current session device mismatch"},
      {"a token no longer stored", true, "at-old", "d1", "d1", 0, "Session operation superseded"},
      {"another device id asked", true, "at1", "d9", "d9", 0, "Session operation superseded"},
      {"nobody signed in", false, "at1", "d1", "d1", 0, "Session operation superseded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault = std::make_shared<InMemorySecureVault>();
    repository = makeRepository();
    if (c.signedIn) storeSession();
    // A default answer is used because three of the cases send nothing, and a queued answer would
    // be left over for the next case.
    http->setDefault(url("/client/me"), ScriptedAnswer::json(200, meAnswer(c.reportedDeviceId)));
    // The HTTP client is shared by all cases, so requests are counted as a difference.
    const size_t before = http->requests().size();
    auto stored = settle(repository->persistClientMe(c.accessToken, c.deviceId, "s1"));
    EXPECT_EQ(failureText(stored), c.error);
    EXPECT_EQ(http->requests().size() - before, c.requests);
    EXPECT_THAT(cacheOps(*vault), testing::IsEmpty());
  }
}

// The two caches are written one after the other, so a failure at the second would leave an
// account without its subscription. Each case checks that both are then deleted, or that a failed
// clean-up is logged.
TEST_F(SignInTest, PersistClientMeLeavesNeitherCacheWhenItFailsMidway) {
  using Op = InMemorySecureVault::Op;
  struct Case {
    const char* name;
    std::function<void(InMemorySecureVault&)> arrange;
    // Runs while the second write hangs.
    bool supersedeDuringWrites;
    std::vector<std::string> ops;
    std::string error;
    bool cleanupLogged;
  };
  // An empty error text means that any settled failure will do. Where the clean-up itself fails,
  // its first delete throws, so the second delete is missing from the expected operations.
  const std::vector<Case> cases = {
      {"the second write fails",
       [](InMemorySecureVault& v) { v.failOn(Op::kWrite, "vt_subscription_snapshot"); },
       false,
       {"write vt_account_snapshot", "write vt_subscription_snapshot", "delete vt_account_snapshot",
        "delete vt_subscription_snapshot"},
       "",
       false},
      {"the clean-up fails too",
       [](InMemorySecureVault& v) {
         v.failOn(Op::kWrite, "vt_subscription_snapshot");
         v.failOn(Op::kDelete, "vt_account_snapshot");
       },
       false,
       {"write vt_account_snapshot", "write vt_subscription_snapshot",
        "delete vt_account_snapshot"},
       "",
       true},
      {"superseded during the writes",
       [](InMemorySecureVault& v) { v.hangOn(Op::kWrite, "vt_subscription_snapshot"); },
       true,
       {"write vt_account_snapshot", "write vt_subscription_snapshot", "delete vt_account_snapshot",
        "delete vt_subscription_snapshot"},
       "Session operation superseded",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault = std::make_shared<InMemorySecureVault>();
    repository = makeRepository();
    storeSession();
    // An older value is present from the start. It must be gone afterwards, which shows that the
    // clean-up deletes the cache and does not put the earlier content back.
    vault->seed("vt_account_snapshot", "older");
    logs.clear();
    c.arrange(*vault);
    http->enqueue(url("/client/me"), ScriptedAnswer::json(200, meAnswer("d1")));
    auto stored = repository->persistClientMe("at1", "d1", "s1");
    // In the hanging case this returns with the call still pending, which leaves room to supersede
    // it before the write is released.
    settle(stored);
    if (c.supersedeDuringWrites) {
      ASSERT_EQ(vault->hungCount(), 1u);
      // The generation moves while the second write hangs. Once released, the call must notice
      // this, delete both entries and report the cancellation, not success.
      repository->cancelPendingOperations();
      vault->release();
      settle(stored);
    }
    EXPECT_THAT(cacheOps(*vault), ElementsAreArray(c.ops));
    if (c.error.empty()) {
      EXPECT_THAT(failureText(stored), Not(testing::AnyOf("ok", "pending")));
    } else {
      EXPECT_EQ(failureText(stored), c.error);
    }
    EXPECT_EQ(vault->value("vt_subscription_snapshot"), std::nullopt);
    // When deleting the account cache fails, that entry is left behind, so its absence can be
    // checked only in the other cases.
    if (!c.cleanupLogged) {
      EXPECT_EQ(vault->value("vt_account_snapshot"), std::nullopt);
    }
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) {
                              return l.starts_with(
                                  "sessionRepository.persistClientMe: cache cleanup failed ");
                            }),
              c.cleanupLogged ? 1 : 0);
  }
}

// Unlike a call stopped between its writes, one stopped before its first write has nothing of its
// own to clean up. It must not delete either, since the caches may by then belong to a later
// session.
TEST_F(SignInTest, APersistClientMeSupersededBeforeItsTurnWritesAndDeletesNothing) {
  storeSession();
  ScriptedAnswer slow = ScriptedAnswer::json(200, meAnswer("d1"));
  slow.headDelay = seconds(2);
  http->enqueue(url("/client/me"), slow);
  auto stored = repository->persistClientMe("at1", "d1", "s1");
  loop.runUntilIdle();
  // The chain is busy when the summary arrives; a sign-out overtakes the call meanwhile.
  vault->hangOn(InMemorySecureVault::Op::kWrite, "busy");
  // The hanging write occupies the storage chain, so the account summary, once it has arrived, has
  // to wait behind it.
  auto busy = repository->_serializeStorage<void>([this] { return vault->write("busy", "1"); });
  settle(stored);
  // The delayed answer has been received by now; what keeps the call pending is the busy chain.
  EXPECT_EQ(failureText(stored), "pending");
  const uint64_t generation = repository->generation();
  // Earlier operations are dropped so that the final check sees only what happens after the call
  // is superseded.
  vault->clearOperations();
  // A rotation moves only the credential generation, and that is enough to stop the call.
  repository->_cancelCredentialOperations();
  EXPECT_NE(repository->generation(), generation);
  vault->release();
  settle(stored);
  EXPECT_EQ(failureText(stored), "Session operation superseded");
  EXPECT_THAT(cacheOps(*vault), testing::IsEmpty());
}

// ---- sign-in ---------------------------------------------------------------------------------

TEST_F(SignInTest, SignInCallsSendTheirBodiesAndStoreTheirMethod) {
  vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  http->enqueue(url("/mobile-auth/exchange"),
                ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at1", "rt1")));
  auto exchanged = settle(repository->exchangeMobileAuth("code-1", "verifier-1"));
  ASSERT_EQ(failureText(exchanged), "ok");
  ASSERT_EQ(http->requests().size(), 1u);
  Json body = Json::parse(*http->requests()[0].body);
  EXPECT_EQ(body["code"], "code-1");
  EXPECT_EQ(body["code_verifier"], "verifier-1");
  EXPECT_EQ(body["device"]["device_id"], "local-1");
  EXPECT_EQ(body["device"]["platform"], "LINUX");
  EXPECT_EQ(vault->value("vt_auth_method"), "browser_auth");
  EXPECT_THAT(logs,
              testing::Contains("sessionRepository.exchangeMobileAuth: response sid=<present:2>"));

  http->enqueue(url("/client/auth/activate"),
                ScriptedAnswer::json(200, sessionAnswer("s2", "d1", "at2", "rt2")));
  // The override is passed with blanks and must arrive trimmed as "other-id" in place of the
  // stored "local-1". The id to replace is sent as its own member, outside the device block.
  auto activated = settle(repository->activate("VT-AAAA-BBBB-CCCC-DDDD", " other-id ", "old-dev"));
  ASSERT_EQ(failureText(activated), "ok");
  body = Json::parse(*http->requests()[1].body);
  EXPECT_EQ(body["activation_code"], "VT-AAAA-BBBB-CCCC-DDDD");
  EXPECT_EQ(body["device"]["device_id"], "other-id");
  EXPECT_EQ(body["replace_device_id"], "old-dev");
  EXPECT_EQ(vault->value("vt_auth_method"), "activation_code");
  EXPECT_EQ(repository->currentSession()->sessionId, "s2");
}

// The answer is held back for two seconds and the cancellation falls in between. The service does
// answer with a session, yet neither the vault nor the current session may show it.
TEST_F(SignInTest, ASupersededSignInStoresNothing) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at1", "rt1"));
  slow.headDelay = seconds(2);
  http->enqueue(url("/client/auth/activate"), slow);
  auto activated = repository->activate("VT-AAAA-BBBB-CCCC-DDDD");
  loop.runUntilIdle();
  repository->cancelPendingOperations();
  settle(activated);
  EXPECT_EQ(failureText(activated), "Session operation superseded");
  EXPECT_EQ(vault->value(kSessionRecordKey), std::nullopt);
  EXPECT_EQ(repository->currentSession(), std::nullopt);
}

TEST_F(SignInTest, TestLoginSendsItsSecretHeaderAndStoresAnActivationCodeSession) {
  vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  struct Case {
    const char* name;
    std::string fixtureTag;
    std::optional<std::string> sentTag;
  };
  // A tag is trimmed before sending, so "  tag-a " goes out as "tag-a". One made of blanks only
  // becomes empty, and the member is then left out instead of being sent as "".
  const std::vector<Case> cases = {
      {"a tag with blanks", "  tag-a ", "tag-a"},
      {"a blank tag", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    const size_t before = http->requests().size();
    http->enqueue(url("/client/auth/test-login"),
                  ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at1", "rt1")));
    auto signedIn = settle(repository->testLogin("dev-7", "ext-secret", c.fixtureTag));
    ASSERT_EQ(failureText(signedIn), "ok");
    ASSERT_EQ(http->requests().size(), before + 1);
    const auto& request = http->requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, url("/client/auth/test-login"));
    // header() gives a null pointer for an absent header, so presence is asserted before the value
    // is read.
    ASSERT_NE(request.header("x-client-test-login-auth"), nullptr);
    EXPECT_EQ(*request.header("x-client-test-login-auth"), "dev-secret");
    EXPECT_EQ(request.header("authorization"), nullptr);
    Json body = Json::parse(*request.body);
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected = {"external_ref", "device_id",  "device_name",
                                         "platform",     "os_version", "app_version"};
    if (c.sentTag) expected.push_back("fixture_tag");
    // Both lists are ordered, so this fixes the order of the members and also that nothing else is
    // sent. With a tag there are seven members, without one six.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(body["external_ref"], "ext-secret");
    EXPECT_EQ(body["device_id"], "dev-7") << "the given id, not the stored one";
    EXPECT_EQ(body["platform"], "LINUX");
    EXPECT_EQ(body["app_version"], "0.3.11");
    if (c.sentTag) {
      EXPECT_EQ(body["fixture_tag"], *c.sentTag);
    }
    EXPECT_EQ(vault->value("vt_auth_method"), "activation_code");
    EXPECT_EQ(signedIn.value().sessionId, "s1");
    EXPECT_EQ(repository->currentSession(), signedIn.value());
    // Neither the external reference nor the header value may appear in a log line, whether in
    // full or as part of a longer text.
    for (const auto& line : logs) {
      EXPECT_EQ(line.find("ext-secret"), std::string::npos) << line;
      EXPECT_EQ(line.find("dev-secret"), std::string::npos) << line;
    }
  }
}

TEST_F(SignInTest, WithoutATestLoginValueNothingIsSent) {
  // The client is rebuilt with a value of blanks, which must count as missing. The repository is
  // then made anew so that it uses this client.
  client = makeClient("  ");
  repository = makeRepository();
  auto signedIn = settle(repository->testLogin("dev-7", "ext-1", ""));
  EXPECT_EQ(failureText(signedIn), "DEV_TEST_LOGIN_SECRET is required for test-login");
  EXPECT_TRUE(http->requests().empty());
  EXPECT_EQ(vault->value(kSessionRecordKey), std::nullopt);
  EXPECT_EQ(repository->currentSession(), std::nullopt);
}

// The expiry is ten minutes after the fake clock's 08:00:00, and the selector is 43 characters
// long (26 + 10 + 2 + 5).
constexpr char kAuthorizationAnswer[] =
    R"({"selector":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234","user_code":"AB12-CD34",)"
    R"("verification_uri_complete":"/tv?code=AB12CD34","expires_at":"2027-01-15T08:10:00Z",)"
    R"("interval":5})";

TEST_F(SignInTest, ADeviceAuthorizationSendsThisDeviceAndStoresNothing) {
  vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  http->enqueue(url("/client/auth/device-authorizations"),
                ScriptedAnswer::json(200, kAuthorizationAnswer));
  auto created = settle(repository->createDeviceAuthorization());
  ASSERT_EQ(failureText(created), "ok");
  ASSERT_EQ(http->requests().size(), 1u);
  const auto& request = http->requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, url("/client/auth/device-authorizations"));
  // Compared as text, so the body holds these two members in this order and nothing else from the
  // device block.
  EXPECT_EQ(*request.body, R"({"device_id":"local-1","platform":"LINUX"})");
  EXPECT_EQ(request.header("authorization"), nullptr);
  EXPECT_EQ(created.value().userCode, "AB12-CD34");
  EXPECT_EQ(created.value().interval, 5);
  EXPECT_EQ(base::time::formatIso8601Utc(created.value().expiresAt), "2027-01-15T08:10:00.000Z");
  // The local device id was seeded by the test. Finding it as the only key shows that the
  // authorization itself was not stored.
  EXPECT_THAT(vault->values(), ElementsAre(testing::Key(secure_storage::kLocalDeviceIdKey)));

  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool supersede;
    std::string error;
  };
  ScriptedAnswer slow = ScriptedAnswer::json(200, kAuthorizationAnswer);
  slow.headDelay = seconds(2);
  // The first case gets an answer that does not pass the client's checks. The second gets a valid
  // answer two seconds late, after the call has been superseded, and must fail all the same.
  const std::vector<Case> cases = {
      {"an answer that breaks the rules", ScriptedAnswer::json(200, R"({"selector":"short"})"),
       false, "device_authorization_response_invalid"},
      {"a sign-in overtakes it", slow, true, "Session operation superseded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http->enqueue(url("/client/auth/device-authorizations"), c.answer);
    auto pending = repository->createDeviceAuthorization();
    loop.runUntilIdle();
    if (c.supersede) repository->cancelPendingOperations();
    settle(pending);
    EXPECT_EQ(failureText(pending), c.error);
  }
}

// ---- revoke ----------------------------------------------------------------------------------

TEST_F(SignInTest, RevokeSignsOutAndAsksTheService) {
  storeSession();
  http->enqueue(url("/client/auth/logout"), ScriptedAnswer::json(204, ""));
  auto revoked = settle(repository->revoke(true));
  EXPECT_EQ(failureText(revoked), "ok");
  ASSERT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(*http->requests()[0].body, R"({"all_devices":true})");
  EXPECT_EQ(*http->requests()[0].header("authorization"), "Bearer at1");
  EXPECT_EQ(vault->value(kSessionRecordKey), std::nullopt);

  // With the record gone, restore() finds nothing and the service step is skipped. Signing out
  // twice is still a success.
  auto again = settle(repository->revoke(false));
  EXPECT_EQ(failureText(again), "ok");
  EXPECT_EQ(http->requests().size(), 1u) << "no session, no request";
}

// ---- e-mail trial ----------------------------------------------------------------------------

TEST_F(SignInTest, ARepeatedTrialRequestReusesItsSecrets) {
  vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  // The default answer serves each request that has no queued answer of its own; the 500 queued
  // further down is used first and only once.
  http->setDefault(url("/client/trial/email/request"),
                   ScriptedAnswer::json(200, R"({"sent":true})"));
  ASSERT_EQ(failureText(settle(repository->requestTrialEmail("User@Example.com"))), "ok");
  Json first = Json::parse(*vault->value(kEmailTrialPendingKey));
  EXPECT_EQ(first["confirmed"], true);
  EXPECT_EQ(first["emailDigest"], browser_auth_broker::computeCodeChallenge("user@example.com"));
  // Differs from the first address in blanks and case only, so the digest is the same and the
  // verifier and key must be kept.
  ASSERT_EQ(failureText(settle(repository->requestTrialEmail("  user@example.COM "))), "ok");
  Json second = Json::parse(*vault->value(kEmailTrialPendingKey));
  EXPECT_EQ(second["verifier"], first["verifier"]);
  EXPECT_EQ(second["idempotencyKey"], first["idempotencyKey"]);
  Json body = Json::parse(*http->requests()[1].body);
  EXPECT_EQ(body["email"], "  user@example.COM ") << "the address as given";
  EXPECT_EQ(body["code_challenge"],
            browser_auth_broker::computeCodeChallenge(first["verifier"].get<std::string>()));

  // A failing repeat puts the earlier record back as it was.
  const std::string before = *vault->value(kEmailTrialPendingKey);
  http->enqueue(url("/client/trial/email/request"), ScriptedAnswer::json(500, "{}"));
  EXPECT_NE(failureText(settle(repository->requestTrialEmail("user@example.com"))), "ok");
  // Compared as whole text, so the expiry and the confirmed flag must be back as well, not just
  // the secrets.
  EXPECT_EQ(vault->value(kEmailTrialPendingKey), before);

  // Another address gives another digest, so a new verifier replaces the one tied to the first
  // address.
  ASSERT_EQ(failureText(settle(repository->requestTrialEmail("other@example.com"))), "ok");
  EXPECT_NE(Json::parse(*vault->value(kEmailTrialPendingKey))["verifier"], first["verifier"]);
}

TEST_F(SignInTest, RedeemingNeedsAPendingTrialForThisDevice) {
  vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  // The record is unexpired and confirmed, so the device id, local-2 against local-1, is what
  // makes it unusable. It is also expected to be removed.
  vault->seed(
      kEmailTrialPendingKey,
      encodePendingEmailTrial("local-2", "d", std::string(43, 'v'), "k",
                              time_point_cast<microseconds>(clock->now()) + seconds(60), true));
  auto redeemed = settle(repository->activateEmailTrial("token"));
  EXPECT_EQ(failureText(redeemed), "EmailTrialPendingMissingException");
  EXPECT_EQ(vault->value(kEmailTrialPendingKey), std::nullopt);
  EXPECT_TRUE(http->requests().empty());
}

TEST_F(SignInTest, RedeemingATrialSignsInWithItsCodeAndDropsTheRecord) {
  vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  const std::string verifier = browser_auth_broker::generatePkceVerifier();
  // The digest "d" belongs to no real address. Redeeming does not compare it, since the address is
  // not given again at this step.
  vault->seed(
      kEmailTrialPendingKey,
      encodePendingEmailTrial("local-1", "d", verifier, "idem-1",
                              time_point_cast<microseconds>(clock->now()) + seconds(600), true));
  http->enqueue(url("/client/trial/email/activate"),
                ScriptedAnswer::json(
                    200, R"({"activated":true,"activation_code":"VT-AB12-CD34-EF56-GH78"})"));
  http->enqueue(url("/client/auth/activate"),
                ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at1", "rt1")));
  auto redeemed = settle(repository->activateEmailTrial("trial-token"));
  ASSERT_EQ(failureText(redeemed), "ok");
  // The order matters: the first request trades the trial token for an activation code, and the
  // second signs in with that code under the same local device id.
  ASSERT_EQ(http->requests().size(), 2u);
  Json trial = Json::parse(*http->requests()[0].body);
  EXPECT_EQ(trial["token"], "trial-token");
  EXPECT_EQ(trial["code_verifier"], verifier);
  EXPECT_EQ(trial["idempotency_key"], "idem-1");
  Json activation = Json::parse(*http->requests()[1].body);
  EXPECT_EQ(activation["activation_code"], "VT-AB12-CD34-EF56-GH78");
  EXPECT_EQ(activation["device"]["device_id"], "local-1");
  EXPECT_EQ(vault->value(kEmailTrialPendingKey), std::nullopt);
  // A redeemed trial ends in activate(), so it is stored like any sign-in by activation code.
  EXPECT_EQ(vault->value("vt_auth_method"), "activation_code");
}

// The vault stays completely empty, without even a local device id, because polling builds no
// device block.
TEST_F(SignInTest, APollSendsTheSelectorAndStoresNothing) {
  http->enqueue(url("/client/auth/device-authorizations/poll"),
                ScriptedAnswer::json(200, R"({"status":"pending","interval":5})"));
  auto polled = settle(repository->pollDeviceAuthorization("sel-1"));
  ASSERT_EQ(failureText(polled), "ok");
  EXPECT_EQ(polled.value().interval, 5);
  EXPECT_EQ(*http->requests()[0].body, R"({"selector":"sel-1"})");
  EXPECT_TRUE(vault->values().empty());
}

// Every secret in the script has its own recognisable text, so a leak in any log line can be
// traced to its field. A browser sign-in and a refresh both run, which covers the old tokens as
// well as the rotated ones.
TEST_F(SignInTest, TheLogCarriesNoSecrets) {
  vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  http->enqueue(url("/mobile-auth/exchange"),
                ScriptedAnswer::json(
                    200, sessionAnswer("sess-secret", "dev-secret", "at-secret", "rt-secret")));
  settle(repository->exchangeMobileAuth("code-secret", "verifier-secret"));
  refreshAnswers.push_back(ScriptedAnswer::json(
      200, sessionAnswer("sess-secret", "dev-secret", "at-2-secret", "rt-2-secret")));
  settle(repository->refresh());
  for (const auto& line : logs) {
    for (const char* secret : {"at-secret", "rt-secret", "code-secret", "verifier-secret",
                               "sess-secret", "dev-secret", "at-2-secret", "rt-2-secret"}) {
      // Searching for a substring also catches a secret that is embedded in a longer message.
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace clientcore::session
