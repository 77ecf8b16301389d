#pragma once

// The routing asset: the document the service publishes for smart tunnelling, read strictly
// into the domestic-bypass selectors that tunnel control hands to the host. Trust comes from the
// bundle's SHA-256, checked before these bytes reach the reader; the reader checks shape,
// identity and self-consistency.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/errors.h"
#include "base/json/json.h"
#include "client/src/core/runtime/routing_config.h"

namespace clientcore::vpn {

// No verified routing asset can be had, or a document breaks a rule. what() is the message
// alone. A format error, so a connect that needs the asset fails as an invalid runtime.
class RoutingAssetUnavailableException : public base::async::FormatException {
 public:
  using base::async::FormatException::FormatException;
};

// The validated selectors of one asset: canonical lists in document order and, for a
// signed-policy asset, a copy of its engine formats.
struct RoutingAssetRules {
  runtime::RoutingMode mode = runtime::RoutingMode::fullTunnel;
  std::vector<std::string> domainSuffixes;
  std::vector<std::string> exceptionHosts;
  std::vector<std::string> ipCidrs;
  std::optional<base::json::Json> formats;

  // {"mode", "domain_suffixes", "exception_hosts", "ip_cidrs", "formats" when present}.
  base::json::Json toJson() const;
  bool hasDomesticBypassSelectors() const;
  bool operator==(const RoutingAssetRules&) const = default;
};

// Reads bytes whose SHA-256 already matched the bundle; throws RoutingAssetUnavailableException,
// or the routing reader's FormatException unchanged.
RoutingAssetRules _parseVerifiedRules(std::string_view bytes, std::string_view assetSetId,
                                      int64_t expectedVersion);

}  // namespace clientcore::vpn
