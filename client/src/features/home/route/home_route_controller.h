/*
 * Puts the home route's logic between two interfaces: a strongly held one for data and stores, and
 * a weakly held one for whatever has to be shown. Values come in through listeners whose handles
 * the controller keeps, and work goes out as futures. The overrides let the route actions reach
 * both interfaces through the controller without holding either. The controller lives inside a
 * shared pointer, because its longer operations carry one to themselves while they wait. It counts
 * as mounted between initialisation and disposal, and its localizations can't be read until a
 * dependency change has supplied them.
 */
#pragma once

// The route page's state: it owns the home's one view model, feeds it from the client's global
// state, reacts to the window coming back to the foreground, loads the stored home preferences
// and the subscription, keeps the 6-hour update check running, writes the routing mode the
// tunnel host reports into the settings, reconnects once after a client update, and lends the
// home's route actions what they need. It touches no widget: the screen it is attached to shows
// what it asks for.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/async/timer.h"
#include "base/state/provider_container.h"
#include "client/src/features/diagnostics/application/managed_recovery_diagnosis_reporter.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/home/route/home_location_changes.h"
#include "client/src/features/home/route/home_route_actions.h"
#include "client/src/features/home/route/home_update_reactions.h"
#include "client/src/features/onboarding/application/client_onboarding_state.h"
#include "client/src/features/plans/application/plan_flow_host.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/settings/application/network_trust.h"
#include "client/src/features/subscription/data/subscription_cache_records.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::home {

// 21600 s / 3600 = 6 hours between background checks. As a chrono type it converts to finer units
// by itself, so a timer that takes milliseconds gets 21600000 without a hand-written factor.
inline constexpr std::chrono::seconds kHomeBackgroundUpdateCheckPeriod{21600};
// 900 s / 60 = 15 minutes.
inline constexpr std::chrono::seconds kHomeCatalogFreshness{900};
inline constexpr char kHomeResumePreflightReason[] = "home_resume_permission_preflight";

// Hears every new customer state of the managed service.
using diagnostics::ManagedRecoveryDiagnosisReporter;

// Everything the route page reads, listens to and writes outside itself: the providers and the
// stores behind one seam, so that its logic runs against fakes. Each listen returns the handle
// that ends the listening; `immediate` also delivers the current value at once.
class HomeRouteSources {
 public:
  using Subscription = base::state::ProviderSubscription;
  // Members of this class and of its implementations can write Future<T> unqualified; other scopes
  // still need the full name.
  template <typename T>
  using Future = base::async::Future<T>;
  // Virtual, so that deleting an implementation through a pointer to this interface also runs the
  // implementation's own destructor.
  virtual ~HomeRouteSources() = default;

  // ---- Read once, or whenever asked
  virtual std::optional<tunnel::TunnelSnapshot> tunnelSnapshot() = 0;
  // The controller's own platformLabel() answers from a stored copy, so a later change here
  // doesn't reach the route actions by itself. The same holds for productContract().
  virtual std::string platformLabel() = 0;
  virtual std::shared_ptr<ManagedRecoveryDiagnosisReporter> diagnosisReporter() = 0;
  virtual bool nativePauseSupported() = 0;
  virtual std::optional<product_truth::CompiledClientProductContract> productContract() = 0;
  // None is a possible answer here and for the presentation, contract, session and requirement
  // reads, so a caller has to handle the missing value before using it.
  virtual std::optional<product_truth::CanonicalCustomerState> customerState() = 0;
  virtual std::optional<product_truth::CanonicalCustomerPresentation> customerPresentation() = 0;
  virtual std::optional<session::SessionState> session() = 0;
  virtual std::optional<updates::UpdateRequirementState> updateRequirement() = 0;
  virtual bool tvMode() = 0;
  virtual std::string webBase() = 0;

