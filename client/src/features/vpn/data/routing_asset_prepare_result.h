#pragma once

// The outcome of one routing-asset preparation, with the forms the handoff, telemetry and the
// diagnostics report write of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/features/vpn/data/routing_asset_rules.h"

namespace clientcore::vpn {

enum class RoutingAssetPrepareStatus {
  notConfigured,
  currentCached,
  currentDownloaded,
  rollbackCached,
  rollbackDownloaded,
  unavailable,
};
// The member name, as every form writes the status.
std::string_view routingAssetPrepareStatusName(RoutingAssetPrepareStatus status);

struct RoutingAssetPrepareResult {
  RoutingAssetPrepareStatus status = RoutingAssetPrepareStatus::notConfigured;
  std::optional<std::string> assetSetId;
  // The described asset's version: the rollback's on the two rollback statuses.
  std::optional<int64_t> version;
  std::optional<int64_t> currentVersion;
  std::optional<std::string> sha256;
  std::optional<std::string> filePath;
  std::optional<RoutingAssetRules> rules;
  std::optional<base::time::UtcMicros> publishedAt;
  std::optional<std::string> updateChannel;
  std::optional<int64_t> maxAgeSec;
  std::optional<base::time::UtcMicros> cachedAt;
  std::optional<base::time::UtcMicros> preparedAt;
  // What made the current asset unusable (rollback and unavailable results).
  std::optional<std::string> errorType;
  std::optional<std::string> errorMessage;

  base::json::Json toJson() const;
  base::json::Json toTelemetryJson() const;
  // Reads the file system: whether the verified file still exists.
  base::json::Json toDiagnosticsJson() const;
  bool operator==(const RoutingAssetPrepareResult&) const = default;
};

std::string _telemetryFailureClass(const std::optional<std::string>& errorType,
                                   const std::optional<std::string>& errorMessage);
// Whole seconds from earlier to later, cut towards zero; never negative.
int64_t _nonNegativeSecondsBetween(base::time::UtcMicros earlier, base::time::UtcMicros later);

}  // namespace clientcore::vpn
