#pragma once

// The routing block's "geo_assets" descriptor: identity, digest, download addresses, freshness
// window and rollback of a routing geo asset, and the proof identity that vouches for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

// The build's managed routing-asset origin.
std::string_view defaultManagedRoutingAssetOrigin();

struct RoutingGeoAssetConfig {
  std::optional<std::string> assetSetId;
  std::optional<int64_t> version;
  std::optional<std::string> sha256;
  std::optional<std::string> downloadUrl;
  std::optional<std::string> rollbackDownloadUrl;
  std::optional<int64_t> rollbackVersion;
  std::optional<std::string> rollbackSha256;
  std::optional<Instant> publishedAt;
  std::optional<Instant> rollbackPublishedAt;
  std::optional<Instant> rollbackExpiresAt;
  std::optional<std::string> updateChannel;
  std::optional<int64_t> maxAgeSec;
  std::optional<std::string> proofSchema;
  std::optional<std::string> sourceSetId;
  std::optional<Instant> expiresAt;
  std::optional<std::string> stalePolicy;
  std::optional<std::string> probeContract;
  std::optional<std::string> sourceDigest;
  std::optional<std::string> sourceRevision;
  std::optional<std::string> probeContractId;
  std::optional<std::string> freshnessGate;
  std::optional<std::string> verificationRef;

  // managedOrigin is where active downloads must come from ("https://host[:port]").
  static RoutingGeoAssetConfig fromJson(
      const JsonValue& object, std::string_view managedOrigin = defaultManagedRoutingAssetOrigin());
  JsonValue toJson() const;

  bool isConfigured() const;
  bool isDownloadLaunchReady() const;
  bool hasRoutingProofIdentity() const;

  bool operator==(const RoutingGeoAssetConfig&) const = default;
  size_t hash() const;
};

// Whether a URL path stays on the managed origin's one address for this asset version.
void validateManagedRoutingAssetUrl(std::string_view url, std::string_view path,
                                    std::string_view assetSetId, int64_t version,
                                    std::string_view requiredOrigin);

// The normalised text form of an https URL (scheme and host lower-cased, ":443" dropped, dot
// segments removed), or none when it does not parse.
std::optional<std::string> normalizeHttpsUrl(std::string_view text);

}  // namespace clientcore::runtime
