// The sign-in entry points and the e-mail trial controller over the real repository, broker and
// deep-link source, a scripted control plane and a messenger playing the runner, on the fake loop
// and clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/session/application/email_trial_controller.h"
#include "client/src/features/session/application/session_controller_test_support.h"
#include "client/src/features/session/application/tv_pairing_controller.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::session {
namespace {

using base::async::Future;
using base::json::Json;
using base::net::http::testing::ScriptedAnswer;
using browser_auth_broker::kPendingCodeVerifierKey;
using browser_auth_broker::kPendingStateKey;
using testing::HasSubstr;
using testing_support::failureText;
using testing_support::Harness;
using testing_support::sessionAnswer;
using testing_support::url;
using namespace std::chrono;

// 43 characters is the accepted token length; the malformed-text test below uses 42 and 44 to show
// that one off either way is refused.
const std::string kToken(43, 'T');
constexpr char kActivationCode[] = "VT-AB12-CD34-EF56-GH78";

class SignInHarness : public Harness {
 public:
  // Must agree with the device named in pendingTrial(), whose record is meant as requested here.
  SignInHarness() { vault->seed(secure_storage::kLocalDeviceIdKey, "local-1"); }

  // A trial requested on this device, pending for `left` more.
  void pendingTrial(seconds left = seconds(600)) {
    vault->seed(kEmailTrialPendingKey,
                encodePendingEmailTrial("local-1", "digest", std::string(43, 'v'), "idem-1",
                                        time_point_cast<microseconds>(clock->now()) + left, true));
  }
  // Defaults stay in place for repeated requests, while an answer put in with enqueue() is used
  // once and goes first; tests mix the two to fail one call and let the next succeed. The sessions
  // are for s1/d1, the device the default account answer names.
  void sessionAnswers() {
    http->setDefault(url("/client/auth/activate"),
                     ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at-new", "rt-new")));
    http->setDefault(url("/mobile-auth/exchange"),
                     ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at-new", "rt-new")));
    // Redeeming a trial yields an activation code, not a session, so a second request to
    // /client/auth/activate has to follow.
    http->setDefault(
        url("/client/trial/email/activate"),
        ScriptedAnswer::json(200, std::string(R"({"activated":true,"activation_code":")") +
                                      kActivationCode + "\"}"));
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : http->requests())
      out.push_back(r.url.substr(std::string(testing_support::kBase).size()));
    return out;
  }
  size_t requestsTo(const std::string& path) const {
    size_t n = 0;
    for (const auto& p : paths()) n += p == path ? 1 : 0;
    return n;
  }
  EmailTrialController& emailTrial() {
    return container->element(emailTrialControllerProvider).notifier();
  }
  EmailTrialState trialState() { return container->read(emailTrialControllerProvider); }
  // A pending browser sign-in in the vault, and the runner holding a callback as the link the
  // client was started with.
  void pendingWithCallback(const std::string& callbackState) {
    // The sign-in was begun 30 s ago with state st-1. A `callbackState` of st-1 completes it,
    // another one makes the callback stale.
    vault->seed(kPendingStateKey,
                R"({"state":"st-1","createdAt":")" +
                    base::time::formatIso8601Utc(time_point_cast<microseconds>(clock->now()) -
                                                 seconds(30)) +
                    "\"}");
    vault->seed(kPendingCodeVerifierKey, std::string(43, 'v'));
    // Answers getInitialLink with the callback and other methods with an empty value, as the link
    // arrives through the start-up query and not as an event.
    messenger.answers[kDeepLinkEventsChannel] = [callbackState](const std::string& method) {
      return method == "getInitialLink"
                 ? engine::EncodableValue("vantorell://auth/callback?code=c9&state=" +
                                          callbackState)
                 : engine::EncodableValue();
    };
  }
  // True while either entry remains, so a false result proves that both were removed.
  bool pendingBrowserSignIn() const {
    return vault->value(kPendingStateKey) || vault->value(kPendingCodeVerifierKey);
  }
};

std::string trialName(const EmailTrialState& s) {
  // Both tables are indexed by the enum's numeric value, so their order must follow the
  // declarations; a new enumerator needs its entry at the same place.
  static const char* statuses[] = {"idle", "pending", "success", "failure"};
  static const char* failures[] = {"invalidLink",
                                   "cancelled",
                                   "invalidOrExpiredToken",
                                   "trialAlreadyUsed",
                                   "activeSubscriptionExists",
                                   "paidActivationRequired",
                                   "channelRestoreOnly",
                                   "unavailable",
                                   "transport",
                                   "expired"};
  std::string out = statuses[static_cast<int>(s.status)];
  if (s.failure) out += std::string(" ") + failures[static_cast<int>(*s.failure)];
  return out;
}

// ---- direct sign-ins ---------------------------------------------------------------------------

TEST(SessionSignInTest, ActivateRedeemsATrialTokenOnlyWhileTheTrialIsPending) {
  struct Case {
    const char* name;
    bool trialPending;
    std::optional<std::string> replaceDeviceId;
    std::vector<std::string> paths;
  };
  // With a trial pending the token is first redeemed for a code, which makes three requests.
  // Without one, or when a device is to be replaced, the text goes to activation unchanged and two
  // requests are enough.
  const std::vector<Case> cases = {
      {"pending trial",
       true,
       std::nullopt,
       {"/client/trial/email/activate", "/client/auth/activate", "/client/me"}},
      {"no trial", false, std::nullopt, {"/client/auth/activate", "/client/me"}},
      {"replacing a device", true, "dev-9", {"/client/auth/activate", "/client/me"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInHarness h;
    h.sessionAnswers();
    if (c.trialPending) h.pendingTrial();
    h.startWith(std::nullopt);
    auto f = h.settle(h.controller().activate(kToken, c.replaceDeviceId));
    ASSERT_EQ(failureText(f), "ok");
    EXPECT_EQ(f.value().status, SessionStatus::authenticated);
    EXPECT_EQ(h.paths(), c.paths);
    // The activation is last but one, since the account request follows it: index 1 of three
    // requests, index 0 of two. Its body must hold the redeemed code in the first case and the
    // token itself in the others.
    Json activation = Json::parse(*h.http->requests()[c.paths.size() - 2].body);
    EXPECT_EQ(activation["activation_code"], c.paths.size() == 3 ? kActivationCode : kToken);
    EXPECT_TRUE(h.logged("activate: start"));
    // The log gives the length in place of the value: s1 has two characters.
    EXPECT_TRUE(h.logged("activate: OK sid=<present:2>"));
  }
}

TEST(SessionSignInTest, AFailedActivationPublishesTheErrorAndTheNextSuccessReplacesIt) {
  SignInHarness h;
  h.startWith(std::nullopt);
  h.http->enqueue(url("/client/auth/activate"),
                  ScriptedAnswer::json(400, R"({"code":"ACTIVATION_CODE_INVALID"})"));
  auto failed = h.settle(h.controller().activate(kActivationCode));
  EXPECT_NE(failureText(failed), "ok");
  EXPECT_TRUE(h.value().hasError());
  EXPECT_THAT(h.controllerLogs, testing::Contains(testing::StartsWith("activate: FAILED ")));
  h.sessionAnswers();
  auto next = h.settle(h.controller().activate(kActivationCode));
  ASSERT_EQ(failureText(next), "ok");
  EXPECT_EQ(h.status(), "authenticated");
  // One loading comes from start-up, one from the failed activation and one from the successful
  // one.
  EXPECT_EQ(std::count(h.published.begin(), h.published.end(), "loading"), 3);
}

// The error a failed sign-in leaves carries no value of the state before it.
TEST(SessionSignInTest, AFailedSignInLeavesAnErrorWithoutTheEarlierValue) {
  SignInHarness h;
  h.startWith(std::nullopt);
  ASSERT_EQ(h.status(), "signedOut");
  h.http->enqueue(url("/client/auth/activate"),
                  ScriptedAnswer::json(400, R"({"code":"ACTIVATION_CODE_INVALID"})"));
  auto failed = h.settle(h.controller().activate(kActivationCode));
  ASSERT_NE(failureText(failed), "ok");
  EXPECT_TRUE(h.value().hasError());
  EXPECT_FALSE(h.value().hasValue()) << "the signed-out value is not carried along";
  EXPECT_EQ(h.published.back(), "error");
}

// An account answer naming this desktop's channel in its commerce authority: the sign-in and
// its account caches go through quietly, and nothing of commerce is offered.
TEST(SessionSignInTest, ALinuxChannelAuthorityIsNoAuthorityAndNoError) {
  SignInHarness h;
  h.sessionAnswers();
  h.startWith(std::nullopt);
  // Builds on the ordinary account answer for d1, so the commerce block is the one thing that
  // differs from a normal sign-in.
  Json me = Json::parse(testing_support::meAnswer("d1"));
  me["commerce_authority"] = Json::parse(R"({
    "schema": "vantorell.client-commerce-authority.v1", "territory": "RU",
    "compiled_channel": "linux_direct", "provider_availability": "unavailable",
    "receipt_readiness": "not_required",
    "purchase": {"allowed": false, "reason_code": "compiled_context_invalid"},
    "restore": {"allowed": false, "reason_code": "compiled_context_invalid"},
    "external_management": {"allowed": false, "reason_code": "compiled_context_invalid"},
    "reason_codes": ["compiled_context_invalid"]})");
  // Set after startWith(), because make() installs its own default for the same address.
  h.http->setDefault(url("/client/me"), ScriptedAnswer::json(200, me.dump()));

  auto signedIn = h.settle(h.controller().activate(kActivationCode));
  ASSERT_EQ(failureText(signedIn), "ok");
  EXPECT_EQ(h.status(), "authenticated");
  EXPECT_TRUE(h.logged("_hydrateSessionCaches: persistClientMe OK"));
  EXPECT_TRUE(h.vault->value(kAccountSnapshotKey).has_value());

  // The account as the screens read it: no authority (and the Linux contract never resolves
  // one, so no purchase is offered).
  auto accounts = account::AccountRepository::create(
      {h.client, h.vault, [&h](std::string_view l) { h.logs.emplace_back(l); }});
  auto account = h.settle(accounts->refresh("at-new", "s1"));
  ASSERT_EQ(failureText(account), "ok");
  EXPECT_FALSE(account.value().commerceAuthority.has_value());
  auto cached = h.settle(accounts->readCache(std::string("s1")));
  ASSERT_EQ(failureText(cached), "ok");
  EXPECT_TRUE(cached.value().has_value()) << "the account cache was written and reads back";

  // Covers the controller's lines and those gathered in `logs`, where the account repository
  // writes. Lower-casing first catches both "FAILED" and "failed", so an error that was swallowed
  // but logged still shows.
  for (const auto& lines : {h.controllerLogs, h.logs}) {
    for (const auto& line : lines) {
      EXPECT_EQ(base::text::asciiLower(line).find("fail"), std::string::npos) << line;
      EXPECT_EQ(line.find("commerce authority"), std::string::npos) << line;
    }
  }
}

TEST(SessionSignInTest, TestLoginWithoutTheTestValueFailsAtOnce) {
  SignInHarness h;
  // Client and repository are rebuilt before startWith(), as make() hands the current repository
  // to the controller; a later swap would leave it with the old one.
  h.client = h.makeClient("");
  h.repository = h.makeRepository();
  h.startWith(std::nullopt);
  auto f = h.settle(h.controller().testLogin("device-x", "ref-x", "fixture"));
  EXPECT_NE(failureText(f), "ok");
  EXPECT_TRUE(h.value().hasError());
  EXPECT_EQ(h.requestsTo("/client/auth/test-login"), 0u);
  EXPECT_TRUE(h.logged("testLogin: ref=<present:5> device=<present:8>"));
}

// ---- browser sign-in ---------------------------------------------------------------------------

TEST(SessionSignInTest, TwoPressesOpenOnePageAndTheCallbackSignsIn) {
  SignInHarness h;
  h.sessionAnswers();
  h.startWith(std::nullopt);
  // Both presses come before the loop runs, so the second finds the first still in flight and gets
  // the same future.
  auto first = h.controller().signInWithBrowser();
  auto second = h.controller().signInWithBrowser();
  h.loop.runUntilIdle();
  EXPECT_TRUE(first == second);
  ASSERT_EQ(h.launched.size(), 1u);
  EXPECT_EQ(h.status(), "signedOut") << "the screen stays while the browser is open";
  // Both are taken from the opened page: the callback must return this state, and the challenge is
  // compared with the verifier below.
  const std::string state = h.launchedParameter("state");
  const std::string challenge = h.launchedParameter("code_challenge");
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + state);
  h.settle(first);
  ASSERT_EQ(failureText(first), "ok");
  EXPECT_EQ(first.value().status, SessionStatus::authenticated);
  EXPECT_EQ(first.value().authMethod, AuthMethod::browserAuth);
  Json exchange = Json::parse(*h.http->requests()[0].body);
  EXPECT_EQ(exchange["code"], "one-time-code");
  // As in PKCE, the page shows just the challenge and the exchange reveals the verifier; deriving
  // the challenge again from that verifier ties the exchange to this sign-in.
  EXPECT_EQ(browser_auth_broker::computeCodeChallenge(exchange["code_verifier"].get<std::string>()),
            challenge);
  EXPECT_FALSE(h.pendingBrowserSignIn());
  // A filled slot would make the next press join a finished sign-in instead of starting a new one.
  EXPECT_FALSE(h.controller().browserSignInInFlight.has_value());
  // The code, the state and the verifier are credentials while a sign-in runs, so no log line may
  // contain them.
  for (const auto& line : h.controllerLogs) {
    for (const std::string& secret :
         {std::string("one-time-code"), state, exchange["code_verifier"].get<std::string>()}) {
      EXPECT_THAT(line, testing::Not(HasSubstr(secret)));
    }
  }
}

TEST(SessionSignInTest, AFailedBrowserSignInRestoresTheValueAtEntry) {
  struct Case {
    const char* name;
    std::optional<seconds> storedRefresh;  // none: nothing stored
    const char* statusBefore;
    bool tornDown;
  };
  const std::vector<Case> cases = {
      {"from signed out", std::nullopt, "signedOut", false},
      {"from expired", seconds(-1), "expired", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInHarness h;
    h.sessionAnswers();
    // An access life of -10 s with a refresh life of -1 s puts both expiries in the past, so
    // start-up ends in expired without a refresh.
    h.startWith(c.storedRefresh ? std::optional(h.recordExpiringIn(seconds(-10), *c.storedRefresh))
                                : std::nullopt);
    ASSERT_EQ(h.status(), c.statusBefore);
    // A session found expired at start-up has already been torn down once, so the test looks for
    // growth past this count instead of any host call.
    const size_t hostCallsBefore = h.hostCalls().size();
    auto f = h.controller().signInWithBrowser();
    h.loop.runUntilIdle();
    // The state differs from the one in the opened page, so the waiting sign-in ends with a
    // mismatch.
    h.deepLink("vantorell://auth/callback?code=c&state=someone-elses-state");
    h.settle(f);
    EXPECT_EQ(failureText(f), "BrowserAuthStateMismatchException");
    EXPECT_EQ(h.status(), "signedOut");
    EXPECT_EQ(h.hostCalls().size() > hostCallsBefore, c.tornDown);
    EXPECT_FALSE(h.pendingBrowserSignIn());
    EXPECT_TRUE(h.nothingRestorable());
    EXPECT_THAT(h.controllerLogs,
                testing::Contains(testing::StartsWith("signInWithBrowser: FAILED ")));
  }
}

TEST(SessionSignInTest, ADirectSignInSupersedesAWaitingBrowserSignIn) {
  SignInHarness h;
  h.sessionAnswers();
  h.startWith(std::nullopt);
  auto browser = h.controller().signInWithBrowser();
  h.loop.runUntilIdle();
  auto direct = h.settle(h.controller().activate(kActivationCode));
  ASSERT_EQ(failureText(direct), "ok");
  // Two minutes more give leftover timers of the browser sign-in the chance to fire; the new
  // session must survive them.
  h.pass(seconds(121));
  EXPECT_EQ(failureText(browser), "Session operation superseded");
  EXPECT_EQ(h.status(), "authenticated");
  EXPECT_EQ(h.requestsTo("/mobile-auth/exchange"), 0u);
}

// ---- resumption --------------------------------------------------------------------------------

TEST(ResumeTest, NothingPendingOrAStaleCallbackYieldsNoneAndPublishesNothing) {
  // In the second round the runner holds a callback for another-state while the vault waits for
  // st-1.
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "stale callback" : "nothing pending");
    SignInHarness h;
    if (pending) h.pendingWithCallback("another-state");
    h.startWith(std::nullopt);
    // Baseline after start-up: a resumption that finds nothing must stay invisible, without even a
    // loading state.
    const size_t publishedBefore = h.published.size();
    auto f = h.settle(h.controller().resumePendingBrowserSignIn());
    ASSERT_EQ(failureText(f), "ok");
    EXPECT_FALSE(f.value().has_value());
    EXPECT_EQ(h.published.size(), publishedBefore);
    // A stale callback leaves the pending entries in place, so it doesn't use up the sign-in that
    // is still waiting.
    EXPECT_EQ(h.pendingBrowserSignIn(), pending);
    EXPECT_TRUE(h.http->requests().empty());
  }
}

