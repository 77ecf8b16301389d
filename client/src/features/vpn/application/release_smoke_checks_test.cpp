// The smoke runners' switches and checks: which runner runs, the expected egress, and the
// snapshot, traffic, epoch and reconnect checks as tables.

#include "client/src/features/vpn/application/release_smoke_checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/features/vpn/application/release_smoke_selection.h"

namespace clientcore::vpn::smoke {
namespace {

using std::chrono::seconds;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// Fixed times make each window plain arithmetic: with the 2 s skew, a time from kStart - 2 s to
// kStart + 12 s is fresh at kNow.
const UtcTime kStart{std::chrono::seconds(1'800'000'000)};
const UtcTime kNow = kStart + seconds(10);
const std::string kEgress = "203.0.113.7";

// Gives success a text of its own, so that a table can hold passing and failing rows in one
// column. An exception of another type is not caught and fails the test.
std::string codeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const base::async::StateError& e) {
    return e.what();
  }
  return "no error";
}

// The switch must equal "linux" exactly, so "1" and a value with a leading space both count as
// off. In the fifth row a stray value in one variable does not conflict with the other runner;
// only the last row, with both on, does.
TEST(ReleaseSmokeSelectionTest, SwitchesAndConflict) {
  struct Case {
    Environment env;
    bool awg;
    bool stable;
    std::string validation;
  };
  const Case cases[] = {
      {{}, false, false, "no error"},
      {{{"VANTORELL_NATIVE_AWG_SMOKE", "linux"}}, true, false, "no error"},
      {{{"VANTORELL_NATIVE_AWG_SMOKE", "1"}}, false, false, "no error"},
      {{{"VANTORELL_NATIVE_AWG_SMOKE", " linux"}}, false, false, "no error"},
      {{{"VANTORELL_NATIVE_STABLE_SMOKE", "linux"}, {"VANTORELL_NATIVE_AWG_SMOKE", "1"}},
       false,
       true,
       "no error"},
      {{{"VANTORELL_NATIVE_STABLE_SMOKE", "linux"}, {"VANTORELL_NATIVE_AWG_SMOKE", "linux"}},
       true,
       true,
       "conflicting_native_release_smoke_modes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nativeAwgSmokeEnabledForPlatform(c.env), c.awg);
    EXPECT_EQ(nativeStableSmokeEnabledForPlatform(c.env), c.stable);
    EXPECT_EQ(codeOf([&] { validateNativeReleaseSmokeSelection(c.env); }), c.validation);
  }
}

TEST(ReleaseSmokeSelectionTest, ProbeUrls) {
  EXPECT_TRUE(validProbeUrl("https://echo.lab.example/get?x=1"));
  // Each entry breaks a rule of its own: empty text, plain http, user information, a fragment, a
  // missing host, and no scheme.
  for (const char* bad : {"", "http://echo.lab.example/get", "https://user@echo.lab.example/",
                          "https://echo.lab.example/get#frag", "https:///path", "echo"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(validProbeUrl(bad));
  }
}

// Covers the path from raw list to match: trimming, dropped blanks, lowered digests and canonical
// addresses, then the settings that must be refused.
TEST(ReleaseSmokeSelectionTest, ExpectedEgressDigestsAreNormalised) {
  const std::string digest = sha256Hex(kEgress);
  ASSERT_EQ(digest.size(), 64u);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The blank entries around the digest must vanish rather than fail the digest test, and the
  // upper-case digits must be lowered before they can equal what sha256Hex gives.
  ExpectedEgress stable = readExpectedStableEgress(
      {{"VANTORELL_NATIVE_STABLE_SMOKE_EXPECTED_IP_SHA256S", " , " + upper + " ,"}});
  EXPECT_TRUE(stable.matches(kEgress));
  EXPECT_FALSE(stable.matches("203.0.113.8"));

  ExpectedEgress awg = readExpectedAwgEgress(
      {{"VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IPS", " 2001:DB8::1 , ,198.51.100.2"}});
  // The list held "2001:DB8::1", so this match shows that the canonical spelling was stored, not
  // the configured one.
  EXPECT_TRUE(awg.matches("2001:db8::1"));
  EXPECT_TRUE(awg.matches("198.51.100.2"));

  struct Case {
    Environment env;
    std::string code;
  };
  const std::string awgCode = "expected_production_awg_egress_ips_required";
  const std::string stableCode = "expected_production_xray_egress_hashes_required";
  // A list of blanks counts as no list. In the fourth row a valid address does not excuse a
  // 63-digit digest beside it, while the last row shows that a digest alone is enough.
  const Case awgCases[] = {
      {{}, awgCode},
      {{{"VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IPS", " , "}}, awgCode},
      {{{"VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IPS", "203.0.113.300"}}, awgCode},
      {{{"VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IPS", kEgress},
        {"VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IP_SHA256S", digest.substr(1)}},
       awgCode},
      {{{"VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IP_SHA256S", digest}}, "no error"},
  };
  for (const auto& c : awgCases) {
    EXPECT_EQ(codeOf([&] { readExpectedAwgEgress(c.env); }), c.code);
  }
  // The second row fails on length, with 63 digits. The third has the right 64 characters but
  // starts with one that is not a hex digit.
  const Case stableCases[] = {
      {{}, stableCode},
      {{{"VANTORELL_NATIVE_STABLE_SMOKE_EXPECTED_IP_SHA256S", digest.substr(1)}}, stableCode},
      {{{"VANTORELL_NATIVE_STABLE_SMOKE_EXPECTED_IP_SHA256S", "g" + digest.substr(1)}}, stableCode},
  };
  for (const auto& c : stableCases) {
    EXPECT_EQ(codeOf([&] { readExpectedStableEgress(c.env); }), c.code);
  }
}

// A snapshot that passes awgSnapshotCheck at kNow, so each table row can spoil one member and know
// which code must follow. The times lie 1 s and 2 s after kStart, well inside the window.
TunnelSnapshot awgConnected() {
  TunnelSnapshot s;
  s.phase = TunnelPhase::connected;
  s.protocol = "amneziawg";
  s.selectedProtocol = "amneziawg";
  s.routingMode = "full_tunnel";
  s.serverId = "srv-1";
  s.killSwitchArmed = true;
  s.connectedSince = kStart + seconds(1);
  s.lastHandshakeAt = kStart + seconds(2);
  s.bytesUp = 100;
  s.bytesDown = 200;
  return s;
}

// The handshake is cleared on purpose: the stable check does not look at it, and a passing row
// proves that.
TunnelSnapshot stableConnected(const std::string& routing = "smart_tunnel") {
  TunnelSnapshot s = awgConnected();
  s.protocol = "xray.reality";
  s.selectedProtocol = "xray.reality";
  s.routingMode = routing;
  s.lastHandshakeAt.reset();
  return s;
}

using Change = std::function<void(TunnelSnapshot&)>;

TEST(ReleaseSmokeChecksTest, AwgSnapshotCheck) {
  struct Case {
    const char* name;
    Change change;
    std::optional<std::string> code;
  };
  // The two epoch rows at 2 s and 3 s before the start pin the skew from both sides: the first is
  // the last whole second accepted, the second is refused. The future row lies 3 s past kNow, one
  // second beyond the upper bound.
  const Case cases[] = {
      {"passes", [](auto&) {}, std::nullopt},
      {"no selected protocol", [](auto& s) { s.selectedProtocol.reset(); }, std::nullopt},
      {"connecting", [](auto& s) { s.phase = TunnelPhase::reconnecting; }, "native_not_connected"},
      {"stable protocol", [](auto& s) { s.protocol = "xray.reality"; },
       "native_protocol_not_amneziawg"},
      {"other selected", [](auto& s) { s.selectedProtocol = "xray.reality"; },
       "native_protocol_not_amneziawg"},
      {"smart routing", [](auto& s) { s.routingMode = "smart_tunnel"; },
       "native_routing_not_full_tunnel"},
      {"kill switch", [](auto& s) { s.killSwitchArmed = false; }, "native_kill_switch_not_armed"},
      {"no epoch", [](auto& s) { s.connectedSince.reset(); }, "native_connection_not_fresh"},
      {"epoch 2 s before start", [](auto& s) { s.connectedSince = kStart - seconds(2); },
       std::nullopt},
      {"epoch 3 s before start", [](auto& s) { s.connectedSince = kStart - seconds(3); },
       "native_connection_not_fresh"},
      {"epoch in the future", [](auto& s) { s.connectedSince = kNow + seconds(3); },
       "native_connection_not_fresh"},
      {"no handshake", [](auto& s) { s.lastHandshakeAt.reset(); }, "native_handshake_not_fresh"},
      {"old handshake", [](auto& s) { s.lastHandshakeAt = kStart - seconds(5); },
       "native_handshake_not_fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row keeps one change from leaking into the next.
    TunnelSnapshot s = awgConnected();
    c.change(s);
    EXPECT_EQ(awgSnapshotCheck(kNow, kStart, s), c.code);
  }
  // A handshake fresh for the run but more than 180 s old.
  TunnelSnapshot s = awgConnected();
  // The handshake at kStart + 2 s is 198 s old here. It still lies after the start, as does the
  // connection time, so only the 180 s limit can refuse it.
  EXPECT_EQ(awgSnapshotCheck(kStart + seconds(200), kStart, s), "native_handshake_not_fresh");
}

TEST(ReleaseSmokeChecksTest, StableSnapshotCheck) {
  struct Case {
    const char* name;
    Change change;
    std::optional<std::string> code;
  };
  // Dropping the selected protocol fails here though it passes in the other table. A server id of
  // two spaces is treated like an absent one, since it is trimmed before the test.
  const Case cases[] = {
      {"passes", [](auto&) {}, std::nullopt},
      {"idle", [](auto& s) { s.phase = TunnelPhase::idle; }, "native_not_connected"},
      {"no selected protocol", [](auto& s) { s.selectedProtocol.reset(); },
       "native_protocol_not_xray_reality"},
      {"fast", [](auto& s) { s.protocol = "amneziawg"; }, "native_protocol_not_xray_reality"},
      {"full tunnel", [](auto& s) { s.routingMode = "full_tunnel"; },
       "native_routing_mode_mismatch"},
      {"kill switch", [](auto& s) { s.killSwitchArmed = false; }, "native_kill_switch_not_armed"},
      {"blank server", [](auto& s) { s.serverId = "  "; }, "native_server_identity_missing"},
      {"no server", [](auto& s) { s.serverId.reset(); }, "native_server_identity_missing"},
      {"stale epoch", [](auto& s) { s.connectedSince = kStart - seconds(60); },
       "native_connection_not_fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSnapshot s = stableConnected();
    c.change(s);
    EXPECT_EQ(stableSnapshotCheck(kNow, kStart, "smart_tunnel", s), c.code);
  }
}

TEST(ReleaseSmokeChecksTest, TrafficChecks) {
  ExpectedEgress expected;
  // Only the digest is given, because stableTrafficCheck ignores plain addresses and both tables
  // share this expectation.
  expected.ipSha256s.insert(sha256Hex(kEgress));
  const std::string baseline = "198.51.100.9";
  TunnelSnapshot s0 = awgConnected();
  struct Case {
    const char* name;
    std::string ip;
    Change change;
    std::optional<std::string> code;
  };
  // Rows that leave the counters alone also show the order of the checks: "new connection" and
  // "other server" would fail on the counters too, yet the connection code comes first. Likewise
  // the baseline address is not an expected one, but is reported as unchanged.
  const Case awgCases[] = {
      {"passes", kEgress, [](auto& s) { s.bytesUp += 1, s.bytesDown += 1; }, std::nullopt},
      {"not an address", "203.0.113", [](auto&) {}, "invalid_egress_ip"},
      {"baseline", baseline, [](auto&) {}, "egress_did_not_change"},
      {"other egress", "203.0.113.8", [](auto&) {}, "unexpected_egress_ip"},
      {"new connection", kEgress, [](auto& s) { s.connectedSince = kStart + seconds(3); },
       "native_connection_changed_during_probe"},
      {"other server", kEgress, [](auto& s) { s.serverId = "srv-2"; },
       "native_connection_changed_during_probe"},
      {"only upload grew", kEgress, [](auto& s) { s.bytesUp += 1; },
       "native_traffic_counters_did_not_advance"},
  };
  for (const auto& c : awgCases) {
    SCOPED_TRACE(c.name);
    // Starting from s0 keeps connection and counters equal until the row changes them; the passing
    // row moves 100 and 200 to 101 and 201.
    TunnelSnapshot s = s0;
    c.change(s);
    EXPECT_EQ(awgTrafficCheck(c.ip, baseline, expected, s0, s), c.code);
  }

  TunnelSnapshot e = stableConnected();
  // Each change is applied to the last snapshot only, so a failing row proves that the loop
  // reaches the third one. Counters stay equal in the passing row, as the stable check does not
  // compare them.
  const Case stableCases[] = {
      {"passes", kEgress, [](auto&) {}, std::nullopt},
      {"after snapshot changed", kEgress, [](auto& s) { s.connectedSince = kStart + seconds(4); },
       "native_connection_changed_during_probe"},
      {"after snapshot failing", kEgress, [](auto& s) { s.killSwitchArmed = false; },
       "native_kill_switch_not_armed"},
      {"baseline", baseline, [](auto&) {}, "egress_did_not_change"},
      {"unexpected", "203.0.113.8", [](auto&) {}, "unexpected_egress_ip"},
      {"garbage", "origin", [](auto&) {}, "invalid_egress_ip"},
  };
  for (const auto& c : stableCases) {
    SCOPED_TRACE(c.name);
    TunnelSnapshot a = e;
    c.change(a);
    EXPECT_EQ(stableTrafficCheck(kNow, kStart, "smart_tunnel", e, e, a, c.ip, baseline, expected),
              c.code);
  }
  // The probed address is good, so the code must come from the baseline, which this check parses
  // as well.
  EXPECT_EQ(stableTrafficCheck(kNow, kStart, "smart_tunnel", e, e, e, kEgress, "not-ip", expected),
            "invalid_egress_ip");
}

TEST(ReleaseSmokeChecksTest, EpochsAndReconnect) {
  EpochLedger ledger;
  TunnelSnapshot first = stableConnected();
  EXPECT_EQ(ledger.admit(first), std::nullopt);
  // The first admit stored the time, so the same snapshot is now refused.
  EXPECT_EQ(ledger.admit(first), "native_connection_epoch_reused");
  TunnelSnapshot none = first;
  none.connectedSince.reset();
  // An absent time gets the same code as a repeated one, because it cannot prove a new connection.
  EXPECT_EQ(ledger.admit(none), "native_connection_epoch_reused");

  // A reconnect started right after the connect: the old connection is still fresh for t1.
  const UtcTime t1 = kStart + seconds(2);
  TunnelSnapshot second = first;
  // This is kStart + 3 s, a time the first snapshot does not have and that is fresh for t1.
  second.connectedSince = t1 + seconds(1);
  EXPECT_EQ(reconnectCheck(kNow, t1, "smart_tunnel", first, second), std::nullopt);
  // The window for t1 opens at kStart, and the old connection dates from kStart + 1 s, so the
  // snapshot check passes and the comparison of the two times has to refuse it.
  EXPECT_EQ(reconnectCheck(kNow, t1, "smart_tunnel", first, first),
            "reconnect_reused_old_native_connection");
  TunnelSnapshot down = second;
  down.phase = TunnelPhase::reconnecting;
  // The connection time is new, but the snapshot check runs first and reports the phase.
  EXPECT_EQ(reconnectCheck(kNow, t1, "smart_tunnel", first, down), "native_not_connected");
}

// The app's runners read the process environment: a lab's conflicting switches stop start-up,
// and without switches nothing starts.
TEST(ReleaseSmokeSelectionTest, AppRunnersFollowTheProcessEnvironment) {
  // Declared before the container, so it is destroyed after it.
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  auto runners = container.read(releaseSmokeRunnersProvider);
  // Clears whatever the test process inherited, so that the outer environment cannot decide the
  // result.
  unsetenv("VANTORELL_NATIVE_AWG_SMOKE");
  unsetenv("VANTORELL_NATIVE_STABLE_SMOKE");
  EXPECT_NO_THROW(runners->validateSelection());
  EXPECT_FALSE(runners->startStableIfSelected());
  EXPECT_FALSE(runners->startAmneziaWgIfSelected());
  setenv("VANTORELL_NATIVE_AWG_SMOKE", "linux", 1);
  setenv("VANTORELL_NATIVE_STABLE_SMOKE", "linux", 1);
  // The same runners object passed validation above, so the switches must be read at the call and
  // not when the object is created.
  EXPECT_THROW(runners->validateSelection(), base::async::StateError);
  // The environment belongs to the whole process; left set, the switches would reach tests that
  // run later.
  unsetenv("VANTORELL_NATIVE_AWG_SMOKE");
  unsetenv("VANTORELL_NATIVE_STABLE_SMOKE");
}

}  // namespace
}  // namespace clientcore::vpn::smoke
