/*
 * Checks how the home view model turns its inputs into what the home shows: display phase, texts,
 * canonical customer state and change notifications. Tests push tunnel snapshots, customer state
 * and presentations into the model and read the derived values back. Two temporary states get most
 * of the attention: the hold that keeps a started connect on "connecting" until the tunnel moves,
 * and the 2500 ms grace that waits for proof after the tunnel connects. Time moves only when a
 * test advances it, so the limits are checked to the millisecond. The order of inputs matters, as
 * a snapshot is judged against the state stored before it.
 */
#include "client/src/features/home/presentation/home_view_model.h"

#include <gtest/gtest.h>

#include "client/src/features/home/presentation/home_view_model_test_support.h"

namespace clientcore::home {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using product_truth::CustomerProtectionState;
using product_truth::CustomerRecoveryAction;
using D = HomeDisplayPhase;

TEST(HomeViewModelTest, DisplayPhaseFollowsTheTunnelAndThePresentation) {
  // These variants differ from a proven connection only in their error fields, so a degraded
  // result can come from nothing else.
  TunnelSnapshot withErrorText = provenConnected();
  withErrorText.lastErrorMessage = "route check failed";
  TunnelSnapshot withRawCode = provenConnected();
  withRawCode.rawLastErrorCode = "dns_mismatch";
  TunnelSnapshot blankErrorTexts = provenConnected();
  // Spaces in one field and an empty string in the other: both have to count as blank, or a
  // healthy tunnel would show as degraded.
  blankErrorTexts.rawLastErrorCode = "  ";
  blankErrorTexts.lastErrorMessage = "";
  struct Case {
    std::string name;
    TunnelSnapshot snapshot;
    std::optional<product_truth::CanonicalCustomerPresentation> presentation;
    HomeDisplayPhase want;
  };
  // Disconnecting is displayed as connecting and blocked as an error, so the display has fewer
  // phases than the tunnel. A connected tunnel needs clean error fields and, if a presentation is
  // stored, one that says protected.
  const Case cases[] = {
      {"idle", snapshotIn(TunnelPhase::idle), std::nullopt, D::disconnected},
      {"permission required", snapshotIn(TunnelPhase::permissionRequired), std::nullopt,
       D::disconnected},
      {"resolving", snapshotIn(TunnelPhase::resolvingRuntimeBundle), std::nullopt, D::connecting},
      {"installing", snapshotIn(TunnelPhase::installingProfile), std::nullopt, D::connecting},
      {"starting", snapshotIn(TunnelPhase::startingHost), std::nullopt, D::connecting},
      {"arming", snapshotIn(TunnelPhase::armingKillSwitch), std::nullopt, D::connecting},
      {"handshaking", snapshotIn(TunnelPhase::handshaking), std::nullopt, D::connecting},
      {"reconnecting", snapshotIn(TunnelPhase::reconnecting), std::nullopt, D::connecting},
      {"disconnecting", snapshotIn(TunnelPhase::disconnecting), std::nullopt, D::connecting},
      {"proven, no presentation", provenConnected(), std::nullopt, D::connected},
      {"proven, protected", provenConnected(), protectedPresentation(), D::connected},
      {"proven, presentation not protected", provenConnected(), incompletePresentation(),
       D::degraded},
      {"connected with an error message", withErrorText, protectedPresentation(), D::degraded},
      {"connected with a raw code", withRawCode, std::nullopt, D::degraded},
      {"blank error texts are no error", blankErrorTexts, protectedPresentation(), D::connected},
      {"degraded", snapshotIn(TunnelPhase::degraded), std::nullopt, D::degraded},
      {"blocked", snapshotIn(TunnelPhase::blocked), std::nullopt, D::error},
      {"error", snapshotIn(TunnelPhase::error), std::nullopt, D::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld world;
    // Stored before the snapshot arrives, so the change to connected is already judged with this
    // presentation.
    world.vm->updateCanonicalCustomerState(std::nullopt, c.presentation);
    world.vm->updateSnapshot(c.snapshot);
    EXPECT_EQ(world.vm->displayPhase(), c.want);
    EXPECT_EQ(world.vm->isDegraded(), c.want == D::degraded);
  }
}

TEST(HomeViewModelTest, PendingConnectHoldsConnectingUntilTheTunnelMoves) {
  HomeVmWorld world;
  world.connectCall->hold = true;
  auto connect = world.vm->connect();
  // No run() is needed: connect sets the hold before its first await.
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);
  EXPECT_EQ(world.vm->statusDetail(), "Preparing…");

  // The tunnel may still report that it lacks permission while the connect is starting. The hold
  // hides that, so the user is not asked for something the running connect is dealing with.
  world.vm->updateSnapshot(snapshotIn(TunnelPhase::permissionRequired));
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);
  EXPECT_FALSE(world.vm->requiresVpnPermission());