TEST(ResumeTest, ACallbackReceivedWhileClosedCompletesTheSignIn) {
  SignInHarness h;
  h.sessionAnswers();
  h.pendingWithCallback("st-1");
  h.startWith(std::nullopt);
  auto f = h.settle(h.controller().resumePendingBrowserSignIn());
  ASSERT_EQ(failureText(f), "ok");
  ASSERT_TRUE(f.value().has_value());
  EXPECT_EQ(f.value()->status, SessionStatus::authenticated);
  EXPECT_EQ(h.status(), "authenticated");
  // The verifier must come from the vault, as the process that made it is gone.
  EXPECT_EQ(Json::parse(*h.http->requests()[0].body)["code_verifier"], std::string(43, 'v'));
  EXPECT_FALSE(h.pendingBrowserSignIn());
  EXPECT_TRUE(h.logged("resumePendingBrowserSignIn: authenticated"));
}

TEST(ResumeTest, AnExchangeBeyondThreeSecondsTimesOutWithoutDisturbingTheNextSignIn) {
  SignInHarness h;
  h.sessionAnswers();
  // The answer takes 5 s against a limit of 3 s, and names another session and token so that a
  // late take-over would be visible.
  auto slow = ScriptedAnswer::json(200, sessionAnswer("s-old", "d1", "at-old", "rt-old"));
  slow.headDelay = seconds(5);
  h.http->enqueue(url("/mobile-auth/exchange"), slow);
  h.pendingWithCallback("st-1");
  h.startWith(std::nullopt);
  auto first = h.controller().resumePendingBrowserSignIn();
  auto joined = h.controller().resumePendingBrowserSignIn();
  EXPECT_TRUE(first == joined);
  h.pass(seconds(3));
  EXPECT_EQ(failureText(first), "BrowserAuthTimeoutException");
  EXPECT_EQ(h.status(), "signedOut");
  EXPECT_TRUE(h.logged("resumePendingBrowserSignIn: timed out"));
  auto next = h.settle(h.controller().activate(kActivationCode));
  ASSERT_EQ(failureText(next), "ok");
  // By now at least 8 s have passed, beyond the 5 s of the slow answer, so the old exchange has
  // had its chance to finish.
  h.pass(seconds(5));
  EXPECT_EQ(h.status(), "authenticated");
  // Both holders are checked: the repository could take over at-old even if the controller ignored
  // it.
  EXPECT_EQ(h.controller().state().requireValue().accessToken, "at-new");
  EXPECT_EQ(h.repository->currentSession()->accessToken, "at-new");
}

