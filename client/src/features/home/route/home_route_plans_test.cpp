// The route page's plan side over the app's own plan flow: the free trial of a never-subscribed
// account is switched on through the service and the home connects; the home shows the offer's
// length.
#include <gtest/gtest.h>

#include "client/src/features/home/route/home_route_actions.h"
#include "client/src/features/home/route/home_route_controller.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_controller_sources.h"
#include "client/src/features/plans/application/plans_test_support.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using plans::testing_support::PlansWorld;
using plans::testing_support::ScriptedAnswer;
using plans::testing_support::url;

// Scripted sources whose plan side is the app's, over the plan world's container.
class PlansThroughContainer : public testing_support::FakeHomeRouteSources {
 public:
  // Both sides work on the same world: real_ is built over its container and the request counts
  // are read from it. Only references are kept, so the world has to outlive these sources.
  PlansThroughContainer(PlansWorld& world) : world_(world), real_(*world.container) {}

  // Handing the subscription to real_ makes the trial length come from the scripted HTTP answer,
  // not from a value set on the fake.
  Subscription listenTrialOfferDays(std::function<void(int64_t)> onValue, bool immediate) override {
    return real_.listenTrialOfferDays(std::move(onValue), immediate);
  }
  Future<bool> startFreeTrial(std::shared_ptr<plans::PlanFlowHost> host) override {
    return real_.startFreeTrial(std::move(host));
  }
  Future<bool> openPlanCheckout(std::shared_ptr<plans::PlanFlowHost> host,
                                std::optional<std::string> currency,
                                product_truth::ResolvedClientCommerceAuthority authority,
                                std::optional<std::string> currentPlanCode) override {
    return real_.openPlanCheckout(std::move(host), std::move(currency), authority,
                                  std::move(currentPlanCode));
  }
  std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority& authority,
      const l10n::AppLocalizations* l10n) override {
    return real_.approvedNoSubscriptionHandoffUri(authority, l10n);
  }
  // Once the service switched the trial on, the account may connect.
  Future<subscription::SubscriptionRefreshResult> refreshSubscriptionIfDue(
      std::string accessToken, std::string sessionId, std::string source) override {
    // The scripted account turns active only after an activation request was counted. A refresh
    // before that leaves the snapshot as the fixture set it, and since the count does not drop,
    // later refreshes stay active.
    if (world_.requestsTo("/client/trial/activate") > 0) {
      refreshed.snapshot.status = subscription::SubscriptionStatus::active;
      refreshed.snapshot.planCode = "trial";
      refreshed.snapshot.canConnect = true;
    }
    // The snapshot is changed before the call is passed on, so the refresh that follows an
    // activation already finds the trial active.
    return FakeHomeRouteSources::refreshSubscriptionIfDue(std::move(accessToken),
                                                          std::move(sessionId), std::move(source));
  }

 private:
  PlansWorld& world_;
  ContainerHomeRouteSources real_;
};

// Stands for the user's side of the page. Each future it returns is already complete, so no flow
// waits on a sheet or dialog: update confirmations are declined, and the sheets close without a
// choice.
class RecordingScreen final : public HomeRouteScreen {
 public:
  void go(const std::string& location) override { locations.push_back(location); }
  bool showSnackBar(const std::string& text, std::chrono::milliseconds) override {
    snacks.push_back(text);
    return true;
  }
  Future<void> copyToClipboard(const std::string&) override { return Future<void>::ready(); }
  Future<bool> openExternalUrl(const std::string& address) override {
    opened.push_back(address);
    return Future<bool>::ready(true);
  }
  Future<bool> showUpdateConfirmation(const HomeUpdateConfirmation&) override {
    return Future<bool>::ready(false);
  }
  Future<void> pushPrivateServersPage() override { return Future<void>::ready(); }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet>) override {
    return Future<std::optional<std::string>>::ready(std::nullopt);
  }
  Future<std::optional<plans::PlanChoice>> presentPlanPicker(plans::PlanPickerRequest) override {
    // Counted even though no plan is chosen, so a test can tell a picker that was dismissed from
    // one that was not shown.
    ++pickers;
    return Future<std::optional<plans::PlanChoice>>::ready(std::nullopt);
  }
  Future<std::optional<plans::PlanChangeOutcome>> presentPlanChange(
      plans::PlanChangeRequest) override {
    return Future<std::optional<plans::PlanChangeOutcome>>::ready(std::nullopt);
  }
  std::shared_ptr<HomeDevicesSheetPresenter> devicesSheetPresenter() override {
    // The plan flows never open the devices sheet.
    struct Unused final : HomeDevicesSheetPresenter {
      Future<void> showDevicesSheet(bool, std::function<Future<void>()>) override {
        // Marks the test as failed but does not stop it; the ready future below still lets the
        // flow run to its end.
        ADD_FAILURE() << "the devices sheet opened";
        return Future<void>::ready();
      }
    };
    return std::make_shared<Unused>();
  }

  std::vector<std::string> locations;
  std::vector<std::string> snacks;
  std::vector<std::string> opened;
  int pickers = 0;
};