  // A retry-safe error while the connect still runs keeps the hold.
  world.vm->updateSnapshot(errorSnapshot(TunnelErrorCode::subscriptionBlocked));
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);

  // The display phase is the same before and after, so the changed detail text is what shows that
  // the hold has ended.
  world.vm->updateSnapshot(snapshotIn(TunnelPhase::handshaking));
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);
  EXPECT_EQ(world.vm->statusDetail(), "Connecting…");

  // The hold is gone: an idle report after the connect returned shows what it says.
  world.connectCall->finish();
  world.run();
  EXPECT_TRUE(connect.isDone());
  // Under a hold this idle report would still be displayed as connecting.
  world.vm->updateSnapshot(snapshotIn(TunnelPhase::idle));
  EXPECT_EQ(world.vm->displayPhase(), D::disconnected);
}

TEST(HomeViewModelTest, ConnectHoldEndsWithAnErrorThatIsNotRetrySafe) {
  HomeVmWorld world;
  world.connectCall->hold = true;
  auto connect = world.vm->connect();
  // An error that a new connect may not simply follow is shown at once, even though the callback
  // has not returned.
  world.vm->updateSnapshot(errorSnapshot(TunnelErrorCode::handshakeTimeout));
  EXPECT_EQ(world.vm->displayPhase(), D::error);
  // Lets the held connect run to its end, so that no coroutine is left suspended when the world
  // goes away.
  world.connectCall->finish();
  world.run();
}

TEST(HomeViewModelTest, PostConnectProofGraceEndsAfter2500ms) {
  HomeVmWorld world;
  // The stored state lacks sufficient proof and its presentation is incomplete; without the grace
  // the connected snapshot would show as degraded immediately.
  world.vm->updateCanonicalCustomerState(storedState(false), incompletePresentation());
  world.vm->updateSnapshot(unprovenConnected());
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);
  EXPECT_EQ(world.vm->canonicalCustomerState().tunnel,
            product_truth::CustomerTunnelState::preparing);
  // The view model's own texts speak during the grace, not the stored presentation.
  EXPECT_EQ(world.vm->statusLabel(), "Connecting…");

  // One millisecond short of the limit: 2499 plus the 1 below makes exactly 2500.
  world.advance(2499ms);
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);
  const int before = world.notifications;
  world.advance(1ms);
  // The timer itself has to notify, because no new input arrives to make listeners read the phase
  // again.
  EXPECT_EQ(world.notifications, before + 1);
  EXPECT_EQ(world.vm->displayPhase(), D::degraded);

  // The grace starts once per change into connected.
  TunnelSnapshot again = unprovenConnected();
  // A changed byte count makes this a different snapshot, so it is not dropped as a repeat. The
  // phase goes from connected to connected, which starts no second grace.
  again.bytesDown = 99;
  world.vm->updateSnapshot(again);
  EXPECT_EQ(world.vm->displayPhase(), D::degraded);
}

TEST(HomeViewModelTest, SufficientProofByEitherRoadEndsTheGraceEarly) {
  {
    SCOPED_TRACE("the customer state's proof");
    HomeVmWorld world;
    world.vm->updateCanonicalCustomerState(storedState(false), incompletePresentation());
    world.vm->updateSnapshot(unprovenConnected());
    // Well within the 2500 ms, so whatever ends the grace below is the proof and not the timer.
    world.advance(1000ms);
    ASSERT_EQ(world.vm->displayPhase(), D::connecting);
    world.vm->updateCanonicalCustomerState(storedState(true), protectedPresentation());
    EXPECT_EQ(world.vm->displayPhase(), D::connected);
    // Goes past the original deadline to show that a grace ended early has no later effect on the
    // phase.
    world.advance(5000ms);
    EXPECT_EQ(world.vm->displayPhase(), D::connected);
  }
  {
    SCOPED_TRACE("the snapshot's own proof");
    HomeVmWorld world;
    world.vm->updateCanonicalCustomerState(storedState(false), incompletePresentation());
    world.vm->updateSnapshot(unprovenConnected());
    world.advance(1000ms);
    // The snapshot's proof ends the wait, but the stored presentation is still the incomplete one.
    // That is why the phase becomes degraded first and connected only after the customer state
    // catches up.
    world.vm->updateSnapshot(provenConnected());
    // Out of the grace; connected only once the presentation is protected.
    EXPECT_EQ(world.vm->displayPhase(), D::degraded);
    world.vm->updateCanonicalCustomerState(storedState(true), protectedPresentation());
    EXPECT_EQ(world.vm->displayPhase(), D::connected);
  }
}

