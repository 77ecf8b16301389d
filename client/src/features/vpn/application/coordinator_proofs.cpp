// Post-connect proofs: the host itself must report a freshly started, connected runtime of the
// target, then the controller's published state must satisfy the same connection proof.

#include "base/async/combinators.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using base::async::Future;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

// Proves that a connect really took effect, by polling until a snapshot satisfies the connection
// proof for the target. The first proof asks the host and can compare with a baseline read before
// the connect; the second looks only at the state the controller publishes and does not check
// freshness, so it relies on the first having passed. Both stop at once on a phase that rules out
// success, where idle counts only after an active phase has been seen, since before that the
// tunnel may simply not have started. Otherwise they end in a timeout error.
bool isFailClosedPostConnectState(TunnelPhase phase, bool sawActivePhase) {
  switch (phase) {
    case TunnelPhase::degraded:
    case TunnelPhase::permissionRequired:
    case TunnelPhase::blocked:
    case TunnelPhase::error:
      return true;
    case TunnelPhase::idle:
      return sawActivePhase;
    default:
      return false;
  }
}

// What a connected snapshot of the target must show.
product_truth::CustomerConnectionProofExpectation expectationFor(
    const ResolvedVpnConnectTarget& target) {
  product_truth::CustomerConnectionProofExpectation expectation;
  expectation.serverId = target.serverId;
  expectation.protocol = target.protocol;
  expectation.routingMode = target.routingMode;
  return expectation;
}

}  // namespace

// A failover deadline must be compared with times from the failover clock, so callers pass whether
// they hold one. The other clock's value is floored to whole microseconds.
tunnel::UtcTime VpnConnectionCoordinator::nowUtc(bool underFailoverDeadline) const {
  if (underFailoverDeadline) return container_.read(managedIngressFailoverClockProvider)();
  return std::chrono::floor<std::chrono::microseconds>(
      container_.read(bootstrap::clockProvider)->now());
}

