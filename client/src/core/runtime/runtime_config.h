#pragma once

// The client's strict model of one runtime bundle ("vantorell.runtime.v1"): the root reader with
// its cross-block rules, the writer and the expiry test. Pure: no clock, storage or network.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/core/runtime/awg_config.h"
#include "client/src/core/runtime/dns_config.h"
#include "client/src/core/runtime/policy_config.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/runtime/server_config.h"

namespace clientcore::runtime {

enum class TunnelProtocol { xrayReality, amneziawg };

TunnelProtocol tunnelProtocolFromWire(std::string_view text);  // "Unknown tunnel protocol"
std::string_view wireName(TunnelProtocol protocol);
std::string toString(TunnelProtocol protocol);

struct RuntimeConfig {
  static constexpr std::string_view kSchema = "vantorell.runtime.v1";
  // The compact JSON form of a bundle may take at most this many UTF-8 bytes.
  static constexpr size_t kMaxSizeBytes = 1048576;

  std::string schema;
  std::string sessionId;
  Instant issuedAt;
  Instant expiresAt;
  TunnelProtocol protocol = TunnelProtocol::xrayReality;
  std::optional<std::string> engine;
  std::optional<RuntimeExecutionConfig> execution;
  ServerConfig server;
  DnsConfig dns;
  RoutingConfig routing;
  PolicyConfig policy;
  TransitionPolicyConfig transitionPolicy;
  std::optional<RuntimeRefreshConfig> refresh;
  std::optional<XrayConfig> xray;
  std::optional<AwgConfig> awg;

  // Reads one decoded bundle object; raises FormatException with the first failing rule's
  // message and returns nothing of a refused bundle.
  static RuntimeConfig fromJson(const JsonValue& object, std::string_view managedAssetOrigin =
                                                             defaultManagedRoutingAssetOrigin());
  // The canonical form for the client's own use; never a replacement for a signed bundle text.
  JsonValue toJson() const;
  // True from the instant of expiry on.
  bool isExpired(Instant now) const;

  bool operator==(const RuntimeConfig&) const = default;
  size_t hash() const;
  // "RuntimeConfig(<schema>, session=<id>, protocol=<wire name>)"
  std::string toString() const;
};

}  // namespace clientcore::runtime
