// Requests, flights and supersession; the road a request takes; candidate resolution; the
// provider that builds the coordinator and feeds it the host's streams.

#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

#include <algorithm>

#include "base/async/combinators.h"
#include "base/text/text.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/vpn/application/connect_exceptions.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::vpn {

using base::async::Future;
using product_truth::CustomerConnectFailureReason;
using tunnel::TunnelSnapshot;

namespace {

// Trimmed; none when empty or "none".
std::optional<std::string> meaningful(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(base::text::trimSpace(*text));
  if (t.empty() || t == "none") return std::nullopt;
  return t;
}

// Waits for a flight without taking on its failure.
Future<void> settled(Future<void> flight) {
  try {
    co_await flight;
  } catch (...) {
  }
}

}  // namespace

VpnConnectionCoordinator::VpnConnectionCoordinator(
    base::state::ProviderContainer& container,
    std::shared_ptr<ForegroundNotificationPermissionRequester> notificationPermissionRequester,
    std::shared_ptr<NetworkDiagnosisReporter> networkDiagnosisReporter,
    std::chrono::milliseconds networkDiagnosisObservationWindow)
    : container_(container),
      _notificationPermissionRequester(std::move(notificationPermissionRequester)),
      _networkDiagnosisReporter(std::move(networkDiagnosisReporter)),
      _networkDiagnosisObservationWindow(networkDiagnosisObservationWindow) {}

VpnConnectionCoordinator::~VpnConnectionCoordinator() { *alive_ = false; }

// Builds the object straight into a shared pointer. connect() and resolveConnectTarget() depend on
// that, because both call shared_from_this().
std::shared_ptr<VpnConnectionCoordinator> VpnConnectionCoordinator::_internal(
    base::state::ProviderContainer& container,
    std::shared_ptr<ForegroundNotificationPermissionRequester> notificationPermissionRequester,
    std::shared_ptr<NetworkDiagnosisReporter> networkDiagnosisReporter,
    std::chrono::milliseconds networkDiagnosisObservationWindow) {
  return std::shared_ptr<VpnConnectionCoordinator>(new VpnConnectionCoordinator(
      container, std::move(notificationPermissionRequester), std::move(networkDiagnosisReporter),
      networkDiagnosisObservationWindow));
}

// Called when the provider is disposed. A running coroutine may still hold the coordinator through
// its self argument, so the destructor can come much later; the timer and the pending diagnosis
// are therefore dropped here.
void VpnConnectionCoordinator::_dispose() {
  *alive_ = false;
  _networkDiagnosisObservationTimer.cancel();
  _pendingNetworkDiagnosisAttempt.reset();
}

// ---- collaborators ----------------------------------------------------------------------------

TunnelController& VpnConnectionCoordinator::controller() {
  return container_.element(tunnelControllerProvider).notifier();
}

// Waits for the controller's first value and discards it. If that future fails, the failure goes
// on to the caller.
Future<void> VpnConnectionCoordinator::controllerReady() {
  Future<TunnelSnapshot> first = container_.element(tunnelControllerProvider).future();
  co_await first;
}

std::optional<TunnelSnapshot> VpnConnectionCoordinator::controllerSnapshot() {
  return controller().currentSnapshot();
}

std::shared_ptr<tunnel::TunnelHostBridge> VpnConnectionCoordinator::bridge() {
  return container_.read(tunnel::tunnelHostBridgeProvider);
}

std::string VpnConnectionCoordinator::clientPlatform() const {
  return normalizedClientPlatform(container_.read(clientPlatformProvider));
}

// Meant to be called after a co_await, since another command may have moved the counter while this
// one was suspended. A run started as generation 4 throws here once the counter reads 5.
void VpnConnectionCoordinator::_throwIfConnectSuperseded(uint64_t generation) const {
  if (_commandGeneration != generation)
    std::rethrow_exception(ConnectSupersededException::instance());
}

// ---- admission ----------------------------------------------------------------------------------

Future<void> VpnConnectionCoordinator::connect(ConnectArgs args) {
  return connectNow(shared_from_this(), std::move(args));
}

Future<void> VpnConnectionCoordinator::reconnect(
    std::optional<runtime::RoutingMode> routingModeOverride,
    std::optional<VpnTransportMode> transportModeOverride) {
  // A reconnect takes the same road as a connect. Its flags matter when a flight is already
  // running: the request is then parked as the pending one instead of merely joining.
  ConnectArgs args;
  args.initiator = VpnConnectInitiator::reconnect;
  args.allowWhileActive = true;
  args.suppressDisconnectTailSnapshots = true;
  args.routingModeOverride = routingModeOverride;
  args.transportModeOverride = transportModeOverride;
  return connect(std::move(args));
}

