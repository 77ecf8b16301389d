/*
 * Ties a diagnosis class and a platform to a plan of two actions. Raw platform text or a
 * ClientProductPlatform is converted first, the resolver picks the plan, and its actions are then
 * turned into wire codes or customer buttons.
 */
#pragma once

// Which two actions a diagnosed condition calls for on a platform.

#include <string_view>

#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/product_truth/customer_recovery_action.h"

namespace clientcore::product_truth {

// The wire code table is indexed by these values, so a member added or moved here needs the same
// change there.
enum class ManagedRecoveryDiagnosisClass {
  permission,
  profile,
  captivePortal,
  serverLocation,
  transport,
  update,
  deviceLimit,
  service,
  setup,
  unknown,
};
// "captive_portal", ...
std::string_view wireCode(ManagedRecoveryDiagnosisClass diagnosisClass);

// Also ordered to match its code table. Use customerRecoveryAction to convert, since the values do
// not line up with CustomerRecoveryAction.
enum class ManagedRecoveryAction {
  openSystemSettings,
  repairProfile,
  openCaptivePortal,
  changeLocation,
  retryConnection,
  openUpdate,
  manageDevices,
  openStatus,
  openDiagnostics,
  contactSupport,
};
// "open_system_settings", ...
std::string_view wireCode(ManagedRecoveryAction action);
CustomerRecoveryAction customerRecoveryAction(ManagedRecoveryAction action);

enum class ManagedRecoveryPlatform { android, ios, macos, windows, linux, unknown };

// "android", "ios", "macos", "windows", "linux" (exactly); anything else unknown.
ManagedRecoveryPlatform parseManagedRecoveryPlatform(std::string_view text);
// The label trimmed and lower-cased, then parsed.
ManagedRecoveryPlatform managedRecoveryPlatformFromWire(std::string_view label);
ManagedRecoveryPlatform managedRecoveryPlatformFromClientProductPlatform(
    ClientProductPlatform platform);

// Order counts: the same two actions swapped compare unequal.
struct ManagedRecoveryPlan {
  ManagedRecoveryAction primary;
  ManagedRecoveryAction secondary;
  friend bool operator==(const ManagedRecoveryPlan&, const ManagedRecoveryPlan&) = default;
};

ManagedRecoveryPlan resolveManagedRecoveryPlan(ManagedRecoveryDiagnosisClass diagnosisClass,
                                               ManagedRecoveryPlatform platform);

}  // namespace clientcore::product_truth