TEST(ResumeTest, AFailedExchangeKeepsTheValueWithTheBrowserSignInError) {
  SignInHarness h;
  h.http->enqueue(url("/mobile-auth/exchange"), ScriptedAnswer::json(400, R"({"code":"bad"})"));
  h.pendingWithCallback("st-1");
  h.startWith(std::nullopt);
  auto f = h.settle(h.controller().resumePendingBrowserSignIn());
  EXPECT_NE(failureText(f), "ok");
  // Unlike a failed activation, which turns the state into an error, a failed resumption keeps a
  // readable value and carries the error inside it; the future still fails.
  auto value = h.controller().state().requireValue();
  EXPECT_EQ(value.status, SessionStatus::signedOut);
  EXPECT_NE(value.browserSignInError, nullptr);
  EXPECT_FALSE(h.pendingBrowserSignIn());
}

// ---- e-mail trial
// --------------------------------------------------------------------------------

TEST(EmailTrialTest, RefusalsBecomeFailureReasons) {
  struct Case {
    ScriptedAnswer trialAnswer;
    std::optional<ScriptedAnswer> activationAnswer;
    const char* want;
  };
  // Puts the reason in `message`, not `code`, under the same status 409, so the text alone decides
  // the outcome.
  auto refusal = [](const char* code) {
    return ScriptedAnswer::json(409, std::string(R"({"message":")") + code + "\"}");
  };
  // Known reasons map one to one; an unknown one such as some_new_reason becomes unavailable, and
  // a 500 counts as transport. In the last row the redemption succeeds but the activation after it
  // hits the device limit, which is reported as transport too.
  const std::vector<Case> cases = {
      {refusal("invalid_or_expired_token"), std::nullopt, "failure invalidOrExpiredToken"},
      {refusal("trial_already_used"), std::nullopt, "failure trialAlreadyUsed"},
      {refusal("active_subscription_exists"), std::nullopt, "failure activeSubscriptionExists"},
      {refusal("paid_activation_required"), std::nullopt, "failure paidActivationRequired"},
      {refusal("channel_restore_only"), std::nullopt, "failure channelRestoreOnly"},
      {refusal("some_new_reason"), std::nullopt, "failure unavailable"},
      {ScriptedAnswer::json(500, "{}"), std::nullopt, "failure transport"},
      {ScriptedAnswer::json(
           200, std::string(R"({"activated":true,"activation_code":")") + kActivationCode + "\"}"),
       ScriptedAnswer::json(409, R"({"code":"DEVICE_LIMIT_EXCEEDED"})"), "failure transport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    SignInHarness h;
    h.pendingTrial();
    h.http->enqueue(url("/client/trial/email/activate"), c.trialAnswer);
    if (c.activationAnswer) h.http->enqueue(url("/client/auth/activate"), *c.activationAnswer);
    h.startWith(std::nullopt);
    h.settle(h.emailTrial().submitToken(kToken));
    EXPECT_EQ(trialName(h.trialState()), c.want);
  }
}

TEST(EmailTrialTest, TheSameLinkTwiceFromTheRunnerRedeemsOnce) {
  SignInHarness h;
  h.sessionAnswers();
  h.pendingTrial();
  h.startWith(std::nullopt);
  // Reading the provider builds the broker; it has to be listening before the runner sends the
  // link.
  h.container->read(browser_auth_broker::browserAuthBrokerProvider);
  h.loop.runUntilIdle();
  const std::string link = "vantorell://email-trial?token=" + kToken;
  // Pushed straight to the messenger, since deepLink() would run the loop in between and let the
  // first link be handled before the second arrives.
  h.messenger.push(kDeepLinkEventsChannel, "onDeepLink", engine::EncodableValue(link));
  h.messenger.push(kDeepLinkEventsChannel, "onDeepLink", engine::EncodableValue(link));
  h.settle(h.controller().future());
  h.pass(seconds(1));
  EXPECT_EQ(trialName(h.trialState()), "success");
  EXPECT_EQ(h.requestsTo("/client/trial/email/activate"), 1u);
  EXPECT_EQ(h.status(), "authenticated");
  EXPECT_FALSE(h.emailTrial().expiryTimerArmed());
}

TEST(EmailTrialTest, WithoutAPendingTrialNothingChanges) {
  SignInHarness h;
  h.startWith(std::nullopt);
  // Without a pending trial the form of the text makes no difference: 43 characters, a plain word
  // and 44 characters are all dropped quietly, where the next test expects an error for malformed
  // text.
  for (const std::string& text : {kToken, std::string("garbage"), std::string(44, 'T')}) {
    h.settle(h.emailTrial().submitToken(text));
    EXPECT_EQ(trialName(h.trialState()), "idle");
  }
  h.settle(
      h.emailTrial().handleLink(*platform::Uri::parse("vantorell://email-trial?token=" + kToken)));
  EXPECT_EQ(trialName(h.trialState()), "idle");
  EXPECT_TRUE(h.http->requests().empty());
}

TEST(EmailTrialTest, MalformedTextWhileATrialIsPendingIsAnInvalidLink) {
  // One character short, one too long, and a good token followed by an extra query parameter. The
  // link must match as a whole, so the valid token in the third text doesn't save it.
  for (const std::string& text : {std::string(42, 'T'), std::string(44, 'T'),
                                  "vantorell://email-trial?token=" + kToken + "&x=1"}) {
    SCOPED_TRACE(text);
    SignInHarness h;
    h.pendingTrial();
    h.startWith(std::nullopt);
    h.settle(h.emailTrial().submitToken(text));
    EXPECT_EQ(trialName(h.trialState()), "failure invalidLink");
    EXPECT_TRUE(h.http->requests().empty());
  }
}

TEST(EmailTrialTest, ARestartWithinTheTrialWindowStartsPendingAndExpiresOnTime) {
  SignInHarness h;
  h.pendingTrial(seconds(300));
  h.startWith(std::nullopt);
  // Reading the provider creates the controller, which then finds the stored trial; this is the
  // restart being tested.
  h.container->read(emailTrialControllerProvider);
  h.loop.runUntilIdle();
  EXPECT_EQ(trialName(h.trialState()), "pending");
  EXPECT_TRUE(h.emailTrial().expiryTimerArmed());
  // 299 s of 300 leave the trial pending; the next step brings it to 301 s, one past its end.
  h.pass(seconds(299));
  EXPECT_EQ(trialName(h.trialState()), "pending");
  h.pass(seconds(2));
  EXPECT_EQ(trialName(h.trialState()), "failure expired");
}

TEST(EmailTrialTest, ARequestGoesPendingAndAFailedOneLeavesNoTimer) {
  SignInHarness h;
  h.startWith(std::nullopt);
  h.http->enqueue(url("/client/trial/email/request"),
                  ScriptedAnswer::json(200, R"({"sent":true})"));
  h.settle(h.emailTrial().request("user@example.com"));
  EXPECT_EQ(trialName(h.trialState()), "pending");
  EXPECT_TRUE(h.emailTrial().expiryTimerArmed());
  // The second request starts while the first is pending with its timer armed. The refusal must
  // take that timer down, or it could later overwrite trialAlreadyUsed with expired.
  h.http->enqueue(url("/client/trial/email/request"),
                  ScriptedAnswer::json(409, R"({"message":"trial_already_used"})"));
  h.settle(h.emailTrial().request("user@example.com"));
  EXPECT_EQ(trialName(h.trialState()), "failure trialAlreadyUsed");
  EXPECT_FALSE(h.emailTrial().expiryTimerArmed());
}

TEST(EmailTrialTest, ARedemptionEndingExpiredReportsTransport) {
  SignInHarness h;
  // The account answer will name d9 while the session is for d1, so the activation succeeds and
  // hydration then expires the session. The trial must not report success for it.
  h.summary = testing_support::FakeAuthority::Mode::refuse;
  h.sessionAnswers();
  h.pendingTrial();
  h.startWith(std::nullopt);
  h.settle(h.emailTrial().submitToken(kToken));
  EXPECT_EQ(trialName(h.trialState()), "failure transport");
  EXPECT_EQ(h.status(), "expired");
}

// ---- TV pairing
// ----------------------------------------------------------------------------------

namespace tv {

const std::string kSelector(43, 's');

// The defaults form a valid answer: the user code has a dash and the path carries the same code
// without it. The parameters let a test break one condition at a time.
std::string authorization(const std::string& expiresAt, int interval = 5,
                          const std::string& userCode = "ABCD-EFGH",
                          const std::string& path = "/tv?code=ABCDEFGH") {
  return R"({"selector":")" + kSelector + R"(","user_code":")" + userCode +
         R"(","verification_uri_complete":")" + path + R"(","expires_at":")" + expiresAt +
         R"(","interval":)" + std::to_string(interval) + "}";
}
ScriptedAnswer pollPending(int interval = 5) {
  return ScriptedAnswer::json(
      200, R"({"status":"pending","interval":)" + std::to_string(interval) + "}");
}
ScriptedAnswer pollAuthorized(const std::string& code = kActivationCode) {
  return ScriptedAnswer::json(200, R"({"status":"authorized","activation_code":")" + code + "\"}");
}

