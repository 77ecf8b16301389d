#pragma once

// The bundle's "server" block and its "xray" block with the nested transport and fragment.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

struct ServerConfig {
  std::string serverId;
  std::string displayName;
  std::string host;
  int64_t port = 0;
  std::vector<std::string> bootstrapIps;

  static ServerConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool operator==(const ServerConfig&) const = default;
  size_t hash() const;
  // "ServerConfig(<id>, <host>:<port>)"
  std::string toString() const;
};

struct XrayTransportConfig {
  std::string network = "tcp";
  std::optional<std::string> mode;
  std::optional<std::string> path;
  std::optional<std::string> serviceName;
  bool multiMode = false;

  // The one tcp transport value.
  static XrayTransportConfig tcp() { return {}; }
  // value may be null (absent), a text or an object.
  static XrayTransportConfig fromJson(const JsonValue* value);
  JsonValue toJson() const;
  bool operator==(const XrayTransportConfig&) const = default;
  size_t hash() const;
};

struct XrayFragmentConfig {
  std::string packets;
  std::string length;
  std::string interval;

  static std::optional<XrayFragmentConfig> fromOptionalJson(const JsonValue* value);
  // Also what the SNI probe writes for its client-hello fragment policy.
  JsonValue toJson() const;
  bool operator==(const XrayFragmentConfig&) const = default;
  size_t hash() const;
};

// "security" is always "reality" and is not stored.
struct XrayConfig {
  static constexpr std::string_view kSecurity = "reality";

  std::string uuid;
  std::string flow;
  std::string serverName;
  std::string publicKey;
  std::string shortId;
  std::string fingerprint;
  std::vector<std::string> alpn;
  std::optional<std::string> spiderX;
  XrayTransportConfig transport;
  std::optional<XrayFragmentConfig> fragment;

  static XrayConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;
  bool operator==(const XrayConfig&) const = default;
  size_t hash() const;
};

}  // namespace clientcore::runtime
