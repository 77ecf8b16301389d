// The home page's decisions: which recovery action each of the five column controls dispatches,
// and when the window gets the band layout with the location list.
#include "client/src/features/home/presentation/home_page_model.h"

#include <gtest/gtest.h>

#include "client/src/features/home/presentation/home_view_model_test_support.h"

namespace clientcore::home {
namespace {

using namespace testing_support;
using product_truth::CustomerProtectionState;
using product_truth::CustomerRecoveryAction;
using A = CustomerRecoveryAction;

// A dispatcher whose callbacks complete at once, so the tests depend on which actions are
// available and not on what they do.
product_truth::CustomerRecoveryDispatcher everyActionDispatcher(bool withResume = false) {
  auto done = [] { return Future<void>::ready(); };
  product_truth::CustomerRecoveryCallbacks c;
  // `resume` is left out on purpose and stays empty unless asked for, and `wait` gets no callback
  // here; the table below expects neither to be dispatched.
  c.changeLocation = c.connect = c.contactSupport = c.disconnect = c.manageDevices = c.openAccount =
      c.openCaptivePortal = c.openDiagnostics = c.openStatus = c.openSystemSettings = c.openUpdate =
          c.renewAccess = c.repairProfile = c.retryConnection = c.signIn = done;
  if (withResume) c.resume = done;
  return product_truth::CustomerRecoveryDispatcher(c);
}

// Fixes the state code, which these tests do not look at, and leaves the protection state and the
// two actions to vary.
product_truth::CanonicalCustomerPresentation presentation(
    CustomerProtectionState protection, A primary, std::optional<A> secondary = std::nullopt) {
  auto p = presentationOf("state.code", protection, primary);
  p.secondaryAction = secondary;
  return p;
}

// Each row compares all five results at once, so an action that turns up in the wrong control
// fails the row too. The expected values are positional: primary, orb, action error, secondary,
// stop after failure.
TEST(HomePageModelTest, HandlerGettersFollowTheViewModelAndTheDispatcher) {
  struct Case {
    const char* name;
    TunnelSnapshot snapshot;
    product_truth::CanonicalCustomerPresentation presentation;
    HomePageHandlerActions want;
  };
  const TunnelSnapshot idle = snapshotIn(TunnelPhase::idle);
  // Both snapshots are errors, but the rows need the first to leave the view model able to
  // disconnect and the second not. That difference alone decides whether a separate stop is
  // expected beside the same primary action.
  const TunnelSnapshot crashed = errorSnapshot(TunnelErrorCode::engineCrashed);
  const TunnelSnapshot retrySafe = errorSnapshot(TunnelErrorCode::bootstrapDnsFailed);
  const Case cases[] = {
      {"idle: the orb runs the primary action",
       idle,
       presentation(CustomerProtectionState::notProtected, A::connect),
       {A::connect, A::connect, std::nullopt, std::nullopt, std::nullopt}},
      {"wait is not dispatchable, so neither CTA nor orb act",
       idle,
       presentation(CustomerProtectionState::actionRequired, A::wait),
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"resume without a resume handler is not dispatchable",
       idle,
       presentation(CustomerProtectionState::actionRequired, A::resume),
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"connected: the orb disconnects whatever the primary is",
       provenConnected(),
       presentation(CustomerProtectionState::protected_, A::openDiagnostics),
       {A::openDiagnostics, A::disconnect, std::nullopt, std::nullopt, std::nullopt}},
      {"degraded: the orb disconnects",
       snapshotIn(TunnelPhase::degraded),
       presentation(CustomerProtectionState::actionRequired, A::retryConnection),
       {A::retryConnection, A::disconnect, std::nullopt, std::nullopt, std::nullopt}},
      {"error: a separate stop next to the primary",
       crashed,
       presentation(CustomerProtectionState::actionRequired, A::retryConnection),
       {A::retryConnection, A::retryConnection, std::nullopt, std::nullopt, A::disconnect}},
      {"error whose primary already disconnects: no separate stop",
       crashed,
       presentation(CustomerProtectionState::actionRequired, A::disconnect),
       {A::disconnect, A::disconnect, std::nullopt, std::nullopt, std::nullopt}},
      {"error that cannot be disconnected: no stop",
       retrySafe,
       presentation(CustomerProtectionState::actionRequired, A::retryConnection),
       {A::retryConnection, A::retryConnection, std::nullopt, std::nullopt, std::nullopt}},
      {"secondary offered while action is required",
       idle,
       presentation(CustomerProtectionState::actionRequired, A::renewAccess, A::contactSupport),
       {A::renewAccess, A::renewAccess, std::nullopt, A::contactSupport, std::nullopt}},
      {"secondary equal to the primary is not offered",
       idle,
       presentation(CustomerProtectionState::actionRequired, A::renewAccess, A::renewAccess),
       {A::renewAccess, A::renewAccess, std::nullopt, std::nullopt, std::nullopt}},
      {"no secondary while protected",
       provenConnected(),
       presentation(CustomerProtectionState::protected_, A::disconnect, A::contactSupport),
       {A::disconnect, A::disconnect, std::nullopt, std::nullopt, std::nullopt}},
      {"no secondary while not protected",
       idle,
       presentation(CustomerProtectionState::notProtected, A::connect, A::contactSupport),
       {A::connect, A::connect, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps state from one case out of the next.
    HomeVmWorld w({.firstSnapshot = c.snapshot, .customerPresentation = c.presentation});
    EXPECT_EQ(homePageHandlerActions(*w.vm, everyActionDispatcher()), c.want);
  }
}

// The primary action here is also disconnect, and the dispatcher accepts it. An empty orb
// therefore shows that the connected phase does not fall back to the primary action.
TEST(HomePageModelTest, TheOrbDoesNothingWhileConnectedButNotDisconnectable) {
  HomeVmWorld w(
      {.firstSnapshot = provenConnected(),
       .customerPresentation = presentation(CustomerProtectionState::protected_, A::disconnect)});
  // Holding the call keeps the disconnect unfinished. The two assertions below confirm the state
  // this creates: the phase is still connected, but another disconnect is not allowed.
  w.disconnectCall->hold = true;
  auto disconnecting = w.vm->disconnect();
  w.run();
  ASSERT_FALSE(w.vm->canDisconnect());
  ASSERT_EQ(w.vm->snapshot().phase, TunnelPhase::connected);
  EXPECT_EQ(homePageHandlerActions(*w.vm, everyActionDispatcher()).orbAction, std::nullopt);
  // Letting the held call finish must give the orb its action back.
  w.disconnectCall->finish();
  w.run();
  EXPECT_EQ(homePageHandlerActions(*w.vm, everyActionDispatcher()).orbAction, A::disconnect);
}

// Runs in two steps: a first world reveals which recovery a failed connect offers, then a second
// world has that same action as its secondary from the start.
TEST(HomePageModelTest, TheActionErrorsRecoveryIsOfferedAndNotRepeatedAsTheSecondary) {
  // What a failed connect offers as its recovery.
  auto failedConnect = [](std::optional<A> secondary) {
    auto w = std::make_unique<HomeVmWorld>(HomeVmOptions{
        .firstSnapshot = snapshotIn(TunnelPhase::idle),
        .customerPresentation =
            presentation(CustomerProtectionState::actionRequired, A::renewAccess, secondary)});
    // The failure has to be in place before connect is called, since that call is what leaves the
    // action error behind.
    w->connectCall->failure = plainFailure();
    auto connecting = w->vm->connect();
    w->run();
    return w;
  };
  auto probe = failedConnect(std::nullopt);
  ASSERT_TRUE(probe->vm->actionError().has_value());
  // Read from the view model and not written out, so the test follows whatever recovery the view
  // model picks for this failure.
  const std::optional<A> recovery = probe->vm->actionErrorRecoveryAction();
  ASSERT_TRUE(recovery.has_value());
  // If the recovery equalled the primary action, the secondary would be dropped for that reason
  // and the check further down would prove nothing about the error.
  ASSERT_NE(*recovery, A::renewAccess);
  EXPECT_EQ(homePageHandlerActions(*probe->vm, everyActionDispatcher()).actionError, recovery);

  // The same action as the secondary is not offered twice while the error shows.
  auto same = failedConnect(recovery);
  // Confirms that the secondary survived the failed connect, so its absence from the result comes
  // from the repeat rule.
  ASSERT_EQ(same->vm->customerPresentation().secondaryAction, recovery);
  EXPECT_EQ(homePageHandlerActions(*same->vm, everyActionDispatcher()).secondaryAction,
            std::nullopt);
  // Once the error is gone it is.
  same->vm->clearError();
  const auto cleared = homePageHandlerActions(*same->vm, everyActionDispatcher());
  EXPECT_EQ(cleared.actionError, std::nullopt);
  // Clearing the error may leave a different presentation, so the secondary is checked only if it
  // is still the recovery action.
  if (same->vm->customerPresentation().secondaryAction == recovery) {
    EXPECT_EQ(cleared.secondaryAction, recovery);
  }
}

// The first row meets each condition. The compact rows each break a single one, so a condition
// dropped from the choice would show up as a failing row.
TEST(HomePageModelTest, BandLayoutExactlyWhenAllFiveConditionsHold) {
  struct Case {
    const char* name;
    HomePageSpace space;
    bool accountAttention;
    bool locationChoice;
    HomePageLayout want;
  };
  // Sits exactly on both minimums, which shows that they are inclusive; 759 wide or 559 high is
  // already too small, even with ample room the other way.
  const HomePageSpace roomy{760, 560, 1.0, true};
  // The text rows stand on either side of the limit: 15 times 22/15 is 22 and still fits, while 15
  // times 1.5 is 22.5 and does not.
  const Case cases[] = {
      {"760 x 560 with a list", roomy, false, true, HomePageLayout::band},
      {"759 x 800", {759, 800, 1.0, true}, false, true, HomePageLayout::compact},
      {"900 x 559", {900, 559, 1.0, true}, false, true, HomePageLayout::compact},
      {"15 pt becomes 22 pt: still band",
       {1200, 900, 22.0 / 15.0, true},
       false,
       true,
       HomePageLayout::band},
      {"large text", {1200, 900, 1.5, true}, false, true, HomePageLayout::compact},
      {"no list builder", {1200, 900, 1.0, false}, false, true, HomePageLayout::compact},
      {"account attention", roomy, true, true, HomePageLayout::compact},
      {"no location choice", roomy, false, false, HomePageLayout::compact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The contract flag is what switches location choice on or off in this world, and an expired
    // subscription brings about the account attention.
    HomeVmWorld w({.linuxContract = c.locationChoice});
    if (c.accountAttention) {
      w.vm->updateSubscriptionSnapshot(
          subscriptionOf(subscription::SubscriptionStatus::expired, false));
    }
    // Checks the setup before the result, so that a compact layout cannot come from a condition
    // the row did not mean to break.
    ASSERT_EQ(w.vm->requiresAccountAttention(), c.accountAttention);
    ASSERT_EQ(w.vm->supportsLocationChoice(), c.locationChoice);
    EXPECT_EQ(chooseHomePageLayout(c.space, *w.vm), c.want);
  }
}

TEST(HomePageModelTest, ColumnFlagsShowTheAddressOnlyWhenConnected) {
  // The display phase depends on more than the snapshot, so the assertion below makes sure this
  // mix really counts as connected.
  HomeVmWorld connected({.firstSnapshot = provenConnected(),
                         .customerState = storedState(true),
                         .customerPresentation = protectedPresentation()});
  ASSERT_EQ(connected.vm->displayPhase(), HomeDisplayPhase::connected);
  EXPECT_TRUE(homeColumnFlags(*connected.vm, false, false, false).showMaskedIp);
  // A degraded tunnel must not show the address, although the orb treats it like a connected one.
  HomeVmWorld degraded({.firstSnapshot = snapshotIn(TunnelPhase::degraded)});
  EXPECT_FALSE(homeColumnFlags(*degraded.vm, true, true, false).showMaskedIp);
  // The flags passed in must come back unchanged, and the desktop flag is set although no argument
  // asks for it.
  const HomeColumnFlags f = homeColumnFlags(*degraded.vm, true, true, false);
  EXPECT_TRUE(f.band);
  EXPECT_TRUE(f.reduceMotion);
  EXPECT_TRUE(f.isDesktop);
}

}  // namespace
}  // namespace clientcore::home
