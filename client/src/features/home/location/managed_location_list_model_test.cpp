/*
 * Drives the list model against a fake store and a fake event loop, with no widgets. FakeStore
 * builds the arguments whose callbacks answer from its own fields, and Answers lets a test fail an
 * answer or hold it back, which makes states between two steps visible. A typical test starts a
 * list, runs the loop until idle, changes the store or releases a held answer, runs the loop again
 * and looks at the list's state and the log of calls.
 */
#include "client/src/features/home/location/managed_location_list_model.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/async/fake_event_loop.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::home {
namespace {

using base::async::Completer;
using base::async::FakeEventLoop;
using base::async::Future;
using vpn::VpnCatalogOperationCancelled;
using vpn::VpnCatalogServer;
using vpn::VpnCatalogSnapshot;
using vpn::VpnSavedLocations;
using vpn::VpnSelection;
using Display = ManagedLocationListModel::Display;

VpnCatalogServer server(std::string id, std::string country) {
  VpnCatalogServer s;
  s.id = std::move(id);
  s.displayName = s.id;
  s.countryCode = std::move(country);
  s.protocols = {"xray.reality"};
  return s;
}

// An absent country stands for "Automatic".
VpnSelection selectionOf(std::optional<std::string> country) {
  VpnSelection s;
  s.countryCode = std::move(country);
  return s;
}

// An answer the test gives now, or holds until it says so.
template <typename T>
struct Answers {
  // The constraint limits this overload to Answers<void>, which has no value to hand back.
  Future<T> answer() requires std::is_void_v<T> {
    ++calls;
    if (hold) {
      held.emplace_back();
      return held.back().future();
    }
    if (failure) return Future<T>::failed(failure);
    return Future<T>::ready();
  }
  // Looked at before failure: a held call ignores a preset failure, and the test decides its
  // outcome through the completer.
  bool hold = false;
  std::exception_ptr failure;
  // Unanswered calls, oldest first, so a test can answer them in another order than they were
  // made.
  std::deque<Completer<T>> held;
  int calls = 0;

  // Takes its own type U because a parameter of type const T& would be ill-formed for
  // Answers<void>, even if nobody called it.
  template <typename U>
  Future<T> answer(const U& value) {
    ++calls;
    if (hold) {
      held.emplace_back();
      return held.back().future();
    }
    if (failure) return Future<T>::failed(failure);
    return Future<T>::ready(value);
  }
  // Needs a held call: front() on an empty deque is undefined. The completer is copied out before
  // its slot is removed.
  Completer<T> take() {
    Completer<T> first = held.front();
    held.pop_front();
    return first;
  }
};

// The catalog store and the home as the list sees them; `log` records the order of calls.
struct FakeStore {
  VpnCatalogSnapshot catalog{{server("de-1", "DE"), server("nl-1", "NL")}};
  VpnSelection selection = selectionOf("DE");
  VpnSavedLocations saved{{"NL"}, {}};
  bool sessionValid = true;
  Answers<VpnCatalogSnapshot> catalogs;
  Answers<VpnSelection> selections;
  Answers<VpnSavedLocations> savedReads;
  Answers<void> applies;
  int catalogLoaded = 0;
  std::vector<std::string> log;
  // What the home was told by one commit, kept so tests can compare old and new selection.
  struct Applied {
    VpnSelection committed;
    std::optional<vpn::VpnCatalogLocation> location;
    VpnSelection previous;
  };
  std::vector<Applied> applied;

