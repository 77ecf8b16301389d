/*
 * Drives the home page's location changes against a scripted host and checks what they leave
 * behind: the offer to the view model, the private server, the stored selection, the preferred
 * country and the in-flight flag. The changes are asynchronous, so a test sets up the host, starts
 * a change and turns the fake loop until it ends. Applying a choice leaves private server mode
 * first, then restores it and the old selection if the choice does not stick. The quick location,
 * desktop list and picker entries turn a failure into a snack bar and end with the flag cleared.
 */
#include "client/src/features/home/route/home_location_changes.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/features/home/route/home_route_test_support.h"

namespace clientcore::home {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using testing_support::FakeHost;
using Offer = FakeHost::Offer;

vpn::VpnCatalogSnapshot catalogWith(std::string id, std::string country) {
  vpn::VpnCatalogServer s;
  s.id = std::move(id);
  // Copied from s.id because id has just been moved from and its content can no longer be relied
  // on.
  s.displayName = s.id;
  s.countryCode = std::move(country);
  s.protocols = {"xray.reality"};
  return vpn::VpnCatalogSnapshot({s});
}

// The host starts in private server mode over a stored NL selection, so a rollback (p1 and NL are
// back) can be told from a change that went through.
class LocationChangesTest : public ::testing::Test {
 protected:
  LocationChangesTest() {
    host->privateServerId = "p1";
    host->selection = vpn::VpnSelection{"NL", "nl-3", vpn::VpnProtocolPreference::fast};
  }

  // Runs the change to its end; the failure it ended with, if any.
  std::exception_ptr settle(Future<void> change) {
    // The change advances as the loop turns. If the loop goes idle with the future still pending,
    // the change waits for something the test did not supply, and the next expectation reports it.
    loop.runUntilIdle();
    EXPECT_TRUE(change.isDone());
    return change.error();
  }

