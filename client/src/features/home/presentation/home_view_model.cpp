/*
 * Merges what the tunnel reports with what the customer state, subscription and catalog say, and
 * derives from the result the phase, customer state and location lines the home shows. The update
 * methods compare an input with the stored field, store it and notify listeners; the const getters
 * cache nothing and recompute from those fields on each call. Two overlays sit on top of the
 * reported tunnel phase: a pending connect or reconnect, and a 2500 ms grace after connecting
 * while the proof of protection is still incomplete. Both show as connecting, so a change to
 * either must be checked in displayPhase, canonicalCustomerState and customerPresentation
 * together. The grace is a deadline plus a one-shot timer on the event loop of the constructing
 * thread.
 */
#include "client/src/features/home/presentation/home_view_model.h"

#include <utility>

#include "base/text/text.h"
#include "client/src/core/tunnel/vpn_platform_contract.h"
#include "client/src/features/home/presentation/home_snapshot_rules.h"
#include "client/src/features/home/presentation/home_texts.h"
#include "client/src/features/product_truth/managed_recovery_contract.h"
#include "client/src/features/session/data/customer_connect_failure.h"
#include "client/src/features/vpn/application/customer_connection_proof.h"

namespace clientcore::home {
namespace {

using product_truth::CanonicalCustomerPresentation;
using product_truth::CanonicalCustomerState;
using product_truth::CustomerProtectionState;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

std::string normalizedLabel(std::string_view label) {
  return base::text::asciiLower(base::text::trimSpace(label));
}

// Android, macOS and Windows builds sell directly and iOS through its store; any other platform
// (Linux among them) has no contract of its own.
std::optional<product_truth::CompiledClientProductContract> defaultProductContractFor(
    std::string_view platformLabel) {
  // Trimming and lower-casing come first, so " Windows " selects the direct contract for
  // "windows", while "linux" or an empty label falls through to none.
  const std::string label = normalizedLabel(platformLabel);
  if (label == "android" || label == "macos" || label == "windows") {
    return product_truth::CompiledClientProductContract::fromBuild("direct", label);
  }
  if (label == "ios")
    return product_truth::CompiledClientProductContract::fromBuild("app_store", label);
  return std::nullopt;
}

// Decides whether updatePrivateServer stores and notifies. Only these five fields count, so a
// profile field the home starts to show has to be added here or its change goes unnoticed.
bool samePrivateServer(const std::optional<private_servers::PrivateServerProfile>& a,
                       const std::optional<private_servers::PrivateServerProfile>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both sides agree on presence by now, so an empty a means both are empty and therefore equal.
  if (!a) return true;
  return a->id() == b->id() && a->name() == b->name() && a->protocol() == b->protocol() &&
         a->endpointLabel() == b->endpointLabel() && a->createdAt() == b->createdAt();
}

// Phases in which the tunnel has not visibly started, so a pressed connect may still be shown as
// connecting over them. A report of another phase normally ends the hold.
bool isQuietHoldPhase(TunnelPhase phase) {
  return phase == TunnelPhase::idle || phase == TunnelPhase::permissionRequired;
}

}  // namespace

// The grace timer calls weak_from_this, which yields a usable pointer only when a shared_ptr owns
// the object; build instances here and not on the stack.
std::shared_ptr<HomeViewModel> HomeViewModel::create(HomeViewModelArgs args) {
  return std::make_shared<HomeViewModel>(std::move(args));
}

// Members initialise in the order the header declares them. _platformLabel has to stay ahead of
// _productContract, because the default contract is looked up from the member after the argument
// has been moved from. _loop is a plain reference, so the event loop must outlive the view model.
HomeViewModel::HomeViewModel(HomeViewModelArgs args)
    : _loop(base::async::EventLoop::current()),
      _platformLabel(std::move(args.platformLabel)),
      _callbacks(std::move(args.callbacks)),
      _productContract(args.productContract ? std::move(args.productContract)
                                            : defaultProductContractFor(_platformLabel)),
      _clock(args.clock ? std::move(args.clock)
                        : std::make_shared<const base::time::SystemClock>()),
      _snapshot(args.firstSnapshot ? std::move(*args.firstSnapshot) : tunnel::idleTunnelSnapshot()),
      _localizations(std::make_shared<const l10n::AppLocalizationsRu>()),
      _customerState(std::move(args.customerState)),
      _customerPresentation(std::move(args.customerPresentation)) {}

HomeViewModel::~HomeViewModel() = default;

// ---- Notifier

uint64_t HomeViewModel::addListener(std::function<void()> listener) {
  // Incremented before use, so the first id is 1 and 0 can serve callers as "no listener". Ids are
  // not reused, and the map's ordering by id makes listeners run in the order they were added.
  const uint64_t id = ++_nextListener;
  _listeners.emplace(id, std::move(listener));
  return id;
}

// Erasing an unknown or already removed id does nothing, so removing twice is harmless.
void HomeViewModel::removeListener(uint64_t id) { _listeners.erase(id); }

// The timer is cancelled before the flag is set, so no grace callback is left pending. Calling it
// again changes nothing further.
void HomeViewModel::dispose() {
  _endPostConnectProofGrace();
  _disposed = true;
  _listeners.clear();
}

void HomeViewModel::_safeNotifyListeners() {
  if (_disposed) return;
  // A listener may add or remove listeners while it runs.
  std::vector<std::function<void()>> current;
  // Copies the functions, because a change to the map during iteration could invalidate the
  // iterator or destroy the function being run. A listener removed during a round still gets that
  // round; one added waits for the next.
  current.reserve(_listeners.size());
  for (const auto& entry : _listeners) current.push_back(entry.second);
  for (const auto& listener : current) listener();
}

// ---- Inputs

void HomeViewModel::updateSnapshot(const TunnelSnapshot& next) {
  // 1.
  const auto nextRoutingMode = product_truth::knownRoutingMode(next.routingMode);
  // A mode that knownRoutingMode does not recognise gives no value, and _routingMode then keeps
  // the last known one.
  const bool routingModeIsNew = nextRoutingMode && *nextRoutingMode != _routingMode;
  // 2.
  bool reconnectSettled = false;
  bool reconnectFailed = false;
  // A pending reconnect settles on connected or degraded. If a target mode was recorded, the
  // snapshot must also report that mode, so a last report from the old tunnel does not end the
  // reconnecting display early.
  if (_reconnectLabel) {
    reconnectSettled =
        (next.phase == TunnelPhase::connected || next.phase == TunnelPhase::degraded) &&
        (!_reconnectRoutingMode || nextRoutingMode == _reconnectRoutingMode);
    reconnectFailed = next.phase == TunnelPhase::error || next.phase == TunnelPhase::blocked;
  }
  // 3.
  if (next == _snapshot && !routingModeIsNew) return;
  // 4.
  const TunnelPhase previousPhase = _snapshot.phase;
  _snapshot = next;
  // 5.
  if (!isQuietHoldPhase(_snapshot.phase) && !(_connectInFlight && _isRetryConnectSafeError())) {
    _holdConnectPhase = false;
  }
  // 6.
  if (_snapshot.phase == TunnelPhase::connected && !_hasSnapshotError()) {
    if (_localProofSufficient() || _storedProofSufficient()) {
      _endPostConnectProofGrace();
    } else if (previousPhase != TunnelPhase::connected && !_postConnectProofGraceUntil) {
      // Set once per connection. If connected arrives at 0 ms, the deadline is 2500 ms; another
      // connected snapshot at 1000 ms neither moves it nor starts a second grace after it has run
      // out.
      _postConnectProofGraceUntil = _loop.now() + kPostConnectProofGrace;
    }
    _schedulePostConnectProofGraceTimerIfNeeded();
  } else {
    // Leaving connected, or an error while connected, discards what was left, so the next
    // connection gets a full window.
    _endPostConnectProofGrace();
  }
  // 7.
  if (routingModeIsNew) _routingMode = *nextRoutingMode;
  // 8.
  if (reconnectSettled || reconnectFailed) {
    // Label and target mode describe one reconnect and are cleared together; a leftover mode would
    // be applied to the next reconnect.
    _reconnectLabel.reset();
    _reconnectRoutingMode.reset();
    // An action error already on show is kept, as it may be more specific than this general text.
    if (reconnectFailed && !_actionError) {
      _setActionError(homeText(*_localizations, "Couldn’t switch mode. Open Diagnostics.",
                               "Не удалось сменить режим. Откройте диагностику."),
                      product_truth::CustomerRecoveryAction::openDiagnostics);
    }
  }
  // 9.
  if (_actionError && !reconnectFailed &&
      (_snapshot.phase == TunnelPhase::connected || _snapshot.phase == TunnelPhase::degraded)) {
    // A tunnel that is up makes the failure of an earlier action out of date.
    _clearActionError();
  }
  // 10.
  _safeNotifyListeners();
}

void HomeViewModel::updateCanonicalCustomerState(
    std::optional<CanonicalCustomerState> state,
    std::optional<CanonicalCustomerPresentation> presentation) {
  // State and presentation are replaced as a pair, so passing an empty one clears the old value
  // instead of keeping it.
  if (state == _customerState && presentation == _customerPresentation) return;
  _customerState = std::move(state);
  _customerPresentation = std::move(presentation);
  // Has to follow the two assignments: whether the proof is incomplete depends on them, and that
  // decides if the timer runs or is cancelled. It precedes the notification so listeners read the
  // settled result.
  _schedulePostConnectProofGraceTimerIfNeeded();
  _safeNotifyListeners();
}

void HomeViewModel::updateCatalog(std::optional<vpn::VpnCatalogSnapshot> catalog) {
  if (catalog == _catalog) return;
  _catalog = std::move(catalog);
  _safeNotifyListeners();
}

void HomeViewModel::updateSavedLocations(const vpn::VpnSavedLocations& saved) {
  if (saved.favorites == _savedLocations.favorites && saved.recents == _savedLocations.recents) {
    return;
  }
  _savedLocations = saved;
  _safeNotifyListeners();
}

void HomeViewModel::updatePrivateServer(
    std::optional<private_servers::PrivateServerProfile> server) {
  if (samePrivateServer(server, _privateServer)) return;
  _privateServer = std::move(server);
  // Refreshed together with the profile, because _locations reads this copy and not the profile
  // itself.
  _privateServerName =
      _privateServer ? std::optional<std::string>(_privateServer->name()) : std::nullopt;
  _safeNotifyListeners();
}

void HomeViewModel::updateSubscriptionSnapshot(
    std::optional<subscription::SubscriptionSnapshot> snapshot) {
  if (snapshot == _subscription) return;
  _subscription = std::move(snapshot);
  _safeNotifyListeners();
}

void HomeViewModel::updateFreeTrialDays(int64_t days) {
  // Clamped before the comparison, so -3 with 0 stored counts as no change and notifies nobody.
  const int64_t value = days < 0 ? 0 : days;
  if (value == _freeTrialDays) return;
  _freeTrialDays = value;
  _safeNotifyListeners();
}

void HomeViewModel::updateRescueAttempt(bool inProgress) {
  if (inProgress == _rescueAttemptInProgress) return;
  _rescueAttemptInProgress = inProgress;
  _safeNotifyListeners();
}

void HomeViewModel::updateLocalizations(
    std::shared_ptr<const l10n::AppLocalizations> localizations) {
  // Null is refused because the texts dereference _localizations without a check. Sameness goes by
  // locale name, so a second object for the current locale is ignored.
  if (!localizations || localizations->localeName() == _localizations->localeName()) return;
  _localizations = std::move(localizations);
  _safeNotifyListeners();
}

void HomeViewModel::updatePreferredLocation(std::optional<std::string> name,
                                            std::optional<std::string> subtitle,
                                            std::optional<std::string> countryCode) {
  // The three parts are compared and replaced as one, so a missing subtitle or country code clears
  // the earlier one.
  HomePreferredLocation next{std::move(name), std::move(subtitle), std::move(countryCode)};
  if (next == _preferred) return;
  _preferred = std::move(next);
  _safeNotifyListeners();
}

void HomeViewModel::clearPreferredLocation() {
  updatePreferredLocation(std::nullopt, std::nullopt, std::nullopt);
}

// ---- Predicates

bool HomeViewModel::_hasSnapshotError() const { return homeSnapshotHasError(_snapshot); }

bool HomeViewModel::_isRetryConnectSafeError() const {
  return homeIsRetryConnectSafeError(_snapshot);
}

// Evaluated afresh from the contract and the current snapshot, so it needs no outside state and
// can turn sufficient as soon as a snapshot arrives.
bool HomeViewModel::_localProofSufficient() const {
  return product_truth::evaluateCustomerConnectionProof(_productContract, _snapshot).isSufficient();
}

// Judges the proof last handed to updateCanonicalCustomerState. With no state stored the answer is
// false.
bool HomeViewModel::_storedProofSufficient() const {
  return _customerState && _customerState->connectionProof.isSufficient();
}

// True while a pressed connect should look like progress although the tunnel is quiet or has a
// retryable error.
bool HomeViewModel::_isHoldingPendingConnectPhase() const {
  const TunnelPhase phase = _snapshot.phase;
  if (_holdConnectPhase && isQuietHoldPhase(phase)) return true;
  if (_holdConnectPhase && _connectInFlight && _isRetryConnectSafeError()) return true;
  // Without the hold flag, an in-flight connect covers idle alone, so permissionRequired then
  // shows as itself.
  return _connectInFlight && phase == TunnelPhase::idle;
}

// Only data that was supplied can be incomplete: with neither a presentation nor a state this is
// false and no grace is shown. A protected presentation does not outweigh an insufficient stored
// proof.
bool HomeViewModel::_hasIncompleteAuthoritativeProof() const {
  if (_customerPresentation &&
      _customerPresentation->protection != CustomerProtectionState::protected_) {
    return true;
  }
  return _customerState && !_customerState->connectionProof.isSufficient();
}

// Checks the deadline itself as well as the timer, so a timer that fires late does not stretch the
// grace. A sufficient proof from either source ends it at once.
bool HomeViewModel::_isInPostConnectProofGrace() const {
  return _postConnectProofGraceUntil && _snapshot.phase == TunnelPhase::connected &&
         !_hasSnapshotError() && _loop.now() < *_postConnectProofGraceUntil &&
         !_localProofSufficient() && !_storedProofSufficient() &&
         _hasIncompleteAuthoritativeProof();
}

bool HomeViewModel::_isDeviceAllocationPending() const {
  std::optional<std::string> reasonCode;
  // The subscription's reason code wins; the stored customer state is asked only when the
  // subscription carries none.
  if (_subscription && _subscription->runtimeAccess && _subscription->runtimeAccess->reasonCode) {
    reasonCode = _subscription->runtimeAccess->reasonCode;
  } else if (_customerState) {
    reasonCode = _customerState->runtimeAccessReasonCode;
  }
  if (!reasonCode) return false;
  return product_truth::customerConnectFailureReasonFromCode(*reasonCode) ==
         product_truth::CustomerConnectFailureReason::deviceAllocationPending;
}

bool HomeViewModel::_requiresUpdateAttention() const {
  return _updateRequirement.required ||
         _snapshot.lastErrorCode == tunnel::TunnelErrorCode::updateRequired;
}

product_truth::CustomerAccessState HomeViewModel::_customerAccessState() const {
  // Before a subscription has been received, access counts as active, so missing data is not shown
  // as lost access.
  if (!_subscription) return product_truth::CustomerAccessState::active;
  return product_truth::customerAccessStateFromSubscriptionFields(
      _subscription->canConnect, subscription::subscriptionStatusName(_subscription->status),
      _subscription->verified);
}

bool HomeViewModel::_isManagedClientRuntimeUnavailable() const {
  return !tunnel::vpnPlatformContractForLabel(_platformLabel).managedRuntimeAvailable;
}

bool HomeViewModel::usesPrivateServer() const {
  // While the tunnel is active the snapshot decides, so picking a private server during a managed
  // connection does not relabel that connection. Otherwise either the selection or the snapshot is
  // enough.
  if (tunnel::isActivePhase(_snapshot.phase)) return _snapshot.isPrivateProfile();
  return _privateServer.has_value() || _snapshot.isPrivateProfile();
}

bool HomeViewModel::requiresAccountAttention() const {
  return !usesPrivateServer() && _subscription && _subscription->canConnect == false &&
         _subscription->verified;
}

bool HomeViewModel::isNeverSubscribed() const {
  // A plan code made only of spaces counts as absent. A verified expired subscription that has an
  // expiry date did exist once and gives false.
  return _subscription && _subscription->verified &&
         _subscription->status == subscription::SubscriptionStatus::expired &&
         (!_subscription->planCode || base::text::trimSpace(*_subscription->planCode).empty()) &&
         !_subscription->expiresAt;
}

bool HomeViewModel::isMissingSubscription() const {
  // This call comes first because it also establishes that _subscription is present before the
  // next line dereferences it.
  return requiresAccountAttention() &&
         _subscription->status == subscription::SubscriptionStatus::unknown;
}

bool HomeViewModel::requiresVpnPermission() const {
  // During a held connect the permission question is suppressed, in line with
  // canonicalCustomerState reporting it as granted.
  return !_isHoldingPendingConnectPhase() &&
         product_truth::customerPermissionStateFromSnapshot(_snapshot, _platformLabel) ==
             product_truth::CustomerPermissionState::required;
}

bool HomeViewModel::isPaused() const {
  return _snapshot.phase == TunnelPhase::idle && _snapshot.pauseResumesAtMs.has_value();
}

std::optional<int64_t> HomeViewModel::pauseResumesAt() const {
  // A resume time that outlives the idle phase is ignored, which matches isPaused.
  if (_snapshot.phase != TunnelPhase::idle) return std::nullopt;
  return _snapshot.pauseResumesAtMs;
}

// ---- Post-connect proof grace

void HomeViewModel::_schedulePostConnectProofGraceTimerIfNeeded() {
  // Can be called after any change to the snapshot or customer state. It leaves a running timer
  // alone, starts one for the time left, cancels it when the proof is no longer incomplete, or
  // clears the grace when its conditions are gone.
  if (_postConnectProofGraceUntil && _snapshot.phase == TunnelPhase::connected &&
      !_hasSnapshotError()) {
    if (!_hasIncompleteAuthoritativeProof()) {
      // The deadline stays: a later incomplete proof resumes what is left of it.
      _postConnectProofGraceTimer.cancel();
      return;
    }
    // The deadline is fixed, so a timer already running is still due at the right moment.
    if (_postConnectProofGraceTimer.isActive()) return;
    // With a deadline at 2500 ms and an incomplete proof first supplied at 1000 ms, the timer runs
    // for 1500 ms.
    const auto remaining = *_postConnectProofGraceUntil - _loop.now();
    if (remaining > base::async::Duration::zero()) {
      // The weak pointer keeps a pending timer from extending the view model's life.
      std::weak_ptr<HomeViewModel> weak = weak_from_this();
      _postConnectProofGraceTimer = base::async::Timer::once(remaining, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Timer and deadline are reset before notifying, so a listener that reads the phase, or
        // feeds in new state, no longer finds a grace.
        self->_postConnectProofGraceTimer = base::async::Timer();
        self->_postConnectProofGraceUntil.reset();
        self->_safeNotifyListeners();
      });
      return;
    }
  }
  // Reached without a deadline, outside an error-free connected phase, or when the time is already
  // used up.
  _endPostConnectProofGrace();
}

