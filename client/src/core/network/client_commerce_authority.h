#pragma once

// The service's statement of what the build may offer for purchase, restore and outside
// management, accepted only as one of a few consistent combinations.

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

struct ClientCommerceActionAuthority {
  bool allowed = false;
  ClientCommerceReasonCode reasonCode = ClientCommerceReasonCode::compiledContextInvalid;

  static ClientCommerceActionAuthority fromJson(const base::json::Json& json);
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

  // The strict reader; its last check is the consistency table ("commerce authority is
  // contradictory").
  static ClientCommerceAuthority fromJson(const base::json::Json& json);
  bool operator==(const ClientCommerceAuthority&) const = default;
};

// The exact wire name, else FormatException "commerce authority reason is invalid".
ClientCommerceReasonCode _parseClientCommerceReasonCode(const base::json::Json& value);
std::string_view _clientCommerceReasonCodeWire(ClientCommerceReasonCode code);

bool _matchesClientCommerceAuthority(const ClientCommerceAuthority& authority,
                                     bool externalManagementAllowed,
                                     ClientCommerceReasonCode externalManagementReason,
                                     bool purchaseAllowed, ClientCommerceReasonCode purchaseReason,
                                     const std::vector<ClientCommerceReasonCode>& reasonCodes,
                                     ClientCommerceReceiptReadiness receiptReadiness,
                                     bool restoreAllowed, ClientCommerceReasonCode restoreReason);
bool _isValidClientCommerceAuthority(const ClientCommerceAuthority& authority);

}  // namespace clientcore::network
