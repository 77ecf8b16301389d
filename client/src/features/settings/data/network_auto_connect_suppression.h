#pragma once

// The network on which the person disconnected by hand: while it is the current network,
// auto-connect does not connect there.

#include <optional>
#include <string>

#include "base/json/json.h"
#include "client/src/core/network/network_trust_policy.h"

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

  bool operator==(const NetworkAutoConnectSuppression&) const = default;
};

}  // namespace clientcore::settings
