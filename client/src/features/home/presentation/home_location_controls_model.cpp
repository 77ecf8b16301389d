#include "client/src/features/home/presentation/home_location_controls_model.h"

#include "client/src/features/home/presentation/home_texts.h"

namespace clientcore::home {

BandLocationLineModel bandLocationLine(const HomeViewModel& vm) {
  const auto& l10n = vm.localizations();
  BandLocationLineModel line;
  const std::string country = vm.locationCountryName();
  // "Automatic" is no stored choice; the country the tunnel runs through may still be known.
  if (!vm.usesPrivateServer() && !vm.preferredCountryCode()) {
    line.automatic = true;
    line.primary = homeText(l10n, "Automatic", "Автовыбор");
    // The view model's placeholder for "no country known" adds nothing to "Automatic".
    const std::string placeholder = homeText(l10n, "Automatic selection", "Автовыбор");
    if (!country.empty() && country != placeholder) line.secondary = country;
    return line;
  }
  line.flagCode = vm.locationCountryCode();
  line.primary = country;
  const std::string city = vm.locationCityName();
  if (!city.empty()) line.secondary = city;
  return line;
}

}  // namespace clientcore::home
