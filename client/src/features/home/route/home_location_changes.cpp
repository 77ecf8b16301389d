/*
 * Changes the home's managed location from three entry points: the picker, the desktop list and
 * the quick-location chips. Each runs under runManagedLocationRecovery with the same failure
 * report, holds locationChangeInFlight while the choice is applied, and ends in
 * applyHomeLocationSelection. That step leaves private-server mode, offers the country to the view
 * model and rolls back if the offer does not stand. The rollback relies on the selection from
 * before the change, so it has to be obtained before the new country is stored. The page can close
 * during an await, which is why host->mounted() is asked again between steps.
 */
#include "client/src/features/home/route/home_location_changes.h"

#include <functional>
#include <stdexcept>

#include "client/src/features/vpn/presentation/vpn_location_localization.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using vpn::VpnSelection;

// Undoes a change in two steps: first the private server, then the stored selection with its
// country, protocol preference and server. A failure of the first step leaves at once and the
// second is not tried.
Future<void> rollBack(std::shared_ptr<HomeLocationChangeHost> host,
                      std::shared_ptr<HomeRouteLocationState> state,
                      std::optional<std::string> previousProfile, VpnSelection previous) {
  // Without an earlier private server this passes none, which keeps private-server mode off.
  Future<void> reselecting = host->selectPrivateServer(previousProfile);
  co_await reselecting;
  if (host->mounted()) host->invalidateSelectedPrivateServer();

  // C++ does not allow co_await inside a catch handler, so the failure is kept here and the store
  // is read after the handler has ended.
  std::exception_ptr writeFailure;
  try {
    Future<void> writing = host->persistSelection(previous.countryCode, previous.protocolPreference,
                                                  previous.serverId);
    co_await writing;
    // Set only once the write has succeeded, so that the home does not prefer a country the store
    // does not hold.
    state->preferredCountryCode = previous.countryCode;
  } catch (...) {
    writeFailure = std::current_exception();
  }
  if (!writeFailure) co_return;
  // The store decides what the home prefers when the old choice could not be written back.
  Future<VpnSelection> reading = host->restoreSelection();
  VpnSelection stored = co_await reading;
  state->preferredCountryCode = stored.countryCode;
  // The home now agrees with the store, but the old choice was not written back, so the caller
  // still gets the failure.
  std::rethrow_exception(writeFailure);
}

// Turns the choice into the texts the home shows. No country leaves code, name and subtitle empty,
// which means the automatic choice. A country with a catalog location gets its localized texts. A
// country without one is still offered, under its own code and the name "Unavailable".
Future<bool> offerToViewModel(std::shared_ptr<HomeLocationChangeHost> host,
                              std::optional<std::string> countryCode,
                              std::optional<vpn::VpnCatalogLocation> location) {
  const auto& l10n = host->localizations();
  const bool ru = l10n.isRussian();
  std::optional<std::string> name;
  std::optional<std::string> subtitle;
  std::optional<std::string> code = countryCode;
  if (countryCode) {
    if (location) {
      name = vpn::localizedVpnCountryName(l10n, *location);
      subtitle = vpn::localizedVpnLocationSubtitle(l10n, *location);
      // The catalog's code replaces the one asked for, so the home uses the spelling of the
      // catalog entry.
      code = location->countryCode;
    } else {
      name = ru ? "Недоступна" : "Unavailable";
      subtitle = ru ? "Сохранённая локация недоступна. Выберите другую или оставьте автовыбор."
                    : "Your saved location is unavailable. Choose another or use Automatic.";
    }
  }
  return host->selectPreferredLocation(code, name, subtitle);
}

