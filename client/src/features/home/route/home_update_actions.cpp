#include "client/src/features/home/route/home_update_actions.h"

#include <stdexcept>

namespace clientcore::home {
namespace {

using base::async::Future;

}  // namespace

Future<void> markReconnectAfterUpdateIfTunnelActive(std::shared_ptr<HomeRouteActionsHost> host) {
  const std::optional<tunnel::TunnelSnapshot> snapshot = host->currentTunnelSnapshot();
  if (!snapshot || !tunnel::isActivePhase(snapshot->phase)) co_return;
  std::exception_ptr failure;
  try {
    Future<settings::SettingsSnapshot> loading = host->loadSettings();
    const settings::SettingsSnapshot stored = co_await loading;
    settings::DesktopUpdaterUxState::Changes changes;
    changes.reconnectAfterUpdate = true;
    Future<void> writing =
        host->setDesktopUpdaterState(stored.desktopUpdaterState.copyWith(changes));
    co_await writing;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logHomeFailure("Failed to persist post-update reconnect flag: ", failure);
}

}  // namespace clientcore::home
