#pragma once

// Test-only signing of runtime bundles with deterministic test keys. Never used by a program
// that ships: the service's private key is not part of this repository.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsigning {

struct TestKey {
  std::string keyID;
  std::array<uint8_t, 32> publicKey{};
  std::array<uint8_t, 64> secretKey{};
};

// A key pair derived from a seed of 32 copies of seedByte, so fixtures are reproducible.
TestKey testKey(std::string keyID, uint8_t seedByte);

// The public key in base64url without padding, as the signing-keys variable carries it.
std::string publicKeyText(const TestKey& key);

// A signing-keys variable value naming each key.
std::string signingKeysJSON(const std::vector<TestKey>& keys);

// base64url (unpadded) Ed25519 signature over the context line followed by payload.
std::string signatureText(const TestKey& key, std::string_view payload);

// The "authenticity" member's object for payload, with every member as the service writes it.
std::string authenticityObject(const TestKey& key, std::string_view payload);

// bundleObject (the JSON text of one object without "authenticity") with an "authenticity"
// member signing exactly that text appended before its closing brace.
std::string signBundle(std::string_view bundleObject, const TestKey& key);

}  // namespace testsigning
