#pragma once

// A screen that opens the location picker, recording each sheet and letting the test close it;
// and the picker's catalog store over a test's fake.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/home/location/managed_location_picker_flow.h"

namespace clientcore::home::testing_support {

class FakeScreen : public ManagedLocationPickerScreen {
 public:
  bool mounted() const override { return isMounted; }
  base::async::Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet> sheet) override {
    sheets.push_back(std::move(sheet));
    closers.emplace_back();
    return closers.back().future();
  }
  void close(std::optional<std::string> result) { closers.back().complete(std::move(result)); }

  bool isMounted = true;
  std::vector<std::shared_ptr<const ManagedLocationSheet>> sheets;
  std::deque<base::async::Completer<std::optional<std::string>>> closers;
};

// The catalog store over a fake with `serviceCatalog` and the selection's `restoreSelection`,
// `restoreSavedLocations` and `persistCountrySelection`; favourites change nothing.
template <typename Fake>
ManagedLocationPickerCallbacks catalogStoreOver(Fake& fake) {
  ManagedLocationPickerCallbacks cb;
  cb.ensureSession = [] {};
  cb.loadCatalog = [&fake] {
    return base::async::Future<vpn::VpnCatalogSnapshot>::ready(
        fake.serviceCatalog.value_or(vpn::VpnCatalogSnapshot()));
  };
  cb.onCatalogLoaded = [] {};
  cb.restoreSelection = [&fake] { return fake.restoreSelection(); };
  cb.restoreSavedLocations = [&fake] { return fake.restoreSavedLocations(); };
  cb.clearSavedLocations = [] { return base::async::Future<vpn::VpnSavedLocations>::ready({}); };
  cb.setFavoriteCountry = [](std::string, bool) {
    return base::async::Future<vpn::VpnSavedLocations>::ready({});
  };
  cb.persistCountrySelection = [&fake](std::optional<std::string> code) {
    return fake.persistCountrySelection(std::move(code));
  };
  return cb;
}

}  // namespace clientcore::home::testing_support
