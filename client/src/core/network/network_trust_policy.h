#pragma once

// The trusted-network policy: on which kinds of physical network auto-connect may act, and which
// particular networks the user trusts. The settings store reads it from the vault; tunnel control
// keys the network states it has handled by the policy's JSON text.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "client/src/core/tunnel/network_identity.h"
#include "client/src/core/tunnel/physical_network.h"

namespace clientcore::network {

// The tunnel's kinds of physical network; their order decides the policy's hash.
using tunnel::PhysicalNetworkType;
using tunnel::physicalNetworkTypeName;

// What auto-connect should do on a physical network.
enum class NetworkTrustDecision {
  disabled,
  unavailable,
  captivePortal,
  awaitingValidation,
  trusted,
  connect
};

struct NetworkTrustPolicy {
  // Only wifi, mobile and ethernet are ever read into it.
  std::set<PhysicalNetworkType> autoConnectOn;
  // In the order stored; repeats kept.
  std::vector<NetworkIdentity> trusted;

  // The empty policy is the default value: no types, no identities.
  static NetworkTrustPolicy empty() { return {}; }

  // Never fails: anything but version 1 reads as the empty policy.
  static NetworkTrustPolicy fromJson(const base::json::Json& json);
  // Types sorted by name; identities that are not valid are left out.
  base::json::Json toJson() const;
  size_t hash() const;

  // A trustworthy snapshot whose identity is one of the trusted networks. On Linux no reported
  // identity is valid, so no network is ever trusted there; the other rules still decide.
  bool isTrusted(const tunnel::PhysicalNetworkSnapshot& snapshot) const;
  // The first rule that applies wins.
  NetworkTrustDecision evaluate(const tunnel::PhysicalNetworkSnapshot& snapshot,
                                bool autoConnectEnabled) const;

  bool operator==(const NetworkTrustPolicy&) const = default;
};

}  // namespace clientcore::network
