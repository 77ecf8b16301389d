/*
 * Checks the routing rules as tables, then developer sign-in and the small page helpers. Session
 * and first-run states are mapped to a gate status, and that status is run through both the plain
 * destination lookup and the flag-based redirect, which have to agree. The product-contract
 * redirect is checked with the Linux contract and with none. The asynchronous cases use a fake
 * event loop, and results are read only after runUntilIdle has let pending work settle.
 */
#include "client/app/router/route_gate.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/app/router/dev_sign_in.h"
#include "client/app/router/route_pages.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/developer_log.h"

namespace clientcore::app {
namespace {

using base::state::AsyncValue;
using product_truth::CompiledClientProductContract;
using session::SessionState;
using session::SessionStatus;
using G = ClientRouteGateStatus;

SessionState authenticated() {
  SessionState s;
  s.status = SessionStatus::authenticated;
  s.accessToken = "at";
  s.sessionId = "sid";
  return s;
}

TEST(RouteGateTest, SessionAndFirstRunStatusTables) {
  struct Row {
    const char* name;
    AsyncValue<SessionState> state;
    SessionRouteAuthStatus want;
  };
  // This is the shape of a refresh: a loading state laid over an earlier value. It has to stay
  // signedIn, because restoring would move a user at "/home" to "/auth-loading" on each refresh.
  auto loadingKeptAuth = AsyncValue<SessionState>::loading().copyWithPrevious(
      AsyncValue<SessionState>::data(authenticated()));
  // The same holds for a failed refresh: the error carries the earlier session along, so the user
  // is not sent to onboarding.
  auto errorKeptAuth =
      AsyncValue<SessionState>::error(std::make_exception_ptr(std::runtime_error("x")))
          .copyWithPrevious(AsyncValue<SessionState>::data(authenticated()));
  // Only loading without a value counts as restoring. An error without a value gives signedOut, so
  // a failed restore ends at "/onboarding" and does not wait on "/auth-loading" for good.
  std::vector<Row> rows = {
      {"loading without value", AsyncValue<SessionState>::loading(),
       SessionRouteAuthStatus::restoring},
      {"authenticated", AsyncValue<SessionState>::data(authenticated()),
       SessionRouteAuthStatus::signedIn},
      {"refresh over authenticated keeps it", loadingKeptAuth, SessionRouteAuthStatus::signedIn},
      {"error after authenticated keeps it", errorKeptAuth, SessionRouteAuthStatus::signedIn},
      {"signed out", AsyncValue<SessionState>::data(SessionState::signedOut()),
       SessionRouteAuthStatus::signedOut},
      {"expired", AsyncValue<SessionState>::data(SessionState::expired()),
       SessionRouteAuthStatus::signedOut},
      {"error without value",
       AsyncValue<SessionState>::error(std::make_exception_ptr(std::runtime_error("x"))),
       SessionRouteAuthStatus::signedOut},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sessionRouteAuthStatusOf(r.state), r.want) << r.name;
  }

  // A plain bool takes the place of the first-run state, so the template is tested without the
  // onboarding controller.
  auto accepted = [](bool v) { return v; };
  EXPECT_EQ(firstRunRouteStatusOf(AsyncValue<bool>::loading(), accepted),
            ClientFirstRunRouteStatus::restoring);
  EXPECT_EQ(firstRunRouteStatusOf(AsyncValue<bool>::data(true), accepted),
            ClientFirstRunRouteStatus::complete);
  // A value that is present but not accepted fails the first test, and as nothing is loading the
  // result is required.
  EXPECT_EQ(firstRunRouteStatusOf(AsyncValue<bool>::data(false), accepted),
            ClientFirstRunRouteStatus::required);
  // The kept true is looked at before the loading flag, so a reload does not reopen the first run.
  EXPECT_EQ(
      firstRunRouteStatusOf(
          AsyncValue<bool>::loading().copyWithPrevious(AsyncValue<bool>::data(true)), accepted),
      ClientFirstRunRouteStatus::complete);
  // With neither a value nor a load under way, the function falls through to required: a failed
  // read leads to the disclosure and is not taken as acceptance.
  EXPECT_EQ(
      firstRunRouteStatusOf(
          AsyncValue<bool>::error(std::make_exception_ptr(std::runtime_error("x"))), accepted),
      ClientFirstRunRouteStatus::required);

