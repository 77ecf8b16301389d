/*
 * Pins the stored words, printed names and shown texts of the catalog types, and the rule by which
 * a server's capability flags block it. The stored words weigh most, since a changed one would
 * make values already saved unreadable. The table tests name the failing row through SCOPED_TRACE.
 */
#include "client/src/features/vpn/data/vpn_catalog_types.h"

#include <gtest/gtest.h>

#include "client/src/features/vpn/data/vpn_server_words.h"

namespace clientcore::vpn {
namespace {

TEST(VpnCatalogTypesTest, PreferenceStorageIsExactAndTransportMapsNeverToAutomatic) {
  struct Case {
    const char* text;
    std::optional<VpnProtocolPreference> want;
  };
  // Near misses stand beside the exact words: "Fast" and " fast" show that reading neither folds
  // case nor trims, and the empty text is no preference either.
  const Case cases[] = {
      {"automatic", VpnProtocolPreference::automatic},
      {"stable", VpnProtocolPreference::stable},
      {"fast", VpnProtocolPreference::fast},
      {"Fast", std::nullopt},
      {" fast", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(protocolPreferenceFromStorage(c.text), c.want);
    // Rows with a result are also written back, which closes the round trip; the others have no
    // member to write.
    if (c.want) {
      EXPECT_EQ(storageValue(*c.want), c.text);
    }
  }
  EXPECT_EQ(protocolPreferenceForTransport(VpnTransportMode::stable),
            VpnProtocolPreference::stable);
  EXPECT_EQ(protocolPreferenceForTransport(VpnTransportMode::fast), VpnProtocolPreference::fast);
  EXPECT_EQ(storageValue(VpnTransportMode::stable), "stable");
  EXPECT_EQ(storageValue(VpnTransportMode::fast), "fast");
  EXPECT_EQ(transportModeFromLegacyProtocol("amneziawg"), VpnTransportMode::fast);
  EXPECT_EQ(transportModeFromLegacyProtocol("xray.reality"), VpnTransportMode::stable);
  EXPECT_EQ(transportModeFromLegacyProtocol("xray.vless.reality"), VpnTransportMode::stable);
  // An unknown protocol gives none and doesn't fall back to a default transport.
  EXPECT_EQ(transportModeFromLegacyProtocol("wireguard"), std::nullopt);
}

TEST(VpnCatalogTypesTest, PrintedFormsAndLocationStatusTexts) {
  EXPECT_EQ(toString(VpnProtocolPreference::automatic), "VpnProtocolPreference.automatic");
  EXPECT_EQ(toString(VpnProtocolPreference::fast), "VpnProtocolPreference.fast");
  EXPECT_EQ(toString(VpnTransportMode::stable), "VpnTransportMode.stable");
  EXPECT_EQ(toString(VpnLocationStatus::available), "VpnLocationStatus.available");
  EXPECT_EQ(toString(VpnLocationStatus::degraded), "VpnLocationStatus.degraded");
  EXPECT_EQ(toString(VpnLocationStatus::unavailable), "VpnLocationStatus.unavailable");
  EXPECT_EQ(title(VpnLocationStatus::degraded), "Нестабильна");
  // Degraded and unavailable are the two sides of the selectable boundary.
  EXPECT_TRUE(isSelectable(VpnLocationStatus::degraded));
  EXPECT_FALSE(isSelectable(VpnLocationStatus::unavailable));
  EXPECT_EQ(explanation(VpnLocationStatus::available),
            "Vantorell выберет лучший сервер внутри выбранной страны.");
}

TEST(VpnServerWordsTest, BlockingCapabilities) {
  struct Case {
    const char* name;
    VpnCapabilities capabilities;
    bool want;
  };
  // Some keys block when false, such as accepting_new_clients and enabled, others when true, such
  // as maintenance. The " Draining " row shows that keys are matched without regard to outer
  // blanks and case. In the last row streaming is harmless, yet enabled set to false is enough to
  // block.
  const Case cases[] = {
      {"empty", {}, false},
      {"false-blocking key false", {{"accepting_new_clients", false}}, true},
      {"false-blocking key true", {{"selectable", true}}, false},
      {"true-blocking key true", {{"maintenance", true}}, true},
      {"true-blocking key false", {{"hidden", false}}, false},
      {"key with blanks and capitals", {{" Draining ", true}}, true},
      {"unrelated key false", {{"streaming", false}}, false},
      {"one blocking entry among others", {{"streaming", true}, {"enabled", false}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_hasBlockingCapability(c.capabilities), c.want);
  }
}

}  // namespace
}  // namespace clientcore::vpn
