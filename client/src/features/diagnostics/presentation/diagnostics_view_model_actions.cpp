// The view model's operations on the service, the network and the local caches.

#include <exception>
#include <stdexcept>

#include "base/text/text.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"
#include "client/src/features/settings/presentation/settings_providers.h"
#include "client/src/features/subscription/data/subscription_repository.h"
#include "client/src/features/updates/application/client_update_manifest_repository.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/data/routing_asset_repository.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::diagnostics {

using base::async::Future;
using base::state::ProviderContainer;
using tunnel::TunnelPhase;
using tunnel_api::AppleNetworkExtensionRepairResult;
using Code = DiagnosticsMessageCode;

// ---- Providers

const base::state::Provider<std::shared_ptr<network::ClientDiagnosticsTransport>>
    clientDiagnosticsTransportProvider(
        "clientDiagnosticsTransportProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<network::ClientDiagnosticsTransport> {
          // The cast yields a null pointer when the control-plane client does not also implement
          // the transport interface, so a reader of this provider has to expect null. On success
          // the transport shares ownership with the client.
          return std::dynamic_pointer_cast<network::ClientDiagnosticsTransport>(
              ref.watch(network::controlPlaneClientProvider));
        });

const base::state::Provider<DiagnosticsArchiveBytesLoader> diagnosticsArchiveBytesLoaderProvider(
    "diagnosticsArchiveBytesLoaderProvider",
    [](base::state::Ref&) -> DiagnosticsArchiveBytesLoader { return readDiagnosticsArchive; });

const base::state::Provider<std::optional<std::string>> sessionSniProvider(
    "sessionSniProvider", [](base::state::Ref& ref) -> std::optional<std::string> {
      // The watched value is dropped on purpose: the watch only makes this provider run again when
      // the tunnel state changes. The name itself comes from the notifier below.
      ref.watch(vpn::tunnelControllerProvider);
      std::optional<std::string> name;
      try {
        name = ref.readNotifier(vpn::tunnelControllerProvider).sessionServerName();
      } catch (...) {
        // A controller that cannot be read counts as a session without a name, so the network
        // check falls back instead of failing.
        return std::nullopt;
      }
      if (!name) return std::nullopt;
      std::string trimmed(base::text::trimSpace(*name));
      // A name of blanks must become none here, because value_or in the check's provider replaces
      // a missing name but would keep an empty one.
      if (trimmed.empty()) return std::nullopt;
      return trimmed;
    });

const base::state::Provider<std::shared_ptr<const network::NetworkRestrictionCheck>>
    networkRestrictionCheckProvider(
        "networkRestrictionCheckProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<const network::NetworkRestrictionCheck> {
          // Watching the name builds a new check when the session's name changes, while a check
          // already running keeps the name it was built with.
          std::optional<std::string> sni = ref.watch(sessionSniProvider);
          return std::make_shared<const network::NetworkRestrictionCheck>(
              sni.value_or(std::string(kNetworkCheckFallbackServerName)),
              std::string(kNetworkCheckFallbackServerAddress));
        });

// ---- Plain repair logic

bool isLocalConnectionRepairBlocked(TunnelPhase phase) {
  // The phases that allow the repair are listed and the rest fall to the default, so a phase added
  // to the enum later blocks the repair until someone lists it here.
  switch (phase) {
    case TunnelPhase::idle:
    case TunnelPhase::permissionRequired:
    case TunnelPhase::blocked:
    case TunnelPhase::error:
      return false;
    default:
      return true;
  }
}

bool shouldRunAppleNativeRepairForClientPlatform(std::string_view platform) {
  // Trimming and lowering first makes " iOS " match "ios", while "windows" or an empty name gives
  // false.
  std::string name = base::text::asciiLower(base::text::trimSpace(platform));
  return name == "ios" || name == "macos";
}

