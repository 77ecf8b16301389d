#pragma once

// A private server of the user's own (WireGuard, AmneziaWG or VLESS with REALITY): the validated
// profile, its stored form, the private-profile envelope for the daemon, and the rules a
// configuration map must pass. Configurations hold keys: nothing here logs or prints them.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::private_servers {

using runtime::Instant;
using runtime::JsonValue;

enum class PrivateServerProtocol { wireGuard, amneziaWg, vlessReality };

std::string_view wireName(PrivateServerProtocol protocol);
std::optional<PrivateServerProtocol> privateServerProtocolFromWire(std::string_view text);
// "PrivateServerProtocol.amneziaWg": for logs only.
std::string toString(PrivateServerProtocol protocol);

enum class PrivateServerImportError {
  invalidField,
  invalidFormat,
  missingField,
  multiplePeers,
  tooLarge,
  unprotectedDns,
  unsupportedAmneziaVersion,
  unsupportedDirective,
  unsupportedProtocol,
  unsupportedTransport,
};

std::string_view memberName(PrivateServerImportError error);
// "PrivateServerImportError.tooLarge": for logs only.
std::string toString(PrivateServerImportError error);

// what() is "PrivateServerImportException(<code>)". A refused value also names its setting (a
// configuration key or a link's query key, never the value itself), so the user learns which
// one to ask about; empty when the fault is not one setting's.
class PrivateServerImportException : public std::runtime_error {
 public:
  explicit PrivateServerImportException(PrivateServerImportError error, std::string setting = {});
  PrivateServerImportError error() const { return error_; }
  const std::string& setting() const { return setting_; }

 private:
  PrivateServerImportError error_;
  std::string setting_;
};

// A frozen configuration: text keys in insertion order, each a text, an integer, a bool, or a
// list of texts and integers.
using ConfigListItem = std::variant<std::string, int64_t>;
using ConfigValue = std::variant<std::string, int64_t, bool, std::vector<ConfigListItem>>;
using PrivateServerConfig = std::vector<std::pair<std::string, ConfigValue>>;

// A copy of a configuration object: at most 48 keys, lists of at most 128 texts or integers, at
// most 65,536 bytes as JSON; raises tooLarge or invalidField.
PrivateServerConfig freezeConfig(const JsonValue& object);
JsonValue configToJson(const PrivateServerConfig& config);

bool isPrivateServerIp(std::string_view text);
bool isPrivateServerCidr(std::string_view text);
bool isPrivateServerHost(std::string_view text);
bool isValidPrivateServerName(std::string_view text);
// An address a configuration may name as its DNS server.
bool isPrivateDns(std::string_view text);
// Whether address lies inside the prefix "address/length" (same family only).
bool routeContains(std::string_view prefix, std::string_view address);

// Raises PrivateServerImportException when the configuration does not fit the protocol; a refused
// value names its configuration key as the setting.
void validatePrivateServerConfig(PrivateServerProtocol protocol, const PrivateServerConfig& config);

class PrivateServerProfile {
 public:
  // Trims the name, keeps the time in UTC, freezes the configuration, then checks id, name,
  // host, port and configuration in this order.
  PrivateServerProfile(Instant createdAt, std::string_view endpointHost, int64_t endpointPort,
                       std::string_view id, std::string_view name, const JsonValue& config,
                       PrivateServerProtocol protocol);

  // The stored form: exactly the seven keys.
  static PrivateServerProfile fromJson(const JsonValue& object);
  JsonValue toJson() const;
  // The "vantorell.private-profile.v1" envelope as compact JSON text.
  std::string toHostEnvelopeJson(std::string_view sessionId) const;

  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  PrivateServerProtocol protocol() const { return protocol_; }
  const std::string& endpointHost() const { return endpointHost_; }
  int64_t endpointPort() const { return endpointPort_; }
  const PrivateServerConfig& config() const { return config_; }
  Instant createdAt() const { return createdAt_; }

  // "host:port", with an IPv6 host in brackets.
  std::string endpointLabel() const;
  // A VLESS profile always resolves through 1.1.1.1 and 9.9.9.9; the others use their "dns".
  std::vector<std::string> dns() const;
  std::vector<std::string> allowedIps() const;
  // The same profile under a new name, checked again; an invalid name raises invalidField.
  PrivateServerProfile renamed(std::string_view newName) const;
  // "PrivateServerProfile(<id>, <protocol wire name>)": no name, host or key.
  std::string toString() const;

 private:
  std::string id_;
  std::string name_;
  PrivateServerProtocol protocol_;
  std::string endpointHost_;
  int64_t endpointPort_;
  PrivateServerConfig config_;
  Instant createdAt_;
};

}  // namespace clientcore::private_servers
