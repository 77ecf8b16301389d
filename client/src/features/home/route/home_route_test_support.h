#pragma once

// A route page for the home's route actions: records what the actions asked of it and answers
// as the test sets it up.

#include <stdexcept>
#include <vector>

#include "base/async/future.h"
#include "client/src/features/home/location/managed_location_picker_test_support.h"
#include "client/src/features/home/route/home_location_changes.h"

namespace clientcore::home::testing_support {

using base::async::Future;

class FakeHost : public HomeLocationChangeHost {
 public:
  bool mounted() const override { return isMounted; }
  const l10n::AppLocalizations& localizations() const override {
    return russian ? static_cast<const l10n::AppLocalizations&>(ru) : en;
  }
  void go(const std::string& location) override { locations.push_back(location); }
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) override {
    snackBars.push_back(text);
    lastDuration = duration;
    return true;
  }
  Future<void> copyToClipboard(const std::string& text) override {
    if (clipboardFails) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no clipboard")));
    }
    copied.push_back(text);
    return Future<void>::ready();
  }
  Future<bool> openExternalUrl(const std::string& url) override {
    launched.push_back(url);
    if (browserThrows) {
      return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("no browser")));
    }
    return Future<bool>::ready(browserOpens);
  }

  Future<std::optional<std::string>> selectedPrivateServerId() override {
    return Future<std::optional<std::string>>::ready(privateServerId);
  }
  Future<void> selectPrivateServer(std::optional<std::string> id) override {
    privateServerId = std::move(id);
    return Future<void>::ready();
  }
  void invalidateSelectedPrivateServer() override { ++privateServerInvalidations; }
  Future<vpn::VpnSelection> restoreSelection() override {
    return Future<vpn::VpnSelection>::ready(selection);
  }
  Future<void> persistSelection(std::optional<std::string> countryCode,
                                vpn::VpnProtocolPreference preference,
                                std::optional<std::string> serverId) override {
    if (persistSelectionFails) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("disk full")));
    }
    selection = vpn::VpnSelection{std::move(countryCode), std::move(serverId), preference};
    return Future<void>::ready();
  }
  Future<vpn::VpnSelection> persistCountrySelection(
      std::optional<std::string> countryCode) override {
    if (selection.countryCode != countryCode) selection.serverId.reset();
    selection.countryCode = std::move(countryCode);
    return Future<vpn::VpnSelection>::ready(selection);
  }
  Future<std::optional<vpn::VpnCatalogSnapshot>> readCachedCatalog() override {
    return Future<std::optional<vpn::VpnCatalogSnapshot>>::ready(cachedCatalog);
  }
  std::optional<vpn::VpnCatalogSnapshot> currentServiceCatalog() override { return serviceCatalog; }
  Future<bool> selectPreferredLocation(std::optional<std::string> countryCode,
                                       std::optional<std::string> name,
                                       std::optional<std::string> subtitle) override {
    offered.push_back({std::move(countryCode), std::move(name), std::move(subtitle)});
    if (viewModelThrows) {
      return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("view model")));
    }
    return Future<bool>::ready(viewModelKeeps);
  }

  Future<bool> sessionAllowsLocationChange() override { return Future<bool>::ready(signedIn); }
  std::shared_ptr<ManagedLocationPickerScreen> locationPickerScreen() override { return screen; }
  // The catalog store over this fake's selection and service catalog.
  ManagedLocationPickerCallbacks locationPickerCallbacks() override {
    ManagedLocationPickerCallbacks cb;
    cb.ensureSession = [] {};
    cb.loadCatalog = [this] {
      return Future<vpn::VpnCatalogSnapshot>::ready(
          serviceCatalog.value_or(vpn::VpnCatalogSnapshot()));
    };
    cb.onCatalogLoaded = [] {};
    cb.restoreSelection = [this] { return restoreSelection(); };
    cb.restoreSavedLocations = [this] { return restoreSavedLocations(); };
    cb.clearSavedLocations = [] { return Future<vpn::VpnSavedLocations>::ready({}); };
    cb.setFavoriteCountry = [](std::string, bool) {
      return Future<vpn::VpnSavedLocations>::ready({});
    };
    cb.persistCountrySelection = [this](std::optional<std::string> code) {
      return persistCountrySelection(std::move(code));
    };
    return cb;
  }
  Future<vpn::VpnSavedLocations> restoreSavedLocations() override {
    return Future<vpn::VpnSavedLocations>::ready(saved);
  }
  void updateSavedLocations(const vpn::VpnSavedLocations& s) override { savedUpdates.push_back(s); }

  struct Offer {
    std::optional<std::string> countryCode;
    std::optional<std::string> name;
    std::optional<std::string> subtitle;
    bool operator==(const Offer&) const = default;
  };

  l10n::AppLocalizationsEn en;
  l10n::AppLocalizationsRu ru;
  bool russian = false;
  bool isMounted = true;
  bool browserOpens = true;
  bool browserThrows = false;
  bool clipboardFails = false;
  std::vector<std::string> locations;
  std::vector<std::string> snackBars;
  std::vector<std::string> copied;
  std::vector<std::string> launched;
  std::chrono::milliseconds lastDuration{0};

  std::optional<std::string> privateServerId;
  int privateServerInvalidations = 0;
  vpn::VpnSelection selection;
  bool persistSelectionFails = false;
  std::optional<vpn::VpnCatalogSnapshot> cachedCatalog;
  std::optional<vpn::VpnCatalogSnapshot> serviceCatalog;
  bool viewModelKeeps = true;
  bool viewModelThrows = false;
  std::vector<Offer> offered;
  bool signedIn = true;
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  vpn::VpnSavedLocations saved{{"DE"}, {}};
  std::vector<vpn::VpnSavedLocations> savedUpdates;
};

}  // namespace clientcore::home::testing_support
