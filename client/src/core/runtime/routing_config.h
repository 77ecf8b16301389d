/*
 * The routing block is parsed from JSON into plain value types and written back.
 * RoutingConfig::fromJson takes in the nested geo asset, per-app and API access parts, and fails
 * with a message when a rule is broken. Optional fields keep an absent key apart from false or
 * zero, so toJson followed by fromJson gives an equal value. The const query methods read those
 * stored fields.
 */
#pragma once

// The bundle's "routing" block: full or smart tunnel, LAN access, DNS mode, routes, domestic
// bypass selectors, support labels, the geo-asset descriptor, per-app rules and the managed API
// access contract.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/runtime/app_split_tunnel_config.h"
#include "client/src/core/runtime/dns_config.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/runtime/routing_geo_asset_config.h"

namespace clientcore::runtime {

enum class RoutingMode { smartTunnel, fullTunnel };

RoutingMode routingModeFromWire(std::string_view text);  // "Unknown routing mode"
std::string_view wireName(RoutingMode mode);
std::string toString(RoutingMode mode);

// An absent flag is not the same as false here: a block holding only no_leak_required true is
// accepted, while no_leak_required false is rejected.
struct ApiAccessMethodContract {
  std::optional<std::string> schema;
  std::optional<std::string> mode;
  std::optional<bool> customUserMethodsAllowed;
  std::optional<bool> credentialRedactionRequired;
  std::optional<bool> supportDiagnosticsMasking;
  std::optional<bool> managedFallbackRequired;
  std::optional<bool> noLeakRequired;
  std::vector<std::string> probeTaxonomy;

  static ApiAccessMethodContract fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool isConfigured() const;
  bool operator==(const ApiAccessMethodContract&) const = default;
  size_t hash() const;
};

struct RoutingConfig {
  // This default applies only to a value built directly, since fromJson rejects a block that has
  // no mode.
  RoutingMode mode = RoutingMode::fullTunnel;
  bool allowLan = false;
  std::optional<DnsMode> dnsMode;
  std::vector<std::string> allowedIps;
  std::optional<bool> ipv6;
  std::optional<int64_t> policyVersion;
  std::optional<bool> domesticBypassDefault;
  std::vector<std::string> domesticDomainSuffixes;
  std::vector<std::string> domesticExceptionHosts;
  std::vector<std::string> domesticIpCidrs;
  std::optional<std::string> supportLevel;
  std::optional<std::string> territory;
  std::optional<std::string> routingProfileId;
  std::optional<int64_t> routingProfileVersion;
  std::optional<std::string> routingSupportLevel;
  std::optional<std::string> unavailableReason;
  RoutingGeoAssetConfig geoAssets;
  AppSplitTunnelConfig appRules;
  ApiAccessMethodContract apiAccess;

  // Geo asset URLs must lie under managedAssetOrigin, so a caller with another asset host has to
  // pass its own origin.
  static RoutingConfig fromJson(const JsonValue& object, std::string_view managedAssetOrigin =
                                                             defaultManagedRoutingAssetOrigin());
  JsonValue toJson() const;

  bool hasDomesticBypassSelectors() const;
  bool hasUsableGeoAssetMaterial() const;
  bool hasSmartRoutingMaterial() const;
  bool hasDomesticBypassPayload() const;
  bool isSmartRoutingExplicitlyUnavailable() const;
  std::vector<std::string> effectiveDomesticExceptionHostsWithRknStealth() const;

  bool operator==(const RoutingConfig&) const = default;
  size_t hash() const;
};

}  // namespace clientcore::runtime