class TvHarness : public SignInHarness {
 public:
  std::string in(seconds d) {
    return base::time::formatIso8601Utc(time_point_cast<microseconds>(clock->now()) + d);
  }
  void create(const std::string& body) {
    http->enqueue(url("/client/auth/device-authorizations"), ScriptedAnswer::json(200, body));
  }
  TvPairingController& tv() { return container->element(tvPairingControllerProvider).notifier(); }
  TvPairingState tvState() { return container->read(tvPairingControllerProvider); }
  std::string tvStatus() {
    // In the order of the status enum, whose numeric value is the index.
    static const char* names[] = {"idle",          "creating", "pending", "activating",
                                  "authenticated", "expired",  "failed"};
    auto s = tvState();
    return std::string(names[static_cast<int>(s.status)]) + (s.errorCode ? " " + *s.errorCode : "");
  }
  // The loop times of the polls so far, in seconds since the first request.
  std::vector<long> pollTimes() const {
    std::vector<long> out;
    // Counts from the first request, which in these tests is the creation of the pairing; parts of
    // a second are cut off.
    for (const auto& r : http->requests()) {
      if (r.url.ends_with("/device-authorizations/poll")) {
        out.push_back(duration_cast<seconds>(r.at - http->requests()[0].at).count());
      }
    }
    return out;
  }
  void startPairing() {
    startWith(std::nullopt);
    tv().start();
    loop.runUntilIdle();
  }
};

