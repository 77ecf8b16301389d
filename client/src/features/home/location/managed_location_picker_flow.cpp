/*
 * Runs one picker flight per screen and carries a tapped country from catalog check through
 * storage to the caller. showManagedLocationPicker keeps a process-wide table of running flights;
 * a new flight loads the catalog, the stored selection and the saved locations in that order, then
 * presents a sheet whose actions call back into the flight. A save goes through
 * commitManagedLocationChoice and leaves its result in the shared FlightState, but the hand-over
 * waits until the sheet closes with a result. Screen and session are checked again after the waits
 * that lead up to the sheet, since either may change meanwhile.
 */
#include "client/src/features/home/location/managed_location_picker_flow.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text/text.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::home {

using base::async::Future;
using vpn::VpnCatalogOperationCancelled;
using vpn::VpnCatalogSnapshot;
using vpn::VpnSavedLocations;
using vpn::VpnSelection;

void ManagedLocationCatalogHolder::set(VpnCatalogSnapshot catalog) {
  // An equal catalog returns early, so reloading unchanged data causes no redraw.
  if (disposed_ || catalog == catalog_) return;
  catalog_ = std::move(catalog);
  // A listener may remove itself or others while being told.
  auto listeners = listeners_;
  for (auto& [id, listener] : listeners) {
    // The loop calls functions from the copy but looks up each id in the live map, so a listener
    // removed by an earlier one is skipped. One added during the round waits for the next change.
    if (!disposed_ && listeners_.count(id) != 0) listener();
  }
}

