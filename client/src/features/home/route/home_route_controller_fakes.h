/*
 * Test doubles that drive a HomeRouteController without real stores, tunnel or network. A test
 * keeps a FakeHomeRouteSources, hands it to startedHomeRouteController and then works on it from
 * outside: the setters store a value and push it to the listeners, while reads and store calls
 * answer from public fields and leave counts and argument lists behind. FakeListeners carries the
 * pushes and lets a subscription outlive its source. ContainerPrivateServerSources swaps the
 * private server part for a real provider and repository in a container, which must outlive it.
 * The free functions at the end build the sessions, tunnel snapshots and callbacks that such a
 * test starts from.
 */
#pragma once

// The route page's sources as a test scripts them: values it sets, listeners it fires, stores
// that answer at once, fail or wait, and a record of everything asked.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/features/home/location/managed_location_picker_test_support.h"
#include "client/src/features/home/route/home_route_controller.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/product_truth/canonical_customer_presentation.h"

namespace clientcore::home::testing_support {

// Listeners of one source, by handle.
template <typename... Args>
class FakeListeners {
 public:
  // Handles count up from 1 and are never reused, so an old subscription cannot remove a later
  // listener. The cancel callback holds a raw pointer to this object, so the object has to stay at
  // its address while subscriptions are open.
  base::state::ProviderSubscription add(std::function<void(Args...)> fn) {
    const int id = ++next_;
    fns_[id] = std::move(fn);
    // The flag is shared by value with the subscription. Without it, a subscription cancelled
    // after this object is gone would erase from a destroyed map.
    auto alive = alive_;
    return base::state::ProviderSubscription([this, id, alive] {
      if (*alive) fns_.erase(id);
    });
  }
  // Listeners run synchronously in the order they were added, because the map is sorted by rising
  // handle. The arguments are passed on as lvalues, so one listener cannot move a value away from
  // the next.
  void emit(Args... args) {
    // Iterating over a copy lets a listener subscribe or cancel during the emit without breaking
    // the loop, and keeps a closure alive if it cancels itself while running. A listener added
    // during the emit is first called by the next one.
    auto copy = fns_;
    for (auto& [id, fn] : copy) {
      // The copy may still hold a listener that an earlier one has just cancelled; this check
      // skips it. With handles 1 and 2, if 1 cancels 2, then 2 is not called.
      if (fns_.count(id) != 0) fn(args...);
    }
  }
  size_t size() const { return fns_.size(); }
  // Subscriptions that outlive this object see false and leave the map alone.
  ~FakeListeners() { *alive_ = false; }

 private:
  std::map<int, std::function<void(Args...)>> fns_;
  int next_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Keeps the reported states in call order, repeats included, and completes each report at once.
class RecordingDiagnosisReporter : public ManagedRecoveryDiagnosisReporter {
 public:
  base::async::Future<void> recordState(product_truth::CanonicalCustomerState state) override {
    recorded.push_back(std::move(state));
    return base::async::Future<void>::ready();
  }
  std::vector<product_truth::CanonicalCustomerState> recorded;
};

// Wraps the error as an exception_ptr, the form in which Future::failed takes it here, so the
// fakes can fail through the future instead of throwing from the call.
inline std::exception_ptr storeFailure(const std::string& what = "vault locked") {
  return std::make_exception_ptr(std::runtime_error(what));
}

// Fields are read at the moment of each call, so a change made between two calls shows up in the
// second. Writing a field directly tells no listener; the setters below do both steps. For
// requirement, rescue and trialDays there is no setter, so a test writes the field and emits on
// the matching listener set itself.
class FakeHomeRouteSources : public HomeRouteSources {
 public:
  template <typename T>
  using Future = base::async::Future<T>;

