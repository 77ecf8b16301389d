/*
 * Chooses a primary and a secondary action for a diagnosis, and translates the types involved to
 * and from other forms. A platform arrives either as a text label or as a ClientProductPlatform,
 * and both routes end in the same parser. The plan's actions can then be spelled as wire codes or
 * converted to the buttons that the customer state uses. All of it is stateless.
 */
#include "client/src/features/product_truth/managed_recovery_contract.h"

#include <array>

#include "base/text/text.h"

namespace clientcore::product_truth {
namespace {

// Indexed by enum value, so the order must match ManagedRecoveryDiagnosisClass: captivePortal has
// value 2 and reads "captive_portal".
constexpr std::array<std::string_view, 10> kClassCodes = {
    "permission", "profile",      "captive_portal", "server_location", "transport",
    "update",     "device_limit", "service",        "setup",           "unknown"};
// Follows the order of ManagedRecoveryAction in the same way; neither lookup checks its range.
constexpr std::array<std::string_view, 10> kActionCodes = {
    "open_system_settings", "repair_profile", "open_captive_portal", "change_location",
    "retry_connection",     "open_update",    "manage_devices",      "open_status",
    "open_diagnostics",     "contact_support"};
}  // namespace

std::string_view wireCode(ManagedRecoveryDiagnosisClass diagnosisClass) {
  return kClassCodes[static_cast<size_t>(diagnosisClass)];
}

std::string_view wireCode(ManagedRecoveryAction action) {
  return kActionCodes[static_cast<size_t>(action)];
}

CustomerRecoveryAction customerRecoveryAction(ManagedRecoveryAction action) {
  using A = ManagedRecoveryAction;
  using C = CustomerRecoveryAction;
  // Matched by name because the two enums number their members differently: openSystemSettings is
  // 0 here but 9 in CustomerRecoveryAction, so a plain cast would turn it into connect.
  switch (action) {
    case A::openSystemSettings:
      return C::openSystemSettings;
    case A::repairProfile:
      return C::repairProfile;
    case A::openCaptivePortal:
      return C::openCaptivePortal;
    case A::changeLocation:
      return C::changeLocation;
    case A::retryConnection:
      return C::retryConnection;
    case A::openUpdate:
      return C::openUpdate;
    case A::manageDevices:
      return C::manageDevices;
    case A::openStatus:
      return C::openStatus;
    case A::openDiagnostics:
      return C::openDiagnostics;
    case A::contactSupport:
      break;
  }
  return C::contactSupport;
}

ManagedRecoveryPlatform parseManagedRecoveryPlatform(std::string_view text) {
  using P = ManagedRecoveryPlatform;
  if (text == "android") return P::android;
  if (text == "ios") return P::ios;
  if (text == "macos") return P::macos;
  if (text == "windows") return P::windows;
  if (text == "linux") return P::linux;
  return P::unknown;
}

ManagedRecoveryPlatform managedRecoveryPlatformFromWire(std::string_view label) {
  // Cleaning comes first because the parser matches exactly: " iOS " becomes "ios" and is
  // recognised, where the raw label would give unknown.
  return parseManagedRecoveryPlatform(base::text::asciiLower(base::text::trimSpace(label)));
}

ManagedRecoveryPlatform managedRecoveryPlatformFromClientProductPlatform(
    ClientProductPlatform platform) {
  // The name goes in without trimming or lower-casing, so platformName must spell it just as the
  // parser does, or the result is unknown.
  return parseManagedRecoveryPlatform(platformName(platform));
}

ManagedRecoveryPlan resolveManagedRecoveryPlan(ManagedRecoveryDiagnosisClass diagnosisClass,
                                               ManagedRecoveryPlatform platform) {
  using D = ManagedRecoveryDiagnosisClass;
  using A = ManagedRecoveryAction;
  using P = ManagedRecoveryPlatform;
  switch (diagnosisClass) {
    case D::permission:
      return {A::openSystemSettings, A::openDiagnostics};
    case D::profile:
      // The profile class is the only one that looks at the platform. Android and Windows are sent
      // to system settings, iOS and macOS to a profile repair, and Linux or an unknown platform to
      // diagnostics with support as the second choice.
      if (platform == P::android || platform == P::windows) {
        return {A::openSystemSettings, A::openDiagnostics};
      }
      if (platform == P::ios || platform == P::macos) return {A::repairProfile, A::openDiagnostics};
      return {A::openDiagnostics, A::contactSupport};
    case D::captivePortal:
      return {A::openCaptivePortal, A::retryConnection};
    case D::serverLocation:
      return {A::changeLocation, A::retryConnection};
    case D::transport:
      // The same pair as serverLocation in reverse: here a retry comes before a change of
      // location.
      return {A::retryConnection, A::changeLocation};
    case D::update:
      return {A::openUpdate, A::contactSupport};
    case D::deviceLimit:
      return {A::manageDevices, A::contactSupport};
    case D::service:
      return {A::openStatus, A::contactSupport};
    // These share the final return with values outside the enum, so a plan always comes back.
    case D::setup:
    case D::unknown:
      break;
  }
  return {A::openDiagnostics, A::contactSupport};
}

}  // namespace clientcore::product_truth