// Holds the change flag for the whole run of a change, on every way out.
Future<void> whileChangingLocation(std::shared_ptr<HomeRouteLocationState> state,
                                   std::function<Future<void>()> change) {
  // Preference revisions do not reload the home while this is set, so the half-made states of a
  // change do not reach it.
  state->locationChangeInFlight = true;
  std::exception_ptr failure;
  try {
    // Called inside the try, so a change that throws before it returns a future clears the flag
    // too. The function object is a by-value parameter, so its captures live in this coroutine
    // until the change has ended.
    Future<void> running = change();
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  state->locationChangeInFlight = false;
  if (failure) std::rethrow_exception(failure);
}

// Stores the country first, then applies it. A refusal by the view model makes
// applyHomeLocationSelection write the previous selection back.
Future<void> quickLocationApply(std::shared_ptr<HomeLocationChangeHost> host,
                                std::shared_ptr<HomeRouteLocationState> state,
                                std::string countryCode, VpnSelection previous) {
  Future<VpnSelection> persisting = host->persistCountrySelection(countryCode);
  co_await persisting;
  if (!host->mounted()) co_return;
  std::optional<vpn::VpnCatalogSnapshot> catalog = host->currentServiceCatalog();
  // The loaded service catalog comes first; the cached one is read only when there is none.
  if (!catalog) {
    Future<std::optional<vpn::VpnCatalogSnapshot>> reading = host->readCachedCatalog();
    catalog = co_await reading;
  }
  // A country missing from the catalog, or no catalog at all, gives no location. The change still
  // goes on, and offerToViewModel shows the country as unavailable.
  std::optional<vpn::VpnCatalogLocation> location =
      catalog ? catalog->locationForCountryCode(countryCode) : std::nullopt;
  Future<void> applying =
      applyHomeLocationSelection(host, state, countryCode, std::move(location), previous);
  co_await applying;
}

Future<void> quickLocationChange(std::shared_ptr<HomeLocationChangeHost> host,
                                 std::shared_ptr<HomeRouteLocationState> state,
                                 std::string countryCode) {
  // Read before quickLocationApply stores the new country; read later, it would be the new choice
  // and a rollback would restore nothing.
  Future<VpnSelection> restoring = host->restoreSelection();
  VpnSelection previous = co_await restoring;
  Future<void> changing = whileChangingLocation(state, [host, state, countryCode, previous] {
    return quickLocationApply(host, state, countryCode, previous);
  });
  co_await changing;
}

Future<void> pickAndApply(std::shared_ptr<HomeLocationChangeHost> host,
                          std::shared_ptr<HomeRouteLocationState> state,
                          std::optional<std::string> automaticChoiceLabel, VpnSelection previous) {
  ManagedLocationPickerCallbacks callbacks = host->locationPickerCallbacks();
  // Weak pointers, so a callback kept by the picker does not keep a closed page and its state
  // alive.
  std::weak_ptr<HomeLocationChangeHost> weakHost = host;
  std::weak_ptr<HomeRouteLocationState> weakState = state;
  // The commit starts the apply and returns a finished future, so the picker does not wait for it.
  // The running apply is left in pendingApply, which is awaited below. The transport mode is not
  // used.
  callbacks.onSelectionCommitted = [weakHost, weakState, previous](
                                       std::optional<std::string> countryCode,
                                       std::optional<vpn::VpnCatalogLocation> location,
                                       vpn::VpnTransportMode) {
    auto h = weakHost.lock();
    auto s = weakState.lock();
    if (h != nullptr && s != nullptr && h->mounted()) {
      s->pendingApply =
          applyHomeLocationSelection(h, s, std::move(countryCode), std::move(location), previous);
    }
    return Future<void>::ready();
  };
  callbacks.automaticChoiceLabel = std::move(automaticChoiceLabel);
  Future<void> picking = showManagedLocationPicker(host->locationPickerScreen(), callbacks);
  co_await picking;
  // Empty when the picker was closed without a commit. Otherwise the apply ends here, still under
  // the change flag, and its failure reaches the shared report.
  if (state->pendingApply) {
    Future<void> applying = *state->pendingApply;
    co_await applying;
  }
  // The saved locations are read again whether or not a country was chosen, since they may have
  // been edited in the picker.
  if (host->mounted()) {
    Future<vpn::VpnSavedLocations> reading = host->restoreSavedLocations();
    vpn::VpnSavedLocations saved = co_await reading;
    host->updateSavedLocations(saved);
  }
}

Future<void> pickerLocationChange(std::shared_ptr<HomeLocationChangeHost> host,
                                  std::shared_ptr<HomeRouteLocationState> state,
                                  std::optional<std::string> automaticChoiceLabel) {
  Future<bool> checking = host->sessionAllowsLocationChange();
  const bool allowed = co_await checking;
  // Thrown rather than returned, so that a refusal takes the same path to the user as a failed
  // change.
  if (!allowed) throw std::runtime_error("managed_location_authentication_required");
  if (!host->mounted()) co_return;
  Future<VpnSelection> restoring = host->restoreSelection();
  VpnSelection previous = co_await restoring;
  if (!host->mounted()) co_return;

  // Drops the apply of an earlier picker run. Otherwise closing the picker without a choice would
  // await that old result again and could report its failure a second time.
  state->pendingApply.reset();
  Future<void> changing =
      whileChangingLocation(state, [host, state, automaticChoiceLabel, previous] {
        return pickAndApply(host, state, automaticChoiceLabel, previous);
      });
  co_await changing;
}

}  // namespace

Future<void> openHomeLocationPicker(std::shared_ptr<HomeLocationChangeHost> host,
                                    std::shared_ptr<HomeRouteLocationState> state,
                                    std::optional<std::string> automaticChoiceLabel) {
  return runManagedLocationRecovery(
      [host, state, automaticChoiceLabel] {
        return pickerLocationChange(host, state, automaticChoiceLabel);
      },
      [host](std::exception_ptr failure) {
        return reportHomeLocationChangeFailure(host, failure);
      });
}