  // The callbacks capture this, so the store must stay at its address as long as a list uses them.
  // They read the fields when called, which lets a test change the catalog or the session after
  // the list was built.
  HomeDesktopLocationListArgs args(std::optional<std::string> selected = "DE",
                                   std::optional<std::string> identity = "session-1") {
    HomeDesktopLocationListArgs a;
    a.identityKey = std::move(identity);
    a.selectedCountryCode = std::move(selected);
    a.selectionEnabled = true;
    a.store.ensureSession = [this] {
      if (!sessionValid) throw VpnCatalogOperationCancelled();
    };
    a.store.loadCatalog = [this] {
      log.push_back("catalog");
      return catalogs.answer(catalog);
    };
    a.store.onCatalogLoaded = [this] { ++catalogLoaded; };
    a.store.restoreSelection = [this] {
      log.push_back("selection");
      return selections.answer(selection);
    };
    a.store.restoreSavedLocations = [this] { return savedReads.answer(saved); };
    a.store.persistCountrySelection = [this](std::optional<std::string> code) {
      log.push_back("persist " + code.value_or("auto"));
      // Writes through to the field restoreSelection answers from, so the re-read after a commit
      // finds the new choice.
      selection = selectionOf(code);
      return Future<VpnSelection>::ready(selection);
    };
    a.store.setFavoriteCountry = [this](std::string code, bool favorite) {
      saved = saved.withFavorite(code, favorite);
      return Future<VpnSavedLocations>::ready(saved);
    };
    a.store.clearSavedLocations = [] {
      return Future<VpnSavedLocations>::ready(VpnSavedLocations{});
    };
    a.onSelectionCommitted = [this](VpnSelection committed,
                                    std::optional<vpn::VpnCatalogLocation> location,
                                    VpnSelection previous) {
      // Logged before the answer is chosen, so a failing apply shows up in the log as well.
      log.push_back("apply");
      applied.push_back({committed, location, previous});
      return applies.answer();
    };
    return a;
  }
};

class ListModelTest : public ::testing::Test {
 protected:
  // Returns once the loop is idle: with nothing held, the load has then either succeeded or
  // failed.
  std::shared_ptr<ManagedLocationListModel> started(HomeDesktopLocationListArgs args) {
    auto list = ManagedLocationListModel::create(std::move(args));
    list->start();
    loop.runUntilIdle();
    return list;
  }

