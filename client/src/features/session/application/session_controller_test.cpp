// The session controller over the real repository, the in-memory vault and a scripted control
// plane on the fake loop and clock, with a fake tunnel host and account summary store.

#include "client/src/features/session/application/session_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/application/session_controller_test_support.h"

namespace clientcore::session {
namespace {

using base::async::Completer;
using base::async::Future;
using base::net::http::testing::ScriptedAnswer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::failureText;
using testing_support::sessionAnswer;
using namespace std::chrono;
using Mode = testing_support::FakeAuthority::Mode;
using testing_support::Harness;
using testing_support::meAnswer;

// ---- start-up ----------------------------------------------------------------------------------

TEST(SessionControllerTest, StartupRestoreByStoredRecord) {
  // A row gives the remaining life of the stored tokens and, where the build is expected to
  // refresh, the service's answer; the other fields must hold once the loop is idle. A row without
  // `access` stores nothing, so its `refresh` value goes unused.
  struct Case {
    const char* name;
    std::optional<seconds> access;  // none: nothing stored
    seconds refresh;
    std::optional<ScriptedAnswer> refreshAnswer;
    const char* status;
    bool timerArmed;
    bool retryPending;
    bool tornDown;
    const char* line;
  };
  // The 301 s and 299 s rows sit one second either side of the 300 s lead: 301 s stands as it is
  // and arms the timer, 299 s is refreshed during the build. Inside the lead the answer decides:
  // 503 keeps the still valid session and plans a retry, 401 expires it with a teardown, 400 ends
  // signed out without one.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, hours(1), std::nullopt, "signedOut", false, false, false,
       "SessionController.build: no stored session → signedOut"},
      {"refresh expired", seconds(3600), seconds(0), std::nullopt, "expired", false, false, true,
       "SessionController.build: refresh expired → expired"},
      {"valid beyond the lead", seconds(301), hours(1), std::nullopt, "authenticated", true, false,
       false, "SessionController.build: session valid → authenticated"},
      {"inside the lead, refreshed", seconds(299), hours(1), Harness::refreshed("at2"),
       "authenticated", true, false, false, "SessionController.build: refresh needed"},
      {"inside the lead, service down", seconds(299), hours(1), ScriptedAnswer::json(503, "{}"),
       "authenticated", true, true, false, "SessionController.build: refresh needed"},
      {"inside the lead, refused", seconds(299), hours(1), ScriptedAnswer::json(401, "{}"),
       "expired", false, false, true,
       "_refreshInternal: ControlPlaneException status=401 code=unknown"},
      {"inside the lead, bad request", seconds(299), hours(1), ScriptedAnswer::json(400, "{}"),
       "signedOut", false, false, false,
       "SessionController.build: FAILED ControlPlaneException → signedOut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Queued before the controller exists, because a record inside the lead is refreshed by the
    // build itself.
    if (c.refreshAnswer) h.refreshAnswers.push_back(*c.refreshAnswer);
    h.startWith(c.access ? std::optional(h.recordExpiringIn(*c.access, c.refresh)) : std::nullopt);
    EXPECT_EQ(h.status(), c.status);
    EXPECT_EQ(h.controller().refreshTimerArmed(), c.timerArmed);
    EXPECT_EQ(h.controller().refreshRetryPending(), c.retryPending);
    EXPECT_EQ(
        h.hostCalls() == std::vector<std::string>({"disconnect", "forgetResumableRuntimeProfile"}),
        c.tornDown)
        << testing::PrintToString(h.hostCalls());
    if (c.tornDown) {
      EXPECT_TRUE(h.nothingRestorable());
    }
    EXPECT_TRUE(h.logged(c.line)) << testing::PrintToString(h.controllerLogs);
    EXPECT_EQ(h.published.front(), "loading");
    EXPECT_EQ(h.published.back(), c.status) << "the build publishes its result once";
  }
}

// The timer is due at the stored expiry less the 300 s lead: 301 - 300 = 1 s after start-up.
// pass() moves in 100 ms steps, so the test can look at 900 ms, when no refresh may have gone out,
// and again at 1000 ms.
TEST(SessionControllerTest, ARecordValidFor301SecondsIsRefreshedOneSecondLater) {
  Harness h;
  h.refreshAnswers.push_back(Harness::refreshed("at2"));
  h.startWith(h.recordExpiringIn(seconds(301)));
  ASSERT_EQ(h.status(), "authenticated");
  EXPECT_EQ(h.refreshBodies().size(), 0u);
  h.pass(milliseconds(900));
  EXPECT_EQ(h.refreshBodies().size(), 0u);
  h.pass(milliseconds(100));
  EXPECT_EQ(h.refreshBodies().size(), 1u);
  EXPECT_EQ(h.value().requireValue().accessToken, "at2");
  EXPECT_TRUE(h.controller().lastRefreshAt().has_value());
}

TEST(SessionControllerTest, ARestoreOutlastingThreeSecondsStartsSignedOut) {
  Harness h;
  h.storeSession(h.recordExpiringIn(hours(1)));
  // Set after the record is stored and before make(), since the read to be held is the one the
  // build performs.
  h.vault->hangOn(secure_storage::fakes::InMemorySecureVault::Op::kRead, kSessionRecordKey);
  h.make();
  h.loop.runUntilIdle();
  EXPECT_EQ(h.status(), "loading");
  h.pass(milliseconds(2900));
  EXPECT_EQ(h.status(), "loading");
  const uint64_t principal = h.repository->principalGeneration();
  h.pass(milliseconds(100));
  EXPECT_EQ(h.status(), "signedOut");
  EXPECT_GT(h.repository->principalGeneration(), principal) << "the repository's work is cancelled";
  EXPECT_TRUE(h.logged("SessionController.build: startup restore timed out"));
  // Lets the held read finish after the limit, with a record valid for an hour. Taking it over now
  // would sign the user in behind a screen that already shows signed out.
  h.vault->release();
  h.loop.runUntilIdle();
  EXPECT_EQ(h.status(), "signedOut") << "the late restore changes nothing";
}

// ---- refresh -----------------------------------------------------------------------------------

TEST(SessionControllerTest, RefreshFailuresExpireKeepOrRaise) {
  // The outcomes differ in what the caller gets and what happens next. For "expired" the future
  // completes normally and the session is torn down; for "kept" it fails, the value stays and a
  // retry is armed; "raised" fails the same way but plans no retry.
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* outcome;  // "expired", "kept" (30 s retry) or "raised"
  };
  // The exception is taken by its own type because std::make_exception_ptr stores the static type
  // it is given; a base-class parameter would slice the socket or TLS error.
  auto failure = [](auto e) { return ScriptedAnswer::sentFailure(std::make_exception_ptr(e)); };
  // Status alone settles 401 and 403, while a 409 depends on its reason, read from `code` or
  // `message`. Replay and rotation collision expire the session, a required recovery keeps it, and
  // another reason such as SOMETHING_ELSE is raised.
  const std::vector<Case> cases = {
      {"401", ScriptedAnswer::json(401, "{}"), "expired"},
      {"403", ScriptedAnswer::json(403, "{}"), "expired"},
      {"409 replay as code", ScriptedAnswer::json(409, R"({"code":"REFRESH_REPLAY_DETECTED"})"),
       "expired"},
      {"409 replay as message",
       ScriptedAnswer::json(409, R"({"message":"REFRESH_REPLAY_DETECTED"})"), "expired"},
      {"409 rotation collision",
       ScriptedAnswer::json(409, R"({"code":"REFRESH_TOKEN_ROTATION_COLLISION"})"), "expired"},
      {"409 recovery required",
       ScriptedAnswer::json(409, R"({"code":"REFRESH_RECOVERY_REQUIRED"})"), "kept"},
      {"408", ScriptedAnswer::json(408, "{}"), "kept"},
      {"429", ScriptedAnswer::json(429, "{}"), "kept"},
      {"503", ScriptedAnswer::json(503, "{}"), "kept"},
      {"socket", failure(base::net::http::SocketException("reset", true)), "kept"},
      {"tls", failure(base::net::http::TlsHandshakeException("bad", true)), "kept"},
      {"400", ScriptedAnswer::json(400, "{}"), "raised"},
      {"409 other", ScriptedAnswer::json(409, R"({"code":"SOMETHING_ELSE"})"), "raised"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // With an hour left the build needs no refresh, so the answer queued below is left for the
    // explicit refresh().
    h.startWith(h.recordExpiringIn(hours(1)));
    ASSERT_EQ(h.status(), "authenticated");
    const SessionState before = h.value().requireValue();
    h.refreshAnswers.push_back(c.answer);
    auto refreshed = h.run(h.controller().refresh());
    h.loop.runUntilIdle();
    const std::string outcome = c.outcome;
    if (outcome == "expired") {
      // Expiry isn't reported as an error, so a caller of refresh() has to look at the state to
      // learn that the session ended.
      EXPECT_EQ(failureText(refreshed), "ok");
      EXPECT_EQ(h.status(), "expired");
      EXPECT_THAT(h.hostCalls(), testing::Contains("disconnect"));
      EXPECT_TRUE(h.nothingRestorable());
      EXPECT_FALSE(h.controller().refreshTimerArmed());
    } else {
      EXPECT_NE(failureText(refreshed), "ok");
      EXPECT_EQ(h.value().requireValue(), before) << "the value stays as it was";
      EXPECT_EQ(h.controller().refreshRetryPending(), outcome == "kept");
      EXPECT_TRUE(h.hostCalls().empty());
    }
  }
}

TEST(SessionControllerTest, ASessionExpiredRefreshEndsTheSession) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  // The stored record vanished under the controller: the repository refuses with "No stored
  // session".
  h.vault->seed(kSessionRecordKey, kSignedOutMarker);
  // The session also lives in memory, so replacing the stored record isn't enough: pending work is
  // cancelled and the in-memory session cleared, which leaves the repository nothing to refresh.
  h.repository->cancelPendingOperations();
  h.repository->owner()->currentSession.reset();
  auto refreshed = h.run(h.controller().refresh());
  EXPECT_EQ(failureText(refreshed), "ok");
  EXPECT_EQ(h.status(), "expired");
  EXPECT_TRUE(h.logged("_refreshInternal: SessionExpiredException"));
}

