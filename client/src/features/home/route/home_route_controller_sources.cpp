/*
 * Gives the home route page its data and actions by going to the application's provider container.
 * A method resolves its provider when it is called, then hands back the value, forwards to a
 * repository or notifier, or registers a listener. Provider values that may be missing are
 * flattened to optionals on the way out, so the page sees a value or nothing and not the reason.
 * The class keeps no copy of what it reads; the container holds the shared state. Writing through
 * a repository and invalidating the matching provider are separate calls here, and the caller
 * decides when to make the second.
 */
#include "client/src/features/home/route/home_route_controller_sources.h"

#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/plans/application/account_activation_handoff.h"
#include "client/src/features/plans/application/free_trial.h"
#include "client/src/features/plans/application/plan_checkout.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/product_truth/providers/customer_state_providers.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/subscription/data/subscription_repository.h"
#include "client/src/features/updates/application/linux_updater_launcher.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/managed_ingress_settings.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_preference_revision_bus.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using base::state::AsyncValue;

// Copies the value out, so the result does not point into the container. A provider without a
// value gives nullopt, whatever the reason for its absence.
template <typename T>
std::optional<T> valueOf(const AsyncValue<T>& value) {
  // The pointer is tested before the copy, so a value that is itself false or zero still counts as
  // present.
  if (const T* v = value.valueOrNull()) return *v;
  return std::nullopt;
}

// Two kinds of absence become one: a provider without a value, and a provider whose value is an
// empty optional. With valueOf the second case would come back as an optional holding an empty
// optional, which tests as present.
template <typename T>
std::optional<T> flatValueOf(const AsyncValue<std::optional<T>>& value) {
  if (const std::optional<T>* v = value.valueOrNull()) return *v;
  return std::nullopt;
}

// Turns a future with a result into one that just ends, for callers that wait without needing the
// answer. The future is taken by value, so it lives in the coroutine's frame across the
// suspension. Nothing is caught here, so a failure leaves the body at the co_await.
template <typename T>
Future<void> ended(Future<T> running) {
  co_await running;
}

}  // namespace