// Example: private server A is selected and the user picks DE. The preferred country becomes DE, A
// is deselected and DE is offered. If the view model refuses, rollBack selects A again, stores the
// previous selection and sets the preferred country back to the previous one.
Future<void> applyHomeLocationSelection(std::shared_ptr<HomeLocationChangeHost> host,
                                        std::shared_ptr<HomeRouteLocationState> state,
                                        std::optional<std::string> countryCode,
                                        std::optional<vpn::VpnCatalogLocation> location,
                                        VpnSelection previous) {
  // Must be read before the deselection below, after which the store no longer tells which server
  // to return to.
  Future<std::optional<std::string>> reading = host->selectedPrivateServerId();
  std::optional<std::string> previousProfile = co_await reading;
  state->preferredCountryCode = countryCode;
  // A managed location always leaves private-server mode.
  Future<void> deselecting = host->selectPrivateServer(std::nullopt);
  co_await deselecting;
  if (host->mounted()) host->invalidateSelectedPrivateServer();
  // The page closed during the deselection, so there is no home left to take the choice: it is
  // undone and the call ends without an error.
  if (!host->mounted()) {
    Future<void> rolling = rollBack(host, state, previousProfile, previous);
    co_await rolling;
    co_return;
  }

  // Stays false when the offer throws, so a refusal and a failure share the rollback below.
  bool stands = false;
  std::exception_ptr failure;
  try {
    Future<bool> offering = offerToViewModel(host, countryCode, std::move(location));
    stands = co_await offering;
  } catch (...) {
    failure = std::current_exception();
  }
  if (stands) co_return;
  Future<void> rolling = rollBack(host, state, previousProfile, previous);
  co_await rolling;
  // A refusal ends normally after the rollback, while a failed offer is passed on. If rollBack
  // throws itself, its failure leaves from the await above instead of this one.
  if (failure) std::rethrow_exception(failure);
}

namespace {

Future<void> desktopListChange(std::shared_ptr<HomeLocationChangeHost> host,
                               std::shared_ptr<HomeRouteLocationState> state,
                               std::optional<std::string> countryCode,
                               std::optional<vpn::VpnCatalogLocation> location,
                               VpnSelection previous) {
  // On a closed page the choice is not applied and the change flag is not touched.
  if (!host->mounted()) return Future<void>::ready();
  return whileChangingLocation(state, [host, state, countryCode, location, previous] {
    return applyHomeLocationSelection(host, state, countryCode, location, previous);
  });
}

}  // namespace

Future<void> applyHomeDesktopListChoice(std::shared_ptr<HomeLocationChangeHost> host,
                                        std::shared_ptr<HomeRouteLocationState> state,
                                        VpnSelection committed,
                                        std::optional<vpn::VpnCatalogLocation> location,
                                        VpnSelection previous) {
  return runManagedLocationRecovery(
      [host, state, code = committed.countryCode, location, previous] {
        return desktopListChange(host, state, code, location, previous);
      },
      [host](std::exception_ptr failure) {
        return reportHomeLocationChangeFailure(host, failure);
      });
}

HomeDesktopLocationListArgs homeDesktopLocationListArgs(
    std::shared_ptr<HomeLocationChangeHost> host, std::shared_ptr<HomeRouteLocationState> state,
    const HomeViewModel& viewModel) {
  HomeDesktopLocationListArgs args;
  args.identityKey = host->currentSessionId();
  args.store = host->locationPickerCallbacks();
  // Cleared so that a commit in the list has one way to the home, the member set below; with both,
  // a choice could be applied twice.
  args.store.onSelectionCommitted = nullptr;
  args.store.automaticChoiceLabel = viewModel.automaticChoiceLabel();
  args.onSelectionCommitted = [host, state](VpnSelection committed,
                                            std::optional<vpn::VpnCatalogLocation> location,
                                            VpnSelection previous) {
    return applyHomeDesktopListChoice(host, state, std::move(committed), std::move(location),
                                      std::move(previous));
  };
  args.selectedCountryCode = viewModel.locationCountryCode();
  // Turned off while connecting, so the location does not change under a connection attempt.
  args.selectionEnabled = viewModel.supportsLocationChoice() &&
                          viewModel.displayPhase() != HomeDisplayPhase::connecting;
  if (viewModel.usesPrivateServer()) {
    // With the name "Office" and the city line "Berlin" this gives "Office · Berlin".
    args.privateServerLine = viewModel.locationCountryName() + " · " + viewModel.locationCityName();
  }
  return args;
}

Future<void> selectHomeQuickLocation(std::shared_ptr<HomeLocationChangeHost> host,
                                     std::shared_ptr<HomeRouteLocationState> state,
                                     std::string countryCode) {
  return runManagedLocationRecovery(
      [host, state, countryCode] { return quickLocationChange(host, state, countryCode); },
      [host](std::exception_ptr failure) {
        return reportHomeLocationChangeFailure(host, failure);
      });
}

Future<void> reportHomeLocationChangeFailure(std::shared_ptr<HomeRouteHost> host,
                                             std::exception_ptr failure) {
  // Logged before the page is checked, so a failure on a closed page still leaves a trace.
  logHomeFailure("Failed to change managed location: ", failure);
  if (host->mounted()) {
    host->showSnackBar(host->localizations().isRussian()
                           ? "Не удалось сменить локацию. Попробуйте ещё раз."
                           : "Couldn’t change location. Try again.",
                       kDefaultSnackBarDuration);
  }
  return Future<void>::ready();
}

}  // namespace clientcore::home