// Notifies nobody; callers that change what is shown do so themselves. Safe to repeat.
void HomeViewModel::_endPostConnectProofGrace() {
  _postConnectProofGraceTimer.cancel();
  _postConnectProofGraceTimer = base::async::Timer();
  _postConnectProofGraceUntil.reset();
}

// ---- Display phase and customer state

HomeDisplayPhase HomeViewModel::displayPhase() const {
  const TunnelPhase phase = _snapshot.phase;
  // The overlays are tested before the reported phase, so a reconnect that passes through idle or
  // error does not flicker. Moving them below the switch would expose those phases.
  if (_reconnectLabel) return HomeDisplayPhase::connecting;
  if (_isHoldingPendingConnectPhase()) return HomeDisplayPhase::connecting;
  if (_isInPostConnectProofGrace()) return HomeDisplayPhase::connecting;
  // Connected is shown as such only without a snapshot error and without a presentation that
  // denies protection. An absent presentation does not degrade it.
  if (phase == TunnelPhase::connected &&
      (_hasSnapshotError() || (_customerPresentation && _customerPresentation->protection !=
                                                            CustomerProtectionState::protected_))) {
    return HomeDisplayPhase::degraded;
  }
  // There is no default label, so a compiler that checks enum switches can point out a new phase.
  // The return after it catches values outside the enum.
  switch (phase) {
    case TunnelPhase::idle:
    case TunnelPhase::permissionRequired:
      return HomeDisplayPhase::disconnected;
    case TunnelPhase::resolvingRuntimeBundle:
    case TunnelPhase::installingProfile:
    case TunnelPhase::startingHost:
    case TunnelPhase::armingKillSwitch:
    case TunnelPhase::handshaking:
    case TunnelPhase::reconnecting:
    case TunnelPhase::disconnecting:
      return HomeDisplayPhase::connecting;
    case TunnelPhase::connected:
      return HomeDisplayPhase::connected;
    case TunnelPhase::degraded:
      return HomeDisplayPhase::degraded;
    case TunnelPhase::blocked:
    case TunnelPhase::error:
      return HomeDisplayPhase::error;
  }
  return HomeDisplayPhase::error;
}

