#pragma once

// The home screen's one view model: it turns the tunnel snapshot, the customer state, the catalog
// and the update verdict into a display phase, the enabled controls and every text of the home,
// and runs the home's tunnel, location and update actions through the route page's callbacks.
// It owns no storage and talks to no service itself. Listeners run after every change until
// dispose; an action whose callback completes after dispose still updates the fields.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/event_loop.h"
#include "base/async/future.h"
#include "base/async/timer.h"
#include "base/time/time.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/home/presentation/home_display_phase.h"
#include "client/src/features/home/presentation/home_locations.h"
#include "client/src/features/home/presentation/home_update_state.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"
#include "client/src/features/product_truth/canonical_customer_presentation.h"
#include "client/src/features/product_truth/canonical_customer_state.h"
#include "client/src/features/settings/data/desktop_updater_state.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_saved_locations.h"

namespace clientcore::home {

// The route page's handlers. Each completes when its work is done or fails with its error; an
// empty function is an absent handler (native pause and resume on this build).
struct HomeViewModelCallbacks {
  std::function<base::async::Future<void>()> onConnect;
  std::function<base::async::Future<void>()> onDisconnect;
  std::function<base::async::Future<void>()> onReconnect;
  std::function<base::async::Future<void>(int minutes)> onPause;
  std::function<base::async::Future<void>()> onResume;
  std::function<base::async::Future<void>()> onOpenUpdate;
  std::function<base::async::Future<void>()> onOpenUpdateFallback;
  std::function<base::async::Future<void>()> onDismissAvailableUpdate;
  std::function<base::async::Future<void>()> onRestartToUpdate;
  std::function<base::async::Future<void>(std::string countryCode)> onSelectQuickLocation;
};

struct HomeViewModelArgs {
  // Compared trimmed and lower-cased.
  std::string platformLabel = "linux";
  std::optional<product_truth::CanonicalCustomerPresentation> customerPresentation;
  std::optional<product_truth::CanonicalCustomerState> customerState;
  // Absent: the idle snapshot.
  std::optional<tunnel::TunnelSnapshot> firstSnapshot;
  HomeViewModelCallbacks callbacks;
  // Absent: the platform's default contract (none for Linux).
  std::optional<product_truth::CompiledClientProductContract> productContract;
  // The wall clock an updater failure's retry time is read from; the system clock when absent.
  std::shared_ptr<const base::time::Clock> clock;
};

inline constexpr std::chrono::milliseconds kPostConnectProofGrace{2500};

class HomeViewModel : public std::enable_shared_from_this<HomeViewModel> {
 public:
  // Runs on the calling thread's event loop (its timers and its time).
  static std::shared_ptr<HomeViewModel> create(HomeViewModelArgs args);
  explicit HomeViewModel(HomeViewModelArgs args);
  ~HomeViewModel();
  HomeViewModel(const HomeViewModel&) = delete;
  HomeViewModel& operator=(const HomeViewModel&) = delete;

  // ---- Notifier
  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);
  // Ends the grace, then nothing is notified any more.
  void dispose();
  bool disposed() const { return _disposed; }

  // ---- Inputs: each stores and notifies only on a change.
  void updateSnapshot(const tunnel::TunnelSnapshot& next);
  void updateCanonicalCustomerState(
      std::optional<product_truth::CanonicalCustomerState> state,
      std::optional<product_truth::CanonicalCustomerPresentation> presentation);
  void updateCatalog(std::optional<vpn::VpnCatalogSnapshot> catalog);
  void updateSavedLocations(const vpn::VpnSavedLocations& saved);
  void updatePrivateServer(std::optional<private_servers::PrivateServerProfile> server);
  void updateSubscriptionSnapshot(std::optional<subscription::SubscriptionSnapshot> snapshot);
  void updateFreeTrialDays(int64_t days);
  void updateRescueAttempt(bool inProgress);
  void updateLocalizations(std::shared_ptr<const l10n::AppLocalizations> localizations);
  void updatePreferredLocation(std::optional<std::string> name, std::optional<std::string> subtitle,
                               std::optional<std::string> countryCode);
  void clearPreferredLocation();
  void updateUpdateRequirement(const HomeUpdateRequirementState& requirement);
  void updateDesktopUpdaterState(const settings::DesktopUpdaterUxState& state);

  // ---- State read by the home page
  const tunnel::TunnelSnapshot& snapshot() const { return _snapshot; }
  const l10n::AppLocalizations& localizations() const { return *_localizations; }
  const std::optional<std::string>& actionError() const { return _actionError; }
  std::optional<product_truth::CustomerRecoveryAction> actionErrorRecoveryAction() const {
    return _actionErrorRecoveryAction;
  }
  int64_t freeTrialDays() const { return _freeTrialDays; }
  const std::optional<vpn::VpnCatalogSnapshot>& catalog() const { return _catalog; }
  const vpn::VpnSavedLocations& savedLocations() const { return _savedLocations; }
  const std::optional<private_servers::PrivateServerProfile>& privateServer() const {
    return _privateServer;
  }
  const std::optional<subscription::SubscriptionSnapshot>& subscription() const {
    return _subscription;
  }
  const std::optional<std::string>& preferredCountryCode() const { return _preferred.countryCode; }
  const std::optional<product_truth::CompiledClientProductContract>& productContract() const {
    return _productContract;
  }