  // ---- Read once
  std::optional<tunnel::TunnelSnapshot> tunnelSnapshot() override { return tunnel; }
  std::string platformLabel() override { return platform; }
  std::shared_ptr<ManagedRecoveryDiagnosisReporter> diagnosisReporter() override {
    return reporter;
  }
  bool nativePauseSupported() override { return false; }
  std::optional<product_truth::CompiledClientProductContract> productContract() override {
    return contract;
  }
  std::optional<product_truth::CanonicalCustomerState> customerState() override { return customer; }
  // Derived from customer on each call with the same resolver the customer listeners use, so the
  // pulled and the pushed presentation come from one state. With no customer there is no
  // presentation either.
  std::optional<product_truth::CanonicalCustomerPresentation> customerPresentation() override {
    if (!customer) return std::nullopt;
    return product_truth::resolveCanonicalCustomerPresentation(*customer);
  }
  std::optional<session::SessionState> session() override { return sessionValue; }
  std::optional<updates::UpdateRequirementState> updateRequirement() override {
    return requirement;
  }
  bool tvMode() override { return tv; }
  std::string webBase() override { return "https://vantorell.app"; }

  // ---- Listeners
  Subscription listenSelectedPrivateServer(
      std::function<void(std::optional<private_servers::PrivateServerProfile>)> onValue,
      bool immediate) override {
    // As in the other listen methods that log, the entry goes in before the immediate call, so
    // listens started from inside that callback are logged after this one.
    listenOrder.push_back({"selectedPrivateServer", immediate});
    // The immediate call comes before registration: a change made from within this callback is not
    // pushed back to the same listener. The call also has to precede the std::move on the next
    // line, which empties onValue.
    if (immediate) onValue(privateServer);
    return privateServerListeners.add(std::move(onValue));
  }
  Subscription listenTunnel(std::function<void(std::optional<tunnel::TunnelSnapshot>)> onValue,
                            bool immediate) override {
    listenOrder.push_back({"tunnel", immediate});
    if (immediate) onValue(tunnel);
    return tunnelListeners.add(std::move(onValue));
  }
  Subscription listenUpdateRequirement(
      std::function<void(std::optional<updates::UpdateRequirementState>)> onValue,
      bool immediate) override {
    listenOrder.push_back({"updateRequirement", immediate});
    if (immediate) onValue(requirement);
    return requirementListeners.add(std::move(onValue));
  }
  Subscription listenSession(std::function<void(std::optional<session::SessionState>,
                                                std::optional<session::SessionState>)>
                                 onChange,
                             bool immediate) override {
    listenOrder.push_back({"session", immediate});
    // There is no earlier session to report on the first call, so the previous value is empty and
    // the current one is passed as next.
    if (immediate) onChange(std::nullopt, sessionValue);
    return sessionListeners.add(std::move(onChange));
  }
  Subscription listenRescueAttempt(std::function<void(bool)> onValue, bool immediate) override {
    listenOrder.push_back({"rescueAttempt", immediate});
    if (immediate) onValue(rescue);
    return rescueListeners.add(std::move(onValue));
  }
  Subscription listenTrialOfferDays(std::function<void(int64_t)> onValue, bool immediate) override {
    listenOrder.push_back({"trialOffer", immediate});
    if (immediate) onValue(trialDays);
    return trialListeners.add(std::move(onValue));
  }
  Subscription listenServiceCatalog(
      std::function<void(std::optional<vpn::VpnCatalogSnapshot>)> onValue,
      bool immediate) override {
    listenOrder.push_back({"serviceCatalog", immediate});
    if (immediate) onValue(serviceCatalog);
    return catalogListeners.add(std::move(onValue));
  }
  Subscription listenPreferenceRevisions(std::function<void()> onRevision,
                                         bool immediate) override {
    // A revision carries no value to replay, so immediate is only recorded and the callback waits
    // for publishRevision.
    listenOrder.push_back({"preferenceRevisions", immediate});
    return revisionListeners.add(std::move(onRevision));
  }
  Subscription listenCustomerState(std::function<void(product_truth::CanonicalCustomerState,
                                                      product_truth::CanonicalCustomerPresentation)>
                                       onValue,
                                   bool immediate) override {
    listenOrder.push_back({"customerState", immediate});
    // This callback takes a plain state, not an optional, so with no customer set nothing is
    // delivered until setCustomer runs.
    if (immediate && customer) {
      onValue(*customer, product_truth::resolveCanonicalCustomerPresentation(*customer));
    }
    return customerListeners.add(std::move(onValue));
  }
  // Lifecycle listens have no immediate mode and are left out of listenOrder, so an expected order
  // must not list them.
  Subscription listenLifecycle(std::function<void(settings::AppLifecycleState)> onState) override {
    return lifecycleListeners.add(std::move(onState));
  }