TEST(TvPairingTest, PollsUntilAuthorizedAndSignsIn) {
  TvHarness h;
  h.sessionAnswers();
  h.create(authorization(h.in(seconds(600))));
  // The interval comes from the latest answer: the creation says 5, so the first poll is at 5 s;
  // that poll says 7, so the next is at 5 + 7 = 12 s, which brings the authorization.
  h.http->enqueue(url("/client/auth/device-authorizations/poll"), pollPending(7));
  h.http->enqueue(url("/client/auth/device-authorizations/poll"), pollAuthorized());
  h.startPairing();
  EXPECT_EQ(h.tvStatus(), "pending");
  EXPECT_EQ(h.tvState().userCode, "ABCD-EFGH");
  EXPECT_EQ(h.tvState().verificationUriComplete, "/tv?code=ABCDEFGH");
  EXPECT_TRUE(h.tv().expiryTimerArmed());
  h.pass(seconds(12));
  EXPECT_EQ(h.tvStatus(), "authenticated");
  EXPECT_EQ(h.status(), "authenticated");
  EXPECT_EQ(h.pollTimes(), (std::vector<long>{5, 12}));
  EXPECT_FALSE(h.tv().expiryTimerArmed());
  EXPECT_FALSE(h.tv().pollTimerArmed());
}