  FakeEventLoop loop;
  base::async::ScopedUncaughtErrorHandler quiet{[](std::exception_ptr) {}};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<HomeRouteLocationState> state = std::make_shared<HomeRouteLocationState>();
};

TEST_F(LocationChangesTest, AutomaticLeavesPrivateServerModeAndPassesNothing) {
  const auto previous = host->selection;
  host->selection.countryCode.reset();  // what the picker flow wrote
  EXPECT_EQ(settle(applyHomeLocationSelection(host, state, std::nullopt, std::nullopt, previous)),
            nullptr);
  EXPECT_EQ(host->privateServerId, std::nullopt);
  // One invalidation for leaving the private server; a rollback would add a second, as in the
  // refused case.
  EXPECT_EQ(host->privateServerInvalidations, 1);
  EXPECT_EQ(host->offered, (std::vector<Offer>{{std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(host->selection.countryCode, std::nullopt);
  EXPECT_EQ(state->preferredCountryCode, std::nullopt);
}

TEST_F(LocationChangesTest, KnownLocationIsNamedInTheCurrentLanguage) {
  host->russian = true;
  const auto location = catalogWith("de-1", "DE").locationForCountryCode("DE");
  settle(applyHomeLocationSelection(host, state, "DE", location, host->selection));
  EXPECT_EQ(host->offered, (std::vector<Offer>{{"DE", "Германия", "Подберём локацию сами"}}));
  EXPECT_EQ(state->preferredCountryCode, "DE");
}

TEST_F(LocationChangesTest, RefusedChoiceRestoresPrivateServerAndStoredSelection) {
  const auto previous = host->selection;
  // A refusal is not an error: the view model does not keep the choice, so the rollback runs but
  // the future ends without a failure.
  host->viewModelKeeps = false;
  host->selection.countryCode = "DE";
  EXPECT_EQ(settle(applyHomeLocationSelection(host, state, "DE", std::nullopt, previous)), nullptr);
  EXPECT_EQ(host->privateServerId, "p1");
  EXPECT_EQ(host->privateServerInvalidations, 2);
  EXPECT_EQ(host->selection, previous);
  // Comes from the restored NL selection, not from the DE that was asked for.
  EXPECT_EQ(state->preferredCountryCode, "NL");
}

TEST_F(LocationChangesTest, FailingViewModelRollsBackThenPassesTheFailureOn) {
  const auto previous = host->selection;
  host->viewModelThrows = true;
  // The rollback runs before the error is passed on, so a caller that sees the failure finds p1
  // and the old selection already back.
  auto failure = settle(applyHomeLocationSelection(host, state, "DE", std::nullopt, previous));
  ASSERT_NE(failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
  EXPECT_EQ(host->privateServerId, "p1");
  EXPECT_EQ(host->selection, previous);
}

TEST_F(LocationChangesTest, FailingRollbackWriteFollowsTheStoreAndReportsTheWrite) {
  host->viewModelKeeps = false;
  host->persistSelectionFails = true;
  // Three countries tell the sources apart: PL is stored, DE is asked for and NL is the selection
  // to go back to. Writing NL fails, so the store still holds PL and the preferred country has to
  // match it.
  host->selection.countryCode = "PL";
  auto failure = settle(applyHomeLocationSelection(host, state, "DE", std::nullopt,
                                                   vpn::VpnSelection{"NL", std::nullopt, {}}));
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_EQ(state->preferredCountryCode, "PL");
}

TEST_F(LocationChangesTest, PageGoneAfterDeselectingRollsBackWithoutAskingTheViewModel) {
  const auto previous = host->selection;
  host->isMounted = false;
  settle(applyHomeLocationSelection(host, state, "DE", std::nullopt, previous));
  EXPECT_TRUE(host->offered.empty());
  EXPECT_EQ(host->privateServerId, "p1");
  // Neither leaving p1 nor returning to it counts an invalidation while the page is unmounted.
  EXPECT_EQ(host->privateServerInvalidations, 0);
  EXPECT_EQ(host->selection, previous);
}

TEST_F(LocationChangesTest, QuickLocationStoresAndAppliesUnknownCountriesAsUnavailable) {
  host->cachedCatalog = catalogWith("de-1", "DE");
  // The cached catalog holds DE and no FR. The choice is still stored and offered, with a text
  // saying it is unavailable, and this does not count as a failure.
  Future<void> change = selectHomeQuickLocation(host, state, "FR");
  loop.runUntilIdle();
  EXPECT_FALSE(change.hasError());
  EXPECT_EQ(host->offered,
            (std::vector<Offer>{{"FR", "Unavailable",
                                 "Your saved location is unavailable. Choose another or use "
                                 "Automatic."}}));
  EXPECT_EQ(host->selection.countryCode, "FR");
  EXPECT_FALSE(state->locationChangeInFlight);
  EXPECT_TRUE(host->snackBars.empty());

  // The service catalog goes before the cache.
  host->offered.clear();
  // The cached catalog still lacks FR, so a name other than Unavailable shows that the service
  // catalog was used. The name expected for this country is the code itself.
  host->serviceCatalog = catalogWith("fr-1", "FR");
  settle(selectHomeQuickLocation(host, state, "FR"));
  ASSERT_EQ(host->offered.size(), 1u);
  EXPECT_EQ(host->offered[0].name, "FR");
}

TEST_F(LocationChangesTest, QuickLocationFailureIsReportedOnceAndClearsTheFlag) {
  host->viewModelThrows = true;
  Future<void> change = selectHomeQuickLocation(host, state, "DE");
  // The failure ends in the snack bar, so the future completes without an error and the caller has
  // nothing left to report.
  EXPECT_EQ(settle(change), nullptr);
  EXPECT_EQ(host->snackBars, std::vector<std::string>{"Couldn’t change location. Try again."});
  EXPECT_EQ(host->lastDuration, kDefaultSnackBarDuration);
  EXPECT_FALSE(state->locationChangeInFlight);

  host->isMounted = false;
  settle(reportHomeLocationChangeFailure(host, std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_EQ(host->snackBars.size(), 1u);
}

TEST_F(LocationChangesTest, DesktopListChoiceAppliesOrReportsAndAlwaysClearsTheFlag) {
  const auto previous = host->selection;
  const auto location = catalogWith("de-1", "DE").locationForCountryCode("DE");
  settle(applyHomeDesktopListChoice(host, state, vpn::VpnSelection{"DE", std::nullopt, {}},
                                    location, previous));
  EXPECT_EQ(host->offered.size(), 1u);
  EXPECT_FALSE(state->locationChangeInFlight);

  // The same choice again, now failing. The single snack bar counted below also shows that the
  // successful round reported nothing.
  host->viewModelThrows = true;
  EXPECT_EQ(settle(applyHomeDesktopListChoice(host, state, vpn::VpnSelection{"DE", {}, {}},
                                              location, previous)),
            nullptr);
  EXPECT_EQ(host->snackBars.size(), 1u);
  EXPECT_EQ(host->selection, previous);
  EXPECT_FALSE(state->locationChangeInFlight);
}

TEST_F(LocationChangesTest, PickerSignedOutReportsAndOpensNoSheet) {
  host->signedIn = false;
  EXPECT_EQ(settle(openHomeLocationPicker(host, state, std::nullopt)), nullptr);
  EXPECT_TRUE(host->screen->sheets.empty());
  EXPECT_EQ(host->snackBars, std::vector<std::string>{"Couldn’t change location. Try again."});
  EXPECT_FALSE(state->locationChangeInFlight);
}

TEST_F(LocationChangesTest, PickerAppliesTheCommittedChoiceBeforeItEnds) {
  host->serviceCatalog = catalogWith("de-1", "DE");
  Future<void> picking = openHomeLocationPicker(host, state, "Germany");
  // The picker stays pending while its sheet is open, so the loop is turned by hand here; settle
  // would expect a finished future.
  loop.runUntilIdle();
  ASSERT_EQ(host->screen->sheets.size(), 1u);
  EXPECT_EQ(host->screen->sheets[0]->automaticChoiceLabel, "Germany");
  EXPECT_TRUE(state->locationChangeInFlight);

  // The lower-case code comes out as DE in the offer and in the stored selection.
  Future<void> saving = host->screen->sheets[0]->save("de");
  loop.runUntilIdle();
  EXPECT_FALSE(saving.hasError());
  host->screen->close("DE");
  EXPECT_EQ(settle(picking), nullptr);
  EXPECT_EQ(host->offered, (std::vector<Offer>{{"DE", "Germany", "We pick the location for you"}}));
  EXPECT_EQ(host->privateServerId, std::nullopt);
  EXPECT_EQ(host->selection.countryCode, "DE");
  EXPECT_EQ(host->savedUpdates.size(), 1u);
  EXPECT_FALSE(state->locationChangeInFlight);
}

TEST_F(LocationChangesTest, PickerRefusedChoiceRestoresPrivateServerAndSelection) {
  const auto previous = host->selection;
  host->serviceCatalog = catalogWith("de-1", "DE");
  host->viewModelKeeps = false;
  Future<void> picking = openHomeLocationPicker(host, state, std::nullopt);
  loop.runUntilIdle();
  host->screen->sheets[0]->save("DE");
  loop.runUntilIdle();
  host->screen->close("DE");
  EXPECT_EQ(settle(picking), nullptr);
  EXPECT_EQ(host->privateServerId, "p1");
  EXPECT_EQ(host->selection, previous);
  // The refusal shows as a rollback alone; nothing failed, so there is no message.
  EXPECT_TRUE(host->snackBars.empty());
}

}  // namespace
}  // namespace clientcore::home

namespace clientcore::home {
namespace {

TEST_F(LocationChangesTest, DesktopListArgsFollowTheSessionAndTheViewModel) {
  HomeViewModelArgs vmArgs;
  vmArgs.productContract =
      product_truth::CompiledClientProductContract::fromBuild("direct", "linux");
  auto vm = HomeViewModel::create(std::move(vmArgs));
  ASSERT_TRUE(vm->supportsLocationChoice());
  vm->updatePreferredLocation("Germany", std::nullopt, "DE");

  auto args = homeDesktopLocationListArgs(host, state, *vm);
  EXPECT_EQ(args.identityKey, "session-1");
  // Taken from the view model, which was set to DE above; the host's stored selection still says
  // NL.
  EXPECT_EQ(args.selectedCountryCode, "DE");
  EXPECT_TRUE(args.selectionEnabled);
  EXPECT_EQ(args.store.automaticChoiceLabel, vm->automaticChoiceLabel());
  // The store has no commit callback of its own; a committed choice goes through
  // args.onSelectionCommitted, called below.
  EXPECT_FALSE(args.store.onSelectionCommitted);
  ASSERT_TRUE(args.store.loadCatalog);

  // A committed choice is applied under the change flag, which is cleared afterwards.
  bool flagWhileApplying = false;
  host->viewModelKeeps = true;
  auto applying = args.onSelectionCommitted(vpn::VpnSelection{"DE", std::nullopt, {}}, std::nullopt,
                                            host->selection);
  // Read before the loop turns, which shows that the flag goes up within the call and not on a
  // later turn.
  flagWhileApplying = state->locationChangeInFlight;
  EXPECT_EQ(settle(applying), nullptr);
  EXPECT_TRUE(flagWhileApplying);
  EXPECT_FALSE(state->locationChangeInFlight);
  ASSERT_EQ(host->offered.size(), 1u);
  EXPECT_EQ(host->offered[0].countryCode, "DE");

  // No choice while connecting, none without a session.
  tunnel::TunnelSnapshot handshaking = tunnel::idleTunnelSnapshot();
  handshaking.phase = tunnel::TunnelPhase::handshaking;
  vm->updateSnapshot(handshaking);
  host->sessionId.reset();
  // The arguments hold values from the moment they are built, so they are built again after the
  // phase and the session have changed.
  args = homeDesktopLocationListArgs(host, state, *vm);
  EXPECT_FALSE(args.selectionEnabled);
  EXPECT_EQ(args.identityKey, std::nullopt);

  // A build without location choice offers none.
  auto plain = HomeViewModel::create(HomeViewModelArgs{});
  EXPECT_FALSE(homeDesktopLocationListArgs(host, state, *plain).selectionEnabled);
  vm->dispose();
  plain->dispose();
}

}  // namespace
}  // namespace clientcore::home