  // ---- Display phase and customer state
  HomeDisplayPhase displayPhase() const;
  bool isDegraded() const { return displayPhase() == HomeDisplayPhase::degraded; }
  // Kept in step with what the home shows between a press and the tunnel's reports.
  product_truth::CanonicalCustomerState canonicalCustomerState() const;
  product_truth::CanonicalCustomerPresentation customerPresentation() const;
  bool usesPrivateServer() const;
  bool requiresAccountAttention() const;
  bool requiresVpnPermission() const;
  bool isNeverSubscribed() const;
  bool isMissingSubscription() const;
  bool isPaused() const;
  // Epoch milliseconds of the end of a pause, only while idle.
  std::optional<int64_t> pauseResumesAt() const;

  // ---- Enablement
  bool canConnect() const;
  bool canDisconnect() const;
  bool canReconnect() const;
  bool canPause() const;
  bool busy() const { return _busy; }

  // ---- Tunnel and location actions (never fail for a failed tunnel action)
  base::async::Future<void> connect();
  base::async::Future<void> disconnect();
  base::async::Future<void> reconnect();
  base::async::Future<void> retryConnection();
  // Minutes 5, 15 or 60.
  base::async::Future<void> pause(int minutes);
  base::async::Future<void> resume();
  void clearError();
  // True when the choice stands; a reconnect that fails puts the previous choice back.
  base::async::Future<bool> selectPreferredLocation(std::optional<std::string> countryCode,
                                                    std::optional<std::string> name,
                                                    std::optional<std::string> subtitle);
  // Only a code of two ASCII letters (after trimming and upper-casing) is passed on.
  base::async::Future<void> selectQuickLocation(std::string countryCode);

  // ---- Status texts
  std::string statusLabel() const;
  std::string statusDetail() const;
  std::string degradedMessage() const;
  std::string disconnectedHintLabel() const;
  std::string activeRoutingModeLabel() const;
  std::optional<std::string> activeTransportLabel() const;
  bool showActiveTransportBadge() const;
  std::optional<std::string> maskedIp() const;
  std::optional<std::string> productTruthSupportHint() const;
  std::string permissionRecoveryTitle() const;
  std::string permissionRecoveryBody() const;
  // The desktop offers no system settings to open: always none here.
  std::optional<std::string> permissionRecoveryActionLabel() const;
  bool canOpenSystemVpnPermissionSettings() const;
  bool canRetryVpnPermission() const;

  // ---- Locations
  bool supportsLocationChoice() const;
  std::string locationCountryName() const;
  std::string locationCityName() const;
  std::optional<std::string> locationCountryCode() const;
  std::optional<std::string> connectedLocationLabel() const;
  std::optional<std::string> automaticChoiceLabel() const;
  std::vector<HomeQuickLocation> quickLocations() const;

  // ---- Update state and actions
  const HomeUpdateRequirementState& updateRequirement() const { return _updateRequirement; }
  const settings::DesktopUpdaterUxState& desktopUpdaterState() const {
    return _desktopUpdaterState;
  }
  const std::optional<std::string>& updateStatusMessage() const { return _updateStatusMessage; }
  bool updateActionInFlight() const { return _updateActionInFlight; }
  int64_t desktopUpdatePromptRequests() const { return _desktopUpdatePromptRequests; }
  std::optional<updates::UpdateCta> availableUpdateCta() const;
  std::optional<std::string> availableUpdateReason() const;
  const std::optional<std::string>& requiredUpdateReason() const {
    return _updateRequirement.reason;
  }
  base::async::Future<void> openUpdate();
  base::async::Future<void> openRequiredUpdate();
  base::async::Future<void> openAvailableUpdate();
  base::async::Future<void> openFallbackUpdate();
  base::async::Future<void> restartToUpdate();
  base::async::Future<void> dismissAvailableUpdate();
  void requestDesktopUpdatePrompt();
  void markDesktopUpdateConfirmedInDialog() { _desktopUpdateConfirmedInDialog = true; }
  // Whether the dialog already confirmed; clears the mark.
  bool consumeDesktopUpdateDialogConfirmation();
  void markOpenUpdateCancelled() { _openUpdateCancelled = true; }