Future<void> VpnConnectionCoordinator::connectNow(Self self, ConnectArgs args) {
  // A loop rather than a single check, because another deletion may have started by the time this
  // coroutine resumes.
  while (self->_privateProfileDeleteFlight) {
    Future<void> deleting = settled(*self->_privateProfileDeleteFlight);
    co_await deleting;
  }
  UtcClock clock = self->container_.read(connectAdmissionClockProvider);
  // The admission time is fixed before the wait for a disconnect, so a native disconnect reported
  // during that wait can still cancel this request. Admitted at 1000, it is dropped for a
  // disconnect at 1000 or 1005 and goes on for one at 999.
  ConnectRequest request{clock(),
                         args.transportModeOverride,
                         args.routingModeOverride,
                         args.initiator,
                         args.allowWhileActive,
                         args.suppressDisconnectTailSnapshots,
                         std::move(args.autoConnectAdmission),
                         std::move(args.privateProfile)};
  if (self->_disconnectFlight) {
    Future<void> disconnecting = settled(*self->_disconnectFlight);
    co_await disconnecting;
  }
  // A deletion may have begun during the disconnect wait, so this is checked again. For a caller
  // that starts a flight, there is no suspension point between the end of this loop and the
  // creation of the flight.
  while (self->_privateProfileDeleteFlight) {
    Future<void> deleting = settled(*self->_privateProfileDeleteFlight);
    co_await deleting;
  }
  // A request made before the user disconnected outside the client must not undo that choice.
  if (self->_lastNativeUserDisconnectMs >= request.admittedAtMs()) co_return;
  self->_cancelAutoConnectArming();

  // At most one flight runs and at most one request waits behind it. A reconnect or an
  // allowWhileActive request overwrites the waiting one, so the latest wins. A manual connect is
  // parked only behind an auto-connect; any other request just shares the result of the running
  // flight, so a second manual connect during a manual one queues nothing.
  if (self->_connectFlight) {
    if (request.allowWhileActive || request.initiator == VpnConnectInitiator::reconnect) {
      self->_pendingConnectRequest = request;
    } else if (request.initiator == VpnConnectInitiator::manual && self->_activeConnectRequest &&
               self->_activeConnectRequest->initiator == VpnConnectInitiator::autoConnect) {
      self->_pendingConnectRequest = request.withActiveReprofile();
    }
    // This future completes only when the whole flight ends, including a pass for a pending
    // request, so the joined caller gets that final outcome, failure included.
    Future<void> running = self->_connectFlight->future();
    co_await running;
    co_return;
  }

  // The flight is stored before runFlight is called, so that callers arriving while it is
  // suspended find it and join. Raising the generation makes work left from an earlier command
  // stale.
  self->_connectFlight.emplace();
  ++self->_commandGeneration;
  self->_activeConnectRequest = request;
  Future<void> flight = runFlight(self, std::move(request));
  co_await flight;
}

