#pragma once

// The trusted-network policy's decision: on which physical networks auto-connect may bring the
// tunnel up by itself, and on which trusted networks it stays away. On Linux no reported
// identity is valid, so no network is ever trusted there; the other rules still decide.

#include <set>
#include <vector>

#include "client/src/core/network/network_identity.h"
#include "client/src/core/tunnel/physical_network.h"

namespace clientcore::network {

enum class NetworkTrustDecision {
  disabled,
  unavailable,
  captivePortal,
  awaitingValidation,
  trusted,
  connect
};

struct NetworkTrustPolicy {
  // The network types on which auto-connect may act (only wifi, mobile and ethernet are read).
  std::set<tunnel::PhysicalNetworkType> autoConnectOn;
  // The trusted networks, in the order stored.
  std::vector<NetworkIdentity> trusted;

  // A trustworthy snapshot whose identity is one of the trusted networks.
  bool isTrusted(const tunnel::PhysicalNetworkSnapshot& snapshot) const;
  // The first rule that applies wins.
  NetworkTrustDecision evaluate(const tunnel::PhysicalNetworkSnapshot& snapshot,
                                bool autoConnectEnabled) const;
};

}  // namespace clientcore::network
