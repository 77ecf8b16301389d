/*
 * Wraps libsodium for random bytes, X25519, SHA-256, Ed25519 and base64, with a hand-written bulk
 * base64 encoder and a hex encoder beside it. Functions that call the library first go through a
 * one-time initialisation, and the streaming hash does so in its constructor. The strict decoders
 * check length or padding characters themselves, then share one helper that insists on the whole
 * text being consumed.
 */
#include "base/crypto/crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace base::crypto {
namespace {

Result<Bytes> decode(std::string_view text, int variant) {
  ensureInitialised();
  // Four characters carry three bytes, and the extra 3 covers an unpadded tail: "-_8" gives 0 + 3
  // = 3 bytes of room for its 2 bytes.
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // No characters are given to ignore, so white space is illegal too. When an end pointer is
  // passed, libsodium can stop early and still report success, hence the comparison with the end
  // of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        variant) != 0 ||
      end != text.data() + text.size()) {
    return Error("illegal base64 data");
  }
  out.resize(len);
  return out;
}

std::string encode(const uint8_t* data, size_t n, int variant) {
  ensureInitialised();
  // The length from libsodium counts the NUL, so zero bytes give 1 here and an empty string after
  // the resize.
  std::string out(sodium_base64_encoded_len(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

void ensureInitialised() {
  // The static runs sodium_init once, even with several threads arriving together, and keeps the
  // outcome: after a failure every later call throws as well. A result of 1 means it was already
  // initialised, which is fine.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

Result<Bytes> randomBytes(size_t n) {
  ensureInitialised();
  Bytes out(n);
  randombytes_buf(out.data(), n);
  return out;
}

Result<std::string> randomUuidV4() {
  auto bytes = randomBytes(16);
  if (!bytes.ok()) return bytes.error();
  Bytes& b = *bytes;
  // The low four bits stay random: 0xAB becomes 0x4B, so the third group starts with 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b; 0xFF becomes 0xBF.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  const std::string hex = hexEncode(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

Result<std::array<uint8_t, 32>> x25519BasePoint(const std::array<uint8_t, 32>& scalar) {
  ensureInitialised();
  std::array<uint8_t, 32> pub{};
  if (crypto_scalarmult_curve25519_base(pub.data(), scalar.data()) != 0) {
    return Error("x25519 public key derivation failed");
  }
  return pub;
}

std::string base64Encode(const uint8_t* data, size_t n) {
  return encode(data, n, sodium_base64_VARIANT_ORIGINAL);
}

void base64EncodeAppend(std::string& out, const uint8_t* data, size_t n) {
  // A table look-up per character: several times faster than the constant-time encoder behind
  // base64Encode, which stays for keys; what comes here in bulk is not secret.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = out.size();
  // Sized before p is taken, since growing may move the buffer.
  out.resize(at + base64EncodedSize(n));
  char* p = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= n; i += 3, p += 4) {
    // Three bytes form 24 bits, read as four 6-bit indexes: fb ff 00 gives 62, 63, 60, 0, which is
    // "+/8A".
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
  }
  if (i < n) {
    const bool two = i + 1 < n;
    // One or two bytes are left, and the absent ones count as zero bits. A single 0x41 gives
    // indexes 16 and 16, so "QQ==".
    const uint32_t v = (uint32_t{data[i]} << 16) | (two ? uint32_t{data[i + 1]} << 8 : 0);
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
  }
}

Result<Bytes> base64Decode(std::string_view text) {
  // libsodium accepts a missing padding tail in some builds; the standard form needs it.
  if (text.size() % 4 != 0) return Error("illegal base64 data");
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64UrlEncode(const uint8_t* data, size_t n, bool padded) {
  return encode(data, n,
                padded ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<Bytes> base64UrlDecode(std::string_view text, bool padded) {
  if (padded && text.size() % 4 != 0) return Error("illegal base64 data");
  if (!padded && text.find('=') != std::string_view::npos) return Error("illegal base64 data");
  return decode(text,
                padded ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::array<uint8_t, 32> sha256(std::string_view data) {
  ensureInitialised();
  std::array<uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

// The header reserves 128 opaque bytes for this state; a larger one must stop the build rather
// than overrun them.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);

Sha256Stream::Sha256Stream() {
  ensureInitialised();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

// The state can hold pieces of the hashed input, so it is wiped; sodium_memzero is not optimised
// away as a plain memset could be.
Sha256Stream::~Sha256Stream() { sodium_memzero(state_, sizeof(state_)); }

void Sha256Stream::update(const uint8_t* data, size_t n) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_), data, n);
}

std::array<uint8_t, 32> Sha256Stream::finish() {
  std::array<uint8_t, 32> out{};
  auto* st = reinterpret_cast<crypto_hash_sha256_state*>(state_);
  crypto_hash_sha256_final(st, out.data());
  // The final call leaves the state unusable, so it must be set up again before another update.
  crypto_hash_sha256_init(st);
  return out;
}

std::string hexEncode(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

bool ed25519Verify(const std::array<uint8_t, 32>& publicKey, std::string_view message,
                   const uint8_t* signature64) {
  ensureInitialised();
  // Zero means the signature matches, and every other result is false. signature64 must point to
  // 64 readable bytes, as no length is passed.
  return crypto_sign_verify_detached(signature64,
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), publicKey.data()) == 0;
}

}  // namespace base::crypto