int64_t ManagedLocationCatalogHolder::addListener(std::function<void()> listener) {
  // Real ids start at 1, so 0 matches no listener and handing it to removeListener does nothing.
  if (disposed_) return 0;
  const int64_t id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ManagedLocationCatalogHolder::removeListener(int64_t id) { listeners_.erase(id); }

void ManagedLocationCatalogHolder::dispose() {
  // The last catalog stays readable through value(); only changes and notifications stop.
  disposed_ = true;
  listeners_.clear();
}

vpn::VpnTransportMode transportModeForPreference(vpn::VpnProtocolPreference preference) {
  return preference == vpn::VpnProtocolPreference::fast ? vpn::VpnTransportMode::fast
                                                        : vpn::VpnTransportMode::stable;
}

Future<ManagedLocationCommit> commitManagedLocationChoice(
    std::function<void()> ensureActive, std::function<Future<VpnCatalogSnapshot>()> loadCatalog,
    std::function<void(const VpnCatalogSnapshot&)> onCatalog,
    std::function<Future<VpnSelection>(std::optional<std::string>)> persistCountrySelection,
    std::string code) {
  ensureActive();
  Future<VpnCatalogSnapshot> loading = loadCatalog();
  VpnCatalogSnapshot catalog = co_await loading;
  // The session or the sheet may have ended during the load; throwing here keeps a stale catalog
  // from reaching onCatalog.
  ensureActive();
  // Published before the choice is judged, so a refused save still shows the user the catalog that
  // caused the refusal.
  onCatalog(catalog);

  // Tests the raw code, so a code of blanks does not count as "Automatic": it has to match a
  // country like any other and is refused when it does not.
  const bool automatic = code.empty();
  const std::optional<std::string> wanted = vpn::_normalizeCountryCode(code);
  const std::vector<vpn::VpnCatalogLocation> locations = catalog.locations();
  const bool anySelectable = std::any_of(locations.begin(), locations.end(),
                                         [](const auto& l) { return vpn::isSelectable(l.status); });
  std::optional<vpn::VpnCatalogLocation> location;
  if (!automatic && wanted) {
    for (const auto& candidate : locations) {
      // Both sides are in upper case here: a tapped " nl " becomes "NL" and matches a catalog
      // entry "nl" or "NL".
      if (base::text::asciiUpper(candidate.countryCode) == *wanted) {
        location = candidate;
        break;
      }
    }
  }
  // "Automatic" needs at least one selectable location; a named country must itself be found and
  // selectable. With DE selectable and NL full, "" and "DE" pass while "NL" throws, before
  // anything is stored.
  if (!anySelectable || (!automatic && (!location || !vpn::isSelectable(location->status)))) {
    throw ManagedLocationUnavailable();
  }
  Future<VpnSelection> persisting = persistCountrySelection(automatic ? std::nullopt : wanted);
  VpnSelection selection = co_await persisting;
  // A session that changed during the write fails the commit although the country has already been
  // handed to storage; the caller then records no committed choice.
  ensureActive();
  co_return ManagedLocationCommit{std::move(catalog), std::move(location), std::move(selection)};
}

Future<void> runManagedLocationRecovery(std::function<Future<void>()> action,
                                        std::function<Future<void>(std::exception_ptr)> onFailure) {
  // The exception is carried out of the handler because C++ does not allow co_await inside a catch
  // block.
  std::exception_ptr failure;
  try {
    Future<void> running = action();
    co_await running;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Future<void> reporting = onFailure(failure);
    co_await reporting;
  }
}

namespace {

// Shared between the flight, which owns it, and the sheet's actions, which hold it weakly. A
// running save holds it strongly until it ends. The committed fields stay empty until a save
// succeeds, and a later save overwrites them.
struct FlightState {
  bool active = false;
  std::shared_ptr<ManagedLocationCatalogHolder> holder;
  std::optional<VpnSelection> committedSelection;
  std::optional<vpn::VpnCatalogLocation> committedLocation;
};

bool isMounted(const std::weak_ptr<ManagedLocationPickerScreen>& screen) {
  auto held = screen.lock();
  return held != nullptr && held->mounted();
}

// A sheet action: checked before it runs and again after it answers.
Future<VpnSavedLocations> guardedCall(std::function<void()> ensureActive,
                                      std::function<Future<VpnSavedLocations>()> operation) {
  // As this is a coroutine, a throw from the check arrives as a failed future, not as an exception
  // in the sheet's call.
  ensureActive();
  Future<VpnSavedLocations> running = operation();
  VpnSavedLocations result = co_await running;
  ensureActive();
  co_return result;
}

Future<void> saveChoice(std::shared_ptr<FlightState> state, std::function<void()> ensureActive,
                        std::function<Future<VpnCatalogSnapshot>()> loadCatalog,
                        std::function<Future<VpnSelection>(std::optional<std::string>)> persist,
                        std::string code) {
  std::weak_ptr<ManagedLocationCatalogHolder> holder = state->holder;
  Future<ManagedLocationCommit> committing = commitManagedLocationChoice(
      ensureActive, std::move(loadCatalog),
      [holder](const VpnCatalogSnapshot& fresh) {
        if (auto h = holder.lock()) h->set(fresh);
      },
      std::move(persist), std::move(code));
  ManagedLocationCommit commit = co_await committing;
  // Reached only when the commit went through, so a refused save leaves an earlier successful
  // choice in place.
  state->committedSelection = commit.selection;
  state->committedLocation = commit.location;
}

Future<std::optional<std::string>> presentOn(
    const std::weak_ptr<ManagedLocationPickerScreen>& screen,
    std::shared_ptr<const ManagedLocationSheet> sheet) {
  // A plain function, not a coroutine: the strong reference is dropped as soon as the future is
  // returned, so an open sheet does not keep its screen alive through it.
  auto held = screen.lock();
  if (held == nullptr) throw VpnCatalogOperationCancelled();
  return held->presentLocationSheet(std::move(sheet));
}

Future<void> runFlight(std::weak_ptr<ManagedLocationPickerScreen> screen,
                       ManagedLocationPickerCallbacks cb) {
  // The mount check comes before the session check here and after each loading step: a screen that
  // is gone ends the flight normally, while a changed session ends it with an error.
  if (!isMounted(screen)) co_return;
  cb.ensureSession();
  Future<VpnCatalogSnapshot> loading = cb.loadCatalog();
  VpnCatalogSnapshot catalog = co_await loading;
  if (!isMounted(screen)) co_return;

  cb.ensureSession();
  cb.onCatalogLoaded();
  Future<VpnSelection> restoring = cb.restoreSelection();
  VpnSelection selection = co_await restoring;
  if (!isMounted(screen)) co_return;

  cb.ensureSession();
  std::optional<VpnSavedLocations> saved;
  try {
    Future<VpnSavedLocations> reading = cb.restoreSavedLocations();
    saved = co_await reading;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    // The sheet opens without favourites and recents and offers a reload.
    saved.reset();
  }
  if (!isMounted(screen)) co_return;

  // Also runs after the fallback above, so a session change during that read still ends the flight
  // instead of opening a sheet without saved locations.
  cb.ensureSession();
  auto state = std::make_shared<FlightState>();
  state->holder = std::make_shared<ManagedLocationCatalogHolder>(catalog);
  state->active = true;
  std::function<void()> ensureSession = cb.ensureSession;
  std::weak_ptr<FlightState> weakState = state;
  std::function<void()> ensureActive = [weakState, screen, ensureSession] {
    auto s = weakState.lock();
    // Covers a finished flight, a destroyed state and a lost screen with one cancellation; the
    // session's own check runs last.
    if (s == nullptr || !s->active || !isMounted(screen)) throw VpnCatalogOperationCancelled();
    ensureSession();
  };

  auto sheet = std::make_shared<ManagedLocationSheet>();
  sheet->catalog = state->holder;
  sheet->selectedCountryCode = selection.countryCode;
  sheet->automaticChoiceLabel = cb.automaticChoiceLabel;
  sheet->savedLocations = saved;
  sheet->save = [weakState, ensureActive, load = cb.loadCatalog,
                 persist = cb.persistCountrySelection](std::string code) -> Future<void> {
    auto s = weakState.lock();
    if (s == nullptr)
      return Future<void>::failed(std::make_exception_ptr(VpnCatalogOperationCancelled()));
    return saveChoice(std::move(s), ensureActive, load, persist, std::move(code));
  };
  sheet->setFavorite = [ensureActive, op = cb.setFavoriteCountry](std::string code, bool favorite) {
    return guardedCall(ensureActive, [op, code, favorite] { return op(code, favorite); });
  };
  sheet->reloadSavedLocations = [ensureActive, op = cb.restoreSavedLocations] {
    return guardedCall(ensureActive, op);
  };
  sheet->clearSavedLocations = [ensureActive, op = cb.clearSavedLocations] {
    return guardedCall(ensureActive, op);
  };

  std::exception_ptr failure;
  try {
    Future<std::optional<std::string>> closing = presentOn(screen, sheet);
    std::optional<std::string> result = co_await closing;
    // The result only tells that the sheet was not dismissed; its text is not used. What is handed
    // over comes from the last successful save, so a result without one hands over nothing.
    if (result && state->committedSelection && isMounted(screen)) {
      if (!state->active) throw VpnCatalogOperationCancelled();
      cb.ensureSession();
      const VpnSelection committed = *state->committedSelection;
      Future<void> handing =
          cb.onSelectionCommitted(committed.countryCode, state->committedLocation,
                                  transportModeForPreference(committed.protocolPreference));
      co_await handing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and failure alike, since the error is held back until cleanup is done.
  // Clearing active first makes late sheet actions cancel even while something still holds the
  // state.
  state->active = false;
  state->holder->dispose();
  if (failure) std::rethrow_exception(failure);
}

struct FlightEntry {
  std::weak_ptr<ManagedLocationPickerScreen> screen;
  Future<void> flight;
};

// Lives for the process; entries never keep their screen alive.
std::vector<FlightEntry>& locationPickerFlights() {
  // Allocated once and not destroyed, so completions that arrive during process exit still find a
  // valid table.
  static auto* flights = new std::vector<FlightEntry>();
  return *flights;
}

}  // namespace

Future<void> showManagedLocationPicker(std::shared_ptr<ManagedLocationPickerScreen> screen,
                                       ManagedLocationPickerCallbacks callbacks) {
  auto& flights = locationPickerFlights();
  std::erase_if(flights, [](const FlightEntry& e) { return e.screen.expired(); });
  for (const auto& entry : flights) {
    // The joining caller gets the running flight, and the callbacks it passed are dropped unused.
    if (entry.screen.lock() == screen) return entry.flight;
  }
  std::weak_ptr<ManagedLocationPickerScreen> weak = screen;
  // Releases this function's own reference before the flight starts, leaving it with just the weak
  // one.
  screen.reset();
  Future<void> flight = runFlight(weak, std::move(callbacks));
  // Entered before onComplete is registered, so the entry is already there for the callback to
  // remove.
  flights.push_back(FlightEntry{weak, flight});
  // By identity: the flight must not hold itself. The entry keeps the flight alive, so the
  // identity cannot be reused while the entry exists.
  flight.onComplete([weak, identity = flight.identity()] {
    auto& table = locationPickerFlights();
    std::erase_if(table, [&](const FlightEntry& e) {
      // owner_before compares the control blocks, which still works once the screen has expired;
      // lock() would give null for every dead screen.
      return e.flight.identity() == identity && !e.screen.owner_before(weak) &&
             !weak.owner_before(e.screen);
    });
  });
  return flight;
}

}  // namespace clientcore::home
