/*
 * Lets the home's route actions run without a window, network or storage. A test sets the answer
 * fields, runs an action, then reads the lists and counters it left behind. Selections, the chosen
 * private server and updater state are written to the same fields that later reads answer from, so
 * an action sees its own writes. Failures are switched on by flags and arrive as failed futures,
 * not as exceptions thrown by the call. Some methods record a call before failing and others only
 * after success, which matters when a test counts attempts.
 */
#pragma once

// A route page for the home's route actions: records what the actions asked of it and answers
// as the test sets it up.

#include <stdexcept>
#include <vector>

#include "base/async/future.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/features/home/location/managed_location_picker_test_support.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/home/route/home_route_actions.h"

namespace clientcore::home::testing_support {

using base::async::Future;

// Answers every launch with the scripted result and records the requests.
class FakeLinuxUpdaterLauncher : public updates::LinuxUpdaterLauncher {
 public:
  Future<updates::LinuxUpdaterLaunchResult> launch(
      updates::LinuxUpdaterLaunchRequest request) override {
    // The request is recorded whatever the scripted result says, so a launch that is answered as a
    // failure still appears in the list.
    requests.push_back(std::move(request));
    return Future<updates::LinuxUpdaterLaunchResult>::ready(result);
  }
  // Launching succeeds by default. The value is copied into each answer, so changing it between
  // two launches affects only the second.
  updates::LinuxUpdaterLaunchResult result{.status = updates::LinuxUpdaterLaunchStatus::launched,
                                           .filePath = "/tmp/vantorell-updates/v.deb",
                                           .processId = 4242,
                                           .message = std::nullopt};
  std::vector<updates::LinuxUpdaterLaunchRequest> requests;
};

// Records each request to show the devices sheet and runs its plan action when asked to.
class FakeDevicesSheet : public HomeDevicesSheetPresenter {
 public:
  Future<void> showDevicesSheet(bool deviceLimitRecovery,
                                std::function<Future<void>()> onChangePlan) override {
    shown.push_back(deviceLimitRecovery);
    // Stored without being called: the sheet's future is already complete, and the test runs the
    // plan action itself when it wants to. Another showing replaces the stored action, while the
    // list of flags keeps growing.
    changePlan = std::move(onChangePlan);
    return Future<void>::ready();
  }
  std::vector<bool> shown;
  // Empty until the sheet has been shown; calling it before then throws std::bad_function_call.
  std::function<Future<void>()> changePlan;
};

// The answer fields do not follow one another: clearing sessionId leaves signedIn true, and
// starting a trial does not change neverSubscribed. A test has to set each field that its scenario
// needs.
class FakeHost : public HomeRouteActionsHost {
 public:
  bool mounted() const override { return isMounted; }
  const l10n::AppLocalizations& localizations() const override {
    // The two members have different types, so one is cast to the shared base for the conditional
    // to yield a reference to a member and not a temporary copy.
    return russian ? static_cast<const l10n::AppLocalizations&>(ru) : en;
  }
  void go(const std::string& location) override { locations.push_back(location); }
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) override {
    snackBars.push_back(text);
    lastDuration = duration;
    return true;
  }
  Future<void> copyToClipboard(const std::string& text) override {
    // A failing clipboard returns before recording, so the list holds only texts that were copied
    // successfully.
    if (clipboardFails) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no clipboard")));
    }
    copied.push_back(text);
    return Future<void>::ready();
  }
  Future<bool> openExternalUrl(const std::string& url) override {
    // Recorded before the outcome is chosen, so failed attempts count too. A browser that throws
    // takes precedence over one that answers false, and the two reach the caller differently: a
    // failed future against a completed one.
    launched.push_back(url);
    if (browserThrows) {
      return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("no browser")));
    }
    return Future<bool>::ready(browserOpens);
  }

  Future<std::optional<std::string>> selectedPrivateServerId() override {
    return Future<std::optional<std::string>>::ready(privateServerId);
  }
  Future<void> selectPrivateServer(std::optional<std::string> id) override {
    privateServerId = std::move(id);
    return Future<void>::ready();
  }
  // Only counted. Reads take the current field each time, so there is no cached value here to
  // drop.
  void invalidateSelectedPrivateServer() override { ++privateServerInvalidations; }
  Future<vpn::VpnSelection> restoreSelection() override {
    return Future<vpn::VpnSelection>::ready(selection);
  }
  Future<void> persistSelection(std::optional<std::string> countryCode,
                                vpn::VpnProtocolPreference preference,
                                std::optional<std::string> serverId) override {
    // A failed write leaves the earlier selection in place, so a test can check what remains after
    // the error.
    if (persistSelectionFails) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("disk full")));
    }
    // The fields are filled in the order country, server, preference, which is not the order of
    // this method's parameters.
    selection = vpn::VpnSelection{std::move(countryCode), std::move(serverId), preference};
    return Future<void>::ready();
  }
  Future<vpn::VpnSelection> persistCountrySelection(
      std::optional<std::string> countryCode) override {
    // A server belongs to its country. With DE and de-1 stored, choosing DE again keeps de-1,
    // while choosing FR or no country clears it. The comparison has to come before the new country
    // is stored, or it would always find them equal.
    if (selection.countryCode != countryCode) selection.serverId.reset();
    selection.countryCode = std::move(countryCode);
    return Future<vpn::VpnSelection>::ready(selection);
  }
  Future<std::optional<vpn::VpnCatalogSnapshot>> readCachedCatalog() override {
    return Future<std::optional<vpn::VpnCatalogSnapshot>>::ready(cachedCatalog);
  }
  std::optional<vpn::VpnCatalogSnapshot> currentServiceCatalog() override { return serviceCatalog; }
  Future<bool> selectPreferredLocation(std::optional<std::string> countryCode,
                                       std::optional<std::string> name,
                                       std::optional<std::string> subtitle) override {
    // The offer is recorded first, so it can be checked even when the view model is set to fail or
    // to refuse it.
    offered.push_back({std::move(countryCode), std::move(name), std::move(subtitle)});
    if (viewModelThrows) {
      return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("view model")));
    }
    return Future<bool>::ready(viewModelKeeps);
  }

  Future<bool> sessionAllowsLocationChange() override { return Future<bool>::ready(signedIn); }
  std::shared_ptr<ManagedLocationPickerScreen> locationPickerScreen() override { return screen; }
  // The catalog store over this fake's selection and service catalog.
  ManagedLocationPickerCallbacks locationPickerCallbacks() override {
    return catalogStoreOver(*this);
  }
  Future<vpn::VpnSavedLocations> restoreSavedLocations() override {
    return Future<vpn::VpnSavedLocations>::ready(saved);
  }
  // Recorded only: the saved field is unchanged, and a later restore still gives what the test put
  // there.
  void updateSavedLocations(const vpn::VpnSavedLocations& s) override { savedUpdates.push_back(s); }

  bool isNeverSubscribed() const override { return neverSubscribed; }
  int64_t freeTrialDays() const override { return trialDays; }
  bool canConnect() const override { return connectAllowed; }
  // Does not look at connectAllowed, so an action that connects without permission shows up in the
  // count and is not quietly ignored.
  Future<void> connect() override {
    ++connects;
    return Future<void>::ready();
  }
  Future<void> retryConnection() override {
    ++retries;
    return Future<void>::ready();
  }
  // Each load overwrites the permission. With connectAllowed false and connectAllowedAfterLoad
  // true, connecting is allowed only from the first load on. The reverse also holds: a test that
  // starts with permission loses it on a load unless both fields are set.
  Future<void> loadSubscriptionState() override {
    ++subscriptionLoads;
    // The reload is what lets the new trial connect.
    connectAllowed = connectAllowedAfterLoad;
    return Future<void>::ready();
  }
  std::optional<std::string> currentSessionId() const override { return sessionId; }
  Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> id) override {
    cacheReads.push_back(id.value_or("<none>"));
    if (accountCacheFails) {
      return Future<std::optional<account::AccountSnapshot>>::failed(
          std::make_exception_ptr(std::runtime_error("vault locked")));
    }
    return Future<std::optional<account::AccountSnapshot>>::ready(cachedAccount);
  }
  Future<std::optional<subscription::SubscriptionSnapshot>> readCachedSubscription(
      std::optional<std::string> id) override {
    cacheReads.push_back(id.value_or("<none>"));
    if (subscriptionCacheFails) {
      return Future<std::optional<subscription::SubscriptionSnapshot>>::failed(
          std::make_exception_ptr(std::runtime_error("vault locked")));
    }
    return Future<std::optional<subscription::SubscriptionSnapshot>>::ready(cachedSubscription);
  }
  std::optional<product_truth::CompiledClientProductContract> productContract() const override {
    return contract;
  }
  std::optional<product_truth::CanonicalCustomerState> canonicalCustomerState() const override {
    return customerState;
  }
  std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() override { return bridge; }
  Future<void> pushPrivateServersPage() override {
    ++privateServersPages;
    // The returned future stands for the page being closed. It is complete by default, as if the
    // user came straight back; a test that gives an unfinished one keeps the action waiting until
    // it completes it.
    return privateServersPageClosed;
  }
  std::string platformLabel() const override { return platform; }
  std::optional<tunnel::TunnelSnapshot> currentTunnelSnapshot() override { return snapshot; }
  Future<settings::SettingsSnapshot> loadSettings() override {
    if (settingsLoadFails) {
      return Future<settings::SettingsSnapshot>::failed(
          std::make_exception_ptr(std::runtime_error("vault locked")));
    }
    return Future<settings::SettingsSnapshot>::ready(storedSettings);
  }
  Future<void> setDesktopUpdaterState(settings::DesktopUpdaterUxState state) override {
    if (updaterWriteFails) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("disk full")));
    }
    // Copied into the list before the value is moved into the stored settings. The next settings
    // load then returns the new state; a failed write changes neither.
    updaterWrites.push_back(state);
    storedSettings.desktopUpdaterState = std::move(state);
    return Future<void>::ready();
  }

  std::optional<updates::UpdateRequirementState> currentUpdateRequirement() override {
    return updateRequirement;
  }
  Future<void> ignoreAvailableUpdate() override {
    // Counted before the failure check, so a failed attempt to ignore the update is still visible.
    ++ignores;
    if (ignoreFails) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("vault locked")));
    }
    return Future<void>::ready();
  }
  std::shared_ptr<updates::LinuxUpdaterLauncher> linuxUpdaterLauncher() override {
    // With an override in place the recording launcher gets no requests, so its list stays empty
    // and the test must look at its own launcher.
    if (launcherOverride) return launcherOverride;
    return launcher;
  }
  Future<bool> showUpdateConfirmation(const HomeUpdateConfirmation& dialog) override {
    confirmations.push_back(dialog);
    return Future<bool>::ready(confirmsUpdate);
  }
  // The view model's update side: the real view model when the test gives one.
  void updateHomeUpdateRequirement(const HomeUpdateRequirementState& requirement) override {
    // Recorded with or without a view model, so the mapping can be checked on its own.
    mappedRequirements.push_back(requirement);
    if (viewModel) viewModel->updateUpdateRequirement(requirement);
  }
  void requestDesktopUpdatePrompt() override {
    ++updatePrompts;
    if (viewModel) viewModel->requestDesktopUpdatePrompt();
  }
  bool consumeDesktopUpdateDialogConfirmation() override {
    // Without a view model there is no confirmation to take, and the answer is false.
    return viewModel && viewModel->consumeDesktopUpdateDialogConfirmation();
  }
  void markOpenUpdateCancelled() override {
    ++openUpdateCancels;
    if (viewModel) viewModel->markOpenUpdateCancelled();
  }

  // Answers only whether the trial started. Permission to connect does not change here; it comes
  // with the next subscription load.
  Future<bool> startFreeTrial() override {
    ++trialStarts;
    return Future<bool>::ready(trialStarted);
  }
  Future<bool> openPlanCheckout(std::optional<std::string> currency,
                                product_truth::ResolvedClientCommerceAuthority authority,
                                std::optional<std::string> currentPlanCode) override {
    // This build's plan flow: purchase is never allowed, so nothing is offered.
    if (useBuiltInPlanFlow) return Future<bool>::ready(false);
    // Reached only with scripted answers: the built-in flow returns earlier and leaves no entry.
    // Recording a checkout does not mean it was offered, as the answer below is false by default.
    checkouts.push_back({std::move(currency), authority, std::move(currentPlanCode)});
    return Future<bool>::ready(checkoutOffered);
  }
  std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority&) override {
    if (useBuiltInPlanFlow) return std::nullopt;
    return handoffUri;
  }
  std::shared_ptr<HomeDevicesSheetPresenter> devicesSheetPresenter() override {
    return devicesSheet;
  }

  struct Checkout {
    std::optional<std::string> currency;
    product_truth::ResolvedClientCommerceAuthority authority;
    std::optional<std::string> currentPlanCode;
  };

  struct Offer {
    std::optional<std::string> countryCode;
    std::optional<std::string> name;
    std::optional<std::string> subtitle;
    // Lets a test compare the whole list of offers at once. Checkout has no such operator and is
    // compared field by field.
    bool operator==(const Offer&) const = default;
  };

  l10n::AppLocalizationsEn en;
  l10n::AppLocalizationsRu ru;
  bool russian = false;
  // A test can clear this while an action is waiting, to see that the action stops once the page
  // is gone.
  bool isMounted = true;
  bool browserOpens = true;
  bool browserThrows = false;
  bool clipboardFails = false;
  std::vector<std::string> locations;
  std::vector<std::string> snackBars;
  std::vector<std::string> copied;
  std::vector<std::string> launched;
  std::chrono::milliseconds lastDuration{0};

  std::optional<std::string> privateServerId;
  int privateServerInvalidations = 0;
  vpn::VpnSelection selection;
  bool persistSelectionFails = false;
  std::optional<vpn::VpnCatalogSnapshot> cachedCatalog;
  std::optional<vpn::VpnCatalogSnapshot> serviceCatalog;
  bool viewModelKeeps = true;
  bool viewModelThrows = false;
  std::vector<Offer> offered;
  bool signedIn = true;
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  vpn::VpnSavedLocations saved{{"DE"}, {}};
  std::vector<vpn::VpnSavedLocations> savedUpdates;

  bool neverSubscribed = false;
  int64_t trialDays = 0;
  bool connectAllowed = false;
  bool connectAllowedAfterLoad = false;
  int connects = 0;
  int retries = 0;
  int subscriptionLoads = 0;
  std::optional<std::string> sessionId = "session-1";
  std::vector<std::string> cacheReads;
  std::optional<account::AccountSnapshot> cachedAccount;
  bool accountCacheFails = false;
  std::optional<subscription::SubscriptionSnapshot> cachedSubscription;
  bool subscriptionCacheFails = false;
  std::optional<product_truth::CompiledClientProductContract> contract;
  std::optional<product_truth::CanonicalCustomerState> customerState;
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> bridge =
      std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
  int privateServersPages = 0;
  Future<void> privateServersPageClosed = Future<void>::ready();
  int trialStarts = 0;
  bool trialStarted = true;
  // The desktop build's own plan-side answers instead of the scripted ones below.
  bool useBuiltInPlanFlow = false;
  bool checkoutOffered = false;
  std::vector<Checkout> checkouts;
  std::optional<std::string> handoffUri;
  // The sheet the host shows; a recording one unless a test gives its own.
  std::shared_ptr<HomeDevicesSheetPresenter> devicesSheet = std::make_shared<FakeDevicesSheet>();

  std::string platform = "linux";
  std::optional<tunnel::TunnelSnapshot> snapshot;
  settings::SettingsSnapshot storedSettings;
  bool settingsLoadFails = false;
  bool updaterWriteFails = false;
  std::vector<settings::DesktopUpdaterUxState> updaterWrites;

  std::optional<updates::UpdateRequirementState> updateRequirement;
  int ignores = 0;
  bool ignoreFails = false;
  // Held by its concrete type so that a test can change the result and read the requests without a
  // cast.
  std::shared_ptr<FakeLinuxUpdaterLauncher> launcher = std::make_shared<FakeLinuxUpdaterLauncher>();
  // Another launcher in place of the recording one.
  std::shared_ptr<updates::LinuxUpdaterLauncher> launcherOverride;
  std::vector<HomeUpdateConfirmation> confirmations;
  bool confirmsUpdate = true;
  std::vector<HomeUpdateRequirementState> mappedRequirements;
  int updatePrompts = 0;
  int openUpdateCancels = 0;
  // Null by default, which leaves the update methods recording only; once set, the same calls are
  // also passed to it.
  std::shared_ptr<HomeViewModel> viewModel;
};

}  // namespace clientcore::home::testing_support
