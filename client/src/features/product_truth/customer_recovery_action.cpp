/*
 * Turns a recovery action into its text by using the enumerator's value as an index into a
 * constant table.
 */
#include "client/src/features/product_truth/customer_recovery_action.h"

#include <array>

namespace clientcore::product_truth {
namespace {

// The order must follow the enum: wait has value 3 and reads the fourth entry. Too few names would
// still compile and leave empty ones at the end.
constexpr std::array<std::string_view, kCustomerRecoveryActionCount> kCustomerActionNames = {
    "connect",
    "disconnect",
    "resume",
    "wait",
    "signIn",
    "openAccount",
    "renewAccess",
    "manageDevices",
    "openUpdate",
    "openSystemSettings",
    "repairProfile",
    "openStatus",
    "openCaptivePortal",
    "changeLocation",
    "retryConnection",
    "openDiagnostics",
    "contactSupport"};

}  // namespace

std::string_view customerRecoveryActionName(CustomerRecoveryAction action) {
  return kCustomerActionNames[static_cast<size_t>(action)];
}

}  // namespace clientcore::product_truth
