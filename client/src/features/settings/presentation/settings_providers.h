#pragma once

// The Settings tab's providers: the view model with its ten side actions, the rule that decides
// whether a settings change reconnects the tunnel, whether the catalog offers the Fast protocol,
// and the protocol preference with its serialised changes.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "client/src/core/runtime/app_split_tunnel_config.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/settings/presentation/settings_view_model.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"
#include "client/src/features/vpn/data/vpn_selection.h"

namespace clientcore::vpn {
class VpnCatalogRepository;
}

namespace clientcore::settings {

using BoolAction = std::function<base::async::Future<void>(bool)>;
using PlainAction = std::function<base::async::Future<void>()>;

// ---- The reconnect rule

// False for idle, permissionRequired, disconnecting and blocked; true for every other phase.
bool _canReconnectSnapshot(const tunnel::TunnelSnapshot& snapshot);
// A host snapshot read within 500 ms that may reconnect; a slow or failing read answers no.
base::async::Future<bool> _hasReconnectableTunnel(std::shared_ptr<tunnel::TunnelHostBridge> bridge);
// Runs reconnect when the tunnel is reconnectable; its failure propagates. Otherwise the change
// is only saved and applies at the next connect.
base::async::Future<void> _reconnectActiveTunnelAfterSettingsChangeIfNeeded(
    std::shared_ptr<tunnel::TunnelHostBridge> bridge, PlainAction reconnect);
// Only phase connected, read within 500 ms, answers yes.
base::async::Future<bool> _hasHealthyConnectedTunnel(
    std::shared_ptr<tunnel::TunnelHostBridge> bridge);

// The kill-switch action over a bridge: reconnects in the reconnectable phases, sends the switch
// to the host while idle, and fails with "kill_switch_tunnel_not_ready" otherwise.
base::async::Future<void> applyKillSwitchChange(std::shared_ptr<tunnel::TunnelHostBridge> bridge,
                                                PlainAction reconnect, bool enabled);

// The routing action: smart routing with a saved Fast preference fails where Fast needs full
// routing, before any reconnect; otherwise the reconnect rule.
base::async::Future<void> applyRoutingModeChange(
    runtime::RoutingMode mode, std::string platform,
    std::function<base::async::Future<vpn::VpnSelection>()> restoreSelection,
    PlainAction reconnectIfNeeded);
// The auto-connect action: the trust controller's switch, then, when on over a healthy connected
// tunnel, the armed mark.
base::async::Future<void> applyAutoConnectChange(
    bool enabled, std::function<base::async::Future<void>(bool)> setAutoConnectEnabled,
    std::shared_ptr<tunnel::TunnelHostBridge> bridge, PlainAction markArmed);

// ---- Fast availability

// Whether the catalog has a Fast candidate for the platform with full routing.
bool catalogOffersFastProtocol(const std::optional<vpn::VpnCatalogSnapshot>& catalog,
                               std::string_view platform);

// ---- Providers

extern const base::state::Provider<BoolAction> killSwitchCallbackProvider;
extern const base::state::Provider<std::function<base::async::Future<void>(runtime::RoutingMode)>>
    routingModeChangedCallbackProvider;
extern const base::state::Provider<
    std::function<base::async::Future<void>(runtime::AppSplitTunnelConfig)>>
    appSplitTunnelChangedCallbackProvider;
extern const base::state::Provider<BoolAction> lanAccessChangedCallbackProvider;
extern const base::state::Provider<PlainAction> settingsReconnectProvider;
extern const base::state::Provider<BoolAction> pushNotificationsChangedCallbackProvider;
extern const base::state::Provider<BoolAction> launchOnStartupChangedCallbackProvider;
extern const base::state::Provider<BoolAction> autoConnectChangedCallbackProvider;
extern const base::state::Provider<BoolAction> diagnosticsConsentChangedCallbackProvider;
extern const base::state::Provider<PlainAction> signOutCallbackProvider;

// Lives until its provider rebuilds or the container goes; disposed then.
extern const base::state::Provider<std::shared_ptr<SettingsViewModel>> settingsViewModelProvider;

extern const base::state::Provider<bool> fastProtocolAvailableProvider;

// The protocol preference saved with the catalog selection. Changes run one after another.
class ProtocolPreferenceNotifier final
    : public base::state::AsyncNotifier<vpn::VpnProtocolPreference>,
      public std::enable_shared_from_this<ProtocolPreferenceNotifier> {
 public:
  base::async::Future<vpn::VpnProtocolPreference> build(base::state::Ref& ref) override;
  // Fails with ManagedFastSmartRoutingUnsupported when Fast would need full routing and that is
  // not confirmed; with confirmFullTunnel, routing goes to full tunnel before Fast is saved.
  base::async::Future<void> setPreference(vpn::VpnProtocolPreference preference,
                                          bool confirmFullTunnel = false);

 private:
  // What one call captured when it was made.
  struct PreferenceChange {
    vpn::VpnProtocolPreference preference = vpn::VpnProtocolPreference::automatic;
    bool confirmFullTunnel = false;
    base::state::ProviderContainer* container = nullptr;
    std::function<void()> guard;
    std::shared_ptr<vpn::VpnCatalogRepository> catalog;
    std::shared_ptr<SettingsRepository> settings;
    std::string platform;
    PlainAction reconnect;
  };
  static base::async::Future<void> applyPreference(std::weak_ptr<ProtocolPreferenceNotifier> weak,
                                                   PreferenceChange change);

  base::async::SerialQueue chain_;
  base::state::ProviderContainer* container_ = nullptr;
};

extern const base::state::AsyncNotifierProvider<ProtocolPreferenceNotifier>
    protocolPreferenceProvider;

}  // namespace clientcore::settings