  using S = SessionRouteAuthStatus;
  using F = ClientFirstRunRouteStatus;
  // The first run is complete in the first two checks, so the session alone decides them. The
  // three signedIn checks then let the first-run status pick the result.
  EXPECT_EQ(routeGateStatusOf(S::restoring, F::complete), G::sessionRestoring);
  EXPECT_EQ(routeGateStatusOf(S::signedOut, F::complete), G::signedOut);
  EXPECT_EQ(routeGateStatusOf(S::signedIn, F::complete), G::ready);
  EXPECT_EQ(routeGateStatusOf(S::signedIn, F::required), G::firstRunRequired);
  EXPECT_EQ(routeGateStatusOf(S::signedIn, F::restoring), G::firstRunRestoring);
}

// An empty want means the router stays where it is. Each status accepts the page it redirects to,
// since otherwise the redirect would keep pointing at the current location.
TEST(RouteGateTest, DestinationTableAndSessionRedirect) {
  struct Row {
    G status;
    const char* path;
    std::optional<std::string> want;
  };
  // Session restoring leaves "/onboarding" alone as well as "/auth-loading", so someone already
  // there is not pulled away while the session is read. Under ready the three entry paths "/",
  // "/onboarding" and "/auth-loading" lead to "/home", while "/account" is left as it is.
  const std::vector<Row> rows = {
      {G::sessionRestoring, "/onboarding", std::nullopt},
      {G::sessionRestoring, "/auth-loading", std::nullopt},
      {G::sessionRestoring, "/home", "/auth-loading"},
      {G::sessionRestoring, "/", "/auth-loading"},
      {G::firstRunRestoring, "/auth-loading", std::nullopt},
      {G::firstRunRestoring, "/settings", "/auth-loading"},
      {G::signedOut, "/onboarding", std::nullopt},
      {G::signedOut, "/account", "/onboarding"},
      {G::signedOut, "/auth-loading", "/onboarding"},
      {G::firstRunRequired, "/home", "/onboarding"},
      {G::ready, "/", "/home"},
      {G::ready, "/onboarding", "/home"},
      {G::ready, "/auth-loading", "/home"},
      {G::ready, "/account", std::nullopt},
      // Exact comparison: the router normalises before it asks.
      {G::ready, "", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(gateStatusName(r.status)) + " " + r.path);
    EXPECT_EQ(clientRouteGateDestination(r.path, r.status), r.want);
    // The flags the router passes rebuild the same status.
    EXPECT_EQ(sessionRedirect(r.path, r.status == G::sessionRestoring, gateStatusSignedIn(r.status),
                              r.status == G::firstRunRestoring, r.status == G::firstRunRequired),
              r.want);
  }
}

TEST(RouteGateTest, NormalizedPath) {
  // One step removes a single final slash, so "/home//" becomes "/home/" and is not yet canonical.
  // The root is the exception: "/" keeps its only slash.
  const std::vector<std::pair<std::string, std::string>> once = {
      {"", "/"},
      {"/", "/"},
      {"home", "/home"},
      {"/home/", "/home"},
      {"/home//", "/home/"},
      {"//", "/"},
      {"settings/diagnostics/", "/settings/diagnostics"}};
  for (const auto& [in, want] : once) EXPECT_EQ(_normalizedPath(in), want) << in;
  // Repeating the step takes "home///" to "/home//", then "/home/", then "/home", where another
  // pass changes nothing and the loop ends.
  const std::vector<std::pair<std::string, std::string>> repeated = {
      {"/home//", "/home"}, {"//", "/"}, {"home///", "/home"}, {"", "/"}};
  for (const auto& [in, want] : repeated) EXPECT_EQ(canonicalRoutePath(in), want) << in;
}

// Each location is tried signed in and signed out with the Linux contract, and signed in without a
// contract. An empty result means the location may be shown.
TEST(RouteGateTest, ProductContractRedirectOverEveryTarget) {
  auto linux = product_truth::compiledClientProductContractForRuntime("direct", "linux");
  // This has to stop the test: with an empty optional, the two Linux columns would be checked
  // against the no-contract rules and fail for a misleading reason.
  ASSERT_TRUE(linux);
  struct Row {
    const char* location;
    std::optional<std::string> signedInLinux;
    std::optional<std::string> signedOutLinux;
    std::optional<std::string> signedInNone;
  };
  // Some fallbacks depend on the session and some do not. "/purchase" and the unknown "/nowhere"
  // go to "/home" signed in and "/onboarding" signed out, while "/diagnostics" goes to
  // "/settings/diagnostics" either way. Without a contract, a signed-in user keeps only "/",
  // "/onboarding", "/auth-loading" and "/home" from this list. The last two rows show that a query
  // is ignored and that "home/" is normalised before the lookup.
  const std::vector<Row> rows = {
      {"/", std::nullopt, std::nullopt, std::nullopt},
      {"/onboarding", std::nullopt, std::nullopt, std::nullopt},
      {"/auth-loading", std::nullopt, std::nullopt, std::nullopt},
      {"/home", std::nullopt, std::nullopt, std::nullopt},
      {"/account", std::nullopt, std::nullopt, "/home"},
      {"/settings", std::nullopt, std::nullopt, "/home"},
      {"/diagnostics", "/settings/diagnostics", "/settings/diagnostics", "/home"},
      {"/settings/diagnostics", std::nullopt, std::nullopt, "/home"},
      {"/purchase", "/home", "/onboarding", "/home"},
      {"/renew", "/home", "/onboarding", "/home"},
      {"/buy", "/home", "/onboarding", "/home"},
      {"/activate", "/onboarding", "/onboarding", "/home"},
      {"/activation", "/onboarding", "/onboarding", "/home"},
      {"/browser-sign-in", "/onboarding", "/onboarding", "/home"},
      {"/service-status", "/settings", "/settings", "/home"},
      {"/account/deletion", "/account", "/account", "/home"},
      {"/nowhere", "/home", "/onboarding", "/home"},
      {"/home?tab=1", std::nullopt, std::nullopt, std::nullopt},
      {"home/", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.location);
    EXPECT_EQ(productContractRedirect(linux, true, r.location), r.signedInLinux);
    EXPECT_EQ(productContractRedirect(linux, false, r.location), r.signedOutLinux);
    EXPECT_EQ(productContractRedirect(std::nullopt, true, r.location), r.signedInNone);
  }
  // Without a contract, signed out, every other path goes to onboarding.
  EXPECT_EQ(productContractRedirect(std::nullopt, false, "/home"), "/onboarding");
  // Onboarding is the target of that redirect, so it has to be let through, or the redirect would
  // lead to itself.
  EXPECT_EQ(productContractRedirect(std::nullopt, false, "/onboarding"), std::nullopt);
}

// Gives each sign-in test its own event loop and captures developer log messages for the test's
// lifetime.
class DevSignInTest : public ::testing::Test {
 protected:
  base::async::FakeEventLoop loop;
  // Declared before the sink that appends to it, so it is destroyed after the sink and the
  // callback never writes to a dead vector.
  std::vector<std::string> logLines;
  platform::ScopedDeveloperLogSink sink{
      [this](const platform::DeveloperLogEntry& e) { logLines.emplace_back(e.message); }};
};

// Covers two separate rules of the coordinator: calls that overlap share one run, and the
// automatic attempt is spent after one use even when it fails.
TEST_F(DevSignInTest, CoordinatorRunsOneAtATimeAndTheAutomaticOnceOnly) {
  QuickDevSignInCoordinator coordinator;
  int runs = 0;
  // Holds the action open until the test completes it, so that the second call arrives while the
  // first is still running.
  base::async::Completer<void> gate;
  auto action = [&] {
    ++runs;
    return gate.future();
  };
  auto first = coordinator.run(action, false);
  // The second call gets the future already in flight and its action is not started, which is why
  // runs stays at 1.
  auto second = coordinator.run(action, false);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(first == second);
  gate.complete();
  loop.runUntilIdle();
  EXPECT_TRUE(first.isDone());

  // A manual one may run again; an automatic one only once per coordinator.
  base::async::Completer<void> g2;
  // The true marks this call as automatic. The earlier calls passed false and did not use up the
  // automatic attempt, so this one still starts and runs goes to 2.
  auto again = coordinator.run(
      [&] {
        ++runs;
        return g2.future();
      },
      true);
  EXPECT_EQ(runs, 2);
  // The failure reaches the caller, yet the attempt counts as made.
  g2.completeError(std::make_exception_ptr(std::runtime_error("down")));
  loop.runUntilIdle();
  EXPECT_TRUE(again.hasError());
  // A refused automatic call returns a finished future without an error, so callers need no
  // special case for it. The unchanged count of 2 proves that the action was not called.
  auto skipped = coordinator.run(
      [&] {
        ++runs;
        return base::async::Future<void>::ready();
      },
      true);
  EXPECT_TRUE(skipped.isDone());
  EXPECT_FALSE(skipped.hasError());
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(coordinator.autoAttempted());
}

TEST_F(DevSignInTest, ActionsLogTheirModeAndPassFailuresOn) {
  std::vector<std::string> calls;
  bool fail = false;
  // Fake session calls that record their arguments. fail is captured by reference and read at call
  // time, so setting it later makes the next activation fail through the same session object.
  DevSignInSession session{[&](std::string code) {
                             calls.push_back("activate:" + code);
                             return fail
                                        ? base::async::Future<void>::failed(std::make_exception_ptr(
                                              base::async::StateError("no")))
                                        : base::async::Future<void>::ready();
                           },
                           [&](std::string device, std::string ref, std::string fixture) {
                             calls.push_back("test:" + device + "," + ref + "," + fixture);
                             return base::async::Future<void>::ready();
                           }};
  // The values are padded with spaces on purpose: the recorded calls must show them trimmed,
  // "CODE-1" and not " CODE-1 ".
  DevSignInValues values{" CODE-1 ", " dev-7 ", " ref ", " fx ", ""};
  auto ok = runActivationDevSignIn(session, values, false);
  loop.runUntilIdle();
  EXPECT_FALSE(ok.hasError());
  fail = true;
  // Leaving out the last argument means automatic, which the expected log shows as auto=true; the
  // first call passed false explicitly.
  auto bad = runActivationDevSignIn(session, values);
  loop.runUntilIdle();
  EXPECT_TRUE(bad.hasError());
  auto fixture = runTestFixtureSignIn(session, values);
  loop.runUntilIdle();
  // Both activations appear here, because the failing one is recorded before its error is
  // returned.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"activate:CODE-1", "activate:CODE-1", "test:dev-7,ref,fx"}));
  // The log's own rules mask every device identity, redacted or not.
  EXPECT_EQ(logLines,
            (std::vector<std::string>{"DevLogin: mode=activation auto=false deviceId=<redacted>",
                                      "DevLogin: mode=activation OK",
                                      "DevLogin: mode=activation auto=true deviceId=<redacted>",
                                      "DevLogin: mode=activation FAILED StateError: no",
                                      "DevLogin: mode=test-login auto=true externalRef=<present:3> "
                                      "deviceId=<redacted>",
                                      "DevLogin: mode=test-login OK"}));

  // The length is taken after trimming: "  abc " has six characters but is reported as 3, and
  // blanks alone count as empty.
  EXPECT_EQ(_redactedDevLoginValue("  abc "), "<present:3>");
  EXPECT_EQ(_redactedDevLoginValue("   "), "<empty>");
  // Three Cyrillic letters take six bytes in UTF-8 but must be reported as 3, so the count is not
  // one of bytes.
  EXPECT_EQ(_redactedDevLoginValue("жжж"), "<present:3>");
}

// Runs build settings through the environment and checks which sign-in actions come out: a manual
// one, an automatic one, and whether the automatic one is still to run.
TEST_F(DevSignInTest, ActionChoiceFollowsEnvironmentFlags) {
  struct Row {
    const char* name;
    platform::BuildSettings settings;
    bool manual;
    bool automatic;
    bool still;
  };
  auto base = [] {
    platform::BuildSettings s;
    s.apiBaseUrl = "https://vantorell.app/v1";
    s.flavor = "dev";
    return s;
  };
  auto withCode = [&](std::string autoFlag) {
    auto s = base();
    s.devLoginCode = "C";
    s.autoDevLogin = std::move(autoFlag);
    return s;
  };
  // Builds on a working code with auto enabled, so both ways to sign in are configured. An
  // incomplete fixture differs only in its empty testLoginFixture.
  auto fixture = [&](bool complete) {
    auto s = withCode("true");
    s.testLoginExternalRef = "r";
    s.testLoginDevice = "d";
    s.testLoginFixture = complete ? "f" : "";
    s.testLoginSecret = "s";
    return s;
  };
  // The same settings as the row that allows both actions, with only the flavor changed, so the
  // flavor alone explains the difference.
  auto prod = withCode("true");
  prod.flavor = "prod";
  // A partly filled fixture gives no action at all, although the activation code beside it would
  // be enough by itself: there is no fallback to the code.
  const std::vector<Row> rows = {
      {"nothing", base(), false, false, false},
      {"code, manual only", withCode(""), true, false, false},
      {"code with auto", withCode("true"), true, true, true},
      {"full fixture", fixture(true), true, true, true},
      {"partial fixture blocks the code", fixture(false), false, false, false},
      {"prod carries nothing", prod, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto env = platform::AppEnvironment::fromSettings(r.settings);
    // A fresh coordinator for each row, since it remembers that the automatic attempt was made and
    // would otherwise carry that into the next row.
    auto coordinator = std::make_shared<QuickDevSignInCoordinator>();
    DevSignInSession session{
        [](std::string) { return base::async::Future<void>::ready(); },
        [](std::string, std::string, std::string) { return base::async::Future<void>::ready(); }};
    auto choice = chooseDevSignInActions(env, coordinator, session, DevSignInValues::from(env, ""));
    // The actions are std::function values, and an empty one converts to false, meaning that the
    // action is not offered.
    EXPECT_EQ(static_cast<bool>(choice.manual), r.manual);
    EXPECT_EQ(static_cast<bool>(choice.automatic), r.automatic);
    EXPECT_EQ(choice.autoStillToRun, r.still);
    if (choice.automatic) {
      // Calling the chosen action marks the attempt on this row's coordinator. Choosing again with
      // the same coordinator must then report nothing left to run.
      choice.automatic();
      loop.runUntilIdle();
      // Once the automatic attempt was made it is no longer still to run.
      EXPECT_FALSE(chooseDevSignInActions(env, coordinator, session, DevSignInValues::from(env, ""))
                       .autoStillToRun);
    }
  }
}

// Checks that a failed disconnect is both printed and passed on, and that a successful one prints
// nothing. Language code replacement is checked at the end.
TEST(HomeDisconnectTest, FailurePrintsItsTypeAndReachesThePage) {
  base::async::FakeEventLoop loop;
  std::vector<std::string> printed;
  platform::ScopedConsolePrintSink sink([&](std::string_view l) { printed.emplace_back(l); });
  auto failing = homeDisconnectAction([] {
    return base::async::Future<void>::failed(
        std::make_exception_ptr(base::async::StateError("secret detail")));
  });
  auto f = failing();
  loop.runUntilIdle();
  EXPECT_TRUE(f.hasError());
  auto ok = homeDisconnectAction([] { return base::async::Future<void>::ready(); })();
  loop.runUntilIdle();
  EXPECT_FALSE(ok.hasError());
  // One line after two disconnects shows that success is silent. It is an ASSERT because the next
  // check indexes the first element.
  ASSERT_EQ(printed.size(), 1u);
  // Only the type name is printed; the error's own text, "secret detail", must not reach the
  // console.
  EXPECT_EQ(printed[0], "[HOME] Disconnect failed at UI boundary: StateError");
  // A deprecated code is replaced, and a code outside the table comes back unchanged.
  EXPECT_EQ(canonicalLanguageCode("iw"), "he");
  EXPECT_EQ(canonicalLanguageCode("ru"), "ru");
}

}  // namespace
}  // namespace clientcore::app