// Builds a fresh state field by field. The stored state generally outranks values derived locally,
// while a held connect replaces those that would still describe the moment before the press.
CanonicalCustomerState HomeViewModel::canonicalCustomerState() const {
  using product_truth::CustomerAccessState;
  using product_truth::CustomerTunnelState;
  using product_truth::CustomerUpdateState;
  const bool holding = _isHoldingPendingConnectPhase();
  const bool grace = _isInPostConnectProofGrace();
  const CanonicalCustomerState* stored = _customerState ? &*_customerState : nullptr;
  const auto stableCode = product_truth::customerStableConnectFailureCode(_snapshot);
  CanonicalCustomerState state;

  // A device allocation still pending is part of connecting, so during the hold it is not
  // presented as an access problem.
  if (holding && _isDeviceAllocationPending()) {
    state.access = CustomerAccessState::active;
  } else {
    state.access = stored ? stored->access : _customerAccessState();
  }

  // Left empty during the hold, so an old reason cannot steer the presentation while a new attempt
  // runs.
  if (!holding) {
    if (stored) {
      state.runtimeAccessReasonCode = stored->runtimeAccessReasonCode;
    } else if (_subscription && _subscription->runtimeAccess) {
      state.runtimeAccessReasonCode = _subscription->runtimeAccess->reasonCode;
    }
  }

  if (stored) {
    state.update = stored->update;
  } else if (_requiresUpdateAttention()) {
    state.update = CustomerUpdateState::required;
  } else if (_updateRequirement.available) {
    state.update = CustomerUpdateState::optional;
  } else {
    state.update = CustomerUpdateState::current;
  }

  state.permission =
      holding ? product_truth::CustomerPermissionState::granted
              : product_truth::customerPermissionStateFromSnapshot(_snapshot, _platformLabel);

  // With no stored state, a held connect assumes the network is online instead of deriving it from
  // the previous error code.
  if (stored) {
    state.network = stored->network;
  } else if (holding) {
    state.network = product_truth::CustomerNetworkState::online;
  } else {
    state.network = product_truth::customerNetworkStateFromStableErrorCode(
        stableCode ? std::optional<std::string_view>(*stableCode) : std::nullopt);
  }

  // A reconnect outranks hold and grace, the same precedence displayPhase uses, though here the
  // two cases get different tunnel states.
  if (_reconnectLabel) {
    state.tunnel = CustomerTunnelState::reconnecting;
  } else if (holding || grace) {
    state.tunnel = CustomerTunnelState::preparing;
  } else {
    state.tunnel = product_truth::customerTunnelStateFromSnapshot(_snapshot);
  }

  state.service = stored ? stored->service : product_truth::CustomerServiceState::normal;

  if (stored) {
    state.platform = stored->platform;
  } else if (_productContract) {
    state.platform = product_truth::managedRecoveryPlatformFromClientProductPlatform(
        _productContract->platform());
  } else {
    state.platform = product_truth::managedRecoveryPlatformFromWire(_platformLabel);
  }

  // A sufficient local proof wins over a stored one that may lag behind the snapshot. Otherwise
  // the stored proof is used, and the insufficient local one only when nothing is stored.
  const auto local = product_truth::evaluateCustomerConnectionProof(_productContract, _snapshot);
  if (local.isSufficient()) {
    state.connectionProof = local.proof;
  } else if (stored) {
    state.connectionProof = stored->connectionProof;
  } else {
    state.connectionProof = local.proof;
  }

  // The code is withheld during the hold, as it would belong to the attempt before. Outside it the
  // snapshot's code goes ahead of the stored one.
  if (!holding)
    state.stableErrorCode =
        stableCode ? stableCode : (stored ? stored->stableErrorCode : std::nullopt);

  state.errorMessage = _snapshot.lastErrorMessage ? _snapshot.lastErrorMessage
                                                  : (stored ? stored->errorMessage : std::nullopt);
  state.targetLabel = locationCountryName();
  auto connectedLabel = connectedLocationLabel();
  state.connectedTargetLabel =
      connectedLabel ? connectedLabel : (stored ? stored->connectedTargetLabel : std::nullopt);
  return state;
}

