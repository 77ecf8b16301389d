#pragma once

// Verification of a smart-tunnel routing asset that the client hands over inline: its identity
// against the signed bundle's geo-asset metadata, its freshness, its bytes and its content, and
// the domestic routing it yields.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time/time.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime {

// The asset's identity as the client hands it over.
struct VerifiedRoutingAsset {
  std::string AssetSetID;  // "asset_set_id"
  int64_t Version = 0;     // "version"
  std::string SHA256;      // "sha256", hexadecimal
  std::string FilePath;    // "file_path", the client's cache path; not part of the check
};

// The signed bundle's geo-asset block: the check reads its set id, current and rollback entries
// (version, digest, publication and expiry times, RFC 3339 with optional fractions) and the
// maximum age, so the bundle's block is handed over as it is.
using RoutingAssetMetadata = RoutingGeoAssetsConfig;

// A trusted asset: its bytes unchanged and the domestic part of a routing configuration (only
// DomesticBypassDefault, DomesticDomainSuffixes, DomesticExceptionHosts, DomesticIPCIDRs and
// XrayRoutingRules are set).
struct RoutingAssetBytes {
  std::string content;
  RoutingConfig routing;
};

inline constexpr std::string_view kRoutingAssetIdentityMismatch =
    "verified routing asset identity does not match signed metadata";
inline constexpr std::string_view kInvalidRoutingAsset = "invalid_routing_asset";

// Largest asset content accepted, in bytes (8 MiB).
inline constexpr size_t kMaxRoutingAssetBytes = 8 * 1024 * 1024;

// The identity check, then the content check; the first error is returned. The current time is
// read from clock.
base::Result<RoutingAssetBytes> VerifyRoutingAssetBytes(const VerifiedRoutingAsset& asset,
                                                        const RoutingAssetMetadata& metadata,
                                                        std::string_view content,
                                                        const base::time::Clock& clock);

// The asset names the current or the rollback entry of the metadata, and that entry is neither
// expired nor older than the metadata's maximum age.
base::Status validateRoutingAssetIdentity(const VerifiedRoutingAsset& asset,
                                          const RoutingAssetMetadata& metadata,
                                          const base::time::Clock& clock);

// Size, digest and content of the asset, and the routing they yield.
base::Result<RoutingAssetBytes> parseRoutingAssetBytes(const VerifiedRoutingAsset& asset,
                                                       const RoutingAssetMetadata& metadata,
                                                       std::string_view content);

// Engine domain matchers: "full:" for each exception host as written, then "domain:" for each
// suffix trimmed and without one leading ".", skipping suffixes that end up empty.
std::vector<std::string> RoutingAssetDomainMatchers(const std::vector<std::string>& exceptionHosts,
                                                    const std::vector<std::string>& domainSuffixes);

}  // namespace desktopruntime
