/*
 * Connects the home page's view model to the app's sources and to the screen it is shown on.
 * Listeners and loads bring in tunnel, session, catalog, subscription and update values and push
 * them into the view model; user actions travel the other way, through callbacks and host methods.
 * The controller must be owned by a shared pointer, because callbacks hold it weakly and its
 * coroutines hold it strongly until they finish. The page calls initState once, then reports
 * dependency changes and its first frame, and finally calls dispose. Work that resumes after an
 * await checks that the page is still mounted before it changes the view model.
 */
#include "client/src/features/home/route/home_route_controller.h"

#include <stdexcept>

#include "base/text/text.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/features/home/route/home_update_actions.h"
#include "client/src/features/vpn/presentation/vpn_location_localization.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using product_truth::CanonicalCustomerPresentation;
using product_truth::CanonicalCustomerState;

// A missing session and a session without a token both give none, so the session listener can
// compare two states without telling these cases apart.
std::optional<std::string> accessTokenOf(const std::optional<session::SessionState>& s) {
  if (!s) return std::nullopt;
  return s->accessToken;
}

// Runs the picker's sheet on the route's screen while the route lives.
class RoutePickerScreen final : public ManagedLocationPickerScreen {
 public:
  explicit RoutePickerScreen(std::weak_ptr<HomeRouteController> controller,
                             std::weak_ptr<HomeRouteScreen> screen)
      : controller_(std::move(controller)), screen_(std::move(screen)) {}
  // Both conditions matter: the route can be disposed while its screen still exists, and the
  // screen can go while a coroutine keeps the controller alive.
  bool mounted() const override {
    auto c = controller_.lock();
    return c && c->mounted() && !screen_.expired();
  }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet> sheet) override {
    // Without a screen the answer is an empty choice that is ready at once, so the picker does not
    // wait for a sheet nobody can see.
    if (auto s = screen_.lock()) return s->presentLocationSheet(std::move(sheet));
    return Future<std::optional<std::string>>::ready(std::nullopt);
  }

 private:
  std::weak_ptr<HomeRouteController> controller_;
  std::weak_ptr<HomeRouteScreen> screen_;
};

}  // namespace

// Shared ownership has to exist before initState runs, since that method hands out weak pointers
// to the controller. This is also why the set-up is not done in the constructor, where
// weak_from_this would still be empty.
std::shared_ptr<HomeRouteController> HomeRouteController::create(
    std::shared_ptr<HomeRouteSources> sources, HomeRouteCallbacks callbacks) {
  return std::shared_ptr<HomeRouteController>(
      new HomeRouteController(std::move(sources), std::move(callbacks)));
}

// Starts with the English texts so that the view model has localizations from initState on;
// didChangeDependencies replaces them once the page supplies its own.
HomeRouteController::HomeRouteController(std::shared_ptr<HomeRouteSources> sources,
                                         HomeRouteCallbacks callbacks)
    : sources_(std::move(sources)),
      callbacks_(std::move(callbacks)),
      localizations_(std::make_shared<l10n::AppLocalizationsEn>()) {}

// Covers an owner that drops the controller without calling dispose. A controller that never
// finished initState is left out, as its view model and listeners were not set up.
HomeRouteController::~HomeRouteController() {
  if (initialized_ && !disposed_) dispose();
}

// ---- Life cycle

