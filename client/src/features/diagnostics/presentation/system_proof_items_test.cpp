// The system state grid: each tile's value, detail and tone for the states support asks about,
// the formats, the probe targets and the column rule.

#include "client/src/features/diagnostics/presentation/system_proof_items.h"

#include <gtest/gtest.h>

namespace clientcore::diagnostics {
namespace {

using namespace std::chrono;
using tunnel::TunnelPhase;

// Builds a UTC time from calendar parts. The clock parts are plain durations added to the day, so
// they are not checked for range: hour 24 would simply move into the next day.
base::time::UtcMicros utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Builds the whole grid anew on each call and picks one tile by its id, so a test can change the
// state between two calls and see the effect at once. English and no update verdict are the
// defaults.
SystemProofItem tile(const DiagnosticsViewState& s, std::string_view id, bool ru = false,
                     const std::optional<updates::UpdateRequirementState>& update = std::nullopt) {
  for (auto& item : buildSystemProofItems(s, update, ru)) {
    if (item.id == id) return item;
  }
  // An unknown id marks the test as failed without stopping it; the default item returned next
  // then usually fails the caller's comparisons too.
  ADD_FAILURE() << "no tile " << id;
  return {};
}

TEST(SystemProofFormats, NumbersTimesHashesAndModes) {
  EXPECT_EQ(formatMillis(12345), "12 345");
  EXPECT_EQ(formatMillis(999), "999");
  // Two separators check that the grouping repeats, while 999 above checks that three digits get
  // none.
  EXPECT_EQ(formatMillis(1234567), "1 234 567");
  // 23:59:30 on the 31st of December at UTC+3 is 20:59 UTC.
  EXPECT_EQ(shortUtcTimestamp(utc(2026, 12, 31, 23, 59, 30) - hours{3}), "31.12 20:59 UTC");
  EXPECT_EQ(shortUtcTimestamp(utc(2026, 12, 16, 8, 5)), "16.12 08:05 UTC");
  // A text far over the limit is cut, and the eight-character one on the next line sits exactly on
  // the limit and must come back without an ellipsis.
  EXPECT_EQ(shortHash(std::string(64, 'a')), "aaaaaaaa…");
  EXPECT_EQ(shortHash("01234567"), "01234567");
  // Covers trimming and mixed case in one input; the next two lines cover a short name and the
  // fallback for an unknown one.
  EXPECT_EQ(formatRoutingModeLabel("  SMART_tunnel ", false), "Smart");
  EXPECT_EQ(formatRoutingModeLabel("split", true), "VPN для приложений");
  EXPECT_EQ(formatRoutingModeLabel("weird", true), "Неизвестно");
}

TEST(SystemProofFormats, ProbeTargets) {
  // One character over the limit of 80 for plain text, so it must be skipped.
  const std::string long81(81, 'x');
  // The five inputs take different paths: a host, the same host again behind spaces, an empty
  // text, an overlong text and a short plain one. Two targets remain, in input order.
  EXPECT_EQ(
      connectivityProbeTargets(
          {"https://one.example/a", " https://one.example/b ", "", long81, "plain-target"}, false),
      (std::vector<std::string>{"one.example", "plain-target"}));
  const std::vector<std::string> five{"https://a.example", "https://b.example", "https://c.example",
                                      "https://d.example", "https://e.example"};
  EXPECT_EQ(connectivityProbeTargets(five, false),
            (std::vector<std::string>{"a.example", "b.example", "c.example", "2 more"}));
  EXPECT_EQ(connectivityProbeTargets(five, true).back(), "ещё 2");
  // A slash without a host is neither a URL nor a plain target, so nothing is left.
  EXPECT_EQ(connectivityProbeTargets({"a/b"}, false), std::vector<std::string>{});
}

// Checks both sides of the limit. At 520 the tiles get (520 - 10) / 2 = 255 pixels each; at 519
// the single tile takes the whole width.
TEST(SystemProofGrid, ColumnsFromFiveHundredTwenty) {
  EXPECT_EQ(systemProofColumns(519), 1);
  EXPECT_EQ(systemProofColumns(520), 2);
  EXPECT_EQ(systemProofTileWidth(520), 255);
  EXPECT_EQ(systemProofTileWidth(519), 519);
}

// A default state without an update verdict is the poorest input there is, and it still has to
// give all nine tiles in their fixed order.
TEST(SystemProofTiles, NineInOrder) {
  std::vector<std::string> ids;
  for (auto& item : buildSystemProofItems({}, std::nullopt, false)) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"vpn", "mode", "trafficBlock", "systemProtection",
                                           "update", "subscription", "accessKey", "lastConnection",
                                           "networkCheck"}));
}

