/*
 * Checks the router in two settings. The first tests drive it directly, mostly over a hand-set
 * gate status: nothing listens to that status, so a test changes it and then calls go or refresh
 * to see the effect. The later tests build it through its provider in a container with overridden
 * inputs, where a gate change has to arrive by itself once the fake event loop is drained. They
 * also follow the sign-in actions down to a session controller that refuses them.
 */
#include "client/app/router/app_router.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/app/router/app_router_provider.h"
#include "client/app/router/route_gate.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_recovery_links.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::app {
namespace {

using G = ClientRouteGateStatus;

// The router over a gate status the test moves, with the Linux contract.
struct GatedRouter {
  // The redirect reads this through this on every navigation, so a new value counts from the next
  // go or refresh on.
  G status = G::ready;
  std::optional<product_truth::CompiledClientProductContract> contract =
      product_truth::compiledClientProductContractForRuntime("direct", "linux");
  std::vector<std::string> log;
  // Both callbacks capture this, so the struct must not move; the router's deleted copy operations
  // already rule that out. The redirect has the provider's two steps in the same order, without
  // the hold for the first run.
  AppRouter router{
      [this](const std::string& location) -> std::optional<std::string> {
        if (auto to = sessionRedirect(locationPath(location), status == G::sessionRestoring,
                                      gateStatusSignedIn(status), status == G::firstRunRestoring,
                                      status == G::firstRunRequired)) {
          return to;
        }
        return productContractRedirect(contract, gateStatusSignedIn(status), location);
      },
      [this](const std::string& line) { log.push_back(line); }};
};

// Each row runs under ready with a fresh router. "/diagnostics" is an alias and moves to its
// target, "/nowhere?x=1" has no table row and falls back to "/home" without its query, and
// "/renew" ends at "/home" because this contract does not allow its target.
TEST(AppRouterTest, NonCanonicalAndUnknownLocationsEndAtTheirNormalFormOrTheFallback) {
  struct Row {
    std::string in;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"home", "/home"},
      {"/home//", "/home"},
      {"/home/", "/home"},
      {"//", "/home"},  // "/" under ready is held for the gate, which sends it home
      {"", "/home"},
      {"/settings/diagnostics/", "/settings/diagnostics"},
      {"/diagnostics", "/settings/diagnostics"},
      {"/home?from=tray", "/home?from=tray"},
      {"/nowhere?x=1", "/home"},
      {"/renew", "/home"},
      {"/service-status", "/settings"},
      {"/account/deletion", "/account"},
      {"/" + std::string(100000, 'a'), "/home"},
  };
  for (const auto& r : rows) {
    // Cut to 40 characters so that the row with 100000 letters does not flood a failure message.
    SCOPED_TRACE(r.in.substr(0, 40));
    GatedRouter g;
    // Starts away from "/home", so a row that wants "/home" passes only if the navigation really
    // took place.
    g.router.go("/account");
    g.router.go(r.in);
    EXPECT_EQ(g.router.location(), r.want);
  }
}

TEST(AppRouterTest, GateRedirectsAndShellKeepsBranches) {
  GatedRouter g;
  // While the session is restoring, the wanted "/home" turns into "/auth-loading", a top-level
  // page outside the shell.
  g.status = G::sessionRestoring;
  g.router.go("/home");
  EXPECT_EQ(g.router.location(), "/auth-loading");
  EXPECT_FALSE(g.router.state().inShell);
  g.status = G::ready;
  // A refresh is enough to leave the loading page, since ready maps "/auth-loading" to "/home".
  g.router.refresh();
  EXPECT_EQ(g.router.location(), "/home");
  EXPECT_TRUE(g.router.state().inShell);

  // Leads to the settings branch and then, by the alias, to the diagnostics page, which brings its
  // parent along. The branch therefore holds two pages, settings below and diagnostics on top.
  g.router.go("/settings");
  g.router.go("/diagnostics");
  const auto& s = g.router.state();
  EXPECT_EQ(s.branchIndex, 2);
  // An ASSERT rather than an EXPECT, because the lines below index into the stack.
  ASSERT_EQ(s.branches[2].size(), 2u);
  EXPECT_EQ(s.branches[2][0].name, "settings");
  EXPECT_EQ(s.branches[2][1].name, "settings-diagnostics");
  // The home branch keeps its page while another tab shows.
  ASSERT_EQ(s.branches[0].size(), 1u);
  EXPECT_EQ(s.branches[0][0].name, "home");
  EXPECT_TRUE(g.router.pop());
  EXPECT_EQ(g.router.location(), "/settings");
  // Settings is now the root of its branch. The page kept in the hidden home branch does not count
  // as something to return to.
  EXPECT_FALSE(g.router.pop());

  // Signing out takes the user out of the shell: under signedOut every path but "/onboarding" is
  // sent there.
  g.status = G::signedOut;
  g.router.go("/settings");
  EXPECT_EQ(g.router.location(), "/onboarding");
  EXPECT_FALSE(g.router.state().inShell);
}