void HomeRouteController::initState() {
  // A second run would replace the view model and register each listener twice, so it is reported
  // as a programming error.
  if (_viewModel) throw std::logic_error("HomeRouteController: initState ran twice");
  std::weak_ptr<HomeRouteController> weak = weak_from_this();
  // 1.
  lifecycleSubscription_ = sources_->listenLifecycle([weak](settings::AppLifecycleState state) {
    if (auto self = weak.lock()) self->didChangeAppLifecycleState(state);
  });
  // 2.
  const std::optional<tunnel::TunnelSnapshot> snapshot = sources_->tunnelSnapshot();
  // The platform label and the product contract are kept as members, while the snapshot and the
  // customer values are only needed to build the view model's starting state.
  platformLabel_ = sources_->platformLabel();
  _managedRecoveryDiagnosisReporter = sources_->diagnosisReporter();
  const bool nativePause = sources_->nativePauseSupported();
  productContract_ = sources_->productContract();
  const auto customerState = sources_->customerState();
  const auto customerPresentation = sources_->customerPresentation();

  // 3.
  HomeViewModelArgs args;
  args.platformLabel = platformLabel_;
  args.customerPresentation = customerPresentation;
  args.customerState = customerState;
  // The tunnel listener added later does not deliver the value already there, so the view model
  // gets the current snapshot here.
  args.firstSnapshot = snapshot;
  args.productContract = productContract_;
  HomeViewModelCallbacks& cb = args.callbacks;
  // The callbacks are copied into the lambdas, so connect, disconnect and reconnect do not depend
  // on the controller being alive. They are called without a test for emptiness, unlike the
  // sign-in callback, so the page has to supply all three.
  auto routeCallbacks = callbacks_;
  cb.onConnect = [routeCallbacks] { return routeCallbacks.onConnect(std::nullopt); };
  cb.onDisconnect = [routeCallbacks] { return routeCallbacks.onDisconnect(); };
  cb.onReconnect = [routeCallbacks] { return routeCallbacks.onReconnect(std::nullopt); };
  // Wraps an action so that it holds the controller weakly. The controller owns the view model and
  // the view model keeps these callbacks, so a strong pointer here would keep both alive for good.
  // Once the controller is gone the action completes without doing anything.
  auto orDone = [weak](auto action) {
    return [weak, action]() -> Future<void> {
      if (auto self = weak.lock()) return action(self);
      return Future<void>::ready();
    };
  };
  cb.onOpenUpdate =
      orDone([](std::shared_ptr<HomeRouteController> s) { return openHomeUpdate(s); });
  cb.onOpenUpdateFallback =
      orDone([](std::shared_ptr<HomeRouteController> s) { return openHomeUpdateFallback(s); });
  cb.onDismissAvailableUpdate =
      orDone([](std::shared_ptr<HomeRouteController> s) { return dismissHomeAvailableUpdate(s); });
  cb.onRestartToUpdate =
      orDone([](std::shared_ptr<HomeRouteController> s) { return restartHomeToUpdate(s); });
  // Passes on location_, the state shared by the quick choice, the picker and the desktop list.
  // Its in-flight flag is what holds back preference reloads while a location is being changed.
  cb.onSelectQuickLocation = [weak](std::string code) -> Future<void> {
    if (auto self = weak.lock()) return selectHomeQuickLocation(self, self->location_, code);
    return Future<void>::ready();
  };
  // Pause and resume go to the view model only with a native pause, which the host bridge of
  // this desktop never reports; the view model then offers neither.
  (void)nativePause;
  _viewModel = HomeViewModel::create(std::move(args));
  _viewModel->updateLocalizations(localizations_);
  initialized_ = true;

  // 4. No updater on this desktop reports progress through a stream of its own.
  // 5. The customer-state listener follows the first frame (onFirstFrame).
  // 6.
  addListeners();
  // 7.
  _loadHomePreferences();
  // Neither load is awaited, so initState returns at once and the results reach the view model
  // later. Each load deals with its own runtime failures.
  loadSubscriptionState();
}

void HomeRouteController::addListeners() {
  std::weak_ptr<HomeRouteController> weak = weak_from_this();
  // Gives the listeners a strong pointer while the page is mounted, and none otherwise. Holding it
  // for the length of the callback keeps the controller from being destroyed halfway through.
  auto live = [weak]() -> std::shared_ptr<HomeRouteController> {
    auto self = weak.lock();
    return self && self->mounted() ? self : nullptr;
  };
  auto& subs = _providerSubscriptions;
  // The flag at the end of each registration says whether the value already there is delivered at
  // once. It is false where another path supplies the first value: the view model's arguments for
  // the tunnel, didChangeDependencies for the update verdict, and the loads in initState for
  // session and preferences.
  subs.push_back(sources_->listenSelectedPrivateServer(
      [live](std::optional<private_servers::PrivateServerProfile> server) {
        if (auto self = live()) self->_viewModel->updatePrivateServer(std::move(server));
      },
      true));
  subs.push_back(sources_->listenTunnel(
      [live](std::optional<tunnel::TunnelSnapshot> snapshot) {
        auto self = live();
        if (!self) return;
        // A tunnel without a value is shown as idle, so the view model does not keep a stale
        // connected state.
        const tunnel::TunnelSnapshot next = snapshot.value_or(tunnel::idleTunnelSnapshot());
        self->_viewModel->updateSnapshot(next);
        // The snapshot goes to the view model first; storing the routing mode is a side effect
        // that the display does not wait for.
        self->_persistHostRoutingMode(next);
      },
      false));
  subs.push_back(sources_->listenUpdateRequirement(
      [live](std::optional<updates::UpdateRequirementState> state) {
        auto self = live();
        if (self && state) self->onUpdateRequirement(*state);
      },
      false));
  subs.push_back(sources_->listenSession(
      [live](std::optional<session::SessionState> previous,
             std::optional<session::SessionState> next) {
        auto self = live();
        if (!self) return;
        const auto token = accessTokenOf(next);
        // Reloads when a token appears or changes. From none to "a" or from "a" to "b" both loads
        // run; from "a" to "a", or on losing the token, nothing is reloaded here.
        if (!token || token == accessTokenOf(previous)) return;
        self->_loadHomePreferences();
        self->loadSubscriptionState();
      },
      false));
  subs.push_back(sources_->listenRescueAttempt(
      [live](bool inProgress) {
        if (auto self = live()) self->_viewModel->updateRescueAttempt(inProgress);
      },
      true));
  subs.push_back(sources_->listenTrialOfferDays(
      [live](int64_t days) {
        if (auto self = live()) self->_viewModel->updateFreeTrialDays(days);
      },
      true));
  subs.push_back(sources_->listenServiceCatalog(
      [live](std::optional<vpn::VpnCatalogSnapshot> catalog) {
        auto self = live();
        // A missing value is ignored, so the view model keeps the catalog it has.
        if (!self || !catalog) return;
        self->_viewModel->updateCatalog(catalog);
        // Until the preferences are loaded the preferred country is not known, and looking it up
        // now would show no preference. The load does the same lookup itself when it finishes. The
        // second mounted check covers a page that goes away during the catalog update.
        if (self->_preferencesLoaded && self->mounted()) {
          self->_updatePreferredLocationFromCatalog(catalog);
        }
      },
      true));
  subs.push_back(sources_->listenPreferenceRevisions(
      [live] {
        auto self = live();
        // A revision during a location change is not replayed afterwards.
        if (self && !self->location_->locationChangeInFlight) self->_loadHomePreferences();
      },
      false));
}