TEST(SystemProofTiles, VpnPhases) {
  struct Case {
    TunnelPhase phase;
    const char* value;
    SystemProofTone tone;
  };
  // A selection of phases in which each of the four tones occurs, with warning seen both for a
  // phase in progress and for a connection that has become unstable.
  for (const Case& c :
       std::vector<Case>{{TunnelPhase::idle, "Disconnected", SystemProofTone::neutral},
                         {TunnelPhase::handshaking, "Connecting", SystemProofTone::warning},
                         {TunnelPhase::connected, "Connected", SystemProofTone::active},
                         {TunnelPhase::degraded, "Unstable", SystemProofTone::warning},
                         {TunnelPhase::blocked, "Blocked", SystemProofTone::danger},
                         {TunnelPhase::error, "Error", SystemProofTone::danger}}) {
    // A new state for each case, so nothing but the phase differs between them.
    DiagnosticsViewState s;
    s.tunnelSnapshot.phase = c.phase;
    const SystemProofItem t = tile(s, "vpn");
    EXPECT_EQ(t.value, c.value);
    EXPECT_EQ(t.tone, c.tone) << c.value;
    EXPECT_EQ(t.detail, "Reported by the system");
  }
}

TEST(SystemProofTiles, ModeAndTrafficBlock) {
  DiagnosticsViewState s;
  s.settings.routingMode = runtime::RoutingMode::fullTunnel;
  EXPECT_EQ(tile(s, "mode").value, "All traffic through VPN");
  EXPECT_EQ(tile(s, "mode").tone, SystemProofTone::neutral);
  EXPECT_EQ(tile(s, "mode").detail, "Applies on next connection");
  // The setting stays at full tunnel while the tunnel reports smart, which shows that the detail
  // follows the applied mode and not the chosen one.
  s.tunnelSnapshot.routingMode = "smart_tunnel";
  EXPECT_EQ(tile(s, "mode", true).detail, "Применено: Умный режим");

  struct Case {
    settings::KillSwitchMode mode;
    bool armed;
    const char* value;
    SystemProofTone tone;
  };
  // The three cases walk through the tone rule: off is neutral, requested but not armed is a
  // warning, and armed is active.
  for (const Case& c : std::vector<Case>{
           {settings::KillSwitchMode::off, false, "Off", SystemProofTone::neutral},
           {settings::KillSwitchMode::soft, false, "Requested", SystemProofTone::warning},
           {settings::KillSwitchMode::soft, true, "Active", SystemProofTone::active}}) {
    DiagnosticsViewState k;
    k.settings.killSwitch = c.mode;
    k.tunnelSnapshot.killSwitchArmed = c.armed;
    const SystemProofItem t = tile(k, "trafficBlock");
    EXPECT_EQ(t.value, c.value);
    EXPECT_EQ(t.tone, c.tone) << c.value;
    EXPECT_EQ(t.detail, "Not available on this device.");
  }
  // The kill switch setting is left at its default here: the "yes" in the detail comes from the
  // tunnel's armed flag, and the LAN setting selects the scope text.
  DiagnosticsViewState armed;
  armed.tunnelSnapshot.killSwitchArmed = true;
  armed.settings.allowLanAccess = true;
  EXPECT_EQ(tile(armed, "systemProtection").value, "Linux nftables");
  EXPECT_EQ(tile(armed, "systemProtection").detail,
            "Linux nftables filter on: yes, scope: Without the VPN only the local network works");
  EXPECT_EQ(tile(armed, "systemProtection", true).detail,
            "Фильтр Linux nftables: да, область: Без VPN работает только локальная сеть");
}

TEST(SystemProofTiles, Update) {
  DiagnosticsViewState s;
  EXPECT_EQ(tile(s, "update").value, "Checking");
  EXPECT_EQ(tile(s, "update").detail, "Checking for updates");
  // Required, cached and stale at once: the danger tone must survive the staleness, and the two
  // cache flags must merge into the single phrase "stale cache".
  updates::UpdateRequirementState r;
  r.isRequired = true;
  r.latestVersion = "2.1.0";
  r.checkedAt = utc(2026, 12, 16, 8, 5);
  r.fromCache = true;
  r.isStale = true;
  SystemProofItem t = tile(s, "update", false, r);
  EXPECT_EQ(t.value, "Required");
  EXPECT_EQ(t.tone, SystemProofTone::danger);
  EXPECT_EQ(t.detail, "latest 2.1.0 · checked 16.12 08:05 UTC · stale cache");
  // With no version, time or flag the detail falls back to the fixed sentence, and the tone is
  // active.
  updates::UpdateRequirementState current;
  t = tile(s, "update", true, current);
  EXPECT_EQ(t.value, "Актуально");
  EXPECT_EQ(t.tone, SystemProofTone::active);
  EXPECT_EQ(t.detail, "Текущая версия поддерживается");
  // Stale but not from the cache, so the detail is the bare word "stale" and the tone drops to a
  // warning.
  current.isStale = true;
  EXPECT_EQ(tile(s, "update", false, current).tone, SystemProofTone::warning);
  EXPECT_EQ(tile(s, "update", false, current).detail, "stale");
  updates::UpdateRequirementState available;
  available.isAvailable = true;
  // The message appears because nothing else fills the detail; a version or check time here would
  // replace it.
  available.message = "A new version is out";
  EXPECT_EQ(tile(s, "update", false, available).value, "Available");
  EXPECT_EQ(tile(s, "update", false, available).detail, "A new version is out");
}

