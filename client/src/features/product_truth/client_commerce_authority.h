#pragma once

// The service's statement of what commerce this client may offer, resolved against the build's
// own product contract into three yes/no answers. Anything that does not line up resolves to
// nothing allowed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/network/client_commerce_authority.h"
#include "client/src/core/platform/client_product_contract.h"

namespace clientcore::product_truth {

// The record and its reader belong to the account answer; this side resolves it.
using network::ClientCommerceActionAuthority;
using network::ClientCommerceAuthority;
using network::ClientCommerceProviderAvailability;
using network::ClientCommerceReasonCode;
using network::ClientCommerceReceiptReadiness;

struct ResolvedClientCommerceAuthority {
  bool purchaseAllowed = false;
  bool restoreAllowed = false;
  bool externalManagementAllowed = false;

  static ResolvedClientCommerceAuthority unresolved() { return {}; }

  // May this support address be opened: always when external management is allowed; otherwise
  // only a parseable address none of whose host, path or query words is a billing word.
  bool allowsSupportUrl(std::optional<std::string_view> address) const;
  // May this web hand-off be opened for a customer without a subscription.
  bool allowsNoSubscriptionHandoffDestination(std::optional<std::string_view> intent,
                                              const std::vector<std::string>& pathSegments) const;

  friend bool operator==(const ResolvedClientCommerceAuthority&,
                         const ResolvedClientCommerceAuthority&) = default;
};

ResolvedClientCommerceAuthority resolveClientCommerceAuthority(
    const std::optional<CompiledClientProductContract>& contract,
    const std::optional<ClientCommerceAuthority>& authority);

}  // namespace clientcore::product_truth