// The new token's refresh point is 200 - 300 = -100 s, already past when it arrives. Arming the
// timer for that moment would send one refresh after another while the service issues such short
// tokens, so it waits 30 s instead.
TEST(SessionControllerTest, RefreshTimerAfterARefreshWaitsThirtySecondsWhenAlreadyDue) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  // The new token lasts 200 s: its refresh point has passed already.
  h.refreshAnswers.push_back(Harness::refreshed("at2", 200));
  ASSERT_EQ(failureText(h.run(h.controller().refresh())), "ok");
  h.refreshAnswers.push_back(Harness::refreshed("at3"));
  h.pass(milliseconds(29900));
  EXPECT_EQ(h.refreshBodies().size(), 1u) << "no refresh at once";
  h.pass(milliseconds(100));
  EXPECT_EQ(h.refreshBodies().size(), 2u);
  EXPECT_EQ(h.value().requireValue().accessToken, "at3");
}

TEST(SessionControllerTest, ARecoverableFailureRetriesAfterThirtySeconds) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  h.refreshAnswers.push_back(ScriptedAnswer::json(503, "{}"));
  h.run(h.controller().refresh());
  ASSERT_TRUE(h.controller().refreshRetryPending());
  // Later counts are compared with this one, so the test doesn't depend on how many requests the
  // failed refresh took.
  const size_t sent = h.refreshBodies().size();
  h.refreshAnswers.push_back(Harness::refreshed("at2"));
  h.pass(milliseconds(29900));
  EXPECT_EQ(h.refreshBodies().size(), sent);
  h.pass(milliseconds(100));
  EXPECT_EQ(h.refreshBodies().size(), sent + 1);
  EXPECT_EQ(h.value().requireValue().accessToken, "at2");
  EXPECT_FALSE(h.controller().refreshRetryPending());
}

