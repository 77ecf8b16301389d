#pragma once

// What the caller of the Xray compiler decides: inbounds, the DNS forwarder, platform variants.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktopruntime::config {

// The TUN inbound's interface name, gateway prefixes and the prefixes routed into it.
struct NativeTUNOptions {
  std::string Name;
  std::vector<std::string> Gateways;
  std::vector<std::string> Routes;
};

// The Apple packet tunnel: its file descriptor and a directory of verified geo assets.
struct AppleTUNOptions {
  int32_t FD = 0;
  std::string AssetPath;
};

struct XrayCompileOptions {
  std::string TrafficMode;  // empty for a tunnel, "direct" for the Apple direct mode
  bool SignedTransportEnabled = false;
  std::optional<NativeTUNOptions> NativeTUN;
  std::optional<AppleTUNOptions> AppleTUN;
  int64_t DNSForwarderPort = 0;  // UDP port of the local DNS forwarder on 127.0.0.1; 0 for none
  std::string SendThrough;
  std::string PhysicalInterface;
  bool SOCKSInbound = false;
  int64_t SOCKSPort = 0;
  std::string SOCKSUser;
  std::string SOCKSPassword;
  bool UseGeoRuleSets = false;
  bool GeoBootstrap = false;
};

}  // namespace desktopruntime::config
