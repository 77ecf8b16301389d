/*
 * Keeps runtime bundles as text inside one vault entry, a JSON object with a schema, the latest
 * bundle and a map of entries keyed by server and protocol, with and without the routing mode.
 * Storing checks the bundle, then rewrites the object without its expired entries. Reading
 * collects candidates from the most exact key to the loosest and returns the first whose own
 * content matches the request. The public methods put this work on a serial queue, because each
 * job reads the entry, awaits and may write it back. Failures end as false, as no bundle or in
 * silence.
 */
#include "client/src/features/vpn/application/runtime_bundle_cache.h"

#include <vector>

#include "base/async/errors.h"
#include "base/text/text.h"

namespace clientcore::vpn {

using base::async::Future;
using base::json::Json;
using secure_storage::SecureVault;

Json _runtimeObjectFromRoot(const Json& root) {
  if (!root.is_object()) return root;
  // "payload" is tried before "bundle", and a member that is not an object is passed over, so a
  // text under "payload" still lets an object under "bundle" be used.
  for (const char* key : {"payload", "bundle"}) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_object()) continue;
    Json copy = *it;
    auto schema = root.find("schema");
    // The schema is inherited only when it is a text that is not blank and the inner object has
    // none. For example, {"schema":"s","bundle":{"a":1}} gives {"a":1,"schema":"s"}, while an
    // inner schema is left as it is.
    if (schema != root.end() && schema->is_string() &&
        !base::text::trimSpace(schema->get<std::string>()).empty() && !copy.contains("schema")) {
      copy["schema"] = *schema;
    }
    return copy;
  }
  return root;
}

base::json::Value toLiteralValue(const Json& json) {
  // The two trees are different types, so the value passes through its text form and is read again
  // by the literal reader.
  auto value = base::json::readValue(json.dump());
  if (!value.ok()) throw base::async::FormatException("Runtime config must be a JSON object");
  return std::move(*value);
}

Json fromLiteralValue(const base::json::Value& value) {
  return Json::parse(base::json::writeLiteral(value));
}

runtime::RuntimeConfig runtimeConfigFromObject(const Json& runtimeObject) {
  return runtime::RuntimeConfig::fromJson(toLiteralValue(runtimeObject));
}

runtime::RuntimeConfig _runtimeConfigFromBundleJson(std::string_view bundleText) {
  // Parsing without exceptions marks bad text as discarded, so broken JSON and a valid non-object
  // such as [1] end in the same FormatException.
  Json root = Json::parse(bundleText, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    throw base::async::FormatException("Runtime config must be a JSON object");
  }
  return runtimeConfigFromObject(_runtimeObjectFromRoot(root));
}

bool isSignedRuntimeBundle(const Json& root) {
  if (!root.is_object()) return false;
  auto it = root.find("authenticity");
  return it != root.end() && it->is_object();
}

namespace {

std::string shortKey(const std::string& serverId, const std::string& protocol) {
  return serverId + "|" + protocol;
}

std::string fullKey(const std::string& serverId, const std::string& protocol,
                    runtime::RoutingMode mode) {
  return shortKey(serverId, protocol) + "|" + std::string(runtime::wireName(mode));
}

bool isXhttp(const runtime::RuntimeConfig& config) {
  return config.xray && config.xray->transport.network == "xhttp";
}

// Turns every failure of the strict reader into "none", so one damaged text is skipped instead of
// ending the whole cache operation.
std::optional<runtime::RuntimeConfig> readConfig(std::string_view text) {
  try {
    return _runtimeConfigFromBundleJson(text);
  } catch (...) {
    return std::nullopt;
  }
}

bool blank(std::string_view text) { return base::text::trimSpace(text).empty(); }

// The text members of a stored cache object's "entries", in stored order.
std::vector<std::pair<std::string, std::string>> textEntries(const Json& stored) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!stored.is_object()) return out;
  auto entries = stored.find("entries");
  if (entries == stored.end() || !entries->is_object()) return out;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    // Members that are not text are left out here, and so they disappear from the vault at the
    // next rewrite.
    if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

// Text that cannot be read counts as expired, which lets eviction and storing clear damaged
// entries as well as old ones.
bool unexpired(std::string_view text, base::time::UtcMicros now) {
  auto config = readConfig(text);
  return config && !config->isExpired(now);
}

Json cacheObject(const std::optional<std::string>& latest,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
  Json out = Json::object();
  out["schema"] = kRuntimeBundleCacheSchema;
  if (latest) out["latest"] = *latest;
  Json map = Json::object();
  for (const auto& [k, v] : entries) map[k] = v;
  out["entries"] = std::move(map);
  return out;
}