TEST(SystemProofTiles, Subscription) {
  using subscription::SubscriptionRefreshOutcome;
  DiagnosticsViewState s;
  EXPECT_EQ(tile(s, "subscription").value, "Not checked");
  EXPECT_EQ(tile(s, "subscription").tone, SystemProofTone::neutral);
  EXPECT_EQ(tile(s, "subscription").detail, "Not checked yet");

  // A failure code while a refresh runs: the refresh wins the value and tone, the code the detail.
  s.subscriptionRefresh.checked = true;
  s.subscriptionRefresh.inFlight = true;
  s.subscriptionRefresh.failureCode = "subscription_fetch_failed";
  SystemProofItem t = tile(s, "subscription");
  EXPECT_EQ(t.value, "Refreshing");
  EXPECT_EQ(t.detail, "error: subscription_fetch_failed");
  EXPECT_EQ(t.tone, SystemProofTone::warning);
  // Only the running flag changes, so the failure code that was held back before now decides the
  // tone.
  s.subscriptionRefresh.inFlight = false;
  EXPECT_EQ(tile(s, "subscription").tone, SystemProofTone::danger);

  // All optional facts are set, to pin down their order. The age is the five minutes from fetch to
  // check, 300 seconds, and the next time is the fetch at 08:00 plus the one-hour lifetime, so the
  // expected text does not depend on the clock of the machine.
  subscription::SubscriptionRefreshStatus fresh;
  fresh.checked = true;
  fresh.outcome = SubscriptionRefreshOutcome::refreshed;
  fresh.fetchedAt = utc(2026, 12, 16, 8, 0);
  fresh.checkedAt = utc(2026, 12, 16, 8, 5);
  fresh.ttl = hours{1};
  fresh.source = "foreground";
  s.subscriptionRefresh = fresh;
  t = tile(s, "subscription");
  EXPECT_EQ(t.value, "Refreshed");
  EXPECT_EQ(t.tone, SystemProofTone::active);
  EXPECT_EQ(t.detail,
            "checked 16.12 08:05 UTC · fetched 16.12 08:00 UTC · age 300s · next 16.12 09:00 UTC "
            "· source: foreground");
  EXPECT_EQ(tile(s, "subscription", true).detail,
            "проверено 16.12 08:05 UTC · получено 16.12 08:00 UTC · возраст 300 с · следующая "
            "16.12 09:00 UTC · источник: foreground");
  // Resetting the whole status removes the times and source from above; without that the fallback
  // sentence "Subscription confirmed" could not appear.
  s.subscriptionRefresh = {};
  s.subscriptionRefresh.checked = true;
  s.subscriptionRefresh.outcome = SubscriptionRefreshOutcome::cachedStale;
  EXPECT_EQ(tile(s, "subscription").value, "Data outdated");
  EXPECT_EQ(tile(s, "subscription").tone, SystemProofTone::warning);
  EXPECT_EQ(tile(s, "subscription").detail, "Subscription confirmed");
  // The stale outcome is still set, so this shows that a refusal to connect outranks it in both
  // value and tone.
  s.subscriptionRefresh.canConnect = false;
  EXPECT_EQ(tile(s, "subscription").value, "Unavailable");
  EXPECT_EQ(tile(s, "subscription").tone, SystemProofTone::danger);
}

