/*
 * Connects changes on the Settings screen to the parts that must act on them: the tunnel, the
 * connection coordinator, the catalog, the session, notifications and diagnostics. Small providers
 * build one action each, and settingsViewModelProvider gathers them into the view model. Most
 * tunnel-related actions end in one shared rule, which reads the host's phase and reconnects only
 * if there is a tunnel to renew. The protocol preference takes its own path through a notifier,
 * which saves the choice, undoes a routing change if the save fails, publishes the result and then
 * reconnects.
 */
#include "client/src/features/settings/presentation/settings_providers.h"

#include <exception>
#include <utility>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/diagnostics/remote_observability_sink.h"
#include "client/src/features/notifications/application/push_notification_sync.h"
#include "client/src/features/product_truth/providers/customer_state_providers.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/application/network_trust.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"
#include "client/src/features/vpn/application/vpn_preference_revision_bus.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using base::state::ProviderContainer;
using base::state::Ref;
using tunnel::TunnelHostBridge;
using tunnel::TunnelPhase;

// The coordinator is read when the action runs, not when it is built.
PlainAction coordinatorReconnect(ProviderContainer* container) {
  // The action holds a plain pointer, so the container must outlive it.
  return
      [container] { return container->read(vpn::vpnConnectionCoordinatorProvider)->reconnect(); };
}

// The bridge, too, is looked up at each run, so an action kept for a long time still asks the
// current bridge for the phase.
PlainAction reconnectIfNeededIn(ProviderContainer* container) {
  return [container] {
    return _reconnectActiveTunnelAfterSettingsChangeIfNeeded(
        container->read(tunnel::tunnelHostBridgeProvider), coordinatorReconnect(container));
  };
}

Future<void> routingModeChange(ProviderContainer* container, runtime::RoutingMode mode) {
  auto catalog = container->read(vpn::vpnCatalogRepositoryProvider);
  // The lambda holds its own reference to the catalog, which keeps the repository alive while the
  // change is suspended.
  return applyRoutingModeChange(
      mode, container->read(clientcore::clientPlatformProvider),
      [catalog] { return catalog->restoreSelection(); }, reconnectIfNeededIn(container));
}

Future<void> autoConnectChange(ProviderContainer* container, bool enabled) {
  auto& trust = container->element(networkTrustPolicyProvider).notifier();
  // A shared pointer to the notifier goes into the action, so the controller stays alive until the
  // asynchronous change has finished with it.
  auto controller = std::static_pointer_cast<NetworkTrustController>(trust.shared_from_this());
  auto settings = container->read(settingsRepositoryProvider);
  return applyAutoConnectChange(
      enabled, [controller](bool on) { return controller->setAutoConnectEnabled(on); },
      container->read(tunnel::tunnelHostBridgeProvider),
      [settings] { return settings->markAutoConnectArmed(); });
}

Future<vpn::VpnProtocolPreference> preferenceOf(Future<vpn::VpnSelection> restoring) {
  const vpn::VpnSelection selection = co_await restoring;
  co_return selection.protocolPreference;
}

}  // namespace

// ---- The reconnect rule

bool _canReconnectSnapshot(const tunnel::TunnelSnapshot& snapshot) {
  // Lists the phases with nothing to renew, and lets the rest through. Connected counts as
  // reconnectable, but so does a phase still on its way there, and so would a phase added to the
  // enum later unless it is listed here.
  switch (snapshot.phase) {
    case TunnelPhase::idle:
    case TunnelPhase::permissionRequired:
    case TunnelPhase::disconnecting:
    case TunnelPhase::blocked:
      return false;
    default:
      return true;
  }
}

// A failed read counts as no tunnel. The callers have a setting to apply at the next connect
// anyway, so an unreachable host must not turn their change into an error.
Future<bool> _hasReconnectableTunnel(std::shared_ptr<TunnelHostBridge> bridge) {
  try {
    Future<tunnel::TunnelSnapshot> reading = tunnel::readHostSnapshot(*bridge);
    const tunnel::TunnelSnapshot snapshot = co_await reading;
    co_return _canReconnectSnapshot(snapshot);
  } catch (...) {
    co_return false;
  }
}

