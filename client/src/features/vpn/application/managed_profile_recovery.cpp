/*
 * Runs the repair of a managed VPN profile as one coroutine: it asks the bridge for the repair,
 * has the predicate judge the answer, and then either retries the connect or opens the
 * diagnostics. Exceptions from the repair and from the retry meet in one handler, and a helper
 * sorts out those that must reach the caller. The mapping of a legacy protocol name to a transport
 * mode stands apart and shares no state with it.
 */
#include "client/src/features/vpn/application/managed_profile_recovery.h"

#include <stdexcept>

#include "base/text/text.h"
#include "client/src/core/platform/console_print.h"

namespace clientcore::vpn {

VpnTransportMode vpnTransportModeFromLegacyProtocol(std::optional<std::string_view> protocol) {
  if (!protocol) return VpnTransportMode::stable;
  std::string_view trimmed = base::text::trimSpace(*protocol);
  if (auto known = transportModeFromLegacyProtocol(trimmed)) return *known;
  // Blank text trims to nothing and gives stable without a line, so "   " is silent while
  // "wireguard" is reported.
  if (!trimmed.empty()) {
    platform::consolePrint("[TRANSPORT] Unknown legacy protocol \"" + std::string(trimmed) +
                           "\", defaulting to stable");
  }
  return VpnTransportMode::stable;
}

std::string toString(ManagedProfileRecoveryOutcome outcome) {
  return outcome == ManagedProfileRecoveryOutcome::repairedAndRetried
             ? "ManagedProfileRecoveryOutcome.repairedAndRetried"
             : "ManagedProfileRecoveryOutcome.diagnosticsFallback";
}

bool isProvenManagedProfileRepair(const tunnel_api::AppleNetworkExtensionRepairResult& result) {
  // Only a leading "skipped_" counts against the repair: "skipped_no_profile" fails,
  // "reloaded_after_skipped_" passes.
  return result.supported && !result.errorCode && result.profileReloadCount > 0 &&
         result.thirdPartyProfilesUntouched && !result.action.starts_with("skipped_") &&
         result.action != "repair_failed";
}

namespace {

// Programming errors (std::logic_error) are not a failed repair and propagate.
bool isRecoverable(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::logic_error&) {
    return false;
  } catch (...) {
    return true;
  }
}

}  // namespace

base::async::Future<ManagedProfileRecoveryOutcome> runManagedProfileRecovery(
    std::shared_ptr<tunnel::TunnelHostBridge> bridge,
    std::function<base::async::Future<void>()> openDiagnostics,
    std::function<base::async::Future<void>()> retryConnect) {
  // C++ forbids co_await inside a catch handler, so the handler only stores the exception and the
  // diagnostics are awaited after it.
  std::exception_ptr failure;
  try {
    auto repairing = bridge->repairAppleNetworkExtension();
    auto result = co_await repairing;
    if (isProvenManagedProfileRepair(result)) {
      // The retry is awaited inside the try block, so that its failure also ends in the
      // diagnostics.
      auto retrying = retryConnect();
      co_await retrying;
      co_return ManagedProfileRecoveryOutcome::repairedAndRetried;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A null failure means the repair answered but was not proven; that case goes straight on to the
  // diagnostics.
  if (failure && !isRecoverable(failure)) std::rethrow_exception(failure);
  auto opening = openDiagnostics();
  co_await opening;
  co_return ManagedProfileRecoveryOutcome::diagnosticsFallback;
}

}  // namespace clientcore::vpn
