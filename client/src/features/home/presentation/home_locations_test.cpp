/*
 * Checks the location texts and quick-location chips that the home shows, mostly with tables of
 * cases run in a loop. A case fills a Scene, which owns the inputs, and then asks Scene::view()
 * for a HomeLocations that refers back to them. The shared catalog comes from fiveCountries(),
 * whose loads fix the order in which countries fill the chips. Country lines are checked in
 * English, while the chips, connected label and automatic label are also checked in Russian, by
 * setting the scene's flag before asking for a view.
 */
#include "client/src/features/home/presentation/home_locations.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace clientcore::home {
namespace {

using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
using vpn::VpnCatalogServer;

// Builds a catalog server whose display name equals its id. A protocol is filled in for each one,
// so the cases differ just in country, city and load.
VpnCatalogServer server(std::string id, std::string country, std::string city = "",
                        std::optional<int64_t> load = std::nullopt) {
  VpnCatalogServer s;
  s.id = std::move(id);
  s.displayName = s.id;
  s.countryCode = std::move(country);
  s.city = std::move(city);
  s.protocols = {"xray.reality"};
  s.loadPercent = load;
  return s;
}

// The inputs of one case, owned here so that the view can refer to them.
struct Scene {
  l10n::AppLocalizationsEn en;
  l10n::AppLocalizationsRu ru;
  // Read when view() is called, so a test that flips it has to ask for a new view to see the other
  // language.
  bool russian = false;
  TunnelSnapshot snapshot;
  std::optional<vpn::VpnCatalogSnapshot> catalog;
  vpn::VpnSavedLocations saved;
  std::optional<std::string> privateServerName;
  HomePreferredLocation preferred;
  bool usesPrivateServer = false;

  // The result holds references into this Scene and must not outlive it. The two flags are the
  // exception: they are copied, so a later change to usesPrivateServer does not reach a view
  // already made.
  HomeLocations view() const {
    // The two localizations are different types, so one arm is cast to the base to give the
    // conditional a common type. Both arms stay lvalues, so the view refers to the scene's own
    // member and not to a temporary.
    return HomeLocations({russian ? static_cast<const l10n::AppLocalizations&>(ru) : en, snapshot,
                          catalog, saved, privateServerName, preferred, usesPrivateServer, true});
  }
  std::vector<std::string> chipCodes() const {
    std::vector<std::string> codes;
    for (const auto& chip : view().quickLocations()) codes.push_back(chip.countryCode);
    return codes;
  }
};

// Ranked by load: NL 10, DE 20, PL 30, FI 40, GB 50; LV has no selectable server.
vpn::VpnCatalogSnapshot fiveCountries() {
  // LV is listed with a load of 100 so that a country can be known to the catalog and still yield
  // no chip.
  return vpn::VpnCatalogSnapshot(
      {server("nl-1", "NL", "Amsterdam", 10), server("de-1", "DE", "Berlin", 20),
       server("pl-1", "PL", "Warsaw", 30), server("fi-1", "FI", "Helsinki", 40),
       server("gb-1", "GB", "London", 50), server("lv-1", "LV", "Riga", 100)});
}

// The order of the expected codes matters as much as their presence. With " gb " and "deu" saved,
// the result is GB, NL, DE: DE comes last because it arrives by rank after NL, whereas an accepted
// "deu" would have put it second. Five favourites stop at four chips, while filling from the
// catalog stops at three.
TEST(HomeQuickLocationsTest, FavouritesRecentsAndCatalogFill) {
  struct Case {
    std::string name;
    std::vector<std::string> favorites;
    std::vector<std::string> recents;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"five favourites give four", {"GB", "FI", "PL", "DE", "NL"}, {}, {"GB", "FI", "PL", "DE"}},
      {"one favourite filled to three by rank", {"GB"}, {}, {"GB", "NL", "DE"}},
      {"nothing saved: the three best", {}, {}, {"NL", "DE", "PL"}},
      {"unavailable favourite skipped and not brought back", {"LV", "GB"}, {}, {"GB", "NL", "DE"}},
      {"normalised, three letters ignored", {" gb ", "deu"}, {}, {"GB", "NL", "DE"}},
      {"recent repeating a favourite appears once", {"FI"}, {"fi", "PL"}, {"FI", "PL", "NL"}},
      {"unknown country skipped", {"JP", "FI"}, {}, {"FI", "NL", "DE"}},
      {"non-ASCII entry skipped", {"ДЕ", "FI"}, {}, {"FI", "NL", "DE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.catalog = fiveCountries();
    scene.saved = vpn::VpnSavedLocations{c.favorites, c.recents};
    EXPECT_EQ(scene.chipCodes(), c.codes);
  }
}

// One chip of each origin: DE is a favourite, NL a recent that is also the connected server's
// country, and PL is the next best by load once NL and DE are taken.
TEST(HomeQuickLocationsTest, ChipsCarryNameCurrentAndFavourite) {
  Scene scene;
  scene.russian = true;
  scene.catalog = fiveCountries();
  scene.saved = vpn::VpnSavedLocations{{"DE"}, {"NL"}};
  scene.snapshot.phase = TunnelPhase::connected;
  scene.snapshot.serverId = "nl-1";
  const auto chips = scene.view().quickLocations();
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0], (HomeQuickLocation{"DE", "Германия", false, true}));
  EXPECT_EQ(chips[1], (HomeQuickLocation{"NL", "Нидерланды", true, false}));
  EXPECT_EQ(chips[2], (HomeQuickLocation{"PL", "Польша", false, false}));
  // Exercises the std::hash specialization together with operator==: inserting an equal chip again
  // must leave the set at three.
  std::unordered_set<HomeQuickLocation> distinct(chips.begin(), chips.end());
  distinct.insert(chips[0]);
  EXPECT_EQ(distinct.size(), 3u);

