/*
 * Connects the home route page to the application's provider container by implementing the
 * HomeRouteSources interface that the page's controller works against. Reads return what the
 * container holds now, listeners return a Subscription for the caller to keep, and work that takes
 * time returns a Future. The object itself holds nothing but a reference to the container, so the
 * container must be created first and destroyed last. Tests can put a scripted implementation of
 * the same interface in its place.
 */
#pragma once

// The route page's sources over the application's provider container.

#include "base/state/provider_container.h"
#include "client/src/features/home/route/home_route_controller.h"

namespace clientcore::home {

// Has no cache of its own, so two instances over one container answer from the same state. A
// method added to HomeRouteSources needs an answer here as well as in the scripted sources of the
// tests.
class ContainerHomeRouteSources final : public HomeRouteSources {
 public:
  // The container outlives the sources.
  explicit ContainerHomeRouteSources(base::state::ProviderContainer& container)
      : container_(container) {}

  // Empty when the controller has no value or has failed; a std::logic_error is still thrown to
  // the caller.
  std::optional<tunnel::TunnelSnapshot> tunnelSnapshot() override;
  std::string platformLabel() override;
  std::shared_ptr<ManagedRecoveryDiagnosisReporter> diagnosisReporter() override;
  bool nativePauseSupported() override;
  std::optional<product_truth::CompiledClientProductContract> productContract() override;
  // Treats failures as tunnelSnapshot does. The other plain reads let an exception through, so a
  // caller of those must be ready for it.
  std::optional<product_truth::CanonicalCustomerState> customerState() override;
  std::optional<product_truth::CanonicalCustomerPresentation> customerPresentation() override;
  std::optional<session::SessionState> session() override;
  std::optional<updates::UpdateRequirementState> updateRequirement() override;
  bool tvMode() override;
  std::string webBase() override;

  // In the listeners that take it, immediate asks for the current value right away instead of
  // waiting for the next change.
  Subscription listenSelectedPrivateServer(
      std::function<void(std::optional<private_servers::PrivateServerProfile>)> onValue,
      bool immediate) override;
  Subscription listenTunnel(std::function<void(std::optional<tunnel::TunnelSnapshot>)> onValue,
                            bool immediate) override;
  Subscription listenUpdateRequirement(
      std::function<void(std::optional<updates::UpdateRequirementState>)> onValue,
      bool immediate) override;
  // The arguments are the previous and the next session, in that order; either may be empty.
  Subscription listenSession(std::function<void(std::optional<session::SessionState>,
                                                std::optional<session::SessionState>)>
                                 onChange,
                             bool immediate) override;
  Subscription listenRescueAttempt(std::function<void(bool)> onValue, bool immediate) override;
  // Reports 0 when there is no trial to offer, so a receiver should test for a positive number of
  // days.
  Subscription listenTrialOfferDays(std::function<void(int64_t)> onValue, bool immediate) override;
  Subscription listenServiceCatalog(
      std::function<void(std::optional<vpn::VpnCatalogSnapshot>)> onValue, bool immediate) override;
  Subscription listenPreferenceRevisions(std::function<void()> onRevision, bool immediate) override;
  // With immediate set, onValue may run before this returns. It is not called at once if the state
  // cannot be made, and a listener that cannot be registered gives an empty Subscription instead
  // of an exception.
  Subscription listenCustomerState(std::function<void(product_truth::CanonicalCustomerState,
                                                      product_truth::CanonicalCustomerPresentation)>
                                       onValue,
                                   bool immediate) override;
  // Takes no immediate flag, so the caller should not count on hearing the present state. Without
  // lifecycle events in the container the Subscription is empty.
  Subscription listenLifecycle(std::function<void(settings::AppLifecycleState)> onState) override;

  Future<vpn::VpnSelection> restoreSelection() override;
  Future<vpn::VpnSavedLocations> restoreSavedLocations() override;
  Future<settings::SettingsSnapshot> loadSettings() override;
  Future<std::optional<vpn::VpnCatalogSnapshot>> readCachedCatalog() override;
  Future<vpn::VpnCatalogSnapshot> fetchCatalogIfStale(std::string accessToken) override;
  void invalidateServiceCatalog() override;
  Future<void> setRoutingMode(runtime::RoutingMode mode) override;
  Future<void> setDesktopUpdaterState(settings::DesktopUpdaterUxState state) override;
  Future<std::optional<subscription::SubscriptionSnapshot>> readCachedSubscription(
      std::optional<std::string> sessionId) override;
  Future<subscription::SubscriptionRefreshResult> refreshSubscriptionIfDue(
      std::string accessToken, std::string sessionId, std::string source) override;

  // Also updates the tunnel controller's state, so a listener from listenTunnel can hear the
  // result in addition to the caller.
  Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string reason) override;
  Future<void> refreshPermissionAfterAppActive(
      onboarding::ClientOnboardingPreflightController::StatusCallback currentStatus) override;
  Future<void> evaluateUpdateForeground(std::string source) override;

  // Reads the stored selection through the repository; empty when no server is selected.
  Future<std::optional<std::string>> selectedPrivateServerId() override;
  Future<void> selectPrivateServer(std::optional<std::string> id) override;
  void invalidateSelectedPrivateServer() override;
  Future<void> persistSelection(std::optional<std::string> countryCode,
                                vpn::VpnProtocolPreference preference,
                                std::optional<std::string> serverId) override;
  Future<vpn::VpnSelection> persistCountrySelection(
      std::optional<std::string> countryCode) override;
  std::optional<vpn::VpnCatalogSnapshot> currentServiceCatalog() override;
  Future<bool> startFreeTrial(std::shared_ptr<plans::PlanFlowHost> host) override;
  Future<bool> openPlanCheckout(std::shared_ptr<plans::PlanFlowHost> host,
                                std::optional<std::string> currency,
                                product_truth::ResolvedClientCommerceAuthority authority,
                                std::optional<std::string> currentPlanCode) override;
  std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority& authority,
      const l10n::AppLocalizations* l10n) override;
  // The returned callbacks keep a pointer to the container and may be stored, so they too must be
  // dropped before the container goes.
  ManagedLocationPickerCallbacks catalogStoreCallbacks() override;
  Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) override;
  std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() override;
  Future<void> ignoreAvailableUpdate() override;
  std::shared_ptr<updates::LinuxUpdaterLauncher> linuxUpdaterLauncher() override;

 private:
  // Not owned. Being a reference, it cannot be pointed at another container later, so a new
  // container needs a new sources object.
  base::state::ProviderContainer& container_;
};

}  // namespace clientcore::home
