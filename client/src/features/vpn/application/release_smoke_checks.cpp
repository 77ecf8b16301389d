/*
 * Turns an environment map into smoke-run settings and judges tunnel snapshots and probe results
 * against them. Bad settings throw a StateError, while the snapshot, traffic and reconnect checks
 * return a failure code, or nothing on success. Expected addresses and digests are normalised
 * while being read, and a probed address is put into the same canonical text before it is compared
 * or hashed. The traffic checks need a reference snapshot taken earlier on the same connection.
 * EpochLedger alone carries state from one check to the next.
 */
#include "client/src/features/vpn/application/release_smoke_checks.h"

#include <unistd.h>

#include <algorithm>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/net/ip.h"
#include "base/net/url.h"
#include "base/text/text.h"

extern char** environ;

namespace clientcore::vpn::smoke {

using base::async::StateError;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

Environment processEnvironment() {
  Environment env;
  // The pointer itself is tested too, because environ can be null after the environment has been
  // cleared.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first equals sign, so "A=b=c" gives A the value "b=c". With a repeated
    // name, emplace keeps the first entry.
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

namespace {

// The match is exact: "1", "Linux" or " linux" leaves the switch off, as does an unset variable.
bool equalsLinux(const Environment& env, const char* name) {
  auto it = env.find(name);
  return it != env.end() && it->second == "linux";
}

std::string envValue(const Environment& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// Upper-case hex is refused here, so callers must lower the text first.
bool isDigest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// One malformed entry rejects the whole list with the caller's code. An unset or blank variable
// gives an empty set, and the caller decides whether that is acceptable.
std::set<std::string> readDigests(const Environment& env, const char* name, const char* code) {
  std::set<std::string> digests;
  for (const auto& entry : splitList(envValue(env, name))) {
    std::string lowered = base::text::asciiLower(entry);
    if (!isDigest(lowered)) throw StateError(code);
    digests.insert(lowered);
  }
  return digests;
}

const std::chrono::seconds kSkew{2};

// Both ends are inclusive and widened by the skew: with start at 100 s and now at 110 s, times
// from 98 s to 112 s pass. An absent time fails, so a true result also means t may be
// dereferenced.
bool fresh(const std::optional<UtcTime>& t, UtcTime now, UtcTime start) {
  return t && *t >= start - kSkew && *t <= now + kSkew;
}

// Both members compare as optionals, so two absent values count as equal. That a connection time
// is present at all is settled by the snapshot checks.
bool sameConnection(const TunnelSnapshot& a, const TunnelSnapshot& b) {
  return a.connectedSince == b.connectedSince && a.serverId == b.serverId;
}

// Gives one spelling per address, so that text comparison and hashing do not depend on how the
// address was written.
std::optional<std::string> canonicalIp(const std::string& text) {
  auto parsed = base::net::IpAddress::parse(text);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value().toString();
}

}  // namespace

bool nativeAwgSmokeEnabledForPlatform(const Environment& env) {
  return equalsLinux(env, "VANTORELL_NATIVE_AWG_SMOKE");
}

bool nativeStableSmokeEnabledForPlatform(const Environment& env) {
  return equalsLinux(env, "VANTORELL_NATIVE_STABLE_SMOKE");
}

void validateNativeReleaseSmokeSelection(const Environment& env) {
  if (nativeStableSmokeEnabledForPlatform(env) && nativeAwgSmokeEnabledForPlatform(env)) {
    throw StateError("conflicting_native_release_smoke_modes");
  }
}

std::optional<std::string> validProbeUrl(std::string_view text) {
  auto url = base::net::Url::parse(text);
  if (!url.ok() || url.value().scheme != "https" || url.value().hostname().empty() ||
      url.value().hasUserInfo || url.value().hasFragment) {
    return std::nullopt;
  }
  // The text is returned exactly as given, not rebuilt from the parsed parts.
  return std::string(text);
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes size() so that the last entry is handled even when it is empty. For "a,,b"
  // the entries start at 0, 2 and 3, the middle one is dropped, and start ends at 5, past the size
  // of 4.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view entry = base::text::trimSpace(text.substr(start, comma - start));
    if (!entry.empty()) out.emplace_back(entry);
    start = comma + 1;
  }
  return out;
}

std::string sha256Hex(std::string_view text) {
  auto digest = base::crypto::sha256(text);
  return base::crypto::hexEncode(digest.data(), digest.size());
}

// The ip must already be canonical text, since another spelling of the same address would miss the
// set and hash differently.
bool ExpectedEgress::matches(const std::string& ip) const {
  return ips.contains(ip) || ipSha256s.contains(sha256Hex(ip));
}

ExpectedEgress readExpectedAwgEgress(const Environment& env) {
  const char* code = "expected_production_awg_egress_ips_required";
  ExpectedEgress expected;
  for (const auto& entry : splitList(envValue(env, "VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IPS"))) {
    auto ip = canonicalIp(entry);
    if (!ip) throw StateError(code);
    expected.ips.insert(*ip);
  }
  expected.ipSha256s = readDigests(env, "VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IP_SHA256S", code);
  // Either set alone is enough. Missing and malformed settings share one code.
  if (expected.ips.empty() && expected.ipSha256s.empty()) throw StateError(code);
  return expected;
}

ExpectedEgress readExpectedStableEgress(const Environment& env) {
  const char* code = "expected_production_xray_egress_hashes_required";
  ExpectedEgress expected;
  // The address set stays empty here, so matches() can succeed only through a digest.
  expected.ipSha256s = readDigests(env, "VANTORELL_NATIVE_STABLE_SMOKE_EXPECTED_IP_SHA256S", code);
  if (expected.ipSha256s.empty()) throw StateError(code);
  return expected;
}

std::optional<std::string> awgSnapshotCheck(UtcTime now, UtcTime start, const TunnelSnapshot& s) {
  if (s.phase != TunnelPhase::connected) return "native_not_connected";
  // An absent selected protocol is accepted, but one that is present must agree with the running
  // protocol.
  if (s.protocol != "amneziawg" || (s.selectedProtocol && *s.selectedProtocol != "amneziawg")) {
    return "native_protocol_not_amneziawg";
  }
  if (s.routingMode != "full_tunnel") return "native_routing_not_full_tunnel";
  if (!s.killSwitchArmed) return "native_kill_switch_not_armed";
  if (!fresh(s.connectedSince, now, start)) return "native_connection_not_fresh";
  // The order matters: fresh() proves the handshake time is present before it is dereferenced. The
  // 180 s limit starts to bite once a run has lasted more than 178 s; before that the start bound
  // is the tighter one.
  if (!fresh(s.lastHandshakeAt, now, start) ||
      *s.lastHandshakeAt < now - std::chrono::seconds(180)) {
    return "native_handshake_not_fresh";
  }
  return std::nullopt;
}

std::optional<std::string> stableSnapshotCheck(UtcTime now, UtcTime start,
                                               std::string_view routingWire,
                                               const TunnelSnapshot& s) {
  if (s.phase != TunnelPhase::connected) return "native_not_connected";
  // An absent optional never equals the literal, so the selected protocol must be set here, unlike
  // in awgSnapshotCheck.
  if (s.protocol != "xray.reality" || s.selectedProtocol != "xray.reality") {
    return "native_protocol_not_xray_reality";
  }
  if (s.routingMode != routingWire) return "native_routing_mode_mismatch";
  if (!s.killSwitchArmed) return "native_kill_switch_not_armed";
  if (!s.serverId || base::text::trimSpace(*s.serverId).empty()) {
    return "native_server_identity_missing";
  }
  if (!fresh(s.connectedSince, now, start)) return "native_connection_not_fresh";
  return std::nullopt;
}

std::optional<std::string> awgTrafficCheck(const std::string& probedIp,
                                           const std::string& baselineIp,
                                           const ExpectedEgress& expected, const TunnelSnapshot& s0,
                                           const TunnelSnapshot& s) {
  auto ip = canonicalIp(probedIp);
  if (!ip) return "invalid_egress_ip";
  // The baseline is compared as given, so the caller must pass it in canonical form.
  if (*ip == baselineIp) return "egress_did_not_change";
  if (!expected.matches(*ip)) return "unexpected_egress_ip";
  if (!sameConnection(s0, s)) return "native_connection_changed_during_probe";
  // Each counter must grow strictly; one that stands still or drops back fails, whatever the other
  // did.
  if (s.bytesUp <= s0.bytesUp || s.bytesDown <= s0.bytesDown) {
    return "native_traffic_counters_did_not_advance";
  }
  return std::nullopt;
}

std::optional<std::string> stableTrafficCheck(UtcTime now, UtcTime start,
                                              std::string_view routingWire, const TunnelSnapshot& e,
                                              const TunnelSnapshot& b, const TunnelSnapshot& a,
                                              const std::string& probedIp,
                                              const std::string& baselineIp,
                                              const ExpectedEgress& expected) {
  // Snapshot faults are reported before address faults. The first pass compares e with itself,
  // which makes e the reference for b and a.
  for (const TunnelSnapshot* s : {&e, &b, &a}) {
    if (auto code = stableSnapshotCheck(now, start, routingWire, *s)) return code;
    if (!sameConnection(e, *s)) return "native_connection_changed_during_probe";
  }
  auto ip = canonicalIp(probedIp);
  // The baseline is normalised as well, so two spellings of one address still count as unchanged.
  auto baseline = canonicalIp(baselineIp);
  if (!ip || !baseline) return "invalid_egress_ip";
  if (*ip == *baseline) return "egress_did_not_change";
  // Only the digests are consulted; addresses in expected.ips play no part.
  if (!expected.ipSha256s.contains(sha256Hex(*ip))) return "unexpected_egress_ip";
  return std::nullopt;
}

std::optional<std::string> reconnectCheck(UtcTime now, UtcTime t1, std::string_view routingWire,
                                          const TunnelSnapshot& e1, const TunnelSnapshot& e2) {
  if (auto code = stableSnapshotCheck(now, t1, routingWire, e2)) return code;
  // Freshness alone cannot tell the connections apart: the skew lets an old one made up to 2 s
  // before t1 pass, so the times themselves must differ.
  if (e2.connectedSince == e1.connectedSince) return "reconnect_reused_old_native_connection";
  return std::nullopt;
}

// A refused snapshot leaves the ledger as it was; only an admitted time is stored, and a second
// admit of the same connection therefore fails.
std::optional<std::string> EpochLedger::admit(const TunnelSnapshot& s) {
  if (!s.connectedSince || seen_.contains(*s.connectedSince)) {
    return "native_connection_epoch_reused";
  }
  seen_.insert(*s.connectedSince);
  return std::nullopt;
}

}  // namespace clientcore::vpn::smoke
