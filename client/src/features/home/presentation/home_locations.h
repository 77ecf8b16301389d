#pragma once

// Where the home says the user is or will be connected (country and city lines, the connected
// summary, the automatic row of the picker) and the quick-location chips, from the view model's
// inputs at one moment.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/l10n/app_localizations.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_saved_locations.h"

namespace clientcore::home {

struct HomeQuickLocation {
  // Upper-case two-letter code.
  std::string countryCode;
  std::string label;
  bool isCurrent = false;
  bool isFavorite = false;

  bool operator==(const HomeQuickLocation&) const = default;
};

// The country the user picked last, as the route page stored it.
struct HomePreferredLocation {
  std::optional<std::string> name;
  std::optional<std::string> subtitle;
  std::optional<std::string> countryCode;

  bool operator==(const HomePreferredLocation&) const = default;
};

// A view over the inputs; every reference must outlive it.
class HomeLocations {
 public:
  struct Inputs {
    const l10n::AppLocalizations& l10n;
    const tunnel::TunnelSnapshot& snapshot;
    const std::optional<vpn::VpnCatalogSnapshot>& catalog;
    const vpn::VpnSavedLocations& savedLocations;
    // The selected private server's name, when one is selected.
    const std::optional<std::string>& privateServerName;
    const HomePreferredLocation& preferred;
    bool usesPrivateServer = false;
    bool supportsLocationChoice = true;
  };

  explicit HomeLocations(Inputs inputs) : in_(inputs) {}

  std::string locationCountryName() const;
  std::string locationCityName() const;
  std::optional<std::string> locationCountryCode() const;
  std::optional<std::string> connectedLocationLabel() const;
  std::optional<std::string> automaticChoiceLabel() const;
  // The catalog country of the server the tunnel reports, as the catalog spells it.
  std::optional<std::string> automaticCountryCode() const;
  // Favourites, then recents (at most 4), filled from the catalog's best locations up to 3.
  std::vector<HomeQuickLocation> quickLocations() const;

 private:
  struct Automatic {
    vpn::VpnCatalogLocation location;
    // Trimmed, non-empty.
    std::optional<std::string> city;
  };
  // The catalog location of the server the tunnel reports, when the catalog knows it.
  std::optional<Automatic> automatic() const;

  Inputs in_;
};

}  // namespace clientcore::home

template <>
struct std::hash<clientcore::home::HomeQuickLocation> {
  size_t operator()(const clientcore::home::HomeQuickLocation& q) const noexcept;
};