std::optional<std::string> buildLocalConnectionRepairDetail(
    const std::optional<AppleNetworkExtensionRepairResult>& result) {
  // With action "reset", counts 1 and 2, an empty reason and no error code, the text is "Apple
  // NetworkExtension: action=reset · reset=1 · reload=2". Empty strings are left out just like
  // missing ones.
  if (!result) return std::nullopt;
  static constexpr std::string_view kSeparator = " \u00b7 ";
  std::string detail = "Apple NetworkExtension: action=" + result->action;
  detail += std::string(kSeparator) + "reset=" + std::to_string(result->profileResetCount);
  detail += std::string(kSeparator) + "reload=" + std::to_string(result->profileReloadCount);
  if (result->reason && !result->reason->empty()) {
    detail += std::string(kSeparator) + "reason=" + *result->reason;
  }
  if (result->errorCode && !result->errorCode->empty()) {
    detail += std::string(kSeparator) + "error=" + *result->errorCode;
  }
  return detail;
}

// Each stage stores its exception instead of letting it unwind, so the clean-up still runs after a
// failed host repair and the choice of which error to raise is made once, at the end. The result
// stays empty when the host repair is not run.
Future<std::optional<AppleNetworkExtensionRepairResult>> runLocalConnectionRepairSteps(
    AppleRepairAction hostRepair, CacheCleanupAction cleanup, bool runHostRepair) {
  std::optional<AppleNetworkExtensionRepairResult> result;
  std::exception_ptr hostError;
  if (runHostRepair) {
    try {
      // The call sits inside the try together with the await, so an action that throws before it
      // returns a future is handled like a future that fails.
      Future<AppleNetworkExtensionRepairResult> repairing = hostRepair();
      result = co_await repairing;
    } catch (...) {
      hostError = std::current_exception();
    }
  }
  std::exception_ptr cleanupError;
  try {
    Future<void> cleaning = cleanup();
    co_await cleaning;
  } catch (...) {
    cleanupError = std::current_exception();
  }
  // Only one exception can be rethrown, so the clean-up's error is printed when the host repair
  // failed too. When it is the sole error it is not printed here but rethrown below.
  if (cleanupError && hostError) {
    platform::consolePrint(
        "[DIAGNOSTICS] Local cache cleanup after Apple repair failure also failed: " +
        platform::errorClassName(cleanupError));
  }
  if (hostError) std::rethrow_exception(hostError);
  if (cleanupError) std::rethrow_exception(cleanupError);
  co_return result;
}

Future<void> clearLocalConnectionCaches(LocalConnectionCaches caches) {
  // The pointers refer to the by-value parameter, which lives in the coroutine's frame and so
  // outlasts each await. An exception from one step leaves the loop, and the caches after it stay
  // uncleared.
  for (CacheCleanupAction* step :
       {&caches.subscription, &caches.updateManifest, &caches.catalog, &caches.routingAssets}) {
    Future<void> clearing = (*step)();
    co_await clearing;
  }
}

// ---- Operations

Future<void> DiagnosticsViewModel::uploadBundle() { return uploadFlow()->uploadBundle(); }

Future<void> DiagnosticsViewModel::deleteUploadedBundle() {
  return uploadFlow()->deleteUploadedBundle();
}

Future<void> DiagnosticsViewModel::runNetworkCheck() {
  std::optional<DiagnosticsViewState> now = stateValue();
  // A second request during a running check ends at once, since checkNetwork raises the flag
  // before its first await. Keep that order, or two checks could overlap.
  if (!now || now->isCheckingNetwork) return Future<void>::ready();
  return checkNetwork(shared_from_this());
}

