#pragma once

// The service's statement of what commerce this client may offer, read strictly, checked for
// consistency, and resolved against the build's own product contract into three yes/no answers.
// Anything that does not line up resolves to nothing allowed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "client/src/features/product_truth/client_product_contract.h"

namespace clientcore::product_truth {

enum class ClientCommerceProviderAvailability { available, unavailable };
enum class ClientCommerceReceiptReadiness { ready, notReady, notRequired };
enum class ClientCommerceReasonCode {
  compiledContextInvalid,
  territoryBlocked,
  channelRestoreOnly,
  providerUnavailable,
  receiptVerificationNotReady,
  externalAccountAvailable,
  restoreAvailable,
};

// "compiled_context_invalid", ...
std::string_view wireName(ClientCommerceReasonCode code);
// An exact wire name, else FormatException "commerce authority reason is invalid".
ClientCommerceReasonCode parseClientCommerceReasonCode(const base::json::Json& value);

inline constexpr std::string_view kClientCommerceAuthoritySchema =
    "vantorell.client-commerce-authority.v1";
inline constexpr size_t kMaxClientCommerceReasonCodes = 8;

struct ClientCommerceActionAuthority {
  bool allowed = false;
  ClientCommerceReasonCode reasonCode = ClientCommerceReasonCode::compiledContextInvalid;

  size_t hash() const;
  friend bool operator==(const ClientCommerceActionAuthority&,
                         const ClientCommerceActionAuthority&) = default;
};

struct ClientCommerceAuthority {
  std::string territory;
  std::string compiledChannel;
  ClientCommerceProviderAvailability providerAvailability =
      ClientCommerceProviderAvailability::unavailable;
  ClientCommerceReceiptReadiness receiptReadiness = ClientCommerceReceiptReadiness::notRequired;
  ClientCommerceActionAuthority purchase;
  ClientCommerceActionAuthority restore;
  ClientCommerceActionAuthority externalManagement;
  std::vector<ClientCommerceReasonCode> reasonCodes;

  // The strict reader; base::async::FormatException with the first failing rule's message.
  static ClientCommerceAuthority fromJson(const base::json::Json& object);
  // Keys in the order the cache stores them; fromJson reads it back equal.
  base::json::Json toJson() const;

  size_t hash() const;
  friend bool operator==(const ClientCommerceAuthority&, const ClientCommerceAuthority&) = default;
};

// Whether the authority is one of the consistent combinations of channel, territory, provider,
// readiness, actions and reasons.
bool isValidClientCommerceAuthority(const ClientCommerceAuthority& authority);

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