Future<void> evictExpiredNow(std::shared_ptr<SecureVault> vault, base::time::UtcMicros now) {
  try {
    std::optional<std::string> text = co_await vault->read(kRuntimeBundleCacheKey);
    if (!text || blank(*text)) co_return;
    Json stored = Json::parse(*text, nullptr, false);
    // Anything without an "entries" object is removed whole, including text that is not JSON. A
    // missing or blank entry was already left alone above.
    if (stored.is_discarded() || !stored.is_object() || !stored.contains("entries") ||
        !stored["entries"].is_object()) {
      co_await vault->remove(kRuntimeBundleCacheKey);
      co_return;
    }
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& entry : textEntries(stored)) {
      if (unexpired(entry.second, now)) kept.push_back(std::move(entry));
    }
    if (kept.empty()) {
      co_await vault->remove(kRuntimeBundleCacheKey);
      co_return;
    }
    // The last kept entry stands in as "latest" unless the stored "latest" is itself still
    // unexpired. With entries A (expired) and B (valid) and "latest" holding A, the rewritten
    // object has B in both places.
    std::optional<std::string> latest = kept.back().second;
    auto it = stored.find("latest");
    if (it != stored.end() && it->is_string() && unexpired(it->get<std::string>(), now)) {
      latest = it->get<std::string>();
    }
    co_await vault->write(kRuntimeBundleCacheKey, cacheObject(latest, kept).dump());
  } catch (...) {
  }
}

// Judges the content against the protocol asked for: Xray Reality needs its section with a server
// name, AmneziaWG needs at least one address. Whether the bundle's own server and protocol equal
// the requested ones is checked on reading, in readNow().
bool usableForCache(const runtime::RuntimeConfig& c, runtime::TunnelProtocol protocol,
                    base::time::UtcMicros now) {
  if (isXhttp(c) || c.isExpired(now)) return false;
  if (blank(c.server.serverId) || blank(c.server.host) || c.server.port <= 0) return false;
  if (protocol == runtime::TunnelProtocol::xrayReality && (!c.xray || blank(c.xray->serverName))) {
    return false;
  }
  if (protocol == runtime::TunnelProtocol::amneziawg && (!c.awg || c.awg->addresses.empty())) {
    return false;
  }
  return true;
}

// The texts are taken by value because the coroutine goes on after its first suspension, when the
// caller's arguments may be gone.
Future<bool> storeNow(std::shared_ptr<SecureVault> vault, base::time::UtcMicros now,
                      std::string text, std::string protocol, runtime::RoutingMode mode,
                      std::string serverId) {
  // Only the blank space around the text is cut; the inside is stored as it came, not written out
  // again from the parsed config.
  text = std::string(base::text::trimSpace(text));
  if (text.empty()) co_return false;
  auto config = readConfig(text);
  if (!config) co_return false;
  runtime::TunnelProtocol asked;
  // An unknown protocol name makes the conversion throw, which here means the bundle is not
  // stored.
  try {
    asked = runtime::tunnelProtocolFromWire(protocol);
  } catch (...) {
    co_return false;
  }
  if (!usableForCache(*config, asked, now)) co_return false;
  try {
    std::optional<std::string> previous = co_await vault->read(kRuntimeBundleCacheKey);
    std::vector<std::pair<std::string, std::string>> entries;
    if (previous) {
      // A previous entry that is not JSON, or has no "entries" object, contributes nothing and is
      // overwritten by the write below.
      Json stored = Json::parse(*previous, nullptr, false);
      if (!stored.is_discarded()) {
        // Expired bundles leave here too, so the entry does not grow with stale ones.
        for (auto& entry : textEntries(stored)) {
          if (unexpired(entry.second, now)) entries.push_back(std::move(entry));
        }
      }
    }
    // Replaces the text in place when the key exists, else appends it, so a key appears once and
    // keeps its position.
    auto put = [&entries, &text](const std::string& key) {
      for (auto& entry : entries) {
        if (entry.first == key) {
          entry.second = text;
          return;
        }
      }
      entries.emplace_back(key, text);
    };
    // The short key is overwritten whatever the mode, so it holds the newest bundle for that
    // server and protocol. Storing a full-tunnel bundle and then a smart-tunnel one for the same
    // pair leaves three entries, with the smart-tunnel text under the short key.
    put(fullKey(serverId, protocol, mode));
    put(shortKey(serverId, protocol));
    co_await vault->write(kRuntimeBundleCacheKey, cacheObject(text, entries).dump());
    co_return true;
  } catch (...) {
    co_return false;
  }
}