// The shared pointer parameter is kept in the coroutine's frame, so the view model outlives the
// await even if the container lets go of it.
Future<void> DiagnosticsViewModel::checkNetwork(std::shared_ptr<DiagnosticsViewModel> self) {
  const DiagnosticsViewState base = self->stateOrDefault();
  const std::function<bool()> alive = self->aliveCheck();
  self->publish(base.copyWith({.isCheckingNetwork = true}));
  // The container is used only before the await below, so no liveness check is needed between this
  // line and the last read from it.
  ProviderContainer& c = *self->scope_->container;
  std::optional<network::NetworkRestrictionReport> report;
  try {
    std::optional<tunnel::TunnelSnapshot> snapshot;
    try {
      // An unreadable controller leaves the snapshot empty. The check then runs as if no tunnel
      // were active instead of being abandoned.
      snapshot = base::state::readNotifier(c, vpn::tunnelControllerProvider).currentSnapshot();
    } catch (...) {
    }
    const bool tunnelActive = snapshot && snapshot->phase == TunnelPhase::connected;
    auto check = c.read(networkRestrictionCheckProvider);
    Future<network::NetworkRestrictionReport> running = check->run(tunnelActive);
    report = co_await running;
  } catch (...) {
  }
  if (!alive()) co_return;
  // The state is read again because other operations may have published during the await. Copying
  // from the earlier base would undo their changes, so base serves only when there is no value any
  // more.
  const DiagnosticsViewState current = self->stateValue().value_or(base);
  if (!report) {
    // A failed check only lowers the busy flag: the previous result and any exported report stay
    // as they were.
    self->publish(current.copyWith({.isCheckingNetwork = false}));
    co_return;
  }
  // The support report embeds the network check, so a new result outdates the exported report and
  // its file. The upload receipt and errors that belong to that export are cleared with them.
  self->publish(current.copyWith({.uploadDeleted = false,
                                  .networkCheck = std::move(report),
                                  .isCheckingNetwork = false,
                                  .clearExportedJson = true,
                                  .clearExportedFile = true,
                                  .clearExportedSupportPacketJson = true,
                                  .clearUploadReceipt = true,
                                  .clearUploadError = true,
                                  .clearDeleteUploadError = true}));
}

Future<void> DiagnosticsViewModel::repairLocalConnectionState() {
  // The repair reads its container through the scope, so it must not start before a build has set
  // one or after that scope has ended.
  if (!scope_ || !scope_->live) return Future<void>::ready();
  return repair(shared_from_this());
}

