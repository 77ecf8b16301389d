/*
 * Converts the server catalog between the network records, the in-memory snapshot and the JSON
 * text kept in the vault. On reading, readCachedCatalog parses the text and checks the root, the
 * snapshot reader checks the list, and the server reader passes each field to a helper that trims,
 * normalises and bounds it. The first broken rule throws a FormatException and the whole catalog
 * is refused, so no partly read snapshot gets out. On writing, absent values become null, which
 * the optional readers take back as absent. The fromClient path copies fields without these
 * checks.
 */
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::vpn {

using base::async::FormatException;
using base::json::Json;

namespace {

// Looks for carriage return and line feed alone; a tab inside a text is let through.
bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool isBlank(std::string_view text) { return base::text::trimSpace(text).empty(); }

// A null pointer means the key is absent; a key holding JSON null gives a real pointer, so callers
// that accept null test for it separately. The pointer leads into the object and is valid only as
// long as that is.
const Json* memberOf(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Every key of the object must be a non-blank text.
void requireKeys(const Json& object, std::string_view label) {
  // Unknown keys are accepted as long as they are not blank, so a stored object with extra members
  // can still be read.
  for (const auto& [key, value] : object.items()) {
    (void)value;
    if (isBlank(key)) throw FormatException(std::string(label) + " contains a non-string key");
  }
}

[[noreturn]] void singleLineError(std::string_view key, size_t limit) {
  throw FormatException(std::string(key) +
                        " must be a single-line string <= " + std::to_string(limit) + " chars");
}

// The limit counts UTF-16 units of the trimmed text, not bytes, so a character outside the basic
// plane counts as two. allowEmpty lifts only the rule against empty text: a city of "" passes,
// while a missing city still fails as required.
std::string _readString(const Json& object, std::string_view key, size_t limit,
                        bool allowEmpty = false) {
  const Json* value = memberOf(object, key);
  if (value == nullptr || !value->is_string()) {
    throw FormatException(std::string(key) + " is required");
  }
  const auto& raw = value->get_ref<const std::string&>();
  std::string trimmed(base::text::trimSpace(raw));
  if (trimmed.empty() && !allowEmpty) throw FormatException(std::string(key) + " is required");
  // The raw text is tested: a line break at either end fails too, though trimming drops it.
  if (text::utf16Length(trimmed) > limit || hasLineBreak(raw)) singleLineError(key, limit);
  return trimmed;
}

// Absent and null both give no value. A present value must be a whole number within 0..limit, and
// text or a boolean is refused, not converted.
std::optional<int64_t> _readOptionalInt(const Json& object, std::string_view key, int64_t limit) {
  const Json* value = memberOf(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto outOfRange = [&] {
    return FormatException(std::string(key) + " must be in 0.." + std::to_string(limit));
  };
  // Must come before the signed branch, which also accepts unsigned numbers: a value above the
  // int64 maximum would be read there as something else. The comparison is therefore made in
  // uint64_t.
  if (value->is_number_unsigned()) {
    auto n = value->get<uint64_t>();
    if (n > static_cast<uint64_t>(limit)) throw outOfRange();
    return static_cast<int64_t>(n);
  }
  // Reached by negative numbers, and by signed values put into the object from code.
  if (value->is_number_integer()) {
    auto n = value->get<int64_t>();
    if (n < 0 || n > limit) throw outOfRange();
    return n;
  }
  if (value->is_number_float()) {
    double d = value->get<double>();
    // A whole float is accepted, so 40.0 reads as 40, while 40.5 falls through to the integer
    // error. The range is tested before the cast because converting something like 1e300 to
    // int64_t is undefined.
    if (std::isfinite(d) && std::floor(d) == d) {
      if (d < 0 || d > static_cast<double>(limit)) throw outOfRange();
      return static_cast<int64_t>(d);
    }
  }
  throw FormatException(std::string(key) + " must be an integer");
}

// Softer than _readString: absent, null and blank all mean no value. The line break test sees the
// trimmed text, so "ok\n" reads as "ok" but "ok\nfine" is refused.
std::optional<std::string> _readOptionalString(const Json& object, std::string_view key,
                                               size_t limit = 64) {
  const Json* value = memberOf(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw FormatException(std::string(key) + " must be a string");
  std::string trimmed(base::text::trimSpace(value->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  if (text::utf16Length(trimmed) > limit || hasLineBreak(trimmed)) singleLineError(key, limit);
  return trimmed;
}

std::vector<std::string> _readStringList(const Json& object) {
  const Json* value = memberOf(object, "protocols");
  if (value == nullptr || !value->is_array()) throw FormatException("protocols is required");
  // The count is taken before repeats are dropped, so nine copies of one protocol fail although
  // they would leave a single item.
  if (value->empty() || value->size() > 8) {
    throw FormatException("protocols must contain 1..8 items");
  }
  std::vector<std::string> out;
  for (const auto& element : *value) {
    if (!element.is_string()) throw FormatException("protocols must contain strings");
    std::string item = normalizedWord(element.get_ref<const std::string&>());
    if (item.empty() || text::utf16Length(item) > 64 || hasLineBreak(item)) {
      throw FormatException("protocols contains an invalid item");
    }
    // First-seen order is kept, which a set would lose; with at most eight items the linear search
    // costs little.
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
  }
  return out;
}

VpnCapabilities _readBoolMap(const Json& object) {
  VpnCapabilities out;
  const Json* value = memberOf(object, "capabilities");
  // Absent and null both mean no capabilities, but another type, even an empty array, is an error.
  if (value == nullptr || value->is_null()) return out;
  if (!value->is_object()) throw FormatException("capabilities must be an object");
  for (const auto& [rawKey, flag] : value->items()) {
    if (isBlank(rawKey)) throw FormatException("capabilities contains a non-string key");
    // Keys that differ in the JSON can become equal here, as " Streaming " and "streaming" do, so
    // repeats have to be handled below even though the object's own keys are distinct.
    std::string key = normalizedWord(rawKey);
    if (text::utf16Length(key) > 64 || hasLineBreak(key)) {
      throw FormatException("capabilities contains an invalid key");
    }
    if (!flag.is_boolean()) throw FormatException("capabilities." + key + " must be a boolean");
    // A key met again keeps its first position and takes the later value.
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
    if (same != out.end()) {
      same->second = flag.get<bool>();
    } else {
      out.emplace_back(std::move(key), flag.get<bool>());
    }
  }
  return out;
}

Json nullable(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }
Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The values are matched to the struct by position. The four numeric fields share one type, so
// swapping two of them here or in the struct would still compile and mix up their values.
VpnCatalogServer VpnCatalogServer::fromClient(const network::ClientCatalogServer& server) {
  return VpnCatalogServer{server.id,
                          server.displayName,
                          server.countryCode,
                          server.city,
                          server.latencyHintMs,
                          server.loadPercent,
                          server.availableSlots,
                          server.capacityRemainingPercent,
                          server.healthStatus,
                          server.protocols,
                          server.recommendedProtocol,
                          server.capabilities};
}

// Fields are read in a fixed order, so with several faults the first in this order is the one
// reported. The caller is expected to have checked that the value is an object and that its keys
// are not blank.
VpnCatalogServer VpnCatalogServer::fromJson(const Json& json) {
  VpnCatalogServer out;
  out.id = _readString(json, "id", 256);
  out.displayName = _readString(json, "display_name", 256);
  out.countryCode = base::text::asciiUpper(_readString(json, "country_code", 16));
  out.city = _readString(json, "city", 256, /*allowEmpty=*/true);
  out.latencyHintMs = _readOptionalInt(json, "latency_hint_ms", 600000);
  out.loadPercent = _readOptionalInt(json, "load_percent", 100);
  out.availableSlots = _readOptionalInt(json, "available_slots", 1000000);
  out.capacityRemainingPercent = _readOptionalInt(json, "capacity_remaining_percent", 100);
  out.healthStatus = _readOptionalString(json, "health_status");
  out.protocols = _readStringList(json);
  out.recommendedProtocol = _readOptionalString(json, "recommended_protocol");
  out.capabilities = _readBoolMap(json);
  return out;
}

// The order of these assignments is the order of keys in the stored text, which a test compares
// byte for byte. Moving a line changes the stored form.
Json VpnCatalogServer::toJson() const {
  Json capabilityObject = Json::object();
  for (const auto& [key, value] : capabilities) capabilityObject[key] = value;
  Json out = Json::object();
  out["id"] = id;
  out["display_name"] = displayName;
  out["country_code"] = countryCode;
  out["city"] = city;
  out["latency_hint_ms"] = nullable(latencyHintMs);
  out["load_percent"] = nullable(loadPercent);
  out["available_slots"] = nullable(availableSlots);
  out["capacity_remaining_percent"] = nullable(capacityRemainingPercent);
  out["health_status"] = nullable(healthStatus);
  out["protocols"] = protocols;
  out["recommended_protocol"] = nullable(recommendedProtocol);
  out["capabilities"] = std::move(capabilityObject);
  return out;
}

// Keeps the order of the response. The reader's size limit and its test for repeated ids are not
// applied here.
VpnCatalogSnapshot VpnCatalogSnapshot::fromClient(const network::ClientCatalogResponse& response) {
  std::vector<VpnCatalogServer> servers;
  servers.reserve(response.servers.size());
  for (const auto& server : response.servers)
    servers.push_back(VpnCatalogServer::fromClient(server));
  return VpnCatalogSnapshot(std::move(servers));
}

VpnCatalogSnapshot VpnCatalogSnapshot::fromJson(const Json& json) {
  const Json* list = memberOf(json, "servers");
  if (list == nullptr || !list->is_array()) throw FormatException("servers is required");
  // Tested before the loop, so an oversized list is refused before any server is read: 2048 pass,
  // 2049 do not.
  if (list->size() > kMaxCachedCatalogServers) {
    throw FormatException("cached catalog has too many servers");
  }
  std::vector<VpnCatalogServer> servers;
  servers.reserve(list->size());
  std::set<std::string> seen;
  for (const auto& element : *list) {
    // Must precede the key check and the field readers, which both treat the element as an object.
    if (!element.is_object()) throw FormatException("server must be an object");
    requireKeys(element, "server");
    VpnCatalogServer server = VpnCatalogServer::fromJson(element);
    // The id is already trimmed, so " de-1" and "de-1 " collide, but its case is kept, so "DE-1"
    // and "de-1" are two servers. The set takes a copy, leaving the server whole for the move
    // below.
    if (!seen.insert(server.id).second) {
      throw FormatException("duplicate cached server id: " + server.id);
    }
    servers.push_back(std::move(server));
  }
  return VpnCatalogSnapshot(std::move(servers));
}

Json VpnCatalogSnapshot::toJson() const {
  Json list = Json::array();
  for (const auto& server : servers()) list.push_back(server.toJson());
  Json out = Json::object();
  out["servers"] = std::move(list);
  return out;
}

std::string VpnCatalogSnapshot::toText() const { return base::json::writeCompact(toJson()); }

VpnCatalogSnapshot readCachedCatalog(std::string_view text) {
  auto parsed = base::json::parse(text);
  // The parser returns its error instead of throwing, so it is turned into the exception type that
  // the other checks use and callers have one type to catch.
  if (!parsed) throw FormatException(parsed.error().message());
  const Json& root = *parsed;
  if (!root.is_object()) throw FormatException("cached catalog root must be an object");
  requireKeys(root, "catalog");
  return VpnCatalogSnapshot::fromJson(root);
}

}  // namespace clientcore::vpn
