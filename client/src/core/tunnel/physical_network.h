#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "client/src/core/tunnel/network_identity.h"

namespace clientcore::tunnel {

// The kind of physical network under the tunnel; the member name is its wire text.
enum class PhysicalNetworkType { wifi, mobile, ethernet, other, none };

std::string_view physicalNetworkTypeName(PhysicalNetworkType type);
// "PhysicalNetworkType.wifi".
std::string toString(PhysicalNetworkType type);

// What the tunnel host can observe about networks; each flag true only for a JSON true.
struct NetworkTrustCapabilities {
  bool monitoringSupported = false;
  bool needsLocationForWifiIdentity = false;
  bool locationPermissionGranted = false;
  bool internetValidationSupported = false;

  // Never fails on content; keys the client does not keep are read past.
  static NetworkTrustCapabilities fromJson(const base::json::Json& object);

  bool operator==(const NetworkTrustCapabilities&) const = default;
};

// The host's report of the physical network.
struct PhysicalNetworkSnapshot {
  std::string platform = "unknown";
  PhysicalNetworkType type = PhysicalNetworkType::other;
  std::optional<std::string> attachmentId;
  std::optional<network::NetworkIdentity> identity;
  bool available = false;
  bool validated = false;
  bool captivePortal = false;
  NetworkTrustCapabilities capabilities;

  // Never fails on content: each key is read by itself, whatever the others hold.
  static PhysicalNetworkSnapshot fromJson(const base::json::Json& object);

  // "platform:type:attachmentId" for an available network with a non-empty attachment id; it
  // names one attachment of one network.
  std::optional<std::string> attachmentKey() const;

  // Whether the network is identified well enough to be trusted for auto-connect.
  bool canTrust() const;

  // "PhysicalNetworkSnapshot(platform, type, available=true)".
  std::string toString() const;

  bool operator==(const PhysicalNetworkSnapshot&) const = default;
};

// A network about which nothing is known, used wherever the host cannot or does not answer.
extern const PhysicalNetworkSnapshot unknownPhysicalNetwork;

}  // namespace clientcore::tunnel