  // ---- Listeners
  virtual Subscription listenSelectedPrivateServer(
      std::function<void(std::optional<private_servers::PrivateServerProfile>)> onValue,
      bool immediate) = 0;
  // None while the controller has no value.
  virtual Subscription listenTunnel(
      std::function<void(std::optional<tunnel::TunnelSnapshot>)> onValue, bool immediate) = 0;
  virtual Subscription listenUpdateRequirement(
      std::function<void(std::optional<updates::UpdateRequirementState>)> onValue,
      bool immediate) = 0;
  // Unlike the other listeners, this one gets the old value along with the new. Either can be
  // none, which lets the listener tell none-to-session, session-to-none and session-to-session
  // apart without keeping its own copy.
  virtual Subscription listenSession(
      std::function<void(std::optional<session::SessionState> previous,
                         std::optional<session::SessionState> next)>
          onChange,
      bool immediate) = 0;
  virtual Subscription listenRescueAttempt(std::function<void(bool)> onValue, bool immediate) = 0;
  // The free trial's length in days, 0 without an available offer.
  virtual Subscription listenTrialOfferDays(std::function<void(int64_t)> onValue,
                                            bool immediate) = 0;
  virtual Subscription listenServiceCatalog(
      std::function<void(std::optional<vpn::VpnCatalogSnapshot>)> onValue, bool immediate) = 0;
  // The callback carries no value: it says that something changed, and the listener has to read
  // the preferences again to learn what.
  virtual Subscription listenPreferenceRevisions(std::function<void()> onRevision,
                                                 bool immediate) = 0;
  // State and presentation arrive in one call, so a listener can use them as a matching pair.
  // Reading the presentation separately could mix values from two different moments.
  virtual Subscription listenCustomerState(
      std::function<void(product_truth::CanonicalCustomerState,
                         product_truth::CanonicalCustomerPresentation)>
          onValue,
      bool immediate) = 0;
  // There is no immediate flag, so a caller can't request the current lifecycle state when it
  // starts listening.
  virtual Subscription listenLifecycle(
      std::function<void(settings::AppLifecycleState)> onState) = 0;

  // ---- Home preferences and subscription
  virtual Future<vpn::VpnSelection> restoreSelection() = 0;
  virtual Future<vpn::VpnSavedLocations> restoreSavedLocations() = 0;
  virtual Future<settings::SettingsSnapshot> loadSettings() = 0;
  // None means that no cached catalog could be given, which is different from a catalog with no
  // entries. The fetch below has no such case: its future yields a snapshot or doesn't yield a
  // value.
  virtual Future<std::optional<vpn::VpnCatalogSnapshot>> readCachedCatalog() = 0;
  // The token is passed by value, so work that goes on after this call returns doesn't depend on
  // the caller's string.
  virtual Future<vpn::VpnCatalogSnapshot> fetchCatalogIfStale(std::string accessToken) = 0;
  virtual void invalidateServiceCatalog() = 0;
  virtual Future<void> setRoutingMode(runtime::RoutingMode mode) = 0;
  virtual Future<void> setDesktopUpdaterState(settings::DesktopUpdaterUxState state) = 0;
  // The session id is optional here, while the refresh below demands both a token and an id. A
  // caller without a session can therefore still ask the cache but can't start a refresh.
  virtual Future<std::optional<subscription::SubscriptionSnapshot>> readCachedSubscription(
      std::optional<std::string> sessionId) = 0;
  virtual Future<subscription::SubscriptionRefreshResult> refreshSubscriptionIfDue(
      std::string accessToken, std::string sessionId, std::string source) = 0;

