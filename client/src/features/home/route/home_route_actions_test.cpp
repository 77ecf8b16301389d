/*
 * Runs the home route's recovery actions against a fake host and checks what they leave behind:
 * counters, recorded locations, launched addresses and log lines. Each action is a future that a
 * fake event loop drives to its end, so a test sets up the host, runs the action and then
 * compares. The same steps are repeated with the page unmounted, because an action that resumes
 * after an await must not navigate or connect for a page that has gone. The last tests cover the
 * inputs of the private servers page and the dispatcher that ties the handlers to recovery
 * actions.
 */
#include "client/src/features/home/route/home_route_actions.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/features/home/route/home_route_test_support.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"

namespace clientcore::home {
namespace {

using base::async::Completer;
using base::async::FakeEventLoop;
using base::async::Future;
using product_truth::CustomerAccessState;
using product_truth::CustomerRecoveryAction;
using testing_support::FakeDevicesSheet;
using testing_support::FakeHost;
using tunnel::TunnelPhase;

// Taken from the build settings so the addresses built below follow the domain the build is
// configured for. The hand-off test relies on this: an address on this domain is launched, one on
// example.com is refused.
const std::string kDomain = build_settings::kServiceDomain;

// The event loop is the first member, so it is destroyed last, after the host and the log sink.
class HomeRouteActionsTest : public ::testing::Test {
 protected:
  // Drains the loop before looking at the future, so an action still waiting for an open completer
  // fails the test instead of hanging it. The ASSERT leaves this helper only; the calling test
  // goes on to its own checks.
  void run(Future<void> f) {
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
    EXPECT_FALSE(f.hasError());
  }

  // Keeps the lines that carry the home tag, so a line logged by another component does not upset
  // an exact comparison.
  std::vector<std::string> homeLogLines() const {
    std::vector<std::string> home;
    for (const auto& line : logLines) {
      if (line.starts_with("[HOME]")) home.push_back(line);
    }
    return home;
  }

