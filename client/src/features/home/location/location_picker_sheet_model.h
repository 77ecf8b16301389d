#pragma once

// The one list from which the user picks the managed location, without a display: the state of
// an open picker (the highlighted choice, the running save or favourite change, the favourites
// and recents as last known, the chosen filter), the values derived from it, its actions, and the
// immutable view the sheet's widgets draw. It stores nothing itself: it calls the actions it is
// given.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/vpn/data/vpn_catalog_location.h"
#include "client/src/features/vpn/data/vpn_saved_locations.h"

namespace clientcore::home {

enum class LocationFilter { all, favorites, recent };

// "all", "favorites", "recent".
std::string_view locationFilterName(LocationFilter filter);

// Trimmed upper case; an absent or blank value is empty text ("Automatic").
std::string normalizePickerCountryCode(const std::optional<std::string>& code);

// How good a country's best server looks, as one to four bars.
struct LocationSignalIndicator {
  enum class Tone { danger, warning, success };

  int level = 4;
  bool degraded = false;

  static LocationSignalIndicator fromTelemetry(std::optional<int64_t> loadPercent,
                                               std::optional<int64_t> latencyMs, bool degraded);
  // The colour of the lit bars.
  Tone tone() const;

  bool operator==(const LocationSignalIndicator&) const = default;
};

// What the sheet is built with; fixed for one build of it.
struct LocationPickerSheetInputs {
  // In the catalog's order.
  std::vector<vpn::VpnCatalogLocation> locations;
  // Absent: "Automatic".
  std::optional<std::string> selectedCountryCode;
  std::optional<std::string> automaticChoiceLabel;
  // Commits the code (empty for "Automatic"); fails with ManagedLocationUnavailable or another
  // exception.
  std::function<base::async::Future<void>(std::string code)> onSave;
  // Absent when they could not be read.
  std::optional<vpn::VpnSavedLocations> savedLocations;
  // Fails with VpnFavoriteLimitReached when a 25th would be added.
  std::function<base::async::Future<vpn::VpnSavedLocations>(std::string code, bool favorite)>
      onSetFavorite;
  std::function<base::async::Future<vpn::VpnSavedLocations>()> onReloadSaved;
  std::function<base::async::Future<vpn::VpnSavedLocations>()> onClearSaved;
  // True in the desktop side list, false in the modal sheet.
  bool embedded = false;
  bool selectionEnabled = true;
  // Set while the home uses a private server instead of a managed location: the home's own
  // lines for it ("Office · Routes from configuration"). No row is then checked, and the list
  // says what the home uses rather than what the catalog lacks.
  std::optional<std::string> privateServerLine;
};

// A country as the list shows it.
struct PickerDisplayedCountry {
  // The localised cities joined with ", ".
  std::string cities;
  // Trimmed upper case, or empty.
  std::string code;
  vpn::VpnCatalogLocation location;
  std::string name;
};

// ---- The immutable view the widgets draw.

struct LocationFavoriteButtonView {
  std::string key;
  std::string code;
  bool marked = false;
  bool enabled = false;
  std::string tooltip;

  bool operator==(const LocationFavoriteButtonView&) const = default;
};

struct LocationPickerRowView {
  // The country code; empty for the "Automatic" row.
  std::string code;
  // The accessible id of the row's control; empty: none.
  std::string key;
  bool automatic = false;
  std::string title;
  std::optional<std::string> subtitle;
  // Load and latency, joined with " · ".
  std::optional<std::string> details;
  std::vector<std::string> badges;
  std::optional<LocationSignalIndicator> signal;
  // "location_signal." + code.
  std::string signalKey;
  bool warningDot = false;
  bool dimmed = false;
  bool selected = false;
  bool tappable = false;
  // What assistive technology reads: the label (else the title) and the value (else the subtitle).
  std::optional<std::string> semanticLabel;
  std::optional<std::string> semanticValue;
  std::optional<LocationFavoriteButtonView> favorite;

  bool operator==(const LocationPickerRowView&) const = default;
};

struct LocationFilterChipView {
  LocationFilter filter = LocationFilter::all;
  std::string key;
  std::string label;
  bool selected = false;
  bool enabled = false;

  bool operator==(const LocationFilterChipView&) const = default;
};

struct LocationNoticeView {
  std::string text;
  // The danger colour for a failed action; the warning colour for a selection problem; the
  // accent for a plain statement (what the home uses instead of a managed location).
  bool error = false;
  bool info = false;

