/*
 * Loads catalog, selection and favourites from the injected store, in that order, and publishes
 * them together; after that it serves the picker's actions. Loading, re-reading and committing are
 * coroutines that hold the model by shared pointer, so it must be owned by one, and they check
 * again after waiting whether the list has ended meanwhile. Listeners get no data and read the
 * state anew. A commit reads the old selection, stores the new one, lets the home apply it and
 * re-reads the store, whose answer becomes the shown selection.
 */
#include "client/src/features/home/location/managed_location_list_model.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "client/src/features/home/location/managed_location_picker_flow.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::home {

using base::async::Future;
using vpn::VpnCatalogOperationCancelled;
using vpn::VpnCatalogSnapshot;
using vpn::VpnSavedLocations;
using vpn::VpnSelection;

std::shared_ptr<ManagedLocationListModel> ManagedLocationListModel::create(
    HomeDesktopLocationListArgs args) {
  return std::make_shared<ManagedLocationListModel>(std::move(args));
}

ManagedLocationListModel::ManagedLocationListModel(HomeDesktopLocationListArgs args)
    : _args(std::move(args)) {}

void ManagedLocationListModel::start() {
  // A failure here is not an exception (a programming error) and reaches the global hook.
  load();
}

void ManagedLocationListModel::updateArgs(HomeDesktopLocationListArgs args) {
  // Compared before the move below overwrites the old arguments. Listeners run ahead of the
  // re-read and one of them may dispose the list, hence the later look at _disposed.
  const bool selectionChanged = args.selectedCountryCode != _args.selectedCountryCode;
  // The home rebuilds often (every second while connected); only what the sheet shows redraws.
  const bool shownChanged = args.selectionEnabled != _args.selectionEnabled ||
                            args.store.automaticChoiceLabel != _args.store.automaticChoiceLabel ||
                            args.privateServerLine != _args.privateServerLine;
  _args = std::move(args);
  if (shownChanged) _notify();
  // A choice stored elsewhere (the modal picker, a chip, the settings) reaches the list.
  if (selectionChanged && !_disposed) refreshSelection();
}

void ManagedLocationListModel::dispose() {
  _disposed = true;
  _listeners.clear();
}

uint64_t ManagedLocationListModel::addListener(std::function<void()> listener) {
  // Ids begin at 1, so a holder's initial 0 matches no listener.
  const uint64_t id = ++_nextListener;
  _listeners.emplace(id, std::move(listener));
  return id;
}

void ManagedLocationListModel::removeListener(uint64_t id) { _listeners.erase(id); }

void ManagedLocationListModel::_notify() {
  if (_disposed) return;
  // Iterates over a copy because a listener may add or remove others. One removed during the pass
  // is skipped by the lookup; one added waits for the next pass.
  auto listeners = _listeners;
  for (auto& [id, listener] : listeners) {
    if (!_disposed && _listeners.count(id) != 0) listener();
  }
}

ManagedLocationListModel::Display ManagedLocationListModel::display() const {
  // Data wins over the failure flag: once catalog and selection are there, a later failed load()
  // leaves the picker in place.
  if (_catalog && _selection) return Display::sheet;
  return _loadFailed ? Display::loadFailed : Display::loading;
}

void ManagedLocationListModel::ensureActive() const {
  if (_disposed) throw VpnCatalogOperationCancelled();
  if (_args.store.ensureSession) _args.store.ensureSession();
}

Future<void> ManagedLocationListModel::load() { return _load(shared_from_this()); }

Future<void> ManagedLocationListModel::_load(std::shared_ptr<ManagedLocationListModel> self) {
  if (self->_disposed) co_return;
  self->_loadFailed = false;
  self->_notify();
  try {
    self->ensureActive();
    Future<VpnCatalogSnapshot> loading = self->_args.store.loadCatalog();
    VpnCatalogSnapshot catalog = co_await loading;
    // A catalog that arrives after the list or session ended must not be reported as loaded.
    self->ensureActive();
    if (self->_args.store.onCatalogLoaded) self->_args.store.onCatalogLoaded();

    Future<VpnSelection> restoring = self->_args.store.restoreSelection();
    VpnSelection selection = co_await restoring;
    self->ensureActive();

    std::optional<VpnSavedLocations> saved;
    try {
      Future<VpnSavedLocations> reading = self->_args.store.restoreSavedLocations();
      saved = co_await reading;
    } catch (const std::logic_error&) {
      // std::logic_error derives from std::exception too, so its handler has to stand before the
      // general one, or programming errors would pass for unreadable favourites.
      throw;
    } catch (const std::exception&) {
      // The list stays usable without favourites and recents.
      saved.reset();
    }
    if (self->_disposed) co_return;
    // Set after the last wait, in one go, so no listener meets a catalog without its selection.
    self->_catalog = std::move(catalog);
    self->_selection = std::move(selection);
    self->_savedLocations = std::move(saved);
    self->_notify();
  } catch (const VpnCatalogOperationCancelled&) {
    // Not a failure: the flag stays clear, and a list that had nothing loaded keeps showing the
    // spinner.
    co_return;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    if (!self->_disposed) {
      self->_loadFailed = true;
      self->_notify();
    }
  }
}

