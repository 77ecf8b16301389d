#pragma once

// The client's record of the managed server catalog: built from the service's answer, stored in
// the vault as compact JSON and read back from there strictly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "client/src/core/network/client_catalog.h"
#include "client/src/features/vpn/data/vpn_catalog_location.h"
#include "client/src/features/vpn/data/vpn_server_words.h"

namespace clientcore::vpn {

inline constexpr size_t kMaxCachedCatalogServers = 2048;

// One managed server. Values as the catalog gives them; treated as immutable.
struct VpnCatalogServer {
  std::string id;
  std::string displayName;
  // Upper case.
  std::string countryCode;
  // May be empty.
  std::string city;
  std::optional<int64_t> latencyHintMs;
  std::optional<int64_t> loadPercent;
  std::optional<int64_t> availableSlots;
  std::optional<int64_t> capacityRemainingPercent;
  std::optional<std::string> healthStatus;
  // Lower case, without repeats, in first-seen order.
  std::vector<std::string> protocols;
  std::optional<std::string> recommendedProtocol;
  VpnCapabilities capabilities;

  static VpnCatalogServer fromClient(const network::ClientCatalogServer& server);
  // The strict reader of one stored server; FormatException with the rule's message.
  static VpnCatalogServer fromJson(const base::json::Json& json);
  // All twelve keys in their fixed order, absent values as null.
  base::json::Json toJson() const;

  // Whether the server may be chosen for its country: no unselectable health word, no blocking
  // capability, free slots and capacity, load below 100, and at least one protocol.
  bool isLocationSelectable() const;

  bool operator==(const VpnCatalogServer&) const = default;
};

// The catalog's servers in the service's order. Copies share one immutable list.
class VpnCatalogSnapshot {
 public:
  VpnCatalogSnapshot() : servers_(std::make_shared<const std::vector<VpnCatalogServer>>()) {}
  explicit VpnCatalogSnapshot(std::vector<VpnCatalogServer> servers)
      : servers_(std::make_shared<const std::vector<VpnCatalogServer>>(std::move(servers))) {}

  const std::vector<VpnCatalogServer>& servers() const { return *servers_; }

  static VpnCatalogSnapshot fromClient(const network::ClientCatalogResponse& response);
  // The strict reader of the stored object: at most 2048 servers with distinct ids.
  static VpnCatalogSnapshot fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  // The stored text: compact JSON of toJson().
  std::string toText() const;

  // The servers grouped by country, sorted by display name; computed afresh at each call.
  std::vector<VpnCatalogLocation> locations() const;
  // The location of the country code (normalised as a saved country), or none.
  std::optional<VpnCatalogLocation> locationForCountryCode(std::string_view countryCode) const;

  bool operator==(const VpnCatalogSnapshot& other) const { return servers() == other.servers(); }

 private:
  std::shared_ptr<const std::vector<VpnCatalogServer>> servers_;
};

// Whether the server shows its country as degraded: a limited health word, at most 5 free slots,
// at most 20 % capacity left or a load of 85 or more.
bool _serverSignalsLimitedLocation(const VpnCatalogServer& server);

// The vault reader: decodes the text, requires an object root whose keys are not blank, then
// reads it with VpnCatalogSnapshot::fromJson. Any failure is a FormatException.
VpnCatalogSnapshot readCachedCatalog(std::string_view text);

}  // namespace clientcore::vpn
