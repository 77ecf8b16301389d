// The repair and network check panels for the states of the tunnel and of the check.

#include "client/src/features/diagnostics/presentation/diagnostics_panels.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace clientcore::diagnostics {
namespace {

using network::NetworkCheckOutcome;
using tunnel::TunnelPhase;

TEST(DiagnosticsRepairPanel, BlockedWhileTheTunnelIsInUse) {
  // The flag is the expected answer to whether the repair is refused. TunnelPhase::blocked is
  // paired with false: despite its name, the repair is allowed in that phase.
  const std::vector<std::pair<TunnelPhase, bool>> phases{
      {TunnelPhase::idle, false},
      {TunnelPhase::permissionRequired, false},
      {TunnelPhase::blocked, false},
      {TunnelPhase::error, false},
      {TunnelPhase::resolvingRuntimeBundle, true},
      {TunnelPhase::installingProfile, true},
      {TunnelPhase::startingHost, true},
      {TunnelPhase::armingKillSwitch, true},
      {TunnelPhase::handshaking, true},
      {TunnelPhase::connected, true},
      {TunnelPhase::degraded, true},
      {TunnelPhase::reconnecting, true},
      {TunnelPhase::disconnecting, true}};
  for (auto [phase, blocked] : phases) {
    // A fresh state for each phase leaves no repair running, so the button depends on the phase
    // alone.
    DiagnosticsViewState s;
    s.tunnelSnapshot.phase = phase;
    const RepairPanelView v = repairPanelView(s, false);
    EXPECT_EQ(v.buttonEnabled, !blocked) << tunnel::tunnelPhaseName(phase);
    EXPECT_EQ(v.body, blocked ? "Disconnect the VPN first."
                              : "Clears saved connection data. Your account and location stay.");
  }
}

// One state is taken through a running repair, a success and a failure. Because it is reused, each
// step has to clear what the step before it set.
TEST(DiagnosticsRepairPanel, ProgressOutcomeAndError) {
  DiagnosticsViewState s;
  s.isRepairingLocalState = true;
  // Rendered in Russian to cover the translated progress label; the later steps use English.
  RepairPanelView v = repairPanelView(s, true);
  EXPECT_EQ(v.buttonLabel, "Сбрасываем…");
  EXPECT_FALSE(v.buttonEnabled);
  s.isRepairingLocalState = false;
  s.localRepairMessage = DiagnosticsMessageCode::repairSuccess;
  v = repairPanelView(s, false);
  EXPECT_EQ(v.message, "Connection data reset. It will reload on the next check.");
  EXPECT_FALSE(v.detail);
  EXPECT_EQ(v.buttonLabel, "Reset connection data");
  // The success message has to go before the failure is checked: message and error don't exclude
  // each other, and with a message present the leftover detail would be shown.
  s.localRepairMessage.reset();
  s.localRepairDetail = "left over";
  s.localRepairError = DiagnosticsMessageCode::repairFailed;
  v = repairPanelView(s, false);
  // A detail belongs to a message; alone it is not shown.
  EXPECT_FALSE(v.detail);
  EXPECT_EQ(v.error, "Couldn’t reset connection data. Send a report to support.");
}

// Builds a check result from outcomes alone. Leaving out the last argument keeps the handshake
// check absent, which gives three rows; passing any outcome, even ok, gives four.
network::NetworkRestrictionReport report(NetworkCheckOutcome foreign, NetworkCheckOutcome udp,
                                         NetworkCheckOutcome dns,
                                         std::optional<NetworkCheckOutcome> sni = std::nullopt) {
  network::NetworkRestrictionReport r;
  r.foreignThrottle.outcome = foreign;
  r.udp.outcome = udp;
  r.dns.outcome = dns;
  if (sni) {
    // The optional is empty at first, so it needs a value before its outcome can be set.
    r.sniFilter.emplace();
    r.sniFilter->outcome = *sni;
  }
  return r;
}

// Each case fixes the row count, summary, all-ok flag and Stable offer for one mix of outcomes and
// preference, with the tunnel inactive; the active tunnel is checked separately after the loop.
TEST(DiagnosticsNetworkCheckPanel, RowsPillsSummaryAndStable) {
  const auto ok = NetworkCheckOutcome::ok;
  const auto restricted = NetworkCheckOutcome::restricted;
  const auto unreachable = NetworkCheckOutcome::unreachable;
  const auto inconclusive = NetworkCheckOutcome::inconclusive;
  const std::string restrictedSummary =
      "Your provider limits connections. Vantorell is built for networks like this; if it still "
      "won't connect, send a report — the check result is included.";
  const std::string unclear =
      "Not everything could be checked, so limits aren't ruled out. If the connection doesn't "
      "work, send a report — the check result is included.";
  struct Case {
    const char* name;
    network::NetworkRestrictionReport report;
    vpn::VpnProtocolPreference preference;
    size_t rows;
    std::string summary;
    bool allOk;
    StableOffer stable;
  };
  // The two throttled cases differ only in the preference, which turns offered into applied. The
  // UDP and DNS cases get the restricted summary but no offer. "dns only" has four rows because
  // its handshake check is present and ok. "unreachable" holds no restriction and isn't all ok, so
  // it falls to the unclear text.
  const std::vector<Case> cases{
      {"all ok", report(ok, ok, ok), vpn::VpnProtocolPreference::automatic, 3, "No limits found.",
       true, StableOffer::none},
      {"throttled, automatic", report(restricted, ok, ok), vpn::VpnProtocolPreference::automatic, 3,
       restrictedSummary, false, StableOffer::offered},
      {"throttled, stable", report(restricted, ok, ok), vpn::VpnProtocolPreference::stable, 3,
       restrictedSummary, false, StableOffer::applied},
      {"sni filtered", report(ok, ok, ok, restricted), vpn::VpnProtocolPreference::fast, 4,
       restrictedSummary, false, StableOffer::offered},
      {"udp only", report(ok, restricted, ok), vpn::VpnProtocolPreference::automatic, 3,
       restrictedSummary, false, StableOffer::none},
      {"dns only", report(ok, ok, restricted, ok), vpn::VpnProtocolPreference::automatic, 4,
       restrictedSummary, false, StableOffer::none},
      {"unreachable", report(unreachable, ok, inconclusive), vpn::VpnProtocolPreference::automatic,
       3, unclear, false, StableOffer::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosticsViewState s;
    s.networkCheck = c.report;
    s.protocolPreference = c.preference;
    const NetworkCheckPanelView v = networkCheckPanelView(s, false);
    EXPECT_EQ(v.rows.size(), c.rows);
    EXPECT_EQ(v.summary, c.summary);
    EXPECT_EQ(v.summaryAllOk, c.allOk);
    EXPECT_EQ(v.stable, c.stable);
  }
  // The foreign check is restricted here on purpose: the VPN text must win over the restricted
  // summary.
  DiagnosticsViewState active;
  active.networkCheck = report(restricted, ok, ok);
  active.networkCheck->tunnelActive = true;
  EXPECT_EQ(networkCheckPanelView(active, false).summary,
            "VPN is on. This checks the connection used by the Vantorell app. Traffic protection "
            "in other apps requires a separate check.");
}

// Before any check the panel has neither rows nor a summary. After that, one report covers the
// four outcomes, one for each row.
TEST(DiagnosticsNetworkCheckPanel, PillTextsAndRunButton) {
  DiagnosticsViewState s;
  EXPECT_TRUE(networkCheckPanelView(s, false).rows.empty());
  EXPECT_FALSE(networkCheckPanelView(s, false).summary);
  s.networkCheck = report(NetworkCheckOutcome::restricted, NetworkCheckOutcome::unreachable,
                          NetworkCheckOutcome::inconclusive, NetworkCheckOutcome::ok);
  // The result stays in the state while a new check runs, so the progress label and the four rows
  // are expected together.
  s.isCheckingNetwork = true;
  const NetworkCheckPanelView v = networkCheckPanelView(s, false);
  EXPECT_EQ(v.runLabel, "Checking…");
  EXPECT_FALSE(v.runEnabled);
  // An assertion rather than an expectation, because the lines after it index the rows.
  ASSERT_EQ(v.rows.size(), 4u);
  EXPECT_EQ(v.rows[0],
            (NetworkCheckRowView{"diagnostics.networkCheck.foreign", "Sites abroad",
                                 "Connections stall after ~16 KB", StatusPillVariant::warning}));
  EXPECT_EQ(v.rows[1].pill, "Unreachable");
  EXPECT_EQ(v.rows[1].variant, StatusPillVariant::danger);
  EXPECT_EQ(v.rows[2].pill, "Couldn't tell");
  EXPECT_EQ(v.rows[3], (NetworkCheckRowView{"diagnostics.networkCheck.sni", "HTTPS handshakes",
                                            "No limits", StatusPillVariant::success}));
  const NetworkCheckPanelView ru = networkCheckPanelView(s, true);
  EXPECT_EQ(ru.rows[0].pill, "Соединения обрываются после ~16 КБ");
  // The preference is left at its default and the foreign check is restricted, so the switch is
  // offered and its text is translated too.
  EXPECT_EQ(ru.stableText, "Включить режим «Стабильный»");
}

TEST(DiagnosticsTechnicalPanel, VpnExtensionRowsOnlyForAnAppleReport) {
  ShownReport shown;
  // A new object already holds no report, so being given none is no change.
  EXPECT_FALSE(shown.update(std::nullopt));
  EXPECT_FALSE(shown.appleSection(false));
  // The return value tells whether the text changed, not whether it has rows: the Linux report is
  // new, yet it gives no section.
  EXPECT_TRUE(shown.update(R"({"format":"vantorell.diagnostics.v1","client_platform":"linux",
                       "platform":"linux","permission_granted":true})"));
  EXPECT_FALSE(shown.appleSection(false));
  // Three reported fields give three rows. The detail of the second names the field behind it,
  // extension_running=false.
  EXPECT_TRUE(shown.update(R"({"platform":"iOS","permission_granted":true,"extension_running":false,
                       "include_all_networks_enabled":true})"));
  const auto section = shown.appleSection(false);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->title, "VPN extension");
  ASSERT_EQ(section->rows.size(), 3u);
  EXPECT_EQ(section->rows[1].detail, "extension_running=false");
  EXPECT_EQ(shown.appleSection(true)->title, "VPN-расширение");
}

// The screen hands over the state's report on every render; only a changed text is parsed.
TEST(DiagnosticsTechnicalPanel, AReportIsParsedOncePerText) {
  std::vector<std::string> parsed;
  ShownReport shown([&parsed](std::string_view report) {
    parsed.emplace_back(report);
    return parseAppleDiagnosticsTriage(report);
  });
  const std::string ios = R"({"platform":"iOS","permission_granted":true})";
  const std::string macos = R"({"platform":"macOS","permission_granted":false})";
  EXPECT_TRUE(shown.update(ios));
  EXPECT_FALSE(shown.update(std::string(ios)));  // an equal text held elsewhere
  EXPECT_FALSE(shown.update(ios));
  ASSERT_TRUE(shown.appleSection(false));
  EXPECT_EQ(shown.appleSection(false)->rows.at(0).value, "Ready");
  EXPECT_EQ(parsed, std::vector<std::string>{ios});

  // A new report gives its own rows; the one before it, back again, is parsed again.
  EXPECT_TRUE(shown.update(macos));
  // The macOS report has permission_granted false, so its first row reads "Needs attention" where
  // the iOS one reads "Ready". A stale triage would show here.
  EXPECT_EQ(shown.appleSection(false)->rows.at(0).value, "Needs attention");
  EXPECT_TRUE(shown.update(ios));
  EXPECT_EQ(shown.appleSection(false)->rows.at(0).value, "Ready");
  // Only the latest text is held, with no store of earlier ones, hence the second entry for the
  // iOS report.
  EXPECT_EQ(parsed, (std::vector<std::string>{ios, macos, ios}));

  // No report drops the rows and parses nothing.
  EXPECT_TRUE(shown.update(std::nullopt));
  EXPECT_FALSE(shown.appleSection(false));
  EXPECT_EQ(shown.report(), std::nullopt);
  // Still three entries: clearing the report didn't reach the parser.
  EXPECT_EQ(parsed.size(), 3u);
}

TEST(DiagnosticsTechnicalPanel, RawTextsOnlyWithAReport) {
  DiagnosticsViewState s;
  // The packet is set first and alone, to show that it isn't listed until a report joins it.
  s.exportedSupportPacketJson = "packet";
  EXPECT_TRUE(rawReports(s).empty());
  s.exportedJson = "report";
  // The texts point into the state's strings, so the state has to stay alive and unchanged up to
  // the last check.
  const auto raw = rawReports(s);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].id, "report");
  EXPECT_EQ(raw[1].text, "packet");
}

}  // namespace
}  // namespace clientcore::diagnostics