 private:
  // Predicates shared by the phase, the actions and the texts.
  bool _isHoldingPendingConnectPhase() const;
  bool _isInPostConnectProofGrace() const;
  bool _hasIncompleteAuthoritativeProof() const;
  bool _hasSnapshotError() const;
  bool _isRetryConnectSafeError() const;
  bool _isDeviceAllocationPending() const;
  bool _requiresUpdateAttention() const;
  product_truth::CustomerAccessState _customerAccessState() const;
  bool _isManagedClientRuntimeUnavailable() const;
  bool _localProofSufficient() const;
  bool _storedProofSufficient() const;
  bool _shouldShowRescueConnectingDetail() const;
  std::string _connectingDetail() const;
  std::string _disconnectedDetail() const;
  std::string _connectedDetail() const;
  std::string _errorDetail() const;
  std::string _managedClientUnavailableDetail() const;
  std::optional<std::string> _transport() const;
  std::string _presentationTitle() const;
  std::string _presentationBody() const;
  HomeLocations _locations() const;

  void _schedulePostConnectProofGraceTimerIfNeeded();
  void _endPostConnectProofGrace();
  void _setActionError(
      std::string message,
      std::optional<product_truth::CustomerRecoveryAction> recoveryAction = std::nullopt);
  void _clearActionError();
  void _safeNotifyListeners();

  void _markDesktopUpdaterProgress();
  void _markDesktopUpdaterLaunched();
  void _markDesktopUpdaterError(std::exception_ptr error);

  // Runs a route-page handler and hands back its failure (none on success), so that a handler
  // that throws before returning a future fails the same way as one whose future fails.
  static base::async::Future<std::exception_ptr> _failureOf(
      std::function<base::async::Future<void>()> call);
  static base::async::Future<void> _connect(std::shared_ptr<HomeViewModel> self);
  static base::async::Future<void> _disconnect(std::shared_ptr<HomeViewModel> self);
  static base::async::Future<void> _reconnect(std::shared_ptr<HomeViewModel> self);
  static base::async::Future<void> _retryConnection(std::shared_ptr<HomeViewModel> self);
  static base::async::Future<void> _pause(std::shared_ptr<HomeViewModel> self, int minutes);
  static base::async::Future<void> _resume(std::shared_ptr<HomeViewModel> self);
  static base::async::Future<bool> _selectPreferredLocation(std::shared_ptr<HomeViewModel> self,
                                                            std::optional<std::string> countryCode,
                                                            std::optional<std::string> name,
                                                            std::optional<std::string> subtitle);
  static base::async::Future<void> _openUpdate(std::shared_ptr<HomeViewModel> self, bool required);
  static base::async::Future<void> _openFallbackUpdate(std::shared_ptr<HomeViewModel> self);
  static base::async::Future<void> _restartToUpdate(std::shared_ptr<HomeViewModel> self);
  static base::async::Future<void> _dismissAvailableUpdate(std::shared_ptr<HomeViewModel> self);

  base::async::EventLoop& _loop;
  std::string _platformLabel;
  HomeViewModelCallbacks _callbacks;
  std::optional<product_truth::CompiledClientProductContract> _productContract;
  std::shared_ptr<const base::time::Clock> _clock;

  tunnel::TunnelSnapshot _snapshot;
  std::shared_ptr<const l10n::AppLocalizations> _localizations;
  std::optional<product_truth::CanonicalCustomerState> _customerState;
  std::optional<product_truth::CanonicalCustomerPresentation> _customerPresentation;
  bool _busy = false;
  int64_t _actionGeneration = 0;
  bool _connectInFlight = false;
  bool _holdConnectPhase = false;
  std::optional<std::string> _reconnectLabel;
  std::optional<runtime::RoutingMode> _reconnectRoutingMode;
  std::optional<product_truth::CustomerConnectFailureReason> _connectFailureReason;
  std::optional<std::string> _actionError;
  std::optional<product_truth::CustomerRecoveryAction> _actionErrorRecoveryAction;
  bool _disconnectFailed = false;
  std::optional<base::async::TimePoint> _postConnectProofGraceUntil;
  base::async::Timer _postConnectProofGraceTimer;
  runtime::RoutingMode _routingMode = runtime::RoutingMode::smartTunnel;
  bool _disposed = false;
  std::optional<vpn::VpnCatalogSnapshot> _catalog;
  vpn::VpnSavedLocations _savedLocations;
  std::optional<private_servers::PrivateServerProfile> _privateServer;
  // The selected private server's name, as the location lines read it.
  std::optional<std::string> _privateServerName;
  std::optional<subscription::SubscriptionSnapshot> _subscription;
  int64_t _freeTrialDays = 0;
  bool _rescueAttemptInProgress = false;
  HomePreferredLocation _preferred;

  HomeUpdateRequirementState _updateRequirement;
  settings::DesktopUpdaterUxState _desktopUpdaterState;
  std::optional<std::string> _updateStatusMessage;
  bool _updateActionInFlight = false;
  bool _openUpdateCancelled = false;
  bool _desktopUpdateConfirmedInDialog = false;
  int64_t _desktopUpdatePromptRequests = 0;

  uint64_t _nextListener = 0;
  std::map<uint64_t, std::function<void()>> _listeners;
};

}  // namespace clientcore::home
