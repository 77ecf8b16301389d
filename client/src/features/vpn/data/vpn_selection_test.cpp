/*
 * Checks how the catalog repository restores and saves the user's connect choice, comparing both
 * the selection a call returns and the keys it leaves in an in-memory vault. The larger tests are
 * tables: a row seeds the vault, runs one repository call through the fixture's settle, and states
 * the whole result expected. The fixture is made inside the loop, so one row's keys do not reach
 * the next. Other tests cover a clean read, work cancelled while queued, and the normalisers on
 * their own.
 */
#include "client/src/features/vpn/data/vpn_selection.h"

#include <gtest/gtest.h>

#include "client/src/features/vpn/data/vpn_catalog_test_support.h"

namespace clientcore::vpn {
namespace {

using secure_storage::fakes::InMemorySecureVault;
using testing_support::CatalogFixture;
using testing_support::failureText;
using Op = InMemorySecureVault::Op;
using Stored = std::map<std::string, std::string>;

// The selection keys as the vault holds them.
Stored selectionKeys(const InMemorySecureVault& vault) {
  Stored out;
  // The older protocol key and the migration marker are read too, so a test notices when either is
  // left behind or lost.
  for (const char* key : {kSelectedCountryCodeKey, kSelectedServerIdKey, kSelectedTransportModeKey,
                          kSelectedProtocolKey, kProtocolPreferenceMigratedKey}) {
    // A key the vault does not hold gets no entry, so comparing the map with an expected one also
    // proves deletions.
    if (auto v = vault.value(key)) out[key] = *v;
  }
  return out;
}

// Restoring must both return the repaired selection and write the repair back: a stored " de "
// comes back as "DE" and is "DE" in the vault afterwards.
TEST(VpnSelectionTest, RestoreMigratesAndRepairs) {
  // One character over the limit of 16, so the country normalises to none, and the server goes
  // with it.
  const std::string longCountry(17, 'A');
  struct Case {
    const char* name;
    Stored stored;
    VpnSelection want;
    // The full state of the selection keys afterwards, not a list of changes: a key missing here
    // must be gone from the vault.
    Stored after;
  };
  // Without the marker, a stored "fast" is kept, "stable" turns into automatic, and the older
  // protocol counts only when no transport mode is stored. With the marker, "stable" is honoured
  // and the older key is deleted unread into the result. Matching is exact, so "Fast" falls back
  // to automatic.
  const Case cases[] = {
      {"older amneziawg before the migration",
       {{kSelectedProtocolKey, "amneziawg"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::fast},
       {{kSelectedTransportModeKey, "fast"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"older xray before the migration",
       {{kSelectedProtocolKey, "xray.reality"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::automatic},
       {{kSelectedTransportModeKey, "automatic"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"stable before the migration reads as automatic",
       {{kSelectedTransportModeKey, "stable"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::automatic},
       {{kSelectedTransportModeKey, "automatic"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"fast before the migration wins over an older protocol",
       {{kSelectedTransportModeKey, "fast"}, {kSelectedProtocolKey, "xray.reality"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::fast},
       {{kSelectedTransportModeKey, "fast"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"stable after the migration stays",
       {{kSelectedTransportModeKey, "stable"}, {kProtocolPreferenceMigratedKey, "1"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::stable},
       {{kSelectedTransportModeKey, "stable"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"capital letter after the migration",
       {{kSelectedTransportModeKey, "Fast"}, {kProtocolPreferenceMigratedKey, "1"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::automatic},
       {{kSelectedTransportModeKey, "automatic"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"older key after the migration is only deleted",
       {{kSelectedTransportModeKey, "stable"},
        {kSelectedProtocolKey, "amneziawg"},
        {kProtocolPreferenceMigratedKey, "1"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::stable},
       {{kSelectedTransportModeKey, "stable"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"country in lower case with blanks",
       {{kSelectedCountryCodeKey, " de "},
        {kSelectedServerIdKey, "de-1"},
        {kSelectedTransportModeKey, "fast"},
        {kProtocolPreferenceMigratedKey, "1"}},
       {"DE", "de-1", VpnProtocolPreference::fast},
       {{kSelectedCountryCodeKey, "DE"},
        {kSelectedServerIdKey, "de-1"},
        {kSelectedTransportModeKey, "fast"},
        {kProtocolPreferenceMigratedKey, "1"}}},
      {"country of 17 takes the server along",
       {{kSelectedCountryCodeKey, longCountry},
        {kSelectedServerIdKey, "de-1"},
        {kProtocolPreferenceMigratedKey, "1"},
        {kSelectedTransportModeKey, "automatic"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::automatic},
       {{kSelectedTransportModeKey, "automatic"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"server with an inner line feed",
       {{kSelectedCountryCodeKey, "DE"},
        {kSelectedServerIdKey, "de\n1"},
        {kProtocolPreferenceMigratedKey, "1"},
        {kSelectedTransportModeKey, "automatic"}},
       {"DE", std::nullopt, VpnProtocolPreference::automatic},
       {{kSelectedCountryCodeKey, "DE"},
        {kSelectedTransportModeKey, "automatic"},
        {kProtocolPreferenceMigratedKey, "1"}}},
      {"server with a trailing line feed",
       {{kSelectedCountryCodeKey, "DE"},
        {kSelectedServerIdKey, "de-1\n"},
        {kProtocolPreferenceMigratedKey, "1"},
        {kSelectedTransportModeKey, "automatic"}},
       {"DE", "de-1", VpnProtocolPreference::automatic},
       {{kSelectedCountryCodeKey, "DE"},
        {kSelectedServerIdKey, "de-1"},
        {kSelectedTransportModeKey, "automatic"},
        {kProtocolPreferenceMigratedKey, "1"}}},
      {"server without a country is dropped",
       {{kSelectedServerIdKey, "de-1"}},
       {std::nullopt, std::nullopt, VpnProtocolPreference::automatic},
       {{kSelectedTransportModeKey, "automatic"}, {kProtocolPreferenceMigratedKey, "1"}}},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    for (const auto& [key, value] : c.stored) f.vault->seed(key, value);
    auto got = f.settle(f.catalog->restoreSelection());
    // value() is read only after success is certain; a failure here ends the whole test, so later
    // rows do not run.
    ASSERT_EQ(failureText(got), "ok");
    EXPECT_EQ(got.value(), c.want);
    // Compares the vault as well, since a correct return value alone would not show that the
    // repair was stored.
    EXPECT_EQ(selectionKeys(*f.vault), c.after);
  }
}

// The seeded values are already in normal form, the marker is set and no older key exists, so
// restoring has nothing to repair.
TEST(VpnSelectionTest, ACleanSelectionIsReadWithoutWrites) {
  CatalogFixture f;
  f.vault->seed(kSelectedCountryCodeKey, "DE");
  f.vault->seed(kSelectedServerIdKey, "de-1");
  f.vault->seed(kSelectedTransportModeKey, "stable");
  f.vault->seed(kProtocolPreferenceMigratedKey, "1");
  ASSERT_EQ(failureText(f.settle(f.catalog->restoreSelection())), "ok");
  // rfind with position 0 can match only at the start, which makes this a prefix test; an entry
  // beginning otherwise yields npos and is printed.
  for (const auto& op : f.vault->operations()) EXPECT_EQ(op.rfind("read ", 0), 0u) << op;
}

TEST(VpnSelectionTest, PersistOperations) {
  struct Case {
    const char* name;
    Stored stored;
    // Yields a selection so that one loop can check all rows; operations that return none are
    // wrapped by restoredAfter below.
    std::function<base::async::Future<VpnSelection>(VpnCatalogRepository&)> call;
    VpnSelection want;
    Stored after;
  };
  // Starts the persist, drops its future and asks for a restore straight away. The rows pass only
  // if the catalog finishes the first operation before the second reads the vault, so they also
  // check that order.
  auto restoredAfter = [](auto persist) {
    // The persist callable is captured by copy because the outer parameter is gone by the time a
    // row runs.
    return [persist](VpnCatalogRepository& r) {
      persist(r);
      return r.restoreSelection();
    };
  };
  // Serves as the starting state of several rows and, where nothing may change, as the expected
  // end state too.
  const Stored deOne = {{kSelectedCountryCodeKey, "DE"},
                        {kSelectedServerIdKey, "de-1"},
                        {kSelectedTransportModeKey, "fast"},
                        {kProtocolPreferenceMigratedKey, "1"}};
  // The country is compared after normalising: " de " equals the stored "DE" and keeps de-1, while
  // "nl" differs and drops it. An empty country counts as none, so the "nl-1" passed with it is
  // discarded.
  const Case cases[] = {
      {"country in lower case keeps the server",
       deOne,
       [](VpnCatalogRepository& r) { return r.persistCountrySelection(" de "); },
       {"DE", "de-1", VpnProtocolPreference::fast},
       deOne},
      {"another country drops the server",
       deOne,
       [](VpnCatalogRepository& r) { return r.persistCountrySelection("nl"); },
       {"NL", std::nullopt, VpnProtocolPreference::fast},
       {{kSelectedCountryCodeKey, "NL"},
        {kSelectedTransportModeKey, "fast"},
        {kProtocolPreferenceMigratedKey, "1"}}},
      {"no country clears country and server",
       deOne,
       [](VpnCatalogRepository& r) { return r.persistCountrySelection(std::nullopt); },
       {std::nullopt, std::nullopt, VpnProtocolPreference::fast},
       {{kSelectedTransportModeKey, "fast"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"connection location with an empty country deletes both",
       deOne,
       restoredAfter([](VpnCatalogRepository& r) { r.persistConnectionLocation("", "nl-1"); }),
       {std::nullopt, std::nullopt, VpnProtocolPreference::fast},
       {{kSelectedTransportModeKey, "fast"}, {kProtocolPreferenceMigratedKey, "1"}}},
      {"connection location migrates an older protocol",
       {{kSelectedProtocolKey, "amneziawg"}},
       restoredAfter([](VpnCatalogRepository& r) { r.persistConnectionLocation("fi", " fi-2 "); }),
       {"FI", "fi-2", VpnProtocolPreference::fast},
       {{kSelectedCountryCodeKey, "FI"},
        {kSelectedServerIdKey, "fi-2"},
        {kSelectedTransportModeKey, "fast"},
        {kProtocolPreferenceMigratedKey, "1"}}},
      {"all three",
       {{kSelectedProtocolKey, "amneziawg"}},
       restoredAfter([](VpnCatalogRepository& r) {
         // The explicit stable must win over the older "amneziawg", which would otherwise migrate
         // to fast.
         r.persistSelection("pl", VpnProtocolPreference::stable, "pl-1");
       }),
       {"PL", "pl-1", VpnProtocolPreference::stable},
       {{kSelectedCountryCodeKey, "PL"},
        {kSelectedServerIdKey, "pl-1"},
        {kSelectedTransportModeKey, "stable"},
        {kProtocolPreferenceMigratedKey, "1"}}},
      {"preference alone",
       deOne,
       restoredAfter([](VpnCatalogRepository& r) {
         // Only the transport mode may change; country and server stay as seeded.
         r.persistProtocolPreference(VpnProtocolPreference::automatic);
       }),
       {"DE", "de-1", VpnProtocolPreference::automatic},
       {{kSelectedCountryCodeKey, "DE"},
        {kSelectedServerIdKey, "de-1"},
        {kSelectedTransportModeKey, "automatic"},
        {kProtocolPreferenceMigratedKey, "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    for (const auto& [key, value] : c.stored) f.vault->seed(key, value);
    auto got = f.settle(c.call(*f.catalog));
    ASSERT_EQ(failureText(got), "ok");
    EXPECT_EQ(got.value(), c.want);
    // For the wrapped rows this is the state after both the persist and the restore.
    EXPECT_EQ(selectionKeys(*f.vault), c.after);
  }
}

// Two outcomes are fixed here. Saving a whole selection or a country clears country, server,
// transport and older protocol when a write fails, whereas saving a connection location keeps the
// new country and server beside the old transport. The migration marker survives in each row.
TEST(VpnSelectionTest, AFailedWriteLeavesNoPartialSelection) {
  // The older protocol key is seeded although the marker is set, to show whether the clean-up
  // reaches it.
  const Stored deOne = {{kSelectedCountryCodeKey, "DE"},
                        {kSelectedServerIdKey, "de-1"},
                        {kSelectedTransportModeKey, "fast"},
                        {kSelectedProtocolKey, "amneziawg"},
                        {kProtocolPreferenceMigratedKey, "1"}};
  struct Case {
    const char* name;
    std::function<base::async::Future<void>(VpnCatalogRepository&)> call;
    Stored after;
  };
  const Case cases[] = {
      {"persistSelection clears the four keys",
       [](VpnCatalogRepository& r) {
         return r.persistSelection("NL", VpnProtocolPreference::stable, "nl-1");
       },
       {{kProtocolPreferenceMigratedKey, "1"}}},
      {"persistCountrySelection clears the four keys",
       [](VpnCatalogRepository& r) -> base::async::Future<void> {
         // The rows need a future without a value, so this coroutine awaits the selection and
         // drops it; a failure still passes through the await. The repository is taken by
         // reference and must outlive the coroutine, which the loop's fixture does.
         auto persisting = r.persistCountrySelection("NL");
         co_await persisting;
       },
       {{kProtocolPreferenceMigratedKey, "1"}}},
      {"persistConnectionLocation leaves what was written",
       [](VpnCatalogRepository& r) { return r.persistConnectionLocation("NL", "nl-1"); },
       {{kSelectedCountryCodeKey, "NL"},
        {kSelectedServerIdKey, "nl-1"},
        {kSelectedTransportModeKey, "fast"},
        {kSelectedProtocolKey, "amneziawg"},
        {kProtocolPreferenceMigratedKey, "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    for (const auto& [key, value] : deOne) f.vault->seed(key, value);
    // The transport write comes after the country and server writes of each operation.
    f.vault->failOn(Op::kWrite, kSelectedTransportModeKey);
    auto got = f.settle(c.call(*f.catalog));
    // The caller must see the vault's own error, naming the refused key, even where the selection
    // is cleared afterwards.
    EXPECT_EQ(failureText(got), "test vault refused vt_selected_transport_mode");
    EXPECT_EQ(selectionKeys(*f.vault), c.after);
  }
}

// Work queued for one principal must not write once pending operations are cancelled.
TEST(VpnSelectionTest, AnotherPrincipalRefusesQueuedWork) {
  CatalogFixture f;
  // The call is only started here; the cancel has to come before settle, or the write could
  // already be done.
  auto queued = f.catalog->persistCountrySelection("DE");
  f.repository->cancelPendingOperations();
  // The result of settle is ignored because the outcome is read from the queued future itself.
  f.settle(queued);
  // Refused by the catalog's own check or by the session store's, whichever sees it first.
  EXPECT_TRUE(failureText(queued) == "Catalog operation superseded" ||
              failureText(queued) == "Session operation superseded")
      << failureText(queued);
  // The refusal must come before the first write, so the country key was never stored.
  EXPECT_EQ(f.vault->value(kSelectedCountryCodeKey), std::nullopt);
}

// Pins the limits from both sides: 16 and 256 characters pass, 17 and 257 give none rather than a
// shortened text.
TEST(VpnSelectionTest, Normalisers) {
  EXPECT_EQ(_normalizeCountryCode(" de "), "DE");
  EXPECT_EQ(_normalizeCountryCode(std::string(16, 'x')), std::string(16, 'X'));
  EXPECT_EQ(_normalizeCountryCode(std::string(17, 'x')), std::nullopt);
  // Trimming leaves an empty text, which is below the minimum of one character.
  EXPECT_EQ(_normalizeCountryCode("  "), std::nullopt);
  EXPECT_EQ(_normalizeCountryCode(std::nullopt), std::nullopt);
  EXPECT_EQ(_normalizeSelectionValue(std::string(256, 's')), std::string(256, 's'));
  EXPECT_EQ(_normalizeSelectionValue(std::string(257, 's')), std::nullopt);
  // A carriage return counts as a line break, and trimming cannot remove it from the middle.
  EXPECT_EQ(_normalizeSelectionValue("a\rb"), std::nullopt);
}

}  // namespace
}  // namespace clientcore::vpn