// Runs the first request and then, in the same flight, the one parked meanwhile. A success or a
// supersession can lead on to the pending request; any other failure drops it and ends the flight
// with that failure.
Future<void> VpnConnectionCoordinator::runFlight(Self self, ConnectRequest request) {
  uint64_t generation = self->_commandGeneration;
  ConnectRequest current = std::move(request);
  std::exception_ptr failure;
  while (true) {
    self->_activeConnectRequest = current;
    std::exception_ptr error;
    try {
      Future<void> run = _connectRequest(self, current, generation);
      co_await run;
    } catch (...) {
      // The error is only stored here and handled below, because co_await is not allowed inside a
      // catch block and the superseded branch has to wait.
      error = std::current_exception();
    }
    if (!error) {
      // A run can return normally although its generation is no longer current. Its admission time
      // is then not recorded and no further pass is started.
      if (self->_commandGeneration != generation) break;
      self->_lastConnectAdmittedAtMs = current.admittedAtMs();
      if (!self->_pendingConnectRequest) break;
      // The next pass keeps the same generation, since nothing has superseded this flight.
      current = std::move(*self->_pendingConnectRequest);
      self->_pendingConnectRequest.reset();
      continue;
    }
    // Supersession is not reported as a failure: failure stays empty, so the starter and the
    // joined callers see the flight complete normally.
    if (isConnectSuperseded(error)) {
      // The pending request survives only if it is strictly newer than the last native disconnect.
      // Admitted at 2000 with a disconnect at 2000, it is dropped.
      if (self->_pendingConnectRequest &&
          self->_pendingConnectRequest->admittedAtMs() > self->_lastNativeUserDisconnectMs) {
        ConnectRequest next = std::move(*self->_pendingConnectRequest);
        self->_pendingConnectRequest.reset();
        if (self->_disconnectFlight) {
          Future<void> disconnecting = settled(*self->_disconnectFlight);
          co_await disconnecting;
        }
        // The old generation is what caused the supersession, so the next pass needs a new one;
        // with the old number its first check would throw again.
        generation = ++self->_commandGeneration;
        current = std::move(next);
        continue;
      }
      self->_pendingConnectRequest.reset();
      break;
    }
    self->_pendingConnectRequest.reset();
    failure = error;
    break;
  }
  self->_activeConnectRequest.reset();
  // The completer is copied out and the member cleared before completion, so that a waiter which
  // resumes and calls connect again starts a new flight instead of joining this finished one.
  base::async::Completer<void> flight = *self->_connectFlight;
  self->_connectFlight.reset();
  if (failure) {
    flight.completeError(failure);
    // Joined callers need not listen: the caller that started the flight gets the failure.
    flight.future().onComplete([] {});
    std::rethrow_exception(failure);
  }
  flight.complete();
}

// ---- one request --------------------------------------------------------------------------------

Future<void> VpnConnectionCoordinator::_connectRequest(Self self, ConnectRequest request,
                                                       uint64_t generation) {
  // Chooses the road in a fixed order: a private profile first, then failover over several
  // candidates, and the single target last. The generation is checked after the waits, so a
  // superseded request does not go on to the next stage.
  auto privateServers = self->container_.read(private_servers::privateServerRepositoryProvider);
  std::optional<private_servers::PrivateServerProfile> profile = request.privateProfile;
  if (request.privateProfile) {
    Future<std::vector<private_servers::PrivateServerProfile>> listing = privateServers->list();
    std::vector<private_servers::PrivateServerProfile> stored = co_await listing;
    self->_throwIfConnectSuperseded(generation);
    // The profile may have been deleted while the request was waiting, so its id must still be in
    // the stored list. Only the id is compared; the connection uses the copy that came with the
    // request.
    bool stillStored = std::any_of(stored.begin(), stored.end(), [&](const auto& p) {
      return p.id() == request.privateProfile->id();
    });
    if (!stillStored) throw base::async::StateError("private_profile_removed");
  } else {
    Future<std::optional<private_servers::PrivateServerProfile>> selected =
        privateServers->getSelected();
    // Without a profile in the request, the stored selection decides, and an empty selection leads
    // on to the managed catalog.
    profile = co_await selected;
  }
  self->_throwIfConnectSuperseded(generation);
  if (profile) {
    Future<void> privateRoad = _connectPrivateProfile(self, *profile, request, generation);
    co_await privateRoad;
    co_return;
  }

  auto catalog = self->container_.read(vpnCatalogRepositoryProvider);
  Future<VpnSelection> restoring = catalog->restoreSelection();
  VpnSelection selection = co_await restoring;
  // A transport override turns automatic off even when the stored preference is automatic;
  // failover then depends on its own provider switch.
  bool automatic = !request.transportModeOverride &&
                   selection.protocolPreference == VpnProtocolPreference::automatic;
  bool failoverEnabled = automatic || self->container_.read(managedIngressFailoverEnabledProvider);
  std::optional<std::vector<ResolvedVpnConnectTarget>> candidates;
  // Candidates are resolved early only when failover is off and the rescue is on, because the
  // question is then whether one of them uses xhttp. In the other cases the list stays unset,
  // which is different from empty, and is handed on like that.
  if (!failoverEnabled && self->container_.read(managedXhttpRescueEnabledProvider)) {
    Future<std::vector<ResolvedVpnConnectTarget>> resolving =
        _resolveConnectCandidates(self, request.routingModeOverride, request.transportModeOverride);
    candidates = co_await resolving;
  }
  self->_throwIfConnectSuperseded(generation);
  bool anyRescue = candidates && std::any_of(candidates->begin(), candidates->end(),
                                             [](const ResolvedVpnConnectTarget& t) {
                                               return t.transport == "xhttp";
                                             });
  if (failoverEnabled || anyRescue) {
    Future<void> failover = _connectWithManagedIngressFailover(self, request, generation, automatic,
                                                               failoverEnabled, candidates);
    co_await failover;
    co_return;
  }
  Future<void> single = singleTargetPath(self, std::move(request), generation);
  co_await single;
}

