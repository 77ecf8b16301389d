#pragma once

// The view model's reads of the live providers: the tunnel controller's records, the metadata
// blocks of a report and the posting of its network diagnosis. Each read that fails falls back
// to its nothing-known form and prints its console line; none of them throws.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"
#include "client/src/features/vpn/data/routing_asset_prepare_result.h"

namespace clientcore::diagnostics {

// The five live fields besides the snapshot, as the tunnel listener refreshes them.
struct LiveTunnelRecords {
  subscription::SubscriptionRefreshStatus subscriptionRefresh;
  vpn::RuntimeRefreshStatus runtimeRefresh;
  vpn::ConnectTelemetryStatus connectTelemetry;
  vpn::ConnectivityProbeStatus connectivityProbe;
};
LiveTunnelRecords readLiveTunnelRecords(base::state::ProviderContainer& c);
// The controller's published snapshot; none before the first or when it cannot be read.
std::optional<tunnel::TunnelSnapshot> currentTunnelSnapshot(base::state::ProviderContainer& c);

// The permission requester's status; nothing-known when the host does not answer.
base::async::Future<vpn::ForegroundNotificationPermissionStatus> _readLiveNotificationStatus(
    std::shared_ptr<vpn::ForegroundNotificationPermissionRequester> requester);

// The quick summary's attention flags, check ids and freshness.
std::vector<std::string> _quickSummaryAttention(
    const vpn::ForegroundNotificationPermissionStatus& permission,
    const base::json::Json& supportSummary, const base::json::Json& updateBlock);
std::vector<std::string> _quickSummaryCheckIds(const base::json::Json& supportSummary);
std::string _quickSummaryFreshness(const vpn::RuntimeRefreshStatus& runtimeRefresh,
                                   const subscription::SubscriptionRefreshStatus& subscription,
                                   const base::json::Json& updateBlock);
// The routing assets' last prepare result, unless the object already holds its own proof.
void addRoutingGeoAssetDiagnosticsProof(base::json::Json& object,
                                        const std::optional<vpn::RoutingAssetPrepareResult>& last);

// The metadata blocks of a report, over the view model's state (for its network check).
base::async::Future<ShellMetadataBlocks> gatherShellMetadataBlocks(
    base::state::ProviderContainer* c, std::function<bool()> alive,
    std::optional<network::NetworkRestrictionReport> networkCheck);

// The host's export, then the blocks into *blocks; the export's failure is the future's.
base::async::Future<std::string> exportAndGather(
    base::state::ProviderContainer* c, std::function<bool()> alive,
    std::shared_ptr<ShellMetadataBlocks> blocks,
    std::function<std::optional<DiagnosticsViewState>()> state);

// Posts the report's network diagnosis when consent and a session allow; never fails.
base::async::Future<void> _persistNetworkDiagnosis(base::state::ProviderContainer* c,
                                                   std::function<bool()> alive, std::string report);

}  // namespace clientcore::diagnostics
