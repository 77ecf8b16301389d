#pragma once

// From the managed catalog, the user's saved choice, the routing mode and the transport
// preference to the ordered list of servers a connect tries: which protocol and routing mode a
// transport gets on a platform, which servers may be chosen, the country scope, the server
// order, the interleaving of transports and the xhttp rescue twins. Pure apart from debug lines.

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/runtime/runtime_config.h"
#include "client/src/features/session/data/customer_connect_failure.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"
#include "client/src/features/vpn/data/vpn_selection.h"
#include "client/src/features/vpn/data/vpn_server_words.h"

namespace clientcore::vpn {

// One connect candidate. A list holds each target once; targets have no value equality.
struct ResolvedVpnConnectTarget {
  std::string serverId;
  // "xray.reality" or "amneziawg".
  std::string protocol;
  // "xhttp" for a rescue twin; absent for the primary target.
  std::optional<std::string> transport;
  std::optional<std::string> countryCode;
  runtime::RoutingMode routingMode = runtime::RoutingMode::fullTunnel;
  VpnTransportMode transportMode = VpnTransportMode::stable;
  // The selection's normalised country, recorded as the connection's location.
  std::optional<std::string> locationCountryCode;
  // The best server of that country when the country scope was used; absent for a global pick.
  std::optional<std::string> locationServerId;
};

struct ResolvedVpnConnectPolicy {
  VpnTransportMode transportMode;
  runtime::RoutingMode routingMode;
  runtime::TunnelProtocol protocol;

  bool operator==(const ResolvedVpnConnectPolicy&) const = default;

  static const ResolvedVpnConnectPolicy stableSmart;
  static const ResolvedVpnConnectPolicy stableFull;
  static const ResolvedVpnConnectPolicy fastFull;
  static const ResolvedVpnConnectPolicy fastSmart;
};

// Fast transport combined with smart routing on a platform where fast needs full tunnel.
class ManagedFastSmartRoutingUnsupported : public std::runtime_error {
 public:
  ManagedFastSmartRoutingUnsupported() : std::runtime_error("ManagedFastSmartRoutingUnsupported") {}
};

class NoVpnServersAvailableException : public product_truth::CustomerConnectFailureException {
 public:
  NoVpnServersAvailableException()
      : CustomerConnectFailureException(product_truth::CustomerConnectFailureReason::noServers) {}
  const char* what() const noexcept override { return "No VPN servers available"; }
};

// The policy functions trim and lower-case the platform label before comparing it.
bool supportsFastTransportForClientPlatform(std::string_view platform,
                                            std::optional<bool> fastTransportEnabled = {});
VpnTransportMode normalizeTransportModeForClientPlatform(VpnTransportMode mode,
                                                         std::string_view platform);
bool managedFastRequiresFullTunnel(std::string_view platform);
bool managedAwgSmartRoutingEnabled(std::string_view platform,
                                   const std::set<std::string>& runtimeCapabilities,
                                   const VpnCapabilities& serverCapabilities);

// Throws ManagedFastSmartRoutingUnsupported for fast with smart routing where fast needs full
// tunnel; otherwise one of the four policies.
ResolvedVpnConnectPolicy resolveVpnConnectPolicy(std::string_view platform,
                                                 bool awgSmartServersAvailable,
                                                 runtime::RoutingMode routingMode,
                                                 VpnTransportMode transportMode);

struct VpnConnectCandidateOptions {
  bool allowXhttpRescue = false;
  std::set<std::string> nativeRuntimeCapabilities;
  std::optional<VpnTransportMode> transportModeOverride;
};

// The ordered candidates, never empty: NoVpnServersAvailableException for an empty catalog,
// otherwise a CustomerConnectFailureException with protocolUnsupported, serverUnavailable or
// maintenance when nothing can be tried.
std::vector<ResolvedVpnConnectTarget> resolveVpnConnectCandidates(
    const VpnCatalogSnapshot& catalog, std::string_view platform, runtime::RoutingMode routingMode,
    const VpnSelection& selection, const VpnConnectCandidateOptions& options = {});

// After each primary REALITY target whose server offers the xhttp rescue, its "xhttp" twin; only
// with the switch on and on "android" or "windows" (the label compared as given).
std::vector<ResolvedVpnConnectTarget> addXhttpRescueCandidates(
    const std::vector<ResolvedVpnConnectTarget>& candidates, const VpnCatalogSnapshot& catalog,
    std::string_view platform, bool allowXhttpRescue);

// Alternates the two transports, leading with the first primary target's, so that the first two
// attempts never share a transport; each primary target's twins follow it.
std::vector<ResolvedVpnConnectTarget> orderAutomaticVpnCandidates(
    const std::vector<ResolvedVpnConnectTarget>& candidates);

}  // namespace clientcore::vpn
