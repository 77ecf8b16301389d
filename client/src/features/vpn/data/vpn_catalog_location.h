#pragma once

// One country of the catalog as the location views show it: counts, cities, status, the best
// load and latency, and the capabilities its servers offer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/features/vpn/data/vpn_catalog_types.h"
#include "client/src/features/vpn/data/vpn_server_words.h"

namespace clientcore::vpn {

struct VpnCatalogLocation {
  // Upper case.
  std::string countryCode;
  std::string displayName;
  int64_t serverCount = 0;
  int64_t cityCount = 0;
  // Distinct non-empty cities of the source servers, in code-unit order.
  std::vector<std::string> cities;
  int64_t selectableServerCount = 0;
  VpnLocationStatus status = VpnLocationStatus::available;
  std::optional<int64_t> minLoadPercent;
  std::optional<int64_t> minLatencyMs;
  // Merged over the source servers: true when any of them has it true.
  VpnCapabilities capabilities;

  bool supportsStreaming() const;
  bool supportsGaming() const;
  bool supportsIpv6() const;
  bool supportsAi() const;
  // "Streaming", "Gaming", "IPv6", "AI" for those that hold, in this order.
  std::vector<std::string_view> activeCapabilityBadges() const;

  bool operator==(const VpnCatalogLocation&) const = default;
};

// The Russian name of the countries the client names itself, else the code in upper case.
std::string _countryDisplayName(std::string_view countryCode);
// available without selectable servers is impossible: unavailable, else degraded when limited.
VpnLocationStatus _locationStatus(bool limited, bool hasSelectableServers);

}  // namespace clientcore::vpn
