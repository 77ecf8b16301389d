#pragma once

// The route page's side of a managed location change: applying a chosen country to the home
// (leaving private-server mode) with a rollback when the choice does not stand, the quick-location
// path, and the failure report every change shares.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/features/home/location/managed_location_picker_flow.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/home/route/home_recovery_actions.h"
#include "client/src/features/vpn/data/vpn_catalog_location.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_selection.h"

namespace clientcore::home {

inline constexpr std::chrono::milliseconds kDefaultSnackBarDuration{4000};

// The route state that location changes share with the rest of the route page.
struct HomeRouteLocationState {
  std::optional<std::string> preferredCountryCode;
  // While set, preference revisions do not reload the home preferences.
  bool locationChangeInFlight = false;
  // The apply the picker's commit started, awaited before the picker action ends.
  std::optional<base::async::Future<void>> pendingApply;
};

// The stores and the view model as a location change reaches them.
class HomeLocationChangeHost : public HomeRouteHost {
 public:
  // The private server store.
  virtual base::async::Future<std::optional<std::string>> selectedPrivateServerId() = 0;
  virtual base::async::Future<void> selectPrivateServer(std::optional<std::string> id) = 0;
  // Makes the home re-read the selected private server.
  virtual void invalidateSelectedPrivateServer() = 0;
  // The catalog store.
  virtual base::async::Future<vpn::VpnSelection> restoreSelection() = 0;
  virtual base::async::Future<void> persistSelection(std::optional<std::string> countryCode,
                                                     vpn::VpnProtocolPreference preference,
                                                     std::optional<std::string> serverId) = 0;
  virtual base::async::Future<vpn::VpnSelection> persistCountrySelection(
      std::optional<std::string> countryCode) = 0;
  virtual base::async::Future<std::optional<vpn::VpnCatalogSnapshot>> readCachedCatalog() = 0;
  // The customer state's service catalog as it stands, if loaded.
  virtual std::optional<vpn::VpnCatalogSnapshot> currentServiceCatalog() = 0;
  // The current session's id, none without a signed-in session.
  virtual std::optional<std::string> currentSessionId() const = 0;
  // Whether the current session (awaiting its first value) is signed in with an access token.
  virtual base::async::Future<bool> sessionAllowsLocationChange() = 0;
  // The page as the picker flow keys and checks it.
  virtual std::shared_ptr<ManagedLocationPickerScreen> locationPickerScreen() = 0;
  // The catalog store's operations for the picker, the session guard captured now, the catalog
  // loaded with a freshness limit of 900 s, and the service catalog re-read once loaded.
  virtual ManagedLocationPickerCallbacks locationPickerCallbacks() = 0;
  virtual base::async::Future<vpn::VpnSavedLocations> restoreSavedLocations() = 0;
  virtual void updateSavedLocations(const vpn::VpnSavedLocations& saved) = 0;
  // The view model's choice of a preferred location; whether it stands.
  virtual base::async::Future<bool> selectPreferredLocation(
      std::optional<std::string> countryCode, std::optional<std::string> name,
      std::optional<std::string> subtitle) = 0;
};

// Applies a committed country (none: "Automatic"); rolls back the private server and the stored
// selection when the view model refuses it or a step fails (and passes that failure on).
base::async::Future<void> applyHomeLocationSelection(
    std::shared_ptr<HomeLocationChangeHost> host, std::shared_ptr<HomeRouteLocationState> state,
    std::optional<std::string> countryCode, std::optional<vpn::VpnCatalogLocation> location,
    vpn::VpnSelection previous);

// The location picker of the home: refused without a signed-in session; the chosen country is
// applied before it ends, and the saved locations are read again.
base::async::Future<void> openHomeLocationPicker(std::shared_ptr<HomeLocationChangeHost> host,
                                                 std::shared_ptr<HomeRouteLocationState> state,
                                                 std::optional<std::string> automaticChoiceLabel);

// A choice committed in the desktop location list, applied under the same failure report.
base::async::Future<void> applyHomeDesktopListChoice(
    std::shared_ptr<HomeLocationChangeHost> host, std::shared_ptr<HomeRouteLocationState> state,
    vpn::VpnSelection committed, std::optional<vpn::VpnCatalogLocation> location,
    vpn::VpnSelection previous);

// What the home route gives the desktop location list, made anew on every build of the home.
struct HomeDesktopLocationListArgs {
  // The session's id (none without a session): a new session starts a new list.
  std::optional<std::string> identityKey;
  // The catalog store's operations, its session guard captured now, the catalog loader, the
  // service catalog re-read and the automatic choice's label. Its onSelectionCommitted is
  // not used: the list commits through the member below.
  ManagedLocationPickerCallbacks store;
  std::function<base::async::Future<void>(vpn::VpnSelection committed,
                                          std::optional<vpn::VpnCatalogLocation> location,
                                          vpn::VpnSelection previous)>
      onSelectionCommitted;
  std::optional<std::string> selectedCountryCode;
  // Off while the home is connecting or the build offers no location choice.
  bool selectionEnabled = false;
  // While the home uses a private server: its name and routes line, as the home shows them.
  std::optional<std::string> privateServerLine;
};

HomeDesktopLocationListArgs homeDesktopLocationListArgs(
    std::shared_ptr<HomeLocationChangeHost> host, std::shared_ptr<HomeRouteLocationState> state,
    const HomeViewModel& viewModel);

// A quick-location chip: stores the country and applies it, without refusing an unknown one.
base::async::Future<void> selectHomeQuickLocation(std::shared_ptr<HomeLocationChangeHost> host,
                                                  std::shared_ptr<HomeRouteLocationState> state,
                                                  std::string countryCode);

// One log line with the failure's type and, on a shown page, a snack bar.
base::async::Future<void> reportHomeLocationChangeFailure(std::shared_ptr<HomeRouteHost> host,
                                                          std::exception_ptr failure);

}  // namespace clientcore::home