Future<void> ManagedLocationListModel::refreshSelection() {
  return _refreshSelection(shared_from_this());
}

Future<void> ManagedLocationListModel::_refreshSelection(
    std::shared_ptr<ManagedLocationListModel> self) {
  // Two calls take 1 and 2. If the second answers first, it is applied; when the first answers, 1
  // != 2 and its older value is dropped.
  const int64_t generation = ++self->_selectionGeneration;
  try {
    Future<VpnSelection> restoring = self->_args.store.restoreSelection();
    VpnSelection selection = co_await restoring;
    if (self->_disposed || generation != self->_selectionGeneration) co_return;
    self->_selection = std::move(selection);
    self->_notify();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    // The list keeps the selection it had.
  }
}

Future<void> ManagedLocationListModel::commit(std::string code) {
  return _commit(shared_from_this(), std::move(code));
}

Future<void> ManagedLocationListModel::_commit(std::shared_ptr<ManagedLocationListModel> self,
                                               std::string code) {
  // Read from the store and not from _selection, which may lag behind a choice stored elsewhere.
  // It must come before the new choice is persisted; if it fails, nothing has been written.
  Future<VpnSelection> restoring = self->_args.store.restoreSelection();
  VpnSelection previous = co_await restoring;
  self->_previousSelection = previous;

  std::weak_ptr<ManagedLocationListModel> weak = self;
  Future<ManagedLocationCommit> committing = commitManagedLocationChoice(
      [weak] {
        auto list = weak.lock();
        if (list == nullptr) throw VpnCatalogOperationCancelled();
        list->ensureActive();
      },
      self->_args.store.loadCatalog,
      [weak](const VpnCatalogSnapshot& fresh) {
        auto list = weak.lock();
        if (list == nullptr || list->_disposed) return;
        list->_catalog = fresh;
        list->_notify();
      },
      self->_args.store.persistCountrySelection, std::move(code));
  ManagedLocationCommit result = co_await committing;
  if (self->_args.store.onCatalogLoaded) self->_args.store.onCatalogLoaded();
  // The choice is stored by now; a disposed list just no longer passes it to the home.
  if (self->_disposed) co_return;

  std::exception_ptr failure;
  try {
    Future<void> applying =
        self->_args.onSelectionCommitted(result.selection, result.location, previous);
    co_await applying;
  } catch (...) {
    // Kept for later because C++ does not allow co_await inside a handler, and the re-read below
    // has to be awaited first.
    failure = std::current_exception();
  }
  // The stored choice is read again either way, so the sheet falls back to what is stored.
  Future<void> refreshing = _refreshSelection(self);
  co_await refreshing;
  if (failure) std::rethrow_exception(failure);
}

template <typename T>
Future<T> ManagedLocationListModel::_guarded(std::weak_ptr<ManagedLocationListModel> weak,
                                             std::function<Future<T>()> action) {
  {
    // The strong reference ends with this block, so a slow action does not keep the list alive. If
    // the list goes meanwhile, the caller gets a cancellation even though the action itself may
    // have done its work.
    auto self = weak.lock();
    if (self == nullptr) throw VpnCatalogOperationCancelled();
    self->ensureActive();
  }
  Future<T> running = action();
  T result = co_await running;
  auto self = weak.lock();
  if (self == nullptr) throw VpnCatalogOperationCancelled();
  self->ensureActive();
  co_return result;
}

LocationPickerSheetInputs ManagedLocationListModel::sheetInputs() const {
  LocationPickerSheetInputs inputs;
  if (_catalog) inputs.locations = _catalog->locations();
  if (_selection) inputs.selectedCountryCode = _selection->countryCode;
  inputs.automaticChoiceLabel = _args.store.automaticChoiceLabel;
  inputs.savedLocations = _savedLocations;
  inputs.embedded = true;
  inputs.selectionEnabled = _args.selectionEnabled;
  inputs.privateServerLine = _args.privateServerLine;
  // The picker may keep these callbacks longer than the list lives, so they hold it weakly. The
  // cast is needed because a const method gets a pointer to const here, while commit() changes the
  // model.
  std::weak_ptr<ManagedLocationListModel> weak =
      std::const_pointer_cast<ManagedLocationListModel>(shared_from_this());
  inputs.onSave = [weak](std::string code) -> Future<void> {
    auto self = weak.lock();
    if (self == nullptr) {
      // This lambda is no coroutine: a throw would hit the caller directly instead of arriving
      // through the future.
      return Future<void>::failed(std::make_exception_ptr(VpnCatalogOperationCancelled()));
    }
    return self->commit(std::move(code));
  };
  // The favourite callbacks copy the store's functions as they are now; onSave reads the current
  // arguments when it is called.
  auto store = _args.store;
  inputs.onSetFavorite = [weak, op = store.setFavoriteCountry](std::string code, bool favorite) {
    return _guarded<VpnSavedLocations>(weak, [op, code, favorite] { return op(code, favorite); });
  };
  inputs.onReloadSaved = [weak, op = store.restoreSavedLocations] {
    return _guarded<VpnSavedLocations>(weak, op);
  };
  inputs.onClearSaved = [weak, op = store.clearSavedLocations] {
    return _guarded<VpnSavedLocations>(weak, op);
  };
  return inputs;
}

}  // namespace clientcore::home
