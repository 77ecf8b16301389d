#pragma once

// The Diagnostics screen's view model: keeps the live system status, assembles the support
// report and its bundle, sends and deletes the bundle at the service, runs the network check,
// repairs the local connection caches and applies the Stable mode. Everything runs on the loop;
// no operation throws to the screen, each ends in a state field or a console line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/network_restriction_check.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/diagnostics/data/support_packet_intake.h"
#include "client/src/features/diagnostics/presentation/diagnostics_upload_flow.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::diagnostics {

class DiagnosticsViewModel final : public base::state::AsyncNotifier<DiagnosticsViewState>,
                                   public std::enable_shared_from_this<DiagnosticsViewModel> {
 public:
  base::async::Future<DiagnosticsViewState> build(base::state::Ref& ref) override;

  // Reloads the settings and the notification permission into the state; of overlapping
  // refreshes only the last one started publishes.
  base::async::Future<void> refreshSystemStatus();
  // Assembles the report from the host's export, writes its bundle and publishes the outcome.
  base::async::Future<void> assembleBundle(SupportPacketIntake intake);
  base::async::Future<void> uploadBundle();
  base::async::Future<void> deleteUploadedBundle();
  base::async::Future<void> runNetworkCheck();
  base::async::Future<void> repairLocalConnectionState();
  base::async::Future<void> applyRecommendedStableMode();

  // Moves on every build, disposal and system status refresh.
  uint64_t buildGeneration() const { return generation_; }

  // What one build captured of its container; shared with the work it started, which checks
  // `live` after every await before it touches the container again.
  struct Scope {
    base::state::ProviderContainer* container = nullptr;
    bool live = true;
  };

 private:
  // The state's value, or the default state while it has none.
  DiagnosticsViewState stateOrDefault() const;
  std::optional<DiagnosticsViewState> stateValue() const;
  void publish(DiagnosticsViewState next);
  // True while the build that began the work is the current one.
  std::function<bool()> aliveCheck() const;
  std::shared_ptr<DiagnosticsUploadFlow> uploadFlow();

  static base::async::Future<void> refresh(std::shared_ptr<DiagnosticsViewModel> self);
  static base::async::Future<void> checkNetwork(std::shared_ptr<DiagnosticsViewModel> self);
  static base::async::Future<void> repair(std::shared_ptr<DiagnosticsViewModel> self);
  static base::async::Future<void> stableMode(std::shared_ptr<DiagnosticsViewModel> self);

  uint64_t generation_ = 0;
  std::shared_ptr<Scope> scope_;
  // Lives as long as the view model, so its in-flight flags do too.
  std::shared_ptr<DiagnosticsUploadFlow> uploadFlow_;
};

extern const base::state::AsyncNotifierProvider<DiagnosticsViewModel> diagnosticsViewModelProvider;

// ---- The operations' providers

// The upload and deletion transport: the control-plane client.
extern const base::state::Provider<std::shared_ptr<network::ClientDiagnosticsTransport>>
    clientDiagnosticsTransportProvider;
// Reads the exported bundle's bytes from its path.
extern const base::state::Provider<DiagnosticsArchiveBytesLoader>
    diagnosticsArchiveBytesLoaderProvider;
// The current session's TLS server name, trimmed; none when there is none or it is empty.
extern const base::state::Provider<std::optional<std::string>> sessionSniProvider;
// The restriction check over the session's server name, or the public resolver without one.
extern const base::state::Provider<std::shared_ptr<const network::NetworkRestrictionCheck>>
    networkRestrictionCheckProvider;

// The name and address the network check uses when the session has no TLS server name.
inline constexpr std::string_view kNetworkCheckFallbackServerName = "one.one.one.one";
inline constexpr std::string_view kNetworkCheckFallbackServerAddress = "1.1.1.1";

// ---- The local repair, plain

// True in the phases of a running or changing tunnel, where the caches must not be cleared.
bool isLocalConnectionRepairBlocked(tunnel::TunnelPhase phase);
bool shouldRunAppleNativeRepairForClientPlatform(std::string_view platform);
// "Apple NetworkExtension: action=… · reset=… · reload=…[ · reason=…][ · error=…]"; none
// without a result.
std::optional<std::string> buildLocalConnectionRepairDetail(
    const std::optional<tunnel_api::AppleNetworkExtensionRepairResult>& result);

using AppleRepairAction =
    std::function<base::async::Future<tunnel_api::AppleNetworkExtensionRepairResult>()>;
using CacheCleanupAction = std::function<base::async::Future<void>()>;
// The host repair (when it runs), then always the clean-up; a host repair failure wins over a
// clean-up failure, which is then printed.
base::async::Future<std::optional<tunnel_api::AppleNetworkExtensionRepairResult>>
runLocalConnectionRepairSteps(AppleRepairAction hostRepair, CacheCleanupAction cleanup,
                              bool runHostRepair);

// The caches the repair clears, each awaited in this order; the first failure stops it.
struct LocalConnectionCaches {
  CacheCleanupAction subscription;
  CacheCleanupAction updateManifest;
  CacheCleanupAction catalog;
  CacheCleanupAction routingAssets;
};
base::async::Future<void> clearLocalConnectionCaches(LocalConnectionCaches caches);

}  // namespace clientcore::diagnostics