// Recognises an entry that is itself a bundle, by the runtime config schema at its root or by a
// wrapped "bundle" or "payload" object.
bool isOlderBundleDocument(const Json& root) {
  if (!root.is_object()) return false;
  auto schema = root.find("schema");
  if (schema != root.end() && schema->is_string() &&
      schema->get<std::string>() == runtime::RuntimeConfig::kSchema) {
    return true;
  }
  for (const char* key : {"bundle", "payload"}) {
    auto it = root.find(key);
    if (it != root.end() && it->is_object()) return true;
  }
  return false;
}

Future<std::optional<std::string>> readNow(std::shared_ptr<SecureVault> vault,
                                           base::time::UtcMicros now, std::string protocol,
                                           std::string serverId,
                                           std::optional<runtime::RoutingMode> mode) {
  try {
    std::optional<std::string> text = co_await vault->read(kRuntimeBundleCacheKey);
    if (!text || blank(*text)) co_return std::nullopt;
    Json stored = Json::parse(*text, nullptr, false);
    std::vector<std::string> candidates;
    auto addText = [&candidates](const Json* value) {
      if (value != nullptr && value->is_string() && !blank(value->get<std::string>())) {
        candidates.push_back(value->get<std::string>());
      }
    };
    if (!stored.is_discarded() && stored.is_object()) {
      // These pointers refer into the parsed document, which stays alive and unchanged while the
      // candidates are copied out.
      const Json* entries = stored.contains("entries") && stored["entries"].is_object()
                                ? &stored["entries"]
                                : nullptr;
      auto entryAt = [entries](const std::string& key) -> const Json* {
        if (entries == nullptr) return nullptr;
        auto it = entries->find(key);
        return it == entries->end() ? nullptr : &*it;
      };
      // The order sets the preference: exact mode, short key, "latest", then the whole text when
      // the entry is itself a bundle. Without a mode the search begins at the short key.
      if (mode) addText(entryAt(fullKey(serverId, protocol, *mode)));
      addText(entryAt(shortKey(serverId, protocol)));
      addText(stored.contains("latest") ? &stored["latest"] : nullptr);
      if (isOlderBundleDocument(stored)) candidates.push_back(*text);
    }
    bool sawExpired = false;
    for (const std::string& candidate : candidates) {
      auto config = readConfig(candidate);
      if (!config || isXhttp(*config)) continue;
      if (config->isExpired(now)) {
        // Expiry is only noted here, because a later candidate may still be valid; in that case it
        // is returned and no eviction takes place.
        sawExpired = true;
        continue;
      }
      // A key is not proof of a match, since "latest" may belong to another server and the short
      // key to another mode. The bundle's own protocol, server and mode decide.
      if (runtime::wireName(config->protocol) == protocol && config->server.serverId == serverId &&
          !blank(config->server.host) && config->server.port > 0 &&
          (!mode || config->routing.mode == *mode)) {
        co_return candidate;
      }
    }
    // Called directly and not through the queue: this code already runs as a queued job, and a job
    // waiting for one queued behind it would never finish.
    if (sawExpired) co_await evictExpiredNow(vault, now);
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace

Future<bool> RuntimeBundleCache::store(std::string bundleText, std::string protocol,
                                       runtime::RoutingMode routingMode, std::string serverId) {
  auto vault = vault_;
  auto now = now_;
  // The job holds copies of the vault pointer and the clock, so it does not use the cache object
  // itself. The clock is read when the job gets its turn, so time spent waiting in the queue
  // counts towards expiry.
  return queue_.enqueue<bool>(
      [=] { return storeNow(vault, now(), bundleText, protocol, routingMode, serverId); });
}

Future<std::optional<std::string>> RuntimeBundleCache::readValid(
    std::string protocol, std::string serverId, std::optional<runtime::RoutingMode> routingMode) {
  auto vault = vault_;
  auto now = now_;
  return queue_.enqueue<std::optional<std::string>>(
      [=] { return readNow(vault, now(), protocol, serverId, routingMode); });
}

Future<void> RuntimeBundleCache::evictExpired(base::time::UtcMicros now) {
  auto vault = vault_;
  // Unlike the other two jobs, this one judges expiry by the caller's time, fixed at the moment of
  // the call.
  return queue_.enqueue<void>([=] { return evictExpiredNow(vault, now); });
}

}  // namespace clientcore::vpn
