/*
 * Checks the evaluator mostly by table: a ProofCase holds one change to a connected snapshot, an
 * expectation and the failure wanted, and expectFailures runs the table. managedConnected and
 * privateConnected build the two starting snapshots, both fully proven with the Linux contract, so
 * a failure comes from the case itself. The remaining tests look at the single proof fields, at
 * received bytes under amneziawg and at times and counters at the ends of their ranges.
 */
#include "client/src/features/vpn/application/customer_connection_proof.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>

namespace clientcore::product_truth {
namespace {

using F = CustomerConnectionProofFailure;
using S = CustomerProofState;
using runtime::RoutingMode;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
using tunnel::UtcTime;

// Small whole seconds keep the order readable: 50 lies before the connection at 100, and 101 just
// after it.
UtcTime at(int64_t s) { return UtcTime(std::chrono::seconds(s)); }

// The Linux contract makes the platform proof notApplicable, while the iOS and macOS ones make the
// route and capture flags count.
const auto kLinux = compiledClientProductContractForRuntime("direct", "linux");
const auto kIos = compiledClientProductContractForRuntime("app_store", "ios");
const auto kMacos = compiledClientProductContractForRuntime("direct", "macos");

// A managed snapshot that passes every rule on Linux.
TunnelSnapshot managedConnected() {
  TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  s.phase = TunnelPhase::connected;
  s.serverId = "de-1";
  s.protocol = "xray.reality";
  s.routingMode = "smart_tunnel";
  // The handshake at 101 follows the connection at 100, which makes the runtime proof fresh. The
  // "stale handshake" case moves it back to 50 and loses the proof.
  s.connectedSince = at(100);
  s.lastHandshakeAt = at(101);
  s.bytesDown = 10;
  s.strictDnsRequired = true;
  s.strictDnsApplied = true;
  // The DNS proof id is tied to the kind of tunnel: this one satisfies the managed rules and fails
  // the private ones.
  s.strictDnsProofId = "vantorell.dns-survivability.v1";
  return s;
}

// Starts from the managed snapshot and changes what makes it private. The mode name alone would
// not do: ManagedProofFields sets just that and is still judged by the managed rules.
TunnelSnapshot privateConnected() {
  TunnelSnapshot s = managedConnected();
  s.routingMode = "private_profile";
  s.serverId = "private:p1";
  s.protocol = "wireguard";
  s.strictDnsProofId = "vantorell.private-profile.v1";
  return s;
}

// One change to a connected snapshot and the failure it must give.
struct ProofCase {
  const char* name;
  // No value stands for a client without a contract, which both sets of rules refuse.
  std::optional<CompiledClientProductContract> contract;
  std::function<void(TunnelSnapshot&)> change;
  CustomerConnectionProofExpectation expectation;
  // No value means that the case has to pass.
  std::optional<F> want;
};

// Evaluates each case on its own copy of the connected snapshot, checks the failure and hands
// the evaluation to the test's own further check.
void expectFailures(
    const TunnelSnapshot& connected, std::span<const ProofCase> cases,
    const std::function<void(const ProofCase&, const CustomerConnectionProofEvaluation&)>& also) {
  for (const auto& c : cases) {
    // Names the case in the message of a failed check, including checks made inside also.
    SCOPED_TRACE(c.name);
    TunnelSnapshot s = connected;
    c.change(s);
    auto evaluation = evaluateCustomerConnectionProof(c.contract, s, c.expectation);
    // An EXPECT rather than an ASSERT, so one wrong case does not hide the results of those after
    // it.
    EXPECT_EQ(evaluation.failure, c.want);
    also(c, evaluation);
  }
}

// The table follows the order in which evaluateManaged sets its failures: phase and errors,
// server, protocol, routing, epoch, runtime proof, DNS, platform. Keep that order when adding a
// rule, since an earlier failure hides a later one.
TEST(ConnectionProofTest, ManagedFailuresInOrder) {
  const ProofCase cases[] = {
      {"all proven", kLinux, [](TunnelSnapshot&) {}, {}, std::nullopt},
      {"blank raw code and message count as connected",
       kLinux,
       [](TunnelSnapshot& s) {
         s.rawLastErrorCode = "  ";
         s.lastErrorMessage = "";
       },
       {},
       std::nullopt},
      {"message",
       kLinux,
       [](TunnelSnapshot& s) { s.lastErrorMessage = "x"; },
       {},
       F::nativeRuntimeMissing},
      {"error code",
       kLinux,
       [](TunnelSnapshot& s) { s.lastErrorCode = tunnel::TunnelErrorCode::dnsMismatch; },
       {},
       F::nativeRuntimeMissing},
      {"not connected",
       kLinux,
       [](TunnelSnapshot& s) { s.phase = TunnelPhase::degraded; },
       {},
       F::nativeRuntimeMissing},
      {"server drift", kLinux, [](TunnelSnapshot&) {}, {.serverId = "nl-1"}, F::serverDrift},
      {"trimmed server is the same",
       kLinux,
       [](TunnelSnapshot& s) { s.serverId = "de-1 "; },
       {.serverId = " de-1"},
       std::nullopt},
      {"empty expected server ignored",
       kLinux,
       [](TunnelSnapshot&) {},
       {.serverId = "  "},
       std::nullopt},
      {"protocol drift",
       kLinux,
       [](TunnelSnapshot&) {},
       {.protocol = "wireguard"},
       F::protocolDrift},
      {"selected protocol wins",
       kLinux,
       [](TunnelSnapshot& s) { s.selectedProtocol = " wireguard"; },
       {.protocol = "wireguard"},
       std::nullopt},
      {"routing text not a mode",
       kLinux,
       [](TunnelSnapshot& s) { s.routingMode = "SMART"; },
       {},
       F::routingMissing},
      {"routing drift",
       kLinux,
       [](TunnelSnapshot&) {},
       {.routingMode = RoutingMode::fullTunnel},
       F::routingDrift},
      {"connected epoch missing",
       kLinux,
       [](TunnelSnapshot& s) { s.connectedSince.reset(); },
       {},
       F::connectedEpochMissing},
      {"stale handshake",
       kLinux,
       [](TunnelSnapshot& s) { s.lastHandshakeAt = at(50); },
       {},
       F::runtimeProofStale},
      {"stale epoch",
       kLinux,
       [](TunnelSnapshot&) {},
       {.previousSnapshot = managedConnected(), .requireFreshConnectionEpoch = true},
       F::staleConnectionEpoch},
      {"fresh epoch not required",
       kLinux,
       [](TunnelSnapshot&) {},
       {.previousSnapshot = managedConnected()},
       std::nullopt},
      {"dns applicability unknown",
       kLinux,
       [](TunnelSnapshot& s) { s.strictDnsRequired.reset(); },
       {},
       F::dnsApplicabilityUnknown},
      {"dns proof of a private profile",
       kLinux,
       [](TunnelSnapshot& s) { s.strictDnsProofId = "vantorell.private-profile.v1"; },
       {},
       F::dnsProofMissing},
      {"dns not required",
       kLinux,
       [](TunnelSnapshot& s) {
         // Once strict DNS is reported as not required, the applied flag is no longer looked at,
         // so dropping it must not matter.
         s.strictDnsRequired = false;
         s.strictDnsApplied.reset();
       },
       {},
       std::nullopt},
      {"no contract even on Linux",
       std::nullopt,
       [](TunnelSnapshot&) {},
       {},
       F::platformApplicabilityUnknown},
      {"ios smart without route proof",
       kIos,
       [](TunnelSnapshot&) {},
       {},
       F::appleRouteEnforcementUnknown},
      {"ios smart route proof false",
       kIos,
       [](TunnelSnapshot& s) { s.enforceRoutesEnabled = false; },
       {},
       F::appleRouteEnforcementMissing},
      {"ios smart route proof true",
       kIos,
       [](TunnelSnapshot& s) { s.enforceRoutesEnabled = true; },
       {},
       std::nullopt},
      {"macos full without capture proof",
       kMacos,
       [](TunnelSnapshot& s) { s.routingMode = "full_tunnel"; },
       {},
       F::appleFullCaptureUnknown},
      {"macos full capture false",
       kMacos,
       [](TunnelSnapshot& s) {
         // Under a full tunnel the flag that counts is includeAllNetworksEnabled; the route flag
         // is left unset and does not influence the failure.
         s.routingMode = "full_tunnel";
         s.includeAllNetworksEnabled = false;
       },
       {},
       F::appleFullCaptureMissing},
  };
  expectFailures(managedConnected(), cases, [](const ProofCase& c, const auto& evaluation) {
    // Ties the two answers together: an evaluation is sufficient exactly when the case expects no
    // failure.
    EXPECT_EQ(evaluation.isSufficient(), !c.want.has_value());
  });
}

TEST(ConnectionProofTest, ManagedProofFields) {
  auto ok = evaluateCustomerConnectionProof(kLinux, managedConnected());
  // The values are in field order: connected, fresh, routing, DNS, platform.
  EXPECT_EQ(ok.proof,
            (CustomerConnectionProof{true, true, S::observed, S::observed, S::notApplicable}));

  TunnelSnapshot unknownMode = managedConnected();
  unknownMode.routingMode = "private_profile";  // without the private server id
  auto routing = evaluateCustomerConnectionProof(kLinux, unknownMode);
  // "private_profile" is no managed routing mode, so knownRoutingMode gives none and the routing
  // proof is missing.
  EXPECT_EQ(routing.proof.routingProof, S::missing);

  auto stale = evaluateCustomerConnectionProof(
      kLinux, managedConnected(),
      {.previousSnapshot = managedConnected(), .requireFreshConnectionEpoch = true});
  // The stale epoch must also take back the freshness that the handshake had earned.
  EXPECT_FALSE(stale.proof.runtimeProofFresh);

  // A previous snapshot that was not connected does not make the epoch stale.
  TunnelSnapshot previous = managedConnected();
  // connectedSince stays at 100 in both snapshots, so the phase alone makes the difference to the
  // stale case above.
  previous.phase = TunnelPhase::reconnecting;
  EXPECT_TRUE(evaluateCustomerConnectionProof(
                  kLinux, managedConnected(),
                  {.previousSnapshot = previous, .requireFreshConnectionEpoch = true})
                  .isSufficient());

  auto idle = evaluateCustomerConnectionProof(kLinux, tunnel::idleTunnelSnapshot());
  // The fields are filled in without a connection: an idle snapshot names no mode and no DNS
  // requirement, yet the contract still settles the platform proof.
  EXPECT_EQ(idle.proof,
            (CustomerConnectionProof{false, false, S::missing, S::unknown, S::notApplicable}));
  // The route flag was not reported, which is unknown; a reported false would be missing.
  EXPECT_EQ(evaluateCustomerConnectionProof(kIos, managedConnected()).proof.platformProof,
            S::unknown);
}

TEST(ConnectionProofTest, AmneziaWgNeedsReceivedBytes) {
  TunnelSnapshot s = managedConnected();
  s.protocol = "amneziawg";
  // The handshake at 101 is still there and bytes were sent, but nothing was received, so
  // amneziawg is not proven.
  s.bytesDown = 0;
  s.bytesUp = 100;
  EXPECT_EQ(evaluateCustomerConnectionProof(kLinux, s).failure, F::runtimeProofStale);
  // The expected protocol decides when one is given.
  s.protocol = "xray.reality";
  // The running protocol is still xray.reality, and the drift is found before the stale proof that
  // the missing bytes would also give.
  EXPECT_EQ(evaluateCustomerConnectionProof(kLinux, s, {.protocol = "amneziawg"}).failure,
            F::protocolDrift);
  // The selected protocol now outranks xray.reality, so the drift is gone and the missing bytes
  // show.
  s.selectedProtocol = "amneziawg";
  EXPECT_EQ(evaluateCustomerConnectionProof(kLinux, s, {.protocol = "amneziawg"}).failure,
            F::runtimeProofStale);
  // A single received byte is enough.
  s.bytesDown = 1;
  EXPECT_EQ(evaluateCustomerConnectionProof(kLinux, s, {.protocol = "amneziawg"}).failure,
            std::nullopt);
  s.bytesDown = 0;
  // Back on xray.reality with no expectation, the handshake proves the runtime although no bytes
  // came in.
  s.selectedProtocol.reset();
  EXPECT_EQ(evaluateCustomerConnectionProof(kLinux, s).failure, std::nullopt);
}

// Shows where the private rules part from the managed ones: ids and protocols are compared without
// trimming, a routing expectation is itself a drift, received bytes are needed for each protocol,
// and the unknown DNS and platform states share the failures of the missing ones.
TEST(ConnectionProofTest, PrivateRules) {
  const ProofCase cases[] = {
      {"all proven", kLinux, [](TunnelSnapshot&) {}, {}, std::nullopt},
      {"unknown protocol",
       kLinux,
       [](TunnelSnapshot& s) { s.protocol = "openvpn"; },
       {},
       F::nativeRuntimeMissing},
      {"protocol with blanks is not trimmed",
       kLinux,
       [](TunnelSnapshot& s) { s.protocol = " wireguard"; },
       {},
       F::nativeRuntimeMissing},
      {"server id compared as is",
       kLinux,
       [](TunnelSnapshot&) {},
       {.serverId = " private:p1"},
       F::serverDrift},
      {"same server id", kLinux, [](TunnelSnapshot&) {}, {.serverId = "private:p1"}, std::nullopt},
      {"protocol drift",
       kLinux,
       [](TunnelSnapshot&) {},
       {.protocol = "amneziawg"},
       F::protocolDrift},
      {"any routing expectation",
       kLinux,
       [](TunnelSnapshot&) {},
       {.routingMode = RoutingMode::smartTunnel},
       F::routingDrift},
      {"wireguard with traffic but no handshake",
       kLinux,
       [](TunnelSnapshot& s) { s.lastHandshakeAt.reset(); },
       {},
       F::runtimeProofStale},
      {"xray without handshake but with traffic",
       kLinux,
       [](TunnelSnapshot& s) {
         // xray.reality needs no handshake here, and the 10 received bytes of the starting
         // snapshot supply the proof.
         s.protocol = "xray.reality";
         s.lastHandshakeAt.reset();
       },
       {},
       std::nullopt},
      {"received bytes required for every protocol",
       kLinux,
       [](TunnelSnapshot& s) {
         s.protocol = "xray.reality";
         s.bytesDown = 0;
         // Sent bytes do not count as proof that the tunnel carries traffic back.
         s.bytesUp = 9;
       },
       {},
       F::runtimeProofStale},
      {"previous in any phase with the same epoch",
       kLinux,
       [](TunnelSnapshot&) {},
       {.previousSnapshot =
            [] {
              auto p = privateConnected();
              // The previous snapshot is in error but has the same connectedSince of 100. The
              // managed rules would let this pass, the private ones do not.
              p.phase = TunnelPhase::error;
              return p;
            }(),
        .requireFreshConnectionEpoch = true},
       F::staleConnectionEpoch},
      {"managed dns proof id",
       kLinux,
       [](TunnelSnapshot& s) { s.strictDnsProofId = "vantorell.dns-survivability.v1"; },
       {},
       F::dnsProofMissing},
      {"dns proof id not trimmed",
       kLinux,
       [](TunnelSnapshot& s) { s.strictDnsProofId = " vantorell.private-profile.v1"; },
       {},
       F::dnsProofMissing},
      {"dns applicability unknown",
       kLinux,
       [](TunnelSnapshot& s) { s.strictDnsRequired.reset(); },
       {},
       F::dnsProofMissing},
      {"no contract", std::nullopt, [](TunnelSnapshot&) {}, {}, F::appleRouteEnforcementMissing},
      {"macos without route proof",
       kMacos,
       [](TunnelSnapshot&) {},
       {},
       F::appleRouteEnforcementMissing},
      {"macos with route proof",
       kMacos,
       [](TunnelSnapshot& s) { s.enforceRoutesEnabled = true; },
       {},
       std::nullopt},
  };
  // A private profile's routing is always observed, whatever else fails.
  expectFailures(privateConnected(), cases, [](const ProofCase&, const auto& evaluation) {
    EXPECT_EQ(evaluation.proof.routingProof, S::observed);
  });
}

TEST(ConnectionProofTest, ExtremeTimesAndCounters) {
  TunnelSnapshot s = managedConnected();
  // The distance between the lowest and the highest time does not fit their own type, so a
  // freshness rule that subtracted them would overflow; this pair has to pass by order alone.
  s.connectedSince = UtcTime::min();
  s.lastHandshakeAt = UtcTime::max();
  s.runtimeStartedAt = UtcTime::min();
  s.bytesDown = std::numeric_limits<int64_t>::max();
  // A negative sent counter must not upset the proof that the handshake gives.
  s.bytesUp = std::numeric_limits<int64_t>::min();
  EXPECT_TRUE(evaluateCustomerConnectionProof(kLinux, s).isSufficient());
  // With the times swapped, the handshake lies before the runtime start and the proof is stale,
  // however many bytes were received.
  s.lastHandshakeAt = UtcTime::min();
  s.runtimeStartedAt = UtcTime::max();
  EXPECT_EQ(evaluateCustomerConnectionProof(kLinux, s).failure, F::runtimeProofStale);
}

}  // namespace
}  // namespace clientcore::product_truth
