/*
 * Turns the outcome of preparing a routing asset into three JSON forms: the full result, a short
 * telemetry record and a diagnostics record. Optional fields that are unset are left out rather
 * than written as null. Ages are measured up to preparedAt, not up to the time of the call, so the
 * same result gives the same ages whenever it is converted. Telemetry replaces the error text with
 * a class from _telemetryFailureClass, whereas the other two forms carry the text itself.
 */
#include "client/src/features/vpn/data/routing_asset_prepare_result.h"

#include <sys/stat.h>

#include "base/text/text.h"

namespace clientcore::vpn {

using base::json::Json;

namespace {

std::string iso(base::time::UtcMicros t) { return base::time::formatIso8601Utc(t); }

bool isRollback(RoutingAssetPrepareStatus status) {
  return status == RoutingAssetPrepareStatus::rollbackCached ||
         status == RoutingAssetPrepareStatus::rollbackDownloaded;
}

}  // namespace

std::string_view routingAssetPrepareStatusName(RoutingAssetPrepareStatus status) {
  switch (status) {
    case RoutingAssetPrepareStatus::notConfigured:
      return "notConfigured";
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
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new status lacks a case.
  return "unavailable";
}

Json RoutingAssetPrepareResult::toJson() const {
  Json out = Json::object();
  out["status"] = std::string(routingAssetPrepareStatusName(status));
  if (assetSetId) out["asset_set_id"] = *assetSetId;
  if (version) out["version"] = *version;
  if (sha256) out["sha256"] = *sha256;
  if (filePath) out["file_path"] = *filePath;
  if (rules) out["rules"] = rules->toJson();
  if (publishedAt) out["published_at"] = iso(*publishedAt);
  if (updateChannel) out["update_channel"] = *updateChannel;
  if (maxAgeSec) out["max_age_sec"] = *maxAgeSec;
  if (cachedAt) out["cached_at"] = iso(*cachedAt);
  if (preparedAt) out["prepared_at"] = iso(*preparedAt);
  if (errorType) out["error_type"] = *errorType;
  if (errorMessage) out["error_message"] = *errorMessage;
  return out;
}

Json RoutingAssetPrepareResult::toTelemetryJson() const {
  Json out = Json::object();
  out["status"] = std::string(routingAssetPrepareStatusName(status));
  if (assetSetId) out["profile"] = *assetSetId;
  if (currentVersion) out["currentVersion"] = *currentVersion;
  // The age needs both times; when either is unset the key is absent, not 0.
  if (publishedAt && preparedAt) {
    out["currentAge"] = _nonNegativeSecondsBetween(*publishedAt, *preparedAt);
  }
  // Only the two rollback statuses report version as the fallback; for the others it is left out
  // here.
  if (isRollback(status) && version) out["fallbackVersion"] = *version;
  out["failureClass"] = _telemetryFailureClass(errorType, errorMessage);
  return out;
}

// Carries rule counts instead of the rules, and says whether the file exists instead of giving
// filePath as a field. That makes it the one conversion that touches the disk.
Json RoutingAssetPrepareResult::toDiagnosticsJson() const {
  Json out = Json::object();
  out["status"] = std::string(routingAssetPrepareStatusName(status));
  if (assetSetId) out["asset_set_id"] = *assetSetId;
  if (version) out["version"] = *version;
  if (sha256) out["sha256"] = *sha256;
  if (publishedAt) out["published_at"] = iso(*publishedAt);
  if (updateChannel) out["update_channel"] = *updateChannel;
  if (maxAgeSec) out["max_age_sec"] = *maxAgeSec;
  if (cachedAt) out["cached_at"] = iso(*cachedAt);
  if (preparedAt) out["prepared_at"] = iso(*preparedAt);
  if (publishedAt && preparedAt) {
    out["asset_age_seconds"] = _nonNegativeSecondsBetween(*publishedAt, *preparedAt);
  }
  if (cachedAt && preparedAt) {
    out["cache_age_seconds"] = _nonNegativeSecondsBetween(*cachedAt, *preparedAt);
  }
  struct stat st {};
  // Reflects the disk at the moment of the call: true when filePath leads to a regular file, with
  // links followed. The content is not read or hashed here.
  out["verified_local_file"] =
      filePath.has_value() && ::stat(filePath->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (rules) {
    out["mode"] = std::string(runtime::wireName(rules->mode));
    out["domain_suffix_count"] = rules->domainSuffixes.size();
    out["exception_host_count"] = rules->exceptionHosts.size();
    out["ip_cidr_count"] = rules->ipCidrs.size();
  }
  if (errorType) out["error_type"] = *errorType;
  if (errorMessage) out["error_message"] = *errorMessage;
  return out;
}

// Matches lower-cased message text, so rewording an error elsewhere can change its class. The
// order matters: "Download failed: HTTP 404" contains two known phrases and gives "not_found",
// because that test comes first. An error type without a message ends as "invalid_asset", and
// "none" requires both to be unset.
std::string _telemetryFailureClass(const std::optional<std::string>& errorType,
                                   const std::optional<std::string>& errorMessage) {
  const std::string message = base::text::asciiLower(errorMessage.value_or(""));
  auto has = [&](std::string_view part) { return message.find(part) != std::string::npos; };
  if (has("expired")) return "expired";
  if (has("sha256 mismatch")) return "hash_mismatch";
  if (has("http 404")) return "not_found";
  if (!errorType && !errorMessage) return "none";
  if (has("download failed") || has("cdn")) return "download_failed";
  return "invalid_asset";
}

// Fractions are cut off, so 1.9 seconds gives 1. When later lies before earlier, for instance
// because two clocks disagree, the result is 0 instead of a negative age.
int64_t _nonNegativeSecondsBetween(base::time::UtcMicros earlier, base::time::UtcMicros later) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace clientcore::vpn
