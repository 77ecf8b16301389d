/*
 * Carries out the home page's longer actions: renewing access, showing the devices sheet,
 * repairing the managed profile and serving the private servers page. Renewal either starts a free
 * trial or reads the cached account and subscription, offers a checkout, and falls back to a web
 * link or the account page. The devices sheet leads back into renewal through its callback. Steps
 * are awaited one after another, and the page is checked again after a wait before it is used. The
 * last function plugs three of these actions into the handlers from which the recovery dispatcher
 * is built.
 */
#include "client/src/features/home/route/home_route_actions.h"

#include <stdexcept>

#include "base/text/text.h"
#include "client/src/features/vpn/application/managed_profile_recovery.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using product_truth::ResolvedClientCommerceAuthority;

// A server id that starts with this belongs to a private server; what follows is the profile id.
constexpr std::string_view kPrivateServerIdPrefix = "private:";

// A cache read that may fail: an exception is logged and reads as none; a programming error
// passes through.
template <typename T>
Future<std::optional<T>> readGuarded(Future<std::optional<T>> reading, std::string_view what) {
  std::optional<T> value;
  std::exception_ptr failure;
  try {
    value = co_await reading;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logHomeFailure(what, failure);
  co_return value;
}

// Each step runs only after the one before: trial, subscription state, connection. Exceptions are
// not caught here and reach the caller of renewHomeAccess.
Future<void> startTrialAndConnect(std::shared_ptr<HomeRouteActionsHost> host) {
  Future<bool> starting = host->startFreeTrial();
  const bool started = co_await starting;
  if (!started || !host->mounted()) co_return;
  // Reloaded before canConnect() is asked, so that the answer can take the new trial into account.
  Future<void> loading = host->loadSubscriptionState();
  co_await loading;
  if (!host->mounted() || !host->canConnect()) co_return;
  Future<void> connecting = host->connect();
  co_await connecting;
}

}  // namespace

Future<void> renewHomeAccess(std::shared_ptr<HomeRouteActionsHost> host) {
  // Both conditions must hold; with 0 trial days even someone who never subscribed goes on to the
  // checkout. Once chosen, the trial path ends the renewal, also when the trial does not start.
  if (host->isNeverSubscribed() && host->freeTrialDays() > 0) {
    Future<void> trial = startTrialAndConnect(host);
    co_await trial;
    co_return;
  }

  // Taken once, so both cache reads ask about the same session even if it changes during the first
  // wait.
  const std::optional<std::string> sessionId = host->currentSessionId();
  Future<std::optional<account::AccountSnapshot>> readingAccount =
      readGuarded(host->readCachedAccount(sessionId), "Account cache unavailable: ");
  const std::optional<account::AccountSnapshot> account = co_await readingAccount;
  Future<std::optional<subscription::SubscriptionSnapshot>> readingSubscription =
      readGuarded(host->readCachedSubscription(sessionId), "Subscription cache unavailable: ");
  const std::optional<subscription::SubscriptionSnapshot> cached = co_await readingSubscription;
  // One check covers both reads, since the page is not navigated between them. A read that failed
  // has become an empty value, and the checkout is still offered without it.
  if (!host->mounted()) co_return;

  const ResolvedClientCommerceAuthority authority = product_truth::resolveClientCommerceAuthority(
      host->productContract(), account ? account->commerceAuthority : std::nullopt);
  Future<bool> checkout =
      host->openPlanCheckout(cached ? cached->currency : std::nullopt, authority,
                             cached ? cached->planCode : std::nullopt);
  const bool offered = co_await checkout;
  if (offered || !host->mounted()) co_return;

  // Reached only when the checkout was not offered. The address still passes the opener's own
  // allow-list and https checks.
  std::optional<std::string> handoff = host->approvedNoSubscriptionHandoffUri(authority);
  if (!handoff) {
    host->go(kHomeAccountLocation);
    co_return;
  }
  Future<void> opening = openFirstPartyRecoveryUrl(host, std::move(*handoff));
  co_await opening;
}

