#include "client/app/router/app_router.h"

#include <gtest/gtest.h>

#include "client/app/router/route_gate.h"

namespace clientcore::app {
namespace {

using G = ClientRouteGateStatus;

// The router over a gate status the test moves, with the Linux contract.
struct GatedRouter {
  G status = G::ready;
  std::optional<product_truth::CompiledClientProductContract> contract =
      product_truth::compiledClientProductContractForRuntime("direct", "linux");
  std::vector<std::string> log;
  AppRouter router{[this](const std::string& location) -> std::optional<std::string> {
                     if (auto to = sessionRedirect(locationPath(location),
                                                   status == G::sessionRestoring,
                                                   gateStatusSignedIn(status),
                                                   status == G::firstRunRestoring,
                                                   status == G::firstRunRequired)) {
                       return to;
                     }
                     return productContractRedirect(contract, gateStatusSignedIn(status), location);
                   },
                   [this](const std::string& line) { log.push_back(line); }};
};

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
    SCOPED_TRACE(r.in.substr(0, 40));
    GatedRouter g;
    g.router.go("/account");
    g.router.go(r.in);
    EXPECT_EQ(g.router.location(), r.want);
  }
}

TEST(AppRouterTest, GateRedirectsAndShellKeepsBranches) {
  GatedRouter g;
  g.status = G::sessionRestoring;
  g.router.go("/home");
  EXPECT_EQ(g.router.location(), "/auth-loading");
  EXPECT_FALSE(g.router.state().inShell);
  g.status = G::ready;
  g.router.refresh();
  EXPECT_EQ(g.router.location(), "/home");
  EXPECT_TRUE(g.router.state().inShell);

  g.router.go("/settings");
  g.router.go("/diagnostics");
  const auto& s = g.router.state();
  EXPECT_EQ(s.branchIndex, 2);
  ASSERT_EQ(s.branches[2].size(), 2u);
  EXPECT_EQ(s.branches[2][0].name, "settings");
  EXPECT_EQ(s.branches[2][1].name, "settings-diagnostics");
  // The home branch keeps its page while another tab shows.
  ASSERT_EQ(s.branches[0].size(), 1u);
  EXPECT_EQ(s.branches[0][0].name, "home");
  EXPECT_TRUE(g.router.pop());
  EXPECT_EQ(g.router.location(), "/settings");
  EXPECT_FALSE(g.router.pop());

  g.status = G::signedOut;
  g.router.go("/settings");
  EXPECT_EQ(g.router.location(), "/onboarding");
  EXPECT_FALSE(g.router.state().inShell);
}

TEST(AppRouterTest, PushOpensOnTopAndPopReturns) {
  GatedRouter g;
  g.router.go("/settings");
  g.router.push("/settings/diagnostics");
  EXPECT_EQ(g.router.state().topPage().name, "settings-diagnostics");
  EXPECT_EQ(g.router.state().branches[2].size(), 2u);
  EXPECT_TRUE(g.router.pop());
  EXPECT_EQ(g.router.location(), "/settings");
  // A page of another branch opens over the shell.
  g.router.push("/account");
  EXPECT_EQ(g.router.state().overlays.size(), 1u);
  EXPECT_EQ(g.router.location(), "/account");
  EXPECT_TRUE(g.router.pop());
  EXPECT_EQ(g.router.location(), "/settings");
}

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
  EXPECT_EQ(router.location(), "/");
  EXPECT_EQ(hops, kMaxRedirects + 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("too many redirects"), std::string::npos);
}

TEST(AppRouterTest, QuicklyFlippingGateEndsOnTheLastStatusPage) {
  GatedRouter g;
  int notified = 0;
  g.router.addListener([&] { ++notified; });
  const std::vector<G> flips = {G::sessionRestoring, G::signedOut, G::firstRunRestoring,
                                G::ready, G::firstRunRequired, G::ready};
  for (G s : flips) {
    g.status = s;
    if (auto to = clientRouteGateDestination(g.router.path(), s)) g.router.go(*to);
    g.router.refresh();
  }
  EXPECT_EQ(g.router.location(), "/home");
  EXPECT_GT(notified, 0);
  g.router.dispose();
  g.router.go("/settings");
  EXPECT_EQ(g.router.location(), "/home");
}

}  // namespace
}  // namespace clientcore::app