  FakeEventLoop loop;
  FakeStore store;
};

TEST_F(ListModelTest, LoadsCatalogSelectionAndFavouritesIntoTheEmbeddedSheet) {
  // Without the hold the load would run through and the loading state could not be seen.
  store.catalogs.hold = true;
  auto list = ManagedLocationListModel::create(store.args());
  list->start();
  loop.runUntilIdle();
  EXPECT_EQ(list->display(), Display::loading);
  store.catalogs.take().complete(store.catalog);
  loop.runUntilIdle();
  EXPECT_EQ(list->display(), Display::sheet);
  EXPECT_EQ(store.catalogLoaded, 1);
  EXPECT_EQ(list->selection(), selectionOf("DE"));
  EXPECT_EQ(list->savedLocations(), store.saved);

  const LocationPickerSheetInputs inputs = list->sheetInputs();
  EXPECT_TRUE(inputs.embedded);
  EXPECT_EQ(inputs.locations.size(), 2u);
  EXPECT_EQ(inputs.selectedCountryCode, "DE");
  EXPECT_EQ(inputs.savedLocations, store.saved);
}

TEST_F(ListModelTest, UnreadableFavouritesLeaveTheListUsable) {
  // The type matters: a std::logic_error would not be swallowed here but would end the load as a
  // programming error.
  store.savedReads.failure = std::make_exception_ptr(std::runtime_error("broken document"));
  auto list = started(store.args());
  EXPECT_EQ(list->display(), Display::sheet);
  EXPECT_FALSE(list->savedLocations());
  EXPECT_FALSE(list->loadFailed());
}

// The load can break at its first or its second read. Both must end in the same notice, and the
// retry must recover from both.
TEST_F(ListModelTest, FailedLoadShowsTheBannerAndRetryShowsTheSpinnerThenTheList) {
  struct Case {
    const char* name;
    bool catalogFails;
  };
  for (const Case c : {Case{"catalog", true}, Case{"selection", false}}) {
    SCOPED_TRACE(c.name);
    // Assigning in place resets answers and log but keeps the address, so the reference taken next
    // points into the fresh store.
    store = FakeStore{};
    auto& failing = c.catalogFails ? store.catalogs.failure : store.selections.failure;
    failing = std::make_exception_ptr(std::runtime_error("offline"));
    auto list = started(store.args());
    EXPECT_EQ(list->display(), Display::loadFailed);

    failing = nullptr;
    // Holds the retry at the catalog. The check after load() comes before the loop runs, because
    // the failure flag is cleared at the very start of the call.
    store.catalogs.hold = true;
    list->load();
    EXPECT_EQ(list->display(), Display::loading) << "the retry returns to the spinner";
    loop.runUntilIdle();
    store.catalogs.take().complete(store.catalog);
    loop.runUntilIdle();
    EXPECT_EQ(list->display(), Display::sheet);
  }
}

// Covers two endings during the catalog read: the list is disposed, or the session check starts to
// refuse. Neither may count as a failed load or report a loaded catalog.
TEST_F(ListModelTest, LeavingOrASessionChangeWhileLoadingEndsWithoutFailure) {
  store.catalogs.hold = true;
  auto list = ManagedLocationListModel::create(store.args());
  int changes = 0;
  list->addListener([&] { ++changes; });
  list->start();
  loop.runUntilIdle();
  // The start itself already notified, so the count is taken here and compared after the late
  // answer.
  const int before = changes;
  list->dispose();
  store.catalogs.take().complete(store.catalog);
  loop.runUntilIdle();
  EXPECT_EQ(changes, before);
  EXPECT_FALSE(list->catalog());
  EXPECT_FALSE(list->loadFailed());
  EXPECT_EQ(store.catalogLoaded, 0);

  auto other = ManagedLocationListModel::create(store.args());
  other->start();
  loop.runUntilIdle();
  // The check before the read has passed; the one after it now throws. The list ends quietly and
  // stays at the spinner, since it has neither data nor a failure.
  store.sessionValid = false;
  store.catalogs.take().complete(store.catalog);
  loop.runUntilIdle();
  EXPECT_EQ(other->display(), Display::loading);
  EXPECT_FALSE(other->loadFailed());
  EXPECT_EQ(store.catalogLoaded, 0);
}

TEST_F(ListModelTest, OverlappingRereadsApplyOnlyTheNewest) {
  auto list = started(store.args("DE"));
  store.selections.hold = true;
  store.selection = selectionOf("NL");
  // DE to NL starts read 1, NL to FI starts read 2, and FI to FI starts none. The first load does
  // not count towards the generation, so it stands at 2.
  list->updateArgs(store.args("NL"));
  store.selection = selectionOf("FI");
  list->updateArgs(store.args("FI"));
  list->updateArgs(store.args("FI"));
  loop.runUntilIdle();
  ASSERT_EQ(store.selections.held.size(), 2u) << "an unchanged code reads nothing";
  EXPECT_EQ(list->selectionGeneration(), 2);

  auto first = store.selections.take();
  auto second = store.selections.take();
  // Answered in reverse: the newer read is applied, then the older one arrives with NL and is
  // dropped because its generation 1 is no longer current.
  second.complete(selectionOf("FI"));
  loop.runUntilIdle();
  first.complete(selectionOf("NL"));
  loop.runUntilIdle();
  EXPECT_EQ(list->selection(), selectionOf("FI"));

  // A failed re-read keeps what the list had.
  list->updateArgs(store.args("DE"));
  loop.runUntilIdle();
  // The change from FI to DE began a third read. Its error is swallowed, so the selection stays at
  // FI although the arguments now say DE.
  store.selections.take().completeError(std::make_exception_ptr(std::runtime_error("vault")));
  loop.runUntilIdle();
  EXPECT_EQ(list->selection(), selectionOf("FI"));
}

TEST_F(ListModelTest, CommitStoresAppliesAndRereads) {
  auto list = started(store.args());
  // Drops the entries of the first load, leaving just those of the commit.
  store.log.clear();
  // A third country appears after the load, which shows whether the commit fetches the catalog
  // anew.
  store.catalog =
      VpnCatalogSnapshot({server("de-1", "DE"), server("nl-1", "NL"), server("fi-1", "FI")});
  // Lower case on purpose: the log below shows that the catalog's spelling "NL" is what gets
  // stored.
  Future<void> committing = list->commit("nl");
  loop.runUntilIdle();
  EXPECT_FALSE(committing.hasError());
  // The first "selection" is the read of the previous choice, the last one the re-read after the
  // home applied the new one.
  EXPECT_EQ(store.log,
            (std::vector<std::string>{"selection", "catalog", "persist NL", "apply", "selection"}));
  ASSERT_EQ(store.applied.size(), 1u);
  EXPECT_EQ(store.applied[0].previous, selectionOf("DE"));
  EXPECT_EQ(store.applied[0].committed, selectionOf("NL"));
  ASSERT_TRUE(store.applied[0].location);
  EXPECT_EQ(store.applied[0].location->countryCode, "NL");
  EXPECT_EQ(list->previousSelection(), selectionOf("DE"));
  EXPECT_EQ(list->selection(), selectionOf("NL"));
  EXPECT_EQ(list->catalog()->locations().size(), 3u) << "the commit's fresh catalog is kept";
  // One report from the first load and one from the commit.
  EXPECT_EQ(store.catalogLoaded, 2);

  // "Automatic" stores no country and hands no location on.
  list->commit("");
  loop.runUntilIdle();
  EXPECT_EQ(store.applied.back().committed, selectionOf(std::nullopt));
  EXPECT_FALSE(store.applied.back().location);
}

TEST_F(ListModelTest, FailedHomeSideApplyStillRereadsBeforeTheSheetShowsTheFailure) {
  auto list = started(store.args());
  store.applies.failure = std::make_exception_ptr(std::runtime_error("reconnect failed"));
  // The home put the stored choice back.
  auto sheet = LocationPickerSheetModel::create(list->sheetInputs(),
                                                std::make_shared<l10n::AppLocalizationsEn>());
  store.log.clear();
  // The second location is NL, so this differs from the stored DE and leads to a save.
  sheet->selectLocation(list->catalog()->locations()[1]);
  loop.runUntilIdle();
  EXPECT_EQ(store.log,
            (std::vector<std::string>{"selection", "catalog", "persist NL", "apply", "selection"}));
  // The fake had persisted NL before the apply failed and does not put it back, so the re-read
  // finds NL.
  EXPECT_EQ(list->selection(), selectionOf("NL"));
  EXPECT_EQ(sheet->error(), "Couldn’t save your choice. Try again.");
  // The sheet model received its inputs once, with DE, and no widget passes newer ones on in this
  // test.
  EXPECT_EQ(sheet->pendingCountryCode(), "DE") << "the sheet returns to its stored input";
  EXPECT_FALSE(sheet->saving());
}

TEST_F(ListModelTest, CommitRefusedOrOvertakenFailsIntoTheSheet) {
  auto list = started(store.args());
  // FR is not in the fake catalog, so the commit is refused before the home hears of it.
  Future<void> gone = list->commit("FR");
  loop.runUntilIdle();
  EXPECT_THROW(gone.value(), ManagedLocationUnavailable);
  EXPECT_TRUE(store.applied.empty());

  // Reading the previous choice does not consult the session; the refusal comes from the check
  // handed to the commit flow, and it reaches the caller through the future.
  store.sessionValid = false;
  Future<void> overtaken = list->commit("NL");
  loop.runUntilIdle();
  EXPECT_THROW(overtaken.value(), VpnCatalogOperationCancelled);
  EXPECT_TRUE(store.applied.empty());
}

TEST_F(ListModelTest, SheetFavouriteActionsAreGuarded) {
  auto list = started(store.args());
  // Taken while the list is alive and used again after dispose(), as a picker holding old
  // callbacks would do.
  auto inputs = list->sheetInputs();
  Future<VpnSavedLocations> added = inputs.onSetFavorite("DE", true);
  loop.runUntilIdle();
  EXPECT_EQ(added.value().favorites, (std::vector<std::string>{"NL", "DE"}));

  list->dispose();
  // The check before the action fails, so the fake's setFavoriteCountry is not reached and the two
  // favourites NL and DE remain.
  Future<VpnSavedLocations> late = inputs.onSetFavorite("FI", true);
  loop.runUntilIdle();
  EXPECT_THROW(late.value(), VpnCatalogOperationCancelled);
  EXPECT_EQ(store.saved.favorites.size(), 2u) << "nothing written once the list is gone";
}

TEST_F(ListModelTest, SelectionOffIsPassedToTheSheet) {
  auto args = store.args();
  args.selectionEnabled = false;
  auto list = started(std::move(args));
  EXPECT_FALSE(list->sheetInputs().selectionEnabled);

  // A rebuild that changes nothing the sheet shows redraws nothing and reads nothing.
  int changes = 0;
  list->addListener([&] { ++changes; });
  // Same country and same shown inputs as the list already has, so neither a notification nor a
  // re-read is due.
  auto same = store.args();
  same.selectionEnabled = false;
  list->updateArgs(same);
  loop.runUntilIdle();
  EXPECT_EQ(changes, 0);
  // Turns selection on and leaves the country at DE: one notification for the shown change, and
  // none from a re-read.
  list->updateArgs(store.args());
  loop.runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(list->sheetInputs().selectionEnabled);
}

}  // namespace
}  // namespace clientcore::home
