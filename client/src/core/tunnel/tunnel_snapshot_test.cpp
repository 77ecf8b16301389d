/*
 * Pins the rules of the tunnel snapshot and its error codes: wire names, the active phase range,
 * copying, equality and the yes-or-no predicates, with a short check of HostCallError at the end.
 * Most snapshot tests start from a copy of the idle snapshot and set only the fields under test,
 * so the other fields keep their defaults. Rules with many combinations are tables of cases whose
 * name goes into the failure trace. Boundary cases sit right beside the limit they test, such as a
 * handshake one second too early.
 */
#include "client/src/core/tunnel/tunnel_snapshot.h"

#include <gtest/gtest.h>

#include <limits>

#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::tunnel {
namespace {

using std::chrono::seconds;

// Turns small whole seconds from the epoch into the snapshot's microsecond time, so cases can be
// written as plain numbers like 9 and 10.
UtcTime at(int64_t s) { return UtcTime(seconds(s)); }

TEST(TunnelErrorCodeTest, WireNamesInDeclarationOrderAndExactReading) {
  // Written out again by hand rather than taken from the code, so that moving or renaming an entry
  // in the table alone makes the test fail.
  const std::vector<std::string> want = {"permission_denied",
                                         "other_always_on_vpn",
                                         "vpn_preempted",
                                         "subscription_blocked",
                                         "authentication_failed",
                                         "update_required",
                                         "runtime_bundle_invalid",
                                         "protocol_unsupported",
                                         "bootstrap_dns_failed",
                                         "host_start_failed",
                                         "handshake_timeout",
                                         "engine_crashed",
                                         "kill_switch_arm_failed",
                                         "network_unavailable",
                                         "network_validation_lost",
                                         "network_suspended",
                                         "network_restricted",
                                         "network_blocked",
                                         "network_changed",
                                         "network_dns_route_changed",
                                         "network_captive_portal",
                                         "network_monitor_unavailable",
                                         "dns_mismatch",
                                         "route_mismatch",
                                         "os_profile_rejected",
                                         "disconnect_failed",
                                         "no_active_session"};
  // Has to stop the test on a mismatch: with a longer list, the loop would cast an index that has
  // no member and read past the name table.
  ASSERT_EQ(want.size(), static_cast<size_t>(kTunnelErrorCodeCount));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    EXPECT_EQ(wireName(static_cast<TunnelErrorCode>(i)), want[i]);
    // Together with the line above this checks both directions, so a duplicate wire name would
    // show up as the later member reading back as the earlier one.
    EXPECT_EQ(tunnelErrorCodeFromWire(want[i]), static_cast<TunnelErrorCode>(i));
  }
  // Neither case nor surrounding space is forgiven here, unlike the strict DNS proof id, which is
  // trimmed before it is compared.
  EXPECT_EQ(tunnelErrorCodeFromWire("ENGINE_CRASHED"), std::nullopt);
  EXPECT_EQ(tunnelErrorCodeFromWire(" engine_crashed"), std::nullopt);
  EXPECT_EQ(tunnelErrorCodeFromWire(std::nullopt), std::nullopt);
}

TEST(TunnelSnapshotTest, IdleSnapshotAndActivePhases) {
  const TunnelSnapshot& idle = idleTunnelSnapshot();
  EXPECT_EQ(idle.phase, TunnelPhase::idle);
  EXPECT_EQ(idle.bytesUp, 0);
  EXPECT_FALSE(idle.killSwitchArmed || idle.alwaysOnEnabled || idle.lockdownEnabled);
  EXPECT_EQ(idle.toString(),
            "TunnelSnapshot(phase=TunnelPhase.idle, protocol=null, server=null, routingMode=null, "
            "exitIp=null, country=null, city=null, strictDnsApplied=null)");
  // Casts each of the 13 indexes. The nearest inactive neighbours are 1, permissionRequired, and
  // 10, disconnecting, so a range that is off by one at either end fails.
  for (int i = 0; i <= 12; ++i) {
    auto p = static_cast<TunnelPhase>(i);
    SCOPED_TRACE(std::string(tunnelPhaseName(p)));
    EXPECT_EQ(isActivePhase(p), i >= 2 && i <= 9);
  }
}

