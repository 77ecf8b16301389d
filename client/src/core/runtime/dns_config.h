#pragma once

// The bundle's "dns" block with its survivability contract and probe targets, and the routing
// block's DNS mode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

enum class DnsMode { remoteFirst, localFirst };

DnsMode dnsModeFromWire(std::string_view text);  // "Unknown DNS mode"
std::string_view wireName(DnsMode mode);
std::string toString(DnsMode mode);

struct DnsSurvivabilityProbeTargets {
  std::vector<std::string> publicIp;
  std::vector<std::string> consistencyDomains;
  std::vector<std::string> encryptedResolverUrls;

  static DnsSurvivabilityProbeTargets fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool operator==(const DnsSurvivabilityProbeTargets&) const = default;
  size_t hash() const;
};

// The contract's fixed members (contract id, the seven flags) are constants, not stored.
struct DnsSurvivabilityConfig {
  static constexpr std::string_view kContractId = "vantorell.dns-survivability.v1";

  std::string resolverStrategy;
  int64_t minResolverQuorum = 0;
  DnsSurvivabilityProbeTargets probeTargets;

  static constexpr bool encryptedTransportRequired = true;
  static constexpr bool plaintextFallbackAllowed = false;
  static constexpr bool leakGuardRequired = true;
  static constexpr bool bootstrapIsolated = true;
  static constexpr bool consistencyProbeRequired = true;
  static constexpr bool pollutionNegativeControlRequired = true;
  static constexpr bool nativeApplicationProofRequired = true;

  static DnsSurvivabilityConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool operator==(const DnsSurvivabilityConfig&) const = default;
  size_t hash() const;
};

struct DnsConfig {
  std::optional<std::string> mode;
  std::vector<std::string> servers;
  std::optional<std::string> profileId;
  std::optional<bool> leakGuard;
  std::optional<bool> allowPlaintextFallback;
  std::vector<std::string> bootstrapServers;
  std::vector<std::string> secureServers;
  std::optional<DnsSurvivabilityConfig> survivability;

  static DnsConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;

  // Some plain resolver is not a public IP literal ("local" and private addresses count).
  bool hasUnsafeDirectResolver() const;
  // Some plain resolver is a public IP literal, or there is an encrypted resolver.
  bool hasNonLocalResolver() const;

  bool operator==(const DnsConfig&) const = default;
  size_t hash() const;
};

// Textual tests shared with the other blocks.
bool isPublicIpLiteral(std::string_view text);
bool isValidEndpointHostname(std::string_view text);
bool isEncryptedResolverUrlWithHostname(std::string_view text);

}  // namespace clientcore::runtime