TEST(AppRouterTest, PushOpensOnTopAndPopReturns) {
  GatedRouter g;
  g.router.go("/settings");
  // Diagnostics belongs to the branch on show, so the push lands in that branch's own stack, which
  // grows to two pages.
  g.router.push("/settings/diagnostics");
  EXPECT_EQ(g.router.state().topPage().name, "settings-diagnostics");
  EXPECT_EQ(g.router.state().branches[2].size(), 2u);
  EXPECT_TRUE(g.router.pop());
  EXPECT_EQ(g.router.location(), "/settings");
  // A page of another branch opens over the shell.
  g.router.push("/account");
  // Account lies in another branch, so the page goes to the overlays and the settings branch stays
  // as it was underneath. The pop below uncovers it again.
  EXPECT_EQ(g.router.state().overlays.size(), 1u);
  EXPECT_EQ(g.router.location(), "/account");
  EXPECT_TRUE(g.router.pop());
  EXPECT_EQ(g.router.location(), "/settings");
}

// The redirect swaps "/home" and "/account" for ever, so no location is ever accepted.
TEST(AppRouterTest, RedirectLoopIsRefusedAndLogged) {
  int hops = 0;
  std::vector<std::string> log;
  AppRouter router(
      [&](const std::string& location) -> std::optional<std::string> {
        ++hops;
        return location == "/home" ? "/account" : "/home";
      },
      [&](const std::string& line) { log.push_back(line); });
  router.go("/home");
  // A refused navigation leaves the state untouched, here the "/" that a new router starts with.
  EXPECT_EQ(router.location(), "/");
  // Five redirects are followed, and the sixth call asks for one more and ends the attempt, so the
  // redirect has run 6 times.
  EXPECT_EQ(hops, kMaxRedirects + 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("too many redirects"), std::string::npos);
}

TEST(AppRouterTest, QuicklyFlippingGateEndsOnTheLastStatusPage) {
  GatedRouter g;
  int notified = 0;
  g.router.addListener([&] { ++notified; });
  // From "/" the pages are "/auth-loading", "/onboarding", "/onboarding" again (firstRunRestoring
  // lets it stay), "/home", "/onboarding" and "/home".
  const std::vector<G> flips = {G::sessionRestoring, G::signedOut, G::firstRunRestoring, G::ready,
                                G::firstRunRequired, G::ready};
  for (G s : flips) {
    g.status = s;
    // The go and the refresh stand for the two reactions the provider has to a gate change.
    if (auto to = clientRouteGateDestination(g.router.path(), s)) g.router.go(*to);
    g.router.refresh();
  }
  EXPECT_EQ(g.router.location(), "/home");
  // Only asks that listeners were told at all; how often is left open, as a go and a refresh may
  // both lead to the same page.
  EXPECT_GT(notified, 0);
  g.router.dispose();
  // After dispose a go has no effect, so the last location stays readable.
  g.router.go("/settings");
  EXPECT_EQ(g.router.location(), "/home");
}

}  // namespace
}  // namespace clientcore::app

