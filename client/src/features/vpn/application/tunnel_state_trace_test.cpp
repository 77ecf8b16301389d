/*
 * Pins the exact texts and decisions of the state trace: error code names, the state signature,
 * the two skip checks, the event JSON with its log line, and the bounded ring. Snapshots start
 * from a connected fixture or the idle snapshot and then get a few changed fields, so a failing
 * line points at those fields. Times are passed in rather than read from a clock, which keeps the
 * expected texts fixed. Within a trace test the order of the record calls matters, because each
 * call is judged against the signature that earlier calls left behind.
 */
#include "client/src/features/vpn/application/tunnel_state_trace.h"

#include <gtest/gtest.h>

namespace clientcore::vpn {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// This is 04:00:00.250 UTC; connected() goes back 60 s from it, which is why the signatures below
// contain 03:59:00.250Z.
const base::time::UtcMicros kAt = std::chrono::time_point_cast<std::chrono::microseconds>(
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 4h + 250ms);

// Sets only five fields. The rest keep their defaults and show up as empty or false slots in the
// signature.
TunnelSnapshot connected() {
  TunnelSnapshot s;
  s.phase = TunnelPhase::connected;
  s.serverId = "de-1";
  s.protocol = "amneziawg";
  s.routingMode = "full_tunnel";
  s.connectedSince = kAt - 60s;
  return s;
}

TEST(TunnelErrorCodeNameTest, MemberNames) {
  EXPECT_EQ(tunnelErrorCodeName(TunnelErrorCode::hostStartFailed), "hostStartFailed");
  EXPECT_EQ(tunnelErrorCodeName(TunnelErrorCode::otherAlwaysOnVpn), "otherAlwaysOnVpn");
  EXPECT_EQ(tunnelErrorCodeName(TunnelErrorCode::networkDnsRouteChanged), "networkDnsRouteChanged");
  EXPECT_EQ(tunnelErrorCodeName(TunnelErrorCode::noActiveSession), "noActiveSession");
}

TEST(SignatureTest, WhatEachSignatureSees) {
  TunnelSnapshot s = connected();
  // An unset field still leaves its empty slot between the bars, so every value keeps a fixed
  // position and cannot be taken for its neighbour.
  EXPECT_EQ(_stateTraceSignature(s),
            "connected|de-1||amneziawg|full_tunnel|2026-12-18T03:59:00.250Z|false|||false|false|"
            "||||||||||");
  s.lastErrorCode = TunnelErrorCode::hostStartFailed;
  s.rawLastErrorCode = "host_start_failed";
  s.strictDnsRequired = true;
  s.exitMetric = 1.5;
  EXPECT_EQ(_stateTraceSignature(s),
            "connected|de-1||amneziawg|full_tunnel|2026-12-18T03:59:00.250Z|false|||false|false|"
            "|true|||hostStartFailed|host_start_failed|||||1.5");

  struct Case {
    const char* name;
    void (*change)(TunnelSnapshot&);
    bool visibleSkip;
    bool statsSkip;
  };
  // Each row changes one field of the candidate. Traffic and handshake changes are invisible on
  // screen but still count for the stats check, hence true and false. Setting filteringDegraded to
  // false or hostAuxNumber2 to 0 counts as a change, so an unset value must stay distinct from
  // false and zero.
  const Case cases[] = {
      {"nothing", [](TunnelSnapshot&) {}, true, true},
      {"bytes", [](TunnelSnapshot& t) { t.bytesDown = INT64_MAX; }, true, false},
      {"handshake", [](TunnelSnapshot& t) { t.lastHandshakeAt = kAt; }, true, false},
      {"connected-since", [](TunnelSnapshot& t) { t.connectedSince = kAt; }, false, false},
      {"runtime start", [](TunnelSnapshot& t) { t.runtimeStartedAt = kAt; }, false, false},
      {"filtering degraded", [](TunnelSnapshot& t) { t.filteringDegraded = false; }, false, false},
      {"host number", [](TunnelSnapshot& t) { t.hostAuxNumber2 = 0; }, false, false},
      {"display name", [](TunnelSnapshot& t) { t.serverDisplayName = "Berlin"; }, false, false},
      {"phase degraded", [](TunnelSnapshot& t) { t.phase = TunnelPhase::degraded; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSnapshot candidate = connected();
    c.change(candidate);
    EXPECT_EQ(_shouldSkipVisibleSnapshotUpdate(candidate, connected()), c.visibleSkip);
    EXPECT_EQ(_shouldSkipStatsSnapshotUpdate(candidate, connected()), c.statsSkip);
  }
  // Only connected and degraded candidates are ever skipped.
  TunnelSnapshot starting = connected();
  // The snapshot is compared with itself, so only its phase can be the reason that it is not
  // skipped.
  starting.phase = TunnelPhase::startingHost;
  EXPECT_FALSE(_shouldSkipVisibleSnapshotUpdate(starting, starting));
}

// Calls a, d, e, f and h are stored while b, c and g are repeats, which gives the sequence number
// 5 at the end. Detail forces an entry even when the same detail came just before, as with d and
// e.
TEST(StateTraceTest, RepeatsDetailAndSignatureUpdates) {
  TunnelStateTrace trace;
  EXPECT_TRUE(trace.record("a", connected(), std::nullopt, kAt, {}));
  EXPECT_FALSE(trace.record("b", connected(), TunnelPhase::connected, kAt, {}));
  TunnelSnapshot busier = connected();
  busier.bytesUp = 1000;
  EXPECT_FALSE(trace.record("c", busier, TunnelPhase::connected, kAt, {}))
      << "counters are no new state";
  EXPECT_TRUE(trace.record("d", connected(), TunnelPhase::connected, kAt, {.detail = "x"}));
  EXPECT_TRUE(trace.record("e", connected(), TunnelPhase::connected, kAt, {.detail = "x"}));

  TunnelSnapshot handshaking = connected();
  handshaking.phase = TunnelPhase::handshaking;
  EXPECT_TRUE(trace.record("f", handshaking, TunnelPhase::connected, kAt,
                           {.detail = "current_phase=connected", .updateLastSignature = false}));
  EXPECT_FALSE(trace.record("g", connected(), TunnelPhase::connected, kAt, {}))
      << "an entry that keeps the signature leaves de-duplication against the one before";
  // The same handshaking state was stored by f, but f left the last signature at connected, so
  // here it still counts as new.
  EXPECT_TRUE(trace.record("h", handshaking, TunnelPhase::connected, kAt, {}));
  EXPECT_EQ(trace.sequence(), 5);
  EXPECT_EQ(trace.events().back()["seq"], 5);
}

TEST(StateTraceTest, EventFieldsAndLogLine) {
  TunnelStateTrace trace;
  TunnelSnapshot bare = tunnel::idleTunnelSnapshot();
  auto first = trace.record("initial_host_snapshot", bare, std::nullopt, kAt, {});
  ASSERT_TRUE(first);
  // Fields without a value are left out of the event altogether, whereas the log line prints
  // "none" for them.
  EXPECT_EQ(*first, Json::parse(R"({"seq":1,"at":"2026-12-18T04:00:00.250Z",
      "source":"initial_host_snapshot","phase":"idle"})"));
  EXPECT_EQ(TunnelStateTrace::logLine(*first, bare),
            "[TUNNEL-STATE] seq=1 source=initial_host_snapshot previous=none phase=idle "
            "server=none protocol=none routing=none error=none");

  TunnelSnapshot failed = connected();
  failed.phase = TunnelPhase::error;
  failed.selectedProtocol = "xray.reality";
  failed.lastErrorCode = TunnelErrorCode::hostStartFailed;
  failed.rawLastErrorCode = "host_start_failed";
  auto second = trace.record("connect_reconcile_timeout", failed, TunnelPhase::startingHost,
                             kAt + 1us, {.recoveryProof = Json{{"k", 1}}});
  ASSERT_TRUE(second);
  // Comparing the written text also pins the member order. The extra microsecond makes the time
  // print six fraction digits instead of three, and the raw error code is absent because the typed
  // code is set.
  EXPECT_EQ(base::json::writeCompact(*second),
            R"({"seq":2,"at":"2026-12-18T04:00:00.250001Z","source":"connect_reconcile_timeout",)"
            R"("previous_phase":"startingHost","phase":"error","server_id":"de-1",)"
            R"("selected_protocol":"xray.reality","protocol":"amneziawg",)"
            R"("routing_mode":"full_tunnel","last_error_code":"hostStartFailed",)"
            R"("recovery_proof":{"k":1}})");
  EXPECT_EQ(TunnelStateTrace::logLine(*second, failed),
            "[TUNNEL-STATE] seq=2 source=connect_reconcile_timeout previous=startingHost "
            "phase=error server=de-1 protocol=xray.reality routing=full_tunnel "
            "error=hostStartFailed");

  // With the typed code gone, the raw code takes its place in both the event and the log line.
  failed.lastErrorCode.reset();
  failed.rawLastErrorCode = "weird_code";
  auto third = trace.record("host_event_stream", failed, TunnelPhase::error, kAt, {});
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["raw_last_error_code"], "weird_code");
  EXPECT_TRUE(TunnelStateTrace::logLine(*third, failed).ends_with(" error=weird_code"));
}

// Only bytesUp differs between rounds, which would be a repeat, so the detail is what gets all 81
// events stored. The ring then drops number 1 and holds 2 to 81.
TEST(StateTraceTest, RingKeepsTheLatestEighty) {
  TunnelStateTrace trace;
  for (int i = 1; i <= 81; ++i) {
    TunnelSnapshot s = connected();
    s.bytesUp = i;
    EXPECT_TRUE(trace.record("host_stats_poll", s, TunnelPhase::connected, kAt,
                             {.detail = std::to_string(i)}));
  }
  TunnelStateTraceStatus status = trace.status();
  EXPECT_EQ(status.eventCount, 80u);
  EXPECT_EQ(status.events.front()["seq"], 2);
  EXPECT_EQ(status.events.back()["seq"], 81);
  Json json = status.toJson();
  EXPECT_EQ(json.begin().key(), "event_count");
  EXPECT_EQ(json["max_events"], 80);
  EXPECT_EQ(json["events"].size(), 80u);
}

}  // namespace
}  // namespace clientcore::vpn
