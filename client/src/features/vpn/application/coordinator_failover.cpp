// Managed ingress failover: candidates tried one at a time within the total budget and the
// attempt bound, recent failures resting, the last verified candidate of the access network
// first, and the host brought back to idle between candidates.

#include <algorithm>
#include <set>

#include "base/async/combinators.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/settings/application/physical_network_sampling.h"
#include "client/src/features/vpn/application/connect_exceptions.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using base::async::Future;
using product_truth::CustomerConnectFailureReason;
using tunnel::TunnelErrorCode;
using tunnel::TunnelSnapshot;

// Identifies a candidate in the cooldowns and the verified successes. A missing transport counts
// as "tcp", as in "s1|xray.reality|tcp". _preferRecentVerifiedIngress cuts the protocol out
// between the first two bars, so the order of the parts must stay.
std::string managedIngressCandidateKey(const ResolvedVpnConnectTarget& target) {
  return target.serverId + "|" + target.protocol + "|" + target.transport.value_or("tcp");
}

// True when the device's own network is the obstacle, so that another server would not help. An
// unknown platform never blocks. Where validation is unsupported or has succeeded, only a captive
// portal blocks; where it is supported but has not succeeded, the network blocks.
bool physicalNetworkPreventsFallback(const tunnel::PhysicalNetworkSnapshot& network) {
  if (network.platform == "unknown") return false;
  if (!network.available) return true;
  if (!network.capabilities.internetValidationSupported || network.validated) {
    return network.captivePortal;
  }
  return true;
}

// Decides from the failure alone whether another candidate is worth trying. Anything that is not a
// ManagedIngressCandidateFailure ends the failover. The vetoes by cause, phase and reason come
// first, so they outweigh the evidence in favour checked after them.
bool shouldAttemptIngressFallback(std::exception_ptr error, bool rescueAttemptInProgress) {
  const ManagedIngressCandidateFailure* failure = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const ManagedIngressCandidateFailure& f) {
    failure = &f;
  } catch (...) {
    return false;
  }
  // The exception object outlives this function: the exception_ptr holds it.
  try {
    std::rethrow_exception(failure->failureCause());
  } catch (const SubscriptionBlockedException&) {
    return false;
  } catch (const PlatformProtocolUnsupportedException&) {
    return false;
  } catch (const session::SessionExpiredException&) {
    return false;
  } catch (...) {
  }
  if (failure->failurePhase() == tunnel::TunnelPhase::permissionRequired ||
      failure->failurePhase() == tunnel::TunnelPhase::blocked) {
    return false;
  }
  using R = CustomerConnectFailureReason;
  // These reasons end the failover even if the stage or error code below would speak for another
  // attempt.
  static const std::set<R> kFinalReasons = {R::subscriptionUnverified,
                                            R::subscriptionExpired,
                                            R::subscriptionSuspended,
                                            R::subscriptionUnavailable,
                                            R::deviceAllocationPending,
                                            R::authenticationRequired,
                                            R::protectionFailure,
                                            R::deviceLimit,
                                            R::deviceAccessUnavailable,
                                            R::permissionMissing,
                                            R::otherVpn,
                                            R::profileDamaged,
                                            R::protocolUnsupported,
                                            R::updateRequired,
                                            R::noInternet,
                                            R::captivePortal,
                                            R::networkRestricted};
  R reason = failure->failureReason();
  if (kFinalReasons.count(reason) != 0) return false;
  if (failure->failureErrorCode() != TunnelErrorCode::runtimeBundleInvalid) {
    // A probe that ran and failed at the protected egress stage justifies another candidate,
    // whatever the error code.
    if (failure->failureStage() == NetworkDiagnosisConnectionStage::protectedHttpsEgress &&
        failure->failureProbe().hasProbe && failure->failureProbe().success == false) {
      return true;
    }
    // A timeout counts only with a known stage; without one, the checks below still have to find a
    // reason.
    if (errorIs<NetworkDiagnosisProofTimeoutStateError>(failure->failureCause()) &&
        failure->failureStage() != NetworkDiagnosisConnectionStage::unknown) {
      return true;
    }
    if (reason == R::serverUnavailable || reason == R::maintenance) return true;
    auto code = failure->failureErrorCode();
    return code == TunnelErrorCode::bootstrapDnsFailed ||
           code == TunnelErrorCode::hostStartFailed || code == TunnelErrorCode::handshakeTimeout ||
           code == TunnelErrorCode::dnsMismatch;
  }
  // Reached only for an invalid runtime bundle. Another attempt then needs both a rescue in
  // progress and evidence that refuted the bundle failure.
  return rescueAttemptInProgress && !failure->hostBundleFailureUnrefuted();
}