Future<void> _reconnectActiveTunnelAfterSettingsChangeIfNeeded(
    std::shared_ptr<TunnelHostBridge> bridge, PlainAction reconnect) {
  Future<bool> answering = _hasReconnectableTunnel(std::move(bridge));
  if (!(co_await answering)) co_return;
  // This runs outside the try block of the check above, so a failing reconnect does reach the
  // caller, unlike a failing snapshot read.
  Future<void> reconnecting = reconnect();
  co_await reconnecting;
}

// Stricter than _canReconnectSnapshot: only the connected phase passes, so a tunnel that is still
// coming up does not count.
Future<bool> _hasHealthyConnectedTunnel(std::shared_ptr<TunnelHostBridge> bridge) {
  try {
    Future<tunnel::TunnelSnapshot> reading = tunnel::readHostSnapshot(*bridge);
    const tunnel::TunnelSnapshot snapshot = co_await reading;
    co_return snapshot.phase == TunnelPhase::connected;
  } catch (...) {
    co_return false;
  }
}

Future<void> applyKillSwitchChange(std::shared_ptr<TunnelHostBridge> bridge, PlainAction reconnect,
                                   bool enabled) {
  // A slow or failing read fails the change, so the switch rolls back.
  Future<tunnel::TunnelSnapshot> reading = tunnel::readHostSnapshot(*bridge);
  const tunnel::TunnelSnapshot snapshot = co_await reading;
  // The phase picks one of three outcomes. Connected reconnects and sends nothing directly; idle
  // sends the flag to the host; blocked, permissionRequired and disconnecting do neither and end
  // in the StateError below.
  if (_canReconnectSnapshot(snapshot)) {
    // The new mode reaches the daemon with the next handoff.
    Future<void> reconnecting = reconnect();
    co_await reconnecting;
    co_return;
  }
  if (snapshot.phase != TunnelPhase::idle) {
    throw base::async::StateError("kill_switch_tunnel_not_ready");
  }
  Future<void> sending = bridge->setKillSwitchEnabled(enabled);
  co_await sending;
}

Future<void> applyRoutingModeChange(runtime::RoutingMode mode, std::string platform,
                                    std::function<Future<vpn::VpnSelection>()> restoreSelection,
                                    PlainAction reconnectIfNeeded) {
  // The check comes before the reconnect, so a refused mode leaves the running tunnel alone. Full
  // tunnel fits every protocol preference here, so for it the saved selection is not even read.
  if (mode == runtime::RoutingMode::smartTunnel) {
    Future<vpn::VpnSelection> restoring = restoreSelection();
    const vpn::VpnSelection selection = co_await restoring;
    if (selection.protocolPreference == vpn::VpnProtocolPreference::fast &&
        vpn::managedFastRequiresFullTunnel(platform)) {
      throw vpn::ManagedFastSmartRoutingUnsupported();
    }
  }
  Future<void> reconnecting = reconnectIfNeeded();
  co_await reconnecting;
}

Future<void> applyAutoConnectChange(bool enabled,
                                    std::function<Future<void>(bool)> setAutoConnectEnabled,
                                    std::shared_ptr<TunnelHostBridge> bridge,
                                    PlainAction markArmed) {
  // The new setting goes first, and if it fails nothing is armed. Turning auto-connect off ends
  // there. Turning it on also calls markArmed, but only when the tunnel is connected at this
  // moment; an unreadable snapshot skips that step without failing the change.
  Future<void> setting = setAutoConnectEnabled(enabled);
  co_await setting;
  if (!enabled) co_return;
  Future<bool> healthy = _hasHealthyConnectedTunnel(std::move(bridge));
  if (!(co_await healthy)) co_return;
  Future<void> arming = markArmed();
  co_await arming;
}

// ---- Fast availability