  // Saved countries alone give no chips: DE and NL are still stored here, but without a catalog
  // the list is empty.
  scene.catalog.reset();
  EXPECT_TRUE(scene.view().quickLocations().empty());
}

TEST(HomeLocationLinesTest, CountryCityAndCode) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> setUp;
    std::string country;
    std::string city;
    std::optional<std::string> code;
  };
  // Each setUp changes a fresh scene that already has the catalog, so a case states just what
  // differs from a disconnected user with nothing chosen.
  const Case cases[] = {
      {"disconnected, nothing known", [](Scene&) {}, "Automatic selection",
       "We pick the location for you", std::nullopt},
      {"connected to a catalog server beats another preferred country",
       [](Scene& s) {
         s.snapshot.phase = TunnelPhase::connected;
         // The padded id still finds de-1, so the lookup has to ignore surrounding spaces.
         s.snapshot.serverId = " de-1 ";
         s.preferred = {"Poland", "Warsaw area", "PL"};
       },
       "Germany", "Automatic · Berlin", "DE"},
      {"connected there: the preferred subtitle of that same country",
       [](Scene& s) {
         s.snapshot.phase = TunnelPhase::connected;
         s.snapshot.serverId = "de-1";
         // The lower-case code matches the catalog's DE, which is why the subtitle "2 cities"
         // replaces "Automatic · Berlin".
         s.preferred = {"Germany", "2 cities", "de"};
       },
       "Germany", "2 cities", "DE"},
      {"disconnected with a preference",
       [](Scene& s) {
         // The stored name is Russian but the expected line is English: a preference saved under
         // one language is shown in the current one.
         s.preferred = {"Нидерланды", "We pick the location for you", "NL"};
       },
       "Netherlands", "We pick the location for you", "NL"},
      {"snapshot country and city localised",
       [](Scene& s) {
         // The trailing space is dropped and "new york" becomes "New York". No code is expected,
         // although the country name is one the catalog's DE stands for.
         s.snapshot.country = "Germany ";
         s.snapshot.city = "new york";
       },
       "Germany", "New York", std::nullopt},
      {"snapshot country without city", [](Scene& s) { s.snapshot.country = "Japan"; }, "Japan",
       "Picked automatically", std::nullopt},
      {"private profile without display name or selection",
       [](Scene& s) {
         s.usesPrivateServer = true;
         s.snapshot.phase = TunnelPhase::connected;
         s.snapshot.routingMode = "private_profile";
         // This id is not in the catalog and no name is given from either source, so the generic
         // "My servers" is the last resort.
         s.snapshot.serverId = "private:1";
       },
       "My servers", "Routes from configuration", std::nullopt},
      {"selected private server while idle",
       [](Scene& s) {
         s.usesPrivateServer = true;
         s.privateServerName = "Home box";
       },
       "Home box", "Routes from configuration", std::nullopt},
      {"private profile reports its name",
       [](Scene& s) {
         s.usesPrivateServer = true;
         s.privateServerName = "Home box";
         s.snapshot.routingMode = "private_profile";
         s.snapshot.serverId = "private:1";
         // The name the tunnel reports wins over the selected server's name, so "Office" is
         // expected and not "Home box".
         s.snapshot.serverDisplayName = "Office";
       },
       "Office", "Routes from configuration", std::nullopt},
      {"blank preferred name is no preference",
       [](Scene& s) {
         // A name of spaces voids the whole preference, including its valid DE code.
         s.preferred = {"  ", "  ", "DE"};
       },
       "Automatic selection", "We pick the location for you", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.catalog = fiveCountries();
    c.setUp(scene);
    // Taken after setUp because usesPrivateServer is copied into the view; an earlier view would
    // miss the change.
    const auto view = scene.view();
    EXPECT_EQ(view.locationCountryName(), c.country);
    EXPECT_EQ(view.locationCityName(), c.city);
    EXPECT_EQ(view.locationCountryCode(), c.code);
  }
}