TEST(TvPairingTest, ConsecutiveRateLimitsLengthenTheInterval) {
  TvHarness h;
  h.create(authorization(h.in(seconds(600))));
  // Each rate limit in a row adds 5 s to the wait. The polls at 5, 15 and 30 s are refused, giving
  // waits of 10, 15 and 20 s; the one at 50 s is answered as pending, so the wait falls back to 5
  // s and the next comes at 55 s.
  for (int i = 0; i < 3; ++i) {
    h.http->enqueue(url("/client/auth/device-authorizations/poll"),
                    ScriptedAnswer::json(429, R"({"code":"RATE_LIMIT_EXCEEDED"})"));
  }
  h.http->setDefault(url("/client/auth/device-authorizations/poll"), pollPending(5));
  h.startPairing();
  h.pass(seconds(61));
  auto times = h.pollTimes();
  ASSERT_GE(times.size(), 5u);
  EXPECT_EQ((std::vector<long>(times.begin(), times.begin() + 5)),
            (std::vector<long>{5, 15, 30, 50, 55}));
  EXPECT_EQ(h.tvStatus(), "pending");
}

TEST(TvPairingTest, AnAlreadyExpiredCodeExpiresAtOnceAndAPendingOneOnTime) {
  TvHarness h;
  // An expiry one second in the past ends the pairing on arrival, and the 30 s that follow show
  // that no poll was left scheduled.
  h.create(authorization(h.in(seconds(-1))));
  h.startPairing();
  EXPECT_EQ(h.tvStatus(), "expired");
  h.pass(seconds(30));
  EXPECT_TRUE(h.pollTimes().empty());

  // With 8 s left and an interval of 5 s there is one poll at 5 s; the next would be due at 10 s,
  // after the end, and must be cancelled.
  h.create(authorization(h.in(seconds(8)), 5));
  h.http->setDefault(url("/client/auth/device-authorizations/poll"), pollPending(5));
  h.tv().start();
  h.loop.runUntilIdle();
  EXPECT_EQ(h.tvStatus(), "pending");
  h.pass(seconds(8));
  EXPECT_EQ(h.tvStatus(), "expired");
  EXPECT_EQ(h.pollTimes().size(), 1u);
  EXPECT_FALSE(h.tv().pollTimerArmed());
}

