#pragma once

// The network on which the person disconnected by hand: while it is the current network,
// auto-connect does not connect there.

#include <optional>
#include <string>

#include "base/json/json.h"
#include "client/src/core/network/network_trust_policy.h"
#include "client/src/core/tunnel/physical_network.h"

namespace clientcore::settings {

struct NetworkAutoConnectSuppression {
  std::optional<std::string> attachmentKey;
  std::optional<network::NetworkIdentity> identity;

  // The key is taken only from a version-1 record; the identity whatever the version. A record
  // with neither blocks every network.
  static NetworkAutoConnectSuppression fromJson(const base::json::Json& json);
  // "version" 1, "attachment_key" (null when none), "identity" only when present and without
  // its label.
  base::json::Json toJson() const;

  // Whether auto-connect stays away from the current network: a record or a network without an
  // attachment key blocks; another attachment does not; the same attachment blocks unless both
  // carry valid identities that name different networks.
  bool blocks(const tunnel::PhysicalNetworkSnapshot& current) const;

  bool operator==(const NetworkAutoConnectSuppression&) const = default;
};

}  // namespace clientcore::settings