std::optional<tunnel::TunnelSnapshot> ContainerHomeRouteSources::tunnelSnapshot() {
  // Reading the controller's value throws while it has failed: no value then.
  try {
    // The copy is made inside the try, so a throw while reading and a throw while taking the value
    // are handled alike.
    return valueOf(container_.read(vpn::tunnelControllerProvider));
  } catch (const std::logic_error&) {
    // This handler must stand before the catch-all, or a std::logic_error would be turned into "no
    // value". Types derived from it, such as std::invalid_argument and std::out_of_range, pass
    // through as well.
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

std::string ContainerHomeRouteSources::platformLabel() {
  return container_.read(clientPlatformProvider);
}

std::shared_ptr<ManagedRecoveryDiagnosisReporter> ContainerHomeRouteSources::diagnosisReporter() {
  return container_.read(diagnostics::managedRecoveryDiagnosisReporterProvider);
}

bool ContainerHomeRouteSources::nativePauseSupported() {
  return container_.read(tunnel::nativePauseSupportedProvider);
}

std::optional<product_truth::CompiledClientProductContract>
ContainerHomeRouteSources::productContract() {
  return container_.read(product_truth::compiledClientProductContractProvider);
}

// Follows the same split as tunnelSnapshot: a logic error reaches the caller, another failure
// means there is no state. listenCustomerState relies on this for its first value, since a nullopt
// here makes it skip the immediate call.
std::optional<product_truth::CanonicalCustomerState> ContainerHomeRouteSources::customerState() {
  try {
    return container_.read(product_truth::canonicalCustomerStateProvider);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

// Reads the presentation from its own provider, while listenCustomerState works it out from the
// state it has just received. The two routes have to keep agreeing on how a state is presented.
std::optional<product_truth::CanonicalCustomerPresentation>
ContainerHomeRouteSources::customerPresentation() {
  try {
    return container_.read(product_truth::canonicalCustomerPresentationProvider);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

// Has no try of its own: a session without a value gives nullopt, but an exception thrown by the
// read itself goes to the caller.
std::optional<session::SessionState> ContainerHomeRouteSources::session() {
  return valueOf(container_.read(session::sessionControllerProvider));
}

std::optional<updates::UpdateRequirementState> ContainerHomeRouteSources::updateRequirement() {
  return valueOf(container_.read(updates::updateRequirementControllerProvider));
}

bool ContainerHomeRouteSources::tvMode() { return container_.read(tvModeProvider); }

std::string ContainerHomeRouteSources::webBase() {
  return container_.read(bootstrap::appEnvironmentProvider).effectiveWebBaseUrl();
}

// ---- Listeners

HomeRouteSources::Subscription ContainerHomeRouteSources::listenSelectedPrivateServer(
    std::function<void(std::optional<private_servers::PrivateServerProfile>)> onValue,
    bool immediate) {
  return container_.listen(
      private_servers::selectedPrivateServerProvider,
      [onValue](const auto&,
                const AsyncValue<std::optional<private_servers::PrivateServerProfile>>& next) {
        // A selected server that is still unknown and no selected server both arrive as nullopt.
        onValue(flatValueOf(next));
      },
      immediate);
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenTunnel(
    std::function<void(std::optional<tunnel::TunnelSnapshot>)> onValue, bool immediate) {
  // The callback is copied into the listener, so it lives as long as the registration and not just
  // for this call. What it captures must stay valid until the Subscription ends.
  return container_.listen(
      vpn::tunnelControllerProvider,
      [onValue](const auto&, const AsyncValue<tunnel::TunnelSnapshot>& next) {
        // A change to a state without a value is still reported, as nullopt, so the page can drop
        // a snapshot that no longer holds.
        onValue(valueOf(next));
      },
      immediate);
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenUpdateRequirement(
    std::function<void(std::optional<updates::UpdateRequirementState>)> onValue, bool immediate) {
  return container_.listen(
      updates::updateRequirementControllerProvider,
      [onValue](const auto&, const AsyncValue<updates::UpdateRequirementState>& next) {
        onValue(valueOf(next));
      },
      immediate);
}

// Passes the earlier state along with the new one, so that the page can tell a real change, such
// as another access token, from a repeat.
HomeRouteSources::Subscription ContainerHomeRouteSources::listenSession(
    std::function<void(std::optional<session::SessionState>, std::optional<session::SessionState>)>
        onChange,
    bool immediate) {
  return container_.listen(
      session::sessionControllerProvider,
      [onChange](const std::optional<AsyncValue<session::SessionState>>& previous,
                 const AsyncValue<session::SessionState>& next) {
        // No previous state at all and a previous state without a value both become nullopt, so
        // the receiver cannot tell the first report from one that follows a missing session.
        onChange(previous ? valueOf(*previous) : std::nullopt, valueOf(next));
      },
      immediate);
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenRescueAttempt(
    std::function<void(bool)> onValue, bool immediate) {
  return container_.listen(
      vpn::rescueAttemptInProgressProvider,
      [onValue](const std::optional<bool>&, const bool& next) { onValue(next); }, immediate);
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenTrialOfferDays(
    std::function<void(int64_t)> onValue, bool immediate) {
  return container_.listen(
      plans::clientTrialOfferProvider,
      [onValue](const auto&, const AsyncValue<plans::ClientTrialOffer>& next) {
        const plans::ClientTrialOffer* offer = next.valueOrNull();
        // Zero stands for "no offer" and covers both a missing value and an offer that is not
        // available. For example, an available offer with durationDays 7 reports 7, and the same
        // offer with available false reports 0.
        onValue(offer != nullptr && offer->available ? offer->durationDays : 0);
      },
      immediate);
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenServiceCatalog(
    std::function<void(std::optional<vpn::VpnCatalogSnapshot>)> onValue, bool immediate) {
  return container_.listen(
      product_truth::customerServiceCatalogProvider,
      [onValue](const auto&, const AsyncValue<std::optional<vpn::VpnCatalogSnapshot>>& next) {
        onValue(flatValueOf(next));
      },
      immediate);
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenPreferenceRevisions(
    std::function<void()> onRevision, bool immediate) {
  return container_.listen(
      vpn::vpnPreferenceRevisionStreamProvider,
      [onRevision](const auto&, const AsyncValue<int64_t>& next) {
        // States without a value are skipped, so they do not set off a reload. The revision number
        // is dropped: the page learns that something changed, not what.
        if (next.hasValue()) onRevision();
      },
      immediate);
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenCustomerState(
    std::function<void(product_truth::CanonicalCustomerState,
                       product_truth::CanonicalCustomerPresentation)>
        onValue,
    bool immediate) {
  // Declared outside the try, so that a failed listen still leaves an empty Subscription to
  // return.
  Subscription subscription;
  try {
    // The immediate flag is not passed on here. The current state is delivered further down
    // instead, through customerState, which has its own handling of a state that cannot be made.
    subscription = container_.listen(
        product_truth::canonicalCustomerStateProvider,
        [onValue](const std::optional<product_truth::CanonicalCustomerState>&,
                  const product_truth::CanonicalCustomerState& next) {
          // The presentation is resolved from the very state being delivered, so the two arguments
          // belong together. Reading the presentation provider here could pair the state with a
          // value computed at another moment.
          onValue(next, product_truth::resolveCanonicalCustomerPresentation(next));
        });
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    // The failure is logged and not thrown, so the page carries on without customer updates.
    logHomeFailure("Failed to follow the customer state: ", std::current_exception());
  }
  // The current state, unless it could not be made; the next one comes through the listener.
  if (immediate) {
    // Runs after the listener is registered, and calls onValue before this method returns. The
    // caller therefore does not yet hold the Subscription when the first value arrives.
    if (auto state = customerState()) {
      onValue(*state, product_truth::resolveCanonicalCustomerPresentation(*state));
    }
  }
  return subscription;
}

HomeRouteSources::Subscription ContainerHomeRouteSources::listenLifecycle(
    std::function<void(settings::AppLifecycleState)> onState) {
  std::shared_ptr<settings::AppLifecycleEvents> events;
  try {
    events = container_.read(settings::appLifecycleEventsProvider);
  } catch (...) {
    // A container without the engine's lifecycle (tests of parts of the app): nothing to follow.
    return {};
  }
  // The id is the handle for removal; the callback itself has been moved away and could not be
  // used to find the listener again.
  const int id = events->addListener(std::move(onState));
  // The closure shares ownership of the events object, so it still exists when the listener is
  // removed, even if the container has let go of its own pointer by then.
  return Subscription([events, id] { events->removeListener(id); });
}

// ---- Preferences and subscription

Future<vpn::VpnSelection> ContainerHomeRouteSources::restoreSelection() {
  return container_.read(vpn::vpnCatalogRepositoryProvider)->restoreSelection();
}

Future<vpn::VpnSavedLocations> ContainerHomeRouteSources::restoreSavedLocations() {
  return container_.read(vpn::vpnCatalogRepositoryProvider)->restoreSavedLocations();
}

Future<settings::SettingsSnapshot> ContainerHomeRouteSources::loadSettings() {
  return container_.read(settings::settingsRepositoryProvider)->load();
}

Future<std::optional<vpn::VpnCatalogSnapshot>> ContainerHomeRouteSources::readCachedCatalog() {
  return container_.read(vpn::vpnCatalogRepositoryProvider)->readCache();
}

Future<vpn::VpnCatalogSnapshot> ContainerHomeRouteSources::fetchCatalogIfStale(
    std::string accessToken) {
  // Uses the same freshness limit as the location picker's loadCatalog, so the page and the picker
  // agree on when a stored catalog is too old.
  return container_.read(vpn::vpnCatalogRepositoryProvider)
      ->fetchIfStale(std::move(accessToken), kHomeCatalogFreshness);
}

// fetchCatalogIfStale just forwards to the repository, so a caller that also wants the catalog
// provider invalidated has to ask for it here.
void ContainerHomeRouteSources::invalidateServiceCatalog() {
  container_.invalidate(product_truth::customerServiceCatalogProvider);
}

Future<void> ContainerHomeRouteSources::setRoutingMode(runtime::RoutingMode mode) {
  return container_.read(settings::settingsRepositoryProvider)->setRoutingMode(mode);
}

Future<void> ContainerHomeRouteSources::setDesktopUpdaterState(
    settings::DesktopUpdaterUxState state) {
  return container_.read(settings::settingsRepositoryProvider)->setDesktopUpdaterState(state);
}

Future<std::optional<subscription::SubscriptionSnapshot>>
ContainerHomeRouteSources::readCachedSubscription(std::optional<std::string> sessionId) {
  return container_.read(subscription::subscriptionRepositoryProvider)
      ->readCache(std::move(sessionId));
}

Future<subscription::SubscriptionRefreshResult> ContainerHomeRouteSources::refreshSubscriptionIfDue(
    std::string accessToken, std::string sessionId, std::string source) {
  return container_.read(subscription::subscriptionRefreshSchedulerProvider)
      ->refreshIfDue(std::move(accessToken), std::move(sessionId), std::move(source));
}

// ---- Foreground

Future<tunnel::TunnelSnapshot> ContainerHomeRouteSources::refreshHostSnapshot(std::string reason) {
  // Goes through the tunnel controller's notifier and not straight to the host bridge, so what the
  // host answers also becomes the controller's state and reaches those who listen to the tunnel.
  return base::state::readNotifier(container_, vpn::tunnelControllerProvider)
      .refreshHostSnapshot(std::move(reason), false);
}

Future<void> ContainerHomeRouteSources::refreshPermissionAfterAppActive(
    onboarding::ClientOnboardingPreflightController::StatusCallback currentStatus) {
  // The preflight's own result is dropped; the page waits for the end of the refresh and gets the
  // outcome elsewhere if it needs it.
  return ended(container_.read(onboarding::clientOnboardingPreflightControllerProvider)
                   ->refreshAfterAppActive(std::move(currentStatus)));
}

Future<void> ContainerHomeRouteSources::evaluateUpdateForeground(std::string source) {
  return ended(base::state::readNotifier(container_, updates::updateRequirementControllerProvider)
                   .evaluateForeground(std::move(source)));
}

// ---- Route actions

Future<std::optional<std::string>> ContainerHomeRouteSources::selectedPrivateServerId() {
  auto repository = container_.read(private_servers::privateServerRepositoryProvider);
  // Asks the repository and not selectedPrivateServerProvider, so the answer does not depend on
  // whether that provider has been invalidated since the last selection.
  Future<std::optional<private_servers::PrivateServerProfile>> reading = repository->getSelected();
  // The lambda captures nothing on purpose-built grounds: it is a temporary, gone at the end of
  // the return statement, while its coroutine may still be suspended. A capture would then dangle.
  // The future is passed as a parameter, which is moved into the coroutine's frame and lives as
  // long as the coroutine does.
  return [](Future<std::optional<private_servers::PrivateServerProfile>> r)
             -> Future<std::optional<std::string>> {
    const auto selected = co_await r;
    if (!selected) co_return std::nullopt;
    co_return selected->id();
  }(std::move(reading));
}

Future<void> ContainerHomeRouteSources::selectPrivateServer(std::optional<std::string> id) {
  return container_.read(private_servers::privateServerRepositoryProvider)->select(std::move(id));
}

// selectPrivateServer does not do this itself, so the two calls belong together when listeners
// should see the new selection.
void ContainerHomeRouteSources::invalidateSelectedPrivateServer() {
  container_.invalidate(private_servers::selectedPrivateServerProvider);
}

Future<void> ContainerHomeRouteSources::persistSelection(std::optional<std::string> countryCode,
                                                         vpn::VpnProtocolPreference preference,
                                                         std::optional<std::string> serverId) {
  return container_.read(vpn::vpnCatalogRepositoryProvider)
      ->persistSelection(std::move(countryCode), preference, std::move(serverId));
}

// Takes the country alone and returns a selection, unlike persistSelection, which also takes the
// protocol and server and returns nothing.
Future<vpn::VpnSelection> ContainerHomeRouteSources::persistCountrySelection(
    std::optional<std::string> countryCode) {
  return container_.read(vpn::vpnCatalogRepositoryProvider)
      ->persistCountrySelection(std::move(countryCode));
}

// Does not wait for a load: while the provider has no catalog the answer is nullopt, the same as
// for an empty one.
std::optional<vpn::VpnCatalogSnapshot> ContainerHomeRouteSources::currentServiceCatalog() {
  return flatValueOf(container_.read(product_truth::customerServiceCatalogProvider));
}

ManagedLocationPickerCallbacks ContainerHomeRouteSources::catalogStoreCallbacks() {
  auto repository = container_.read(vpn::vpnCatalogRepositoryProvider);
  // A plain pointer is captured in place of this, so the callbacks may outlive this object, but
  // they must not run once the container is gone.
  base::state::ProviderContainer* container = &container_;
  ManagedLocationPickerCallbacks cb;
  // The guard is taken once, while the callbacks are being built, and not when the picker later
  // runs one. Build a new set of callbacks for another session instead of keeping this one.
  cb.ensureSession = repository->captureSessionGuard();
  // Needs no access token from the picker, unlike fetchCatalogIfStale; the repository works from
  // the current session. The captured repository is the one resolved above, not a new read on each
  // call.
  cb.loadCatalog = [repository] {
    return repository->fetchForCurrentSession(kHomeCatalogFreshness);
  };
  // Lets the page's catalog listener catch up with what the picker has loaded, since the load
  // above goes to the repository and not through the provider.
  cb.onCatalogLoaded = [container] {
    container->invalidate(product_truth::customerServiceCatalogProvider);
  };
  cb.restoreSelection = [repository] { return repository->restoreSelection(); };
  cb.restoreSavedLocations = [repository] { return repository->restoreSavedLocations(); };
  cb.clearSavedLocations = [repository] { return repository->clearSavedLocations(); };
  cb.setFavoriteCountry = [repository](std::string code, bool favorite) {
    return repository->setFavoriteCountry(std::move(code), favorite);
  };
  cb.persistCountrySelection = [repository](std::optional<std::string> code) {
    return repository->persistCountrySelection(std::move(code));
  };
  return cb;
}

Future<std::optional<account::AccountSnapshot>> ContainerHomeRouteSources::readCachedAccount(
    std::optional<std::string> sessionId) {
  return container_.read(account::accountRepositoryProvider)->readCache(std::move(sessionId));
}

std::shared_ptr<tunnel::TunnelHostBridge> ContainerHomeRouteSources::tunnelHostBridge() {
  return container_.read(tunnel::tunnelHostBridgeProvider);
}

Future<void> ContainerHomeRouteSources::ignoreAvailableUpdate() {
  return base::state::readNotifier(container_, updates::updateRequirementControllerProvider)
      .ignoreAvailableUpdate();
}

std::shared_ptr<updates::LinuxUpdaterLauncher> ContainerHomeRouteSources::linuxUpdaterLauncher() {
  return container_.read(updates::linuxUpdaterLauncherProvider);
}

Future<bool> ContainerHomeRouteSources::startFreeTrial(std::shared_ptr<plans::PlanFlowHost> host) {
  return plans::startFreeTrial(std::move(host), &container_);
}

Future<bool> ContainerHomeRouteSources::openPlanCheckout(
    std::shared_ptr<plans::PlanFlowHost> host, std::optional<std::string> currency,
    product_truth::ResolvedClientCommerceAuthority authority,
    std::optional<std::string> currentPlanCode) {
  return plans::openPlanCheckout(std::move(host), &container_, std::move(currency), authority,
                                 std::move(currentPlanCode));
}

std::optional<std::string> ContainerHomeRouteSources::approvedNoSubscriptionHandoffUri(
    const product_truth::ResolvedClientCommerceAuthority& authority,
    const l10n::AppLocalizations* l10n) {
  // The platform, environment and product contract are read at the moment of the call, so the
  // caller supplies just the authority and the texts.
  return plans::approvedNoSubscriptionHandoffUri(
      container_.read(clientPlatformProvider), authority,
      container_.read(bootstrap::appEnvironmentProvider),
      container_.read(product_truth::compiledClientProductContractProvider), std::nullopt, l10n,
      std::nullopt);
}

}  // namespace clientcore::home