namespace clientcore::app {
namespace {

// The gate status a test sets.
class TestGate : public base::state::Notifier<ClientRouteGateStatus> {
 public:
  // Starts in restoring, so the provider test first sees the loading page and then has a real
  // change to follow.
  ClientRouteGateStatus build(base::state::Ref&) override {
    return ClientRouteGateStatus::sessionRestoring;
  }
};
const base::state::NotifierProvider<TestGate> testGateProvider("testGate");

// The real gate status provider is replaced by one that watches the test's notifier, so setState
// travels the same listeners as in the app.
TEST(AppRouterProviderTest, FollowsTheGateAndDisposesWithItsProvider) {
  base::async::FakeEventLoop loop;
  platform::BuildSettings settings;
  settings.apiBaseUrl = "https://vantorell.app/v1";
  settings.webBaseUrl = "https://vantorell.app";
  settings.flavor = "dev";
  base::state::ProviderContainer container({
      bootstrap::appEnvironmentProvider.overrideWithValue(
          platform::AppEnvironment::fromSettings(settings)),
      product_truth::compiledClientProductContractProvider.overrideWithValue(
          product_truth::compiledClientProductContractForRuntime("direct", "linux")),
      clientRouteGateStatusProvider.overrideWith(
          [](base::state::Ref& ref) { return ref.watch(testGateProvider); }),
  });
  auto handle = container.read(appRouterProvider);
  auto router = handle.router;
  // Building the provider does not navigate; the first go is up to the caller.
  EXPECT_EQ(router->location(), "/");
  router->go("/home");
  EXPECT_EQ(router->location(), "/auth-loading");
  base::state::readNotifier(container, testGateProvider).setState(ClientRouteGateStatus::ready);
  // The test makes no go call after the status change, so the move to "/home" must come from the
  // provider's own listeners.
  loop.runUntilIdle();
  EXPECT_EQ(container.read(clientRouteGateStatusProvider), ClientRouteGateStatus::ready);
  EXPECT_EQ(router->location(), "/home");
  base::state::readNotifier(container, testGateProvider).setState(ClientRouteGateStatus::signedOut);
  loop.runUntilIdle();
  EXPECT_EQ(router->location(), "/onboarding");
  EXPECT_EQ(handle.inputs->diagnostics.serviceStatusUrl, "https://vantorell.app/status");
  // The old code "iw" has to give the same address as "he", which shows that the language code is
  // made canonical before the link is built.
  EXPECT_EQ(handle.inputs->diagnostics.supportUrl("iw"),
            platform::ClientRecoveryLinks::fromWebBase("https://vantorell.app", "he").supportUrl());
  EXPECT_EQ(handle.inputs->onboarding.flowMode, "activation");
  // The settings carry no sign-in code and no test fixture, so there is no manual action to offer.
  EXPECT_FALSE(handle.inputs->onboarding.manualDevSignIn);
  // The test's own shared pointer keeps the router alive past the container, so it can still be
  // asked whether it was disposed.
  container.dispose();
  EXPECT_TRUE(router->disposed());
}

}  // namespace
}  // namespace clientcore::app

namespace clientcore::app {
namespace {

// A session controller that never binds, so every sign-in it is asked for fails cancelled.
class UnboundSession final : public session::SessionController {
 public:
  base::async::Future<session::SessionState> build(base::state::Ref&) override {
    return base::async::Future<session::SessionState>::ready(session::SessionState::signedOut());
  }
};

// No row sets a test fixture, so the actions offered are activations with the code. The third row
// alone switches the automatic one on as well.
TEST(AppRouterProviderTest, SignInActionsReachTheSessionController) {
  struct Row {
    const char* name;
    std::string devLoginCode;
    std::string autoDevLogin;
    bool manual;
    bool automatic;
  };
  const std::vector<Row> rows = {
      {"no code", "", "", false, false},
      {"code, manual only", "C-1", "", true, false},
      {"code with auto", "C-1", "true", true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    base::async::FakeEventLoop loop;
    std::vector<std::string> logLines;
    // Collects the log messages, so the outcome line of the manual sign-in can be checked at the
    // end.
    platform::ScopedDeveloperLogSink sink{
        [&](const platform::DeveloperLogEntry& e) { logLines.emplace_back(e.message); }};
    platform::BuildSettings settings;
    settings.apiBaseUrl = "https://vantorell.app/v1";
    settings.flavor = "dev";
    settings.devLoginCode = r.devLoginCode;
    settings.autoDevLogin = r.autoDevLogin;
    base::state::ProviderContainer container({
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(settings)),
        product_truth::compiledClientProductContractProvider.overrideWithValue(
            product_truth::compiledClientProductContractForRuntime("direct", "linux")),
        clientRouteGateStatusProvider.overrideWithValue(ClientRouteGateStatus::signedOut),
        session::sessionControllerProvider.overrideWith(
            [] { return std::make_shared<UnboundSession>(); }),
    });
    auto inputs = container.read(appRouterProvider).inputs->onboarding;
    EXPECT_EQ(static_cast<bool>(inputs.manualDevSignIn), r.manual);
    EXPECT_EQ(static_cast<bool>(inputs.autoDevSignIn), r.automatic);
    // Nothing has run yet in this new container, so an automatic action that exists is also still
    // to run.
    EXPECT_EQ(inputs.autoDevSignInStillToRun, r.automatic);

    auto browser = inputs.browserSignIn();
    loop.runUntilIdle();
    // The controller's error must come through the wrapping coroutine with its class intact.
    EXPECT_EQ(platform::errorClassName(browser.error()), "SessionOperationCancelled");
    if (!r.manual) continue;
    auto manual = inputs.manualDevSignIn();
    loop.runUntilIdle();
    EXPECT_TRUE(manual.hasError());
    // rfind with position 0 tests for a prefix. Only the last line is looked at, since the start
    // of the sign-in is logged before its outcome.
    EXPECT_EQ(
        logLines.back().rfind("DevLogin: mode=activation FAILED SessionOperationCancelled", 0), 0u)
        << logLines.back();
  }
}

}  // namespace
}  // namespace clientcore::app