bool catalogOffersFastProtocol(const std::optional<vpn::VpnCatalogSnapshot>& catalog,
                               std::string_view platform) {
  // A catalog that has not arrived means no Fast, so the option stays unavailable until there is
  // proof of it.
  if (!catalog) return false;
  if (!vpn::supportsFastTransportForClientPlatform(platform)) return false;
  // The probe uses a made-up selection of Fast with full tunnel, not the user's own settings. The
  // answer therefore says what the catalog can offer on this platform, whatever routing mode is
  // saved.
  vpn::VpnSelection selection;
  selection.protocolPreference = vpn::VpnProtocolPreference::fast;
  try {
    for (const auto& candidate : vpn::resolveVpnConnectCandidates(
             *catalog, platform, runtime::RoutingMode::fullTunnel, selection)) {
      // A list with entries is not enough: at least one candidate must itself use the fast
      // transport.
      if (candidate.transportMode == vpn::VpnTransportMode::fast) return true;
    }
  } catch (const product_truth::CustomerConnectFailureException&) {
    return false;
  }
  return false;
}

// ---- Providers

const base::state::Provider<BoolAction> killSwitchCallbackProvider(
    "killSwitchCallbackProvider", [](Ref& ref) -> BoolAction {
      // The bridge is the one watched here; a new bridge builds a new action.
      auto bridge = ref.watch(tunnel::tunnelHostBridgeProvider);
      ProviderContainer* container = &ref.container();
      return [bridge, container](bool enabled) {
        return applyKillSwitchChange(bridge, coordinatorReconnect(container), enabled);
      };
    });

const base::state::Provider<std::function<Future<void>(runtime::RoutingMode)>>
    routingModeChangedCallbackProvider(
        "routingModeChangedCallbackProvider",
        [](Ref& ref) -> std::function<Future<void>(runtime::RoutingMode)> {
          // Nothing is watched here; routingModeChange reads what it needs on each call. A change
          // of catalog or platform therefore does not rebuild this action, nor the view model that
          // watches it.
          ProviderContainer* container = &ref.container();
          return
              [container](runtime::RoutingMode mode) { return routingModeChange(container, mode); };
        });

const base::state::Provider<std::function<Future<void>(runtime::AppSplitTunnelConfig)>>
    appSplitTunnelChangedCallbackProvider(
        "appSplitTunnelChangedCallbackProvider",
        [](Ref& ref) -> std::function<Future<void>(runtime::AppSplitTunnelConfig)> {
          PlainAction reconnect = reconnectIfNeededIn(&ref.container());
          // The new config is dropped: this callback only signals that a change happened, and the
          // same reconnect rule runs whatever the config holds.
          return [reconnect](runtime::AppSplitTunnelConfig) { return reconnect(); };
        });

const base::state::Provider<BoolAction> lanAccessChangedCallbackProvider(
    "lanAccessChangedCallbackProvider", [](Ref& ref) -> BoolAction {
      PlainAction reconnect = reconnectIfNeededIn(&ref.container());
      return [reconnect](bool) { return reconnect(); };
    });

const base::state::Provider<PlainAction> settingsReconnectProvider("settingsReconnectProvider",
                                                                   [](Ref& ref) -> PlainAction {
                                                                     return reconnectIfNeededIn(
                                                                         &ref.container());
                                                                   });

const base::state::Provider<BoolAction> pushNotificationsChangedCallbackProvider(
    "pushNotificationsChangedCallbackProvider", [](Ref& ref) -> BoolAction {
      ProviderContainer* container = &ref.container();
      // The flag is ignored, so switching notifications on and switching them off both lead to the
      // same sync.
      return [container](bool) {
        return container->read(notifications::pushNotificationSyncControllerProvider)->syncNow();
      };
    });

const base::state::Provider<BoolAction> launchOnStartupChangedCallbackProvider(
    "launchOnStartupChangedCallbackProvider", [](Ref&) -> BoolAction {
      // Only the macOS and Windows builds register the app at login; elsewhere the setting is
      // only stored.
      return [](bool) { return Future<void>::ready(); };
    });

const base::state::Provider<BoolAction> autoConnectChangedCallbackProvider(
    "autoConnectChangedCallbackProvider", [](Ref& ref) -> BoolAction {
      ProviderContainer* container = &ref.container();
      return [container](bool enabled) { return autoConnectChange(container, enabled); };
    });