void HomeRouteController::onFirstFrame() {
  // A repeated call must not add a second customer-state listener, which would report each state
  // twice.
  if (!mounted() || firstFrameSeen_) return;
  firstFrameSeen_ = true;
  std::weak_ptr<HomeRouteController> weak = weak_from_this();
  // This registration delivers the current state at once, so the first customer state can reach
  // the view model during this call.
  _providerSubscriptions.push_back(sources_->listenCustomerState(
      [weak](CanonicalCustomerState state, CanonicalCustomerPresentation presentation) {
        auto self = weak.lock();
        if (self && self->mounted())
          self->onCustomerState(std::move(state), std::move(presentation));
      },
      true));
}

void HomeRouteController::onCustomerState(CanonicalCustomerState state,
                                          CanonicalCustomerPresentation presentation) {
  // The view model gets the state in every case; the checks that follow only decide whether it is
  // also recorded for diagnosis.
  _viewModel->updateCanonicalCustomerState(state, std::move(presentation));
  // A private server or a private-profile tunnel says nothing about the managed service.
  if (_viewModel->privateServer()) return;
  // The selected server and the running tunnel can differ, for example when a private tunnel still
  // runs after the selection was cleared, so both are checked.
  const auto snapshot = sources_->tunnelSnapshot();
  if (snapshot && snapshot->isPrivateProfile()) return;
  if (_managedRecoveryDiagnosisReporter) {
    // Not awaited; the reporter never fails.
    _managedRecoveryDiagnosisReporter->recordState(state).onComplete([] {});
  }
}

void HomeRouteController::onUpdateRequirement(const updates::UpdateRequirementState& state) {
  reactToHomeUpdateRequirement(*this, shellMenuCheck_, state);
}

void HomeRouteController::didChangeDependencies(
    std::shared_ptr<const l10n::AppLocalizations> localizations) {
  // Passing no localizations keeps the present ones, and the view model is still told to apply
  // them.
  if (!mounted()) return;
  if (localizations) localizations_ = std::move(localizations);
  _viewModel->updateLocalizations(localizations_);
  if (_updateRequirementSeeded) return;
  // Set even if there is no verdict yet: one that arrives later comes through the listener. The
  // seeding happens after the texts are updated and once per controller, so a later language
  // change does not replay it.
  _updateRequirementSeeded = true;
  // The listener does not deliver the value already there.
  if (auto state = sources_->updateRequirement()) seedHomeUpdateRequirement(*this, *state);
}

void HomeRouteController::didChangeAppLifecycleState(settings::AppLifecycleState state) {
  // Other life-cycle changes are ignored. On a resume the permission check and the update check
  // start independently, and neither waits for the other.
  if (!mounted() || state != settings::AppLifecycleState::resumed) return;
  refreshPermissionPreflight(shared_from_this());
  sources_->evaluateUpdateForeground("app_resumed");
}

