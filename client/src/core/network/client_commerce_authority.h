#pragma once

// The service's statement of what the build may offer for purchase, restore and outside
// management, read strictly and accepted only as one of a few consistent combinations.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace clientcore::network {

enum class ClientCommerceReasonCode {
  compiledContextInvalid,
  territoryBlocked,
  channelRestoreOnly,
  providerUnavailable,
  receiptVerificationNotReady,
  externalAccountAvailable,
  restoreAvailable,
};

enum class ClientCommerceProviderAvailability { available, unavailable };
enum class ClientCommerceReceiptReadiness { ready, notReady, notRequired };

inline constexpr std::string_view kClientCommerceAuthoritySchema =
    "vantorell.client-commerce-authority.v1";
inline constexpr size_t kMaxClientCommerceReasonCodes = 8;

struct ClientCommerceActionAuthority {
  bool allowed = false;
  ClientCommerceReasonCode reasonCode = ClientCommerceReasonCode::compiledContextInvalid;

  // "allowed" a boolean, else "commerce authority allowed is invalid"; "reason_code" required.
  static ClientCommerceActionAuthority fromJson(const base::json::Json& json);
  size_t hash() const;
  bool operator==(const ClientCommerceActionAuthority&) const = default;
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

  // The strict reader: base::async::FormatException with the first failing rule's message; its
  // last check is the consistency table ("commerce authority is contradictory").
  static ClientCommerceAuthority fromJson(const base::json::Json& json);
  // The authority an account answer carries: none for this desktop's own channel, which no
  // authority serves (the strict reader refuses it), so such an answer means no commerce rather
  // than a broken answer; any other object goes through fromJson.
  static std::optional<ClientCommerceAuthority> fromCarriedJson(const base::json::Json& json);
  // Keys in the order the cache stores them; fromJson reads it back equal.
  base::json::Json toJson() const;
  size_t hash() const;
  bool operator==(const ClientCommerceAuthority&) const = default;
};

// The exact wire name, else FormatException "commerce authority reason is invalid".
ClientCommerceReasonCode _parseClientCommerceReasonCode(const base::json::Json& value);
// "compiled_context_invalid", ...
std::string_view _clientCommerceReasonCodeWire(ClientCommerceReasonCode code);

// One row of the consistency table: readiness, the three actions and the whole reason list equal.
bool _matchesClientCommerceAuthority(const ClientCommerceAuthority& authority,
                                     bool externalManagementAllowed,
                                     ClientCommerceReasonCode externalManagementReason,
                                     bool purchaseAllowed, ClientCommerceReasonCode purchaseReason,
                                     const std::vector<ClientCommerceReasonCode>& reasonCodes,
                                     ClientCommerceReceiptReadiness receiptReadiness,
                                     bool restoreAllowed, ClientCommerceReasonCode restoreReason);
// Whether the authority is one of the consistent combinations of channel, territory, provider,
// readiness, actions and reasons.
bool _isValidClientCommerceAuthority(const ClientCommerceAuthority& authority);

}  // namespace clientcore::network
