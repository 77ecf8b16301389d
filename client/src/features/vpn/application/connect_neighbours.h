#pragma once

// What the connect pipeline asks of a neighbour that arrives later: the routing-asset
// repository. Until then the default answers "asset unavailable".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "client/src/core/runtime/runtime_config.h"

namespace clientcore::vpn {

enum class RoutingAssetPrepareStatus {
  currentCached,
  currentDownloaded,
  rollbackCached,
  rollbackDownloaded,
  unavailable,
};
std::string_view routingAssetPrepareStatusName(RoutingAssetPrepareStatus status);

struct RoutingAssetPrepareResult {
  RoutingAssetPrepareStatus status = RoutingAssetPrepareStatus::unavailable;
  std::optional<std::string> assetSetId;
  std::optional<int64_t> version;
  std::optional<std::string> sha256;
  std::optional<std::string> filePath;
  std::optional<base::time::UtcMicros> publishedAt;
  std::optional<std::string> updateChannel;
  std::optional<int64_t> maxAgeSec;
  std::optional<base::time::UtcMicros> cachedAt;
  std::optional<base::time::UtcMicros> preparedAt;
  // The asset's rules; `rulesJson` is what the handoff writes, in its member order.
  std::optional<runtime::RoutingConfig> rules;
  std::optional<base::json::Json> rulesJson;
  std::optional<std::string> errorType;
};

class RoutingAssetRepository {
 public:
  virtual ~RoutingAssetRepository() = default;
  virtual base::async::Future<RoutingAssetPrepareResult> prepareForRuntime(
      runtime::RuntimeConfig config, bool required) = 0;
};

extern const base::state::Provider<std::shared_ptr<RoutingAssetRepository>>
    routingAssetRepositoryProvider;

}  // namespace clientcore::vpn