  // ---- What a test changes
  void setTunnel(std::optional<tunnel::TunnelSnapshot> next) {
    // The field is stored before the emit so that a listener which reads tunnelSnapshot() during
    // its callback sees the new value. Setting an equal value still emits; nothing is compared.
    tunnel = next;
    tunnelListeners.emit(next);
  }
  void setSession(std::optional<session::SessionState> next) {
    // The old session is copied before it is overwritten, since listeners get both. Going from
    // token A to token B emits (A, B), and a sign-out with std::nullopt emits (B, empty).
    auto previous = sessionValue;
    sessionValue = next;
    sessionListeners.emit(previous, next);
  }
  // Takes a state, not an optional, so a test that wants no customer again has to reset the field,
  // which notifies nobody.
  void setCustomer(product_truth::CanonicalCustomerState next) {
    customer = next;
    customerListeners.emit(next, product_truth::resolveCanonicalCustomerPresentation(next));
  }
  void setServiceCatalog(std::optional<vpn::VpnCatalogSnapshot> next) {
    serviceCatalog = next;
    catalogListeners.emit(next);
  }
  void setPrivateServer(std::optional<private_servers::PrivateServerProfile> next) {
    privateServer = next;
    privateServerListeners.emit(next);
  }
  void publishRevision() { revisionListeners.emit(); }
  void report(settings::AppLifecycleState state) { lifecycleListeners.emit(state); }

  // ---- Preferences and subscription
  Future<vpn::VpnSelection> restoreSelection() override {
    ++selectionReads;
    return Future<vpn::VpnSelection>::ready(selection);
  }
  Future<vpn::VpnSavedLocations> restoreSavedLocations() override {
    return Future<vpn::VpnSavedLocations>::ready(saved);
  }
  // The outcome is chosen in a fixed order: settingsLoadFails wins over holdSettings, and only
  // with both off does the load answer with settings. The counter rises in all three cases.
  Future<settings::SettingsSnapshot> loadSettings() override {
    ++settingsLoads;
    if (settingsLoadFails) return Future<settings::SettingsSnapshot>::failed(storeFailure());
    if (holdSettings) {
      // Each held load gets its own completer, so a test can finish them in any order. Two loads
      // while holding leave settingsLoads at 2 and two entries in heldSettings, and completing the
      // second first plays out a late answer to the first.
      heldSettings.emplace_back();
      return heldSettings.back().future();
    }
    return Future<settings::SettingsSnapshot>::ready(settings);
  }
  Future<std::optional<vpn::VpnCatalogSnapshot>> readCachedCatalog() override {
    return Future<std::optional<vpn::VpnCatalogSnapshot>>::ready(cachedCatalog);
  }
  // No staleness check is made here: every call is recorded and answered with fetchedCatalog.
  // Neither serviceCatalog nor cachedCatalog changes, so a test that wants the fetched catalog
  // published calls setServiceCatalog.
  Future<vpn::VpnCatalogSnapshot> fetchCatalogIfStale(std::string accessToken) override {
    catalogFetches.push_back(accessToken);
    return Future<vpn::VpnCatalogSnapshot>::ready(fetchedCatalog);
  }
  void invalidateServiceCatalog() override { ++catalogInvalidations; }
  Future<void> setRoutingMode(runtime::RoutingMode mode) override {
    // The attempt is recorded before the failure check, so failed writes count too. With
    // routingWriteFailures at 2, three calls leave three entries: the first two fail, the third
    // succeeds and the counter rests at 0. The settings field is not updated, so a later
    // loadSettings still gives what the test put there.
    routingWrites.push_back(mode);
    if (routingWriteFailures > 0) {
      --routingWriteFailures;
      return Future<void>::failed(storeFailure("disk full"));
    }
    return Future<void>::ready();
  }
  Future<void> setDesktopUpdaterState(settings::DesktopUpdaterUxState state) override {
    updaterWrites.push_back(state);
    // Unlike the routing counter, this flag stays on: every write fails until the test clears it.
    if (updaterWriteFails) return Future<void>::failed(storeFailure("disk full"));
    return Future<void>::ready();
  }
  Future<std::optional<subscription::SubscriptionSnapshot>> readCachedSubscription(
      std::optional<std::string> sessionId) override {
    // The marker keeps a read without a session id apart from one with an empty id in the record.
    subscriptionCacheReads.push_back(sessionId.value_or("<none>"));
    return Future<std::optional<subscription::SubscriptionSnapshot>>::ready(cachedSubscription);
  }
  Future<subscription::SubscriptionRefreshResult> refreshSubscriptionIfDue(
      std::string accessToken, std::string sessionId, std::string source) override {
    // The three arguments are joined into one string so a test can compare a call in a single
    // check: token "t", session "s-1" and source "x" give "t|s-1|x". The entry is kept even when
    // the refresh then fails.
    subscriptionRefreshes.push_back(accessToken + "|" + sessionId + "|" + source);
    if (subscriptionRefreshFails) {
      return Future<subscription::SubscriptionRefreshResult>::failed(storeFailure("offline"));
    }
    return Future<subscription::SubscriptionRefreshResult>::ready(refreshed);
  }