TEST(SessionControllerTest, RecentlyRefreshedWindowAndSingleFlight) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  h.refreshAnswers.push_back(Harness::refreshed("at2"));
  // All three calls are made before the loop runs, so they overlap. The third must hand out the
  // refreshed token, not the one held when it was called.
  auto first = h.controller().refresh();
  auto joined = h.controller().refresh();
  auto current = h.controller().currentOrRefreshingSession();
  h.loop.runUntilIdle();
  EXPECT_EQ(failureText(first), "ok");
  EXPECT_EQ(failureText(joined), "ok");
  ASSERT_EQ(failureText(current), "ok");
  EXPECT_EQ(current.value()->accessToken, "at2");
  EXPECT_EQ(h.refreshBodies().size(), 1u) << "one refresh for three callers";

  // Moves the wall clock alone and leaves the loop where it is, so no timer comes due and a new
  // request can come just from the call below.
  h.clock->advance(milliseconds(4900));
  EXPECT_EQ(failureText(h.run(h.controller().refreshIfNotRecentlyRefreshed())), "ok");
  EXPECT_EQ(h.refreshBodies().size(), 1u) << "4.9 s after a refresh: the current value";

  h.refreshAnswers.push_back(Harness::refreshed("at3"));
  // 4.9 s + 0.1 s = 5 s since the refresh; the window excludes its end, so this call goes to the
  // service.
  h.clock->advance(milliseconds(100));
  EXPECT_EQ(failureText(h.run(h.controller().refreshIfNotRecentlyRefreshed())), "ok");
  EXPECT_EQ(h.refreshBodies().size(), 2u) << "at 5 s it refreshes";

  h.refreshAnswers.push_back(Harness::refreshed("at4"));
  // The last refresh now lies 60 s in the future. An age of -60 s is below 5 s, so a plain
  // comparison would take it for recent and go on answering with the old value until the clock
  // caught up.
  h.clock->advance(-seconds(60));
  EXPECT_EQ(failureText(h.run(h.controller().refreshIfNotRecentlyRefreshed())), "ok");
  EXPECT_EQ(h.refreshBodies().size(), 3u) << "a clock set back refreshes";
  EXPECT_EQ(h.value().requireValue().accessToken, "at4");
}