Future<void> openHomeDevicesSheet(std::shared_ptr<HomeRouteActionsHost> host) {
  const auto state = host->canonicalCustomerState();
  // An unknown customer state counts as no recovery.
  const bool recovery = state && state->access == product_truth::CustomerAccessState::deviceLimit;
  // The sheet's callback holds the page weakly and so does not keep it alive. If the page is gone
  // when it runs, a completed future is returned and no renewal starts.
  std::weak_ptr<HomeRouteActionsHost> weak = host;
  return host->devicesSheetPresenter()->showDevicesSheet(recovery, [weak]() -> Future<void> {
    if (auto page = weak.lock()) return renewHomeAccess(std::move(page));
    return Future<void>::ready();
  });
}

Future<void> repairHomeManagedProfile(std::shared_ptr<HomeRouteActionsHost> host) {
  // The recovery run is given two ways on, the diagnostics page and a new connection attempt. Its
  // outcome is awaited but not used here.
  Future<vpn::ManagedProfileRecoveryOutcome> recovering = vpn::runManagedProfileRecovery(
      host->tunnelHostBridge(),
      [host] {
        if (host->mounted()) host->go(kHomeDiagnosticsLocation);
        return Future<void>::ready();
      },
      [host] { return host->retryConnection(); });
  co_await recovering;
}

Future<void> openHomePrivateServers(std::shared_ptr<HomeRouteActionsHost> host) {
  Future<void> shown = host->pushPrivateServersPage();
  co_await shown;
  // Also when nothing changed: the page may have selected or removed the server.
  if (host->mounted()) host->invalidateSelectedPrivateServer();
}

vpn::VpnConnectionCoordinator::ConnectArgs privateServerConnectArgs(
    const private_servers::PrivateServerProfile& profile) {
  vpn::VpnConnectionCoordinator::ConnectArgs args;
  args.privateProfile = profile;
  args.allowWhileActive = true;
  return args;
}

HomePrivateServerCommands homePrivateServerCommands(
    std::shared_ptr<vpn::VpnConnectionCoordinator> coordinator) {
  // Each command shares ownership of the coordinator, so it stays usable after the caller has let
  // go of its own pointer.
  HomePrivateServerCommands commands;
  commands.connect = [coordinator](const private_servers::PrivateServerProfile& profile) {
    return coordinator->connect(privateServerConnectArgs(profile));
  };
  commands.disconnect = [coordinator] { return coordinator->disconnect(); };
  commands.deleteProfile = [coordinator](const private_servers::PrivateServerProfile& profile) {
    return coordinator->deletePrivateProfile(profile);
  };
  return commands;
}

private_servers::PrivateServersPageInputs homePrivateServersPageInputs(
    const std::optional<tunnel::TunnelSnapshot>& snapshot,
    const HomePrivateServerCommands& commands) {
  private_servers::PrivateServersPageInputs inputs;
  inputs.onConnect = commands.connect;
  inputs.onDisconnect = commands.disconnect;
  inputs.onDelete = commands.deleteProfile;
  // The system VPN settings are offered only where a permission pane exists; never here.
  if (!snapshot) return inputs;
  const tunnel::TunnelPhase phase = snapshot->phase;
  // A connected tunnel with the id "private:abc" gives the active profile "abc", the prefix being
  // 8 characters long. Other ids, and phases other than connected, leave activeProfileId
  // untouched.
  if (phase == tunnel::TunnelPhase::connected && snapshot->serverId &&
      snapshot->serverId->starts_with(kPrivateServerIdPrefix)) {
    inputs.activeProfileId = snapshot->serverId->substr(kPrivateServerIdPrefix.size());
  }
  // Busy means active but not connected, so a tunnel that is fully up does not count as busy.
  inputs.hostBusy = tunnel::isActivePhase(phase) && phase != tunnel::TunnelPhase::connected;
  return inputs;
}

void addHomeRouteRecoveryHandlers(HomeRecoveryHandlers& handlers,
                                  std::shared_ptr<HomeRouteActionsHost> host) {
  // Sets three fields and leaves the others as they are. It has to run before the handlers go to
  // buildHomeRecoveryDispatcher, which takes them by value.
  handlers.renewAccess = [host] { return renewHomeAccess(host); };
  handlers.manageDevices = [host] { return openHomeDevicesSheet(host); };
  handlers.repairProfile = [host] { return repairHomeManagedProfile(host); };
}

}  // namespace clientcore::home
