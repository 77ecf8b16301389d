#pragma once

// The client's settings store: every preference is one text under its own key in the secure
// vault, read afresh by every load (no file, no cache). Reading is lenient: a missing or
// malformed value gives the setting's default and stays stored; only a vault failure is raised.

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/network/network_trust_policy.h"
#include "client/src/core/runtime/app_split_tunnel_config.h"
#include "client/src/core/runtime/local_site_rules.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/features/settings/data/network_auto_connect_suppression.h"
#include "client/src/features/settings/data/settings_snapshot.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::settings {

class SettingsRepository {
 public:
  // runningVersion settles the updater progress after a relaunch; the client's own by default.
  explicit SettingsRepository(std::shared_ptr<secure_storage::SecureVault> vault,
                              std::string runningVersion = "");

  // Seventeen reads one after another (eighteen with the legacy kill-switch key), plus the
  // write-back of a reconciled updater state. Any vault failure fails the whole load.
  base::async::Future<SettingsSnapshot> load();

  base::async::Future<bool> readAutoConnectEnabled();
  base::async::Future<bool> readDiagnosticsConsent();
  base::async::Future<network::NetworkTrustPolicy> loadNetworkTrustPolicy();
  base::async::Future<bool> isAutoConnectArmed();
  base::async::Future<bool> isDiagnosticsCleanupPending();
  // None when nothing is stored; unreadable text gives the empty record, which blocks every
  // network.
  base::async::Future<std::optional<NetworkAutoConnectSuppression>>
  loadNetworkAutoConnectSuppression();

  base::async::Future<void> setKillSwitch(KillSwitchMode mode);
  base::async::Future<void> setKillSwitchEnabled(bool enabled);
  base::async::Future<void> setAllowLanAccess(bool allow);
  base::async::Future<void> setRoutingMode(runtime::RoutingMode mode);
  base::async::Future<void> setAppSplitTunnel(runtime::AppSplitTunnelConfig config);
  base::async::Future<void> setLocalSiteRules(const runtime::LocalSiteRules& rules);
  base::async::Future<void> setLaunchOnStartup(bool enabled);
  base::async::Future<void> setStartMinimized(bool enabled);
  base::async::Future<void> setDesktopCloseAction(DesktopCloseAction action);
  // Switching off also disarms auto-connect, after the flag is stored.
  base::async::Future<void> setAutoConnect(bool enabled);
  base::async::Future<void> setPushNotifications(bool enabled);
  base::async::Future<void> setReminder(bool enabled);
  // Only ever clears the consent.
  base::async::Future<void> setDiagnosticsConsent();
  base::async::Future<void> setDiagnosticsCleanupPending(bool pending);
  base::async::Future<void> markAutoConnectArmed();
  base::async::Future<void> clearAutoConnectArmed();
  base::async::Future<void> setNetworkAutoConnectSuppression(
      const NetworkAutoConnectSuppression& record);
  base::async::Future<void> clearNetworkAutoConnectSuppression();
  base::async::Future<void> setDesktopUpdaterState(const DesktopUpdaterUxState& state);

  // Only the exact text "true" is true; an absent key gives the default.
  base::async::Future<bool> _readBool(std::string key, bool defaultValue = false);
  base::async::Future<void> _writeBool(std::string key, bool value);

 private:
  static base::async::Future<SettingsSnapshot> loadFrom(
      std::shared_ptr<secure_storage::SecureVault> vault, std::string runningVersion);
  static base::async::Future<bool> readBoolFrom(std::shared_ptr<secure_storage::SecureVault> vault,
                                                std::string key, bool defaultValue);
  static base::async::Future<void> setAutoConnectOn(
      std::shared_ptr<secure_storage::SecureVault> vault, bool enabled);

  std::shared_ptr<secure_storage::SecureVault> vault_;
  std::string runningVersion_;
};

// The repository over the app's vault; a new vault gives a new repository.
extern const base::state::Provider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider;

}  // namespace clientcore::settings