TEST(HomeViewModelTest, NoGraceForAConnectedSnapshotWithErrorText) {
  HomeVmWorld world;
  world.vm->updateCanonicalCustomerState(storedState(false), incompletePresentation());
  TunnelSnapshot s = unprovenConnected();
  // An error text means that something is already known to be wrong, so there is no proof worth
  // waiting for.
  s.lastErrorMessage = "handshake stale";
  world.vm->updateSnapshot(s);
  EXPECT_EQ(world.vm->displayPhase(), D::degraded);
  // Shows that no timer was started at all, rather than one whose result happens to look the same.
  EXPECT_EQ(world.loop.pendingTimers(), 0u);
}

TEST(HomeViewModelTest, GraceTimerNotifiesNothingAfterDispose) {
  HomeVmWorld world;
  world.vm->updateCanonicalCustomerState(storedState(false), incompletePresentation());
  world.vm->updateSnapshot(unprovenConnected());
  const int before = world.notifications;
  world.vm->dispose();
  // Beyond the 2500 ms limit, so a grace timer that survived the dispose would have fired by now.
  world.advance(3000ms);
  EXPECT_EQ(world.notifications, before);
  // Inputs after dispose are still taken, silently.
  world.vm->updateSnapshot(snapshotIn(TunnelPhase::idle));
  EXPECT_EQ(world.notifications, before);
  EXPECT_EQ(world.vm->displayPhase(), D::disconnected);
}

