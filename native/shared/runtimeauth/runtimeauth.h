#pragma once

// Decides whether a managed runtime bundle was issued by the service and left unchanged since:
// the service signs the bundle's content with Ed25519 and places the signature and the signed
// copy of the content in the bundle's member "authenticity".

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/tokens.h"

namespace runtimeauth {

using PublicKey = std::array<uint8_t, 32>;

// Key id -> Ed25519 public key. Built once at daemon start and only read afterwards.
using TrustedKeySet = std::map<std::string, PublicKey, std::less<>>;

// The service's signing key. Only the public half exists anywhere in this repository.
inline constexpr std::string_view kBuiltInKeyID = "vantorell-rt-2026a";
inline constexpr std::string_view kBuiltInKey = "I+2N4fq5uUw0AjAN0MFchgfcHzENabRDCZIROABM3l4=";

// Extra keys fixed when the daemon is built; none in this build.
inline constexpr std::string_view kBuildSigningKeys = "";

// Environment variable the daemon reads once at start for extra trusted keys.
inline constexpr std::string_view kSigningKeysEnv = "VANTORELL_RUNTIME_SIGNING_KEYS";

// Put in front of the payload before signing, so that a signature made by the same key for any
// other purpose never verifies as a bundle signature. 28 bytes, the last one a line feed.
inline constexpr std::string_view kContextLine = "vantorell-runtime-bundle-v1\n";
static_assert(kContextLine.size() == 28 && kContextLine.back() == '\n');
static_assert(kBuiltInKeyID.size() == 18 && kBuiltInKey.size() == 44);

inline constexpr std::string_view kVerifyFailed =
    "runtime bundle authenticity signature is missing or invalid";

// Whether text is a key id: 1 to 64 of A-Z, a-z, 0-9, "_" and "-".
bool validKeyID(std::string_view text);

// Builds the trusted set from the extra sources (in order) and the built-in key. Any refused
// input yields the empty set, so a misconfigured daemon trusts nothing rather than too much.
TrustedKeySet TrustedKeysFromSources(std::string_view builtInKeyID, std::string_view builtInKey,
                                     const std::vector<std::string>& extraSources);

// The daemon's set: the built-in key, the build's extra keys, then the signing-keys variable's
// value as read at start (empty when unset).
TrustedKeySet daemonTrustedKeys(std::string_view signingKeysEnvValue);

// Reads a JSON object of key id -> base64url (unpadded) 32-byte key; the empty set on any
// refusal.
TrustedKeySet KeysFromJSON(std::string_view text);

// Checks the bundle's signature and that the signed content equals the bundle's own content.
// Every failure carries the one message kVerifyFailed.
base::Status Verify(std::string_view bundleText, const TrustedKeySet& keys);

// One JSON object followed only by white space; numbers keep their literal text and a repeated
// member name keeps its last value, exactly as bundle decoding does.
base::Result<base::json::Value> runtimeAuthenticityObject(std::string_view text);

}  // namespace runtimeauth
