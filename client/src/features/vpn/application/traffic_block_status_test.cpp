// Traffic-block status: derivation from the settings and the host's snapshot, its JSON form and
// the texts the settings and diagnostics rows show.

#include "client/src/features/vpn/application/traffic_block_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace clientcore::vpn {
namespace {

// Starts from the idle snapshot and changes one field, so a difference between two rows can come
// only from the kill switch and not from the phase.
tunnel::TunnelSnapshot snapshotWithKillSwitch(bool armed) {
  tunnel::TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  s.killSwitchArmed = armed;
  return s;
}

// Runs each row through deriveTrafficBlockStatus and checks the varying fields against the row and
// the platform fields against constants.
TEST(TrafficBlockStatusTest, DerivationTable) {
  struct Case {
    const char* name;
    bool lan;
    std::optional<tunnel::TunnelSnapshot> snapshot;
    bool requested;
    TrafficBlockStatusValue status;
    bool available;
    bool armed;
  };
  // The six rows are the full product of three snapshot states (none, not armed, armed) and two
  // settings (requested, off). A new input to the derivation needs more rows.
  const Case cases[] = {
      {"no snapshot, requested", false, std::nullopt, true, TrafficBlockStatusValue::requested,
       false, false},
      {"no snapshot, off", true, std::nullopt, false, TrafficBlockStatusValue::disabled, false,
       false},
      {"host armed, settings off: the host wins", false, snapshotWithKillSwitch(true), false,
       TrafficBlockStatusValue::effective, true, true},
      {"host armed and requested", true, snapshotWithKillSwitch(true), true,
       TrafficBlockStatusValue::effective, true, true},
      {"host not armed, requested", false, snapshotWithKillSwitch(false), true,
       TrafficBlockStatusValue::requested, true, false},
      {"host not armed, off", false, snapshotWithKillSwitch(false), false,
       TrafficBlockStatusValue::disabled, true, false},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message; without it, rows would be indistinguishable
    // because they share the same expectation lines.
    SCOPED_TRACE(c.name);
    TrafficBlockStatus s = deriveTrafficBlockStatus(c.lan, c.snapshot, c.requested);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.statusAvailable, c.available);
    EXPECT_EQ(s.killSwitchArmed, c.armed);
    EXPECT_EQ(s.requested, c.requested);
    EXPECT_EQ(s.lanBypassAllowed, c.lan);
    EXPECT_EQ(s.platform, tunnel::VpnPlatformKind::linux);
    EXPECT_EQ(s.mechanism, TrafficBlockMechanism::linuxNftables);
    // An empty optional does not equal false, so this passes only when the field holds a known
    // false. That keeps it distinct from includeAllNetworksEnabled, which must be empty.
    EXPECT_EQ(s.alwaysOnEnabled, false);
    EXPECT_EQ(s.lockdownEnabled, false);
    EXPECT_EQ(s.includeAllNetworksEnabled, std::nullopt);
  }
}

TEST(TrafficBlockStatusTest, JsonKeepsMemberOrderAndNullOnLinux) {
  // An armed host with the setting off makes "requested" false and "effective" true in the same
  // object, so a mix-up of the two would show.
  TrafficBlockStatus armed = deriveTrafficBlockStatus(false, snapshotWithKillSwitch(true), false);
  // Compares the whole text, so a reordered, renamed or dropped member fails here even if its
  // value is right.
  EXPECT_EQ(base::json::writeCompact(armed.toJson()),
            R"({"requested":false,"status":"effective","status_available":true,)"
            R"("effective":true,"mechanism":"linux_nftables","kill_switch_armed":true,)"
            R"("always_on_enabled":false,"lockdown_enabled":false,)"
            R"("include_all_networks_enabled":null,"lan_bypass_allowed":false,)"
            R"("protected_traffic_scope":"all_unprotected_traffic"})");

  // The scope follows the LAN setting even while blocking is off.
  TrafficBlockStatus off = deriveTrafficBlockStatus(true, std::nullopt, false);
  // Looks members up by key, since the order is already covered by the text comparison above.
  base::json::Json j = off.toJson();
  EXPECT_EQ(j["status"], "disabled");
  EXPECT_EQ(j["effective"], false);
  EXPECT_EQ(j["protected_traffic_scope"], "internet_except_lan");
}