// Makes at most two attempts: the normal one and, for a few kinds of failure, one with a different
// candidate. The second attempt runs outside the catch block, where co_await is allowed.
Future<void> VpnConnectionCoordinator::singleTargetPath(Self self, ConnectRequest request,
                                                        uint64_t generation) {
  std::exception_ptr firstFailure;
  try {
    Future<void> attempt = _connectInner(self, request, generation, AttemptOptions{});
    co_await attempt;
    co_return;
  } catch (...) {
    firstFailure = std::current_exception();
  }
  // A superseded attempt must not fall back, or it would compete with the command that replaced
  // it.
  if (isConnectSuperseded(firstFailure)) std::rethrow_exception(firstFailure);
  // The kind of failure is read from the controller's snapshot, not from the exception, so it
  // depends on what the controller holds at this moment.
  TunnelSnapshot snapshot = self->controllerSnapshot().value_or(tunnel::idleTunnelSnapshot());
  CustomerConnectFailureReason rawReason =
      product_truth::customerConnectFailureReasonFromCode(snapshot.rawLastErrorCode);
  bool worthFallback = snapshot.lastErrorCode == tunnel::TunnelErrorCode::runtimeBundleInvalid ||
                       rawReason == CustomerConnectFailureReason::serverUnavailable ||
                       rawReason == CustomerConnectFailureReason::maintenance;
  if (!worthFallback) std::rethrow_exception(firstFailure);

  Future<std::vector<ResolvedVpnConnectTarget>> resolving =
      _resolveConnectCandidates(self, request.routingModeOverride, request.transportModeOverride);
  std::vector<ResolvedVpnConnectTarget> candidates = co_await resolving;
  self->_throwIfConnectSuperseded(generation);
  // The failed server and protocol come from the snapshot where it names them, with the selected
  // protocol ahead of the plain one. Gaps, including the text "none", are filled from the first
  // candidate.
  std::optional<std::string> failedServer = meaningful(snapshot.serverId);
  if (!failedServer && !candidates.empty()) failedServer = meaningful(candidates.front().serverId);
  std::optional<std::string> failedProtocol = meaningful(snapshot.selectedProtocol);
  if (!failedProtocol) failedProtocol = meaningful(snapshot.protocol);
  if (!failedProtocol && !candidates.empty()) {
    failedProtocol = meaningful(candidates.front().protocol);
  }
  // Takes the first candidate that differs in server or protocol. If de-1 with amneziawg failed
  // and the list is de-1/amneziawg, de-1/xray.reality, nl-1/amneziawg, the second is picked.
  auto pick = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
    bool sameServer = failedServer && c.serverId == *failedServer;
    bool sameProtocol = failedProtocol && c.protocol == *failedProtocol;
    return !(sameServer && sameProtocol);
  });
  // Without a real alternative the caller gets the original failure, not one about the fallback.
  if (pick == candidates.end()) std::rethrow_exception(firstFailure);
  AttemptOptions fallback;
  fallback.targetOverride = *pick;
  fallback.candidateClass = NetworkDiagnosisCandidateClass::fallback;
  fallback.persistSelection = false;
  // If this attempt fails too, its own failure reaches the caller and the first one is dropped.
  Future<void> second = _connectInner(self, std::move(request), generation, std::move(fallback));
  co_await second;
}

// ---- candidates ---------------------------------------------------------------------------------

