/*
 * Makes reproducible Ed25519 keys and signs bundle text with them. signBundle is the outer step:
 * it calls authenticityObject, which embeds the payload in base64url and gets the signature over
 * it from signatureText. JSON is joined as plain text rather than through a serializer, so the
 * signed bytes stay exactly those given, and a key ID must need no JSON escaping.
 */
#include "tests/tools/runtime_signing.h"

#include <sodium.h>

#include <stdexcept>

#include "base/crypto/crypto.h"
#include "native/shared/runtimeauth/runtimeauth.h"

namespace testsigning {

TestKey testKey(std::string keyID, uint8_t seedByte) {
  base::crypto::ensureInitialised();
  TestKey key;
  key.keyID = std::move(keyID);
  std::array<uint8_t, 32> seed{};
  seed.fill(seedByte);
  crypto_sign_seed_keypair(key.publicKey.data(), key.secretKey.data(), seed.data());
  return key;
}

std::string publicKeyText(const TestKey& key) {
  return base::crypto::base64UrlEncode(key.publicKey.data(), key.publicKey.size(), false);
}

std::string signingKeysJSON(const std::vector<TestKey>& keys) {
  std::string out = "{";
  for (const auto& key : keys) {
    // A length above 1 means an entry already follows the opening brace, so the first key gets no
    // comma.
    if (out.size() > 1) out += ",";
    out += "\"" + key.keyID + "\":\"" + publicKeyText(key) + "\"";
  }
  return out + "}";
}

std::string signatureText(const TestKey& key, std::string_view payload) {
  // The context line is part of the signed message but not of the payload that authenticityObject
  // embeds, so a verifier has to put the same line in front again.
  std::string message(runtimeauth::kContextLine);
  message.append(payload);
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()),
                       message.size(), key.secretKey.data());
  return base::crypto::base64UrlEncode(sig.data(), sig.size(), false);
}

std::string authenticityObject(const TestKey& key, std::string_view payload) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  return "{\"alg\":\"Ed25519\",\"key_id\":\"" + key.keyID + "\",\"signed_payload\":\"" +
         base::crypto::base64UrlEncode(bytes, payload.size(), false) + "\",\"value\":\"" +
         signatureText(key, payload) + "\"}";
}

std::string signBundle(std::string_view bundleObject, const TestKey& key) {
  const size_t close = bundleObject.find_last_of('}');
  if (close == std::string_view::npos) throw std::invalid_argument("bundle is not an object");
  // The last non-blank character before the closing brace decides the comma: {"a":1} ends in 1 and
  // needs one, while { } ends in the opening brace and must not get one.
  const size_t last = bundleObject.find_last_not_of(" \t\r\n", close - 1);
  const bool empty = last == std::string_view::npos || bundleObject[last] == '{';
  std::string out(bundleObject.substr(0, close));
  out += empty ? "" : ",";
  out += "\"authenticity\":" + authenticityObject(key, bundleObject) + "}";
  out.append(bundleObject.substr(close + 1));
  return out;
}

}  // namespace testsigning