TEST(HomeViewModelTest, RetrySafeErrorsByCodeAndByRawCode) {
  struct Case {
    std::string name;
    TunnelSnapshot snapshot;
    bool retrySafe;
  };
  // The raw code is consulted only when there is no mapped one, as the last row shows:
  // engineCrashed decides, although its raw code alone would be retry-safe. Raw codes are compared
  // exactly, so padding makes " access.expired " unknown, and unknown codes are not retry-safe.
  const Case cases[] = {
      {"permission denied", errorSnapshot(TunnelErrorCode::permissionDenied), true},
      {"update required", errorSnapshot(TunnelErrorCode::updateRequired), true},
      {"no active session", errorSnapshot(TunnelErrorCode::noActiveSession), true},
      {"handshake timeout", errorSnapshot(TunnelErrorCode::handshakeTimeout), false},
      {"engine crashed", errorSnapshot(TunnelErrorCode::engineCrashed), false},
      {"raw access code", errorSnapshot(std::nullopt, "access.expired"), true},
      {"raw protocol code", errorSnapshot(std::nullopt, "tunnel.protocol_unsupported"), true},
      {"raw tunnel error", errorSnapshot(std::nullopt, "tunnel.error"), false},
      {"raw handshake timeout", errorSnapshot(std::nullopt, "tunnel.handshake_timeout"), false},
      {"raw unknown code", errorSnapshot(std::nullopt, "something_new"), false},
      {"padded raw code", errorSnapshot(std::nullopt, " access.expired "), false},
      {"mapped code wins over raw", errorSnapshot(TunnelErrorCode::engineCrashed, "access.expired"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld world;
    world.vm->updateSnapshot(c.snapshot);
    // A retry-safe error is one a new connect may follow; any other is stopped first.
    EXPECT_EQ(world.vm->canDisconnect(), !c.retrySafe);
    EXPECT_EQ(world.vm->canReconnect(), !c.retrySafe);
    // The required update is left out because it blocks connecting on its own, although the error
    // itself counts as retry-safe.
    if (c.snapshot.lastErrorCode != TunnelErrorCode::updateRequired) {
      EXPECT_EQ(world.vm->canConnect(), c.retrySafe);
    }
  }
}

TEST(HomeViewModelTest, ReconnectSettlesOnAConnectedSnapshotInTheSameMode) {
  // No presentation from the customer state yet: the view model's own texts speak.
  HomeVmWorld world({.firstSnapshot = provenConnected()});
  world.vm->reconnect();
  world.run();
  EXPECT_EQ(world.reconnectCall->calls, 1);
  // The callback has succeeded, yet the snapshot is still the old one from before the reconnect.
  // The pending label keeps the display on connecting until a new snapshot arrives.
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);
  EXPECT_EQ(world.vm->statusLabel(), "Reconnecting…");
  EXPECT_EQ(world.vm->canonicalCustomerState().tunnel,
            product_truth::CustomerTunnelState::reconnecting);

  // Another routing mode is not the reconnect this view model asked for.
  TunnelSnapshot otherMode = provenConnected();
  otherMode.routingMode = "full_tunnel";
  // The byte counts differ in each snapshot, so none of them can be ignored as equal to the one
  // before.
  otherMode.bytesDown = 40;
  world.vm->updateSnapshot(otherMode);
  EXPECT_EQ(world.vm->displayPhase(), D::connecting);

  TunnelSnapshot sameMode = provenConnected();
  sameMode.bytesDown = 50;
  world.vm->updateSnapshot(sameMode);
  // The mode now matches the one recorded when the reconnect started, so the label is dropped and
  // the tunnel's own phase shows again.
  EXPECT_EQ(world.vm->displayPhase(), D::connected);
  EXPECT_FALSE(world.vm->actionError());
}

TEST(HomeViewModelTest, ReconnectEndingBlockedShowsTheSwitchModeError) {
  HomeVmWorld world({.firstSnapshot = provenConnected()});
  world.vm->reconnect();
  world.run();
  // The callback itself succeeded, so this error comes from the snapshot alone: a pending
  // reconnect that ends in blocked counts as failed.
  world.vm->updateSnapshot(errorSnapshot(std::nullopt, std::nullopt, TunnelPhase::blocked));
  EXPECT_EQ(world.vm->displayPhase(), D::error);
  EXPECT_EQ(world.vm->actionError(), "Couldn’t switch mode. Open Diagnostics.");
  EXPECT_EQ(world.vm->actionErrorRecoveryAction(), CustomerRecoveryAction::openDiagnostics);
}

TEST(HomeViewModelTest, ReconnectEndingInErrorKeepsAnotherActionError) {
  HomeVmWorld world({.firstSnapshot = provenConnected()});
  HomeUpdateRequirementState available;
  available.available = true;
  available.cta = updates::UpdateCta{.kind = updates::UpdateCtaKind::directDownload,
                                     .url = "https://vantorell.example/download",
                                     .label = "Open"};
  world.vm->updateUpdateRequirement(available);
  // The held callback keeps the reconnect pending while the update action fails and leaves its own
  // message.
  world.reconnectCall->hold = true;
  world.openUpdateCall->failure = plainFailure();
  auto reconnect = world.vm->reconnect();
  world.vm->openAvailableUpdate();
  world.run();
  ASSERT_EQ(world.vm->actionError(), "Couldn’t start the update. Try again.");
  // This ends the pending reconnect with an error, which would set the switch-mode message if no
  // other were showing. The message already there is kept.
  world.vm->updateSnapshot(errorSnapshot(TunnelErrorCode::engineCrashed));
  EXPECT_EQ(world.vm->actionError(), "Couldn’t start the update. Try again.");
  // Keeping the other message must not keep the reconnect pending: the label is gone and the
  // tunnel's error can show.
  EXPECT_NE(world.vm->displayPhase(), D::connecting);
  world.reconnectCall->finish();
  world.run();
}

TEST(HomeViewModelTest, EqualSnapshotWithANewRoutingModeStillNotifies) {
  TunnelSnapshot fullTunnel = provenConnected();
  fullTunnel.routingMode = "full_tunnel";
  HomeVmWorld world({.firstSnapshot = fullTunnel});
  const int before = world.notifications;
  // The snapshot equals the one given at the start, so the notification can come only from the
  // routing mode, which the view model takes over on this first update. The repeat below changes
  // neither and stays silent.
  world.vm->updateSnapshot(fullTunnel);
  EXPECT_EQ(world.notifications, before + 1);
  world.vm->updateSnapshot(fullTunnel);
  EXPECT_EQ(world.notifications, before + 1);
  // Blank or unknown modes are no mode at all.
  TunnelSnapshot blank = fullTunnel;
  blank.routingMode = "  ";
  world.vm->updateSnapshot(blank);
  // The first blank snapshot notifies because it differs from the previous one. The second would
  // notify again if blank were treated as a new mode, so the total rises by one and not by two.
  world.vm->updateSnapshot(blank);
  EXPECT_EQ(world.notifications, before + 2);
}

TEST(HomeViewModelTest, InputsNotifyOnlyOnAChange) {
  HomeVmWorld world;
  // Counts the notifications expected so far; it goes up only on lines where a change has to reach
  // the listeners.
  int expected = world.notifications;
  // Negative days are clamped to 0, which is already the value, so nothing has changed. After the
  // 3 below, the same -3 does change the value and has to notify.
  world.vm->updateFreeTrialDays(-3);
  EXPECT_EQ(world.vm->freeTrialDays(), 0);
  EXPECT_EQ(world.notifications, expected);
  world.vm->updateFreeTrialDays(3);
  EXPECT_EQ(world.notifications, ++expected);
  world.vm->updateFreeTrialDays(-3);
  EXPECT_EQ(world.vm->freeTrialDays(), 0);
  EXPECT_EQ(world.notifications, ++expected);

  world.vm->updateSavedLocations(vpn::VpnSavedLocations{{"DE"}, {}});
  EXPECT_EQ(world.notifications, ++expected);
  world.vm->updateSavedLocations(vpn::VpnSavedLocations{{"DE"}, {}});
  EXPECT_EQ(world.notifications, expected);

  world.vm->updateRescueAttempt(true);
  world.vm->updateRescueAttempt(true);
  EXPECT_EQ(world.notifications, ++expected);

  // A new object for the language already in use: the comparison goes by language and not by
  // pointer, so this is no change.
  world.vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsEn>());
  EXPECT_EQ(world.notifications, expected);
  world.russian();
  EXPECT_EQ(world.notifications, ++expected);

  const auto sub = subscriptionOf(subscription::SubscriptionStatus::active, true);
  world.vm->updateSubscriptionSnapshot(sub);
  // The same subscription again; equal content must not wake the listeners a second time.
  world.vm->updateSubscriptionSnapshot(sub);
  EXPECT_EQ(world.notifications, ++expected);

  world.vm->updatePreferredLocation("Germany", "Berlin", "DE");
  world.vm->updatePreferredLocation("Germany", "Berlin", "DE");
  EXPECT_EQ(world.notifications, ++expected);
  world.vm->clearPreferredLocation();
  // Clearing a stored location is a change like any other and notifies once.
  EXPECT_EQ(world.notifications, ++expected);
}

