/*
 * Starts, dismisses or announces an app update for the home page, with the host supplying the
 * verdict, settings, dialogs and launchers. openHomeUpdate reads the host's current verdict, takes
 * consent for a managed installer, stores the reconnect flag and then calls the Linux launcher or
 * the browser. That order matters there: a declined confirmation leaves before the flag is
 * written. The coroutines take the host as a shared_ptr by value, so it stays alive across their
 * suspensions.
 */
#include "client/src/features/home/route/home_update_actions.h"

#include <stdexcept>

#include "base/async/errors.h"
#include "base/text/text.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using updates::UpdateCta;
using updates::UpdateRequirementState;

// The verdict's action when there is one to take.
std::optional<UpdateRequirementState> actionableRequirement(HomeRouteActionsHost& host) {
  // A returned state has a cta, so callers dereference it unchecked. A required verdict without a
  // cta yields nullopt, and so does a cta with both flags false.
  std::optional<UpdateRequirementState> state = host.currentUpdateRequirement();
  if (!state || !(state->isRequired || state->isAvailable) || !state->cta) {
    return std::nullopt;
  }
  return state;
}

std::string pick(const HomeRouteActionsHost& host, const char* en, const char* ru) {
  return host.localizations().isRussian() ? ru : en;
}

}  // namespace

Future<void> markReconnectAfterUpdateIfTunnelActive(std::shared_ptr<HomeRouteActionsHost> host) {
  const std::optional<tunnel::TunnelSnapshot> snapshot = host->currentTunnelSnapshot();
  if (!snapshot || !tunnel::isActivePhase(snapshot->phase)) co_return;
  std::exception_ptr failure;
  try {
    Future<settings::SettingsSnapshot> loading = host->loadSettings();
    const settings::SettingsSnapshot stored = co_await loading;
    // Holds just the flag, so copyWith keeps the other stored updater fields, such as the phase
    // and target version.
    settings::DesktopUpdaterUxState::Changes changes;
    changes.reconnectAfterUpdate = true;
    Future<void> writing =
        host->setDesktopUpdaterState(stored.desktopUpdaterState.copyWith(changes));
    co_await writing;
  } catch (const std::logic_error&) {
    // A logic_error fails this future, which stops an awaiting openHomeUpdate before it launches;
    // other exceptions end in the log line below.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logHomeFailure("Failed to persist post-update reconnect flag: ", failure);
}

Future<bool> confirmTrustedDesktopUpdate(std::shared_ptr<HomeRouteActionsHost> host,
                                         UpdateCta cta) {
  if (!host->mounted()) return Future<bool>::ready(false);
  return host->showUpdateConfirmation(trustedDesktopUpdateConfirmation(host->localizations(), cta));
}

Future<void> openHomeUpdate(std::shared_ptr<HomeRouteActionsHost> host) {
  const std::optional<UpdateRequirementState> state = actionableRequirement(*host);
  if (!state) co_return;
  // Copied before the first await, so a verdict that changes during the dialog does not alter what
  // gets launched.
  const UpdateCta cta = *state->cta;
  // Consumed whatever the action: a confirmation counts for one start only.
  const bool confirmedInDialog = host->consumeDesktopUpdateDialogConfirmation();
  if (cta.usesManagedInstaller() && !confirmedInDialog) {
    Future<bool> asking = confirmTrustedDesktopUpdate(host, cta);
    if (!co_await asking) {
      // This future completes normally after a refusal too, so the host has to be told that
      // nothing was started.
      host->markOpenUpdateCancelled();
      co_return;
    }
  }
  Future<void> marking = markReconnectAfterUpdateIfTunnelActive(host);
  co_await marking;

  // Normalised for the comparison: " Windows " becomes "windows", and a linuxInstaller cta there
  // goes on to the browser branch.
  const std::string platform = base::text::asciiLower(base::text::trimSpace(host->platformLabel()));
  if (platform == "linux" && cta.kind == updates::UpdateCtaKind::linuxInstaller) {
    Future<updates::LinuxUpdaterLaunchResult> launching =
        host->linuxUpdaterLauncher()->launch({cta, state->latestVersion});
    const updates::LinuxUpdaterLaunchResult result = co_await launching;
    if (result.status == updates::LinuxUpdaterLaunchStatus::launched) co_return;
    // The launcher's own message wins; the localized text fills in when it gave none.
    throw base::async::StateError(result.message.value_or(
        pick(*host, "Couldn’t start the update.", "Не удалось запустить обновление.")));
  }
  Future<bool> opening = host->openExternalUrl(cta.url);
  if (!co_await opening) {
    throw base::async::StateError(
        pick(*host, "Couldn’t open the update page.", "Не удалось открыть страницу обновления."));
  }
}

Future<void> openHomeUpdateFallback(std::shared_ptr<HomeRouteActionsHost> host) {
  const std::optional<UpdateRequirementState> state = actionableRequirement(*host);
  if (!state) co_return;
  Future<bool> opening = host->openExternalUrl(state->cta->url);
  if (!co_await opening) {
    throw base::async::StateError(
        pick(*host, "Couldn’t open the download page.", "Не удалось открыть страницу загрузки."));
  }
}

Future<void> dismissHomeAvailableUpdate(std::shared_ptr<HomeRouteActionsHost> host) {
  // The host's future is handed back as it is, so its failure reaches the caller.
  return host->ignoreAvailableUpdate();
}

Future<void> restartHomeToUpdate(std::shared_ptr<HomeRouteActionsHost> host) {
  Future<void> marking = markReconnectAfterUpdateIfTunnelActive(host);
  co_await marking;
  // There is no install path of its own here: consent, launch and StateError come from
  // openHomeUpdate.
  Future<void> opening = openHomeUpdate(host);
  co_await opening;
}

void seedHomeUpdateRequirement(HomeRouteActionsHost& host, const UpdateRequirementState& state) {
  host.updateHomeUpdateRequirement(mapHomeUpdateRequirement(state, host.localizations()));
}

void reactToHomeUpdateRequirement(HomeRouteActionsHost& host, HomeShellMenuUpdateCheck& check,
                                  const UpdateRequirementState& state) {
  // Runs first, so the view model has been given this verdict before a prompt is requested.
  seedHomeUpdateRequirement(host, state);
  switch (check.react(state, host.mounted())) {
    case HomeShellMenuUpdateCheck::Answer::showUpdatePrompt:
      host.requestDesktopUpdatePrompt();
      break;
    case HomeShellMenuUpdateCheck::Answer::showNoUpdates:
      host.showSnackBar(homeNoUpdatesText(host.localizations()), kNoUpdatesSnackBar);
      break;
    case HomeShellMenuUpdateCheck::Answer::none:
      break;
  }
}

}  // namespace clientcore::home
