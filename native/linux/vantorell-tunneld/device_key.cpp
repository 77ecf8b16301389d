/*
 * Keeps one X25519 key pair on disk, with the private file as its only source. A first call
 * generates, clamps and stores the private key, while later calls decode the stored one. Both
 * paths derive the public key afresh and rewrite its file.
 */
#include "device_key.h"

#include <algorithm>

#include "base/crypto/crypto.h"
#include "base/fs/state_file.h"
#include "base/text/text.h"

namespace tunneld {

base::Result<std::array<uint8_t, 32>> curve25519ScalarBaseMult(
    const std::array<uint8_t, 32>& scalar) {
  return base::crypto::x25519BasePoint(scalar);
}

base::Result<AwgKeypair> ensureAwgKeypairInDir(const std::string& dir) {
  if (auto s = base::fs::makeDirs(dir, 0700); !s) return s.error();
  const std::string privPath = dir + "/awg_client_priv.key";
  const std::string pubPath = dir + "/awg_client_pub.key";

  std::array<uint8_t, 32> priv{};
  std::string privText;
  auto read = base::fs::readPrivateStateFile(privPath);
  if (!read.ok()) {
    // Only a missing file leads to a new key; any other read failure stops here, so an existing
    // key is not replaced.
    if (!read.error().isNotFound()) return base::Error("awg_device_key_unreadable");
    auto random = base::crypto::randomBytes(32);
    if (!random.ok()) return random.error();
    std::copy(random->begin(), random->end(), priv.begin());
    // X25519 clamping: a first byte 0xFF becomes 0xF8, a last byte 0xFF becomes 0x7F and 0x00
    // becomes 0x40.
    priv[0] &= 248;
    priv[31] &= 127;
    priv[31] |= 64;
    privText = base::crypto::base64Encode(priv);
    auto pub = curve25519ScalarBaseMult(priv);
    if (!pub.ok()) return pub.error();
    // The private key goes first: if the public write then fails, the next call rebuilds that file
    // from it.
    if (auto s = base::fs::writePrivateStateFile(privPath, privText + "\n"); !s) return s.error();
    const std::string pubText = base::crypto::base64Encode(*pub);
    if (auto s = base::fs::writePrivateStateFile(pubPath, pubText + "\n"); !s) return s.error();
    return AwgKeypair{privText, pubText};
  }

  privText = std::string(base::text::trimSpace(*read));
  auto decoded = base::crypto::base64Decode(privText);
  if (!decoded.ok() || decoded->size() != 32) return base::Error("awg_device_key_invalid");
  std::copy(decoded->begin(), decoded->end(), priv.begin());
  auto pub = curve25519ScalarBaseMult(priv);
  if (!pub.ok()) return pub.error();
  const std::string pubText = base::crypto::base64Encode(*pub);
  if (auto s = base::fs::writePrivateStateFile(pubPath, pubText + "\n"); !s) return s.error();
  return AwgKeypair{privText, pubText};
}

}  // namespace tunneld