  bool operator==(const LocationNoticeView&) const = default;
};

struct LocationPickerView {
  bool embedded = false;
  std::string title;
  // Empty: no filter bar.
  std::vector<LocationFilterChipView> filters;
  bool showClear = false;
  bool clearEnabled = false;
  std::string clearTooltip;
  // Modal form only.
  bool showReload = false;
  bool reloadEnabled = false;
  std::string reloadLabel;
  LocationPickerRowView automaticRow;
  // The visible countries, then the missing favourites.
  std::vector<LocationPickerRowView> countryRows;
  std::optional<LocationNoticeView> notice;
  bool saving = false;

  bool operator==(const LocationPickerView&) const = default;
};

class LocationPickerSheetModel : public std::enable_shared_from_this<LocationPickerSheetModel> {
 public:
  // The modal form closes with the saved code (empty for "Automatic").
  using OnClose = std::function<void(const std::string& code)>;

  static std::shared_ptr<LocationPickerSheetModel> create(
      LocationPickerSheetInputs inputs, std::shared_ptr<const l10n::AppLocalizations> l10n,
      OnClose onClose = nullptr);
  LocationPickerSheetModel(LocationPickerSheetInputs inputs,
                           std::shared_ptr<const l10n::AppLocalizations> l10n, OnClose onClose);
  LocationPickerSheetModel(const LocationPickerSheetModel&) = delete;
  LocationPickerSheetModel& operator=(const LocationPickerSheetModel&) = delete;

  // The sheet built again with new inputs: new saved locations replace the known ones; a changed
  // selection resets the highlighted row and clears the message.
  void updateInputs(LocationPickerSheetInputs inputs);
  void updateLocalizations(std::shared_ptr<const l10n::AppLocalizations> l10n);
  // The sheet is no longer shown: results that arrive later change nothing.
  void dispose();
  bool shown() const { return !_disposed; }

  // Called after every change of state, until dispose.
  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);

  // ---- State
  const LocationPickerSheetInputs& inputs() const { return _inputs; }
  const std::string& pendingCountryCode() const { return _pendingCountryCode; }
  const std::optional<std::string>& error() const { return _error; }
  bool saving() const { return _saving; }
  bool updatingShortcuts() const { return _updatingShortcuts; }
  bool busy() const { return _saving || _updatingShortcuts; }
  const std::optional<vpn::VpnSavedLocations>& saved() const { return _saved; }
  LocationFilter filter() const { return _filter; }

  // ---- Derived values
  bool showShortcuts() const;
  bool isInCatalog(const std::string& code) const;
  std::vector<LocationFilter> availableFilters() const;
  LocationFilter effectiveFilter() const;
  std::vector<PickerDisplayedCountry> visibleCountries() const;
  std::vector<std::string> missingFavorites() const;
  bool hasSelectableLocations() const;
  std::optional<vpn::VpnCatalogLocation> pendingLocation() const;
  bool canSave() const;
  std::optional<std::string> selectionProblem() const;

  // ---- Actions
  base::async::Future<void> selectAuto();
  base::async::Future<void> selectLocation(const vpn::VpnCatalogLocation& location);
  base::async::Future<void> save();
  base::async::Future<void> setFavorite(std::string code, bool favorite);
  base::async::Future<void> reloadShortcuts(bool clear = false);
  void chooseFilter(LocationFilter filter);

  // What the widgets draw now.
  LocationPickerView view() const;

 private:
  static base::async::Future<void> _save(std::shared_ptr<LocationPickerSheetModel> self);
  static base::async::Future<void> _setFavorite(std::shared_ptr<LocationPickerSheetModel> self,
                                                std::string code, bool favorite);
  static base::async::Future<void> _reloadShortcuts(std::shared_ptr<LocationPickerSheetModel> self,
                                                    bool clear);
  PickerDisplayedCountry _displayed(const vpn::VpnCatalogLocation& location) const;
  LocationPickerRowView _buildCountryRow(const PickerDisplayedCountry& country) const;
  LocationPickerRowView _buildMissingFavoriteRow(const std::string& code) const;
  LocationFavoriteButtonView _favoriteButton(const std::string& code, const std::string& name,
                                             bool marked) const;
  std::string _unavailableChoiceText() const;
  std::string _noLocationsText() const;
  void _notify();

  LocationPickerSheetInputs _inputs;
  std::shared_ptr<const l10n::AppLocalizations> _l10n;
  OnClose _onClose;
  std::string _pendingCountryCode;
  std::optional<std::string> _error;
  bool _saving = false;
  bool _updatingShortcuts = false;
  std::optional<vpn::VpnSavedLocations> _saved;
  LocationFilter _filter = LocationFilter::all;
  bool _disposed = false;
  uint64_t _nextListener = 0;
  std::map<uint64_t, std::function<void()>> _listeners;
};

}  // namespace clientcore::home