TEST(TvPairingTest, InvalidAnswersAndRefusalsFail) {
  struct Case {
    const char* name;
    // A function, because the expiry depends on the clock of a harness that does not exist yet
    // when the table is built; null for the row whose creation is refused.
    std::function<std::string(TvHarness&)> created;
    std::optional<ScriptedAnswer> createdAnswer;
    std::optional<ScriptedAnswer> poll;
    const char* want;
  };
  // Intervals of 4 and 61 s fall outside the accepted range. Answers that fail validation end in
  // the general DEVICE_AUTHORIZATION_UNAVAILABLE, while a refusal by the service passes its own
  // code through.
  const std::vector<Case> cases = {
      {"interval 4", [](TvHarness& h) { return authorization(h.in(seconds(600)), 4); },
       std::nullopt, std::nullopt, "failed DEVICE_AUTHORIZATION_UNAVAILABLE"},
      {"interval 61", [](TvHarness& h) { return authorization(h.in(seconds(600)), 61); },
       std::nullopt, std::nullopt, "failed DEVICE_AUTHORIZATION_UNAVAILABLE"},
      {"letter I",
       [](TvHarness& h) {
         // The letter stands in the code and in the path, so the two agree and the letter itself
         // is what gets refused.
         return authorization(h.in(seconds(600)), 5, "ABCI-EFGH", "/tv?code=ABCIEFGH");
       },
       std::nullopt, std::nullopt, "failed DEVICE_AUTHORIZATION_UNAVAILABLE"},
      {"dash kept",
       [](TvHarness& h) {
         // Here the code is good but the path keeps the dash; it must carry ABCDEFGH.
         return authorization(h.in(seconds(600)), 5, "ABCD-EFGH", "/tv?code=ABCD-EFGH");
       },
       std::nullopt, std::nullopt, "failed DEVICE_AUTHORIZATION_UNAVAILABLE"},
      {"bad activation code", [](TvHarness& h) { return authorization(h.in(seconds(600))); },
       std::nullopt, pollAuthorized("VT-short"), "failed DEVICE_AUTHORIZATION_UNAVAILABLE"},
      {"device limit", nullptr, ScriptedAnswer::json(409, R"({"code":"DEVICE_LIMIT_EXCEEDED"})"),
       std::nullopt, "failed DEVICE_LIMIT_EXCEEDED"},
      {"poll refused", [](TvHarness& h) { return authorization(h.in(seconds(600))); }, std::nullopt,
       ScriptedAnswer::json(400, R"({"code":"DEVICE_AUTHORIZATION_INVALID"})"),
       "failed DEVICE_AUTHORIZATION_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TvHarness h;
    if (c.created) h.create(c.created(h));
    if (c.createdAnswer)
      h.http->enqueue(url("/client/auth/device-authorizations"), *c.createdAnswer);
    if (c.poll) h.http->enqueue(url("/client/auth/device-authorizations/poll"), *c.poll);
    h.startPairing();
    h.pass(seconds(6));
    EXPECT_EQ(h.tvStatus(), c.want);
    EXPECT_FALSE(h.tv().pollTimerArmed());
    EXPECT_FALSE(h.tv().expiryTimerArmed());
  }
}

TEST(TvPairingTest, ASignInElsewhereCancelsThePairing) {
  TvHarness h;
  h.sessionAnswers();
  h.create(authorization(h.in(seconds(600))));
  h.http->setDefault(url("/client/auth/device-authorizations/poll"), pollPending(5));
  h.startPairing();
  ASSERT_EQ(h.tvStatus(), "pending");
  auto f = h.controller().activate(kActivationCode);
  EXPECT_EQ(h.tvStatus(), "idle") << "the session's loading cancels at once";
  h.settle(f);
  // Polls would have been due at 5, 10, 15 and 20 s; none may go out once another sign-in has
  // begun.
  h.pass(seconds(20));
  EXPECT_TRUE(h.pollTimes().empty());
}

TEST(TvPairingTest, ClosingWhileActivatingLeavesTheSignInRunning) {
  TvHarness h;
  auto slow = ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at-new", "rt-new"));
  // Keeps the activation open for 2 s, from the poll at 5 s to 7 s, so that the test can act in
  // between.
  slow.headDelay = seconds(2);
  h.http->enqueue(url("/client/auth/activate"), slow);
  h.create(authorization(h.in(seconds(600))));
  h.http->enqueue(url("/client/auth/device-authorizations/poll"), pollAuthorized());
  h.startPairing();
  h.pass(seconds(5));
  ASSERT_EQ(h.tvStatus(), "activating");
  // Once activation has begun, neither closing nor restarting changes it; start() would otherwise
  // ask for a second pairing while the first is signing in.
  h.tv().cancel();
  h.tv().start();
  EXPECT_EQ(h.tvStatus(), "activating");
  h.pass(seconds(3));
  EXPECT_EQ(h.tvStatus(), "authenticated");
  EXPECT_EQ(h.status(), "authenticated");
}

TEST(TvPairingTest, AnActivationEndingExpiredFails) {
  TvHarness h;
  // Activation succeeds, but the account answer names d9 instead of d1 and the session expires.
  // The pairing has to look at the resulting status, not at the absence of an error.
  h.summary = testing_support::FakeAuthority::Mode::refuse;
  h.sessionAnswers();
  h.create(authorization(h.in(seconds(600))));
  h.http->enqueue(url("/client/auth/device-authorizations/poll"), pollAuthorized());
  h.startPairing();
  h.pass(seconds(6));
  EXPECT_EQ(h.tvStatus(), "failed DEVICE_AUTHORIZATION_UNAVAILABLE");
  EXPECT_EQ(h.status(), "expired");
}

}  // namespace tv

}  // namespace
}  // namespace clientcore::session