  FakeEventLoop loop;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // Declared before the sink that appends to it: members are destroyed in reverse order, so the
  // sink is gone before the vector is.
  std::vector<std::string> logLines;
  platform::ScopedDeveloperLogSink logSink{
      [this](const platform::DeveloperLogEntry& e) { logLines.emplace_back(e.message); }};
};

TEST_F(HomeRouteActionsTest, RenewStartsTheTrialOnlyForANeverSubscribedAccountWithTrialDays) {
  // The first four values after the name set up the host; the last four are the counts expected
  // after one renewal.
  struct Case {
    const char* name;
    bool neverSubscribed;
    int64_t trialDays;
    bool trialStarted;
    bool canConnectAfterLoad;
    int trialStarts;
    int loads;
    int connects;
    size_t checkouts;
  };
  // A refused trial ends the renewal: one trial start, then no load, no connect and no checkout.
  // The plan flow is reached when no trial is tried at all, which is the case for 0 or -3 days and
  // for an account that had a subscription before.
  const Case cases[] = {
      {"trial started, connect allowed", true, 7, true, true, 1, 1, 1, 0},
      {"trial started, connect not allowed yet", true, 7, true, false, 1, 1, 0, 0},
      {"trial refused", true, 7, false, true, 1, 0, 0, 0},
      {"zero trial days go to the plan flow", true, 0, true, true, 0, 0, 0, 1},
      {"negative trial days go to the plan flow", true, -3, true, true, 0, 0, 0, 1},
      {"subscribed before", false, 7, true, true, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each row, since its counters would otherwise add up over the table.
    host = std::make_shared<FakeHost>();
    host->neverSubscribed = c.neverSubscribed;
    host->trialDays = c.trialDays;
    host->trialStarted = c.trialStarted;
    host->connectAllowedAfterLoad = c.canConnectAfterLoad;
    run(renewHomeAccess(host));
    EXPECT_EQ(host->trialStarts, c.trialStarts);
    EXPECT_EQ(host->subscriptionLoads, c.loads);
    EXPECT_EQ(host->connects, c.connects);
    EXPECT_EQ(host->checkouts.size(), c.checkouts);
  }
}

TEST_F(HomeRouteActionsTest, RenewAfterATrialStopsWhenThePageGoesAway) {
  host->neverSubscribed = true;
  host->trialDays = 3;
  host->connectAllowedAfterLoad = true;
  // The trial start is still counted once, so the mounted check sits after that await and before
  // the subscription reload.
  host->isMounted = false;
  run(renewHomeAccess(host));
  EXPECT_EQ(host->trialStarts, 1);
  EXPECT_EQ(host->subscriptionLoads, 0);
  EXPECT_EQ(host->connects, 0);
}

TEST_F(HomeRouteActionsTest, RenewHandsTheCachedSubscriptionToThePlanFlow) {
  subscription::SubscriptionSnapshot cached;
  cached.currency = "usd";
  cached.planCode = "family";
  host->cachedSubscription = cached;
  host->checkoutOffered = true;
  run(renewHomeAccess(host));
  // The account cache and the subscription cache are both asked, each with the current session's
  // id.
  EXPECT_EQ(host->cacheReads, (std::vector<std::string>{"session-1", "session-1"}));
  ASSERT_EQ(host->checkouts.size(), 1u);
  EXPECT_EQ(host->checkouts[0].currency, "usd");
  EXPECT_EQ(host->checkouts[0].currentPlanCode, "family");
  // Offered: the flow took over, nothing else happens.
  EXPECT_TRUE(host->locations.empty());
  EXPECT_TRUE(host->launched.empty());
}

TEST_F(HomeRouteActionsTest, RenewWithNothingOfferedEndsOnTheHandOffOrTheAccountPage) {
  run(renewHomeAccess(host));
  // With the host's defaults there is neither an offer nor a hand-off address, which leaves the
  // account page as the last resort.
  EXPECT_EQ(host->locations, std::vector<std::string>{"/account"});
  EXPECT_TRUE(host->launched.empty());

  host->locations.clear();
  const std::string handoff = "https://" + kDomain + "/plans";
  host->handoffUri = handoff;
  run(renewHomeAccess(host));
  EXPECT_EQ(host->launched, std::vector<std::string>{handoff});
  EXPECT_TRUE(host->locations.empty());

  // A hand-off address the allow-list refuses is not opened, and the page is not left.
  host->launched.clear();
  host->handoffUri = "https://example.com/plans";
  run(renewHomeAccess(host));
  EXPECT_TRUE(host->launched.empty());
  EXPECT_TRUE(host->locations.empty());

  // The hand-off is removed so that a mounted page would go to the account page; an empty location
  // list then proves the early stop. The three earlier runs made three checkouts and this one adds
  // none.
  host->handoffUri.reset();
  host->isMounted = false;
  run(renewHomeAccess(host));
  EXPECT_TRUE(host->locations.empty());
  EXPECT_EQ(host->checkouts.size(), 3u) << "an unmounted page stops before the plan flow";
}

TEST_F(HomeRouteActionsTest, RenewOnThisBuildEndsOnTheAccountPage) {
  host->useBuiltInPlanFlow = true;
  // With the contract for direct and linux the built-in plan flow offers nothing, so the renewal
  // falls through to the account page.
  host->contract = product_truth::CompiledClientProductContract::fromBuild("direct", "linux");
  run(renewHomeAccess(host));
  EXPECT_EQ(host->locations, std::vector<std::string>{"/account"});
  EXPECT_TRUE(host->launched.empty());
}

TEST_F(HomeRouteActionsTest, RenewProceedsWhenACacheCannotBeRead) {
  struct Case {
    bool accountFails;
    bool subscriptionFails;
    std::vector<std::string> lines;
  };
  // A cache failure costs one log line that names the error type, and the renewal goes on. When
  // both fail, the account line comes first because that cache is read first.
  const Case cases[] = {
      {true, false, {"[HOME] Account cache unavailable: runtime_error"}},
      {false, true, {"[HOME] Subscription cache unavailable: runtime_error"}},
      {true,
       true,
       {"[HOME] Account cache unavailable: runtime_error",
        "[HOME] Subscription cache unavailable: runtime_error"}},
  };
  for (const auto& c : cases) {
    host = std::make_shared<FakeHost>();
    // The sink belongs to the fixture, not to the host, so its lines have to be cleared for each
    // row.
    logLines.clear();
    account::AccountSnapshot account;
    account.userId = "u1";
    host->cachedAccount = account;
    subscription::SubscriptionSnapshot cached;
    cached.currency = "RUB";
    host->cachedSubscription = cached;
    host->accountCacheFails = c.accountFails;
    host->subscriptionCacheFails = c.subscriptionFails;
    run(renewHomeAccess(host));
    ASSERT_EQ(host->checkouts.size(), 1u);
    EXPECT_EQ(host->checkouts[0].authority, product_truth::ResolvedClientCommerceAuthority{});
    // The currency comes from the subscription cache alone: a failed account read still passes RUB
    // on, a failed subscription read passes none.
    EXPECT_EQ(host->checkouts[0].currency,
              c.subscriptionFails ? std::nullopt : std::optional<std::string>("RUB"));
    EXPECT_EQ(host->locations, std::vector<std::string>{"/account"});
    EXPECT_EQ(homeLogLines(), c.lines);
  }
}

TEST_F(HomeRouteActionsTest, RenewLetsProgrammingErrorsOfACacheReadThrough) {
  class BrokenCache : public FakeHost {
   public:
    Future<std::optional<account::AccountSnapshot>> readCachedAccount(
        std::optional<std::string>) override {
      return Future<std::optional<account::AccountSnapshot>>::failed(
          std::make_exception_ptr(base::async::StateError("no repository")));
    }
  };
  std::vector<std::exception_ptr> uncaught;
  // Takes errors that no one handles while this test looks at the failed future itself.
  base::async::ScopedUncaughtErrorHandler hook(
      [&](std::exception_ptr e) { uncaught.push_back(e); });
  auto broken = std::make_shared<BrokenCache>();
  auto f = renewHomeAccess(broken);
  // The loop is run by hand because run() expects a future without an error.
  loop.runUntilIdle();
  ASSERT_TRUE(f.isDone());
  EXPECT_TRUE(f.hasError());
  EXPECT_TRUE(homeLogLines().empty());
  EXPECT_TRUE(broken->checkouts.empty());
  EXPECT_TRUE(broken->locations.empty());
}

TEST_F(HomeRouteActionsTest, DevicesSheetOpensInRecoveryOnlyAtTheDeviceLimit) {
  auto sheet = std::make_shared<FakeDevicesSheet>();
  host->devicesSheet = sheet;
  // The empty entry stands for a customer state that is not known yet; like active and expired it
  // opens the sheet without recovery.
  const std::optional<CustomerAccessState> states[] = {CustomerAccessState::deviceLimit,
                                                       CustomerAccessState::active,
                                                       CustomerAccessState::expired, std::nullopt};
  for (const auto& access : states) {
    if (access) {
      product_truth::CanonicalCustomerState state;
      state.access = *access;
      host->customerState = state;
    } else {
      host->customerState.reset();
    }
    run(openHomeDevicesSheet(host));
  }
  EXPECT_EQ(sheet->shown, (std::vector<bool>{true, false, false, false}));

  // The sheet's change-plan action is renew access.
  ASSERT_TRUE(sheet->changePlan);
  run(sheet->changePlan());
  EXPECT_EQ(host->checkouts.size(), 1u);
  EXPECT_EQ(host->locations, std::vector<std::string>{"/account"});
}

TEST_F(HomeRouteActionsTest, ProfileRepairRetriesOnlyAfterAProvenRepair) {
  // This desktop's host proves no repair: the diagnostics page.
  run(repairHomeManagedProfile(host));
  EXPECT_EQ(host->locations, std::vector<std::string>{"/settings/diagnostics"});
  EXPECT_EQ(host->retries, 0);
  // One operation in the list shows that the bridge was really asked before the page fell back to
  // diagnostics.
  EXPECT_EQ(host->bridge->operations(), std::vector<std::string>{"repairAppleNetworkExtension"});

  host->locations.clear();
  host->isMounted = false;
  run(repairHomeManagedProfile(host));
  EXPECT_TRUE(host->locations.empty());

  host->isMounted = true;
  // The result reports support, an action, one reload and untouched third-party profiles. With it
  // the connection is retried once and the page stays where it is.
  tunnel_api::AppleNetworkExtensionRepairResult proven;
  proven.platform = "macos";
  proven.supported = true;
  proven.action = "reloaded";
  proven.profileReloadCount = 1;
  proven.thirdPartyProfilesUntouched = true;
  host->bridge->repairResult = proven;
  run(repairHomeManagedProfile(host));
  EXPECT_EQ(host->retries, 1);
  EXPECT_TRUE(host->locations.empty());
}

TEST_F(HomeRouteActionsTest, ClosingPrivateServersAlwaysRereadsTheSelectedServer) {
  run(openHomePrivateServers(host));
  EXPECT_EQ(host->privateServersPages, 1);
  EXPECT_EQ(host->privateServerInvalidations, 1);

  // The open completer stands for a page the user has not closed yet, which lets the test look at
  // the count between opening and closing.
  Completer<void> closing;
  host->privateServersPageClosed = closing.future();
  auto open = openHomePrivateServers(host);
  loop.runUntilIdle();
  EXPECT_EQ(host->privateServerInvalidations, 1) << "re-read only once the page is closed";
  closing.complete();
  run(open);
  EXPECT_EQ(host->privateServerInvalidations, 2);

  // With the home gone there is nothing to refresh, so the count stays at 2 even though the page
  // opened and closed.
  host->isMounted = false;
  run(openHomePrivateServers(host));
  EXPECT_EQ(host->privateServerInvalidations, 2);
}

TEST_F(HomeRouteActionsTest, PrivateServersPageInputsFollowTheSnapshot) {
  struct Case {
    std::optional<TunnelPhase> phase;
    std::optional<std::string> serverId;
    std::optional<std::string> activeProfileId;
    bool busy;
  };
  // The id is what follows the exact, case-sensitive prefix: "private:abc" gives "abc", "private:"
  // gives an empty id rather than none, and "Private:abc" gives none. It is reported in the
  // connected phase only, so degraded with the same server has no active id but counts as busy.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {TunnelPhase::idle, std::nullopt, std::nullopt, false},
      {TunnelPhase::connected, "private:abc", "abc", false},
      {TunnelPhase::connected, "private:", "", false},
      {TunnelPhase::connected, "de-1", std::nullopt, false},
      {TunnelPhase::connected, "Private:abc", std::nullopt, false},
      {TunnelPhase::degraded, "private:abc", std::nullopt, true},
      {TunnelPhase::resolvingRuntimeBundle, std::nullopt, std::nullopt, true},
      {TunnelPhase::installingProfile, std::nullopt, std::nullopt, true},
      {TunnelPhase::startingHost, std::nullopt, std::nullopt, true},
      {TunnelPhase::armingKillSwitch, std::nullopt, std::nullopt, true},
      {TunnelPhase::handshaking, "private:abc", std::nullopt, true},
      {TunnelPhase::reconnecting, std::nullopt, std::nullopt, true},
      {TunnelPhase::disconnecting, std::nullopt, std::nullopt, false},
      {TunnelPhase::permissionRequired, std::nullopt, std::nullopt, false},
      {TunnelPhase::blocked, std::nullopt, std::nullopt, false},
      {TunnelPhase::error, "private:abc", std::nullopt, false},
  };
  std::vector<std::string> ran;
  HomePrivateServerCommands commands;
  commands.connect = [&](const private_servers::PrivateServerProfile&) {
    ran.push_back("connect");
    return Future<void>::ready();
  };
  commands.disconnect = [&] {
    ran.push_back("disconnect");
    return Future<void>::ready();
  };
  commands.deleteProfile = [&](const private_servers::PrivateServerProfile&) {
    ran.push_back("delete");
    return Future<void>::ready();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase ? std::string(tunnel::tunnelPhaseName(*c.phase)) : "no value");
    std::optional<tunnel::TunnelSnapshot> snapshot;
    if (c.phase) {
      snapshot = tunnel::TunnelSnapshot{};
      snapshot->phase = *c.phase;
      snapshot->serverId = c.serverId;
    }
    const auto inputs = homePrivateServersPageInputs(snapshot, commands);
    EXPECT_EQ(inputs.activeProfileId, c.activeProfileId);
    EXPECT_EQ(inputs.hostBusy, c.busy);
    EXPECT_FALSE(inputs.onOpenSystemSettings);
  }
  // The commands are handed through even when the tunnel has no value.
  const auto inputs = homePrivateServersPageInputs(std::nullopt, commands);
  const auto profile = private_servers::testing::profile(1);
  run(inputs.onConnect(profile));
  run(inputs.onDisconnect());
  run(inputs.onDelete(profile));
  EXPECT_EQ(ran, (std::vector<std::string>{"connect", "disconnect", "delete"}));