Future<void> DiagnosticsViewModel::repair(std::shared_ptr<DiagnosticsViewModel> self) {
  const DiagnosticsViewState base = self->stateOrDefault();
  const std::function<bool()> alive = self->aliveCheck();
  // The phase is the one held in the state, not a fresh one from the host. A connected tunnel, for
  // example, stops here with the disconnect-first code and no cache is touched.
  if (isLocalConnectionRepairBlocked(base.tunnelSnapshot.phase)) {
    self->publish(base.copyWith({.localRepairError = Code::repairDisconnectFirst,
                                 .clearLocalRepairMessage = true,
                                 .clearLocalRepairDetail = true}));
    co_return;
  }
  self->publish(base.copyWith({.isRepairingLocalState = true,
                               .clearLocalRepairMessage = true,
                               .clearLocalRepairDetail = true,
                               .clearLocalRepairError = true}));
  // The pointer is taken before the first await. After each later await, alive() must be true
  // before it is used again.
  ProviderContainer* c = self->scope_->container;
  std::optional<AppleNetworkExtensionRepairResult> result;
  bool failed = false;
  try {
    auto bridge = c->read(tunnel::tunnelHostBridgeProvider);
    LocalConnectionCaches caches{
        .subscription =
            [c] { return c->read(subscription::subscriptionRepositoryProvider)->clearCache(); },
        .updateManifest =
            [c] { return c->read(updates::clientUpdateManifestRepositoryProvider)->clearCache(); },
        .catalog = [c] { return c->read(vpn::vpnCatalogRepositoryProvider)->clearCatalogCache(); },
        .routingAssets = [c] { return c->read(vpn::routingAssetRepositoryProvider)->clearCache(); },
    };
    // Each clean-up reads its repository only when its turn comes, after the last await.
    for (CacheCleanupAction* step :
         {&caches.subscription, &caches.updateManifest, &caches.catalog, &caches.routingAssets}) {
      *step = [alive, inner = std::move(*step)]() -> Future<void> {
        // The throw ends the clean-up loop before another repository is read from a container that
        // may be gone. The repair then finds alive() false as well and returns without publishing.
        if (!alive()) throw std::runtime_error("diagnostics view model disposed");
        return inner();
      };
    }
    // The lambda copies the caches here, after the loop above has wrapped them, so the copies
    // carry the liveness check. Moving this call above the loop would lose it.
    Future<std::optional<AppleNetworkExtensionRepairResult>> running =
        runLocalConnectionRepairSteps(
            [bridge] { return bridge->repairAppleNetworkExtension(); },
            [caches] { return clearLocalConnectionCaches(caches); },
            shouldRunAppleNativeRepairForClientPlatform(c->read(clientPlatformProvider)));
    result = co_await running;
  } catch (...) {
    failed = true;
  }
  if (!alive()) co_return;
  if (failed) {
    self->publish(base.copyWith({.isRepairingLocalState = false,
                                 .localRepairError = Code::repairFailed,
                                 .clearLocalRepairMessage = true,
                                 .clearLocalRepairDetail = true}));
    co_return;
  }
  // The manifest cache has just been cleared, so a verdict the controller still holds may rest on
  // data that no longer exists. Invalidating makes it work the verdict out again.
  c->invalidate(updates::updateRequirementControllerProvider);
  tunnel::TunnelSnapshot snapshot = base.tunnelSnapshot;
  bool refreshed = false;
  try {
    // The snapshot has three sources in order: a refresh through the controller, a direct read
    // from the host bridge, and the snapshot from before the repair. Failures here are swallowed
    // because the repair itself has already succeeded.
    Future<tunnel::TunnelSnapshot> refreshing =
        base::state::readNotifier(*c, vpn::tunnelControllerProvider)
            .refreshHostSnapshot("diagnostics_local_repair", true);
    snapshot = co_await refreshing;
    refreshed = true;
  } catch (...) {
  }
  if (!alive()) co_return;
  if (!refreshed) {
    try {
      Future<tunnel::TunnelSnapshot> reading =
          c->read(tunnel::tunnelHostBridgeProvider)->getSnapshot();
      snapshot = co_await reading;
    } catch (...) {
    }
    if (!alive()) co_return;
  }
  // The subscription status returns to its default because its cache was cleared, and the exported
  // report goes because it describes the state before the repair.
  DiagnosticsViewState::Changes done{
      .isRepairingLocalState = false,
      .localRepairMessage = Code::repairSuccess,
      .tunnelSnapshot = snapshot,
      .subscriptionRefresh = subscription::SubscriptionRefreshStatus{},
      .clearExportedJson = true,
      .clearExportedFile = true,
      .clearExportedSupportPacketJson = true,
      .clearLocalRepairError = true};
  if (std::optional<std::string> detail = buildLocalConnectionRepairDetail(result)) {
    done.localRepairDetail = std::move(detail);
  } else {
    // Without a result, as on a platform where the host repair does not run, the detail of an
    // earlier repair has to be cleared or it would stand beside the new success message.
    done.clearLocalRepairDetail = true;
  }
  self->publish(base.copyWith(std::move(done)));
}

Future<void> DiagnosticsViewModel::applyRecommendedStableMode() {
  if (!stateValue()) return Future<void>::ready();
  return stableMode(shared_from_this());
}

Future<void> DiagnosticsViewModel::stableMode(std::shared_ptr<DiagnosticsViewModel> self) {
  const std::function<bool()> alive = self->aliveCheck();
  std::exception_ptr failure;
  // The preference is saved before the state changes, so the screen does not show Stable mode when
  // saving failed.
  try {
    Future<void> saving =
        base::state::readNotifier(*self->scope_->container, settings::protocolPreferenceProvider)
            .setPreference(vpn::VpnProtocolPreference::stable);
    co_await saving;
  } catch (...) {
    failure = std::current_exception();
  }
  // This comes before the liveness check, so a failed save is printed even when the view model has
  // moved on. The state is left untouched.
  if (failure) {
    platform::consolePrint("[DIAGNOSTICS] Failed to persist Stable mode recommendation: " +
                           platform::errorClassName(failure));
    co_return;
  }
  if (!alive()) co_return;
  // The current value is copied rather than one from before the save, so that only the protocol
  // preference changes and updates made meanwhile survive.
  if (std::optional<DiagnosticsViewState> now = self->stateValue()) {
    self->publish(now->copyWith({.protocolPreference = vpn::VpnProtocolPreference::stable}));
  }
}

}  // namespace clientcore::diagnostics
