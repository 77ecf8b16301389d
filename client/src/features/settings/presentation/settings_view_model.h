#pragma once

// The state behind the Settings tab: the settings as one snapshot, a loading flag and at most
// one error. Every change is shown at once, then stored, then its side action runs; what a
// failure undoes is fixed per setting. The view model never reaches the tunnel, the daemon or
// the service itself: the side actions are handed in by its provider.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/async/future.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/settings/data/settings_snapshot.h"
#include "client/src/features/settings/presentation/settings_error.h"

namespace clientcore::settings {

// The side actions; an empty one counts as done at once.
struct SettingsViewModelActions {
  std::function<base::async::Future<void>(bool)> onKillSwitchChanged;
  std::function<base::async::Future<void>(runtime::RoutingMode)> onRoutingModeChanged;
  std::function<base::async::Future<void>(runtime::AppSplitTunnelConfig)> onAppSplitTunnelChanged;
  std::function<base::async::Future<void>()> onSiteRulesChanged;
  std::function<base::async::Future<void>(bool)> onLanAccessChanged;
  std::function<base::async::Future<void>(bool)> onPushNotificationsChanged;
  std::function<base::async::Future<void>(bool)> onLaunchOnStartupChanged;
  std::function<base::async::Future<void>(bool)> onAutoConnectChanged;
  std::function<base::async::Future<void>(bool)> onDiagnosticsConsentChanged;
  std::function<base::async::Future<void>()> onSignOut;
};

class SettingsViewModel : public std::enable_shared_from_this<SettingsViewModel> {
 public:
  template <typename T>
  using Future = base::async::Future<T>;

  static std::shared_ptr<SettingsViewModel> create(std::shared_ptr<SettingsRepository> repository,
                                                   SettingsViewModelActions actions = {});
  SettingsViewModel(const SettingsViewModel&) = delete;
  SettingsViewModel& operator=(const SettingsViewModel&) = delete;

  // ---- Notifier
  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);

  // ---- State
  const SettingsSnapshot& snapshot() const { return snapshot_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<SettingsError>& error() const { return error_; }
  bool diagnosticsCleanupPending() const { return diagnosticsCleanupPending_; }
  bool disposed() const { return _disposed; }

  // ---- Operations: none of them fails; a failure ends in error().
  Future<void> load();
  Future<void> setReminder(bool value);
  Future<void> setStartMinimized(bool value);
  Future<void> setDesktopCloseAction(DesktopCloseAction value);
  Future<void> setDesktopUpdaterState(DesktopUpdaterUxState value);
  Future<void> setKillSwitchEnabled(bool value);
  Future<void> setLaunchOnStartup(bool value);
  Future<void> setAutoConnect(bool value);
  Future<void> setAllowLanAccess(bool value);
  Future<void> setRoutingMode(runtime::RoutingMode value);
  Future<void> setAppSplitTunnel(runtime::AppSplitTunnelConfig value);
  Future<void> setLocalSiteRules(runtime::LocalSiteRules value);
  Future<void> setPushNotifications(bool value);
  Future<void> signOut();
  void clearError();
  void dispose();

  Future<void> _completeDiagnosticsCleanup();
  void _safeNotifyListeners();

 private:
  SettingsViewModel(std::shared_ptr<SettingsRepository> repository,
                    SettingsViewModelActions actions);
  // Shows the new snapshot and clears the error; every setter begins with it.
  void show(SettingsSnapshot next);
  void fail(SettingsError error);

  static Future<void> loadOf(std::shared_ptr<SettingsViewModel> self);
  static Future<void> cleanupOf(std::shared_ptr<SettingsViewModel> self);
  template <typename T>
  static Future<void> persistOnly(std::shared_ptr<SettingsViewModel> self, T old,
                                  std::function<Future<void>()> write,
                                  std::function<void(SettingsSnapshot&, const T&)> assign,
                                  std::optional<SettingsError> onFailure);
  static Future<void> killSwitchOf(std::shared_ptr<SettingsViewModel> self, bool value,
                                   KillSwitchMode old);
  static Future<void> launchOnStartupOf(std::shared_ptr<SettingsViewModel> self, bool value);
  static Future<void> autoConnectOf(std::shared_ptr<SettingsViewModel> self, bool value);
  // Write, then act; a failed write puts the old snapshot value back, a failed action keeps it.
  static Future<void> persistThenAct(std::shared_ptr<SettingsViewModel> self,
                                     std::function<Future<void>()> write,
                                     std::function<void(SettingsSnapshot&)> restoreOld,
                                     SettingsError writeError, std::function<Future<void>()> act,
                                     std::function<SettingsError(std::exception_ptr)> actError);
  static Future<void> signOutOf(std::shared_ptr<SettingsViewModel> self);

  std::shared_ptr<SettingsRepository> repository_;
  SettingsViewModelActions actions_;
  SettingsSnapshot snapshot_;
  bool isLoading_ = true;
  std::optional<SettingsError> error_;
  bool diagnosticsCleanupPending_ = false;
  bool _diagnosticsCleanupInFlight = false;
  bool _disposed = false;
  std::map<uint64_t, std::function<void()>> listeners_;
  uint64_t nextListener_ = 0;
};

// What setAppSplitTunnel compares, shows and stores: the rules as the store keeps them.
runtime::AppSplitTunnelConfig normalizedStoredAppSplitTunnel(
    const runtime::AppSplitTunnelConfig& config);

}  // namespace clientcore::settings