Future<std::vector<ResolvedVpnConnectTarget>> VpnConnectionCoordinator::_resolveConnectCandidates(
    Self self, std::optional<runtime::RoutingMode> routingModeOverride,
    std::optional<VpnTransportMode> transportModeOverride) {
  std::string rawPlatform = self->container_.read(clientPlatformProvider);
  // The platform is checked before any session, subscription or catalog work, so an unsupported
  // one fails without side effects.
  std::string platform = normalizedClientPlatform(rawPlatform);
  static const char* const kSupported[] = {"android", "ios", "macos", "windows", "linux"};
  if (std::none_of(std::begin(kSupported), std::end(kSupported),
                   [&](const char* p) { return platform == p; })) {
    throw base::async::StateError("Unsupported VPN client platform: " + platform);
  }

  auto& sessions = self->container_.element(session::sessionControllerProvider).notifier();
  Future<std::optional<session::SessionState>> currentSession =
      sessions.currentOrRefreshingSession();
  std::optional<session::SessionState> state = co_await currentSession;
  // With no current session the provider's own future is awaited, which covers a session that is
  // still loading.
  if (!state) {
    Future<session::SessionState> loaded =
        self->container_.element(session::sessionControllerProvider).future();
    state = co_await loaded;
  }
  // Later code dereferences the access token and session id without checking, so this has to pass
  // again each time state is replaced.
  auto requireSession = [](const std::optional<session::SessionState>& s) {
    if (!s || s->status != session::SessionStatus::authenticated || !s->accessToken ||
        !s->sessionId || base::text::trimSpace(*s->sessionId).empty()) {
      throw session::SessionExpiredException("No authenticated session");
    }
  };
  requireSession(state);

  auto scheduler = self->container_.read(subscription::subscriptionRefreshSchedulerProvider);
  subscription::SubscriptionRefreshOptions forced{true, std::chrono::seconds(30)};
  Future<subscription::SubscriptionRefreshResult> refreshing = scheduler->refreshIfDue(
      *state->accessToken, *state->sessionId, "connect_target_resolution", forced);
  subscription::SubscriptionSnapshot snapshot = (co_await refreshing).snapshot;
  auto blockReason = [](const subscription::SubscriptionSnapshot& s) {
    std::optional<std::string_view> accessReason;
    if (s.runtimeAccess && s.runtimeAccess->reasonCode) accessReason = *s.runtimeAccess->reasonCode;
    return product_truth::customerSubscriptionBlockReason(
        s.canConnect, s.deviceLimitReached(), accessReason,
        subscription::subscriptionStatusName(s.status), s.verified);
  };
  // A verified refusal gets one recovery round: the session is refreshed, checked again, and the
  // subscription is asked for with the new token. An unverified snapshot skips this and goes
  // straight to the final decision below.
  if (snapshot.verified && blockReason(snapshot)) {
    Future<session::SessionState> refreshed = sessions.refresh();
    state = co_await refreshed;
    requireSession(state);
    Future<subscription::SubscriptionRefreshResult> recovering = scheduler->refreshIfDue(
        *state->accessToken, *state->sessionId, "connect_target_recovery", forced);
    snapshot = (co_await recovering).snapshot;
  }
  // Judges whichever snapshot is the latest, so a block that remains after recovery ends the
  // resolution here.
  if (auto reason = blockReason(snapshot)) {
    throw SubscriptionBlockedException(*reason, "Subscription does not allow connection");
  }

  auto catalogRepository = self->container_.read(vpnCatalogRepositoryProvider);
  Future<VpnCatalogSnapshot> fetching =
      catalogRepository->fetchForCurrentSession(std::chrono::seconds(300));
  VpnCatalogSnapshot catalog = co_await fetching;
  Future<VpnSelection> restoring = catalogRepository->restoreSelection();
  VpnSelection selection = co_await restoring;
  auto settingsRepository = self->container_.read(settings::settingsRepositoryProvider);
  Future<settings::SettingsSnapshot> loading = settingsRepository->load();
  settings::SettingsSnapshot settings = co_await loading;
  runtime::RoutingMode routingMode = routingModeOverride.value_or(settings.routingMode);
  Future<std::set<std::string>> capabilitiesLoading =
      base::state::readFuture(self->container_, tunnel::tunnelRuntimeCapabilitiesProvider);
  std::set<std::string> capabilities = co_await capabilitiesLoading;

  VpnConnectCandidateOptions options;
  options.allowXhttpRescue = self->container_.read(managedXhttpRescueEnabledProvider);
  options.nativeRuntimeCapabilities = std::move(capabilities);
  options.transportModeOverride = transportModeOverride;
  std::vector<ResolvedVpnConnectTarget> candidates =
      resolveVpnConnectCandidates(catalog, platform, routingMode, selection, options);
  // Callers rely on this: the list returned is never empty, so front() is valid below and in
  // resolveConnectTarget().
  if (candidates.empty()) throw NoVpnServersAvailableException();

  // The resolver may settle on another routing mode than the stored one, and the setting then
  // follows it. With an override nothing is stored, so a one-time choice does not replace the
  // user's setting.
  if (!routingModeOverride && candidates.front().routingMode != settings.routingMode) {
    Future<void> storing = settingsRepository->setRoutingMode(candidates.front().routingMode);
    co_await storing;
  }
  co_return candidates;
}

