#pragma once

#include <string_view>

namespace clientcore::product_truth {

// Every button the customer state may offer.
enum class CustomerRecoveryAction {
  connect,
  disconnect,
  resume,
  wait,
  signIn,
  openAccount,
  renewAccess,
  manageDevices,
  openUpdate,
  openSystemSettings,
  repairProfile,
  openStatus,
  openCaptivePortal,
  changeLocation,
  retryConnection,
  openDiagnostics,
  contactSupport,
};

inline constexpr int kCustomerRecoveryActionCount = 17;

// The member's own name ("openSystemSettings"); it travels in the recovery signature.
std::string_view customerRecoveryActionName(CustomerRecoveryAction action);

}  // namespace clientcore::product_truth