  // ---- Foreground
  Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string reason) override {
    hostSnapshotReads.push_back(reason);
    if (hostSnapshotFails) return Future<tunnel::TunnelSnapshot>::failed(storeFailure("no host"));
    return Future<tunnel::TunnelSnapshot>::ready(hostSnapshot);
  }
  Future<void> refreshPermissionAfterAppActive(
      onboarding::ClientOnboardingPreflightController::StatusCallback currentStatus) override {
    Future<onboarding::ClientVpnPermissionStatus> status = currentStatus();
    // The value is read straight away, without awaiting, so the callback is expected to return a
    // future that is already complete.
    permissionRefreshes.push_back(status.value());
    return Future<void>::ready();
  }
  Future<void> evaluateUpdateForeground(std::string source) override {
    foregroundEvaluations.push_back(source);
    return Future<void>::ready();
  }

  // ---- Plan side: nothing offered unless a test says so
  Future<bool> startFreeTrial(std::shared_ptr<plans::PlanFlowHost>) override {
    return Future<bool>::ready(false);
  }
  Future<bool> openPlanCheckout(std::shared_ptr<plans::PlanFlowHost>, std::optional<std::string>,
                                product_truth::ResolvedClientCommerceAuthority,
                                std::optional<std::string>) override {
    return Future<bool>::ready(false);
  }
  std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority&,
      const l10n::AppLocalizations*) override {
    return std::nullopt;
  }