// A failed or timed out read gives an empty result instead of an error, so a missing baseline does
// not by itself stop the connect.
Future<std::optional<TunnelSnapshot>>
VpnConnectionCoordinator::_readHostSnapshotForConnectProofBaseline(Self self) {
  try {
    Future<TunnelSnapshot> reading = boundedHostRead(self->bridge()->getSnapshot());
    TunnelSnapshot snapshot = co_await reading;
    co_return snapshot;
  } catch (...) {
    platform::consolePrint("[CONNECT] Failed to read host baseline snapshot: " +
                           platform::errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

// Returns normally only when a host snapshot is sufficient; a superseded connect, a fail-closed
// phase or the time limit ends it with an exception. If the limit has already passed on entry, it
// throws without asking the host.
Future<void> VpnConnectionCoordinator::_awaitFreshHostRuntimeProof(
    Self self, std::optional<TunnelSnapshot> baseline, uint64_t generation,
    std::optional<tunnel::UtcTime> failoverDeadline, ResolvedVpnConnectTarget target) {
  const auto limitT = self->container_.read(connectHostProofTimeoutProvider);
  const auto pollP = self->container_.read(connectHostProofPollIntervalProvider);
  const bool underDeadline = failoverDeadline.has_value();
  const auto contract = self->container_.read(product_truth::compiledClientProductContractProvider);
  product_truth::CustomerConnectionProofExpectation expectation = expectationFor(target);
  expectation.previousSnapshot = baseline;
  // If the baseline was already connected, that old session could otherwise pass for the new one.
  // With no baseline, or one in another phase, no new epoch is demanded.
  expectation.requireFreshConnectionEpoch = baseline && baseline->phase == TunnelPhase::connected;

  const tunnel::UtcTime start = self->nowUtc(underDeadline);
  const tunnel::UtcTime hardCap = start + std::chrono::seconds(120);
  // Bounds every extension of the limit by 120 seconds from the start and by the failover
  // deadline, so a long profile installation cannot keep the proof waiting forever.
  auto capped = [&](tunnel::UtcTime t) {
    t = std::min(t, hardCap);
    if (failoverDeadline) t = std::min(t, *failoverDeadline);
    return t;
  };
  tunnel::UtcTime limit = start + limitT;
  if (failoverDeadline && *failoverDeadline < limit) limit = *failoverDeadline;

  // Holds a host read across polls, so that a slow host has one request to answer and not a
  // growing pile.
  std::optional<Future<TunnelSnapshot>> outstanding;
  std::exception_ptr lastReadError;
  std::optional<product_truth::CustomerConnectionProofEvaluation> lastEvaluation;
  bool sawActive = false;
  // The limit is tested only here, so the method can overrun it by one bounded read and one pause.
  while (self->nowUtc(underDeadline) < limit) {
    self->_throwIfConnectSuperseded(generation);
    if (!outstanding) outstanding = self->bridge()->getSnapshot();
    std::optional<TunnelSnapshot> snapshot;
    std::exception_ptr readError;
    try {
      Future<TunnelSnapshot> waiting = boundedHostRead(*outstanding);
      snapshot = co_await waiting;
    } catch (...) {
      readError = std::current_exception();
    }
    if (snapshot) {
      // A good read clears the earlier error, so the timeout message names one only if the latest
      // poll failed.
      lastReadError = nullptr;
      outstanding.reset();
    } else {
      lastReadError = readError;
      // A slow read stays outstanding so the next poll waits for it instead of starting another.
      if (!errorIs<HostSnapshotPollTimeout>(readError)) outstanding.reset();
    }
    if (snapshot) {
      // Checked again because another operation may have taken over while the read was awaited.
      self->_throwIfConnectSuperseded(generation);
      // Installation restarts the time allowance. With a limitT of 20 seconds, a snapshot at
      // second 15 moves the limit to 35, and one at second 110 moves it to 120, not 130.
      if (snapshot->phase == TunnelPhase::installingProfile) {
        limit = capped(self->nowUtc(underDeadline) + limitT);
      }
      auto evaluation =
          product_truth::evaluateCustomerConnectionProof(contract, *snapshot, expectation);
      if (evaluation.isSufficient()) co_return;
      // Once set, this stays set: idle, idle, connecting, idle is tolerated up to the third poll
      // and fails at the fourth, when the tunnel has started and stopped again.
      sawActive = sawActive || tunnel::isActivePhase(snapshot->phase);
      if (isFailClosedPostConnectState(snapshot->phase, sawActive)) {
        throw base::async::StateError("Native host reached fail-closed post-connect phase " +
                                      std::string(tunnel::tunnelPhaseName(snapshot->phase)) +
                                      " for " + target.serverId + "/" + target.protocol + ".");
      }
      // Kept through later read errors, so the timeout can still carry the reason why the last
      // readable snapshot fell short.
      lastEvaluation = evaluation;
    }
    Future<void> pause = base::async::delayed(pollP);
    co_await pause;
  }
  std::string message = "Native host did not confirm fresh connected runtime for " +
                        target.serverId + "/" + target.protocol + " within " +
                        std::to_string(limitT.count()) + "ms.";
  if (lastReadError) {
    message += " Last host snapshot error: " + platform::errorClassName(lastReadError) + ".";
  }
  throw NetworkDiagnosisProofTimeoutStateError(
      message, lastEvaluation ? lastEvaluation->failure : std::nullopt);
}

// Makes no host calls and only rereads the controller's snapshot between pauses, which gives the
// published state time to catch up with the host. Its limit is fixed at the start, with no
// extension for installation.
Future<void> VpnConnectionCoordinator::_awaitCanonicalControllerConnectedProof(
    Self self, uint64_t generation, std::optional<tunnel::UtcTime> failoverDeadline,
    ResolvedVpnConnectTarget target) {
  const auto budgetB = self->container_.read(canonicalConnectedProofBudgetProvider);
  const auto pollP = self->container_.read(connectHostProofPollIntervalProvider);
  const bool underDeadline = failoverDeadline.has_value();
  const auto contract = self->container_.read(product_truth::compiledClientProductContractProvider);
  // Carries no previous snapshot and asks for no new epoch; only server, protocol and routing mode
  // are set to be matched.
  const product_truth::CustomerConnectionProofExpectation expectation = expectationFor(target);

  tunnel::UtcTime limit = self->nowUtc(underDeadline) + budgetB;
  if (failoverDeadline && *failoverDeadline < limit) limit = *failoverDeadline;
  // Starts afresh here, so an idle state left over in the controller is tolerated until an active
  // phase appears.
  bool sawActive = false;
  while (self->nowUtc(underDeadline) < limit) {
    self->_throwIfConnectSuperseded(generation);
    // No published snapshot yet is not a failure; the loop pauses and looks again.
    if (auto snapshot = self->controllerSnapshot()) {
      auto evaluation =
          product_truth::evaluateCustomerConnectionProof(contract, *snapshot, expectation);
      if (evaluation.isSufficient()) co_return;
      sawActive = sawActive || tunnel::isActivePhase(snapshot->phase);
      if (isFailClosedPostConnectState(snapshot->phase, sawActive)) {
        throw base::async::StateError("Canonical tunnel proof failed in " +
                                      std::string(tunnel::tunnelPhaseName(snapshot->phase)) +
                                      " for " + target.serverId + "/" + target.protocol + ".");
      }
    }
    Future<void> pause = base::async::delayed(pollP);
    co_await pause;
  }
  // Same error type as the host proof's timeout, but with no evaluation failure attached.
  throw NetworkDiagnosisProofTimeoutStateError(
      "Canonical tunnel state did not confirm connected platform proof for " + target.serverId +
      "/" + target.protocol + " within " + std::to_string(budgetB.count()) + "ms.");
}

}  // namespace clientcore::vpn