CanonicalCustomerPresentation HomeViewModel::customerPresentation() const {
  // A recorded connect failure comes first. Next, the supplied presentation is used as it stands,
  // but not during hold or grace, when it may describe an earlier moment; then the presentation is
  // resolved from the overlaid state.
  if (_connectFailureReason) {
    return product_truth::customerConnectFailurePresentation(canonicalCustomerState(),
                                                             *_connectFailureReason);
  }
  if (!_isHoldingPendingConnectPhase() && !_isInPostConnectProofGrace() && _customerPresentation) {
    return *_customerPresentation;
  }
  return product_truth::resolveCanonicalCustomerPresentation(canonicalCustomerState());
}

// ---- Locations

HomeLocations HomeViewModel::_locations() const {
  // Assembled anew for each query, so the location lines follow the current snapshot, catalog and
  // preference with nothing to invalidate.
  return HomeLocations({*_localizations, _snapshot, _catalog, _savedLocations, _privateServerName,
                        _preferred, usesPrivateServer(), supportsLocationChoice()});
}

bool HomeViewModel::supportsLocationChoice() const {
  // Without a product contract the choice is unsupported, which is the default for a Linux label.
  return _productContract &&
         _productContract->allows(product_truth::ClientCapability::locationChoice);
}

std::string HomeViewModel::locationCountryName() const {
  return _locations().locationCountryName();
}

std::string HomeViewModel::locationCityName() const { return _locations().locationCityName(); }

std::optional<std::string> HomeViewModel::locationCountryCode() const {
  return _locations().locationCountryCode();
}

std::optional<std::string> HomeViewModel::connectedLocationLabel() const {
  return _locations().connectedLocationLabel();
}

std::optional<std::string> HomeViewModel::automaticChoiceLabel() const {
  return _locations().automaticChoiceLabel();
}

std::vector<HomeQuickLocation> HomeViewModel::quickLocations() const {
  return _locations().quickLocations();
}

}  // namespace clientcore::home