// Checks the spellings that the Linux derivation does not produce. The linux_nftables wire name is
// covered by the JSON test.
TEST(TrafficBlockStatusTest, WireAndTextForms) {
  EXPECT_EQ(wireName(TrafficBlockMechanism::androidLockdown), "android_lockdown");
  EXPECT_EQ(wireName(TrafficBlockMechanism::appleIncludeAllNetworks), "apple_include_all_networks");
  EXPECT_EQ(wireName(TrafficBlockMechanism::macosPfFirewall), "macos_pf_firewall");
  EXPECT_EQ(wireName(TrafficBlockMechanism::windowsNativeEnforcement),
            "windows_native_enforcement");
  EXPECT_EQ(wireName(TrafficBlockMechanism::unsupported), "unsupported");
  // The mechanism's text form has its own table in toString, whereas the status form below is
  // built from wireName, so each path gets one check.
  EXPECT_EQ(toString(TrafficBlockMechanism::linuxNftables), "TrafficBlockMechanism.linuxNftables");
  EXPECT_EQ(toString(TrafficBlockStatusValue::unavailable), "TrafficBlockStatusValue.unavailable");
}

TEST(TrafficBlockStatusTest, LabelsScopesAndSubtitles) {
  auto en = l10n::lookupAppLocalizations(l10n::Locale::parse("en"));
  auto ru = l10n::lookupAppLocalizations(l10n::Locale::parse("ru"));
  // ASSERT stops the test here, before a null lookup result could be dereferenced below.
  ASSERT_TRUE(en && ru);
  // If the Russian lookup gave another language, each Russian expectation below would fail for the
  // same reason, so the test ends early instead.
  ASSERT_TRUE(ru->isRussian());

  struct Case {
    TrafficBlockStatusValue status;
    bool lan;
    const char* enLabel;
    const char* ruLabel;
    // An empty optional expects no subtitle at all, which differs from an empty string.
    std::optional<std::string> enSubtitle;
    std::optional<std::string> ruSubtitle;
  };
  // One row for each status value. The LAN flag is true in the requested row and false in the
  // effective one, so both scope phrases pass through the subtitle function.
  const Case cases[] = {
      {TrafficBlockStatusValue::effective, false, "Active", "Активно",
       "No internet without the VPN", "Без VPN интернет не работает"},
      {TrafficBlockStatusValue::requested, true, "Requested", "Запрошено",
       "Without the VPN only the local network works", "Без VPN работает только локальная сеть"},
      {TrafficBlockStatusValue::disabled, true, "Off", "Выкл", std::nullopt, std::nullopt},
      {TrafficBlockStatusValue::unavailable, false, "Unavailable", "Недоступно",
       "Not available on this device.", "Недоступна на этом устройстве."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.status));
    // Filled by hand because deriveTrafficBlockStatus does not return unavailable, which the last
    // row needs.
    TrafficBlockStatus s;
    s.status = c.status;
    s.lanBypassAllowed = c.lan;
    EXPECT_EQ(localizedTrafficBlockValue(*en, s), c.enLabel);
    EXPECT_EQ(localizedTrafficBlockValue(*ru, s), c.ruLabel);
    EXPECT_EQ(localizedTrafficBlockSubtitle(*en, s), c.enSubtitle);
    EXPECT_EQ(localizedTrafficBlockSubtitle(*ru, s), c.ruSubtitle);
  }
  // The default status is disabled, for which the subtitle is empty, yet the scope function must
  // still return its phrase.
  TrafficBlockStatus disabledWithLan;
  disabledWithLan.lanBypassAllowed = true;
  EXPECT_EQ(localizedTrafficBlockScope(*en, disabledWithLan),
            "Without the VPN only the local network works");
  EXPECT_EQ(localizedDiagnosticsCapabilityLine(*en), "traffic blocking and session state");
  EXPECT_EQ(localizedDiagnosticsCapabilityLine(*ru), "блокировка трафика и состояние сессии");
}

}  // namespace
}  // namespace clientcore::vpn
