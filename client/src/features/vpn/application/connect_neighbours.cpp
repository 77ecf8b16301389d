#include "client/src/features/vpn/application/connect_neighbours.h"

namespace clientcore::vpn {

namespace {

class NoRoutingAssets final : public RoutingAssetRepository {
 public:
  base::async::Future<RoutingAssetPrepareResult> prepareForRuntime(runtime::RuntimeConfig,
                                                                   bool) override {
    return base::async::Future<RoutingAssetPrepareResult>::ready(RoutingAssetPrepareResult{});
  }
};

}  // namespace

std::string_view routingAssetPrepareStatusName(RoutingAssetPrepareStatus status) {
  switch (status) {
    case RoutingAssetPrepareStatus::currentCached:
      return "currentCached";
    case RoutingAssetPrepareStatus::currentDownloaded:
      return "currentDownloaded";
    case RoutingAssetPrepareStatus::rollbackCached:
      return "rollbackCached";
    case RoutingAssetPrepareStatus::rollbackDownloaded:
      return "rollbackDownloaded";
    case RoutingAssetPrepareStatus::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

const base::state::Provider<std::shared_ptr<RoutingAssetRepository>> routingAssetRepositoryProvider(
    "routingAssetRepositoryProvider",
    [](base::state::Ref&) -> std::shared_ptr<RoutingAssetRepository> {
      return std::make_shared<NoRoutingAssets>();
    });

}  // namespace clientcore::vpn