  // ---- Route actions
  Future<std::optional<std::string>> selectedPrivateServerId() override {
    return Future<std::optional<std::string>>::ready(std::nullopt);
  }
  Future<void> selectPrivateServer(std::optional<std::string>) override {
    return Future<void>::ready();
  }
  void invalidateSelectedPrivateServer() override {}
  // The arguments are dropped: a later restoreSelection still returns the old selection. Only
  // persistCountrySelection below changes it.
  Future<void> persistSelection(std::optional<std::string>, vpn::VpnProtocolPreference,
                                std::optional<std::string>) override {
    return Future<void>::ready();
  }
  Future<vpn::VpnSelection> persistCountrySelection(
      std::optional<std::string> countryCode) override {
    // The country is really stored, so later restoreSelection calls return it; std::nullopt clears
    // it. The other fields of the selection are kept.
    selection.countryCode = std::move(countryCode);
    return Future<vpn::VpnSelection>::ready(selection);
  }
  std::optional<vpn::VpnCatalogSnapshot> currentServiceCatalog() override { return serviceCatalog; }
  ManagedLocationPickerCallbacks catalogStoreCallbacks() override {
    return catalogStoreOver(*this);
  }
  Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string>) override {
    return Future<std::optional<account::AccountSnapshot>>::ready(std::nullopt);
  }
  // Hands out the same object the bridge field holds, so what a test scripts on that field is what
  // the caller meets.
  std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() override { return bridge; }
  Future<void> ignoreAvailableUpdate() override { return Future<void>::ready(); }
  std::shared_ptr<updates::LinuxUpdaterLauncher> linuxUpdaterLauncher() override { return nullptr; }

  // ---- Values
  std::optional<tunnel::TunnelSnapshot> tunnel;
  // Independent of contract below, which is built for linux on its own; a test for another
  // platform has to set both.
  std::string platform = "linux";
  // The TV build setting.
  bool tv = false;
  std::shared_ptr<RecordingDiagnosisReporter> reporter =
      std::make_shared<RecordingDiagnosisReporter>();
  std::optional<product_truth::CompiledClientProductContract> contract =
      product_truth::CompiledClientProductContract::fromBuild("direct", "linux");
  std::optional<product_truth::CanonicalCustomerState> customer;
  std::optional<session::SessionState> sessionValue;
  std::optional<updates::UpdateRequirementState> requirement;
  std::optional<private_servers::PrivateServerProfile> privateServer;
  bool rescue = false;
  int64_t trialDays = 0;
  std::optional<vpn::VpnCatalogSnapshot> serviceCatalog;

  vpn::VpnSelection selection;
  vpn::VpnSavedLocations saved;
  settings::SettingsSnapshot settings;
  bool settingsLoadFails = false;
  bool holdSettings = false;
  // Holds one completer for each load made while holdSettings was on, oldest first. A deque keeps
  // references to earlier completers valid when another load appends one.
  std::deque<base::async::Completer<settings::SettingsSnapshot>> heldSettings;
  std::optional<vpn::VpnCatalogSnapshot> cachedCatalog;
  vpn::VpnCatalogSnapshot fetchedCatalog;
  int routingWriteFailures = 0;
  bool updaterWriteFails = false;
  std::optional<subscription::SubscriptionSnapshot> cachedSubscription;
  subscription::SubscriptionRefreshResult refreshed;
  bool subscriptionRefreshFails = false;
  // Starts as an idle snapshot, while the tunnel field starts empty: a host read has an answer
  // from the outset, but the tunnel source has no value until a test sets one.
  tunnel::TunnelSnapshot hostSnapshot = tunnel::idleTunnelSnapshot();
  bool hostSnapshotFails = false;
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> bridge =
      std::make_shared<tunnel::testing::FakeTunnelHostBridge>();

  // ---- Records
  struct Listen {
    std::string source;
    bool immediate;
    // The defaulted comparison lets a test match the whole of listenOrder against an expected
    // list, order and immediate flags included.
    bool operator==(const Listen&) const = default;
  };
  std::vector<Listen> listenOrder;
  int selectionReads = 0;
  int settingsLoads = 0;
  std::vector<std::string> catalogFetches;
  int catalogInvalidations = 0;
  std::vector<runtime::RoutingMode> routingWrites;
  std::vector<settings::DesktopUpdaterUxState> updaterWrites;
  std::vector<std::string> subscriptionCacheReads;
  std::vector<std::string> subscriptionRefreshes;
  std::vector<std::string> hostSnapshotReads;
  std::vector<onboarding::ClientVpnPermissionStatus> permissionRefreshes;
  std::vector<std::string> foregroundEvaluations;

  FakeListeners<std::optional<private_servers::PrivateServerProfile>> privateServerListeners;
  FakeListeners<std::optional<tunnel::TunnelSnapshot>> tunnelListeners;
  FakeListeners<std::optional<updates::UpdateRequirementState>> requirementListeners;
  FakeListeners<std::optional<session::SessionState>, std::optional<session::SessionState>>
      sessionListeners;
  FakeListeners<bool> rescueListeners;
  FakeListeners<int64_t> trialListeners;
  FakeListeners<std::optional<vpn::VpnCatalogSnapshot>> catalogListeners;
  FakeListeners<> revisionListeners;
  FakeListeners<product_truth::CanonicalCustomerState, product_truth::CanonicalCustomerPresentation>
      customerListeners;
  FakeListeners<settings::AppLifecycleState> lifecycleListeners;
};

// Scripted sources whose selected private server is the real provider over a container's store:
// an invalidation really re-reads it, and the home's location changes select and deselect
// through that same store.
class ContainerPrivateServerSources : public FakeHomeRouteSources {
 public:
  explicit ContainerPrivateServerSources(base::state::ProviderContainer& container)
      : container_(container) {}

