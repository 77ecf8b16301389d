/*
 * Holds the state of an open location picker and turns it, together with the inputs, into the text
 * and flags the widgets draw. An action changes the state and calls _notify(); a listener can then
 * ask for view(), which derives filters, rows and notice afresh, so no derived value can go stale.
 * Choosing a row highlights it and commits it at once through the onSave callback, while
 * favourites and recents are replaced by whatever their callbacks return. The flags _saving and
 * _updatingShortcuts keep these operations from overlapping where they would conflict. The
 * asynchronous actions hold a shared pointer to the model and check _disposed after waiting, so a
 * late result leaves a closed picker unchanged.
 */
#include "client/src/features/home/location/location_picker_sheet_model.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/text/text.h"
#include "client/src/features/home/location/managed_location_picker_flow.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"
#include "client/src/features/vpn/presentation/vpn_location_localization.h"

namespace clientcore::home {

using base::async::Future;
using vpn::VpnCatalogLocation;
using vpn::VpnLocationStatus;
using vpn::VpnSavedLocations;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// The separator is written only once the output has text, so empty parts at the front leave no
// trace: "" and "Berlin" give "Berlin". An empty part further on still gets its separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

// view() builds the chips' keys from these names, so changing one changes the key
// "location_filter.recent" and its like. The return after the switch covers a value outside the
// enumeration.
std::string_view locationFilterName(LocationFilter filter) {
  switch (filter) {
    case LocationFilter::all:
      return "all";
    case LocationFilter::favorites:
      return "favorites";
    case LocationFilter::recent:
      return "recent";
  }
  return "all";
}

// Catalog codes and the selected code go through here before they are compared, so " de " and "DE"
// are the same country. Saved favourites and recents are compared as they stand and match only if
// they are already in this form.
std::string normalizePickerCountryCode(const std::optional<std::string>& code) {
  if (!code) return "";
  return base::text::asciiUpper(base::text::trimSpace(*code));
}

// Starts from one bar and raises it by the first step that fits. With a load, both limits of a
// step must hold: 50% and 210 ms misses the three-bar step because of the latency, then gets two
// bars since 50 is below 85. From 85% the level stays at one. Without a load the latency decides
// alone: 100 ms gives three bars, 250 ms gives one, and no measurement at all gives four.
LocationSignalIndicator LocationSignalIndicator::fromTelemetry(std::optional<int64_t> loadPercent,
                                                               std::optional<int64_t> latencyMs,
                                                               bool degraded) {
  int level = 1;
  if (!loadPercent) {
    if (!latencyMs || *latencyMs < 80) {
      level = 4;
    } else if (*latencyMs < 150) {
      level = 3;
    } else if (*latencyMs < 250) {
      level = 2;
    }
  } else {
    const int64_t load = *loadPercent;
    // An unknown latency counts as 0 and so passes each latency limit, which leaves the load to
    // decide: 30% alone gives four bars.
    const int64_t latency = latencyMs.value_or(0);
    if (load < 40 && latency < 120) {
      level = 4;
    } else if (load < 70 && latency < 200) {
      level = 3;
    } else if (load < 85) {
      level = 2;
    }
  }
  // This is a cap, not a fixed value: a degraded country with four bars drops to two, and one with
  // a single bar keeps it.
  if (degraded) level = std::min(level, 2);
  return LocationSignalIndicator{level, degraded};
}

// fromTelemetry() never gives a degraded country more than two bars, but the fields are public and
// the level defaults to 4, so the degraded flag is tested here as well.
LocationSignalIndicator::Tone LocationSignalIndicator::tone() const {
  if (level <= 1) return Tone::danger;
  if (level == 2 || degraded) return Tone::warning;
  return Tone::success;
}

std::shared_ptr<LocationPickerSheetModel> LocationPickerSheetModel::create(
    LocationPickerSheetInputs inputs, std::shared_ptr<const l10n::AppLocalizations> l10n,
    OnClose onClose) {
  return std::make_shared<LocationPickerSheetModel>(std::move(inputs), std::move(l10n),
                                                    std::move(onClose));
}

// _saved starts as a copy of the inputs' saved locations and then goes its own way, since
// favourite changes, reloads and clears write their results to it and not to _inputs.
LocationPickerSheetModel::LocationPickerSheetModel(
    LocationPickerSheetInputs inputs, std::shared_ptr<const l10n::AppLocalizations> l10n,
    OnClose onClose)
    : _inputs(std::move(inputs)), _l10n(std::move(l10n)), _onClose(std::move(onClose)) {
  _saved = _inputs.savedLocations;
  _pendingCountryCode = normalizePickerCountryCode(_inputs.selectedCountryCode);
}

// Both comparisons must come before the move, which overwrites the old inputs. _saved is replaced
// only if the inputs themselves changed; otherwise a rebuild with the same old inputs would undo a
// favourite just set here.
void LocationPickerSheetModel::updateInputs(LocationPickerSheetInputs inputs) {
  const bool savedChanged = inputs.savedLocations != _inputs.savedLocations;
  const bool selectionChanged = inputs.selectedCountryCode != _inputs.selectedCountryCode;
  _inputs = std::move(inputs);
  if (savedChanged) _saved = _inputs.savedLocations;
  if (selectionChanged) {
    _pendingCountryCode = normalizePickerCountryCode(_inputs.selectedCountryCode);
    _error.reset();
  }
  _notify();
}

// Countries are sorted by their localised name each time the view is built, so a new language can
// change their order as well as their text.
void LocationPickerSheetModel::updateLocalizations(
    std::shared_ptr<const l10n::AppLocalizations> l10n) {
  _l10n = std::move(l10n);
  _notify();
}

// Actions still waiting keep the model alive by their own shared pointer; they see this flag when
// they resume.
void LocationPickerSheetModel::dispose() {
  _disposed = true;
  _listeners.clear();
}

// The counter is raised before use, so the first id is 1 and 0 is never handed out until the
// counter wraps; the sheet's own listener field starts at 0.
uint64_t LocationPickerSheetModel::addListener(std::function<void()> listener) {
  const uint64_t id = ++_nextListener;
  _listeners.emplace(id, std::move(listener));
  return id;
}

void LocationPickerSheetModel::removeListener(uint64_t id) { _listeners.erase(id); }

void LocationPickerSheetModel::_notify() {
  if (_disposed) return;
  // Works on a copy because a listener may add or remove listeners, or dispose the model, while
  // the loop runs. The check before each call skips one that was removed meanwhile; one added
  // meanwhile waits for the next change.
  auto listeners = _listeners;
  for (auto& [id, listener] : listeners) {
    if (!_disposed && _listeners.count(id) != 0) listener();
  }
}

// ---- Derived values

bool LocationPickerSheetModel::showShortcuts() const {
  // Shortcuts are hidden only when there are fewer than two locations and the saved lists are
  // known to be empty. If they are unknown the answer stays true, which is what lets view() offer
  // the reload button.
  return !(_inputs.locations.size() < 2 && _saved && _saved->favorites.empty() &&
           _saved->recents.empty());
}

// The code passed in must already be trimmed and upper case, as only the catalog's side is
// normalised here.
bool LocationPickerSheetModel::isInCatalog(const std::string& code) const {
  return std::any_of(_inputs.locations.begin(), _inputs.locations.end(),
                     [&](const VpnCatalogLocation& l) {
                       return normalizePickerCountryCode(l.countryCode) == code;
                     });
}

std::vector<LocationFilter> LocationPickerSheetModel::availableFilters() const {
  if (!showShortcuts() || !_saved) return {};
  // Favourites count even when the catalog no longer has them, since they are then listed as
  // unavailable rows and can be removed. Recents have no such rows, so at least one must be in the
  // catalog or the filter would show an empty list. Favourites without usable recents give the two
  // chips "all" and "favorites".
  const bool hasFavorites = !_saved->favorites.empty();
  const bool hasRecents = std::any_of(_saved->recents.begin(), _saved->recents.end(),
                                      [&](const std::string& c) { return isInCatalog(c); });
  if (!hasFavorites && !hasRecents) return {};
  std::vector<LocationFilter> filters{LocationFilter::all};
  if (hasFavorites) filters.push_back(LocationFilter::favorites);
  if (hasRecents) filters.push_back(LocationFilter::recent);
  return filters;
}

// The chosen filter is kept in _filter even while it isn't available. Removing the last favourite
// under the favourites filter therefore shows all countries, and adding one again brings that
// filter back.
LocationFilter LocationPickerSheetModel::effectiveFilter() const {
  const auto filters = availableFilters();
  return std::find(filters.begin(), filters.end(), _filter) != filters.end() ? _filter
                                                                             : LocationFilter::all;
}

PickerDisplayedCountry LocationPickerSheetModel::_displayed(
    const VpnCatalogLocation& location) const {
  std::vector<std::string> cities;
  for (const auto& city : location.cities)
    cities.push_back(vpn::localizedVpnCityName(*_l10n, city));
  // The fields are filled by position, so this order must follow the struct's declaration: cities,
  // code, location, name.
  return PickerDisplayedCountry{joined(cities, ", "),
                                normalizePickerCountryCode(location.countryCode), location,
                                vpn::localizedVpnCountryName(*_l10n, location)};
}

std::vector<PickerDisplayedCountry> LocationPickerSheetModel::visibleCountries() const {
  std::vector<PickerDisplayedCountry> countries;
  for (const auto& location : _inputs.locations) countries.push_back(_displayed(location));
  // Names are compared byte by byte, and countries with equal names keep the catalog's order.
  std::stable_sort(countries.begin(), countries.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  const LocationFilter filter = effectiveFilter();
  if (filter == LocationFilter::favorites && _saved) {
    std::erase_if(countries, [&](const auto& c) { return !contains(_saved->favorites, c.code); });
  } else if (filter == LocationFilter::recent && _saved) {
    const auto& recents = _saved->recents;
    std::erase_if(countries, [&](const auto& c) { return !contains(recents, c.code); });
    // The countries not among the recents are already erased, so the search always finds the code.
    // With recents SE, DE the list shows Sweden before Germany, although the sort by name had put
    // them the other way round.
    auto position = [&](const std::string& code) {
      return std::find(recents.begin(), recents.end(), code) - recents.begin();
    };
    std::stable_sort(countries.begin(), countries.end(), [&](const auto& a, const auto& b) {
      return position(a.code) < position(b.code);
    });
  }
  return countries;
}

// Only the favourites filter lists these; they come in the saved order, not sorted by name.
std::vector<std::string> LocationPickerSheetModel::missingFavorites() const {
  if (!_saved || effectiveFilter() != LocationFilter::favorites) return {};
  std::vector<std::string> missing;
  for (const auto& code : _saved->favorites) {
    if (!isInCatalog(code)) missing.push_back(code);
  }
  return missing;
}

bool LocationPickerSheetModel::hasSelectableLocations() const {
  return std::any_of(_inputs.locations.begin(), _inputs.locations.end(),
                     [](const VpnCatalogLocation& l) { return vpn::isSelectable(l.status); });
}

// Empty both for "Automatic" and for a code the catalog lacks, so callers look at
// _pendingCountryCode first to tell the two apart. If a code occurs twice in the catalog, the
// first entry counts.
std::optional<VpnCatalogLocation> LocationPickerSheetModel::pendingLocation() const {
  if (_pendingCountryCode.empty()) return std::nullopt;
  for (const auto& location : _inputs.locations) {
    if (normalizePickerCountryCode(location.countryCode) == _pendingCountryCode) return location;
  }
  return std::nullopt;
}

// "Automatic" needs no location of its own, but at least one in the catalog must be selectable.
bool LocationPickerSheetModel::canSave() const {
  if (!hasSelectableLocations()) return false;
  if (_pendingCountryCode.empty()) return true;
  const auto pending = pendingLocation();
  return pending && vpn::isSelectable(pending->status);
}

std::string LocationPickerSheetModel::_unavailableChoiceText() const {
  return _l10n->isRussian()
             ? "Сохранённая локация недоступна. Выберите другую или оставьте автовыбор."
             : "Your saved location is unavailable. Choose another or use Automatic.";
}

std::string LocationPickerSheetModel::_noLocationsText() const {
  return _l10n->isRussian() ? "Сейчас нет доступных локаций. Попробуйте позже."
                            : "No locations available right now. Try again later.";
}

// Follows the same tests in the same order as canSave(): there is a problem exactly when saving
// isn't possible. Keep the two in step, or the picker would refuse a choice without a reason or
// warn about one it accepts. The lack of any selectable location comes first, because advice to
// choose another would then be of no use.
std::optional<std::string> LocationPickerSheetModel::selectionProblem() const {
  const bool ru = _l10n->isRussian();
  if (!hasSelectableLocations()) return _noLocationsText();
  if (!_pendingCountryCode.empty()) {
    const auto pending = pendingLocation();
    if (!pending) return _unavailableChoiceText();
    if (!vpn::isSelectable(pending->status)) {
      const std::string name = vpn::localizedVpnCountryName(*_l10n, *pending);
      return ru ? "Локация " + name + " недоступна. Выберите другую или оставьте автовыбор."
                : name + " is unavailable. Choose another or use Automatic.";
    }
  }
  return std::nullopt;
}

// ---- Choosing

Future<void> LocationPickerSheetModel::selectAuto() {
  // While a save runs the highlighted choice must stay as it is. A running favourite change does
  // not block choosing a location.
  if (_saving) return Future<void>::ready();
  // The desktop has no selection haptic to play.
  _pendingCountryCode.clear();
  _error.reset();
  _notify();
  return save();
}

// The code is copied before _notify(), and the reference is not used after it, so a listener may
// replace the inputs the location came from.
Future<void> LocationPickerSheetModel::selectLocation(const VpnCatalogLocation& location) {
  if (_saving || !vpn::isSelectable(location.status)) return Future<void>::ready();
  _pendingCountryCode = normalizePickerCountryCode(location.countryCode);
  _error.reset();
  // Announces the new highlight before the save begins, so the row is marked even if the save
  // takes long.
  _notify();
  return save();
}

// shared_from_this() requires that a shared pointer already owns the model, as create() ensures.
Future<void> LocationPickerSheetModel::save() { return _save(shared_from_this()); }

// Static, with the shared pointer as a parameter: the coroutine's frame keeps that copy, so the
// model lives until the save ends even if the sheet has let go of it.
Future<void> LocationPickerSheetModel::_save(std::shared_ptr<LocationPickerSheetModel> self) {
  if (self->_saving) co_return;
  if (!self->canSave()) {
    // "Automatic" with no selectable location: nothing was saved that could be unavailable, and
    // the notice already says that no location can be chosen.
    if (!self->_pendingCountryCode.empty()) self->_error = self->_unavailableChoiceText();
    self->_notify();
    co_return;
  }
  // A copy, because updateInputs() may reset the highlighted code during the wait, while the
  // messages and _onClose must refer to the code that was sent.
  const std::string code = self->_pendingCountryCode;
  // Set before the notification, so listeners already see rows that can't be tapped.
  self->_saving = true;
  self->_error.reset();
  self->_notify();

  std::exception_ptr failure;
  bool unavailable = false;
  bool passOn = false;
  // The call itself is inside the try, so a callback that throws at once is treated like a failed
  // future. The handlers only record the outcome; the state is changed below. std::logic_error
  // must be caught before std::exception, its base, because it is passed on to the caller instead
  // of becoming a message.
  try {
    Future<void> saving = self->_inputs.onSave(code);
    co_await saving;
  } catch (const std::logic_error&) {
    failure = std::current_exception();
    passOn = true;
  } catch (const ManagedLocationUnavailable&) {
    failure = std::current_exception();
    unavailable = true;
  } catch (const std::exception&) {
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
    passOn = true;
  }

  if (!failure) {
    if (self->_disposed) co_return;
    self->_saving = false;
    // If the inputs still say DE after SE was saved, the highlight goes back to DE until
    // updateInputs() brings the new selection; if that came during the save, SE stays marked.
    if (self->_inputs.embedded) {
      // The side list shows the stored choice, which the list re-reads after a commit.
      self->_pendingCountryCode = normalizePickerCountryCode(self->_inputs.selectedCountryCode);
      self->_notify();
    } else {
      self->_notify();
      // Comes last, when the model is no longer saving and its listeners know it. The callback is
      // optional.
      if (self->_onClose) self->_onClose(code);
    }
    co_return;
  }
  // The picker becomes usable again before the exception goes on to whoever awaits the save, and
  // no message is set for it.
  if (passOn) {
    if (!self->_disposed) {
      self->_saving = false;
      self->_notify();
    }
    std::rethrow_exception(failure);
  }
  if (self->_disposed) co_return;
  // The embedded list goes back to the stored choice, while the modal form keeps the failed one
  // highlighted so that it can be tried again.
  if (self->_inputs.embedded) {
    self->_pendingCountryCode = normalizePickerCountryCode(self->_inputs.selectedCountryCode);
  }
  // An empty code means "Automatic" was refused, which has no saved location to blame, so the
  // notice speaks of missing locations instead.
  self->_error = unavailable
                     ? (code.empty() ? self->_noLocationsText() : self->_unavailableChoiceText())
                     : (self->_l10n->isRussian() ? "Не удалось сохранить выбор. Попробуйте ещё раз."
                                                 : "Couldn’t save your choice. Try again.");
  self->_saving = false;
  self->_notify();
}

// ---- Favourites and recents

Future<void> LocationPickerSheetModel::setFavorite(std::string code, bool favorite) {
  return _setFavorite(shared_from_this(), std::move(code), favorite);
}

Future<void> LocationPickerSheetModel::_setFavorite(std::shared_ptr<LocationPickerSheetModel> self,
                                                    std::string code, bool favorite) {
  // A request made while a save or another shortcut change runs is dropped: the future completes
  // without an error and nothing changes.
  if (self->busy()) co_return;
  self->_updatingShortcuts = true;
  self->_error.reset();
  self->_notify();

  std::exception_ptr passOn;
  try {
    Future<VpnSavedLocations> changing = self->_inputs.onSetFavorite(code, favorite);
    VpnSavedLocations result = co_await changing;
    // The star changes only now, with the full set the callback returned, and not when it is
    // pressed.
    if (!self->_disposed) self->_saved = std::move(result);
  } catch (const vpn::VpnFavoriteLimitReached&) {
    // Reaching the limit leaves the known favourites and the filter as they are. This handler has
    // to stand before the general ones, or the message could give way to their treatment.
    if (!self->_disposed) {
      self->_error = self->_l10n->isRussian()
                         ? "В избранном до 24 локаций. Удалите одну, чтобы добавить новую."
                         : "Up to 24 favorites. Remove one to add another.";
    }
  } catch (const std::logic_error&) {
    passOn = std::current_exception();
  } catch (const std::exception&) {
    if (!self->_disposed) {
      // After another failure the stored state is uncertain, so the lists become unknown instead
      // of showing old marks. The stars are then disabled and the filters vanish, and the modal
      // form offers to reload.
      self->_saved.reset();
      self->_filter = LocationFilter::all;
    }
  } catch (...) {
    passOn = std::current_exception();
  }
  // Reached after each of the outcomes above and before the rethrow, so an exception can't leave
  // the picker busy.
  if (!self->_disposed) {
    self->_updatingShortcuts = false;
    self->_notify();
  }
  if (passOn) std::rethrow_exception(passOn);
}

Future<void> LocationPickerSheetModel::reloadShortcuts(bool clear) {
  return _reloadShortcuts(shared_from_this(), clear);
}

// One path for reading again and for clearing, as both return the full set that replaces _saved.
Future<void> LocationPickerSheetModel::_reloadShortcuts(
    std::shared_ptr<LocationPickerSheetModel> self, bool clear) {
  if (self->busy()) co_return;
  self->_updatingShortcuts = true;
  self->_notify();

  std::exception_ptr passOn;
  try {
    Future<VpnSavedLocations> reading =
        clear ? self->_inputs.onClearSaved() : self->_inputs.onReloadSaved();
    VpnSavedLocations result = co_await reading;
    if (!self->_disposed) {
      self->_saved = std::move(result);
      // Clearing leaves nothing to filter by, so the choice is reset too; a plain reload keeps it.
      if (clear) self->_filter = LocationFilter::all;
    }
  } catch (const std::logic_error&) {
    passOn = std::current_exception();
  } catch (const std::exception&) {
    // The chosen filter needs no reset here: with unknown lists effectiveFilter() falls back to
    // all, and a later successful reload can bring the choice back.
    if (!self->_disposed) self->_saved.reset();
  } catch (...) {
    passOn = std::current_exception();
  }
  if (!self->_disposed) {
    self->_updatingShortcuts = false;
    self->_notify();
  }
  if (passOn) std::rethrow_exception(passOn);
}

void LocationPickerSheetModel::chooseFilter(LocationFilter filter) {
  // Compares with the stored choice, not the one in effect. If favourites is stored but all is in
  // effect, choosing all is still a change and stops the old filter from coming back.
  if (busy() || filter == _filter) return;
  _filter = filter;
  _notify();
}

// ---- The view

LocationFavoriteButtonView LocationPickerSheetModel::_favoriteButton(const std::string& code,
                                                                     const std::string& name,
                                                                     bool marked) const {
  const bool ru = _l10n->isRussian();
  LocationFavoriteButtonView button;
  button.key = "location_favorite." + code;
  button.code = code;
  button.marked = marked;
  // With unknown lists the mark can't be known either, so the star stays disabled until they are
  // loaded.
  button.enabled = _saved.has_value() && !busy();
  if (marked) {
    button.tooltip =
        ru ? "Удалить " + name + " из избранного" : "Remove " + name + " from favorites";
  } else {
    button.tooltip = ru ? "Добавить " + name + " в избранное" : "Add " + name + " to favorites";
  }
  return button;
}

// The subtitle shows the cities of a selectable country, and the status of one that can't be
// chosen. Load, latency, badges and signal are filled only for the former.
LocationPickerRowView LocationPickerSheetModel::_buildCountryRow(
    const PickerDisplayedCountry& country) const {
  const VpnCatalogLocation& location = country.location;
  const bool selectable = vpn::isSelectable(location.status);
  const std::string statusLabel = vpn::localizedVpnLocationStatusLabel(*_l10n, location.status);
  LocationPickerRowView row;
  row.code = country.code;
  row.title = country.name;
  // While a private server is in use no managed row is marked, though the pending code is kept.
  row.selected = !_inputs.privateServerLine && country.code == _pendingCountryCode;
  row.tappable = selectable && !_saving && _inputs.selectionEnabled;
  // Depends on the location alone, so rows don't turn dim while a save runs.
  row.dimmed = !selectable;
  row.warningDot = location.status == VpnLocationStatus::degraded;
  if (selectable) {
    if (!country.cities.empty()) row.subtitle = country.cities;
    std::vector<std::string> details;
    if (location.minLoadPercent) details.push_back(std::to_string(*location.minLoadPercent) + "%");
    if (location.minLatencyMs) details.push_back(std::to_string(*location.minLatencyMs) + " ms");
    // 35 and 48 give "35% · 48 ms"; with only one of them known there is no separator.
    if (!details.empty()) row.details = joined(details, " · ");
    for (auto badge : location.activeCapabilityBadges()) row.badges.emplace_back(badge);
    // Without this test a country with no measurements would get four bars from fromTelemetry().
    if (location.minLoadPercent || location.minLatencyMs) {
      row.signal =
          LocationSignalIndicator::fromTelemetry(location.minLoadPercent, location.minLatencyMs,
                                                 location.status == VpnLocationStatus::degraded);
    }
  } else {
    row.subtitle = statusLabel;
  }
  row.signalKey = "location_signal." + country.code;
  row.semanticLabel = country.name;
  // Assistive technology gets the status in either case, even where the visible subtitle shows
  // only cities.
  row.semanticValue =
      country.cities.empty() ? statusLabel : joined({country.cities, statusLabel}, ", ");
  if (showShortcuts()) {
    const bool marked = _saved && contains(_saved->favorites, country.code);
    row.favorite = _favoriteButton(country.code, country.name, marked);
  }
  return row;
}

// There is no catalog entry to draw from, so the name comes from the code alone. The row keeps the
// defaults of not tappable and not selected; its marked star is what lets the user remove it.
LocationPickerRowView LocationPickerSheetModel::_buildMissingFavoriteRow(
    const std::string& code) const {
  const bool ru = _l10n->isRussian();
  LocationPickerRowView row;
  row.code = code;
  row.title = vpn::localizedVpnRuntimeCountryName(*_l10n, code);
  row.subtitle = ru ? "Недоступна" : "Unavailable";
  row.dimmed = true;
  row.semanticLabel = ru ? "Локация " + code + " больше недоступна. Удалите её из избранного."
                         : code + " is no longer available. Remove it from favorites.";
  row.semanticValue = "";
  row.signalKey = "location_signal." + code;
  row.favorite = _favoriteButton(code, row.title, true);
  return row;
}

LocationPickerView LocationPickerSheetModel::view() const {
  const bool ru = _l10n->isRussian();
  LocationPickerView view;
  view.embedded = _inputs.embedded;
  view.saving = _saving;
  view.title = ru ? "Локация" : "Location";

  const auto filters = availableFilters();
  const LocationFilter effective = effectiveFilter();
  for (LocationFilter filter : filters) {
    LocationFilterChipView chip;
    chip.filter = filter;
    chip.key = "location_filter." + std::string(locationFilterName(filter));
    switch (filter) {
      case LocationFilter::all:
        chip.label = ru ? "Все локации" : "All locations";
        break;
      case LocationFilter::favorites:
        chip.label = ru ? "Избранное" : "Favorites";
        break;
      case LocationFilter::recent:
        chip.label = ru ? "Недавние" : "Recent";
        break;
    }
    // Uses the filter in effect, so the lit chip always agrees with the rows listed.
    chip.selected = filter == effective;
    chip.enabled = !busy();
    view.filters.push_back(std::move(chip));
  }
  view.showClear = !filters.empty() && effective != LocationFilter::all;
  view.clearEnabled = !busy();
  view.clearTooltip = ru ? "Очистить избранное и недавние" : "Clear favorites and recents";

  // Offered only while the saved lists are unknown, as after a failed read.
  view.showReload = !_inputs.embedded && showShortcuts() && !_saved;
  view.reloadEnabled = !busy();
  view.reloadLabel = ru ? "Загрузить снова" : "Reload";

  LocationPickerRowView& automatic = view.automaticRow;
  automatic.automatic = true;
  automatic.key = "location_automatic";
  automatic.title = ru ? "Автовыбор" : "Automatic";
  if (_inputs.automaticChoiceLabel) {
    const std::string label(base::text::trimSpace(*_inputs.automaticChoiceLabel));
    // A label of nothing but spaces counts as none, so the row has no blank second line.
    if (!label.empty()) automatic.subtitle = label;
  }
  automatic.selected = !_inputs.privateServerLine && _pendingCountryCode.empty();
  // Stays tappable even if no location is selectable; the save is then refused by canSave() and
  // the notice gives the reason.
  automatic.tappable = !_saving && _inputs.selectionEnabled;

  for (const auto& country : visibleCountries())
    view.countryRows.push_back(_buildCountryRow(country));
  for (const auto& code : missingFavorites())
    view.countryRows.push_back(_buildMissingFavoriteRow(code));

  // One notice at most: a failed action comes first, then the private server's line, which also
  // hides catalog problems that don't matter while it is in use, and last a problem with the
  // selection.
  if (_error) {
    view.notice = LocationNoticeView{*_error, true};
  } else if (_inputs.privateServerLine) {
    view.notice = LocationNoticeView{*_inputs.privateServerLine, false, true};
  } else if (auto problem = selectionProblem()) {
    view.notice = LocationNoticeView{*problem, false};
  }
  return view;
}

}  // namespace clientcore::home
