/*
 * Reads a catalog answer into typed servers. The response reader bounds the list and hands each
 * entry to the server reader, which pulls its fields through the small helpers. A failed check
 * throws FormatException out of the whole read, so one bad server rejects the answer instead of
 * being skipped. Text limits count UTF-16 units of the trimmed text, not bytes.
 */
#include "client/src/core/network/client_catalog.h"

#include <set>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {

using base::async::FormatException;
using base::json::Json;

namespace {

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<std::string> _normalizeOptionalSingleLineValue(
    const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed(base::text::trimSpace(*value));
  size_t units = text::utf16Length(trimmed);
  if (units < 1 || units > 512 || hasLineBreak(trimmed)) return std::nullopt;
  return trimmed;
}

// A value of the wrong type is reported like a missing one, as "<key> is required". allowEmpty
// admits blank text only; the key must still be present and hold a string.
std::string _readCatalogString(const Json& object, std::string_view key,
                               CatalogStringOptions options) {
  const Json* v = _memberOf(object, key);
  if (v == nullptr || !v->is_string()) throw FormatException(std::string(key) + " is required");
  const std::string& raw = v->get_ref<const std::string&>();
  std::string trimmed(base::text::trimSpace(raw));
  if (trimmed.empty() && !options.allowEmpty) {
    throw FormatException(std::string(key) + " is required");
  }
  // Length is measured on the trimmed text but line breaks are sought in the raw text, so a break
  // at either end is refused even where trimming would drop it.
  if (text::utf16Length(trimmed) > options.maxLength || hasLineBreak(raw)) {
    throw FormatException(std::string(key) + " contains an invalid value");
  }
  return trimmed;
}

std::vector<std::string> _readStringList(const Json& object) {
  const Json* v = _memberOf(object, "protocols");
  if (v == nullptr || !v->is_array()) throw FormatException("protocols is required");
  // The count is taken before duplicates are dropped: eight copies of one token pass and yield one
  // entry, nine fail.
  if (v->empty() || v->size() > 8) throw FormatException("protocols must contain 1..8 items");
  std::vector<std::string> out;
  for (const auto& entry : *v) {
    if (!entry.is_string()) throw FormatException("protocols must contain strings");
    std::string token =
        base::text::asciiLower(base::text::trimSpace(entry.get_ref<const std::string&>()));
    if (token.empty() || text::utf16Length(token) > 64 || hasLineBreak(token)) {
      throw FormatException("protocols contains an invalid value");
    }
    // Tokens are compared after lower-casing and the first position is kept, so "B", "a", "b"
    // becomes "b", "a".
    if (std::find(out.begin(), out.end(), token) == out.end()) out.push_back(std::move(token));
  }
  return out;
}

std::vector<std::pair<std::string, bool>> _readBoolMap(const Json& object) {
  std::vector<std::pair<std::string, bool>> out;
  const Json* v = _memberOf(object, "capabilities");
  // Unlike protocols, this field is optional: absent or null gives an empty list, and only another
  // non-object type is an error.
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_object()) throw FormatException("capabilities must be an object");
  for (const auto& [rawKey, value] : v->items()) {
    std::string key = base::text::asciiLower(base::text::trimSpace(rawKey));
    if (key.empty() || text::utf16Length(key) > 64 || hasLineBreak(key)) {
      throw FormatException("capabilities contains an invalid key");
    }
    if (!value.is_boolean()) throw FormatException("capabilities contains non-boolean values");
    // Distinct raw keys such as "X" and "x" can become one key here. The one visited later sets
    // the value, while the entry keeps its first place.
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
    if (same != out.end()) {
      same->second = value.get<bool>();
    } else {
      out.emplace_back(std::move(key), value.get<bool>());
    }
  }
  return out;
}

std::optional<std::string> _readOptionalSingleLineStringAny(const Json& object) {
  if (auto health = _readOptionalSingleLineString(object, "health_status", 64)) return health;
  return _readOptionalSingleLineString(object, "status", 64);
}

ClientCatalogServer ClientCatalogServer::fromJson(const Json& json) {
  ClientCatalogServer out;
  // Protocols are read before the id, so an entry with both wrong reports the protocols.
  out.protocols = _readStringList(json);
  out.id = _readCatalogString(json, "id");
  out.displayName = _readCatalogString(json, "display_name");
  out.countryCode = _readCatalogString(json, "country_code", {.maxLength = 16});
  // Only ASCII letters are raised, "de" to "DE"; nothing checks that the code has two letters.
  for (char& c : out.countryCode) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  out.city = _readCatalogString(json, "city", {.allowEmpty = true});
  out.latencyHintMs = _readOptionalRangedInt(json, "latency_hint_ms", 600000, 0);
  out.loadPercent = _readOptionalRangedInt(json, "load_percent", 100, 0);
  out.availableSlots = _readOptionalRangedInt(json, "available_slots", 1000000, 0);
  out.capacityRemainingPercent = _readOptionalRangedInt(json, "capacity_remaining_percent", 100, 0);
  out.healthStatus = _readOptionalSingleLineStringAny(json);
  out.recommendedProtocol = _readOptionalSingleLineString(json, "recommended_protocol", 64);
  out.capabilities = _readBoolMap(json);
  return out;
}

ClientCatalogResponse ClientCatalogResponse::fromJson(
    const Json& json, const std::optional<std::string>& headerEtag) {
  const Json* servers = _memberOf(json, "servers");
  if (servers == nullptr || !servers->is_array()) throw FormatException("servers is required");
  // Checked before the reserve and before any entry is read, so an oversized list costs no
  // parsing.
  if (servers->size() > kMaxCatalogServers) {
    throw FormatException("servers exceeds maximum catalog size");
  }
  ClientCatalogResponse out;
  std::set<std::string> seen;
  out.servers.reserve(servers->size());
  for (const auto& entry : *servers) {
    if (!entry.is_object()) throw FormatException("servers must contain JSON objects");
    auto server = ClientCatalogServer::fromJson(_readObjectMap(entry, "server"));
    // Ids are compared as the server reader returns them, trimmed but with case kept: "a1" and
    // "A1" are two servers.
    if (!seen.insert(server.id).second) {
      throw FormatException("duplicate catalog server id: " + server.id);
    }
    out.servers.push_back(std::move(server));
  }
  out.etag = headerEtag ? headerEtag : _readOptionalSingleLineString(json, "etag", 512);
  _parseDateTime(_memberOf(json, "updated_at"));
  out.statusCode = 200;
  return out;
}

}  // namespace clientcore::network