// ---- hydration
// -----------------------------------------------------------------------------------

TEST(SessionControllerTest, AccountSummaryDecidesWhetherANewSessionStands) {
  // `summary` picks the /client/me answer: accept names device d1, refuse names d9 and fail
  // answers 503. A mismatching device ends the session, whereas an unreachable service is
  // tolerated, since it says nothing about whose session this is.
  struct Case {
    const char* name;
    Mode summary;
    std::string sessionId;
    const char* status;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"summary stored", Mode::accept, "s1", "authenticated",
       "_hydrateSessionCaches: persistClientMe OK"},
      {"another device", Mode::refuse, "s1", "expired",
       "_hydrateSessionCaches: fail-closed session mismatch: SessionIdentityMismatchException: "
       "current session device mismatch"},
      {"summary unreachable", Mode::fail, "s1", "authenticated",
       "_hydrateSessionCaches: failed (non-fatal): ControlPlaneException(503)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.summary = c.summary;
    auto record = h.recordExpiringIn(hours(1));
    record.sessionId = c.sessionId;
    // Stored as the service would never store it, to reach the fail-closed branch.
    h.vault->seed(kSessionRecordKey, encodeSessionRecordEnvelope(record));
    h.make();
    // Long enough for the client's own retries of a failing summary.
    h.pass(seconds(30));
    EXPECT_EQ(h.status(), c.status);
    EXPECT_TRUE(h.logged(c.line)) << testing::PrintToString(h.controllerLogs);
    EXPECT_EQ(h.nothingRestorable(), std::string(c.status) == "expired");
  }
}

// Calls the hydration step directly, so the identity check is tested apart from the restore. The
// refusal comes back as a completed future holding false, not as an error, so callers must test
// the value.
TEST(SessionControllerTest, HydrationFailsClosedWithoutASessionIdentity) {
  Harness h;
  h.startWith(std::nullopt);
  for (const std::string field : {"session id", "client device id"}) {
    SCOPED_TRACE(field);
    // A fresh record per round leaves one identity field blank and the other filled. The blank is
    // two spaces, which an emptiness check without trimming would let through.
    auto record = testing_support::makeRecord();
    (field == "session id" ? record.sessionId : record.clientDeviceId) = "  ";
    auto state = SessionState::authenticated(record, AuthMethod::browserAuth);
    auto hydrated = h.run(h.controller()._hydrateSessionCaches(state));
    ASSERT_EQ(failureText(hydrated), "ok");
    EXPECT_FALSE(hydrated.value());
    EXPECT_TRUE(h.logged("_hydrateSessionCaches: missing " + field));
  }
  EXPECT_EQ(h.summaryFetches(), 0u) << "no account summary is fetched for it";
}

