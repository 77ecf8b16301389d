/*
 * Derives the router's gate status from watched state: the onboarding controller's disclosure flag
 * becomes a first-run status, and that joins the session status in one gate value.
 */
#include "client/app/router/route_gate.h"
#include "client/src/features/onboarding/application/client_onboarding_state.h"

namespace clientcore::app {

const base::state::Provider<ClientFirstRunRouteStatus> clientFirstRunRouteStatusProvider(
    "clientFirstRunRouteStatusProvider", [](base::state::Ref& ref) {
      // An acceptance kept through a reload still gives complete; with no value, loading gives
      // restoring and an error gives required.
      return firstRunRouteStatusOf(ref.watch(onboarding::clientFirstRunControllerProvider),
                                   [](const onboarding::ClientFirstRunState& s) {
                                     return s.onboardingState.vpnDisclosureAccepted;
                                   });
    });

const base::state::Provider<ClientRouteGateStatus> clientRouteGateStatusProvider(
    "clientRouteGateStatusProvider", [](base::state::Ref& ref) {
      return routeGateStatusOf(ref.watch(sessionRouteAuthStatusProvider),
                               ref.watch(clientFirstRunRouteStatusProvider));
    });

}  // namespace clientcore::app
