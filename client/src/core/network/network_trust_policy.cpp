#include "client/src/core/network/network_trust_policy.h"

#include <algorithm>

namespace clientcore::network {

bool NetworkTrustPolicy::isTrusted(const tunnel::PhysicalNetworkSnapshot& snapshot) const {
  if (!snapshot.canTrust()) return false;
  return std::any_of(trusted.begin(), trusted.end(), [&](const NetworkIdentity& identity) {
    return identity.sameNetwork(*snapshot.identity);
  });
}

NetworkTrustDecision NetworkTrustPolicy::evaluate(const tunnel::PhysicalNetworkSnapshot& snapshot,
                                                  bool autoConnectEnabled) const {
  if (!autoConnectEnabled) return NetworkTrustDecision::disabled;
  // Only these types can be auto-connect types, whatever the set was given.
  const bool autoConnectType = snapshot.type == tunnel::PhysicalNetworkType::wifi ||
                               snapshot.type == tunnel::PhysicalNetworkType::mobile ||
                               snapshot.type == tunnel::PhysicalNetworkType::ethernet;
  if (!autoConnectType || !autoConnectOn.contains(snapshot.type)) {
    return NetworkTrustDecision::disabled;
  }
  if (!snapshot.available) return NetworkTrustDecision::unavailable;
  if (!snapshot.capabilities.monitoringSupported) return NetworkTrustDecision::unavailable;
  if (snapshot.captivePortal) return NetworkTrustDecision::captivePortal;
  if (!snapshot.validated && snapshot.capabilities.internetValidationSupported) {
    return NetworkTrustDecision::awaitingValidation;
  }
  if (isTrusted(snapshot)) return NetworkTrustDecision::trusted;
  return NetworkTrustDecision::connect;
}

}  // namespace clientcore::network