Future<ResolvedVpnConnectTarget> VpnConnectionCoordinator::resolveConnectTarget(
    std::optional<runtime::RoutingMode> routingModeOverride,
    std::optional<VpnTransportMode> transportModeOverride) {
  // Runs the full resolution without connecting, with the same side effects: it may refresh the
  // session and subscription and store the routing mode.
  Future<std::vector<ResolvedVpnConnectTarget>> resolving =
      _resolveConnectCandidates(shared_from_this(), routingModeOverride, transportModeOverride);
  std::vector<ResolvedVpnConnectTarget> candidates = co_await resolving;
  co_return candidates.front();
}

Future<bool> VpnConnectionCoordinator::refreshActiveRuntimeIfDue(std::string reason) {
  return controller().refreshActiveRuntimeIfDue(std::move(reason));
}

Future<void> VpnConnectionCoordinator::_ensureForegroundNotificationPermission(Self self) {
  // The answer is ignored and a failure is only printed, so neither a refusal nor an error here
  // stops the connect.
  try {
    Future<ForegroundNotificationPermissionStatus> asking =
        self->_notificationPermissionRequester->ensurePermission();
    co_await asking;
  } catch (...) {
    platform::consolePrint("[NOTIFICATIONS] foreground notification permission preflight failed: " +
                           platform::errorText(std::current_exception()));
  }
}

// ---- provider -----------------------------------------------------------------------------------

const base::state::Provider<std::shared_ptr<VpnConnectionCoordinator>>
    vpnConnectionCoordinatorProvider("vpnConnectionCoordinatorProvider", [](base::state::Ref& ref) {
      std::shared_ptr<tunnel::TunnelHostBridge> bridge = ref.read(tunnel::tunnelHostBridgeProvider);
      auto requester = ref.watch(foregroundNotificationPermissionRequesterProvider);
      auto reporter = ref.watch(networkDiagnosisReporterProvider);
      auto window = ref.read(networkDiagnosisObservationWindowProvider);
      auto coordinator =
          VpnConnectionCoordinator::_internal(ref.container(), requester, reporter, window);
      // The listeners hold only this weak pointer, so an event that arrives after the coordinator
      // is gone does nothing. The dispose callback holds the strong one.
      std::weak_ptr<VpnConnectionCoordinator> weak = coordinator;

      auto snapshots = std::make_shared<base::async::Subscription<TunnelSnapshot>>(
          bridge->snapshots().listen([weak](const TunnelSnapshot& snapshot) {
            if (auto c = weak.lock()) c->_observeTunnelSnapshot(snapshot);
          }));
      // Stays an empty subscription unless the bridge is a HostChannelTunnelBridge, the one type
      // asked here for user disconnects; disposal cancels it in either case.
      auto disconnects = std::make_shared<base::async::Subscription<int64_t>>();
      if (auto* hostChannel = dynamic_cast<tunnel::HostChannelTunnelBridge*>(bridge.get())) {
        *disconnects = hostChannel->userDisconnectRequests().listen([weak](int64_t at) {
          if (auto c = weak.lock()) c->_observeNativeUserDisconnect(at);
        });
      }
      ref.listen(
          session::sessionControllerProvider,
          [weak](const std::optional<base::state::AsyncValue<session::SessionState>>& previous,
                 const base::state::AsyncValue<session::SessionState>& next) {
            auto c = weak.lock();
            if (!c) return;
            // Loading without a value says nothing about the session yet. Without this return it
            // would look like a sign-out and cancel the arming.
            if (next.isLoading() && !next.hasValue()) return;
            const session::SessionState* now = next.valueOrNull();
            const session::SessionState* before = previous ? previous->valueOrNull() : nullptr;
            // Arming is cancelled on sign-out and on a new session id: s1 to s2 cancels, as does
            // no session to s1, while an update within s1 leaves it alone.
            bool authenticated =
                now != nullptr && now->status == session::SessionStatus::authenticated;
            bool changedSession =
                authenticated && (before == nullptr || before->sessionId != now->sessionId);
            if (!authenticated || changedSession) c->_cancelAutoConnectArming();
          });
      // The streams are cancelled before _dispose(), so they stop feeding the coordinator before
      // its timer and pending state are cleared.
      ref.onDispose([snapshots, disconnects, coordinator] {
        snapshots->cancel();
        disconnects->cancel();
        coordinator->_dispose();
      });
      return coordinator;
    });

}  // namespace clientcore::vpn