  // Goes to the container instead of the base class's listener set, so setPrivateServer and the
  // privateServer field have no effect on these listeners, and the listen is not added to
  // listenOrder.
  Subscription listenSelectedPrivateServer(
      std::function<void(std::optional<private_servers::PrivateServerProfile>)> onValue,
      bool immediate) override {
    return container_.listen(
        private_servers::selectedPrivateServerProvider,
        [onValue](
            const auto&,
            const base::state::AsyncValue<std::optional<private_servers::PrivateServerProfile>>&
                next) {
          const auto* value = next.valueOrNull();
          // Two layers collapse into one here: a null pointer means the provider has no value at
          // hand, and an empty optional means no server is selected. The listener gets
          // std::nullopt for both and cannot tell them apart.
          onValue(value != nullptr ? *value : std::nullopt);
        },
        immediate);
  }
  void invalidateSelectedPrivateServer() override {
    // Counted before the container is told, so a listener that runs during the invalidation
    // already sees the new number.
    ++invalidations;
    container_.invalidate(private_servers::selectedPrivateServerProvider);
  }
  Future<std::optional<std::string>> selectedPrivateServerId() override {
    // The coroutine takes the pending read as a by-value parameter, which lives in the coroutine
    // frame. A lambda capture would live in the temporary lambda, which is destroyed at the end of
    // this statement and may be gone when the coroutine resumes.
    return [](Future<std::optional<private_servers::PrivateServerProfile>> reading)
               -> Future<std::optional<std::string>> {
      const auto selected = co_await reading;
      if (!selected) co_return std::nullopt;
      co_return selected->id();
    }(container_.read(private_servers::privateServerRepositoryProvider)->getSelected());
  }
  Future<void> selectPrivateServer(std::optional<std::string> id) override {
    // Writes to the repository and makes no invalidation of its own; re-reading the provider is
    // the separate invalidateSelectedPrivateServer step.
    return container_.read(private_servers::privateServerRepositoryProvider)->select(std::move(id));
  }

  int invalidations = 0;

 private:
  // Held by reference and not owned: the container has to live at least as long as this object.
  base::state::ProviderContainer& container_;
};

// A signed-in session with the given access token.
inline session::SessionState signedInSession(std::string token, std::string sessionId = "s-1") {
  // Starts from a default session and fills in three fields, so anything else a test depends on
  // has to be set on the returned copy.
  session::SessionState s;
  s.status = session::SessionStatus::authenticated;
  s.accessToken = std::move(token);
  s.sessionId = std::move(sessionId);
  return s;
}

// Callbacks that do nothing and succeed; a test replaces the ones it watches.
// A managed tunnel up through the German server, as the home's tests and tools show it.
inline tunnel::TunnelSnapshot connectedTunnelSnapshot() {
  // Built on the idle snapshot so that fields not named here keep their idle values.
  tunnel::TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  s.phase = tunnel::TunnelPhase::connected;
  s.protocol = "xray.reality";
  s.serverId = "de-1";
  s.routingMode = "smart_tunnel";
  // This address is from a block reserved for documentation, so it does not belong to a real host.
  s.exitIp = "203.0.113.24";
  return s;
}

// Fills four callbacks and ignores the transport mode passed to two of them; other members keep
// their defaults. The struct is returned by value, so replacing a callback in one test does not
// reach another.
inline HomeRouteCallbacks inertHomeRouteCallbacks() {
  HomeRouteCallbacks callbacks;
  callbacks.onConnect = [](std::optional<vpn::VpnTransportMode>) {
    return base::async::Future<void>::ready();
  };
  callbacks.onDisconnect = [] { return base::async::Future<void>::ready(); };
  callbacks.onReconnect = [](std::optional<vpn::VpnTransportMode>) {
    return base::async::Future<void>::ready();
  };
  callbacks.onSignIn = [] { return base::async::Future<void>::ready(); };
  return callbacks;
}

// A controller started as the page starts it: initState, the first dependency change (English)
// and, unless told otherwise, the first frame.
inline std::shared_ptr<HomeRouteController> startedHomeRouteController(
    std::shared_ptr<HomeRouteSources> sources, HomeRouteCallbacks callbacks,
    bool firstFrame = true) {
  // The sources are moved in, so a test that wants to script or inspect them afterwards keeps its
  // own shared_ptr to the fake.
  auto controller = HomeRouteController::create(std::move(sources), std::move(callbacks));
  controller->initState();
  controller->didChangeDependencies(std::make_shared<l10n::AppLocalizationsEn>());
  // With firstFrame false the controller stays in the state before its first frame, and the test
  // calls onFirstFrame itself when it is ready.
  if (firstFrame) controller->onFirstFrame();
  return controller;
}

}  // namespace clientcore::home::testing_support
