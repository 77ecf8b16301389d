/*
 * Drives the picker flow on a fake event loop with a fake screen and an in-memory store, and
 * checks what was stored, what was handed over and how the flight ended. The fixture's open, save
 * and finish each act and then run the loop until idle, so a test reads settled futures on the
 * next line. FakeStore supplies the callbacks and counts their effects; tests change its fields
 * between steps to imitate a catalog or session that changes under an open sheet. The recovery
 * wrapper is tested separately at the end, without a screen.
 */
#include "client/src/features/home/location/managed_location_picker_flow.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/features/home/location/managed_location_picker_test_support.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::home {
namespace {

using base::async::Completer;
using base::async::FakeEventLoop;
using base::async::Future;
using testing_support::FakeScreen;
using vpn::VpnCatalogOperationCancelled;
using vpn::VpnCatalogServer;
using vpn::VpnCatalogSnapshot;
using vpn::VpnSavedLocations;
using vpn::VpnSelection;

VpnCatalogServer server(std::string id, std::string country, bool selectable = true) {
  VpnCatalogServer s;
  s.id = std::move(id);
  s.displayName = s.id;
  s.countryCode = std::move(country);
  s.protocols = {"xray.reality"};
  // A load of 100 percent is how these tests make a server's location unselectable.
  if (!selectable) s.loadPercent = 100;
  return s;
}

VpnCatalogSnapshot catalogOf(std::vector<VpnCatalogServer> servers) {
  return VpnCatalogSnapshot(std::move(servers));
}

// The catalog store as the flow sees it, with counters of what was written.
struct FakeStore {
  // Two selectable countries by default. loadCatalog copies this field on each call, so a test can
  // swap it after the sheet opens and the next save sees the new one.
  VpnCatalogSnapshot catalog = catalogOf({server("de-1", "DE"), server("nl-1", "NL")});
  VpnSelection selection;
  // Read at each ensureSession call, so turning it false takes effect in the middle of a flight.
  bool sessionValid = true;
  bool failSavedLocations = false;
  int loads = 0;
  int catalogLoadedCalls = 0;
  // Keeps each stored value in order; an empty optional stands for "Automatic", which differs from
  // no entry at all.
  std::vector<std::optional<std::string>> persisted;
  struct Handed {
    std::optional<std::string> countryCode;
    std::optional<vpn::VpnCatalogLocation> location;
    vpn::VpnTransportMode mode;
  };
  std::vector<Handed> handed;

  ManagedLocationPickerCallbacks callbacks() {
    ManagedLocationPickerCallbacks cb;
    // The callbacks capture this store by pointer, so it must outlive the flights that use them.
    // TearDown ends open flights for that reason too.
    cb.ensureSession = [this] {
      if (!sessionValid) throw VpnCatalogOperationCancelled();
    };
    cb.loadCatalog = [this] {
      ++loads;
      return Future<VpnCatalogSnapshot>::ready(catalog);
    };
    cb.onCatalogLoaded = [this] { ++catalogLoadedCalls; };
    cb.restoreSelection = [this] { return Future<VpnSelection>::ready(selection); };
    cb.restoreSavedLocations = [this] {
      if (failSavedLocations) {
        // A runtime_error, not a logic_error: the flow absorbs the first kind here and would pass
        // the second on.
        return Future<VpnSavedLocations>::failed(
            std::make_exception_ptr(std::runtime_error("broken document")));
      }
      return Future<VpnSavedLocations>::ready(VpnSavedLocations{{"DE"}, {}});
    };
    cb.clearSavedLocations = [] { return Future<VpnSavedLocations>::ready(VpnSavedLocations{}); };
    cb.setFavoriteCountry = [](std::string code, bool) {
      return Future<VpnSavedLocations>::ready(VpnSavedLocations{{code}, {}});
    };
    cb.persistCountrySelection = [this](std::optional<std::string> code) {
      persisted.push_back(code);
      // The changed selection is also what the flow receives back, so the country and preference
      // later handed over come from here and not from the tapped text.
      selection.countryCode = code;
      selection.serverId.reset();
      return Future<VpnSelection>::ready(selection);
    };
    cb.onSelectionCommitted = [this](std::optional<std::string> code,
                                     std::optional<vpn::VpnCatalogLocation> location,
                                     vpn::VpnTransportMode mode) {
      handed.push_back({std::move(code), std::move(location), mode});
      return Future<void>::ready();
    };
    cb.automaticChoiceLabel = "Germany";
    return cb;
  }
};

class PickerFlowTest : public ::testing::Test {
 protected:
  FakeEventLoop loop;
  // Refused saves fail a future the test reads afterwards.
  base::async::ScopedUncaughtErrorHandler quiet{[](std::exception_ptr) {}};
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  FakeStore store;

