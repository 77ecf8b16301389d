#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tunneld {

struct AwgKeypair {
  std::string privateKey;  // standard base64, no newline
  std::string publicKey;
};

// X25519 of RFC 7748 with the base point u = 9.
base::Result<std::array<uint8_t, 32>> curve25519ScalarBaseMult(
    const std::array<uint8_t, 32>& scalar);

// Loads the device key pair from dir, creating it once when missing; the public file is written
// again from the private key on every call.
base::Result<AwgKeypair> ensureAwgKeypairInDir(const std::string& dir);

}  // namespace tunneld