  // ---- Foreground
  virtual Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string reason) = 0;
  // Takes a callback instead of a finished status, so the preflight can ask for the status at the
  // moment it needs it rather than work with one read before the call.
  virtual Future<void> refreshPermissionAfterAppActive(
      onboarding::ClientOnboardingPreflightController::StatusCallback currentStatus) = 0;
  virtual Future<void> evaluateUpdateForeground(std::string source) = 0;

  // ---- What the route actions reach
  virtual Future<std::optional<std::string>> selectedPrivateServerId() = 0;
  virtual Future<void> selectPrivateServer(std::optional<std::string> id) = 0;
  virtual void invalidateSelectedPrivateServer() = 0;
  // Country, protocol preference and server travel in one call, so an implementation can store
  // them together. The country-only variant below returns the resulting selection, which this one
  // doesn't.
  virtual Future<void> persistSelection(std::optional<std::string> countryCode,
                                        vpn::VpnProtocolPreference preference,
                                        std::optional<std::string> serverId) = 0;
  virtual Future<vpn::VpnSelection> persistCountrySelection(
      std::optional<std::string> countryCode) = 0;
  virtual std::optional<vpn::VpnCatalogSnapshot> currentServiceCatalog() = 0;
  // The catalog store's picker operations (session guard, 900 s catalog, favourites).
  virtual ManagedLocationPickerCallbacks catalogStoreCallbacks() = 0;
  virtual Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) = 0;
  virtual std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() = 0;
  virtual Future<void> ignoreAvailableUpdate() = 0;
  virtual std::shared_ptr<updates::LinuxUpdaterLauncher> linuxUpdaterLauncher() = 0;

  // ---- The plan side, over the screen the page lends it
  virtual Future<bool> startFreeTrial(std::shared_ptr<plans::PlanFlowHost> host) = 0;
  virtual Future<bool> openPlanCheckout(std::shared_ptr<plans::PlanFlowHost> host,
                                        std::optional<std::string> currency,
                                        product_truth::ResolvedClientCommerceAuthority authority,
                                        std::optional<std::string> currentPlanCode) = 0;
  // This call is synchronous, so it can borrow its arguments instead of owning them. The
  // localizations are a plain pointer and may be null, and neither argument should be kept after
  // the return.
  virtual std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority& authority,
      const l10n::AppLocalizations* l10n) = 0;
};

// What the page's screen lends: navigation, brief messages, the clipboard, the browser, dialogs
// and the pages and sheets shown over the home.
class HomeRouteScreen {
 public:
  // The controller refers to the screen weakly, so the screen's owner decides how long it lives
  // and an operation still waiting can't prolong it.
  virtual ~HomeRouteScreen() = default;
  virtual void go(const std::string& location) = 0;
  // The duration is in milliseconds, but whole seconds convert without loss: passing
  // std::chrono::seconds{3} arrives as 3000 ms.
  virtual bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) = 0;
  virtual base::async::Future<void> copyToClipboard(const std::string& text) = 0;
  virtual base::async::Future<bool> openExternalUrl(const std::string& url) = 0;
  // The dialog comes by reference although the answer comes later. An implementation that needs
  // its content after returning the future has to copy it first.
  virtual base::async::Future<bool> showUpdateConfirmation(
      const HomeUpdateConfirmation& dialog) = 0;
  virtual base::async::Future<void> pushPrivateServersPage() = 0;
  // The devices sheet over the home.
  virtual std::shared_ptr<HomeDevicesSheetPresenter> devicesSheetPresenter() = 0;
  // Completes with the saved code ("" for "Automatic") or none when dismissed.
  virtual base::async::Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet> sheet) = 0;
  // The plan sheets; each completes with its answer, or none when dismissed.
  virtual base::async::Future<std::optional<plans::PlanChoice>> presentPlanPicker(
      plans::PlanPickerRequest request) = 0;
  virtual base::async::Future<std::optional<plans::PlanChangeOutcome>> presentPlanChange(
      plans::PlanChangeRequest request) = 0;
};

// The router's four callbacks.
struct HomeRouteCallbacks {
  // Calling an empty std::function throws std::bad_function_call, so these need a target or a
  // check before use. The optional mode lets a caller connect without naming a transport.
  std::function<base::async::Future<void>(std::optional<vpn::VpnTransportMode>)> onConnect;
  std::function<base::async::Future<void>()> onDisconnect;
  std::function<base::async::Future<void>(std::optional<vpn::VpnTransportMode>)> onReconnect;
  std::function<base::async::Future<void>()> onSignIn;
};