TEST(SystemProofTiles, AccessKey) {
  // By default a refresh is not supported, which gives "Unavailable" in the neutral tone and not
  // an error.
  DiagnosticsViewState s;
  EXPECT_EQ(tile(s, "accessKey").value, "Unavailable");
  EXPECT_EQ(tile(s, "accessKey").tone, SystemProofTone::neutral);
  s.runtimeRefresh.supported = true;
  s.runtimeRefresh.hasLease = true;
  // A failure with no success on record is the one combination that reads as an error.
  s.runtimeRefresh.lastFailureType = "TimeoutException";
  EXPECT_EQ(tile(s, "accessKey").value, "Error");
  EXPECT_EQ(tile(s, "accessKey").tone, SystemProofTone::danger);
  // A failure followed by a success never reads as an error.
  s.runtimeRefresh.lastSucceededAt = utc(2026, 12, 16, 8, 5);
  EXPECT_EQ(tile(s, "accessKey").value, "Updated");
  EXPECT_EQ(tile(s, "accessKey").tone, SystemProofTone::active);
  // The success from above stays in place, so this shows that a due refresh comes before
  // "Updated".
  s.runtimeRefresh.due = true;
  EXPECT_EQ(tile(s, "accessKey").value, "Required");
  EXPECT_EQ(tile(s, "accessKey").tone, SystemProofTone::warning);
  s.runtimeRefresh.serverId = "srv-1";
  EXPECT_EQ(tile(s, "accessKey").detail,
            "last error: TimeoutException · success 16.12 08:05 UTC · srv-1");
  // Replaces the status as a whole, so the earlier failure, success and server id cannot fill the
  // detail and the sentence for a missing key is shown.
  vpn::RuntimeRefreshStatus none;
  none.supported = true;
  s.runtimeRefresh = none;
  EXPECT_EQ(tile(s, "accessKey").value, "No access key");
  EXPECT_EQ(tile(s, "accessKey", true).detail, "Нет действительного ключа доступа");
}

TEST(SystemProofTiles, LastConnection) {
  DiagnosticsViewState s;
  EXPECT_EQ(tile(s, "lastConnection").value, "No attempts");
  struct Case {
    std::optional<std::string> outcome;
    SystemProofTone tone;
  };
  // Covers the exact success text, a failure word in the middle of a longer outcome, an outcome
  // with neither, and a missing one. The last two must both be warnings.
  for (const Case& c : std::vector<Case>{{"bridge_connect_returned", SystemProofTone::active},
                                         {"handshake_failed_late", SystemProofTone::danger},
                                         {"cancelled", SystemProofTone::warning},
                                         {std::nullopt, SystemProofTone::warning}}) {
    s.connectTelemetry = {};
    s.connectTelemetry.hasAttempt = true;
    s.connectTelemetry.outcome = c.outcome;
    EXPECT_EQ(tile(s, "lastConnection").tone, c.tone) << c.outcome.value_or("none");
  }
  // Builds on what the loop's last round left behind: the attempt flag is still set, and without
  // it the tile would stop at "No attempts".
  s.connectTelemetry.totalMs = 12345;
  s.connectTelemetry.outcome = "bridge_connect_returned";
  s.connectTelemetry.protocol = "wireguard";
  // Handshake and arm tie at 900 on purpose: the earlier one has to be named, so the expected text
  // fails if the comparison starts to accept equal times.
  s.connectTelemetry.stageTimingsMs = {{"resolve", 400}, {"handshake", 900}, {"arm", 900}};
  const SystemProofItem t = tile(s, "lastConnection");
  EXPECT_EQ(t.value, "12 345 ms");
  EXPECT_EQ(t.detail,
            "result: bridge_connect_returned; slowest step: handshake 900 ms; protocol: wireguard");
}

TEST(SystemProofTiles, NetworkCheck) {
  DiagnosticsViewState s;
  EXPECT_EQ(tile(s, "networkCheck").value, "No check");
  EXPECT_EQ(tile(s, "networkCheck").detail, "Appears after connecting");
  s.connectivityProbe.hasProbe = true;
  s.connectivityProbe.success = false;
  s.connectivityProbe.failureReason = "timeout";
  EXPECT_EQ(tile(s, "networkCheck").value, "Error");
  EXPECT_EQ(tile(s, "networkCheck").tone, SystemProofTone::danger);
  s.connectivityProbe.success = true;
  // The reason is shown whatever the result, so leaving it set would add "error: timeout" to the
  // detail expected below.
  s.connectivityProbe.failureReason.reset();
  s.connectivityProbe.elapsedMs = 1234;
  s.connectivityProbe.attempts = 2;
  // The short mode name must come out as its label, joined with the server id into one group,
  // while the missing protocol leaves no gap between them.
  s.connectivityProbe.routingMode = "full";
  s.connectivityProbe.serverId = "srv";
  s.connectivityProbe.probeUrls = {"https://a.example/x"};
  const SystemProofItem t = tile(s, "networkCheck");
  EXPECT_EQ(t.value, "OK 1234 ms");
  EXPECT_EQ(t.tone, SystemProofTone::active);
  EXPECT_EQ(t.detail, "attempts: 2; All traffic through VPN · srv; targets: a.example");
  // A probe without a result: neither success nor failure is set, so the value is "Recorded" and
  // the detail falls back to its fixed sentence.
  s.connectivityProbe = {};
  s.connectivityProbe.hasProbe = true;
  EXPECT_EQ(tile(s, "networkCheck").value, "Recorded");
  EXPECT_EQ(tile(s, "networkCheck", true).detail, "Проверка сети сохранена");
}

}  // namespace
}  // namespace clientcore::diagnostics
