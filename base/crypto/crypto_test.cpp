/*
 * Checks the crypto wrappers against published vectors, and against each other where two routes
 * must agree. Appended base64 is compared with the one-call encoder, and the streamed hash with
 * the one-shot one. The strict decoders are also given malformed texts that they must refuse.
 */
#include "base/crypto/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace base::crypto {
namespace {

// Needs 64 hex digits, two for each byte; digits past those are ignored.
std::array<uint8_t, 32> fromHex(std::string_view hex) {
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(i * 2, 2)), nullptr, 16));
  }
  return out;
}

TEST(RandomUuid, VersionFourInCanonicalLowerCaseForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto uuid = randomUuidV4();
    ASSERT_TRUE(uuid.ok());
    const std::string& u = *uuid;
    SCOPED_TRACE(u);
    ASSERT_EQ(u.size(), 36u);
    for (size_t at = 0; at < u.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(u[at], '-');
      } else {
        EXPECT_TRUE((u[at] >= '0' && u[at] <= '9') || (u[at] >= 'a' && u[at] <= 'f'));
      }
    }
    // Index 14 is the first digit of the third group: 8 + 1 + 4 + 1.
    EXPECT_EQ(u[14], '4');
    // The first digit of the fourth group, limited to four values by the two fixed variant bits.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(X25519, MatchesRfc7748Vector) {
  // Alice's key pair from RFC 7748 section 6.1.
  auto pub =
      x25519BasePoint(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(hexEncode(pub->data(), 32),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(Base64, StrictStandardDecoding) {
  const Bytes data = {0xfb, 0xff, 0x00, 0x41};
  const std::string text = base64Encode(data);
  // One whole triple gives "+/8A", and the single byte left over gives "QQ==".
  EXPECT_EQ(text, "+/8AQQ==");
  auto back = base64Decode(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
  // In order: padding missing, trailing newline, URL alphabet, leading space, inner space. Only
  // the third has a length divisible by four, so it alone gets past the length check and tests the
  // decoder itself.
  for (const char* bad : {"+/8AQQ", "+/8AQQ==\n", "-_8AQQ==", " +/8AQQ==", "+/8A QQ=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad).ok());
  }
}

// Encoding appended in parts of whole triples gives the text of the whole, in a string whose
// capacity was reserved for exactly that text.
TEST(Base64, AppendedPartsMakeTheWholeText) {
  for (size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 100}) {
    // Multiples of three, so that padding can arise only in the last part. For 100 bytes in parts
    // of 99, 132 + 4 characters equal the 136 of the whole.
    for (size_t part : {3, 6, 99}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in parts of " + std::to_string(part));
      Bytes data(size);
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
      std::string out = "head:";
      out.reserve(out.size() + base64EncodedSize(size));
      const size_t capacity = out.capacity();
      for (size_t at = 0; at < size; at += part) {
        base64EncodeAppend(out, data.data() + at, std::min(part, size - at));
      }
      EXPECT_EQ(out, "head:" + base64Encode(data));
      // An unchanged capacity shows that no append outgrew the reserved size.
      EXPECT_EQ(out.capacity(), capacity);
    }
  }
}

TEST(Base64Url, PaddingIsRequiredOrRefusedAsAsked) {
  const Bytes data = {0xfb, 0xff};
  // Two bytes are 16 bits, so three characters and one '='. They begin with indexes 62 and 63,
  // where the URL alphabet differs from the standard one.
  EXPECT_EQ(base64UrlEncode(data.data(), 2, true), "-_8=");
  EXPECT_EQ(base64UrlEncode(data.data(), 2, false), "-_8");
  EXPECT_TRUE(base64UrlDecode("-_8=", true).ok());
  EXPECT_FALSE(base64UrlDecode("-_8", true).ok());
  EXPECT_TRUE(base64UrlDecode("-_8", false).ok());
  EXPECT_FALSE(base64UrlDecode("-_8=", false).ok());
  // The length is right here, so it is the alphabet that must cause the refusal.
  EXPECT_FALSE(base64UrlDecode("+/8=", true).ok());
}

TEST(Sha256, KnownDigest) {
  auto d = sha256("abc");
  EXPECT_EQ(hexEncode(d.data(), d.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Stream, UnevenPiecesGiveTheOneShotDigest) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>((i * 131) & 0xFF);
  // Pieces that straddle the 64-byte block edge in every way, and an empty one in between.
  const std::vector<size_t> sizes = {0, 1, 63, 64, 65, 127, 0, 1000, 3};
  Sha256Stream stream;
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    // The sizes add up to 1323 and are used in rotation; the minimum trims the last piece, here
    // 1000 down to the 711 bytes left. A size of zero cannot stall the loop, because i still moves
    // on.
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    stream.update(std::string_view(data).substr(at, n));
    at += n;
  }
  EXPECT_EQ(stream.finish(), sha256(data));
  // After finishing it starts over: nothing given is the digest of nothing.
  const auto empty = stream.finish();
  // This is the SHA-256 of empty input, so nothing of the first message may linger in the state.
  EXPECT_EQ(hexEncode(empty.data(), empty.size()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace base::crypto