// The route actions see this object through HomeRouteActionsHost, while its own asynchronous work
// holds it through a shared pointer. Being alive and being mounted are therefore different things:
// a suspended operation can resume on a controller that was already disposed, and has to check
// mounted() before it touches the view model or the screen.
class HomeRouteController : public HomeRouteActionsHost,
                            public std::enable_shared_from_this<HomeRouteController> {
 public:
  // The way in for callers, since the constructor is private. It has to hand out a shared pointer:
  // shared_from_this() on an object that no shared pointer owns throws std::bad_weak_ptr. For the
  // same reason, anything that needs a pointer to itself has to wait until construction is over,
  // which is what initState() allows.
  static std::shared_ptr<HomeRouteController> create(std::shared_ptr<HomeRouteSources> sources,
                                                     HomeRouteCallbacks callbacks);
  ~HomeRouteController() override;

  // ---- Life cycle, in the page's order
  void initState();
  // Every change of dependencies (the language among them).
  void didChangeDependencies(std::shared_ptr<const l10n::AppLocalizations> localizations);
  // After the first frame: the customer-state listener.
  void onFirstFrame();
  // Public and with the same parameter as the lifecycle listener's callback, so a test can drive a
  // state change directly without a source that emits one.
  void didChangeAppLifecycleState(settings::AppLifecycleState state);
  // Ends the mounted phase, not necessarily the object: operations holding a shared pointer can
  // outlive this call. A disposed controller never reads as mounted, whatever the other flag says.
  void dispose();
  // Stores a weak reference, so attaching doesn't keep the page alive and creates no ownership
  // cycle. Attaching again replaces the earlier screen.
  void attachScreen(std::weak_ptr<HomeRouteScreen> screen) { screen_ = std::move(screen); }

  // ---- What the page builds the home with
  const std::shared_ptr<HomeViewModel>& viewModel() const { return _viewModel; }
  bool tvMode();
  product_truth::CustomerRecoveryDispatcher recoveryDispatcher();
  base::async::Future<void> openLocationPicker();
  base::async::Future<void> openPrivateServers();
  void openSystemSettings();
  void openServiceStatus();
  void openSupport();
  HomeDesktopLocationListArgs desktopLocationListArgs();

  // ---- Operations shared with the route actions (public for them and for tests)
  base::async::Future<void> _loadHomePreferences();
  // None is accepted, so a caller can pass on the result of a catalog read or listener without
  // unwrapping it.
  void _updatePreferredLocationFromCatalog(const std::optional<vpn::VpnCatalogSnapshot>& catalog);
  base::async::Future<void> _maybeReconnectAfterUpdate(
      settings::DesktopUpdaterUxState updaterState);
  void _scheduleBackgroundUpdateCheckTimer(const settings::DesktopUpdaterPreferences& preferences);
  void _persistHostRoutingMode(const tunnel::TunnelSnapshot& snapshot);

  // ---- State, for the page and tests
  bool preferencesLoaded() const { return _preferencesLoaded; }
  // Asks the timer itself instead of a separate flag, so the answer can't drift from the timer's
  // real state.
  bool backgroundUpdateCheckRunning() const { return _backgroundUpdateCheckTimer.isActive(); }
  // Returns a reference to the member, so its content changes when the controller records another
  // mode. Copy it if the earlier value is needed later. It starts as none.
  const std::optional<runtime::RoutingMode>& persistedHostRoutingMode() const {
    return _persistedHostRoutingMode;
  }
  // The pointer is const but the state behind it isn't: whoever holds it can change the same
  // object that the controller uses.
  const std::shared_ptr<HomeRouteLocationState>& locationState() const { return location_; }

  // ---- HomeRouteHost
  bool mounted() const override { return initialized_ && !disposed_; }
  // Dereferences the pointer without a check, so didChangeDependencies() has to have supplied
  // localizations before the first call. Being mounted doesn't prove that. A language change may
  // replace the object, so don't keep the reference across an asynchronous wait.
  const l10n::AppLocalizations& localizations() const override { return *localizations_; }
  void go(const std::string& location) override;
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) override;
  base::async::Future<void> copyToClipboard(const std::string& text) override;
  base::async::Future<bool> openExternalUrl(const std::string& url) override;

  // ---- HomeLocationChangeHost
  base::async::Future<std::optional<std::string>> selectedPrivateServerId() override;
  base::async::Future<void> selectPrivateServer(std::optional<std::string> id) override;
  void invalidateSelectedPrivateServer() override;
  base::async::Future<vpn::VpnSelection> restoreSelection() override;
  base::async::Future<void> persistSelection(std::optional<std::string> countryCode,
                                             vpn::VpnProtocolPreference preference,
                                             std::optional<std::string> serverId) override;
  base::async::Future<vpn::VpnSelection> persistCountrySelection(
      std::optional<std::string> countryCode) override;
  base::async::Future<std::optional<vpn::VpnCatalogSnapshot>> readCachedCatalog() override;
  std::optional<vpn::VpnCatalogSnapshot> currentServiceCatalog() override;
  // Can be const and still call the sources' non-const reads, because constness of the controller
  // doesn't pass through the shared pointer to the object it points to.
  std::optional<std::string> currentSessionId() const override;
  base::async::Future<bool> sessionAllowsLocationChange() override;
  std::shared_ptr<ManagedLocationPickerScreen> locationPickerScreen() override;
  ManagedLocationPickerCallbacks locationPickerCallbacks() override;
  base::async::Future<vpn::VpnSavedLocations> restoreSavedLocations() override;
  void updateSavedLocations(const vpn::VpnSavedLocations& saved) override;
  base::async::Future<bool> selectPreferredLocation(std::optional<std::string> countryCode,
                                                    std::optional<std::string> name,
                                                    std::optional<std::string> subtitle) override;

  // ---- HomeRouteActionsHost
  bool isNeverSubscribed() const override;
  int64_t freeTrialDays() const override;
  bool canConnect() const override;
  base::async::Future<void> connect() override;
  base::async::Future<void> retryConnection() override;
  base::async::Future<void> loadSubscriptionState() override;
  base::async::Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) override;
  base::async::Future<std::optional<subscription::SubscriptionSnapshot>> readCachedSubscription(
      std::optional<std::string> sessionId) override;
  // Returns a copy of the stored contract without asking the sources again, so each call gives the
  // same answer until the member is reassigned.
  std::optional<product_truth::CompiledClientProductContract> productContract() const override {
    return productContract_;
  }
  std::optional<product_truth::CanonicalCustomerState> canonicalCustomerState() const override;
  std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() override;
  base::async::Future<void> pushPrivateServersPage() override;
  std::shared_ptr<HomeDevicesSheetPresenter> devicesSheetPresenter() override;
  std::string platformLabel() const override { return platformLabel_; }
  std::optional<tunnel::TunnelSnapshot> currentTunnelSnapshot() override;
  base::async::Future<settings::SettingsSnapshot> loadSettings() override;
  base::async::Future<void> setDesktopUpdaterState(settings::DesktopUpdaterUxState state) override;
  std::optional<updates::UpdateRequirementState> currentUpdateRequirement() override;
  base::async::Future<void> ignoreAvailableUpdate() override;
  std::shared_ptr<updates::LinuxUpdaterLauncher> linuxUpdaterLauncher() override;
  base::async::Future<bool> showUpdateConfirmation(const HomeUpdateConfirmation& dialog) override;
  void updateHomeUpdateRequirement(const HomeUpdateRequirementState& requirement) override;
  void requestDesktopUpdatePrompt() override;
  bool consumeDesktopUpdateDialogConfirmation() override;
  void markOpenUpdateCancelled() override;
  // Takes no host, whereas the matching source call requires one. The controller has to supply it,
  // and planFlowHost() is where one comes from. The checkout below has the same gap.
  base::async::Future<bool> startFreeTrial() override;
  base::async::Future<bool> openPlanCheckout(
      std::optional<std::string> currency, product_truth::ResolvedClientCommerceAuthority authority,
      std::optional<std::string> currentPlanCode) override;
  // Drops the localizations argument that the sources' version takes, so the route actions needn't
  // know which language object is current.
  std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority& authority) override;

 private:
  // Just declared here, which keeps its definition out of the header. As a nested class it may use
  // the controller's private members, the weak screen among them.
  class PlanFlowScreen;
  std::shared_ptr<plans::PlanFlowHost> planFlowHost();
  HomeRouteController(std::shared_ptr<HomeRouteSources> sources, HomeRouteCallbacks callbacks);
  // Null once the screen is gone or before one is attached, so check each result. Keep the
  // returned pointer in a local while using it: that holds the screen alive for the whole call.
  // After an asynchronous wait, ask again.
  std::shared_ptr<HomeRouteScreen> screen() const { return screen_.lock(); }
  void addListeners();
  void onCustomerState(product_truth::CanonicalCustomerState state,
                       product_truth::CanonicalCustomerPresentation presentation);
  // Takes a state that is present, while the listener and the direct read can deliver none. The
  // caller has to deal with none before coming here.
  void onUpdateRequirement(const updates::UpdateRequirementState& state);
  // Static, with the controller passed as a shared pointer by value: the running operation owns a
  // reference, so the members it uses after a wait still exist. A plain member function would
  // carry just a raw this, which nothing keeps alive. The four operations below follow the same
  // pattern.
  static base::async::Future<void> loadHomePreferences(std::shared_ptr<HomeRouteController> self);
  static base::async::Future<void> loadSubscription(std::shared_ptr<HomeRouteController> self);
  static base::async::Future<void> maybeReconnectAfterUpdate(
      std::shared_ptr<HomeRouteController> self, settings::DesktopUpdaterUxState updaterState);
  static base::async::Future<void> refreshPermissionPreflight(
      std::shared_ptr<HomeRouteController> self);
  static base::async::Future<void> persistRoutingMode(std::shared_ptr<HomeRouteController> self,
                                                      runtime::RoutingMode mode);

  // Members are destroyed in reverse order of declaration. The timer and the listening handles
  // further down therefore go before the view model, and the sources go after all of them. Moving
  // this line below them would reverse that.
  std::shared_ptr<HomeRouteSources> sources_;
  HomeRouteCallbacks callbacks_;
  std::weak_ptr<HomeRouteScreen> screen_;
  // Null until the first dependency change. Shared, so a holder of the previous language's object
  // can finish with it after a replacement.
  std::shared_ptr<const l10n::AppLocalizations> localizations_;
  // Together with the next flag this decides mounted(): false and false before initialisation
  // gives unmounted, true and false gives mounted, true and true after disposal gives unmounted
  // again.
  bool initialized_ = false;
  bool disposed_ = false;

  std::shared_ptr<HomeViewModel> _viewModel;
  std::shared_ptr<ManagedRecoveryDiagnosisReporter> _managedRecoveryDiagnosisReporter;
  // The handles have to be kept for as long as values are wanted, since a handle is what ends its
  // listening. The lifecycle handle is held apart from these.
  std::vector<base::state::ProviderSubscription> _providerSubscriptions;
  base::state::ProviderSubscription lifecycleSubscription_;
  base::async::Timer _backgroundUpdateCheckTimer;
  // None differs from every real mode, so the first mode to be compared with it always counts as
  // new.
  std::optional<runtime::RoutingMode> _persistedHostRoutingMode;
  bool _preferencesLoaded = false;
  bool _updateRequirementSeeded = false;
  // Kept in memory and not in the settings, so it limits the check within one controller; a newly
  // created controller starts at false again.
  bool _reconnectAfterUpdateChecked = false;
  bool firstFrameSeen_ = false;
  // The preferred country and the location change in flight, shared with the location actions.
  std::shared_ptr<HomeRouteLocationState> location_ = std::make_shared<HomeRouteLocationState>();
  // Held by value, so its state lives and ends with this controller and isn't shared with another.
  HomeShellMenuUpdateCheck shellMenuCheck_;

  // Stored so that the const getter can answer without a call to the sources. It is empty until
  // assigned.
  std::string platformLabel_;
  std::optional<product_truth::CompiledClientProductContract> productContract_;
};

}  // namespace clientcore::home
