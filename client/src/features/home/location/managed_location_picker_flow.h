#pragma once

// The road by which the user changes the managed location: the modal picker sheet, the commit of
// a tapped choice, and the wrapper that turns a failed change into the caller's failure report.
// It never connects: the caller decides what a committed choice means for a running tunnel.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/async/future.h"
#include "client/src/features/vpn/data/vpn_catalog_location.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"
#include "client/src/features/vpn/data/vpn_saved_locations.h"
#include "client/src/features/vpn/data/vpn_selection.h"

namespace clientcore::home {

// The fresh catalog cannot honour the tapped choice (no such country, or nothing selectable).
class ManagedLocationUnavailable : public std::runtime_error {
 public:
  ManagedLocationUnavailable() : std::runtime_error("ManagedLocationUnavailable") {}
};

// The latest catalog of an open sheet; the sheet redraws whenever it changes.
class ManagedLocationCatalogHolder {
 public:
  explicit ManagedLocationCatalogHolder(vpn::VpnCatalogSnapshot catalog)
      : catalog_(std::move(catalog)) {}

  const vpn::VpnCatalogSnapshot& value() const { return catalog_; }
  // Listeners are told of changed values only; nothing after dispose.
  void set(vpn::VpnCatalogSnapshot catalog);
  int64_t addListener(std::function<void()> listener);
  void removeListener(int64_t id);
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  vpn::VpnCatalogSnapshot catalog_;
  std::map<int64_t, std::function<void()>> listeners_;
  int64_t nextId_ = 1;
  bool disposed_ = false;
};

// What the open sheet shows and may do. Every action fails with VpnCatalogOperationCancelled
// once the sheet's flight is over or the session changed.
struct ManagedLocationSheet {
  std::shared_ptr<ManagedLocationCatalogHolder> catalog;
  std::optional<std::string> selectedCountryCode;
  std::optional<std::string> automaticChoiceLabel;
  // Absent when they could not be read; the sheet then offers a reload.
  std::optional<vpn::VpnSavedLocations> savedLocations;
  // The tapped country code, empty for "Automatic". A failure keeps the sheet open.
  std::function<base::async::Future<void>(std::string code)> save;
  std::function<base::async::Future<vpn::VpnSavedLocations>(std::string code, bool favorite)>
      setFavorite;
  std::function<base::async::Future<vpn::VpnSavedLocations>()> reloadSavedLocations;
  std::function<base::async::Future<vpn::VpnSavedLocations>()> clearSavedLocations;
};

// The screen that opens the picker. The flow holds it weakly: a screen that is gone, or no
// longer mounted, ends its flight quietly.
class ManagedLocationPickerScreen {
 public:
  virtual ~ManagedLocationPickerScreen() = default;
  virtual bool mounted() const = 0;
  // Shows the sheet modally; completes when it closes with the saved code ("" for "Automatic"),
  // or none when it was dismissed.
  virtual base::async::Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet> sheet) = 0;
};

struct ManagedLocationPickerCallbacks {
  std::function<base::async::Future<vpn::VpnSavedLocations>()> clearSavedLocations;
  // Throws VpnCatalogOperationCancelled once the session's principal changed.
  std::function<void()> ensureSession;
  std::function<base::async::Future<vpn::VpnCatalogSnapshot>()> loadCatalog;
  std::function<base::async::Future<vpn::VpnSavedLocations>()> restoreSavedLocations;
  std::function<base::async::Future<vpn::VpnSelection>()> restoreSelection;
  std::function<void()> onCatalogLoaded;
  std::function<base::async::Future<void>(std::optional<std::string> countryCode,
                                          std::optional<vpn::VpnCatalogLocation> location,
                                          vpn::VpnTransportMode transportMode)>
      onSelectionCommitted;
  std::function<base::async::Future<vpn::VpnSelection>(std::optional<std::string> countryCode)>
      persistCountrySelection;
  std::function<base::async::Future<vpn::VpnSavedLocations>(std::string code, bool favorite)>
      setFavoriteCountry;
  std::optional<std::string> automaticChoiceLabel;
};

// Opens the picker for the screen, or joins the flight already running for it.
base::async::Future<void> showManagedLocationPicker(
    std::shared_ptr<ManagedLocationPickerScreen> screen, ManagedLocationPickerCallbacks callbacks);

struct ManagedLocationCommit {
  vpn::VpnCatalogSnapshot catalog;
  // Absent for "Automatic".
  std::optional<vpn::VpnCatalogLocation> location;
  vpn::VpnSelection selection;
};

// Re-reads the catalog, refuses a choice that cannot be connected and stores the country (empty
// code: "Automatic").
base::async::Future<ManagedLocationCommit> commitManagedLocationChoice(
    std::function<void()> ensureActive,
    std::function<base::async::Future<vpn::VpnCatalogSnapshot>()> loadCatalog,
    std::function<void(const vpn::VpnCatalogSnapshot&)> onCatalog,
    std::function<base::async::Future<vpn::VpnSelection>(std::optional<std::string>)>
        persistCountrySelection,
    std::string code);

// Runs the action; a failure that is not a programming error (std::logic_error) goes to
// onFailure and the result completes normally.
base::async::Future<void> runManagedLocationRecovery(
    std::function<base::async::Future<void>()> action,
    std::function<base::async::Future<void>(std::exception_ptr)> onFailure);

// fast for the fast preference, stable for automatic and stable.
vpn::VpnTransportMode transportModeForPreference(vpn::VpnProtocolPreference preference);

}  // namespace clientcore::home
