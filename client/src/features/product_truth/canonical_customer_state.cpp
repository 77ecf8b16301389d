/*
 * Folds the session, subscription, tunnel snapshot, update, platform and service inputs into one
 * CanonicalCustomerState, then maps such a state to a recovery diagnosis class. The main function
 * first settles whether the private-server rules apply and which stable error code holds, because
 * access, service, target label, permission and network are derived from those two. The network,
 * service and diagnosis helpers trim and lower-case their text first, while subscription status
 * names must match exactly. Nothing is kept between calls. The branches are ordered, so where
 * several conditions hold the first match wins.
 */
#include "client/src/features/product_truth/canonical_customer_state.h"

#include <algorithm>
#include <array>

#include "base/text/text.h"
#include "client/src/features/session/data/customer_connect_failure.h"

namespace clientcore::product_truth {
namespace {

using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

std::string lowerTrimmed(std::string_view text) {
  return base::text::asciiLower(base::text::trimSpace(text));
}

// Lower-cased with every run of whitespace, underscores and hyphens removed.
std::string normalizedPhaseName(std::string_view name) {
  std::string out;
  // " Resolving_Runtime-Bundle " becomes "resolvingruntimebundle". Other punctuation stays, so
  // "connected!" matches no phase.
  for (char c : lowerTrimmed(name)) {
    if (c == '_' || c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
        c == '\v') {
      continue;
    }
    out += c;
  }
  return out;
}

// Blank text counts as absent: "  " and nullopt both give nullopt, while " Berlin" gives "Berlin".
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(base::text::trimSpace(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

CustomerAccessState accessState(const CanonicalCustomerStateInputs& in) {
  using A = CustomerAccessState;
  // A loading session outranks the status, so a status that has not arrived yet is not reported as
  // signed out.
  if (in.sessionLoading) return A::authenticating;
  // An absent status also compares unequal to authenticated, so no session and an expired session
  // both end here.
  if (in.session != session::SessionStatus::authenticated) return A::signedOut;
  if (!in.subscription) {
    // Failure is tested before loading, so with both flags set the result is unverified. Neither
    // flag is read once a subscription is present.
    if (in.subscriptionFailed) return A::unverified;
    if (in.subscriptionLoading) return A::authenticating;
    return A::unknown;
  }
  const auto& s = *in.subscription;
  return customerAccessStateFromSubscriptionFields(s.canConnect,
                                                   subscription::subscriptionStatusName(s.status),
                                                   s.verified, s.deviceLimitReached());
}

}  // namespace

// While the tunnel phase is active, the snapshot alone decides what is private, so selecting a
// private server during a managed connection has no effect until that phase ends. A private server
// with an authenticated session is active without consulting the subscription or sessionLoading;
// the other cases go through accessState.
CanonicalCustomerState canonicalCustomerStateFromAuthoritativeInputs(
    const CanonicalCustomerStateInputs& in) {
  CanonicalCustomerState state;
  // 1.
  const TunnelSnapshot& snapshot = in.snapshot ? *in.snapshot : tunnel::idleTunnelSnapshot();
  // 2.
  const bool isPrivate = tunnel::isActivePhase(snapshot.phase)
                             ? snapshot.isPrivateProfile()
                             : (in.privateServerSelected || snapshot.isPrivateProfile());
  // 3.
  state.stableErrorCode = customerStableConnectFailureCode(snapshot);
  // 4.
  state.connectionProof = evaluateCustomerConnectionProof(in.contract, snapshot).proof;
  // 5.
  state.access = (isPrivate && in.session == session::SessionStatus::authenticated)
                     ? CustomerAccessState::active
                     : accessState(in);
  // 6.
  if (!isPrivate && in.subscription && in.subscription->runtimeAccess) {
    // Copied for managed access only, because the reason belongs to a subscription that private
    // access does not depend on.
    state.runtimeAccessReasonCode = in.subscription->runtimeAccess->reasonCode;
  }
  // 7.
  if (in.updateRequirement && in.updateRequirement->required) {
    state.update = CustomerUpdateState::required;
  } else if (in.updateRequirement && in.updateRequirement->available) {
    state.update = CustomerUpdateState::optional;
  } else {
    // An absent requirement lands here too, the same as one with both flags false.
    state.update = CustomerUpdateState::current;
  }
  // 8.
  state.permission = state.stableErrorCode == "os_profile_rejected"
                         ? CustomerPermissionState::damaged
                         : customerPermissionStateFromSnapshot(snapshot, in.platformLabel);
  // 9.
  state.network = customerNetworkStateFromStableErrorCode(state.stableErrorCode);
  // 10.
  state.tunnel = customerTunnelStateFromSnapshot(snapshot);
  // 11.
  state.platform = in.contract
                       ? managedRecoveryPlatformFromClientProductPlatform(in.contract->platform())
                       : managedRecoveryPlatformFromWire(in.platformLabel);
  // 12.
  state.service = isPrivate ? CustomerServiceState::normal : in.serviceState;
  // 13.
  state.errorMessage = snapshot.lastErrorMessage;
  // 14.
  state.targetLabel =
      isPrivate ? snapshot.serverDisplayName.value_or(std::string(kPrivateServerTargetLabel))
                : std::string(kAutomaticTargetLabel);
  // 15.
  const auto country = trimmedNonEmpty(snapshot.country);
  const auto city = trimmedNonEmpty(snapshot.city);
  // Two parts give "Germany, Berlin", one part stands alone without a comma, and with neither the
  // label stays absent because city is then nullopt.
  if (country && city) {
    state.connectedTargetLabel = *country + ", " + *city;
  } else if (country) {
    state.connectedTargetLabel = country;
  } else {
    state.connectedTargetLabel = city;
  }
  return state;
}

CustomerAccessState customerAccessStateFromSubscriptionFields(std::optional<bool> canConnect,
                                                              std::string_view statusName,
                                                              std::optional<bool> verified,
                                                              bool deviceLimitReached) {
  using A = CustomerAccessState;
  // An absent optional is unequal to true, so it counts as not confirmed. Either flag is enough to
  // pass: verified=false with canConnect=true and "grace" goes on to return grace.
  if (verified != true && canConnect != true) return A::unverified;
  if (deviceLimitReached) return A::deviceLimit;
  // canConnect=false gets this far only when verified is true. The refusal overrides a status that
  // looks usable, while expired and revoked keep their own results below.
  if (canConnect == false && (statusName == "active" || statusName == "grace")) {
    return A::unavailable;
  }
  // Without this test, a refusal with an unknown status would reach the last return and give
  // unknown, as an absent canConnect still does.
  if (canConnect == false && statusName == "unknown") return A::signedOut;
  if (statusName == "active") return A::active;
  if (statusName == "grace") return A::grace;
  if (statusName == "expired") return A::expired;
  if (statusName == "revoked") return A::suspended;
  return A::unknown;
}

CustomerTunnelState customerTunnelStateFromSnapshot(const TunnelSnapshot& snapshot) {
  // A pause is an idle tunnel with a resume time set. The time is not compared with a clock, and
  // in other phases it is ignored.
  if (snapshot.phase == TunnelPhase::idle && snapshot.pauseResumesAtMs) {
    return CustomerTunnelState::paused;
  }
  return customerTunnelStateFromPhaseName(tunnel::tunnelPhaseName(snapshot.phase));
}

CustomerTunnelState customerTunnelStateFromPhaseName(std::string_view phaseName) {
  using T = CustomerTunnelState;
  // Literals compared with n must be lower-case and free of separators, or they can never match.
  const std::string n = normalizedPhaseName(phaseName);
  if (n == "resolvingruntimebundle" || n == "installingprofile" || n == "startinghost" ||
      n == "armingkillswitch") {
    return T::preparing;
  }
  if (n == "handshaking") return T::connecting;
  if (n == "connected") return T::connected;
  if (n == "reconnecting") return T::reconnecting;
  if (n == "disconnecting") return T::disconnecting;
  if (n == "degraded") return T::degraded;
  if (n == "blocked") return T::blocked;
  if (n == "error") return T::error;
  if (n == "idle") return T::disconnected;
  // Covers "permissionrequired", which is reported through the permission field, as well as empty
  // and unrecognised names.
  return T::unconfigured;
}

CustomerPermissionState customerPermissionStateFromSnapshot(const TunnelSnapshot& snapshot,
                                                            std::string_view platformLabel) {
  // Goes first because it can turn an error phase into required; by phase name alone, an error
  // gives granted.
  if (customerSystemSettingsRecoveryRequired(snapshot, platformLabel)) {
    return CustomerPermissionState::required;
  }
  return customerPermissionStateFromTunnelPhaseName(tunnel::tunnelPhaseName(snapshot.phase));
}

CustomerPermissionState customerPermissionStateFromTunnelPhaseName(std::string_view phaseName) {
  return normalizedPhaseName(phaseName) == "permissionrequired" ? CustomerPermissionState::required
                                                                : CustomerPermissionState::granted;
}

bool customerSystemSettingsRecoveryRequired(const TunnelSnapshot& snapshot,
                                            std::string_view platformLabel) {
  // Codes and messages count in these two phases only. A connected snapshot that still carries
  // "service_unavailable" must not ask for a settings repair.
  if (snapshot.phase != TunnelPhase::error && snapshot.phase != TunnelPhase::permissionRequired) {
    return false;
  }
  std::string code;
  // A raw code that is present shuts out lastErrorCode even when it is blank or unrecognised.
  if (snapshot.rawLastErrorCode) {
    code = *snapshot.rawLastErrorCode;
  } else if (snapshot.lastErrorCode) {
    code = tunnel::wireName(*snapshot.lastErrorCode);
  }
  code = lowerTrimmed(code);
  // Not trimmed, because the phrases are searched as substrings and outer whitespace cannot hide
  // them.
  const std::string message = base::text::asciiLower(snapshot.lastErrorMessage.value_or(""));
  const std::string platform = lowerTrimmed(platformLabel);
  if (platform == "windows") {
    static constexpr std::array<std::string_view, 6> kCodes = {
        "service_unavailable", "service_not_installed",        "service_not_running",
        "pipe_access_denied",  "pipe_acl_verification_failed", "pipe_server_identity_failed"};
    if (std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end()) return true;
    // Fallback when the code is not listed: code "x" with "Access is DENIED" still returns true.
    // The phrases must stay lower-case to match the lowered message.
    for (std::string_view phrase :
         {"access is denied", "access denied", "vantorelltunnelservice"}) {
      if (message.find(phrase) != std::string::npos) return true;
    }
    return false;
  }
  // Matching the prefix accepts any suffix, such as "macos_system_extension_blocked". The message
  // is not consulted here.
  if (platform == "macos") return code.starts_with("macos_system_extension_");
  return false;
}

CustomerNetworkState customerNetworkStateFromStableErrorCode(std::optional<std::string_view> code) {
  using N = CustomerNetworkState;
  // An absent code becomes an empty string, which matches none of the tests and gives online.
  const std::string c = code ? lowerTrimmed(*code) : "";
  if (c == "network_captive_portal" || c == "network.captive_portal") return N::captive;
  if (c == "network_unavailable" || c == "network.unavailable") return N::offline;
  // Must follow the exact names above, which share these prefixes and would otherwise become
  // constrained. The separator is part of the prefix, so "networks" stays online.
  if (c.starts_with("network_") || c.starts_with("network.")) return N::constrained;
  return N::online;
}

CustomerServiceState customerServiceStateFromCatalog(
    const std::vector<std::optional<std::string>>& healthStatuses) {
  using S = CustomerServiceState;
  // Needed because all_of is true for an empty range, so an empty catalog would be reported as
  // maintenance.
  if (healthStatuses.empty()) return S::normal;
  std::vector<std::string> statuses;
  for (const auto& status : healthStatuses) {
    if (!status) continue;
    std::string s = lowerTrimmed(*status);
    if (!s.empty()) statuses.push_back(std::move(s));
  }
  // One server without a usable status leaves an outage unproven: "down", "down" and an absent
  // status give 2 < 3, so normal. This also keeps statuses non-empty for the checks below.
  if (statuses.size() < healthStatuses.size()) return S::normal;
  if (std::all_of(statuses.begin(), statuses.end(),
                  [](const std::string& s) { return s == "maintenance"; })) {
    return S::maintenance;
  }
  static constexpr std::array<std::string_view, 9> kFailureWords = {
      "blocked", "critical", "down",        "error",    "failed",
      "failure", "offline",  "unavailable", "unhealthy"};
  // Failure words may differ between servers, but "maintenance" mixed with "down" fails both
  // checks and returns normal.
  if (std::all_of(statuses.begin(), statuses.end(), [](const std::string& s) {
        return std::find(kFailureWords.begin(), kFailureWords.end(), s) != kFailureWords.end();
      })) {
    return S::incident;
  }
  return S::normal;
}

// Returns the first class that fits, taking the structured fields before the raw error code.
// Reordering the tests changes the class of any state with more than one problem.
ManagedRecoveryDiagnosisClass managedRecoveryDiagnosisClassForState(
    const CanonicalCustomerState& state) {
  using D = ManagedRecoveryDiagnosisClass;
  if (state.update == CustomerUpdateState::required ||
      state.update == CustomerUpdateState::unsupported) {
    return D::update;
  }
  // Other access states, such as expired or signedOut, have no class of their own and continue to
  // the later tests.
  if (state.access == CustomerAccessState::deviceLimit) return D::deviceLimit;
  if (state.permission == CustomerPermissionState::damaged) return D::profile;
  if (state.permission == CustomerPermissionState::required ||
      state.permission == CustomerPermissionState::denied) {
    return D::permission;
  }
  // A service incident on a captive network therefore gives service, not captivePortal.
  if (state.service != CustomerServiceState::normal) return D::service;
  if (state.network == CustomerNetworkState::captive) return D::captivePortal;
  // " VPN_PREEMPTED " matches after this step. The comparisons below are exact, so
  // "tunnel.handshake_timeout" ends as unknown.
  const std::string code = lowerTrimmed(state.stableErrorCode.value_or(""));
  if (code == "permission_denied" || code == "other_always_on_vpn" || code == "vpn_preempted") {
    return D::permission;
  }
  if (code == "os_profile_rejected") return D::profile;
  if (code == "network_captive_portal") return D::captivePortal;
  if (code == "dns_mismatch" || code == "route_mismatch") return D::serverLocation;
  static constexpr std::array<std::string_view, 10> kTransport = {
      "handshake_timeout",         "bootstrap_dns_failed",
      "network_unavailable",       "network_validation_lost",
      "network_suspended",         "network_restricted",
      "network_blocked",           "network_changed",
      "network_dns_route_changed", "network_monitor_unavailable"};
  // The network field yields a class for captive only, so offline and constrained states get
  // transport through their code.
  if (std::find(kTransport.begin(), kTransport.end(), code) != kTransport.end()) {
    return D::transport;
  }
  if (code == "update_required") return D::update;
  return D::unknown;
}

}  // namespace clientcore::product_truth
