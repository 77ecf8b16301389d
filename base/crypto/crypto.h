#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::crypto {

using Bytes = std::vector<uint8_t>;

// Makes libsodium ready; safe to call more than once. Every function below calls it.
void ensureInitialised();

// Bytes from the system's secure random source.
Result<Bytes> randomBytes(size_t n);

// A random (version 4) UUID from the secure random source, lower case 8-4-4-4-12.
Result<std::string> randomUuidV4();

// X25519 of RFC 7748 with the base point u = 9. Fails for a scalar whose result is all zeros.
Result<std::array<uint8_t, 32>> x25519BasePoint(const std::array<uint8_t, 32>& scalar);

// Standard base64 with padding.
std::string base64Encode(const uint8_t* data, size_t n);
// The same text appended to out, for bulk data that is not secret (it is not constant-time).
// Bytes given in parts whose sizes (all but the last) are multiples of three encode to the text
// of the whole, so a large input can be encoded piece by piece.
void base64EncodeAppend(std::string& out, const uint8_t* data, size_t n);
// How many characters base64Encode gives for n bytes.
constexpr size_t base64EncodedSize(size_t n) { return (n + 2) / 3 * 4; }
inline std::string base64Encode(const Bytes& b) { return base64Encode(b.data(), b.size()); }
template <size_t N>
std::string base64Encode(const std::array<uint8_t, N>& b) {
  return base64Encode(b.data(), N);
}

// Strict standard base64 with padding: no characters outside the alphabet, no white space.
Result<Bytes> base64Decode(std::string_view text);

// base64url, with or without padding.
std::string base64UrlEncode(const uint8_t* data, size_t n, bool padded);
// Strict base64url; padded decides whether padding is required or refused.
Result<Bytes> base64UrlDecode(std::string_view text, bool padded);

std::array<uint8_t, 32> sha256(std::string_view data);

// SHA-256 fed in pieces, for data too large to hold at once (a package streamed to disk).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(const uint8_t* data, size_t n);
  void update(std::string_view data) {
    update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  // The digest of everything given; the stream then starts over empty.
  std::array<uint8_t, 32> finish();

 private:
  // libsodium's state, kept opaque so its header stays out of every includer.
  alignas(16) unsigned char state_[128];
};
std::string hexEncode(const uint8_t* data, size_t n);

bool ed25519Verify(const std::array<uint8_t, 32>& publicKey, std::string_view message,
                   const uint8_t* signature64);

}  // namespace base::crypto
