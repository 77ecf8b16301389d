/*
 * Builds the app's one router and ties it to the gate status. The listenable comes first, because
 * the router's redirect reads both statuses from it on every navigation. A gate change then
 * reaches the router in two ways: the listenable's listener reruns the redirect, and a direct
 * listener on the gate status goes to that status's page. The page inputs are closures that look
 * up the session or the coordinator only when an action runs, and they reach the router through
 * weak pointers. Disposal of the provider detaches the listener and then stops the router.
 */
#include "client/app/router/app_router_provider.h"

#include "client/app/router/dev_sign_in.h"
#include "client/app/router/route_gate.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_recovery_links.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::app {

namespace {

// Drops the resulting SessionState so that the page gets a plain Future<void>. A failed sign-in is
// rethrown by co_await, so the page's future fails with the same error.
base::async::Future<void> browserSignInEnded(base::async::Future<session::SessionState> signIn) {
  co_await signIn;
}

}  // namespace

// Both statuses are declared before the subscriptions, so they hold their starting values before a
// callback can write to them. The callbacks capture this, so the object must stay at one address
// until dispose has closed both subscriptions.
SessionRouterRefreshListenable::SessionRouterRefreshListenable(
    base::state::ProviderContainer& container)
    : status_(container.read(clientRouteGateStatusProvider)),
      firstRun_(container.read(clientFirstRunRouteStatusProvider)),
      _routeGateSubscription(container.listen(
          clientRouteGateStatusProvider,
          [this](const std::optional<ClientRouteGateStatus>&, const ClientRouteGateStatus& next) {
            // Stored before notify, because the listeners rerun the redirect, which asks status()
            // for the new value.
            status_ = next;
            notify();
          })),
      firstRunSubscription_(container.listen(clientFirstRunRouteStatusProvider,
                                             [this](const std::optional<ClientFirstRunRouteStatus>&,
                                                    const ClientFirstRunRouteStatus& next) {
                                               // The same order as for the gate status: the
                                               // redirect asks firstRun() while notify is running.
                                               firstRun_ = next;
                                               notify();
                                             })) {}

// Walks a copy, so a listener may add or remove listeners during the round. One added in the round
// is first called at the next change.
void SessionRouterRefreshListenable::notify() {
  auto snapshot = listeners_;
  for (auto& [id, l] : snapshot) {
    // Skips a listener that an earlier one in this round has removed, although the copy still
    // holds it.
    if (listeners_.count(id) != 0) l();
  }
}