  const auto args = privateServerConnectArgs(profile);
  EXPECT_TRUE(args.allowWhileActive);
  ASSERT_TRUE(args.privateProfile);
  EXPECT_EQ(args.privateProfile->id(), profile.id());
  EXPECT_EQ(args.initiator, vpn::VpnConnectInitiator::manual);
}

TEST_F(HomeRouteActionsTest, DispatcherRunsTheRouteHandlers) {
  auto sheet = std::make_shared<FakeDevicesSheet>();
  host->devicesSheet = sheet;
  const auto nothing = [] { return Future<void>::ready(); };
  // The entries are filled by position: seven handlers that do nothing, then three empty ones for
  // renewal, devices and profile repair, which the next call supplies.
  HomeRecoveryHandlers handlers{nothing, nothing, nothing, nothing, nothing,
                                nothing, nothing, {},      {},      {}};
  addHomeRouteRecoveryHandlers(handlers, host);
  const auto dispatcher = buildHomeRecoveryDispatcher(host, handlers, "https://" + kDomain);

  run(dispatcher.dispatch(CustomerRecoveryAction::renewAccess));
  EXPECT_EQ(host->checkouts.size(), 1u);
  run(dispatcher.dispatch(CustomerRecoveryAction::manageDevices));
  EXPECT_EQ(sheet->shown.size(), 1u);
  run(dispatcher.dispatch(CustomerRecoveryAction::repairProfile));
  // Renewal leads to the account page and the failed repair to diagnostics; the devices sheet in
  // between navigates nowhere.
  EXPECT_EQ(host->locations, (std::vector<std::string>{"/account", "/settings/diagnostics"}));
}

}  // namespace
}  // namespace clientcore::home