// Takes the owning pointer by value so that the coroutine keeps the controller alive across its
// awaits. The host is read once, and the permission status is worked out from that same snapshot
// instead of a second request.
Future<void> HomeRouteController::refreshPermissionPreflight(
    std::shared_ptr<HomeRouteController> self) {
  std::exception_ptr failure;
  try {
    Future<tunnel::TunnelSnapshot> reading =
        self->sources_->refreshHostSnapshot(kHomeResumePreflightReason);
    const tunnel::TunnelSnapshot snapshot = co_await reading;
    // The snapshot is copied into the callback, which therefore stays valid however late it is
    // called.
    Future<void> refreshing = self->sources_->refreshPermissionAfterAppActive([snapshot] {
      return Future<onboarding::ClientVpnPermissionStatus>::ready(
          onboarding::ClientOnboardingPreflightController::permissionStatusFromTunnelSnapshot(
              snapshot));
    });
    co_await refreshing;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logHomeFailure("Failed to refresh permission preflight: ", failure);
}

void HomeRouteController::dispose() {
  // The flag is set before anything is closed, so a call that comes back in while the
  // subscriptions close returns at once. The destructor reads it too and does not dispose a second
  // time.
  if (disposed_) return;
  disposed_ = true;
  lifecycleSubscription_.close();
  _backgroundUpdateCheckTimer.cancel();
  for (auto& subscription : _providerSubscriptions) subscription.close();
  _providerSubscriptions.clear();
  // Comes last, after the timer and the listeners that write to the view model have been stopped.
  if (_viewModel) _viewModel->dispose();
}

// ---- Preferences and subscription

Future<void> HomeRouteController::_loadHomePreferences() {
  // The member form passes an owning pointer to the static coroutine. A member coroutine would
  // hold only a raw this, which could dangle after the first await.
  return loadHomePreferences(shared_from_this());
}

Future<void> HomeRouteController::loadHomePreferences(std::shared_ptr<HomeRouteController> self) {
  std::exception_ptr failure;
  try {
    // The sources read the app's providers, which may be gone once the route is disposed:
    // every await is followed by the mounted check before the sources are touched again.
    // 1.
    Future<vpn::VpnSelection> restoring = self->sources_->restoreSelection();
    // Selection, saved locations and settings are all read before any of them is applied, so a
    // failed read leaves the shown preferences as they were.
    const vpn::VpnSelection selection = co_await restoring;
    if (!self->mounted()) co_return;
    Future<vpn::VpnSavedLocations> restoringSaved = self->sources_->restoreSavedLocations();
    const vpn::VpnSavedLocations saved = co_await restoringSaved;
    if (!self->mounted()) co_return;
    Future<settings::SettingsSnapshot> loading = self->sources_->loadSettings();
    const settings::SettingsSnapshot settings = co_await loading;
    if (!self->mounted()) co_return;
    // 2.
    const std::optional<std::string> token = accessTokenOf(self->sources_->session());
    // 3.
    Future<std::optional<vpn::VpnCatalogSnapshot>> reading = self->sources_->readCachedCatalog();
    std::optional<vpn::VpnCatalogSnapshot> catalog = co_await reading;
    if (!self->mounted()) co_return;
    // A cached catalog is used as it is. The fetch runs only when the cache has none and there is
    // a token, so a signed-out start without a cache goes on with no catalog.
    if (!catalog && token) {
      Future<vpn::VpnCatalogSnapshot> fetching = self->sources_->fetchCatalogIfStale(*token);
      catalog = co_await fetching;
      if (!self->mounted()) co_return;
    }
    // 4.
    self->sources_->invalidateServiceCatalog();
    // 5.
    if (!self->mounted()) co_return;
    // 6.
    self->location_->preferredCountryCode = selection.countryCode;
    // Set after the preferred country, because the catalog listener takes this flag as proof that
    // the country can be looked up.
    self->_preferencesLoaded = true;
    // 7.
    self->_scheduleBackgroundUpdateCheckTimer(settings.desktopUpdaterPreferences);
    // 8.
    if (settings.desktopUpdaterState.phase != settings::DesktopUpdaterPhase::idle) {
      // A stored idle phase is not passed on, so it cannot overwrite an update state the view
      // model has picked up in the meantime.
      self->_viewModel->updateDesktopUpdaterState(settings.desktopUpdaterState);
    }
    // 9.
    self->_viewModel->updateSavedLocations(saved);
    // Unlike the listener, this passes on a missing catalog too. The preferred location follows in
    // the same step, so name and catalog match.
    self->_viewModel->updateCatalog(catalog);
    self->_updatePreferredLocationFromCatalog(catalog);
    // 10.
    Future<void> reconnecting = self->_maybeReconnectAfterUpdate(settings.desktopUpdaterState);
    // Done last, so the page already has its locations and catalog when a connect is started.
    co_await reconnecting;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logHomeFailure("Failed to load home preferences: ", failure);
}

void HomeRouteController::_updatePreferredLocationFromCatalog(
    const std::optional<vpn::VpnCatalogSnapshot>& catalog) {
  // With a preferred "de" that the catalog knows, the view model gets the localized name, the
  // subtitle and the catalog's own spelling of the code. If the catalog is missing or lacks the
  // country, it gets "de" without a name; with no preference all three values are none.
  const std::optional<std::string>& preferred = location_->preferredCountryCode;
  std::optional<vpn::VpnCatalogLocation> location;
  if (catalog && preferred) location = catalog->locationForCountryCode(*preferred);
  std::optional<std::string> name;
  std::optional<std::string> subtitle;
  std::optional<std::string> code = preferred;
  if (location) {
    name = vpn::localizedVpnCountryName(*localizations_, *location);
    subtitle = vpn::localizedVpnLocationSubtitle(*localizations_, *location);
    code = location->countryCode;
  }
  _viewModel->updatePreferredLocation(std::move(name), std::move(subtitle), std::move(code));
}

Future<void> HomeRouteController::_maybeReconnectAfterUpdate(
    settings::DesktopUpdaterUxState updaterState) {
  return maybeReconnectAfterUpdate(shared_from_this(), std::move(updaterState));
}

Future<void> HomeRouteController::maybeReconnectAfterUpdate(
    std::shared_ptr<HomeRouteController> self, settings::DesktopUpdaterUxState updaterState) {
  // Checked once per controller, whatever the first load found. The flag is set before the first
  // await, so a second load started by a session change cannot connect again while the write below
  // is still pending.
  if (self->_reconnectAfterUpdateChecked) co_return;
  self->_reconnectAfterUpdateChecked = true;
  // 1. Only the macOS updater keeps a pending reconnect of its own.
  const bool pendingElsewhere = false;
  // 2.
  if ((!pendingElsewhere && !updaterState.reconnectAfterUpdate) || !self->mounted()) co_return;
  // 3.
  if (updaterState.reconnectAfterUpdate) {
    // Works on a copy in which only the reconnect flag changes, so the rest of the stored updater
    // state is written back as it was. The write comes before the connect, so that the next start
    // of the app does not repeat it.
    settings::DesktopUpdaterUxState cleared = updaterState;
    cleared.reconnectAfterUpdate = false;
    std::exception_ptr failure;
    try {
      Future<void> writing = self->sources_->setDesktopUpdaterState(cleared);
      co_await writing;
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed write is logged and does not prevent the reconnect.
    if (failure) logHomeFailure("Failed to clear post-update reconnect flag: ", failure);
  }
  // 4.
  if (!self->mounted()) co_return;
  // Reads the tunnel again after the await, since it may have come up meanwhile. If the sources
  // have no value, the view model's snapshot decides.
  const tunnel::TunnelSnapshot current =
      self->sources_->tunnelSnapshot().value_or(self->_viewModel->snapshot());
  if (!current.isActive()) {
    // Not awaited: the view model shows the connect and its failure.
    self->callbacks_.onConnect(std::nullopt);
  }
}

void HomeRouteController::_scheduleBackgroundUpdateCheckTimer(
    const settings::DesktopUpdaterPreferences& preferences) {
  // Each preferences load comes through here, so the previous timer is stopped first; otherwise
  // every reload would add one more periodic check. With automatic checks off the method ends
  // without a timer.
  _backgroundUpdateCheckTimer.cancel();
  _backgroundUpdateCheckTimer = base::async::Timer();
  if (!preferences.autoCheck) return;
  // The controller owns the timer, so the timer's callback holds the controller weakly and does
  // not keep it alive.
  std::weak_ptr<HomeRouteController> weak = weak_from_this();
  // The period is fixed: the stored check interval is not consulted here.
  _backgroundUpdateCheckTimer =
      base::async::Timer::periodic(kHomeBackgroundUpdateCheckPeriod, [weak] {
        auto self = weak.lock();
        if (self && self->mounted())
          self->sources_->evaluateUpdateForeground("periodic_background");
      });
}

Future<void> HomeRouteController::loadSubscriptionState() {
  return loadSubscription(shared_from_this());
}

Future<void> HomeRouteController::loadSubscription(std::shared_ptr<HomeRouteController> self) {
  std::exception_ptr failure;
  try {
    // 1.
    std::optional<std::string> token;
    std::optional<std::string> sessionId;
    // Token and session id are taken from an authenticated session only. In any other status both
    // stay empty, and the cache is then read without a session id.
    if (auto session = self->sources_->session();
        session && session->status == session::SessionStatus::authenticated) {
      token = session->accessToken;
      sessionId = session->sessionId;
    }
    // 2.
    Future<std::optional<subscription::SubscriptionSnapshot>> reading =
        self->sources_->readCachedSubscription(sessionId);
    const std::optional<subscription::SubscriptionSnapshot> cached = co_await reading;
    if (!self->mounted()) co_return;
    // Shows the cached subscription before the refresh, so the page does not have to wait for the
    // network.
    if (cached) self->_viewModel->updateSubscriptionSnapshot(cached);
    // 3.
    if (!token || !sessionId) {
      // Without a token or a session id no refresh is possible. A cached snapshot is already on
      // show; if there was none, the view model is told so explicitly.
      if (!cached) self->_viewModel->updateSubscriptionSnapshot(std::nullopt);
      co_return;
    }
    // 4.
    Future<subscription::SubscriptionRefreshResult> refreshing =
        self->sources_->refreshSubscriptionIfDue(*token, *sessionId, "home_visible");
    const subscription::SubscriptionRefreshResult result = co_await refreshing;
    if (!self->mounted()) co_return;
    // The refresh result replaces the cached snapshot, even if it holds none.
    self->_viewModel->updateSubscriptionSnapshot(result.snapshot);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  logHomeFailure("Failed to load subscription state: ", failure);
  // A failure that arrives after the page has gone is still logged above but no longer touches the
  // view model.
  if (self->mounted()) self->_viewModel->updateSubscriptionSnapshot(std::nullopt);
}

// ---- Routing mode the host reports

void HomeRouteController::_persistHostRoutingMode(const tunnel::TunnelSnapshot& snapshot) {
  // Snapshots arrive often and most checks here avoid needless writes. A missing or blank mode is
  // ignored, and surrounding spaces are cut before the text is parsed.
  if (!snapshot.routingMode) return;
  const std::string text(base::text::trimSpace(*snapshot.routingMode));
  if (text.empty()) return;
  runtime::RoutingMode mode;
  try {
    mode = runtime::routingModeFromWire(text);
  } catch (const base::async::FormatException&) {
    // "private_profile" among others: the stored preference stays as it is.
    logHomeFailure("Ignoring host routing mode: ", std::current_exception());
    return;
  }
  // Compares with the mode last handed to the store, not with the store itself: three snapshots in
  // a row with the same mode cause one write.
  if (_persistedHostRoutingMode == mode) return;
  // Recorded before the write starts, so that a snapshot arriving while the write is pending does
  // not start another one.
  _persistedHostRoutingMode = mode;
  persistRoutingMode(shared_from_this(), mode);
}

Future<void> HomeRouteController::persistRoutingMode(std::shared_ptr<HomeRouteController> self,
                                                     runtime::RoutingMode mode) {
  std::exception_ptr failure;
  try {
    Future<void> writing = self->sources_->setRoutingMode(mode);
    co_await writing;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The next snapshot tries again, unless another mode was taken meanwhile.
  if (self->_persistedHostRoutingMode == mode) self->_persistedHostRoutingMode.reset();
  logHomeFailure("Failed to persist host routing mode: ", failure);
}

// ---- What the page builds the home with

bool HomeRouteController::tvMode() { return sources_->tvMode(); }

product_truth::CustomerRecoveryDispatcher HomeRouteController::recoveryDispatcher() {
  std::weak_ptr<HomeRouteController> weak = weak_from_this();
  // Turns a view model method into a handler that looks up the controller when it runs. A
  // dispatcher that outlives the page then completes without doing anything.
  auto vmAction = [weak](Future<void> (HomeViewModel::*action)()) {
    return [weak, action]() -> Future<void> {
      auto self = weak.lock();
      if (!self) return Future<void>::ready();
      return ((*self->_viewModel).*action)();
    };
  };
  HomeRecoveryHandlers handlers;
  handlers.connect = vmAction(&HomeViewModel::connect);
  handlers.disconnect = vmAction(&HomeViewModel::disconnect);
  handlers.resume = vmAction(&HomeViewModel::resume);
  handlers.retryConnection = vmAction(&HomeViewModel::retryConnection);
  handlers.openUpdate = vmAction(&HomeViewModel::openUpdate);
  // Opens the picker through the controller rather than the view model, because the picker needs
  // the route's screen and the shared location state.
  handlers.changeLocation = [weak]() -> Future<void> {
    if (auto self = weak.lock()) return self->openLocationPicker();
    return Future<void>::ready();
  };
  // Copied out of the callbacks so that the handler needs no controller. Sign-in is optional:
  // without a callback the handler simply completes.
  auto signIn = callbacks_.onSignIn;
  handlers.signIn = [signIn]() -> Future<void> {
    if (signIn) return signIn();
    return Future<void>::ready();
  };
  // Adds renewal, devices and profile repair to the seven handlers set above. It has to run before
  // the handlers are moved into the dispatcher.
  addHomeRouteRecoveryHandlers(handlers, shared_from_this());
  return buildHomeRecoveryDispatcher(shared_from_this(), std::move(handlers), sources_->webBase());
}

Future<void> HomeRouteController::openLocationPicker() {
  return openHomeLocationPicker(shared_from_this(), location_, _viewModel->automaticChoiceLabel());
}

Future<void> HomeRouteController::openPrivateServers() {
  return openHomePrivateServers(shared_from_this());
}

void HomeRouteController::openSystemSettings() { openHomeSystemVpnSettings(); }

void HomeRouteController::openServiceStatus() {
  openHomeServiceStatus(shared_from_this(), sources_->webBase());
}

void HomeRouteController::openSupport() {
  openHomeSupport(shared_from_this(), sources_->webBase());
}

HomeDesktopLocationListArgs HomeRouteController::desktopLocationListArgs() {
  return homeDesktopLocationListArgs(shared_from_this(), location_, *_viewModel);
}

// ---- HomeRouteHost

void HomeRouteController::go(const std::string& location) {
  // Navigation without a screen is dropped silently, so callers need no check of their own.
  if (auto s = screen()) s->go(location);
}

bool HomeRouteController::showSnackBar(const std::string& text,
                                       std::chrono::milliseconds duration) {
  // The result tells the caller whether the message was shown; without a screen it is false.
  auto s = screen();
  return s && s->showSnackBar(text, duration);
}

Future<void> HomeRouteController::copyToClipboard(const std::string& text) {
  if (auto s = screen()) return s->copyToClipboard(text);
  // Fails instead of completing, so that a caller cannot tell the user that a text was copied when
  // it was not.
  return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no screen")));
}

Future<bool> HomeRouteController::openExternalUrl(const std::string& url) {
  if (auto s = screen()) return s->openExternalUrl(url);
  // Without a screen the address counts as not opened, and the caller can take its fallback.
  return Future<bool>::ready(false);
}

// ---- HomeLocationChangeHost

Future<std::optional<std::string>> HomeRouteController::selectedPrivateServerId() {
  return sources_->selectedPrivateServerId();
}

Future<void> HomeRouteController::selectPrivateServer(std::optional<std::string> id) {
  return sources_->selectPrivateServer(std::move(id));
}

void HomeRouteController::invalidateSelectedPrivateServer() {
  sources_->invalidateSelectedPrivateServer();
}

Future<vpn::VpnSelection> HomeRouteController::restoreSelection() {
  return sources_->restoreSelection();
}

Future<void> HomeRouteController::persistSelection(std::optional<std::string> countryCode,
                                                   vpn::VpnProtocolPreference preference,
                                                   std::optional<std::string> serverId) {
  return sources_->persistSelection(std::move(countryCode), preference, std::move(serverId));
}

Future<vpn::VpnSelection> HomeRouteController::persistCountrySelection(
    std::optional<std::string> countryCode) {
  return sources_->persistCountrySelection(std::move(countryCode));
}

Future<std::optional<vpn::VpnCatalogSnapshot>> HomeRouteController::readCachedCatalog() {
  return sources_->readCachedCatalog();
}

std::optional<vpn::VpnCatalogSnapshot> HomeRouteController::currentServiceCatalog() {
  return sources_->currentServiceCatalog();
}

std::optional<std::string> HomeRouteController::currentSessionId() const {
  auto session = sources_->session();
  // A session in any other status may still carry an id, which is not given out here. No token is
  // asked for, unlike in the check for a location change below.
  if (!session || session->status != session::SessionStatus::authenticated) return std::nullopt;
  return session->sessionId;
}

Future<bool> HomeRouteController::sessionAllowsLocationChange() {
  auto session = sources_->session();
  // Needs both the authenticated status and a token. The answer comes from the session as it
  // stands, without a refresh, so the future is ready at once.
  return Future<bool>::ready(session && session->status == session::SessionStatus::authenticated &&
                             session->accessToken.has_value());
}

std::shared_ptr<ManagedLocationPickerScreen> HomeRouteController::locationPickerScreen() {
  // Each picker gets its own wrapper with weak pointers to controller and screen, so an open sheet
  // keeps neither of them alive.
  return std::make_shared<RoutePickerScreen>(weak_from_this(), screen_);
}

ManagedLocationPickerCallbacks HomeRouteController::locationPickerCallbacks() {
  return sources_->catalogStoreCallbacks();
}

Future<vpn::VpnSavedLocations> HomeRouteController::restoreSavedLocations() {
  return sources_->restoreSavedLocations();
}

void HomeRouteController::updateSavedLocations(const vpn::VpnSavedLocations& saved) {
  // A location change can finish after the page has gone, so the mounted check is made here for
  // its callers.
  if (mounted()) _viewModel->updateSavedLocations(saved);
}

Future<bool> HomeRouteController::selectPreferredLocation(std::optional<std::string> countryCode,
                                                          std::optional<std::string> name,
                                                          std::optional<std::string> subtitle) {
  return _viewModel->selectPreferredLocation(std::move(countryCode), std::move(name),
                                             std::move(subtitle));
}

// ---- HomeRouteActionsHost

bool HomeRouteController::isNeverSubscribed() const { return _viewModel->isNeverSubscribed(); }
int64_t HomeRouteController::freeTrialDays() const { return _viewModel->freeTrialDays(); }
bool HomeRouteController::canConnect() const { return _viewModel->canConnect(); }
Future<void> HomeRouteController::connect() { return _viewModel->connect(); }
Future<void> HomeRouteController::retryConnection() { return _viewModel->retryConnection(); }

Future<std::optional<account::AccountSnapshot>> HomeRouteController::readCachedAccount(
    std::optional<std::string> sessionId) {
  return sources_->readCachedAccount(std::move(sessionId));
}

Future<std::optional<subscription::SubscriptionSnapshot>>
HomeRouteController::readCachedSubscription(std::optional<std::string> sessionId) {
  return sources_->readCachedSubscription(std::move(sessionId));
}

std::optional<CanonicalCustomerState> HomeRouteController::canonicalCustomerState() const {
  return _viewModel->canonicalCustomerState();
}

std::shared_ptr<tunnel::TunnelHostBridge> HomeRouteController::tunnelHostBridge() {
  return sources_->tunnelHostBridge();
}

Future<void> HomeRouteController::pushPrivateServersPage() {
  if (auto s = screen()) return s->pushPrivateServersPage();
  // Completes at once without a screen, which to the caller looks like a page that was closed
  // immediately.
  return Future<void>::ready();
}

namespace {

// Without a screen there is nothing to show the sheet on.
class NoScreenDevicesSheet final : public HomeDevicesSheetPresenter {
 public:
  Future<void> showDevicesSheet(bool, std::function<Future<void>()>) override {
    return Future<void>::ready();
  }
};

}  // namespace

std::shared_ptr<HomeDevicesSheetPresenter> HomeRouteController::devicesSheetPresenter() {
  if (auto s = screen()) return s->devicesSheetPresenter();
  return std::make_shared<NoScreenDevicesSheet>();
}

std::optional<tunnel::TunnelSnapshot> HomeRouteController::currentTunnelSnapshot() {
  // The view model's snapshot fills in while the sources have none, so in this implementation the
  // result always holds a value.
  if (auto snapshot = sources_->tunnelSnapshot()) return snapshot;
  return _viewModel->snapshot();
}

Future<settings::SettingsSnapshot> HomeRouteController::loadSettings() {
  return sources_->loadSettings();
}

Future<void> HomeRouteController::setDesktopUpdaterState(settings::DesktopUpdaterUxState state) {
  return sources_->setDesktopUpdaterState(std::move(state));
}

std::optional<updates::UpdateRequirementState> HomeRouteController::currentUpdateRequirement() {
  return sources_->updateRequirement();
}

Future<void> HomeRouteController::ignoreAvailableUpdate() {
  return sources_->ignoreAvailableUpdate();
}

std::shared_ptr<updates::LinuxUpdaterLauncher> HomeRouteController::linuxUpdaterLauncher() {
  return sources_->linuxUpdaterLauncher();
}

Future<bool> HomeRouteController::showUpdateConfirmation(const HomeUpdateConfirmation& dialog) {
  if (auto s = screen()) return s->showUpdateConfirmation(dialog);
  // No screen counts as a refusal, so an update never goes ahead without the user's confirmation.
  return Future<bool>::ready(false);
}

void HomeRouteController::updateHomeUpdateRequirement(
    const HomeUpdateRequirementState& requirement) {
  _viewModel->updateUpdateRequirement(requirement);
}

void HomeRouteController::requestDesktopUpdatePrompt() { _viewModel->requestDesktopUpdatePrompt(); }

bool HomeRouteController::consumeDesktopUpdateDialogConfirmation() {
  return _viewModel->consumeDesktopUpdateDialogConfirmation();
}

void HomeRouteController::markOpenUpdateCancelled() { _viewModel->markOpenUpdateCancelled(); }

// ---- The plan side

// The page as the plan flow's screen: still shown while mounted, the page's snack bars,
// clipboard, browser and sheets.
class HomeRouteController::PlanFlowScreen final : public plans::PlanFlowHost {
 public:
  explicit PlanFlowScreen(std::weak_ptr<HomeRouteController> page) : page_(std::move(page)) {}

  // The plan flow can outlast the page across its awaits. Each method here looks the page up
  // again, so a flow that goes on after the page has closed gets empty or negative answers.
  bool stillShown() const override {
    auto page = page_.lock();
    return page && page->mounted();
  }
  std::shared_ptr<const l10n::AppLocalizations> localizations() const override {
    auto page = page_.lock();
    // Null once the page is gone, so the flow has to allow for that before it takes texts from it.
    // While the page lives, the shared pointer keeps the texts valid even if the language changes.
    return page ? page->localizations_ : nullptr;
  }
  bool hasMessenger() const override {
    auto page = page_.lock();
    // Tied to the screen, not just to the page: a living controller without a screen has nowhere
    // to show a message.
    return page && page->screen() != nullptr;
  }
  void showSnackBar(const std::string& text) override {
    // The flow's interface has no duration, so the default one is used.
    if (auto page = page_.lock()) page->showSnackBar(text, kDefaultSnackBarDuration);
  }
  Future<void> copyToClipboard(std::string text) override {
    if (auto page = page_.lock()) return page->copyToClipboard(text);
    return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no screen")));
  }
  Future<bool> openExternalUrl(std::string url) override {
    if (auto page = page_.lock()) return page->openExternalUrl(url);
    return Future<bool>::ready(false);
  }
  Future<std::optional<plans::PlanChoice>> presentPlanPicker(
      plans::PlanPickerRequest request) override {
    // The page and its screen are looked up separately, as either can be missing. In both cases
    // the flow gets an empty choice at once and no sheet is opened.
    auto page = page_.lock();
    auto s = page ? page->screen() : nullptr;
    if (!s) return Future<std::optional<plans::PlanChoice>>::ready(std::nullopt);
    return s->presentPlanPicker(std::move(request));
  }
  Future<std::optional<plans::PlanChangeOutcome>> presentPlanChange(
      plans::PlanChangeRequest request) override {
    auto page = page_.lock();
    auto s = page ? page->screen() : nullptr;
    // An empty outcome tells the flow that no plan change took place through this page.
    if (!s) return Future<std::optional<plans::PlanChangeOutcome>>::ready(std::nullopt);
    return s->presentPlanChange(std::move(request));
  }

 private:
  std::weak_ptr<HomeRouteController> page_;
};

std::shared_ptr<plans::PlanFlowHost> HomeRouteController::planFlowHost() {
  // A new wrapper for each flow, holding the page weakly, so a checkout that takes long does not
  // keep a closed page alive.
  return std::make_shared<PlanFlowScreen>(weak_from_this());
}

Future<bool> HomeRouteController::startFreeTrial() {
  // The trial uses the same plan flow host as the checkout, so its messages and sheets appear on
  // this page.
  return sources_->startFreeTrial(planFlowHost());
}

Future<bool> HomeRouteController::openPlanCheckout(
    std::optional<std::string> currency, product_truth::ResolvedClientCommerceAuthority authority,
    std::optional<std::string> currentPlanCode) {
  return sources_->openPlanCheckout(planFlowHost(), std::move(currency), authority,
                                    std::move(currentPlanCode));
}

std::optional<std::string> HomeRouteController::approvedNoSubscriptionHandoffUri(
    const product_truth::ResolvedClientCommerceAuthority& authority) {
  // The texts are lent as a raw pointer for the length of this call; localizations_ goes on owning
  // them.
  return sources_->approvedNoSubscriptionHandoffUri(authority, localizations_.get());
}

}  // namespace clientcore::home
