#pragma once

// The checks of the release smoke runners a lab switches on through the environment: which runner
// is on, the expected egress, and the snapshot, traffic and reconnect checks. Each check answers
// the failure code of its first failing condition, or none.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::vpn::smoke {

using Environment = std::map<std::string, std::string>;
using tunnel::UtcTime;

// The process environment as a map.
Environment processEnvironment();

// "VANTORELL_NATIVE_AWG_SMOKE" / "VANTORELL_NATIVE_STABLE_SMOKE" equal to "linux".
bool nativeAwgSmokeEnabledForPlatform(const Environment& env);
bool nativeStableSmokeEnabledForPlatform(const Environment& env);
// Both runners on at once is a StateError "conflicting_native_release_smoke_modes".
void validateNativeReleaseSmokeSelection(const Environment& env);

// An "https" address with a host, no user information and no fragment; else none.
std::optional<std::string> validProbeUrl(std::string_view text);

// The comma-separated list, each entry trimmed, empties dropped.
std::vector<std::string> splitList(std::string_view text);

struct ExpectedEgress {
  std::set<std::string> ips;        // canonical address texts
  std::set<std::string> ipSha256s;  // lower-case hex digests
  // In the addresses, or the digest of the address's text among the digests.
  bool matches(const std::string& ip) const;
};

// Throws a StateError "expected_production_awg_egress_ips_required" unless at least one set is
// given, every address parses and every digest is 64 lower-case hex digits after lowering.
ExpectedEgress readExpectedAwgEgress(const Environment& env);
// Digests only; "expected_production_xray_egress_hashes_required" unless non-empty and valid.
ExpectedEgress readExpectedStableEgress(const Environment& env);

std::string sha256Hex(std::string_view text);

std::optional<std::string> awgSnapshotCheck(UtcTime now, UtcTime start,
                                            const tunnel::TunnelSnapshot& s);
std::optional<std::string> stableSnapshotCheck(UtcTime now, UtcTime start,
                                               std::string_view routingWire,
                                               const tunnel::TunnelSnapshot& s);

// The probed address against the baseline and the expectation, and S against the reference S0:
// same connection, both counters grown.
std::optional<std::string> awgTrafficCheck(const std::string& probedIp,
                                           const std::string& baselineIp,
                                           const ExpectedEgress& expected,
                                           const tunnel::TunnelSnapshot& s0,
                                           const tunnel::TunnelSnapshot& s);
// E, B and A (each checked and of E's connection) and the probed address.
std::optional<std::string> stableTrafficCheck(
    UtcTime now, UtcTime start, std::string_view routingWire, const tunnel::TunnelSnapshot& e,
    const tunnel::TunnelSnapshot& b, const tunnel::TunnelSnapshot& a, const std::string& probedIp,
    const std::string& baselineIp, const ExpectedEgress& expected);
// The snapshot check of E2 against t1, then a connection that is not the old one.
std::optional<std::string> reconnectCheck(UtcTime now, UtcTime t1, std::string_view routingWire,
                                          const tunnel::TunnelSnapshot& e1,
                                          const tunnel::TunnelSnapshot& e2);

// Connected-since times already seen in one run.
class EpochLedger {
 public:
  // "native_connection_epoch_reused" when absent or seen before; else remembers it.
  std::optional<std::string> admit(const tunnel::TunnelSnapshot& s);

 private:
  std::set<UtcTime> seen_;
};

}  // namespace clientcore::vpn::smoke