TEST(TunnelSnapshotTest, CopyRules) {
  // Starts with both error codes, a message, a name and a time filled in, so that each copy shows
  // what it leaves alone as well as what it clears.
  TunnelSnapshot base = idleTunnelSnapshot();
  base.lastErrorCode = TunnelErrorCode::engineCrashed;
  base.rawLastErrorCode = "engine_crashed";
  base.lastErrorMessage = "boom";
  base.serverDisplayName = "Riga";
  base.connectedSince = at(10);

  // The raw code "x" is assigned first and then removed, because clearing the code also clears the
  // raw one. The message has its own flag and stays "boom". Designated initializers must follow
  // the declaration order of Changes, so the clear flags come last.
  auto a = base.copyWith({.rawLastErrorCode = "x", .clearLastErrorCode = true});
  EXPECT_EQ(a.lastErrorCode, std::nullopt);
  EXPECT_EQ(a.rawLastErrorCode, std::nullopt);
  EXPECT_EQ(a.lastErrorMessage, "boom");

  // The link runs one way: clearing the raw code keeps the code itself.
  auto b = base.copyWith({.clearRawLastErrorCode = true});
  EXPECT_EQ(b.lastErrorCode, TunnelErrorCode::engineCrashed);
  EXPECT_EQ(b.rawLastErrorCode, std::nullopt);

  // A name given and cleared in the same call ends up absent, neither "Berlin" nor the earlier
  // "Riga".
  auto c = base.copyWith(
      {.serverDisplayName = "Berlin", .clearServerDisplayName = true, .clearConnectedSince = true});
  EXPECT_EQ(c.serverDisplayName, std::nullopt);
  EXPECT_EQ(c.connectedSince, std::nullopt);

  auto e = idleTunnelSnapshot().copyWith({.phase = TunnelPhase::error});
  EXPECT_EQ(e.phase, TunnelPhase::error);
  EXPECT_EQ(e.bytesDown, 0);
  EXPECT_EQ(e.lastErrorCode, std::nullopt);
  EXPECT_NE(e, idleTunnelSnapshot());
  // Two copies built separately are equal and hash alike, so both work on values and not on
  // identity.
  EXPECT_EQ(e, idleTunnelSnapshot().copyWith({.phase = TunnelPhase::error}));
  EXPECT_EQ(e.hash(), idleTunnelSnapshot().copyWith({.phase = TunnelPhase::error}).hash());
}

TEST(TunnelSnapshotTest, EqualityCoversTheExitFields) {
  TunnelSnapshot a = idleTunnelSnapshot();
  TunnelSnapshot b = a;
  // The exit metric is not part of toString, so only the comparison can reveal this difference.
  b.exitMetric = 1.5;
  EXPECT_NE(a, b);
  // Starts again from the plain copy, so that country is the only field that differs.
  b = a;
  b.country = "DE";
  EXPECT_NE(a, b);
  // Equal hashes for unequal values would be legal in general; this checks that country does feed
  // the hash for this pair.
  EXPECT_NE(a.hash(), b.hash());
  EXPECT_EQ(b.toString(),
            "TunnelSnapshot(phase=TunnelPhase.idle, protocol=null, server=null, routingMode=null, "
            "exitIp=null, country=DE, city=null, strictDnsApplied=null)");
}

