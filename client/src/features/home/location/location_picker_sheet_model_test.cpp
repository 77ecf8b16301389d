/*
 * Tests the state model behind the country picker, and the thresholds of its signal meter, without
 * creating a widget. The fixture builds a model from a catalog, a stored selection and optional
 * saved locations, and gives it callbacks that record their calls and answer from plain fields. A
 * typical test sets those fields, drives the model, runs the fake event loop until idle so that
 * the answers arrive, and then compares the recorded calls, the close callback's codes and the
 * view. What is read between an action and runUntilIdle is therefore the state with a call still
 * in flight.
 */
#include "client/src/features/home/location/location_picker_sheet_model.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/features/home/location/managed_location_picker_flow.h"

namespace clientcore::home {
namespace {

using base::async::Completer;
using base::async::FakeEventLoop;
using base::async::Future;
using vpn::VpnCatalogLocation;
using vpn::VpnLocationStatus;
using vpn::VpnSavedLocations;

// The display name is just the code, so a title such as "Germany" in an expectation has to come
// from the localizations, not from the catalog. The selectable count follows from the status,
// which keeps the two consistent: one server, of which 1 or 0 can be selected.
VpnCatalogLocation loc(std::string code, VpnLocationStatus status = VpnLocationStatus::available,
                       std::optional<int64_t> load = std::nullopt,
                       std::optional<int64_t> latency = std::nullopt,
                       std::vector<std::string> cities = {}) {
  VpnCatalogLocation l;
  l.countryCode = std::move(code);
  l.displayName = l.countryCode;
  l.status = status;
  l.minLoadPercent = load;
  l.minLatencyMs = latency;
  l.cities = std::move(cities);
  l.serverCount = 1;
  l.selectableServerCount = vpn::isSelectable(status) ? 1 : 0;
  return l;
}

// The actions a sheet is given, answering at once unless told to hold.
struct FakeActions {
  std::vector<std::string> saves;
  // Null means that saves succeed; otherwise a save that is not held fails with this error.
  std::exception_ptr saveFailure;
  // Wins over saveFailure: a held save stays open until the test completes its entry in heldSaves,
  // with whatever outcome it likes.
  bool holdSave = false;
  std::vector<Completer<void>> heldSaves;
  std::vector<std::pair<std::string, bool>> favoriteCalls;
  std::exception_ptr favoriteFailure;
  // The saved locations as the fake backend knows them. They are seeded only when inputs() is
  // given some, and reloads answer from here, so a reload after a failure brings back the last
  // state that was stored.
  VpnSavedLocations stored;
  int reloads = 0;
  int clears = 0;
  std::exception_ptr reloadFailure;

  // The callbacks capture this object's address, so it must outlive the models built from it.
  // Assigning a fresh FakeActions to the same variable is fine: the address stays and the
  // callbacks see the reset fields.
  LocationPickerSheetInputs inputs(std::vector<VpnCatalogLocation> locations,
                                   std::optional<std::string> selected,
                                   std::optional<VpnSavedLocations> saved, bool embedded) {
    LocationPickerSheetInputs in;
    in.locations = std::move(locations);
    in.selectedCountryCode = std::move(selected);
    in.savedLocations = std::move(saved);
    if (in.savedLocations) stored = *in.savedLocations;
    in.embedded = embedded;
    in.onSave = [this](std::string code) -> Future<void> {
      // Recorded before the outcome is chosen, so failed and held saves count as calls too. An
      // empty list therefore proves that the model refused by itself.
      saves.push_back(code);
      if (holdSave) {
        heldSaves.emplace_back();
        return heldSaves.back().future();
      }
      if (saveFailure) return Future<void>::failed(saveFailure);
      return Future<void>::ready();
    };
    in.onSetFavorite = [this](std::string code, bool favorite) -> Future<VpnSavedLocations> {
      favoriteCalls.emplace_back(code, favorite);
      // Returns before stored changes, so a refused favourite leaves the backend's list as it was.
      if (favoriteFailure) return Future<VpnSavedLocations>::failed(favoriteFailure);
      stored = stored.withFavorite(code, favorite);
      return Future<VpnSavedLocations>::ready(stored);
    };
    in.onReloadSaved = [this]() -> Future<VpnSavedLocations> {
      ++reloads;
      if (reloadFailure) return Future<VpnSavedLocations>::failed(reloadFailure);
      return Future<VpnSavedLocations>::ready(stored);
    };
    in.onClearSaved = [this]() -> Future<VpnSavedLocations> {
      ++clears;
      stored = VpnSavedLocations{};
      return Future<VpnSavedLocations>::ready(stored);
    };
    return in;
  }
};

// Reduces the rows to their codes in display order, so one comparison checks both content and
// order.
std::vector<std::string> codes(const std::vector<PickerDisplayedCountry>& countries) {
  std::vector<std::string> out;
  for (const auto& c : countries) out.push_back(c.code);
  return out;
}

class PickerModelTest : public ::testing::Test {
 protected:
  // Wires the close callback to closedWith and the inputs to the shared actions. Several models
  // made in one test therefore record into the same lists.
  std::shared_ptr<LocationPickerSheetModel> make(std::vector<VpnCatalogLocation> locations,
                                                 std::optional<std::string> selected,
                                                 std::optional<VpnSavedLocations> saved,
                                                 bool embedded = false, bool russian = false) {
    // The first branch is converted explicitly because the conditional operator needs a common
    // type, and shared pointers to two sibling classes have none.
    std::shared_ptr<const l10n::AppLocalizations> l10n =
        russian ? std::shared_ptr<const l10n::AppLocalizations>(
                      std::make_shared<l10n::AppLocalizationsRu>())
                : std::make_shared<l10n::AppLocalizationsEn>();
    auto model = LocationPickerSheetModel::create(
        actions.inputs(std::move(locations), std::move(selected), std::move(saved), embedded), l10n,
        [this](const std::string& code) { closedWith.push_back(code); });
    return model;
  }

