#pragma once

// The server catalog as the service lists it: one answer, 200 with servers or 304 unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace clientcore::network {

inline constexpr size_t kMaxCatalogServers = 2048;

struct ClientCatalogServer {
  std::string id;
  std::string displayName;
  std::string countryCode;
  std::string city;
  std::optional<int64_t> latencyHintMs;
  std::optional<int64_t> loadPercent;
  std::optional<int64_t> availableSlots;
  std::optional<int64_t> capacityRemainingPercent;
  std::optional<std::string> healthStatus;
  std::vector<std::string> protocols;
  std::optional<std::string> recommendedProtocol;
  // Lower-cased keys in first-seen order.
  std::vector<std::pair<std::string, bool>> capabilities;

  static ClientCatalogServer fromJson(const base::json::Json& json);
  bool operator==(const ClientCatalogServer&) const = default;
};

struct ClientCatalogResponse {
  int statusCode = 200;
  std::optional<std::string> etag;
  std::vector<ClientCatalogServer> servers;

  // A 200 answer; headerEtag (already normalised) wins over the body's "etag".
  static ClientCatalogResponse fromJson(const base::json::Json& json,
                                        const std::optional<std::string>& headerEtag);
  static ClientCatalogResponse notModified(std::optional<std::string> etag) {
    return ClientCatalogResponse{304, std::move(etag), {}};
  }
  bool operator==(const ClientCatalogResponse&) const = default;
};

// Trimmed text of 1..512 characters without line breaks, else none (never an error).
std::optional<std::string> _normalizeOptionalSingleLineValue(
    const std::optional<std::string>& value);

struct CatalogStringOptions {
  bool allowEmpty = false;
  size_t maxLength = 256;
};
std::string _readCatalogString(const base::json::Json& object, std::string_view key,
                               CatalogStringOptions options = {});
std::vector<std::string> _readStringList(const base::json::Json& object);
std::vector<std::pair<std::string, bool>> _readBoolMap(const base::json::Json& object);
std::optional<std::string> _readOptionalSingleLineStringAny(const base::json::Json& object);

}  // namespace clientcore::network
