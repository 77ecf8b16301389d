#pragma once

// What the customer sees of their state: a dotted state code, whether they are protected, a
// Russian title and body (the fallback of the localised texts), and at most two actions.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/features/product_truth/canonical_customer_state.h"
#include "client/src/features/product_truth/client_commerce_authority.h"
#include "client/src/features/product_truth/customer_recovery_action.h"
#include "client/src/features/session/data/customer_connect_failure.h"

namespace clientcore::product_truth {

// "protected" is a keyword here; the name travels as customerProtectionStateName().
enum class CustomerProtectionState { protected_, notProtected, actionRequired };
std::string_view customerProtectionStateName(CustomerProtectionState state);

struct CanonicalCustomerPresentation {
  std::string stateCode;
  CustomerProtectionState protection = CustomerProtectionState::actionRequired;
  std::string title;
  std::string body;
  CustomerRecoveryAction primaryAction = CustomerRecoveryAction::openDiagnostics;
  std::optional<CustomerRecoveryAction> secondaryAction;
  std::optional<std::string> connectedTargetLabel;

  // "<state code>|<protection>|<primary action>", to tell that what is shown changed.
  std::string stateRecoverySignature() const;

  friend bool operator==(const CanonicalCustomerPresentation&,
                         const CanonicalCustomerPresentation&) = default;
};

CanonicalCustomerPresentation presentation(
    const CanonicalCustomerState& state, std::string body, std::string stateCode,
    CustomerRecoveryAction primary, std::string title,
    CustomerProtectionState protection = CustomerProtectionState::actionRequired,
    std::optional<CustomerRecoveryAction> secondary = std::nullopt);

CanonicalCustomerPresentation customerConnectFailurePresentation(
    const CanonicalCustomerState& state, CustomerConnectFailureReason reason);

// The one presentation of a state; every state has one.
CanonicalCustomerPresentation resolveCanonicalCustomerPresentation(
    const CanonicalCustomerState& state);

// The trimmed candidate when it is not empty and may be opened as a support link; else the
// fallback unchanged.
std::string resolveClientSupportDestination(const ResolvedClientCommerceAuthority& authority,
                                            std::optional<std::string_view> candidate,
                                            std::string fallback);

}  // namespace clientcore::product_truth