TEST(HomeViewModelTest, WithoutCustomerStateOrSubscriptionAccessIsActive) {
  HomeVmWorld world;
  const auto state = world.vm->canonicalCustomerState();
  // With nothing known about the account the model assumes access, so missing data does not show
  // up as a lost plan.
  EXPECT_EQ(state.access, product_truth::CustomerAccessState::active);
  EXPECT_EQ(state.service, product_truth::CustomerServiceState::normal);
  EXPECT_EQ(state.platform, product_truth::ManagedRecoveryPlatform::linux);
  EXPECT_EQ(world.vm->customerPresentation().stateCode, "tunnel.disconnected");
}

TEST(HomeViewModelTest, CanonicalStateWhileHoldingAPendingConnect) {
  HomeVmWorld world;
  // The service still allocates this device: connecting is allowed and counts as access.
  auto pending = subscriptionOf(subscription::SubscriptionStatus::active, false);
  pending.runtimeAccess = subscription::ClientRuntimeAccess{false, "device_slot_not_allocated"};
  world.vm->updateSubscriptionSnapshot(pending);
  // Gives the snapshot both an error code and a message, since the hold treats the two
  // differently.
  TunnelSnapshot refused = snapshotIn(TunnelPhase::permissionRequired);
  refused.lastErrorCode = TunnelErrorCode::permissionDenied;
  refused.lastErrorMessage = "denied by the user";
  world.vm->updateSnapshot(refused);

  const auto before = world.vm->canonicalCustomerState();
  // Before the connect the state reports the facts as they are: access is unavailable with its
  // reason code, although connecting is allowed.
  EXPECT_EQ(before.access, product_truth::CustomerAccessState::unavailable);
  EXPECT_EQ(before.runtimeAccessReasonCode, "device_slot_not_allocated");
  EXPECT_EQ(before.permission, product_truth::CustomerPermissionState::required);
  EXPECT_TRUE(before.stableErrorCode.has_value());
  ASSERT_TRUE(world.vm->canConnect());

  world.connectCall->hold = true;
  auto connect = world.vm->connect();
  const auto holding = world.vm->canonicalCustomerState();
  // The hold replaces whatever would contradict a running connect: access counts as active,
  // permission as granted, and the reason and error codes are gone.
  EXPECT_EQ(holding.access, product_truth::CustomerAccessState::active);
  EXPECT_FALSE(holding.runtimeAccessReasonCode.has_value());
  EXPECT_EQ(holding.permission, product_truth::CustomerPermissionState::granted);
  EXPECT_EQ(holding.network, product_truth::CustomerNetworkState::online);
  EXPECT_EQ(holding.tunnel, product_truth::CustomerTunnelState::preparing);
  EXPECT_FALSE(holding.stableErrorCode.has_value());
  // Only the code is hidden during the hold; the message text still passes through.
  EXPECT_EQ(holding.errorMessage, "denied by the user");
  world.connectCall->finish();
  world.run();
}

