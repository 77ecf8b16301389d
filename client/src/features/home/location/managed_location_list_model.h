#pragma once

// The desktop home's location list without a display: it loads the catalog, the stored
// selection and the favourites itself, feeds the embedded picker, commits a choice and tells the
// home what was committed and what was stored before. Selection re-reads are ordered by a
// generation so that only the newest applies.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/features/home/location/location_picker_sheet_model.h"
#include "client/src/features/home/route/home_location_changes.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_saved_locations.h"
#include "client/src/features/vpn/data/vpn_selection.h"

namespace clientcore::home {

class ManagedLocationListModel : public std::enable_shared_from_this<ManagedLocationListModel> {
 public:
  enum class Display { loading, loadFailed, sheet };

  static std::shared_ptr<ManagedLocationListModel> create(HomeDesktopLocationListArgs args);
  explicit ManagedLocationListModel(HomeDesktopLocationListArgs args);
  ManagedLocationListModel(const ManagedLocationListModel&) = delete;
  ManagedLocationListModel& operator=(const ManagedLocationListModel&) = delete;

  // The list is shown for the first time: loads.
  void start();
  // The list built again by the home; a changed selected country re-reads the stored selection.
  void updateArgs(HomeDesktopLocationListArgs args);
  // The list is no longer shown: running work ends with VpnCatalogOperationCancelled at its next
  // check and changes nothing.
  void dispose();
  bool shown() const { return !_disposed; }

  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);

  // ---- State
  const HomeDesktopLocationListArgs& args() const { return _args; }
  const std::optional<vpn::VpnCatalogSnapshot>& catalog() const { return _catalog; }
  const std::optional<vpn::VpnSelection>& selection() const { return _selection; }
  const std::optional<vpn::VpnSavedLocations>& savedLocations() const { return _savedLocations; }
  const std::optional<vpn::VpnSelection>& previousSelection() const { return _previousSelection; }
  bool loadFailed() const { return _loadFailed; }
  int64_t selectionGeneration() const { return _selectionGeneration; }
  Display display() const;

  // ---- Operations
  base::async::Future<void> load();
  base::async::Future<void> refreshSelection();
  // The embedded sheet's save: the code, empty for "Automatic".
  base::async::Future<void> commit(std::string code);
  // Throws VpnCatalogOperationCancelled when the list is gone, else runs the session check.
  void ensureActive() const;

  // The embedded sheet's inputs while catalog and selection are known.
  LocationPickerSheetInputs sheetInputs() const;

 private:
  static base::async::Future<void> _load(std::shared_ptr<ManagedLocationListModel> self);
  static base::async::Future<void> _refreshSelection(
      std::shared_ptr<ManagedLocationListModel> self);
  static base::async::Future<void> _commit(std::shared_ptr<ManagedLocationListModel> self,
                                           std::string code);
  // Checked before the action and after it answers.
  template <typename T>
  static base::async::Future<T> _guarded(std::weak_ptr<ManagedLocationListModel> self,
                                         std::function<base::async::Future<T>()> action);
  void _notify();

  HomeDesktopLocationListArgs _args;
  std::optional<vpn::VpnCatalogSnapshot> _catalog;
  std::optional<vpn::VpnSelection> _selection;
  std::optional<vpn::VpnSavedLocations> _savedLocations;
  std::optional<vpn::VpnSelection> _previousSelection;
  bool _loadFailed = false;
  int64_t _selectionGeneration = 0;
  bool _disposed = false;
  uint64_t _nextListener = 0;
  std::map<uint64_t, std::function<void()>> _listeners;
};

}  // namespace clientcore::home
