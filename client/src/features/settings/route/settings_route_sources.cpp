/*
 * Carries out the page's requests by looking up the matching provider in the container at the
 * moment of the call and handing back that provider's future, so nothing is held here between
 * calls. Reads and connection commands go to repositories and the coordinator through read().
 * Changes to a preference and the update check go to the notifier behind the provider's element.
 * Failures are not caught here: they reach the caller through the returned future.
 */
#include "client/src/features/settings/route/settings_route_sources.h"

#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/application/ad_blocking.h"
#include "client/src/features/settings/presentation/settings_providers.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::settings {
namespace {

using base::async::Future;

// Widens a session future to the optional type the interface asks for. The future is taken by
// value so that it lives in the coroutine's frame while awaited. The result is never nullopt: a
// session that fails to load fails this future instead.
Future<std::optional<session::SessionState>> optionalOf(Future<session::SessionState> next) {
  const session::SessionState state = co_await next;
  co_return state;
}

}  // namespace

Future<std::optional<session::SessionState>> ContainerSettingsRouteSources::awaitSession() {
  return optionalOf(container_.element(session::sessionControllerProvider).future());
}

Future<account::AccountSnapshot> ContainerSettingsRouteSources::refreshAccount(
    std::string accessToken, std::string sessionId) {
  return container_.read(account::accountRepositoryProvider)
      ->refresh(std::move(accessToken), std::move(sessionId));
}

Future<void> ContainerSettingsRouteSources::connect() {
  return container_.read(vpn::vpnConnectionCoordinatorProvider)->connect();
}

Future<void> ContainerSettingsRouteSources::reconnect() {
  return container_.read(vpn::vpnConnectionCoordinatorProvider)->reconnect();
}

Future<void> ContainerSettingsRouteSources::disconnect() {
  return container_.read(vpn::vpnConnectionCoordinatorProvider)->disconnect(true);
}

Future<vpn::VpnCatalogSnapshot> ContainerSettingsRouteSources::fetchCatalogNow() {
  return container_.read(vpn::vpnCatalogRepositoryProvider)
      ->fetchForCurrentSession(std::chrono::microseconds::zero());
}

Future<void> ContainerSettingsRouteSources::setProtocolPreference(
    vpn::VpnProtocolPreference preference, bool confirmFullTunnel) {
  return container_.element(protocolPreferenceProvider)
      .notifier()
      .setPreference(preference, confirmFullTunnel);
}

Future<void> ContainerSettingsRouteSources::setAdBlocking(bool enabled) {
  return container_.element(adBlockingProvider).notifier().setEnabled(enabled);
}

Future<void> ContainerSettingsRouteSources::reconnectIfNeeded() {
  // The provider's value is itself a function: it is read and then called at once, and its future
  // is returned.
  return container_.read(settingsReconnectProvider)();
}

// Forced: the user asked, so a fresh stored manifest is fetched again.
Future<updates::UpdateRequirementState> ContainerSettingsRouteSources::evaluateUpdate(
    std::string source) {
  return container_.element(updates::updateRequirementControllerProvider)
      .notifier()
      .evaluateForeground(std::move(source), /*forceRefresh=*/true);
}

}  // namespace clientcore::settings