// ---- sign-out and expiry
// ---------------------------------------------------------------------------

TEST(SessionControllerTest, SignOutPublishesAtOnceAndSharesOneTeardown) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  h.authority->calls.clear();
  auto first = h.controller().logout();
  // Read before the loop runs: the state changes inside logout() itself, while the teardown is
  // still to come.
  EXPECT_EQ(h.status(), "signedOut") << "published before anything ran";
  auto second = h.controller().logout();
  // Compares the futures for identity, so both callers wait on one teardown and the host list
  // below holds one pair of calls, not two.
  EXPECT_TRUE(first == second) << "two sign-outs share one teardown";
  h.loop.runUntilIdle();
  EXPECT_EQ(failureText(first), "ok");
  EXPECT_TRUE(h.nothingRestorable());
  EXPECT_THAT(h.hostCalls(), testing::ElementsAre("disconnect", "forgetResumableRuntimeProfile"));
  EXPECT_EQ(h.summaryFetches(), 1u);
  EXPECT_FALSE(h.controller().refreshTimerArmed());
}

TEST(SessionControllerTest, TheVaultSaysSignedOutWhileTheRetirementHangs) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  // Holds the retirement open, which separates the work done before it from what follows: the
  // marker must be in the vault although the future is still pending.
  h.authority->retireMode = Mode::hang;
  auto done = h.run(h.controller().revoke(true));
  EXPECT_TRUE(h.signedOutMarkerStored()) << "the marker is written before the daemon answers";
  EXPECT_FALSE(done.isDone());
  // Later retirements are accepted again, then those already held are failed, so the teardown
  // meets a late error and must still complete normally.
  h.authority->retireMode = Mode::accept;
  for (auto& c : h.authority->hungRetire) {
    c.completeError(std::make_exception_ptr(std::runtime_error("late")));
  }
  h.loop.runUntilIdle();
  EXPECT_EQ(failureText(done), "ok")
      << "the retirement's and the revocation's failures are ignored";
}

TEST(SessionControllerTest, AHostThatNeverAnswersDelaysTheTeardownByAtMostFourSeconds) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  // Neither host step will answer. At 3.9 s both have been called all the same, so the second
  // doesn't depend on an answer to the first, and at 4.0 s the sign-out completes without them.
  h.hostWill(Mode::hang);
  auto done = h.run(h.controller().logout());
  h.pass(milliseconds(3900));
  EXPECT_FALSE(done.isDone());
  EXPECT_THAT(h.hostCalls(), testing::ElementsAre("disconnect", "forgetResumableRuntimeProfile"));
  h.pass(milliseconds(100));
  EXPECT_EQ(failureText(done), "ok");
}

TEST(SessionControllerTest, ASignInAfterSignOutWaitsForTheTeardown) {
  Harness h;
  h.startWith(h.recordExpiringIn(hours(1)));
  h.hostWill(Mode::hang);
  auto signedOut = h.run(h.controller().logout());
  // Plays the opening of a sign-in by hand: it takes an intent number and waits for the teardown
  // under that number. Were it to go on at once, the old session's pending disconnect could hit
  // the new session's tunnel.
  const uint64_t a = h.controller()._beginIntent(h.repository);
  auto waited = h.run(h.controller()._waitForTeardown(h.repository, a));
  EXPECT_FALSE(waited.isDone());
  h.pass(seconds(4));
  EXPECT_EQ(failureText(signedOut), "ok");
  EXPECT_EQ(failureText(waited), "ok");
}

TEST(SessionControllerTest, ADisposedControllerStopsItsBuildAndTimer) {
  Harness h;
  h.startWith(h.recordExpiringIn(seconds(301)));
  ASSERT_TRUE(h.controller().refreshTimerArmed());
  // A strong reference keeps the controller alive past its container, so it can still be
  // questioned after the disposal.
  auto controller = h.controller().shared_from_this();
  h.subscription.close();
  h.container->dispose();
  EXPECT_FALSE(controller->refreshTimerArmed());
  EXPECT_EQ(failureText(h.run(controller->refresh())), "Session operation superseded");
}

}  // namespace
}  // namespace clientcore::session