bool VpnConnectionCoordinator::_isManagedIngressCoolingDown(
    const ResolvedVpnConnectTarget& candidate, tunnel::UtcTime now) {
  return _managedIngressCooldowns.isCoolingDown(managedIngressCandidateKey(candidate), now);
}

void VpnConnectionCoordinator::setRescueAttemptInProgress(bool inProgress) {
  // Does nothing once the coordinator is no longer alive, as a running attempt can still get here
  // afterwards.
  if (!*alive_) return;
  base::state::readNotifier(container_, rescueAttemptInProgressProvider).set(inProgress);
}

bool VpnConnectionCoordinator::rescueAttemptInProgress() {
  return container_.read(rescueAttemptInProgressProvider);
}

// Moves the candidate last verified on this kind of access network to the front and leaves the
// others in order. Unknown networks and lists shorter than two come back unchanged.
std::vector<ResolvedVpnConnectTarget> VpnConnectionCoordinator::_preferRecentVerifiedIngress(
    std::vector<ResolvedVpnConnectTarget> candidates, NetworkDiagnosisNetworkClass accessClass,
    tunnel::UtcTime now) {
  if (accessClass == NetworkDiagnosisNetworkClass::unknown || candidates.size() < 2) {
    return candidates;
  }
  auto stored = _managedIngressVerifiedSuccesses.find(accessClass);
  if (stored == _managedIngressVerifiedSuccesses.end()) return candidates;
  auto ttl = container_.read(managedIngressVerifiedSuccessTtlProvider);
  // The expiry instant itself counts as expired: with a lifetime of 10 minutes, an entry exactly
  // 10 minutes old is erased.
  if (ttl <= std::chrono::milliseconds::zero() || now >= stored->second.verifiedAt + ttl) {
    _managedIngressVerifiedSuccesses.erase(stored);
    return candidates;
  }
  const std::string& key = stored->second.candidateKey;
  auto it = std::find_if(candidates.begin(), candidates.end(),
                         [&](const auto& c) { return managedIngressCandidateKey(c) == key; });
  // Without an exact match, the first candidate of the same protocol is taken. In
  // "s1|xray.reality|tcp" the bars are at 2 and 15, so 12 characters from position 3 give
  // "xray.reality". A remembered xhttp rescue always ends up here, because the candidates passed
  // in have no transport and their keys end in "tcp".
  if (it == candidates.end()) {
    size_t first = key.find('|');
    size_t second = key.find('|', first + 1);
    std::string protocol =
        first == std::string::npos ? std::string() : key.substr(first + 1, second - first - 1);
    it = std::find_if(candidates.begin(), candidates.end(),
                      [&](const auto& c) { return c.protocol == protocol; });
  }
  if (it != candidates.end() && it != candidates.begin()) {
    // Rotating keeps the relative order of the rest: A, B, C with C preferred becomes C, A, B.
    std::rotate(candidates.begin(), it, it + 1);
  }
  return candidates;
}

// Keeps one success per access network class, the newest replacing the older. Nothing is stored
// for an unknown class or when the lifetime is zero or less.
void VpnConnectionCoordinator::_rememberManagedIngressVerifiedSuccess(
    const ResolvedVpnConnectTarget& candidate, NetworkDiagnosisNetworkClass accessClass,
    tunnel::UtcTime now) {
  if (accessClass == NetworkDiagnosisNetworkClass::unknown) return;
  if (container_.read(managedIngressVerifiedSuccessTtlProvider) <=
      std::chrono::milliseconds::zero()) {
    return;
  }
  _managedIngressVerifiedSuccesses[accessClass] = {managedIngressCandidateKey(candidate), now};
}