TEST(HomeViewModelTest, CanonicalStateKeepsStoredPartsWhileHolding) {
  // Each of these parts is set to something other than its ordinary value, so a hold that reset
  // one of them would be noticed.
  auto stored = storedState(false);
  stored.network = product_truth::CustomerNetworkState::captive;
  stored.service = product_truth::CustomerServiceState::maintenance;
  stored.update = product_truth::CustomerUpdateState::optional;
  stored.stableErrorCode = "network.captive";
  HomeVmWorld world({.customerState = stored});
  world.connectCall->hold = true;
  auto connect = world.vm->connect();
  const auto holding = world.vm->canonicalCustomerState();
  // A captive network, maintenance and an optional update remain true during a connect, so the
  // hold leaves them alone and hides just the error code.
  EXPECT_EQ(holding.network, product_truth::CustomerNetworkState::captive);
  EXPECT_EQ(holding.service, product_truth::CustomerServiceState::maintenance);
  EXPECT_EQ(holding.update, product_truth::CustomerUpdateState::optional);
  EXPECT_FALSE(holding.stableErrorCode.has_value());
  world.connectCall->finish();
  world.run();
  // A successful connect keeps holding until the tunnel reports another phase.
  EXPECT_FALSE(world.vm->canonicalCustomerState().stableErrorCode.has_value());
  // The handshake is the first sign that the tunnel has moved. It ends the hold, and the stored
  // error code becomes visible again, which shows that it was hidden and not erased.
  world.vm->updateSnapshot(snapshotIn(TunnelPhase::handshaking));
  EXPECT_EQ(world.vm->canonicalCustomerState().stableErrorCode, "network.captive");
}

TEST(HomeViewModelTest, PresentationPrecedence) {
  // An incident is something the tunnel state alone would not produce, so seeing it proves that
  // the stored presentation is in use.
  const auto stored = presentationOf("service.incident", CustomerProtectionState::actionRequired,
                                     CustomerRecoveryAction::openStatus);
  HomeVmWorld world({.customerPresentation = stored});
  EXPECT_EQ(world.vm->customerPresentation(), stored);
  EXPECT_EQ(world.vm->statusLabel(), "Service issue");

  // While the connect is held the view model's own state speaks.
  world.connectCall->hold = true;
  auto connect = world.vm->connect();
  // The stored presentation is still there but gives way, or the home would show the incident
  // instead of the connect just started.
  EXPECT_EQ(world.vm->customerPresentation().stateCode, "tunnel.connecting");
  EXPECT_EQ(world.vm->statusLabel(), "Connecting…");

  // A known failure's presentation wins over the stored one until the next action.
  world.connectCall->fail(std::make_exception_ptr(product_truth::CustomerConnectFailureException(
      product_truth::CustomerConnectFailureReason::subscriptionExpired)));
  world.run();
  EXPECT_EQ(world.vm->customerPresentation().stateCode, "access.expired");
  EXPECT_EQ(world.vm->statusLabel(), "Your plan has ended");

  // Dismissing the error also drops the stored reason, so the presentation falls back to the one
  // given at the start.
  world.vm->clearError();
  EXPECT_EQ(world.vm->customerPresentation(), stored);
}

}  // namespace
}  // namespace clientcore::home
