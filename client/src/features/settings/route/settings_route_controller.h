#pragma once

// The Settings route page's logic without a widget: the recovery dispatcher of the customer-state
// row, every action that leaves the Settings screen (web pages with their clipboard fallback,
// navigation, the tunnel, the location picker, the protocol preference, ad blocking), the update
// check of Settings and the About sheet's states. It reads the application through one seam and
// shows things through the page.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/home/location/managed_location_picker_flow.h"
#include "client/src/features/home/route/home_route_actions.h"
#include "client/src/features/product_truth/canonical_customer_state.h"
#include "client/src/features/product_truth/customer_recovery_dispatcher.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/settings/presentation/settings_view_model.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"

namespace clientcore::settings {

inline constexpr char kSettingsDiagnosticsLocation[] = "/settings/diagnostics";
inline constexpr std::chrono::milliseconds kSettingsLinkCopiedSnackBar{3000};
inline constexpr std::chrono::milliseconds kSettingsNoUpdatesSnackBar{3000};
inline constexpr std::chrono::milliseconds kSettingsDefaultSnackBar{4000};
inline constexpr char kSettingsUpdateCheckSource[] = "shell_menu_update";

// What the page reads and runs outside itself.
class SettingsRouteSources {
 public:
  template <typename T>
  using Future = base::async::Future<T>;
  virtual ~SettingsRouteSources() = default;

  virtual std::string webBase() = 0;
  virtual std::string platform() = 0;
  virtual std::optional<session::SessionState> session() = 0;
  // The session controller's next value.
  virtual Future<std::optional<session::SessionState>> awaitSession() = 0;
  virtual Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) = 0;
  virtual Future<account::AccountSnapshot> refreshAccount(std::string accessToken,
                                                          std::string sessionId) = 0;
  virtual std::optional<product_truth::CompiledClientProductContract> productContract() = 0;
  virtual std::optional<tunnel::TunnelSnapshot> tunnelSnapshot() = 0;
  virtual std::optional<product_truth::CanonicalCustomerState> customerState() = 0;
  virtual Future<void> connect() = 0;
  virtual Future<void> reconnect() = 0;
  virtual Future<void> disconnect() = 0;
  virtual std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() = 0;
  // A catalog fetched now, never a cached one.
  virtual Future<vpn::VpnCatalogSnapshot> fetchCatalogNow() = 0;
  virtual void invalidateServiceCatalog() = 0;
  // The catalog store's picker operations (session guard, 900 s catalog, favourites).
  virtual home::ManagedLocationPickerCallbacks catalogStoreCallbacks() = 0;
  virtual Future<void> setProtocolPreference(vpn::VpnProtocolPreference preference,
                                             bool confirmFullTunnel) = 0;
  virtual Future<void> setAdBlocking(bool enabled) = 0;
  virtual Future<void> reconnectIfNeeded() = 0;
  virtual std::optional<updates::UpdateRequirementState> updateRequirement() = 0;
  // A forced evaluation; completes with the verdict it published.
  virtual Future<updates::UpdateRequirementState> evaluateUpdate(std::string source) = 0;
};

// What the page lends: navigation, notices, the clipboard, the browser and the sheets.
class SettingsRouteScreen {
 public:
  virtual ~SettingsRouteScreen() = default;
  virtual bool mounted() const = 0;
  // Replaces the location.
  virtual void go(const std::string& location) = 0;
  // Opens the location on top of the settings page.
  virtual void push(const std::string& location) = 0;
  // False without a snack-bar host.
  virtual bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) = 0;
  virtual base::async::Future<void> copyToClipboard(const std::string& text) = 0;
  virtual base::async::Future<bool> openExternalUrl(const std::string& url) = 0;
  virtual base::async::Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const home::ManagedLocationSheet> sheet) = 0;
  virtual std::shared_ptr<home::HomeDevicesSheetPresenter> devicesSheetPresenter() = 0;
};

// One diagnostic line "[SETTINGS] " + what + the failure's class name, never its message.
void logSettingsFailure(const std::string& what, std::exception_ptr failure);

// The About sheet's four states, the first that holds.
enum class AboutDisplayState { checking, update, upToDate, noVerdict };
AboutDisplayState aboutDisplayState(bool checking,
                                    const std::optional<updates::UpdateRequirementState>& verdict);
bool verdictOffersUpdate(const std::optional<updates::UpdateRequirementState>& verdict);

struct AboutSheetTexts {
  std::string pill;
  std::string line;
  std::string button;
  bool buttonEnabled = true;
  std::string version;
  std::string build;
  std::string footer;
};
AboutSheetTexts aboutSheetTexts(AboutDisplayState state,
                                const std::optional<updates::UpdateRequirementState>& verdict,
                                const l10n::AppLocalizations& l10n);

class SettingsRouteController : public std::enable_shared_from_this<SettingsRouteController> {
 public:
  template <typename T>
  using Future = base::async::Future<T>;

  static std::shared_ptr<SettingsRouteController> create(
      std::shared_ptr<SettingsRouteSources> sources,
      std::shared_ptr<const l10n::AppLocalizations> l10n);
  void attachScreen(std::weak_ptr<SettingsRouteScreen> screen) { screen_ = std::move(screen); }

  // resume is not given, so neither resume nor wait dispatches here.
  product_truth::CustomerRecoveryDispatcher recoveryDispatcher();

  Future<void> _openSupportUrl();
  Future<void> _openRecoveryUrl(std::string link, std::string fallback, std::string failureText);
  Future<void> _copyRecoveryUrlFallback(std::string link, std::string text);
  Future<void> _openStatusUrl();
  Future<void> _openLegalUrl(std::string path);
  Future<void> _openPrivacyUrl() { return _openLegalUrl("/privacy"); }
  Future<void> _openCaptivePortal();
  Future<void> _openServiceStatus();
  Future<void> _openSystemSettings();
  Future<void> repairProfile();
  Future<void> retryConnection();
  Future<void> disconnect();
  Future<void> _openManagedLocationPicker();
  Future<void> manageDevices();

  // The protocol row's callbacks.
  Future<bool> refreshFastProtocolAvailability();
  Future<void> protocolSelected(vpn::VpnProtocolPreference preference);
  Future<void> confirmFastFullTunnel();
  Future<void> adBlockingChanged(bool enabled);

  // The update check of Settings: the stored updater state around a forced evaluation.
  Future<void> _checkForUpdates(std::shared_ptr<SettingsViewModel> viewModel,
                                std::function<void()> onUpdate);

  void openDiagnostics();
  void go(const std::string& location);

 private:
  SettingsRouteController(std::shared_ptr<SettingsRouteSources> sources,
                          std::shared_ptr<const l10n::AppLocalizations> l10n);
  std::shared_ptr<SettingsRouteScreen> screen() const { return screen_.lock(); }
  bool mounted() const;
  void snack(const std::string& text, std::chrono::milliseconds duration);
  Future<void> openBuiltInPage(std::string url, std::string failureLog);

  std::shared_ptr<SettingsRouteSources> sources_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  std::weak_ptr<SettingsRouteScreen> screen_;
};

}  // namespace clientcore::settings