const base::state::Provider<BoolAction> diagnosticsConsentChangedCallbackProvider(
    "diagnosticsConsentChangedCallbackProvider", [](Ref& ref) -> BoolAction {
      ProviderContainer* container = &ref.container();
      return [container](bool consent) {
        auto sink = container->read(diagnostics::remoteObservabilitySinkProvider);
        // Without a sink there is nothing to send or clear, and the change counts as done.
        // Otherwise consent sends what is pending, and withdrawn consent discards it.
        if (!sink) return Future<void>::ready();
        return consent ? sink->flush() : sink->clearPending();
      };
    });

const base::state::Provider<PlainAction> signOutCallbackProvider(
    "signOutCallbackProvider", [](Ref& ref) -> PlainAction {
      // The controller itself, not its state: a token refresh must not rebuild the view model.
      auto controller = std::static_pointer_cast<session::SessionController>(
          ref.readNotifier(session::sessionControllerProvider).shared_from_this());
      return [controller] { return controller->logout(); };
    });

const base::state::Provider<std::shared_ptr<SettingsViewModel>> settingsViewModelProvider(
    "settingsViewModelProvider", [](Ref& ref) {
      SettingsViewModelActions actions;
      // Each action is watched, so when one of them is rebuilt, as the kill switch action is for a
      // new bridge, a new view model is created with it and the old one is disposed.
      actions.onKillSwitchChanged = ref.watch(killSwitchCallbackProvider);
      actions.onRoutingModeChanged = ref.watch(routingModeChangedCallbackProvider);
      actions.onAppSplitTunnelChanged = ref.watch(appSplitTunnelChangedCallbackProvider);
      actions.onSiteRulesChanged = ref.watch(settingsReconnectProvider);
      actions.onLanAccessChanged = ref.watch(lanAccessChangedCallbackProvider);
      actions.onPushNotificationsChanged = ref.watch(pushNotificationsChangedCallbackProvider);
      actions.onLaunchOnStartupChanged = ref.watch(launchOnStartupChangedCallbackProvider);
      actions.onAutoConnectChanged = ref.watch(autoConnectChangedCallbackProvider);
      actions.onDiagnosticsConsentChanged = ref.watch(diagnosticsConsentChangedCallbackProvider);
      actions.onSignOut = ref.watch(signOutCallbackProvider);
      auto viewModel =
          SettingsViewModel::create(ref.watch(settingsRepositoryProvider), std::move(actions));
      // The callback's copy of the pointer keeps the view model alive until the provider is
      // disposed or rebuilt, even if no screen holds it.
      ref.onDispose([viewModel] { viewModel->dispose(); });
      return viewModel;
    });

const base::state::Provider<bool> fastProtocolAvailableProvider(
    "fastProtocolAvailableProvider", [](Ref& ref) {
      const auto catalog = ref.watch(product_truth::customerServiceCatalogProvider);
      const std::string platform = ref.watch(clientcore::clientPlatformProvider);
      // While the catalog is loading or has failed, any value it still carries is ignored. The
      // result is then false, and Fast can become available once a load succeeds.
      const auto* current =
          catalog.isLoading() || catalog.hasError() ? nullptr : catalog.valueOrNull();
      return catalogOffersFastProtocol(current ? *current : std::nullopt, platform);
    });

// ---- The protocol preference

Future<vpn::VpnProtocolPreference> ProtocolPreferenceNotifier::build(Ref& ref) {
  // Watching the revision makes a published preference change run build again, which reads the
  // saved selection afresh. This is also how the notifier learns of changes made elsewhere.
  ref.watch(vpn::vpnPreferenceRevisionStreamProvider);
  auto catalog = ref.watch(vpn::vpnCatalogRepositoryProvider);
  container_ = &ref.container();
  return preferenceOf(catalog->restoreSelection());
}

// Needs build to have run, since that sets container_. The repositories, the platform and the
// session guard are collected at the call, not when the queue reaches the change, so a change that
// has waited is still checked against the session it was asked for in. A failure while collecting
// comes back as a failed future, so callers have one place to handle errors.
Future<void> ProtocolPreferenceNotifier::setPreference(vpn::VpnProtocolPreference preference,
                                                       bool confirmFullTunnel) {
  PreferenceChange change;
  change.preference = preference;
  change.confirmFullTunnel = confirmFullTunnel;
  try {
    ProviderContainer& container = *container_;
    change.container = container_;
    auto catalog = container.read(vpn::vpnCatalogRepositoryProvider);
    change.guard = catalog->captureSessionGuard();
    change.catalog = catalog;
    change.settings = container.read(settingsRepositoryProvider);
    change.platform = container.read(clientcore::clientPlatformProvider);
    change.reconnect = container.read(settingsReconnectProvider);
  } catch (...) {
    return Future<void>::failed(std::current_exception());
  }
  // The queued work holds a weak pointer, so a waiting change does not keep a discarded notifier
  // alive. It also takes its own copy of the change, which stays valid across every suspension.
  std::weak_ptr<ProtocolPreferenceNotifier> weak = weak_from_this();
  return chain_.enqueue<void>([weak, change] { return applyPreference(weak, change); });
}