// The label joins the display name with the place, leaving out a name that merely repeats it. "
// BERLIN " equals the city "berlin" once case and spaces are ignored, so the result is "berlin,
// Germany", in the city's own spelling. "fra-7" repeats nothing and stays in front: "fra-7 ·
// Frankfurt, Germany".
TEST(HomeLocationLinesTest, ConnectedLocationLabel) {
  struct Case {
    std::optional<std::string> displayName;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> english;
    std::optional<std::string> russian;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "Berlin", "Berlin", "Berlin"},
      {std::nullopt, "DE", "Berlin", "Berlin, Germany", "Berlin, Германия"},
      {std::nullopt, "de", " ", "Germany · city not specified", "Германия · город не указан"},
      {" BERLIN ", "DE", "berlin", "berlin, Germany", "berlin, Германия"},
      // Neither the Russian name nor the raw text matches the display name in Russian.
      {"Germany", "Германия", std::nullopt, "Germany", "Germany · Германия"},
      {"DE", "DE", std::nullopt, "Germany", "Германия"},
      {"fra-7", "DE", "Frankfurt", "fra-7 · Frankfurt, Germany", "fra-7 · Frankfurt, Германия"},
      {"fra-7", std::nullopt, std::nullopt, "fra-7", "fra-7"},
  };
  for (const auto& c : cases) {
    // A missing part prints as a dash, so the third case is traced as "-/DE".
    SCOPED_TRACE(c.displayName.value_or("-") + "/" + c.country.value_or("-"));
    Scene scene;
    scene.snapshot.serverDisplayName = c.displayName;
    scene.snapshot.country = c.country;
    scene.snapshot.city = c.city;
    EXPECT_EQ(scene.view().connectedLocationLabel(), c.english);
    scene.russian = true;
    EXPECT_EQ(scene.view().connectedLocationLabel(), c.russian);
  }
}

// One scene is changed step by step, so each check builds on the state left by the one before it.
TEST(HomeLocationLinesTest, AutomaticChoiceLabel) {
  Scene scene;
  scene.catalog = fiveCountries();
  EXPECT_EQ(scene.view().automaticChoiceLabel(), std::nullopt);
  scene.snapshot.serverId = "nl-1";
  EXPECT_EQ(scene.view().automaticChoiceLabel(), "Netherlands · Amsterdam");
  scene.russian = true;
  EXPECT_EQ(scene.view().automaticChoiceLabel(), "Нидерланды · Амстердам");
  scene.snapshot.serverId = "unknown";
  EXPECT_EQ(scene.view().automaticChoiceLabel(), std::nullopt);
  scene.snapshot.serverId = "nl-1";
  // The server is known again, yet a named preference removes the label, since the choice is no
  // longer automatic.
  scene.preferred = {"Germany", std::nullopt, "DE"};
  EXPECT_EQ(scene.view().automaticChoiceLabel(), std::nullopt);
}

}  // namespace
}  // namespace clientcore::home