// Any failure, unreadable text or an answer slower than 500 ms yields unknown, which merely turns
// off the preference for a recent success and does not stop the connect.
Future<NetworkDiagnosisNetworkClass> VpnConnectionCoordinator::_readManagedIngressAccessClass(
    Self self) {
  try {
    Future<std::string> exporting =
        base::async::timeout(self->bridge()->exportDiagnostics(), std::chrono::milliseconds(500));
    std::string text = co_await exporting;
    auto parsed = base::json::parse(text);
    if (!parsed.ok() || !parsed->is_object()) co_return NetworkDiagnosisNetworkClass::unknown;
    co_return deriveNetworkDiagnosisNetworkClass(*parsed);
  } catch (...) {
  }
  co_return NetworkDiagnosisNetworkClass::unknown;
}

// A failed reading counts as no obstacle, so the failover goes on.
Future<bool> VpnConnectionCoordinator::_physicalNetworkPreventsFallback(Self self) {
  try {
    // The app's one reader: monitoring consent, the 3 s limit and the unknown network on failure.
    Future<tunnel::PhysicalNetworkSnapshot> reading =
        self->container_.read(settings::physicalNetworkReaderProvider)();
    tunnel::PhysicalNetworkSnapshot network = co_await reading;
    co_return physicalNetworkPreventsFallback(network);
  } catch (...) {
  }
  co_return false;
}

namespace {

std::exception_ptr budgetExhausted(const std::optional<std::string>& lastFailure) {
  std::string message = "Managed ingress failover exhausted its total attempt budget.";
  if (lastFailure) message += " Last failure: " + *lastFailure;
  return std::make_exception_ptr(NetworkDiagnosisProofTimeoutStateError(message));
}

// Tells whether a failed attempt may have left something on the host to clean up. Only an invalid
// bundle, an unavailable server and maintenance count as not touching it; every other error,
// including unfamiliar types, is taken as having done so.
bool touchedHost(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ManagedIngressCandidateFailure& f) {
    return !(f.failureErrorCode() == TunnelErrorCode::runtimeBundleInvalid ||
             f.failureReason() == CustomerConnectFailureReason::serverUnavailable ||
             f.failureReason() == CustomerConnectFailureReason::maintenance);
  } catch (...) {
    return true;
  }
}

}  // namespace

