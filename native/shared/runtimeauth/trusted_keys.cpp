/*
 * Turns key texts into the set in which Verify looks up signers. Each extra source goes through
 * KeysFromJSON and is merged by addKey, then the built-in key is added under the same rule.
 * Refusal is reported as an empty set, so a single bad entry drops the keys gathered before it
 * too.
 */
#include <re2/re2.h>
#include <sodium.h>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "native/shared/runtimeauth/runtimeauth.h"

namespace runtimeauth {
namespace {

constexpr size_t kMaxKeysText = 65536;
// Counted for each source, not for the merged set: a source of 32 keys plus the built-in one gives
// 33.
constexpr size_t kMaxKeys = 32;

// Adds id -> key unless the set already holds id with other bytes, which refuses the whole set.
bool addKey(TrustedKeySet& set, const std::string& id, const PublicKey& key) {
  auto [it, fresh] = set.try_emplace(id, key);
  // Compared over the whole length so the time taken says nothing about where keys differ.
  return fresh || sodium_memcmp(it->second.data(), key.data(), key.size()) == 0;
}

}  // namespace

bool validKeyID(std::string_view text) {
  static const re2::RE2 kKeyIDPattern("^[A-Za-z0-9_-]{1,64}$");
  return re2::RE2::FullMatch(text, kKeyIDPattern);
}

TrustedKeySet KeysFromJSON(std::string_view text) {
  if (text.size() > kMaxKeysText) return {};
  auto parsed = base::json::readValue(text);
  if (!parsed.ok() || !parsed->isObject()) return {};
  if (parsed->members.size() > kMaxKeys) return {};
  TrustedKeySet keys;
  for (const auto& [id, value] : parsed->members) {
    if (!value.isString() || !validKeyID(id)) return {};
    auto bytes = base::crypto::base64UrlDecode(value.text, /*padded=*/false);
    if (!bytes.ok() || bytes->size() != PublicKey{}.size()) return {};
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys[id] = key;
  }
  return keys;
}

TrustedKeySet TrustedKeysFromSources(std::string_view builtInKeyID, std::string_view builtInKey,
                                     const std::vector<std::string>& extraSources) {
  TrustedKeySet set;
  for (const auto& source : extraSources) {
    if (base::text::trimSpace(source).empty()) continue;
    TrustedKeySet keys = KeysFromJSON(source);
    // A source that isn't blank must yield a key, so "{}" refuses everything while a blank source
    // is merely skipped.
    if (keys.empty()) return {};
    for (const auto& [id, key] : keys) {
      if (!addKey(set, id, key)) return {};
    }
  }
  // Both empty means no built-in key is wanted; one alone goes on to the checks below and fails
  // them.
  if (!builtInKeyID.empty() || !builtInKey.empty()) {
    if (!validKeyID(builtInKeyID)) return {};
    // Standard base64 with padding, unlike the base64url of the extra sources.
    auto bytes = base::crypto::base64Decode(builtInKey);
    if (!bytes.ok() || bytes->size() != PublicKey{}.size()) return {};
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!addKey(set, std::string(builtInKeyID), key)) return {};
  }
  return set;
}

TrustedKeySet daemonTrustedKeys(std::string_view signingKeysEnvValue) {
  return TrustedKeysFromSources(kBuiltInKeyID, kBuiltInKey,
                                {std::string(kBuildSigningKeys), std::string(signingKeysEnvValue)});
}

}  // namespace runtimeauth
