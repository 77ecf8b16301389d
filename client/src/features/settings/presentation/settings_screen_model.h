#pragma once

// The Settings screen without a widget: what it shows for the view model's state and its
// inputs (every row's texts, trailing part and visibility, the banner, the footer), and the
// screen's own actions (sign-out follow-up, the three editors, the close-action cycle) over a
// presenter that shows its sheets and dialogs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/network/ad_blocking_state.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/product_truth/canonical_customer_presentation.h"
#include "client/src/features/product_truth/customer_recovery_dispatcher.h"
#include "client/src/features/settings/presentation/choice_sheets_model.h"
#include "client/src/features/settings/presentation/settings_view_model.h"

namespace clientcore::settings {

inline constexpr std::chrono::seconds kFastAvailabilityRefreshLimit{5};

struct SettingsScreenInputs {
  std::shared_ptr<SettingsViewModel> viewModel;
  bool tvMode = false;
  std::optional<vpn::VpnProtocolPreference> protocolPreference;
  bool fastProtocolAvailable = false;
  std::function<base::async::Future<bool>()> onRefreshFastProtocolAvailability;
  std::function<base::async::Future<void>(vpn::VpnProtocolPreference)> onProtocolSelected;
  std::function<base::async::Future<void>()> onConfirmFastFullTunnel;
  std::function<void()> onOpenAbout;
  std::function<void()> onOpenPrivacy;
  std::function<void()> onOpenTerms;
  std::function<void()> onOpenSupport;
  std::function<void()> onOpenDiagnostics;
  std::function<void()> onOpenServiceStatus;
  std::function<void()> onOpenHome;
  std::function<void()> onOpenAccount;
  std::function<void()> onSignedOut;
  std::optional<AdBlockingState> adBlocking;
  std::function<void(bool)> onAdBlockingChanged;
  std::optional<tunnel::TunnelSnapshot> tunnelSnapshot;
  std::optional<product_truth::CanonicalCustomerPresentation> customerPresentation;
  std::shared_ptr<const product_truth::CustomerRecoveryDispatcher> recoveryDispatcher;
  // The client platform, trimmed and lower-cased when compared.
  std::string platform = "linux";
};

enum class SettingsRowId {
  customerState,
  protocol,
  routingMode,
  siteRules,
  adBlocking,
  autoConnect,
  killSwitch,
  localNetwork,
  openAtLogin,
  startMinimized,
  closeAction,
  pushNotifications,
  reminder,
  support,
  diagnostics,
  serviceStatus,
  about,
  privacy,
  terms,
  signOut,
};

struct SettingsRowView {
  SettingsRowId id = SettingsRowId::customerState;
  bool visible = true;
  // The element key, empty for rows without one.
  std::string key;
  std::string icon;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> value;
  bool chevron = false;
  // A switch row's position.
  std::optional<bool> toggle;
  bool danger = false;
  bool operator==(const SettingsRowView&) const = default;
};

struct SettingsSectionView {
  std::string title;
  std::vector<SettingsRowView> rows;
  bool operator==(const SettingsSectionView&) const = default;
};

struct SettingsScreenView {
  bool loading = true;
  std::string title;
  std::string subtitle;
  std::string loadingLabel;
  std::optional<std::string> errorMessage;
  // Connection, App, Notifications, Help, Documents, then the sign-out panel (no title).
  std::vector<SettingsSectionView> sections;
  std::string footer;
  bool operator==(const SettingsScreenView&) const = default;

  const SettingsRowView* row(SettingsRowId id) const;
};

// "None", or the count with its plural ending.
std::string siteCountLabel(const runtime::LocalSiteRules& rules,
                           const l10n::AppLocalizations& l10n);
size_t siteSelectorCount(const runtime::LocalSiteRules& rules);
// "Vantorell v<version>", then " (<build>)" when the build number is not blank.
std::string settingsVersionFooter(const std::string& version, const std::string& buildNumber);
DesktopCloseAction nextDesktopCloseAction(DesktopCloseAction action);
// Fast needs full routing on this platform while smart routing is saved.
bool fastNeedsFullRouting(const std::string& platform, runtime::RoutingMode saved);

SettingsScreenView settingsScreenView(const SettingsScreenInputs& inputs,
                                      const l10n::AppLocalizations& l10n);

// What the screen lends its editors: the sheets, the confirmation dialog, and whether it is
// still shown.
class SettingsScreenPresenter {
 public:
  virtual ~SettingsScreenPresenter() = default;
  virtual bool mounted() const = 0;
  virtual base::async::Future<std::optional<vpn::VpnProtocolPreference>> showProtocolSheet(
      ProtocolSheetArgs args) = 0;
  virtual base::async::Future<std::optional<runtime::RoutingMode>> showRoutingModeSheet(
      RoutingModeSheetArgs args) = 0;
  virtual base::async::Future<std::optional<runtime::LocalSiteRules>> showSiteRulesSheet(
      runtime::LocalSiteRules rules) = 0;
  // Yes only for "Use Fast and Full".
  virtual base::async::Future<bool> confirmFastFullTunnel() = 0;
};

struct FastFullTunnelConfirmationTexts {
  std::string title;
  std::string body;
  std::string cancel;
  std::string confirm;
};
FastFullTunnelConfirmationTexts fastFullTunnelConfirmationTexts(const l10n::AppLocalizations& l10n);

class SettingsScreenController : public std::enable_shared_from_this<SettingsScreenController> {
 public:
  static std::shared_ptr<SettingsScreenController> create(
      std::shared_ptr<SettingsScreenPresenter> presenter,
      std::shared_ptr<const l10n::AppLocalizations> l10n, std::function<void()> onChanged);

  // New inputs; a different view model moves the listener over and is loaded.
  void update(SettingsScreenInputs inputs);
  void stop();
  const SettingsScreenInputs& inputs() const { return inputs_; }
  SettingsScreenView view() const { return settingsScreenView(inputs_, *l10n_); }

  // A row's tap or switch.
  void activate(SettingsRowId row, std::optional<bool> toggled = std::nullopt);
  base::async::Future<void> _handleSignOut();
  base::async::Future<void> _editProtocol(vpn::VpnProtocolPreference current);
  base::async::Future<void> _editRoutingMode();
  base::async::Future<void> _editSiteRules();

 private:
  SettingsScreenController(std::shared_ptr<SettingsScreenPresenter> presenter,
                           std::shared_ptr<const l10n::AppLocalizations> l10n,
                           std::function<void()> onChanged);
  bool mounted() const { return !stopped_ && presenter_ && presenter_->mounted(); }
  static base::async::Future<void> signOutOf(std::shared_ptr<SettingsScreenController> self);
  static base::async::Future<void> editProtocolOf(std::shared_ptr<SettingsScreenController> self,
                                                  vpn::VpnProtocolPreference current);
  static base::async::Future<void> editRoutingOf(std::shared_ptr<SettingsScreenController> self);
  static base::async::Future<void> editSitesOf(std::shared_ptr<SettingsScreenController> self);

  std::shared_ptr<SettingsScreenPresenter> presenter_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  std::function<void()> onChanged_;
  SettingsScreenInputs inputs_;
  std::optional<uint64_t> listener_;
  bool stopped_ = false;
};

}  // namespace clientcore::settings