// Tries the candidates one after another and returns at the first success. A superseded command
// leaves at once, and a failure that another candidate would not cure is rethrown. Between
// attempts the host is prepared for the next one, or fully disconnected when none will follow.
Future<void> VpnConnectionCoordinator::_connectWithManagedIngressFailover(
    Self self, ConnectRequest request, uint64_t generation, bool automatic, bool failoverEnabled,
    std::optional<std::vector<ResolvedVpnConnectTarget>> resolved) {
  UtcClock now = self->container_.read(managedIngressFailoverClockProvider);
  bool activeAtAdmission = false;
  // A tunnel already up at admission must not be torn down by a failed attempt, so
  // activeAtAdmission switches off each host cleanup in the loop.
  if (request.allowWhileActive) {
    Future<void> ready = self->controllerReady();
    co_await ready;
    self->_throwIfConnectSuperseded(generation);
    auto snapshot = self->controllerSnapshot();
    activeAtAdmission = snapshot && (snapshot->phase == tunnel::TunnelPhase::connected ||
                                     snapshot->phase == tunnel::TunnelPhase::degraded);
  }
  if (!resolved) {
    Future<std::vector<ResolvedVpnConnectTarget>> resolving =
        _resolveConnectCandidates(self, request.routingModeOverride, request.transportModeOverride);
    resolved = co_await resolving;
    self->_throwIfConnectSuperseded(generation);
  }
  const std::vector<ResolvedVpnConnectTarget>& candidates = *resolved;

  auto budget = self->container_.read(managedIngressFailoverTotalBudgetProvider);
  // The budget starts after the candidates are resolved, but it does include reading the access
  // class, hence the deadline check that follows.
  tunnel::UtcTime deadline = now() + budget;
  int maxAttempts = clampManagedIngressMaxAttempts(
      self->container_.read(managedIngressFailoverMaxAttemptsProvider), automatic);
  if (maxAttempts < 1 || budget <= std::chrono::milliseconds::zero()) {
    throw base::async::StateError("Managed ingress failover budget is disabled.");
  }
  NetworkDiagnosisNetworkClass accessClass = NetworkDiagnosisNetworkClass::unknown;
  // A single candidate needs no ordering, so the diagnostics read is spared. The class then stays
  // unknown and a success is not remembered.
  if (candidates.size() >= 2) {
    Future<NetworkDiagnosisNetworkClass> reading = _readManagedIngressAccessClass(self);
    accessClass = co_await reading;
  }
  self->_throwIfConnectSuperseded(generation);
  if (!(now() < deadline)) std::rethrow_exception(budgetExhausted(std::nullopt));

  // Collects the candidates without a transport. With failover disabled, the first of them is
  // taken alone and its cooldown is ignored.
  std::vector<ResolvedVpnConnectTarget> direct;
  for (const auto& c : candidates) {
    if (c.transport) continue;
    if (failoverEnabled && self->_isManagedIngressCoolingDown(c, now())) continue;
    direct.push_back(c);
    if (!failoverEnabled) break;
  }
  direct = self->_preferRecentVerifiedIngress(std::move(direct), accessClass, now());

  std::vector<ResolvedVpnConnectTarget> attempts;
  size_t directTaken = 0;
  for (const auto& d : direct) {
    // For a manual connect the bound counts direct candidates and not their xhttp twins. With a
    // bound of 2, directs A, B, C and a twin for A, the list becomes A, A over xhttp, B. An
    // automatic connect is bounded by failures inside the loop instead.
    if (!automatic && directTaken >= static_cast<size_t>(maxAttempts)) break;
    ++directTaken;
    attempts.push_back(d);
    for (const auto& twin : candidates) {
      if (twin.transport == "xhttp" && twin.serverId == d.serverId && twin.protocol == d.protocol &&
          !(failoverEnabled && self->_isManagedIngressCoolingDown(twin, now()))) {
        attempts.push_back(twin);
      }
    }
  }
  if (automatic) attempts = orderAutomaticVpnCandidates(attempts);
  if (attempts.empty()) {
    throw base::async::StateError(
        "All eligible VPN ingress candidates are cooling down after recent failures.");
  }

  bool rescueEnabled = self->container_.read(managedXhttpRescueEnabledProvider);
  std::set<std::string> rescueUnlocked;
  int failures = 0;
  std::exception_ptr lastFailure;
  bool teardownOwed = false;
  // An entry with a transport runs only if rescue is enabled and its server was unlocked by a
  // failed direct attempt. It is asked again at each use because the unlocked set grows during the
  // loop.
  auto skipped = [&](const ResolvedVpnConnectTarget& entry) {
    return entry.transport && !(rescueEnabled && rescueUnlocked.count(entry.serverId) != 0);
  };

  for (size_t position = 0; position < attempts.size(); ++position) {
    const ResolvedVpnConnectTarget entry = attempts[position];
    if (skipped(entry)) continue;
    // For an automatic connect, failed rescue attempts count towards the bound as well.
    if (automatic && failures >= maxAttempts) break;
    std::optional<std::string> attemptId = managedIngressInitialAttemptId(self->clientPlatform());
    bool isRescue = entry.transport.has_value();
    self->setRescueAttemptInProgress(isRescue);

    AttemptOptions options;
    options.targetOverride = entry;
    options.initialAttemptId = attemptId;
    options.candidateClass = isRescue        ? NetworkDiagnosisCandidateClass::rescue
                             : position == 0 ? NetworkDiagnosisCandidateClass::primary
                                             : NetworkDiagnosisCandidateClass::fallback;
    // Only the first entry may be stored as the selection, and only when it is a direct one; later
    // successes do not replace the user's choice.
    options.persistSelection = !isRescue && position == 0;
    // An automatic attempt gets at most 20 seconds, so one slow candidate cannot use the whole
    // budget. With 45 seconds left it gets 20, with 8 left it gets 8. A manual attempt may use all
    // the remaining time.
    options.failoverDeadline =
        automatic ? std::min(now() + std::chrono::seconds(20), deadline) : deadline;

    std::exception_ptr failure;
    try {
      Future<void> attempt = _connectInner(self, request, generation, options);
      co_await attempt;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      self->_managedIngressCooldowns.clear(managedIngressCandidateKey(entry));
      // The direct form of the same candidate is freed as well, since its earlier failure put it
      // on cooldown before the rescue could run.
      if (isRescue) {
        ResolvedVpnConnectTarget plain = entry;
        plain.transport.reset();
        self->_managedIngressCooldowns.clear(managedIngressCandidateKey(plain));
      }
      self->_rememberManagedIngressVerifiedSuccess(entry, accessClass, now());
      self->setRescueAttemptInProgress(false);
      co_return;
    }
    // Leaves before any cooldown or count is recorded, since a supersession says nothing about the
    // candidate.
    if (isConnectSuperseded(failure)) std::rethrow_exception(failure);

    bool worthAnother = shouldAttemptIngressFallback(failure, self->rescueAttemptInProgress());
    if (worthAnother) {
      // The network is asked only when the failure itself allows another attempt. If the network
      // is at fault, worthAnother turns false and the candidate gets no cooldown.
      Future<bool> reading = _physicalNetworkPreventsFallback(self);
      worthAnother = !(co_await reading);
    }
    if (worthAnother) {
      // Must come before the search for later entries below, so that a twin unlocked right here
      // counts as remaining.
      if (!entry.transport && entry.protocol == "xray.reality")
        rescueUnlocked.insert(entry.serverId);
      self->_managedIngressCooldowns.start(
          managedIngressCandidateKey(entry),
          now() + self->container_.read(managedIngressFailoverCooldownProvider));
    }
    ++failures;
    lastFailure = failure;
    bool laterRemains = false;
    for (size_t later = position + 1; later < attempts.size(); ++later) {
      if (!skipped(attempts[later])) laterRemains = true;
    }
    bool anotherRemains = (!automatic || failures < maxAttempts) && laterRemains;

    if (!worthAnother) {
      // Reached when no other candidate would help. The host is disconnected here only if an
      // earlier preparation was left unconfirmed.
      if (!activeAtAdmission && teardownOwed) {
        Future<bool> idle =
            _disconnectHostUntilIdle(self, generation, std::nullopt, false, std::nullopt);
        co_await idle;
      }
      std::rethrow_exception(failure);
    }
    // Also chooses the kind of cleanup below: true prepares the host for the next candidate, false
    // asks for a full disconnect.
    bool moreTime = now() < deadline && anotherRemains;
    bool hostTouched = touchedHost(failure);
    // Cleanup is due if the attempt touched the host, if an earlier one is still owed and nothing
    // follows, or if a direct attempt is followed by another. A rescue that did not touch the host
    // can thus go straight on to the next entry.
    if (!activeAtAdmission &&
        (hostTouched || (!moreTime && teardownOwed) || (moreTime && !entry.transport))) {
      Future<bool> idle = _disconnectHostUntilIdle(self, generation, std::nullopt, moreTime,
                                                   moreTime ? attemptId : std::nullopt);
      bool confirmed = co_await idle;
      // When the host declines to prepare, the next attempt still runs and the full disconnect
      // stays owed until the failover ends. After a full disconnect nothing is owed.
      teardownOwed = moreTime ? !confirmed : false;
    }
    self->_throwIfConnectSuperseded(generation);
    // With no candidate left, the caller gets the last attempt's own failure rather than the
    // budget error.
    if (!anotherRemains) std::rethrow_exception(failure);
    // The cleanup may itself have used up the remaining time. A disconnect still owed is done
    // before the budget error is thrown, so that the host is not left half prepared.
    if (!(now() < deadline)) {
      if (!activeAtAdmission && teardownOwed) {
        Future<bool> idle =
            _disconnectHostUntilIdle(self, generation, std::nullopt, false, std::nullopt);
        co_await idle;
        teardownOwed = false;
      }
      if (!(now() < deadline)) {
        std::rethrow_exception(budgetExhausted(platform::errorText(failure)));
      }
    }
    self->setRescueAttemptInProgress(false);
  }
  if (lastFailure) std::rethrow_exception(lastFailure);
  // Without a recorded failure, no entry was attempted at all: each one was skipped.
  throw base::async::StateError("VPN_CANDIDATES_EXHAUSTED");
}

}  // namespace clientcore::vpn
