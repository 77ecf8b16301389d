/*
 * Holds the typed form of the bundle's small blocks as plain value records. Each record is built
 * by a static fromJson that takes parsed JSON and is written back by toJson, while defaulted
 * equality and hash() let whole records be compared and used as keys through RecordHash. A
 * PolicyConfig carries its leak defence by value; the other blocks stand on their own. The fixed
 * schema, strategy and contract names are static constants, so they take no part in equality.
 */
#pragma once

// The bundle's small blocks: policy with its leak defence, the network-transition policy, the
// refresh hints and the execution contract.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

// Unset and false are different values here: defaulted equality treats an empty optional and one
// holding false as unequal, so code that tests a flag must decide which of the two it means.
struct RuntimeLeakDefenseConfig {
  std::optional<bool> strictDns;
  std::optional<bool> allowPlaintextDnsFallback;
  std::optional<bool> normalizeMtu;
  std::optional<bool> blockLocalProxyExposure;
  std::optional<std::string> interfaceVisibility;
  std::optional<std::string> appInventoryPolicy;
  std::optional<bool> platformVpnPermissionDisclosure;
  std::optional<bool> routeAssetFreshnessGate;
  std::optional<bool> blockStunOutsideTunnel;
  std::optional<bool> browserWebrtcLeakDisclosure;
  std::optional<bool> failClosedOnUnprovenSplitTunnel;

  static RuntimeLeakDefenseConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool isEmpty() const;
  bool operator==(const RuntimeLeakDefenseConfig&) const = default;
  size_t hash() const;
};

struct PolicyConfig {
  bool killSwitch = false;
  int64_t mtu = 0;
  std::optional<int64_t> connectTimeoutMs;
  std::optional<int64_t> persistentKeepalive;
  RuntimeLeakDefenseConfig leakDefense;

  static PolicyConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool operator==(const PolicyConfig&) const = default;
  size_t hash() const;
};

// Every accepted value has its six flags true, so the flags are constants and any two values
// are equal.
struct TransitionPolicyConfig {
  static constexpr std::string_view kSchema = "vantorell.network-transition.v1";
  static constexpr bool failClosedImports = true;
  static constexpr bool ignoreStaleSessionEvents = true;
  static constexpr bool reconnectOnLinkChange = true;
  static constexpr bool reconnectOnInitialNetwork = true;
  static constexpr bool reconnectOnWifiApChange = true;
  static constexpr bool stopOnCaptivePortal = true;

  static TransitionPolicyConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool operator==(const TransitionPolicyConfig&) const = default;
  size_t hash() const;
};

// "strategy" is always "safe_boundary" and is not stored.
struct RuntimeRefreshConfig {
  static constexpr std::string_view kStrategy = "safe_boundary";

  Instant recommendedAfter;
  std::chrono::seconds recommendedIntervalSec{0};
  std::chrono::seconds retryAfterSec{0};
  Instant staleAfter;

  // Both instants have the same type, so the compiler cannot notice a swap: the expiry comes
  // first, the issue time second.
  static RuntimeRefreshConfig fromJson(const JsonValue& object, Instant expiresAt,
                                       Instant issuedAt);
  JsonValue toJson() const;
  bool operator==(const RuntimeRefreshConfig&) const = default;
  size_t hash() const;
};

struct RuntimeExecutionConfig {
  static constexpr std::string_view kContract = "vantorell.runtime-execution.v1";
  static constexpr std::string_view kXrayAwg = "xray-awg";
  static constexpr std::string_view kAwgSmartCapability = "awg_smart_core_v1";

  // The only stored field, so two values are equal exactly when their engine texts match.
  std::string engine;

  // value is the "execution" member as written (null included).
  static RuntimeExecutionConfig fromJson(const JsonValue& value);
  JsonValue toJson() const;
  bool operator==(const RuntimeExecutionConfig&) const = default;
  size_t hash() const;
};

}  // namespace clientcore::runtime