TEST(TunnelSnapshotTest, CanDisconnect) {
  struct Case {
    const char* name;
    TunnelPhase phase;
    bool armed;
    // The number itself plays no part in the answer, only whether there is one; the case with 5
    // stands for any pause.
    std::optional<int64_t> pause;
    bool want;
  };
  // Blocked and permissionRequired both lie outside the active range, and it is the armed kill
  // switch that makes the first true. Resolving and reconnecting are the two ends of that range,
  // while disconnecting is just past it and has nothing armed.
  const Case cases[] = {
      {"blocked armed", TunnelPhase::blocked, true, std::nullopt, true},
      {"idle paused", TunnelPhase::idle, false, 5, true},
      {"permission nothing armed", TunnelPhase::permissionRequired, false, std::nullopt, false},
      {"idle", TunnelPhase::idle, false, std::nullopt, false},
      {"disconnecting", TunnelPhase::disconnecting, false, std::nullopt, false},
      {"error", TunnelPhase::error, false, std::nullopt, true},
      {"resolving", TunnelPhase::resolvingRuntimeBundle, false, std::nullopt, true},
      {"reconnecting", TunnelPhase::reconnecting, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSnapshot s = idleTunnelSnapshot();
    s.phase = c.phase;
    s.killSwitchArmed = c.armed;
    s.pauseResumesAtMs = c.pause;
    EXPECT_EQ(s.canDisconnect(), c.want);
  }
}

TEST(TunnelSnapshotTest, PrivateProfileAndRollback) {
  TunnelSnapshot s = idleTunnelSnapshot();
  s.routingMode = "private_profile";
  s.serverId = "private:abc";
  EXPECT_TRUE(s.isPrivateProfile());
  // Only the letter case of the prefix changes, which is enough to stop the match.
  s.serverId = "PRIVATE:abc";
  EXPECT_FALSE(s.isPrivateProfile());
  // The routing mode alone is not enough; the server id has to be present as well.
  s.serverId.reset();
  EXPECT_FALSE(s.isPrivateProfile());

  TunnelSnapshot r = idleTunnelSnapshot();
  r.phase = TunnelPhase::connected;
  r.lastErrorCode = TunnelErrorCode::hostStartFailed;
  // The marker stands in mid-message with mixed case, so the test covers both the substring search
  // and the lowering.
  r.lastErrorMessage = "new runtime refused; Previous ENGINE Restored";
  EXPECT_TRUE(r.isHostOwnedEngineRollback());
  // Code and message stay the same, so the phase alone turns the answer to false.
  r.phase = TunnelPhase::error;
  EXPECT_FALSE(r.isHostOwnedEngineRollback());
}

TEST(TunnelSnapshotTest, StrictDnsProof) {
  TunnelSnapshot s = idleTunnelSnapshot();
  // Nothing is required on an idle snapshot, so the proof counts as given.
  EXPECT_TRUE(s.hasAppliedStrictDnsProof());
  // Once required, an absent applied flag is a failure and not an unknown that passes.
  s.strictDnsRequired = true;
  EXPECT_FALSE(s.hasAppliedStrictDnsProof());
  s.strictDnsApplied = true;
  // The spaces at both ends are trimmed before the id is compared.
  s.strictDnsProofId = "  vantorell.dns-survivability.v1 ";
  EXPECT_TRUE(s.hasAppliedStrictDnsProof());
  // Strict DNS is still reported as applied, but under a different id, so the proof fails.
  s.strictDnsProofId = "vantorell.private-profile.v1";
  EXPECT_FALSE(s.hasAppliedStrictDnsProof());
}

TEST(TunnelSnapshotTest, FreshRuntimeProof) {
  struct Case {
    const char* name;
    std::optional<int64_t> started, handshake, connected;
    int64_t up, down;
    bool requireReceived;
    bool want;
  };
  // Times are in seconds. Handshakes at 10 and 9 against a start at 10 show that the limit is
  // inclusive; 5 and 7 against a connection at 6 show the fallback used when no start is known. In
  // the last case the counters would add up to -1, so it passes only if the received count is
  // judged by itself.
  const Case cases[] = {
      {"runtime start and traffic, no handshake", 10, std::nullopt, std::nullopt, 5, 5, false,
       false},
      {"nothing but one byte sent", std::nullopt, std::nullopt, std::nullopt, 1, 0, false, true},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, 0, 0, false, false},
      {"received required, none received", 10, 20, std::nullopt, 5, 0, true, false},
      {"handshake exactly at runtime start", 10, 10, std::nullopt, 0, 0, false, true},
      {"handshake before runtime start", 10, 9, std::nullopt, 0, 0, false, false},
      {"no runtime start, handshake, no connected", std::nullopt, 5, std::nullopt, 0, 0, false,
       true},
      {"handshake before connected", std::nullopt, 5, 6, 0, 0, false, false},
      {"handshake after connected", std::nullopt, 7, 6, 0, 0, false, true},
      {"received only, no handshake", std::nullopt, std::nullopt, std::nullopt, 0, 3, true, true},
      {"extreme counters", std::nullopt, std::nullopt, std::nullopt,
       std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSnapshot s = idleTunnelSnapshot();
    // Times that a case leaves out stay absent, which the predicate treats differently from a time
    // of zero.
    if (c.started) s.runtimeStartedAt = at(*c.started);
    if (c.handshake) s.lastHandshakeAt = at(*c.handshake);
    if (c.connected) s.connectedSince = at(*c.connected);
    s.bytesUp = c.up;
    s.bytesDown = c.down;
    EXPECT_EQ(s.hasFreshRuntimeProof(c.requireReceived), c.want);
  }
}

TEST(HostCallErrorTest, CarriesCodeMessageAndDetails) {
  HostCallError bare("pause_unsupported");
  EXPECT_EQ(bare.code(), "pause_unsupported");
  EXPECT_EQ(bare.message(), std::nullopt);
  // Without a message, what() gives the code.
  EXPECT_STREQ(bare.what(), "pause_unsupported");
  HostCallError full("DAEMON_UNAVAILABLE", "daemon_unavailable", base::json::Json{{"a", 1}});
  EXPECT_EQ(full.message(), "daemon_unavailable");
  EXPECT_EQ(full.details()->at("a"), 1);
}

}  // namespace
}  // namespace clientcore::tunnel