  // A suspended flight would otherwise outlive the test.
  void TearDown() override {
    // Null once a test has released the screen itself; such a test has to finish its flight on its
    // own.
    if (screen == nullptr) return;
    for (auto& closer : screen->closers) {
      // A dismissal lets the waiting flight run to its end and remove its table entry.
      if (!closer.isCompleted()) closer.complete(std::nullopt);
    }
    loop.runUntilIdle();
  }

  // Starts a flight and turns the loop until its sheet is up.
  Future<void> open() {
    Future<void> flight = showManagedLocationPicker(screen, store.callbacks());
    loop.runUntilIdle();
    return flight;
  }
  Future<void> save(std::string code) {
    // Takes the newest sheet, so a test that opens several flights in turn acts on the current
    // one. The future is returned even when failed, for the test to inspect.
    Future<void> saving = screen->sheets.back()->save(std::move(code));
    loop.runUntilIdle();
    return saving;
  }
  void finish(std::optional<std::string> result) {
    // Closing alone only completes the sheet's future; the flight does its hand-over and cleanup
    // when the loop runs.
    screen->close(std::move(result));
    loop.runUntilIdle();
  }
};

TEST_F(PickerFlowTest, TwoRequestsOpenOneSheetAndBothEndWithIt) {
  Future<void> first = open();
  // Passes a second set of callbacks, yet the load counters below stay at 1 because joining a
  // flight does not use them.
  Future<void> second = showManagedLocationPicker(screen, store.callbacks());
  loop.runUntilIdle();
  EXPECT_EQ(first, second);
  ASSERT_EQ(screen->sheets.size(), 1u);
  EXPECT_EQ(store.loads, 1);
  EXPECT_EQ(store.catalogLoadedCalls, 1);
  EXPECT_EQ(screen->sheets[0]->automaticChoiceLabel, "Germany");
  ASSERT_TRUE(screen->sheets[0]->savedLocations.has_value());

  finish(std::nullopt);
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(first.hasError());
  // Over: the screen may open a new sheet.
  Future<void> third = open();
  // Completion removed the old entry, so the same screen gets a different future and a second
  // sheet instead of the finished flight.
  EXPECT_NE(third, first);
  EXPECT_EQ(screen->sheets.size(), 2u);
}

TEST_F(PickerFlowTest, DismissalStoresAndHandsOverNothing) {
  Future<void> flight = open();
  finish(std::nullopt);
  EXPECT_TRUE(flight.isDone());
  // The default selection has no country, so the check is on the recorded writes, where even
  // storing "Automatic" would show.
  EXPECT_TRUE(store.persisted.empty());
  EXPECT_TRUE(store.handed.empty());
}

TEST_F(PickerFlowTest, CountryChoiceIsStoredThenHandedOverWithTransportByPreference) {
  struct Case {
    vpn::VpnProtocolPreference preference;
    vpn::VpnTransportMode mode;
  };
  const Case cases[] = {{vpn::VpnProtocolPreference::automatic, vpn::VpnTransportMode::stable},
                        {vpn::VpnProtocolPreference::stable, vpn::VpnTransportMode::stable},
                        {vpn::VpnProtocolPreference::fast, vpn::VpnTransportMode::fast}};
  for (const auto& c : cases) {
    SCOPED_TRACE(vpn::toString(c.preference));
    // Only handed is cleared between cases. persisted grows by one entry each round, which is why
    // its last element is checked.
    store.handed.clear();
    store.selection.protocolPreference = c.preference;
    Future<void> flight = open();
    // Untidy on purpose: " nl " must reach storage as "NL", trimmed and in upper case.
    Future<void> saving = save(" nl ");
    EXPECT_FALSE(saving.hasError());
    ASSERT_FALSE(store.persisted.empty());
    EXPECT_EQ(store.persisted.back(), "NL");
    // Handed over only when the sheet closes with its result.
    EXPECT_TRUE(store.handed.empty());
    finish("NL");
    ASSERT_EQ(store.handed.size(), 1u);
    EXPECT_EQ(store.handed[0].countryCode, "NL");
    ASSERT_TRUE(store.handed[0].location.has_value());
    EXPECT_EQ(store.handed[0].location->countryCode, "NL");
    EXPECT_EQ(store.handed[0].mode, c.mode);
    EXPECT_TRUE(flight.isDone());
  }
}

TEST_F(PickerFlowTest, AutomaticStoresNoCountry) {
  // Starts from a stored country, so the test shows "Automatic" replacing DE with nothing and not
  // merely leaving an empty selection empty.
  store.selection.countryCode = "DE";
  open();
  EXPECT_EQ(screen->sheets[0]->selectedCountryCode, "DE");
  save("");
  finish("");
  ASSERT_EQ(store.persisted.size(), 1u);
  EXPECT_EQ(store.persisted[0], std::nullopt);
  ASSERT_EQ(store.handed.size(), 1u);
  EXPECT_EQ(store.handed[0].countryCode, std::nullopt);
  // No location goes along with "Automatic", even though the catalog has selectable ones.
  EXPECT_EQ(store.handed[0].location, std::nullopt);
}

TEST_F(PickerFlowTest, ChoiceTurnedUnavailableIsRefusedAndTheSheetRedrawsFromTheFreshCatalog) {
  open();
  auto holder = screen->sheets[0]->catalog;
  int redraws = 0;
  holder->addListener([&] { ++redraws; });
  // The sheet opened with NL selectable; the save loads this version, in which NL is full.
  store.catalog = catalogOf({server("de-1", "DE"), server("nl-1", "NL", /*selectable=*/false)});
  Future<void> saving = save("NL");
  ASSERT_TRUE(saving.hasError());
  EXPECT_THROW(std::rethrow_exception(saving.error()), ManagedLocationUnavailable);
  // One redraw although the save failed: the fresh catalog is published before the choice is
  // refused.
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(holder->value(), store.catalog);
  EXPECT_TRUE(store.persisted.empty());
  // Still open: another choice goes through.
  EXPECT_FALSE(save("DE").hasError());
  EXPECT_EQ(store.persisted.size(), 1u);
}

TEST_F(PickerFlowTest, RefusedChoicesStoreNothing) {
  struct Case {
    std::string name;
    VpnCatalogSnapshot catalog;
    std::string code;
  };
  // Each case reaches the refusal by another way: no selectable location, no matching country, a
  // blank code that is neither "Automatic" nor a country, or no locations at all.
  const Case cases[] = {
      {"nothing selectable refuses a country", catalogOf({server("de-1", "DE", false)}), "DE"},
      {"nothing selectable refuses automatic", catalogOf({server("de-1", "DE", false)}), ""},
      {"unknown country", catalogOf({server("de-1", "DE")}), "FR"},
      {"blank code", catalogOf({server("de-1", "DE")}), "   "},
      {"empty catalog refuses automatic", catalogOf({}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sheet opens on a usable catalog and the case's own is swapped in afterwards, so the
    // refusal comes from the reload during the save.
    store.catalog = catalogOf({server("de-1", "DE")});
    open();
    store.catalog = c.catalog;
    Future<void> saving = save(c.code);
    ASSERT_TRUE(saving.hasError());
    EXPECT_THROW(std::rethrow_exception(saving.error()), ManagedLocationUnavailable);
    EXPECT_TRUE(store.persisted.empty());
    // Closes with a result although nothing was committed, which must hand over nothing. It also
    // ends the flight, so the next case opens a new sheet.
    finish("x");
    EXPECT_TRUE(store.handed.empty());
  }
}

TEST_F(PickerFlowTest, SessionChangeWhileOpenCancelsEverySheetActionAndTheHandOver) {
  open();
  // The sheet is already up, so the change is noticed by the check at the start of each action,
  // before the store is touched.
  store.sessionValid = false;
  const auto sheet = screen->sheets[0];
  Future<void> saving = save("DE");
  ASSERT_TRUE(saving.hasError());
  EXPECT_THROW(std::rethrow_exception(saving.error()), VpnCatalogOperationCancelled);
  Future<VpnSavedLocations> favorite = sheet->setFavorite("DE", true);
  loop.runUntilIdle();
  EXPECT_THROW(std::rethrow_exception(favorite.error()), VpnCatalogOperationCancelled);
  EXPECT_TRUE(store.persisted.empty());
}

TEST_F(PickerFlowTest, SessionChangeBetweenCommitAndCloseEndsTheFlightWithCancellation) {
  Future<void> flight = open();
  save("DE");
  // The country is already stored at this point; only the hand-over is still to come. Closing with
  // a result runs the session check again, and its exception becomes the flight's error.
  store.sessionValid = false;
  finish("DE");
  ASSERT_TRUE(flight.hasError());
  EXPECT_THROW(std::rethrow_exception(flight.error()), VpnCatalogOperationCancelled);
  EXPECT_TRUE(store.handed.empty());
}

TEST_F(PickerFlowTest, ActionsAfterTheSheetClosedAreCancelled) {
  open();
  // Holding the sheet past its flight imitates a late tap; its actions hold the flight's state
  // weakly and so cannot revive it.
  const auto sheet = screen->sheets[0];
  finish(std::nullopt);
  // The holder outlives the flight through the sheet, but disposed.
  EXPECT_TRUE(sheet->catalog->disposed());
  Future<VpnSavedLocations> reload = sheet->reloadSavedLocations();
  Future<void> saving = sheet->save("DE");
  loop.runUntilIdle();
  EXPECT_THROW(std::rethrow_exception(reload.error()), VpnCatalogOperationCancelled);
  EXPECT_THROW(std::rethrow_exception(saving.error()), VpnCatalogOperationCancelled);
  EXPECT_TRUE(store.persisted.empty());
}

TEST_F(PickerFlowTest, UnreadableSavedLocationsStillOpenTheSheet) {
  store.failSavedLocations = true;
  open();
  ASSERT_EQ(screen->sheets.size(), 1u);
  // Absent rather than empty, so the sheet can tell a failed read from a user without saved
  // locations.
  EXPECT_FALSE(screen->sheets[0]->savedLocations.has_value());
}

TEST_F(PickerFlowTest, UnmountedScreenEndsQuietlyAndSkipsTheHandOver) {
  // Unmounted before the start: the flight ends at its first check, with no sheet and no error.
  screen->isMounted = false;
  Future<void> early = open();
  EXPECT_TRUE(early.isDone());
  EXPECT_FALSE(early.hasError());
  EXPECT_TRUE(screen->sheets.empty());

  screen->isMounted = true;
  Future<void> flight = open();
  save("DE");
  // Unmounted after the save: the stored country remains, yet the hand-over is skipped and the
  // flight still ends without an error.
  screen->isMounted = false;
  finish("DE");
  EXPECT_FALSE(flight.hasError());
  EXPECT_EQ(store.persisted.size(), 1u);
  EXPECT_TRUE(store.handed.empty());
}

TEST_F(PickerFlowTest, TheTableDoesNotKeepAScreenAlive) {
  open();
  std::weak_ptr<FakeScreen> weak = screen;
  // Copied out because the screen's own list goes away with it, and the flight still waits on this
  // completion.
  auto closer = screen->closers.back();
  screen.reset();
  // Checked while the flight is still suspended on the open sheet, so neither the table nor the
  // flight can be holding a strong reference.
  EXPECT_TRUE(weak.expired());
  // TearDown returns early without a screen, so the flight is ended here.
  closer.complete(std::nullopt);
  loop.runUntilIdle();
}

TEST_F(PickerFlowTest, FailedCatalogLoadEndsTheFlightBeforeAnySheet) {
  auto cb = store.callbacks();
  cb.loadCatalog = [] {
    // Unlike unreadable saved locations, a failed catalog load has no fallback: the error becomes
    // the flight's own.
    return Future<VpnCatalogSnapshot>::failed(std::make_exception_ptr(std::runtime_error("x")));
  };
  Future<void> flight = showManagedLocationPicker(screen, cb);
  loop.runUntilIdle();
  EXPECT_TRUE(flight.hasError());
  EXPECT_TRUE(screen->sheets.empty());
}

TEST(ManagedLocationRecoveryTest, ExceptionsAreReportedOnceProgrammingErrorsPassThrough) {
  FakeEventLoop loop;
  base::async::ScopedUncaughtErrorHandler quiet{[](std::exception_ptr) {}};
  std::vector<std::string> reports;
  auto onFailure = [&](std::exception_ptr e) {
    try {
      // Rethrowing is the way to read the message out of an exception_ptr.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reports.push_back(ex.what());
    }
    return Future<void>::ready();
  };
  Future<void> failing = runManagedLocationRecovery(
      [] { return Future<void>::failed(std::make_exception_ptr(std::runtime_error("gone"))); },
      onFailure);
  loop.runUntilIdle();
  EXPECT_TRUE(failing.isDone());
  // The failure went to the report, so the wrapper's own future completes normally.
  EXPECT_FALSE(failing.hasError());
  EXPECT_EQ(reports, std::vector<std::string>{"gone"});

  Future<void> bug = runManagedLocationRecovery(
      [] { return Future<void>::failed(std::make_exception_ptr(base::async::StateError("bug"))); },
      onFailure);
  loop.runUntilIdle();
  ASSERT_TRUE(bug.hasError());
  // StateError takes the std::logic_error path: it comes back to the caller, and the report count
  // stays at 1.
  EXPECT_THROW(std::rethrow_exception(bug.error()), base::async::StateError);
  EXPECT_EQ(reports.size(), 1u);

  Future<void> fine = runManagedLocationRecovery([] { return Future<void>::ready(); }, onFailure);
  loop.runUntilIdle();
  EXPECT_FALSE(fine.hasError());
  // Still the one report from the first action; success does not call onFailure.
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace clientcore::home
