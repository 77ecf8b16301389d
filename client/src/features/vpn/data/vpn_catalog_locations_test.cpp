/*
 * Pins down how servers become country summaries: which signals make a server unselectable or
 * limited, how these decide a country's status, how cities, minimums and capabilities merge, and
 * how countries are sorted and found. Many cases start from one plain baseline server and change a
 * single field, so a failure points at that field. Table rows carry a name that is attached to the
 * failure message.
 */
#include <gtest/gtest.h>

#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"

namespace clientcore::vpn {
namespace {

// One protocol is set because an empty protocol list alone would make the server unselectable and
// hide what a case wants to show.
VpnCatalogServer server(std::string id, std::string country, std::string city = "") {
  VpnCatalogServer out;
  out.id = std::move(id);
  // Copied from `out.id`, since `id` has already been moved from.
  out.displayName = out.id;
  out.countryCode = std::move(country);
  out.city = std::move(city);
  out.protocols = {"xray.reality"};
  return out;
}

// Takes any callable that accepts a mutable server, so a table row can state its one change
// inline.
template <typename F>
VpnCatalogServer with(F change) {
  VpnCatalogServer s = server("s", "DE");
  change(s);
  return s;
}

TEST(VpnCatalogLocationsTest, SelectableAndLimitedSignals) {
  struct Case {
    const char* name;
    VpnCatalogServer server;
    bool selectable;
    bool limited;
  };
  // The two expectations are independent. A server with 0 slots is unselectable and also limited,
  // because 0 is within the limit of 5, whereas "draining" blocks without counting as a limited
  // word.
  const Case cases[] = {
      {"plain", server("s", "DE"), true, false},
      {"maintenance with blanks and capitals",
       with([](auto& s) { s.healthStatus = "  MainTenance "; }), false, false},
      {"draining", with([](auto& s) { s.healthStatus = "draining"; }), false, false},
      {"warmup", with([](auto& s) { s.healthStatus = "Warmup"; }), true, true},
      {"high_load", with([](auto& s) { s.healthStatus = " high_load"; }), true, true},
      {"healthy word", with([](auto& s) { s.healthStatus = "healthy"; }), true, false},
      {"5 slots", with([](auto& s) { s.availableSlots = 5; }), true, true},
      {"6 slots", with([](auto& s) { s.availableSlots = 6; }), true, false},
      {"0 slots", with([](auto& s) { s.availableSlots = 0; }), false, true},
      {"capacity 20", with([](auto& s) { s.capacityRemainingPercent = 20; }), true, true},
      {"capacity 21", with([](auto& s) { s.capacityRemainingPercent = 21; }), true, false},
      {"capacity 0", with([](auto& s) { s.capacityRemainingPercent = 0; }), false, true},
      {"load 84", with([](auto& s) { s.loadPercent = 84; }), true, false},
      {"load 85", with([](auto& s) { s.loadPercent = 85; }), true, true},
      {"load 100", with([](auto& s) { s.loadPercent = 100; }), false, true},
      {"blocking capability", with([](auto& s) {
         // Here a false value blocks the server, while the false "ipv6" in the next case does not:
         // the key decides whether false matters.
         s.capabilities = {{"accepts_new_clients", false}};
       }),
       false, false},
      {"harmless false capability", with([](auto& s) {
         s.capabilities = {{"ipv6", false}};
       }),
       true, false},
      {"no protocols", with([](auto& s) { s.protocols.clear(); }), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.server.isLocationSelectable(), c.selectable);
    EXPECT_EQ(_serverSignalsLimitedLocation(c.server), c.limited);
  }
}

TEST(VpnCatalogLocationsTest, StatusOfACountryFollowsItsSelectableServers) {
  // Only the slot count is bad, so this server lowers the selectable count without bringing in a
  // health word.
  auto busy = with([](auto& s) {
    s.id = "busy";
    s.availableSlots = 0;
  });
  struct Case {
    const char* name;
    std::vector<VpnCatalogServer> servers;
    VpnLocationStatus want;
    int64_t selectable;
  };
  // The two degraded rows get there by different routes: the first by count, 2 selectable of 3,
  // the second by a load of 90 on the only server, which is over the limit of 85.
  const Case cases[] = {
      {"all healthy", {server("a", "DE"), server("b", "DE")}, VpnLocationStatus::available, 2},
      {"two of three selectable, both healthy",
       {server("a", "DE"), server("b", "DE"), busy},
       VpnLocationStatus::degraded,
       2},
      {"one selectable server signals",
       {with([](auto& s) { s.loadPercent = 90; })},
       VpnLocationStatus::degraded,
       1},
      {"nothing selectable", {busy}, VpnLocationStatus::unavailable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto locations = VpnCatalogSnapshot(c.servers).locations();
    // An assertion that stops the test, because the lines below index the first element.
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0].status, c.want);
    EXPECT_EQ(locations[0].selectableServerCount, c.selectable);
    EXPECT_EQ(locations[0].serverCount, static_cast<int64_t>(c.servers.size()));
  }
}

TEST(VpnCatalogLocationsTest, SourceServersGiveCitiesMinimumsAndCapabilities) {
  // The lower-case code must land in the same group as the "DE" servers.
  auto a = server("a", "de", "Frankfurt");
  a.loadPercent = 40;
  a.latencyHintMs = 30;
  a.capabilities = {{"streaming", false}, {"gaming", true}};
  // The leading blank checks that cities are trimmed before duplicates are dropped.
  auto b = server("b", "DE", " Frankfurt");
  b.loadPercent = 20;
  b.capabilities = {{"streaming", true}, {"ipv6", false}};
  // An empty city adds no entry, so four selectable servers yield two cities.
  auto c = server("c", "DE", "");
  auto d = server("d", "DE", "Berlin");
  d.latencyHintMs = 50;
  // Not selectable, so none of its values count while others are selectable.
  auto e = server("e", "DE", "Zwickau");
  e.healthStatus = "offline";
  // The lowest load of all, so the expected minimum of 20 shows that this server was left out.
  e.loadPercent = 1;
  e.capabilities = {{"ai", true}};

  auto locations = VpnCatalogSnapshot({a, b, c, d, e}).locations();
  ASSERT_EQ(locations.size(), 1u);
  const auto& de = locations[0];
  EXPECT_EQ(de.countryCode, "DE");
  EXPECT_EQ(de.displayName, "Германия");
  EXPECT_EQ(de.cities, (std::vector<std::string>{"Berlin", "Frankfurt"}));
  EXPECT_EQ(de.cityCount, 2);
  EXPECT_EQ(de.minLoadPercent, 20);
  // Servers without a latency hint do not count as 0; the minimum is taken from 30 and 50.
  EXPECT_EQ(de.minLatencyMs, 30);
  // "streaming" is false on the first server and true on the second, and true wins. The order
  // follows first appearance: two keys from the first server, then "ipv6".
  EXPECT_EQ(de.capabilities,
            (VpnCapabilities{{"streaming", true}, {"gaming", true}, {"ipv6", false}}));
  EXPECT_TRUE(de.supportsStreaming());
  // The key is present but false, which is not enough for support.
  EXPECT_FALSE(de.supportsIpv6());
  EXPECT_FALSE(de.supportsAi());
  EXPECT_EQ(de.activeCapabilityBadges(), (std::vector<std::string_view>{"Streaming", "Gaming"}));

  // Without a selectable server every server is a source.
  auto locked = VpnCatalogSnapshot({e}).locations();
  ASSERT_EQ(locked.size(), 1u);
  // The "offline" server is unselectable on its own too, yet its city, load and badge now show
  // through the fallback.
  EXPECT_EQ(locked[0].status, VpnLocationStatus::unavailable);
  EXPECT_EQ(locked[0].cities, (std::vector<std::string>{"Zwickau"}));
  EXPECT_EQ(locked[0].minLoadPercent, 1);
  EXPECT_EQ(locked[0].activeCapabilityBadges(), (std::vector<std::string_view>{"AI"}));
}

TEST(VpnCatalogLocationsTest, BadgeKeysAndEmptyMaps) {
  struct Case {
    const char* name;
    VpnCapabilities capabilities;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"every alias",
       {{"netflix", true}, {"low_latency", true}, {"ip_v6", true}, {"chatgpt", true}},
       {"Streaming", "Gaming", "IPv6", "AI"}},
      {"false values give nothing", {{"media", false}, {"llm", false}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare location is enough here, since badges depend on the capabilities alone.
    VpnCatalogLocation location;
    location.capabilities = c.capabilities;
    EXPECT_EQ(location.activeCapabilityBadges(), c.want);
  }
}

TEST(VpnCatalogLocationsTest, GroupsSortsAndFindsCountries) {
  // Both codes fail to normalize, so neither server may create a country.
  auto blank = server("x", "  ");
  auto tooLong = server("y", std::string(17, 'Q'));
  // Seven servers give four countries: two are dropped, and "US" and "us" share one group.
  auto snapshot = VpnCatalogSnapshot({server("u1", "US"), server("d1", "DE"), server("z1", "ZZ"),
                                      blank, tooLong, server("u2", "us"), server("n1", "NL")});
  auto locations = snapshot.locations();
  std::vector<std::string> names;
  for (const auto& l : locations) names.push_back(l.displayName);
  // Latin codes sort before Cyrillic names.
  EXPECT_EQ(names, (std::vector<std::string>{"ZZ", "Германия", "Нидерланды", "США"}));
  // The United States sort last by their Russian name, and the count of 2 proves that both
  // spellings were merged.
  EXPECT_EQ(locations.back().serverCount, 2);

  // The lookup code goes through the same normalization, so blanks and lower case still match.
  EXPECT_EQ(snapshot.locationForCountryCode(" us ")->countryCode, "US");
  EXPECT_FALSE(snapshot.locationForCountryCode("   ").has_value());
  // A country without a server in the snapshot gives an empty result, not an unavailable location.
  EXPECT_FALSE(snapshot.locationForCountryCode("FI").has_value());
  EXPECT_EQ(_countryDisplayName("gb"), "Великобритания");
  EXPECT_EQ(_countryDisplayName("xk"), "XK");
}

}  // namespace
}  // namespace clientcore::vpn