  // Declared first, so it is destroyed last: completers still held in the actions go away while
  // the loop exists.
  FakeEventLoop loop;
  FakeActions actions;
  // Codes passed to the close callback, in order. An empty string means Automatic, while an empty
  // list means the model never asked to close.
  std::vector<std::string> closedWith;
};

// Shortcuts show when there are at least two locations, when something is saved, or when the saved
// locations are unknown. Filters need more: a favourite, even one missing from the catalog, or a
// recent that the catalog still has. So recents FR and US against a catalog of DE and NL offer no
// filter, while favourite FR offers all and favourites, because a missing favourite still gets a
// row.
TEST_F(PickerModelTest, ShortcutsAndFiltersFollowCatalogAndSavedLocations) {
  struct Case {
    const char* name;
    std::vector<VpnCatalogLocation> locations;
    // An empty optional means the saved locations could not be read, which is not the same as
    // having read an empty list.
    std::optional<VpnSavedLocations> saved;
    bool showShortcuts;
    std::vector<LocationFilter> filters;
  };
  using F = LocationFilter;
  const Case cases[] = {
      {"one location, nothing saved", {loc("DE")}, VpnSavedLocations{}, false, {}},
      {"one location, unreadable saved", {loc("DE")}, std::nullopt, true, {}},
      {"two locations, nothing saved", {loc("DE"), loc("NL")}, VpnSavedLocations{}, true, {}},
      {"favourite and recent",
       {loc("DE"), loc("NL")},
       VpnSavedLocations{{"DE"}, {"NL"}},
       true,
       {F::all, F::favorites, F::recent}},
      {"recents all missing",
       {loc("DE"), loc("NL")},
       VpnSavedLocations{{}, {"FR", "US"}},
       true,
       {}},
      {"favourites all missing",
       {loc("DE"), loc("NL")},
       VpnSavedLocations{{"FR"}, {}},
       true,
       {F::all, F::favorites}},
      {"one location with a favourite",
       {loc("DE")},
       VpnSavedLocations{{"DE"}, {}},
       true,
       {F::all, F::favorites}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = make(c.locations, std::nullopt, c.saved);
    EXPECT_EQ(model->showShortcuts(), c.showShortcuts);
    EXPECT_EQ(model->availableFilters(), c.filters);
    const auto view = model->view();
    EXPECT_EQ(view.filters.size(), c.filters.size());
    for (const auto& row : view.countryRows) {
      // A star is present whenever shortcuts show, but it can be used only if the saved locations
      // are known; otherwise a change would start from an unknown list.
      EXPECT_EQ(row.favorite.has_value(), c.showShortcuts);
      if (row.favorite) {
        EXPECT_EQ(row.favorite->enabled, c.saved.has_value());
      }
    }
    // Reload is offered just for the unknown state; an empty list that was read needs none.
    EXPECT_EQ(view.showReload, c.showShortcuts && !c.saved);
  }
}

TEST_F(PickerModelTest, VisibleCountriesSortedByNameFilteredAndRecentsInTheirOrder) {
  // Germany, Netherlands and Finland by their English names; "ZZ" has no name of its own.
  auto model = make({loc("NL"), loc("ZZ"), loc("DE"), loc("FI")}, std::nullopt,
                    VpnSavedLocations{{"NL", "XX", "DE"}, {"NL", "FI", "DE"}});
  // Sorted by the localized name, not the code: Finland comes before Germany, though DE would come
  // before FI.
  EXPECT_EQ(codes(model->visibleCountries()), (std::vector<std::string>{"FI", "DE", "NL", "ZZ"}));
  EXPECT_TRUE(model->missingFavorites().empty()) << "only in the favourites view";

  model->chooseFilter(LocationFilter::recent);
  // Recents keep the order in which they were saved, so NL leads although its name sorts last of
  // the three.
  EXPECT_EQ(codes(model->visibleCountries()), (std::vector<std::string>{"NL", "FI", "DE"}));

  model->chooseFilter(LocationFilter::favorites);
  // Favourites are saved as NL, XX, DE, yet those in the catalog are listed by name: Germany, then
  // Netherlands.
  EXPECT_EQ(codes(model->visibleCountries()), (std::vector<std::string>{"DE", "NL"}));
  EXPECT_EQ(model->missingFavorites(), std::vector<std::string>{"XX"});
  const auto view = model->view();
  // The two catalog favourites come first, and the missing XX follows them as a row of its own.
  ASSERT_EQ(view.countryRows.size(), 3u);
  const auto& missing = view.countryRows[2];
  EXPECT_EQ(missing.title, "XX");
  EXPECT_EQ(missing.subtitle, "Unavailable");
  EXPECT_EQ(missing.semanticLabel, "XX is no longer available. Remove it from favorites.");
  EXPECT_TRUE(missing.dimmed);
  // The row cannot be chosen as a location. It exists so that the stale favourite stays visible
  // and can be taken off the list.
  EXPECT_FALSE(missing.tappable);
  ASSERT_TRUE(missing.favorite);
  EXPECT_TRUE(missing.favorite->marked);
  EXPECT_EQ(missing.favorite->key, "location_favorite.XX");
  EXPECT_TRUE(view.showClear);
}

// The filter the user chose and the filter in effect are separate values. Removing DE leaves no
// favourite and no recent, so no filters are offered and the effective one falls back to all,
// while filter() still returns favorites.
TEST_F(PickerModelTest, RemovingTheLastFavouriteUnderItsFilterShowsEverythingAgain) {
  auto model = make({loc("DE"), loc("NL")}, std::nullopt, VpnSavedLocations{{"DE"}, {}});
  model->chooseFilter(LocationFilter::favorites);
  ASSERT_EQ(codes(model->visibleCountries()), std::vector<std::string>{"DE"});
  model->setFavorite("DE", false);
  loop.runUntilIdle();
  EXPECT_EQ(actions.favoriteCalls.back(), std::make_pair(std::string("DE"), false));
  EXPECT_TRUE(model->availableFilters().empty());
  EXPECT_EQ(model->effectiveFilter(), LocationFilter::all);
  EXPECT_EQ(model->filter(), LocationFilter::favorites) << "the choice survives, unused";
  EXPECT_EQ(codes(model->visibleCountries()), (std::vector<std::string>{"DE", "NL"}));
}

// Covers what can block a save: nothing selectable in the catalog, a stored country that is gone
// from it, and one that is listed but unavailable, which is then named in the message. Stored
// codes are trimmed and compared without regard to case, so " nl " finds NL and "  " counts as
// Automatic. A degraded location is no obstacle.
TEST_F(PickerModelTest, SelectionProblems) {
  struct Case {
    const char* name;
    std::vector<VpnCatalogLocation> locations;
    std::optional<std::string> selected;
    bool russian;
    // Empty when nothing blocks the choice; in these cases canSave is true exactly then.
    std::optional<std::string> problem;
    bool canSave;
  };
  const Case cases[] = {
      {"empty catalog",
       {},
       std::nullopt,
       false,
       "No locations available right now. Try again later.",
       false},
      {"nothing selectable",
       {loc("DE", VpnLocationStatus::unavailable)},
       std::nullopt,
       true,
       "Сейчас нет доступных локаций. Попробуйте позже.",
       false},
      {"stored country gone",
       {loc("DE")},
       "fr",
       false,
       "Your saved location is unavailable. Choose another or use Automatic.",
       false},
      {"stored country gone, Russian",
       {loc("DE")},
       "FR",
       true,
       "Сохранённая локация недоступна. Выберите другую или оставьте автовыбор.",
       false},
      {"stored country unavailable",
       {loc("DE"), loc("NL", VpnLocationStatus::unavailable)},
       " nl ",
       false,
       "Netherlands is unavailable. Choose another or use Automatic.",
       false},
      {"stored country unavailable, Russian",
       {loc("DE"), loc("NL", VpnLocationStatus::unavailable)},
       "NL",
       true,
       "Локация Нидерланды недоступна. Выберите другую или оставьте автовыбор.",
       false},
      {"degraded can be chosen",
       {loc("DE", VpnLocationStatus::degraded)},
       "de",
       false,
       std::nullopt,
       true},
      {"automatic", {loc("DE")}, "  ", false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = make(c.locations, c.selected, VpnSavedLocations{}, false, c.russian);
    EXPECT_EQ(model->selectionProblem(), c.problem);
    EXPECT_EQ(model->canSave(), c.canSave);
    const auto view = model->view();
    // An assertion, not an expectation, since the lines below read both optionals.
    ASSERT_EQ(view.notice.has_value(), c.problem.has_value());
    if (view.notice) {
      EXPECT_EQ(view.notice->text, *c.problem);
      // A standing problem is a plain notice. The error flag belongs to a failed attempt, as in
      // SaveFlows.
      EXPECT_FALSE(view.notice->error);
    }
  }
}

// With FR stored but gone, checking Automatic would hide that the stored choice is broken, so
// nothing is checked at all. Choosing Automatic is the way out, and it saves without a separate
// save().
TEST_F(PickerModelTest, StoredCountryGoneChecksNoRowAndAutomaticSavesAtOnce) {
  auto model = make({loc("DE"), loc("NL")}, "FR", VpnSavedLocations{});
  auto view = model->view();
  EXPECT_FALSE(view.automaticRow.selected);
  for (const auto& row : view.countryRows) EXPECT_FALSE(row.selected);

  // save() turns the standing problem into an error and stops there, so the callback is not
  // reached.
  model->save();
  loop.runUntilIdle();
  EXPECT_TRUE(actions.saves.empty()) << "refused before any call";
  EXPECT_EQ(model->error(), "Your saved location is unavailable. Choose another or use Automatic.");

  model->selectAuto();
  loop.runUntilIdle();
  // Automatic travels as an empty code, both to the save callback and to the close callback.
  EXPECT_EQ(actions.saves, std::vector<std::string>{""});
  EXPECT_EQ(closedWith, std::vector<std::string>{""});
}

// "Automatic" stores no country, so no answer to it may speak of a saved location; with a
// private server in use the list names it and checks no row.
TEST_F(PickerModelTest, AutomaticNeverCallsASavedLocationUnavailable) {
  const std::string noLocations = "No locations available right now. Try again later.";
  const std::string line = "Office · Routes from configuration";
  struct Case {
    const char* name;
    std::vector<VpnCatalogLocation> locations;
    std::optional<std::string> privateServerLine;
    std::exception_ptr failure;
    // The codes expected to reach the save callback. With an empty catalog Automatic is refused
    // beforehand, with or without a private server, so the list stays empty.
    std::vector<std::string> saves;
    std::optional<std::string> error;
    std::optional<LocationNoticeView> notice;
    // Whether Automatic is checked after the attempt. With an empty catalog and no private server
    // it stays checked, as no call ran whose end would bring back the stored DE.
    bool automaticChecked;
  };
  const Case cases[] = {
      {"empty catalog: refused before any call, nothing more to say",
       {},
       std::nullopt,
       nullptr,
       {},
       std::nullopt,
       LocationNoticeView{noLocations, false},
       true},
      {"refused by the fresh catalog",
       {loc("DE")},
       std::nullopt,
       std::make_exception_ptr(ManagedLocationUnavailable()),
       {""},
       noLocations,
       LocationNoticeView{noLocations, true},
       false},
      {"private server, empty catalog: nothing happens",
       {},
       line,
       nullptr,
       {},
       std::nullopt,
       LocationNoticeView{line, false, true},
       false},
      {"private server, a country to go back to",
       {loc("DE")},
       line,
       nullptr,
       {""},
       std::nullopt,
       LocationNoticeView{line, false, true},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the calls of the previous case, so each case counts from zero.
    actions = FakeActions{};
    actions.saveFailure = c.failure;
    auto in = actions.inputs(c.locations, "DE", VpnSavedLocations{}, true);
    // Set on the finished inputs because the helper has no parameter for it. While present, this
    // line takes the place of the notice about missing locations.
    in.privateServerLine = c.privateServerLine;
    // No close callback is given: an embedded list does not close after a save, which SaveFlows
    // checks with one attached.
    auto model = LocationPickerSheetModel::create(std::move(in),
                                                  std::make_shared<l10n::AppLocalizationsEn>());
    // DE is stored in each case, even where the catalog no longer has it, so Automatic starts
    // unchecked.
    EXPECT_FALSE(model->view().automaticRow.selected);
    model->selectAuto();
    loop.runUntilIdle();
    EXPECT_EQ(actions.saves, c.saves);
    EXPECT_EQ(model->error(), c.error);
    const auto view = model->view();
    EXPECT_EQ(view.notice, c.notice);
    EXPECT_EQ(view.automaticRow.key, "location_automatic");
    EXPECT_EQ(view.automaticRow.selected, c.automaticChecked);
    // After a call the side list shows the stored choice again: DE, which a private server hides.
    for (const auto& row : view.countryRows) EXPECT_EQ(row.selected, !c.privateServerLine);
  }
}

// Selecting a row saves at once: the pending code moves to NL before the answer is in. After that
// the two forms differ. A modal sheet closes on success, and on failure it stays open with NL
// still pending. An embedded list returns to the selection in its inputs, DE, after success and
// failure alike; a changed selection reaches it through updateInputs.
TEST_F(PickerModelTest, SaveFlows) {
  struct Case {
    const char* name;
    bool embedded;
    // ManagedLocationUnavailable has a message of its own, while another runtime failure gets the
    // general one, without its internal text such as "disk".
    std::exception_ptr failure;
    std::optional<std::string> error;
    std::vector<std::string> closed;
    std::string pendingAfter;
  };
  const Case cases[] = {
      {"modal success closes with the code", false, nullptr, std::nullopt, {"NL"}, "NL"},
      {"embedded success shows the stored choice", true, nullptr, std::nullopt, {}, "DE"},
      {"unavailable",
       false,
       std::make_exception_ptr(ManagedLocationUnavailable()),
       "Your saved location is unavailable. Choose another or use Automatic.",
       {},
       "NL"},
      {"other failure",
       false,
       std::make_exception_ptr(std::runtime_error("disk")),
       "Couldn’t save your choice. Try again.",
       {},
       "NL"},
      {"embedded failure returns to the stored row",
       true,
       std::make_exception_ptr(std::runtime_error("disk")),
       "Couldn’t save your choice. Try again.",
       {},
       "DE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    actions = FakeActions{};
    closedWith.clear();
    actions.saveFailure = c.failure;
    auto model = make({loc("DE"), loc("NL")}, "DE", VpnSavedLocations{}, c.embedded);
    // Given in lower case to show that the code is normalized before it becomes pending and before
    // it is saved.
    model->selectLocation(loc("nl"));
    // Must be read before the loop runs: the fake has already answered, but the model has yet to
    // receive the answer.
    EXPECT_TRUE(model->saving());
    EXPECT_EQ(model->pendingCountryCode(), "NL");
    loop.runUntilIdle();
    EXPECT_EQ(actions.saves, std::vector<std::string>{"NL"});
    EXPECT_FALSE(model->saving());
    EXPECT_EQ(model->error(), c.error);
    EXPECT_EQ(closedWith, c.closed);
    EXPECT_EQ(model->pendingCountryCode(), c.pendingAfter);
    if (c.error) {
      const auto view = model->view();
      ASSERT_TRUE(view.notice);
      // Unlike a standing selection problem, a failed save marks its notice as an error.
      EXPECT_TRUE(view.notice->error);
    }
  }
}

// While one save is open the model ignores other choices and favourite changes, so answers cannot
// arrive in a confusing order. After dispose() it also ignores the answer of the open save.
TEST_F(PickerModelTest, OneSaveAtATimeAndNothingAfterTheSheetIsGone) {
  actions.holdSave = true;
  auto model = make({loc("DE"), loc("NL", VpnLocationStatus::unavailable), loc("FI")}, "DE",
                    VpnSavedLocations{});
  // FI is held open, so the row, Automatic and the favourite that follow must all be dropped
  // rather than queued: one save is recorded and no favourite call.
  model->selectLocation(loc("FI"));
  model->selectLocation(loc("DE"));
  model->selectAuto();
  model->setFavorite("DE", true);
  model->chooseFilter(LocationFilter::favorites);
  loop.runUntilIdle();
  EXPECT_EQ(actions.saves, std::vector<std::string>{"FI"});
  EXPECT_TRUE(actions.favoriteCalls.empty());
  const auto view = model->view();
  EXPECT_FALSE(view.automaticRow.tappable);
  for (const auto& row : view.countryRows) {
    EXPECT_FALSE(row.tappable);
    // The star can be read without a check because three locations are enough for shortcuts to
    // show. The saved list is known too, so it is the running save that disables the star.
    EXPECT_FALSE(row.favorite->enabled);
  }

  // Disposing first and completing afterwards plays an answer that arrives once the sheet has
  // closed. The state stays frozen: saving remains true, and there is neither an error nor a
  // close.
  model->dispose();
  actions.heldSaves[0].completeError(std::make_exception_ptr(std::runtime_error("late")));
  loop.runUntilIdle();
  EXPECT_TRUE(model->saving()) << "a result after the sheet closed is dropped";
  EXPECT_FALSE(model->error());
  EXPECT_TRUE(closedWith.empty());

  // An unselectable row does nothing.
  auto other =
      make({loc("DE"), loc("NL", VpnLocationStatus::unavailable)}, "DE", VpnSavedLocations{});
  other->selectLocation(loc("NL", VpnLocationStatus::unavailable));
  loop.runUntilIdle();
  // The one entry is the FI save of the first model, since both models record into the same
  // actions.
  EXPECT_EQ(actions.saves.size(), 1u);
  EXPECT_EQ(other->pendingCountryCode(), "DE");
}

// A logic_error is not turned into a message for the user, as a runtime_error is. It comes out of
// the future that selectLocation returns, and the saving flag is cleared on the way so that the
// sheet does not stay locked.
TEST_F(PickerModelTest, ProgrammingErrorOfASaveIsPassedOnAfterTheFlagClears) {
  actions.saveFailure = std::make_exception_ptr(std::logic_error("bug"));
  auto model = make({loc("DE")}, std::nullopt, VpnSavedLocations{});
  // The future is kept because the failure shows up nowhere else: error() stays empty.
  Future<void> saving = model->selectLocation(loc("DE"));
  loop.runUntilIdle();
  EXPECT_TRUE(saving.hasError());
  EXPECT_THROW(saving.value(), std::logic_error);
  EXPECT_FALSE(model->saving());
  EXPECT_FALSE(model->error());
}

// Walks one model through the life of its saved locations: a successful change, a refusal at the
// limit, a failure that makes them unknown, a reload, a clear and a failed reload. The steps build
// on each other, so their order matters.
TEST_F(PickerModelTest, FavouriteFlows) {
  auto model = make({loc("DE"), loc("NL")}, std::nullopt, VpnSavedLocations{{"DE"}, {}});
  model->setFavorite("NL", true);
  // Set as soon as the request starts and cleared by its answer.
  EXPECT_TRUE(model->updatingShortcuts());
  loop.runUntilIdle();
  // A new favourite is appended, so NL follows DE in the order of adding.
  EXPECT_EQ(model->saved()->favorites, (std::vector<std::string>{"DE", "NL"}));
  EXPECT_FALSE(model->updatingShortcuts());

  // At the limit: the message, and the favourites as they were.
  actions.favoriteFailure = std::make_exception_ptr(vpn::VpnFavoriteLimitReached());
  // Just two favourites are saved here, so the refusal can only come from the callback's error and
  // not from a count in the model.
  model->setFavorite("FI", true);
  loop.runUntilIdle();
  EXPECT_EQ(model->error(), "Up to 24 favorites. Remove one to add another.");
  EXPECT_EQ(model->saved()->favorites, (std::vector<std::string>{"DE", "NL"}));

  // Another failure hides favourites and recents and returns to all.
  model->chooseFilter(LocationFilter::favorites);
  actions.favoriteFailure = std::make_exception_ptr(std::runtime_error("vault"));
  model->setFavorite("DE", false);
  loop.runUntilIdle();
  // There is no message here: the reload offer tells the user instead. saved() becomes empty
  // because it is no longer known what the backend holds.
  EXPECT_FALSE(model->error());
  EXPECT_FALSE(model->saved());
  EXPECT_EQ(model->filter(), LocationFilter::all);
  EXPECT_TRUE(model->view().showReload);

  // Reload brings them back; clearing empties them and returns to all.
  model->reloadShortcuts();
  // The failed calls left the fake's stored list alone, so the reload answers with DE and NL. The
  // favourite failure still set does not matter, as reloads have their own.
  loop.runUntilIdle();
  EXPECT_EQ(actions.reloads, 1);
  ASSERT_TRUE(model->saved());
  model->chooseFilter(LocationFilter::favorites);
  // With true the request goes to the clear callback instead, whose answer is the empty list.
  model->reloadShortcuts(true);
  loop.runUntilIdle();
  EXPECT_EQ(actions.clears, 1);
  EXPECT_EQ(*model->saved(), VpnSavedLocations{});
  EXPECT_EQ(model->filter(), LocationFilter::all);

  // A failed reload leaves them unknown.
  actions.reloadFailure = std::make_exception_ptr(std::runtime_error("vault"));
  model->reloadShortcuts();
  loop.runUntilIdle();
  // Even the empty list known from the clear is dropped: after a failed reload nothing counts as
  // known.
  EXPECT_FALSE(model->saved());
}

TEST_F(PickerModelTest, LimitMessageInRussian) {
  actions.favoriteFailure = std::make_exception_ptr(vpn::VpnFavoriteLimitReached());
  auto model = make({loc("DE"), loc("NL")}, std::nullopt, VpnSavedLocations{}, false, true);
  model->setFavorite("DE", true);
  loop.runUntilIdle();
  // The error already holds the final text in the language the model was created with, not a code
  // that the view would have to translate.
  EXPECT_EQ(model->error(), "В избранном до 24 локаций. Удалите одну, чтобы добавить новую.");
}

// New inputs may arrive at any time, for instance with a fresher catalog, and must not wipe what
// the user is doing. So the error and the pending choice are reset only when the selection itself
// changes.
TEST_F(PickerModelTest, RebuildWithNewInputs) {
  auto model = make({loc("DE"), loc("NL")}, "DE", VpnSavedLocations{});
  actions.saveFailure = std::make_exception_ptr(std::runtime_error("x"));
  // Leaves the model with an error and NL pending, while the stored selection is still DE.
  model->selectLocation(loc("NL"));
  loop.runUntilIdle();
  ASSERT_TRUE(model->error());

  // The same selection and saved locations: the error and the pending choice stay.
  model->updateInputs(actions.inputs({loc("DE"), loc("NL")}, "DE", VpnSavedLocations{}, false));
  EXPECT_TRUE(model->error());
  EXPECT_EQ(model->pendingCountryCode(), "NL");
  // A new selection resets both; new saved locations replace the known ones.
  model->updateInputs(
      actions.inputs({loc("DE"), loc("NL")}, "nl", VpnSavedLocations{{"DE"}, {}}, false));
  EXPECT_FALSE(model->error());
  // NL again, but for another reason: above it was the user's kept choice, here it is the new
  // stored selection "nl" in upper case.
  EXPECT_EQ(model->pendingCountryCode(), "NL");
  EXPECT_EQ(model->saved()->favorites, std::vector<std::string>{"DE"});
}

TEST_F(PickerModelTest, CountryRowContent) {
  // By load and latency alone, 39 and 119 would earn four bars, so the two bars expected below
  // show the cap for a degraded location.
  VpnCatalogLocation de = loc("de", VpnLocationStatus::degraded, 39, 119, {"berlin", "frankfurt"});
  de.capabilities = {{"streaming", true}};
  // Load, latency and a city are filled in so that their absence from the row shows that an
  // unavailable location hides them.
  VpnCatalogLocation nl = loc("NL", VpnLocationStatus::unavailable, 10, 20, {"amsterdam"});
  VpnCatalogLocation fi = loc("FI", VpnLocationStatus::available);
  auto model = make({de, nl, fi}, "DE", VpnSavedLocations{{"NL"}, {}}, false, false);
  // make() takes no label for the automatic choice, so a second set of inputs with the same
  // selection and saved locations brings it in. The lambda is called on the spot.
  model->updateInputs([&] {
    auto in = actions.inputs({de, nl, fi}, "DE", VpnSavedLocations{{"NL"}, {}}, false);
    in.automaticChoiceLabel = "  Netherlands · Amsterdam ";
    return in;
  }());
  const auto view = model->view();
  EXPECT_EQ(view.title, "Location");
  EXPECT_EQ(view.automaticRow.title, "Automatic");
  // The label is trimmed before it is shown.
  EXPECT_EQ(view.automaticRow.subtitle, "Netherlands · Amsterdam");
  EXPECT_FALSE(view.automaticRow.selected);
  ASSERT_EQ(view.countryRows.size(), 3u);

  // The rows are in name order, Finland, Germany, Netherlands, and not in the order passed in.
  const auto& finland = view.countryRows[0];
  EXPECT_EQ(finland.title, "Finland");
  EXPECT_FALSE(finland.subtitle);
  // fromTelemetry would give four bars for missing values, so the row must leave the meter out by
  // itself.
  EXPECT_FALSE(finland.signal) << "no telemetry, no meter";
  EXPECT_FALSE(finland.details);

  const auto& germany = view.countryRows[1];
  EXPECT_EQ(germany.code, "DE");
  EXPECT_TRUE(germany.selected);
  EXPECT_TRUE(germany.warningDot);
  EXPECT_EQ(germany.subtitle, "Berlin, Frankfurt");
  EXPECT_EQ(germany.details, "39% · 119 ms");
  EXPECT_EQ(germany.badges, std::vector<std::string>{"Streaming"});
  ASSERT_TRUE(germany.signal);
  EXPECT_EQ(germany.signal->level, 2) << "degraded shows at most two bars";
  EXPECT_EQ(germany.signalKey, "location_signal.DE");
  EXPECT_EQ(germany.semanticLabel, "Germany");
  // The spoken value adds "Limited", which the subtitle and the details do not say; on screen the
  // warning dot carries it.
  EXPECT_EQ(germany.semanticValue, "Berlin, Frankfurt, Limited");
  EXPECT_EQ(germany.favorite->tooltip, "Add Germany to favorites");

  const auto& netherlands = view.countryRows[2];
  EXPECT_TRUE(netherlands.dimmed);
  EXPECT_FALSE(netherlands.tappable);
  EXPECT_EQ(netherlands.subtitle, "Unavailable");
  EXPECT_FALSE(netherlands.details);
  EXPECT_FALSE(netherlands.signal);
  EXPECT_TRUE(netherlands.badges.empty());
  // An unavailable country keeps its marked star, so it can still be removed from the favourites.
  EXPECT_TRUE(netherlands.favorite->marked);
  EXPECT_EQ(netherlands.favorite->tooltip, "Remove Netherlands from favorites");

  // No recents are saved, so there is no third filter.
  ASSERT_EQ(view.filters.size(), 2u);
  EXPECT_EQ(view.filters[0].key, "location_filter.all");
  EXPECT_EQ(view.filters[1].key, "location_filter.favorites");
  EXPECT_EQ(view.filters[1].label, "Favorites");
}

// Turning selection off blocks Automatic and the countries alike. Stars depend on the saved
// locations being known, so they go on working.
TEST_F(PickerModelTest, SelectionOffStillAllowsFavourites) {
  auto in = actions.inputs({loc("DE"), loc("NL")}, "DE", VpnSavedLocations{}, true);
  in.selectionEnabled = false;
  auto model =
      LocationPickerSheetModel::create(std::move(in), std::make_shared<l10n::AppLocalizationsEn>());
  const auto view = model->view();
  EXPECT_FALSE(view.automaticRow.tappable);
  for (const auto& row : view.countryRows) {
    EXPECT_FALSE(row.tappable);
    EXPECT_TRUE(row.favorite->enabled);
  }
}

TEST_F(PickerModelTest, HundredsOfLocationsAndCodesWithoutAName) {
  std::vector<VpnCatalogLocation> many;
  for (int i = 0; i < 400; ++i) {
    // Counts through two-letter codes like digits: 0 gives AA, 25 gives AZ, 26 gives BA and 399
    // gives PJ, so the 400 codes are all different.
    std::string code = {static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)};
    many.push_back(
        loc(code + (i >= 26 * 26 ? "X" : ""), VpnLocationStatus::available, i % 100, i * 3));
  }
  // An entry with an empty code must neither break the sorting nor vanish, hence 401 rows.
  many.push_back(loc(""));
  auto model = make(many, std::nullopt, VpnSavedLocations{});
  const auto view = model->view();
  ASSERT_EQ(view.countryRows.size(), 401u);
  for (size_t i = 1; i < view.countryRows.size(); ++i) {
    // Equal titles are allowed, since two codes may share a name.
    EXPECT_LE(view.countryRows[i - 1].title, view.countryRows[i].title);
  }
  EXPECT_FALSE(view.notice);
}

// With a known load both values must qualify: 39 and 119 give four bars, while a load of 40 or a
// latency of 120 gives three, and 70 or 200 gives two. Just the load can push that down to one,
// from 85 on; a latency of 5000 with load 84 still shows two. Without a load, latency decides
// alone with tighter steps at 80, 150 and 250. Degraded caps the result at two bars but never
// raises it, so load 90 stays at one.
TEST(LocationSignalIndicatorTest, FourBarTable) {
  struct Case {
    std::optional<int64_t> load;
    std::optional<int64_t> latency;
    bool degraded;
    int bars;
    // Follows from the bars: four and three are success, two is warning and one is danger.
    LocationSignalIndicator::Tone tone;
  };
  using T = LocationSignalIndicator::Tone;
  const Case cases[] = {
      {39, 119, false, 4, T::success},
      {40, 0, false, 3, T::success},
      {40, std::nullopt, false, 3, T::success},
      {0, 120, false, 3, T::success},
      {69, 199, false, 3, T::success},
      {70, 0, false, 2, T::warning},
      {10, 200, false, 2, T::warning},
      {84, 5000, false, 2, T::warning},
      {85, 0, false, 1, T::danger},
      {std::nullopt, std::nullopt, false, 4, T::success},
      {std::nullopt, 79, false, 4, T::success},
      {std::nullopt, 80, false, 3, T::success},
      {std::nullopt, 149, false, 3, T::success},
      {std::nullopt, 150, false, 2, T::warning},
      {std::nullopt, 249, false, 2, T::warning},
      {std::nullopt, 250, false, 1, T::danger},
      {0, 0, true, 2, T::warning},
      {std::nullopt, 10, true, 2, T::warning},
      {90, 0, true, 1, T::danger},
  };
  for (const auto& c : cases) {
    // A missing value is printed as -1, because 0 is a real reading in this table.
    SCOPED_TRACE(testing::Message() << "load " << c.load.value_or(-1) << " latency "
                                    << c.latency.value_or(-1) << " degraded " << c.degraded);
    const auto signal = LocationSignalIndicator::fromTelemetry(c.load, c.latency, c.degraded);
    EXPECT_EQ(signal.level, c.bars);
    EXPECT_EQ(signal.tone(), c.tone);
  }
}

}  // namespace
}  // namespace clientcore::home