class HomeRoutePlansTest : public ::testing::Test {
 protected:
  // The token here and the one in the sources' session must be the same, and the account refresh
  // expected later names both: tok-1/s-1.
  HomeRoutePlansTest() : world(settings::testing::signedIn("s-1", "tok-1"), "linux") {
    sources = std::make_shared<PlansThroughContainer>(world);
    sources->sessionValue = testing_support::signedInSession("tok-1");
    sources->contract = product_truth::compiledClientProductContractForRuntime("direct", "linux");
    // Verified and expired, with no plan ever: a never-subscribed account.
    sources->refreshed.snapshot.status = subscription::SubscriptionStatus::expired;
    sources->refreshed.snapshot.verified = true;
    // Connecting is barred at first, so a connect after renewal depends on the refresh that
    // follows activation.
    sources->refreshed.snapshot.canConnect = false;
    callbacks = testing_support::inertHomeRouteCallbacks();
    // The callback captures the fixture and only counts, so the tests see that a connection was
    // asked for without any tunnel starting.
    callbacks.onConnect = [this](std::optional<vpn::VpnTransportMode>) {
      ++connects;
      return Future<void>::ready();
    };
  }
  ~HomeRoutePlansTest() override {
    // The controller is disposed first and the loop is then drained, while the world, the sources
    // and the screen still exist for callbacks that were already queued. The check covers a test
    // that ended before start().
    if (controller) controller->dispose();
    world.loop.runUntilIdle();
  }
  // Kept out of the constructor so that a test can script its HTTP answers first; the controller
  // may ask for the offer as soon as it starts.
  void start() {
    controller = testing_support::startedHomeRouteController(sources, callbacks);
    controller->attachScreen(screen);
    world.loop.runUntilIdle();
  }

  // Declared before the sources and the controller, and so destroyed after them, because the
  // sources hold a reference to it.
  PlansWorld world;
  std::shared_ptr<PlansThroughContainer> sources;
  std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();
  HomeRouteCallbacks callbacks;
  std::shared_ptr<HomeRouteController> controller;
  int connects = 0;
};

TEST_F(HomeRoutePlansTest, RenewForANeverSubscribedAccountStartsTheOfferedTrialAndConnects) {
  world.http->setDefault(url("/client/trial"),
                         ScriptedAnswer::json(200, R"({"available":true,"duration_days":7,)"
                                                   R"("device_limit":2})"));
  world.http->setDefault(url("/client/trial/activate"),
                         ScriptedAnswer::json(200, R"({"activated":true})"));
  start();
  // The future is already complete, so this call only gives work still pending, such as the offer
  // request, its turn before the offer is read.
  world.settle(Future<void>::ready());
  EXPECT_EQ(controller->viewModel()->freeTrialDays(), 7);
  // An assertion, not an expectation: without this state the renewal would take another path and
  // the checks below would say nothing about the trial.
  ASSERT_TRUE(controller->isNeverSubscribed());

  // The offer of 7 days leads renewal to the activation request; the refresh then makes the
  // account active, and the home connects once.
  world.settle(renewHomeAccess(controller));
  EXPECT_EQ(world.requestsTo("/client/trial/activate"), 1u);
  // Comparing the whole list also fails on a second refresh, not just on a wrong reason, token or
  // session.
  EXPECT_EQ(world.scheduler->calls, std::vector<std::string>{"trial_activated forced tok-1/s-1"});
  EXPECT_EQ(screen->snacks, std::vector<std::string>{"Your trial is on — you can connect now"});
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(screen->pickers, 0);
}

TEST_F(HomeRoutePlansTest, WithoutAnOfferRenewOnLinuxOffersNoPlanAndOpensTheAccountPage) {
  world.http->setDefault(url("/client/trial"),
                         ScriptedAnswer::json(200, R"({"available":false,"duration_days":0,)"
                                                   R"("device_limit":0})"));
  start();
  world.settle(Future<void>::ready());
  // An offer that is not available shows as 0 days, which is what turns the same renewal call away
  // from the trial.
  EXPECT_EQ(controller->viewModel()->freeTrialDays(), 0);
  world.settle(renewHomeAccess(controller));
  EXPECT_EQ(world.requestsTo("/client/trial/activate"), 0u);
  EXPECT_EQ(screen->pickers, 0);
  // Neither a picker nor an external page may open here; the one visible result is the in-app move
  // to the account page.
  EXPECT_TRUE(screen->opened.empty());
  EXPECT_EQ(screen->locations, std::vector<std::string>{"/account"});
  EXPECT_EQ(connects, 0);
}

}  // namespace
}  // namespace clientcore::home