uint64_t SessionRouterRefreshListenable::addListener(std::function<void()> listener) {
  // Ids start at 1 and are not reused, so removing an old id a second time cannot hit a newer
  // listener.
  uint64_t id = next_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void SessionRouterRefreshListenable::removeListener(uint64_t id) { listeners_.erase(id); }

// The subscriptions close before the list is cleared, and since their callbacks hold a raw this,
// this has to run before the object goes away.
void SessionRouterRefreshListenable::dispose() {
  _routeGateSubscription.close();
  firstRunSubscription_.close();
  listeners_.clear();
}

const base::state::Provider<std::shared_ptr<SessionRouterRefreshListenable>>
    _sessionRouterRefreshListenableProvider(
        "_sessionRouterRefreshListenableProvider", [](base::state::Ref& ref) {
          auto listenable = std::make_shared<SessionRouterRefreshListenable>(ref.container());
          // The callback owns a reference too, so the listenable lives at least until its provider
          // is disposed.
          ref.onDispose([listenable] { listenable->dispose(); });
          return listenable;
        });

const base::state::Provider<AppRouterHandle> appRouterProvider(
    "appRouterProvider", [](base::state::Ref& ref) {
      auto listenable = ref.watch(_sessionRouterRefreshListenableProvider);
      auto contract = ref.watch(product_truth::compiledClientProductContractProvider);
      auto env = ref.read(bootstrap::appEnvironmentProvider);
      std::string webBase = env.effectiveWebBaseUrl();
      // Built without a language and used for the status address alone; the support address is
      // made anew for each language below.
      auto links = platform::ClientRecoveryLinks::fromWebBase(webBase, std::nullopt);

      auto inputs = std::make_shared<RoutePageInputs>();
      inputs->onboarding.devLoginLabel = env.effectiveDevLoginLabel();
      inputs->settings.contract = contract;

      // The closures below keep this reference, so they must not run once the container is gone.
      base::state::ProviderContainer& container = ref.container();
      // The coordinator is read when an action runs, so the router does not start it.
      inputs->home.connect = [&container](std::optional<vpn::VpnTransportMode> mode) {
        vpn::VpnConnectionCoordinator::ConnectArgs args;
        args.transportModeOverride = mode;
        return container.read(vpn::vpnConnectionCoordinatorProvider)->connect(args);
      };
      inputs->home.disconnect = homeDisconnectAction([&container] {
        return container.read(vpn::vpnConnectionCoordinatorProvider)->disconnect();
      });
      inputs->home.reconnect = [&container](std::optional<vpn::VpnTransportMode> mode) {
        return container.read(vpn::vpnConnectionCoordinatorProvider)->reconnect({}, mode);
      };
      RouteAction browserSignIn = [&container] {
        return browserSignInEnded(
            base::state::readNotifier(container, session::sessionControllerProvider)
                .signInWithBrowser());
      };
      inputs->onboarding.browserSignIn = browserSignIn;
      inputs->home.browserSignIn = browserSignIn;
      // The choice is made once, here. autoStillToRun is a snapshot and does not change when the
      // automatic sign-in runs later.
      auto devChoice = chooseDevSignInActions(
          env, ref.read(_quickDevSignInCoordinatorProvider), sessionControllerDevSignIn(container),
          DevSignInValues::from(env, build_settings::kDevDeviceId));
      inputs->onboarding.manualDevSignIn = devChoice.manual;
      inputs->onboarding.autoDevSignIn = devChoice.automatic;
      inputs->onboarding.autoDevSignInStillToRun = devChoice.autoStillToRun;
      auto router = std::make_shared<AppRouter>(
          [listenable, contract](const std::string& location) -> std::optional<std::string> {
            auto status = listenable->status();
            // The session gate decides first, and the product contract is asked only when the gate
            // has no objection. For "/diagnostics" under ready the gate gives none, and the
            // contract step can then send it on to "/settings/diagnostics".
            if (auto to = sessionRedirect(
                    locationPath(location), status == ClientRouteGateStatus::sessionRestoring,
                    gateStatusSignedIn(status), status == ClientRouteGateStatus::firstRunRestoring,
                    status == ClientRouteGateStatus::firstRunRequired)) {
              // Returning none keeps the start-up page in place while the first run's status is
              // still being restored. The contract step is not needed here, as it leaves "/" and
              // "/auth-loading" alone as well.
              if (holdsForFirstRun(locationPath(location), *to, listenable->firstRun())) {
                return std::nullopt;
              }
              return to;
            }
            return productContractRedirect(contract, gateStatusSignedIn(status), location);
          },
          [](const std::string& line) { platform::diagLog(line); });
      // The inputs travel in the same handle as the router, so their actions hold it weakly. Once
      // the router is gone they do nothing.
      std::weak_ptr<AppRouter> weak = router;
      inputs->diagnostics.goHome = [weak] {
        if (auto r = weak.lock()) r->go("/home");
      };
      inputs->diagnostics.goAccount = [weak] {
        if (auto r = weak.lock()) r->go("/account");
      };
      inputs->diagnostics.goSettings = [weak] {
        if (auto r = weak.lock()) r->go("/settings");
      };
      inputs->diagnostics.supportUrl = [webBase](const std::string& languageCode) {
        return platform::ClientRecoveryLinks::fromWebBase(webBase,
                                                          canonicalLanguageCode(languageCode))
            .supportUrl();
      };
      inputs->diagnostics.serviceStatusUrl = links.statusUrl();

      // Moves the router when the gate status changes. It applies the same hold as the redirect;
      // without it, a start-up page would be sent to "/onboarding" before the first run's status
      // is known.
      ref.listen(clientRouteGateStatusProvider,
                 [weak, listenable](const std::optional<ClientRouteGateStatus>&,
                                    const ClientRouteGateStatus& status) {
                   auto r = weak.lock();
                   if (!r) return;
                   std::string path = r->path();
                   if (auto to = clientRouteGateDestination(path, status);
                       to && *to != path && !holdsForFirstRun(path, *to, listenable->firstRun())) {
                     r->go(*to);
                   }
                 });
      // This listener also hears first-run changes, which the gate listener above does not. A held
      // "/auth-loading" therefore moves to "/onboarding" under signedOut once the first run is no
      // longer restoring.
      uint64_t refreshId = listenable->addListener([weak] {
        if (auto r = weak.lock()) r->refresh();
      });
      // The callback keeps the router alive until the provider is disposed, even if no one else
      // holds the handle. The listener goes first, so no refresh reaches a disposed router.
      ref.onDispose([router, listenable, refreshId] {
        listenable->removeListener(refreshId);
        router->dispose();
      });
      return AppRouterHandle{router, inputs};
    });

}  // namespace clientcore::app