// The notifier lives as long as its provider's state: once the container lets it go, the change
// ends without touching state.
Future<void> ProtocolPreferenceNotifier::applyPreference(
    std::weak_ptr<ProtocolPreferenceNotifier> weak, PreferenceChange change) {
  {
    // Waits for the initial load, so that its late result cannot overwrite the value set further
    // down. The strong reference is dropped before the wait; holding it would keep the notifier
    // alive for as long as the load takes. If the load failed, the change fails too, with nothing
    // written.
    auto self = weak.lock();
    if (!self) throw vpn::VpnCatalogOperationCancelled();
    Future<vpn::VpnProtocolPreference> built = self->future();
    self.reset();
    co_await built;
  }

  // The guard runs on both sides of the load because the session may change during the wait. If it
  // throws at either point, nothing has been saved and there is nothing to undo.
  change.guard();
  Future<SettingsSnapshot> loading = change.settings->load();
  const SettingsSnapshot snapshot = co_await loading;
  change.guard();

  // True only when saving Fast would clash with the stored mode. On a platform that requires full
  // tunnel, Fast with smartTunnel stored gives true; Fast with fullTunnel stored gives false, and
  // neither a confirmation nor a routing write follows.
  const bool needsFullRouting = change.preference == vpn::VpnProtocolPreference::fast &&
                                vpn::managedFastRequiresFullTunnel(change.platform) &&
                                snapshot.routingMode == runtime::RoutingMode::smartTunnel;
  // Thrown before the first write, so the caller can ask the user and call again with
  // confirmFullTunnel set.
  if (needsFullRouting && !change.confirmFullTunnel) {
    throw vpn::ManagedFastSmartRoutingUnsupported();
  }
  // Routing is switched before the protocol is saved, so Fast is not stored next to Smart routing
  // even for a moment. If this write fails, the protocol stays as it was.
  if (needsFullRouting) {
    Future<void> routing = change.settings->setRoutingMode(runtime::RoutingMode::fullTunnel);
    co_await routing;
  }

  // The failure is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the rollback has to wait for a write.
  std::exception_ptr saveFailure;
  try {
    change.guard();
    Future<void> saving = change.catalog->persistProtocolPreference(change.preference);
    co_await saving;
    change.guard();
  } catch (...) {
    saveFailure = std::current_exception();
  }
  if (saveFailure) {
    // Only a routing mode changed by this call is put back, which here means smartTunnel again.
    // For other changes routing was not touched.
    if (needsFullRouting) {
      try {
        Future<void> restoring = change.settings->setRoutingMode(snapshot.routingMode);
        co_await restoring;
      } catch (...) {  // the save's own failure is the one the caller hears of
      }
    }
    std::rethrow_exception(saveFailure);
  }

  {
    // If the notifier is gone by now, the preference stays saved, but no state is set, no revision
    // is published and no reconnect follows. The strong reference covers just this block, which
    // has no suspension in it, and is released before the reconnect.
    auto self = weak.lock();
    if (!self) co_return;
    self->setState(base::state::AsyncValue<vpn::VpnProtocolPreference>::data(change.preference));
    vpn::publishVpnPreferenceRevision(*change.container);
  }
  try {
    Future<void> reconnecting = change.reconnect();
    co_await reconnecting;
  } catch (...) {  // the change is saved; it applies at the next connect
  }
}

const base::state::AsyncNotifierProvider<ProtocolPreferenceNotifier> protocolPreferenceProvider(
    "protocolPreferenceProvider");

}  // namespace clientcore::settings
