/*
 * Tests the saved-locations document first as a plain value, with its strict reader and its
 * changed copies, then through the repository with a seeded catalog and vault. The repository
 * tests settle each future before the next step, and look at the vault's text as well as at the
 * result, so they show what was really stored. Failures are compared by message, because several
 * rules throw the same exception type.
 */
#include "client/src/features/vpn/data/vpn_saved_locations.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "client/src/features/vpn/data/vpn_catalog_test_support.h"

namespace clientcore::vpn {
namespace {

using testing_support::CatalogFixture;
using testing_support::catalogServerJson;
using testing_support::failureText;

// Turns the failure into text that a table row can compare. Another exception type is not caught
// here and fails the test by itself.
std::string decodeFailure(const std::string& text) {
  try {
    VpnSavedLocations::decode(text);
  } catch (const base::async::FormatException& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(VpnSavedLocationsTest, DecodeRefusesEveryBrokenDocument) {
  const std::string head = R"({"schema":"vantorell.saved-locations.v1",)";
  // One country more than the five allowed; the codes are distinct and well formed, so only the
  // count is at fault.
  std::string sixRecents = head + R"("favorites":[],"recents":["AA","BB","CC","DD","EE","FF"]})";
  std::string tooLarge = head + R"("favorites":[],"recents":[]})";
  // Pads with blanks after the closing brace, which JSON allows, so nothing but the length can be
  // refused.
  tooLarge += std::string(2049 - tooLarge.size(), ' ');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The messages tell the rules apart: "DEU" is no country at all, while "de" and " DE" are
  // countries in the wrong form. A missing list and one of the wrong type fail alike.
  const Case cases[] = {
      {"2049 characters", tooLarge, "Saved locations too large"},
      {"not an object", "[]", "Invalid saved locations"},
      {"other schema", R"({"schema":"v0","favorites":[],"recents":[]})", "Invalid saved locations"},
      {"no recents", head + R"("favorites":[]})", "Invalid saved country list"},
      {"favorites not a list", head + R"("favorites":"DE","recents":[]})",
       "Invalid saved country list"},
      {"six recents", sixRecents, "Invalid saved country list"},
      {"a number", head + R"("favorites":[1],"recents":[]})", "Invalid saved country"},
      {"three letters", head + R"("favorites":["DEU"],"recents":[]})", "Invalid saved country"},
      {"lower case", head + R"("favorites":["de"],"recents":[]})", "Noncanonical saved countries"},
      {"blank around", head + R"("favorites":[" DE"],"recents":[]})",
       "Noncanonical saved countries"},
      {"repeated", head + R"("favorites":[],"recents":["DE","DE"]})",
       "Noncanonical saved countries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeFailure(c.text), c.want);
  }
  // Broken JSON has to surface as a FormatException too; the wording comes from the parser and is
  // not pinned.
  EXPECT_NE(decodeFailure("{"), "<no failure>");
  // Exactly 2048 characters are parsed.
  std::string atLimit = head + R"("favorites":[],"recents":[]})";
  atLimit += std::string(2048 - atLimit.size(), ' ');
  EXPECT_EQ(VpnSavedLocations::decode(atLimit), VpnSavedLocations{});
}

TEST(VpnSavedLocationsTest, EncodeAndTheChangedCopies) {
  EXPECT_EQ(VpnSavedLocations{}.encode(),
            R"({"schema":"vantorell.saved-locations.v1","favorites":[],"recents":[]})");
  EXPECT_EQ(VpnSavedLocations::decode(VpnSavedLocations{}.encode()), VpnSavedLocations{});

  VpnSavedLocations full;
  // Fills the list to its limit of 24 with distinct keys, "QA" to "QX".
  for (char c = 'A'; c < 'A' + 24; ++c) full.favorites.push_back(std::string("Q") + c);
  EXPECT_THROW(full.withFavorite("DE", true), VpnFavoriteLimitReached);
  // "qa" folds to "QA", which is present, so the full list returns unchanged and doesn't throw.
  EXPECT_EQ(full.withFavorite("qa", true), full);
  EXPECT_EQ(full.withFavorite("QA", false).favorites.size(), 23u);
  EXPECT_EQ(VpnFavoriteLimitReached().limit(), 24u);
  EXPECT_STREQ(VpnFavoriteLimitReached().what(), "Favorite capacity reached");
  EXPECT_EQ(VpnSavedLocations{}.withFavorite(" de ", true).favorites,
            (std::vector<std::string>{"DE"}));
  EXPECT_THROW(VpnSavedLocations{}.withFavorite("DEU", true), base::async::FormatException);

  // Starts with five entries, so a new country must push out the last one, while a known country
  // only moves.
  VpnSavedLocations recent{{}, {"AA", "BB", "CC", "DD", "EE"}};
  EXPECT_EQ(recent.withConnectedCountry("ff").recents,
            (std::vector<std::string>{"FF", "AA", "BB", "CC", "DD"}));
  EXPECT_EQ(recent.withConnectedCountry("CC").recents,
            (std::vector<std::string>{"CC", "AA", "BB", "DD", "EE"}));
}

TEST(VpnSavedLocationsTest, FavouritesNeedACatalogLocationRemovalDoesNot) {
  CatalogFixture f;
  // With no cached catalog even a well-formed code is refused.
  auto noCatalog = f.settle(f.catalog->setFavoriteCountry("DE", true));
  EXPECT_EQ(failureText(noCatalog), "Favorite country not in current catalog");

  f.seedCache({catalogServerJson("de-1", "DE")}, std::nullopt, f.now());
  // The seeded catalog has a server in DE only, so NL is well formed but not on offer.
  auto missing = f.settle(f.catalog->setFavoriteCountry("NL", true));
  EXPECT_EQ(failureText(missing), "Favorite country not in current catalog");
  // The blanks and lower case are gone before the catalog lookup, so both the result and the
  // stored text hold "DE".
  auto added = f.settle(f.catalog->setFavoriteCountry(" de ", true));
  ASSERT_EQ(failureText(added), "ok");
  EXPECT_EQ(added.value().favorites, (std::vector<std::string>{"DE"}));
  EXPECT_EQ(f.vault->value(kSavedLocationsKey),
            R"({"schema":"vantorell.saved-locations.v1","favorites":["DE"],"recents":[]})");

  // NL is neither in the catalog nor a favourite; removing it succeeds and leaves the list alone.
  auto removed = f.settle(f.catalog->setFavoriteCountry("NL", false));
  ASSERT_EQ(failureText(removed), "ok");
  EXPECT_EQ(removed.value().favorites, (std::vector<std::string>{"DE"}));
  EXPECT_EQ(failureText(f.settle(f.catalog->setFavoriteCountry("DEU", true))),
            "Invalid saved country");

  // A broken document fails the operations until it is cleared.
  f.vault->seed(kSavedLocationsKey, R"({"schema":"vantorell.saved-locations.v1","favorites":[]})");
  EXPECT_EQ(failureText(f.settle(f.catalog->restoreSavedLocations())),
            "Invalid saved country list");
  // Removal needs no catalog but does read the document, so it fails as well.
  EXPECT_EQ(failureText(f.settle(f.catalog->setFavoriteCountry("DE", false))),
            "Invalid saved country list");
  auto cleared = f.settle(f.catalog->clearSavedLocations());
  ASSERT_EQ(failureText(cleared), "ok");
  EXPECT_EQ(f.vault->value(kSavedLocationsKey), std::nullopt);
  // With the key gone, restoring gives empty lists again.
  auto restored = f.settle(f.catalog->restoreSavedLocations());
  ASSERT_EQ(failureText(restored), "ok");
  EXPECT_EQ(restored.value(), VpnSavedLocations{});
}

TEST(VpnSavedLocationsTest, RecordConnectedLocation) {
  struct Case {
    const char* name;
    std::string serverId;
    std::vector<std::string> wantRecents;
  };
  // DE is stored beforehand in each row, so a result of DE alone shows that the document was left
  // as it was.
  const Case cases[] = {
      {"known server", "nl-1", {"NL", "DE"}},
      {"unknown server", "fi-1", {"DE"}},
      {"country that is no saved country", "long-1", {"DE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    // The "NLD" server passes through the catalog, whose codes may be longer than a saved
    // country's two letters. The failure therefore comes from the saved-locations rule.
    f.seedCache({catalogServerJson("nl-1", "NL"), catalogServerJson("long-1", "NLD")}, std::nullopt,
                f.now());
    f.vault->seed(kSavedLocationsKey,
                  R"({"schema":"vantorell.saved-locations.v1","favorites":[],"recents":["DE"]})");
    int guardCalls = 0;
    auto got = f.settle(f.catalog->recordConnectedLocation(c.serverId, [&] { ++guardCalls; }));
    if (c.serverId == "long-1") {
      EXPECT_EQ(failureText(got), "Invalid saved country");
    } else {
      ASSERT_EQ(failureText(got), "ok");
    }
    // Reads the vault through the strict decoder, so text that was written badly would fail here
    // too.
    auto stored = VpnSavedLocations::decode(*f.vault->value(kSavedLocationsKey));
    EXPECT_EQ(stored.recents, c.wantRecents);
    // The first guard check comes before the server lookup, so even the unknown server counts one
    // call.
    EXPECT_GE(guardCalls, 1);
  }

  // The guard stops it before anything is written, also when it fails at the second check.
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    CatalogFixture f;
    f.seedCache({catalogServerJson("nl-1", "NL")}, std::nullopt, f.now());
    int calls = 0;
    auto got = f.settle(f.catalog->recordConnectedLocation("nl-1", [&] {
      if (++calls == failAt) throw std::runtime_error("connect superseded");
    }));
    EXPECT_EQ(failureText(got), "connect superseded");
    // No document was seeded here, so an empty key proves that nothing was written.
    EXPECT_EQ(f.vault->value(kSavedLocationsKey), std::nullopt);
  }
}

}  // namespace
}  // namespace clientcore::vpn
