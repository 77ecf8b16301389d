/*
 * Tests signature checking and the building of trusted key sets on text made in memory. Small
 * builders write bundle content, authenticity objects and key lists, while the testsigning helpers
 * supply keys and signatures; tables then run the texts through Verify, runtimeAuthenticityObject
 * or daemonTrustedKeys. The builders paste their arguments in without escaping, so a fixture
 * string must already be fit for JSON. Two signers run through the tests: key1, which trusted()
 * holds, and key2, which it doesn't.
 */
#include "native/shared/runtimeauth/runtimeauth.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <stdexcept>

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "tests/tools/runtime_signing.h"

namespace runtimeauth {
namespace {

using testsigning::TestKey;

// Made on first use and then shared. Its id, test-key-1, is also spelled out in the hand-written
// cases below and has to stay the same in both.
const TestKey& key1() {
  static const TestKey k = testsigning::testKey("test-key-1", 1);
  return k;
}
const TestKey& key2() {
  static const TestKey k = testsigning::testKey("test-key-2", 2);
  return k;
}

TrustedKeySet trusted() { return daemonTrustedKeys(testsigning::signingKeysJSON({key1()})); }

// The content the service signs; "ratio" is written as the integer 1 on purpose.
const std::string kPayload =
    R"({"schema":"vantorell.runtime.v1","server_id":"srv-1","endpoint_port":443,"ratio":1,)"
    R"("tags":["a","b"],"dns":{"servers":["10.0.0.1"],"filtering":null},"empty":{}})";

// Puts the member in just before the last "}", which must close the top-level object. Content
// needs at least one member, since a comma is written first and "{}" would become invalid JSON.
// White space after the brace stays where it is.
std::string bundleWith(std::string_view content, std::string_view authenticity) {
  const size_t close = content.find_last_of('}');
  return std::string(content.substr(0, close)) + ",\"authenticity\":" + std::string(authenticity) +
         std::string(content.substr(close));
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  // Throwing keeps a case honest: if kPayload were edited and the text no longer found, an
  // unaltered bundle would be tested in place of the altered one.
  if (at == std::string::npos) throw std::invalid_argument("fixture text not found");
  return text.replace(at, from.size(), to);
}

// The signature is good for payload whatever content says, so a refusal comes from comparing the
// two.
std::string signedWith(std::string_view content, std::string_view payload) {
  return bundleWith(content, testsigning::authenticityObject(key1(), payload));
}

std::string authWith(std::string_view alg, std::string_view keyID, std::string_view payloadText,
                     std::string_view value) {
  return "{\"alg\":\"" + std::string(alg) + "\",\"key_id\":\"" + std::string(keyID) +
         "\",\"signed_payload\":\"" + std::string(payloadText) + "\",\"value\":\"" +
         std::string(value) + "\"}";
}

std::string b64url(std::string_view s, bool padded = false) {
  return base::crypto::base64UrlEncode(reinterpret_cast<const uint8_t*>(s.data()), s.size(),
                                       padded);
}

// Sets a padding bit in the last character of unpadded base64url whose length is not a multiple
// of four; the decoded bytes would be the same if the decoder ignored those bits.
std::string withTrailingBits(std::string text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Six bits a character: the 43rd of a 32-byte key holds four bits of data and two zero bits. OR
  // with 1 sets the lowest, so 'A' (index 0) becomes 'B' (index 1). The text must not be empty.
  text.back() = kAlphabet[kAlphabet.find(text.back()) | 1];
  return text;
}

// Accepted forms stand beside near misses of them, so a refusal can be put down to the alteration
// and not to a broken fixture.
TEST(Verify, AcceptsSignedContentAndRefusesEveryAlteration) {
  const std::string sig = testsigning::signatureText(key1(), kPayload);
  const std::string encoded = b64url(kPayload);
  const std::string paddedPayload = kPayload + " ";  // a length that needs "=" padding
  // Were no "=" needed, the padded case would be the same text as the accepted one beside it.
  ASSERT_NE(b64url(paddedPayload, true).find('='), std::string::npos);

  struct Case {
    const char* name;
    std::string bundle;
    bool ok;
  };
  const Case cases[] = {
      {"signed as issued", testsigning::signBundle(kPayload, key1()), true},
      {"trailing white space", testsigning::signBundle(kPayload, key1()) + " \n\t", true},
      {"re-encoded: other order, white space and escapes, authenticity first",
       "{ \"authenticity\" : " + testsigning::authenticityObject(key1(), kPayload) +
           R"(, "empty" : { }, "ratio":1, "tags":[ "a" , "b" ], "server_id":"srv\u002d1",)"
           R"( "dns":{"filtering":null,"servers":["10.0.0.1"]}, "endpoint_port":443,)"
           R"( "schema":"vantorell.runtime.v1" })",
       true},
      {"number written 1.0 where the payload has 1",
       signedWith(replaced(kPayload, R"("ratio":1)", R"("ratio":1.0)"), kPayload), false},
      {"number written 1e0 where the payload has 1",
       signedWith(replaced(kPayload, R"("ratio":1)", R"("ratio":1e0)"), kPayload), false},
      {"string differing only by case", signedWith(replaced(kPayload, "srv-1", "SRV-1"), kPayload),
       false},
      {"array order changed",
       signedWith(replaced(kPayload, R"(["a","b"])", R"(["b","a"])"), kPayload), false},
      {"null where the payload has an empty object",
       signedWith(replaced(kPayload, R"("empty":{})", R"("empty":null)"), kPayload), false},
      {"empty list where the payload has an empty object",
       signedWith(replaced(kPayload, R"("empty":{})", R"("empty":[])"), kPayload), false},
      {"string where the payload has a number",
       signedWith(replaced(kPayload, R"("ratio":1)", R"("ratio":"1")"), kPayload), false},
      {"extra unsigned member",
       signedWith(std::string(R"({"extra":true,)") + kPayload.substr(1), kPayload), false},
      {"member left out of the bundle",
       signedWith(R"({"schema":"vantorell.runtime.v1"})", kPayload), false},
      {"authenticity written out by hand",
       bundleWith(kPayload, authWith("Ed25519", "test-key-1", encoded, sig)), true},
      {"alg in lower case", bundleWith(kPayload, authWith("ed25519", "test-key-1", encoded, sig)),
       false},
      {"alg not a string",
       bundleWith(kPayload, R"({"alg":1,"key_id":"test-key-1","signed_payload":")" + encoded +
                                R"(","value":")" + sig + "\"}"),
       false},
      {"key id not trusted", bundleWith(kPayload, authWith("Ed25519", "test-key-2", encoded, sig)),
       false},
      {"key id with a dot", bundleWith(kPayload, authWith("Ed25519", "test.key", encoded, sig)),
       false},
      {"signed by another key under a trusted id",
       bundleWith(kPayload, authWith("Ed25519", "test-key-1", encoded,
                                     testsigning::signatureText(key2(), kPayload))),
       false},
      {"signed_payload with padding",
       bundleWith(paddedPayload, authWith("Ed25519", "test-key-1", b64url(paddedPayload, true),
                                          testsigning::signatureText(key1(), paddedPayload))),
       false},
      {"signed_payload with non-zero trailing bits",
       bundleWith(paddedPayload,
                  authWith("Ed25519", "test-key-1", withTrailingBits(b64url(paddedPayload)),
                           testsigning::signatureText(key1(), paddedPayload))),
       false},
      {"signed_payload without padding is the accepted form of the same content",
       bundleWith(paddedPayload, authWith("Ed25519", "test-key-1", b64url(paddedPayload),
                                          testsigning::signatureText(key1(), paddedPayload))),
       true},
      {"value of 89 characters",
       bundleWith(kPayload, authWith("Ed25519", "test-key-1", encoded, sig + "A")), false},
      {"value with padding",
       bundleWith(kPayload, authWith("Ed25519", "test-key-1", encoded, sig + "==")), false},
      {"signature cut to 63 bytes",
       bundleWith(kPayload, authWith("Ed25519", "test-key-1", encoded, sig.substr(0, 84))), false},
      {"authenticity not an object", bundleWith(kPayload, "\"" + sig + "\""), false},
      {"authenticity missing", kPayload, false},
      {"second JSON value after the bundle", testsigning::signBundle(kPayload, key1()) + "{}",
       false},
      {"other text after the bundle", testsigning::signBundle(kPayload, key1()) + "x", false},
      {"top level null", "null", false},
      {"empty text", "", false},
  };
  const TrustedKeySet keys = trusted();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status s = Verify(c.bundle, keys);
    EXPECT_EQ(s.ok(), c.ok);
    if (!s.ok()) {
      EXPECT_EQ(s.error().message(), kVerifyFailed);
    }
  }
}

TEST(Verify, SignatureCoversTheContextLine) {
  // A good Ed25519 signature over the bare payload is one made for some other purpose.
  std::array<uint8_t, 64> bare{};
  // Signs without kContextLine in front. The length argument may be null because a detached
  // Ed25519 signature is 64 bytes, the size of bare.
  crypto_sign_detached(bare.data(), nullptr, reinterpret_cast<const uint8_t*>(kPayload.data()),
                       kPayload.size(), key1().secretKey.data());
  const std::string bundle = bundleWith(
      kPayload, authWith("Ed25519", "test-key-1", b64url(kPayload),
                         base::crypto::base64UrlEncode(bare.data(), bare.size(), false)));
  EXPECT_FALSE(Verify(bundle, trusted()).ok());
}

TEST(Verify, PayloadThatCarriesAuthenticityIsRefusedEvenWhenSigned) {
  // The signature over this is good; Verify refuses it for having the member at all, before
  // comparing content.
  const std::string payload = R"({"schema":"vantorell.runtime.v1","authenticity":{}})";
  // Written directly, as bundleWith would add a second authenticity member to content that has one
  // already.
  const std::string bundle = R"({"schema":"vantorell.runtime.v1","authenticity":)" +
                             testsigning::authenticityObject(key1(), payload) + "}";
  EXPECT_FALSE(Verify(bundle, trusted()).ok());
}

TEST(Verify, DuplicateMembersAgreeWithBundleDecoding) {
  // Bundle decoding keeps the last of repeated members, so the check must judge that one.
  struct Case {
    const char* name;
    std::string bundle;
    bool ok;
  };
  const std::string auth = testsigning::authenticityObject(key1(), kPayload);
  // Drops the outer braces so that members can be placed before or after the signed ones; kPayload
  // has to begin and end with them.
  const std::string rest = kPayload.substr(1, kPayload.size() - 2);
  // The last value wins at each level: "evil" first is replaced by the signed srv-1 and passes,
  // while a second "servers" list inside dns replaces the signed one and fails. An empty
  // authenticity object in last place leaves no alg to check.
  const Case cases[] = {
      {"signed value first, unsigned value last",
       "{" + rest + R"(,"server_id":"evil","authenticity":)" + auth + "}", false},
      {"unsigned value first, signed value last",
       R"({"server_id":"evil",)" + rest + R"(,"authenticity":)" + auth + "}", true},
      {"unsigned nested duplicate last",
       "{" + rest + R"(,"dns":{"servers":["10.0.0.1"],"filtering":null,"servers":["6.6.6.6"]},)" +
           R"("authenticity":)" + auth + "}",
       false},
      {"second authenticity object replaces the first",
       "{" + rest + R"(,"authenticity":)" + auth + R"(,"authenticity":{}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verify(c.bundle, trusted()).ok(), c.ok);
  }
  // What the decoder sees in the refused bundle is the unsigned value.
  auto decoded = base::json::parse(cases[0].bundle);
  // Picks the refused bundle by position, so that case must stay first in the table.
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(base::json::findMember(*decoded, "server_id")->get<std::string>(), "evil");
}

TEST(Verify, SizeBoundsOfBundleAndPayload) {
  // head is 8 bytes and the ending 2, so 262144 takes 262134 letters. A size below 10 would wrap
  // around in the unsigned subtraction.
  auto contentOfSize = [](size_t n) {
    const std::string head = R"({"pad":")";
    return head + std::string(n - head.size() - 2, 'x') + "\"}";
  };
  const std::string atLimit = contentOfSize(262144);
  // Encoded without padding this is 349527 characters, under the text bound of 349528, so the
  // check on the decoded size is the one that refuses it.
  const std::string overLimit = contentOfSize(262145);
  EXPECT_TRUE(Verify(testsigning::signBundle(atLimit, key1()), trusted()).ok());
  EXPECT_FALSE(Verify(testsigning::signBundle(overLimit, key1()), trusted()).ok());

  // White space after the value still counts towards the bundle's size.
  const std::string bundle = testsigning::signBundle(kPayload, key1());
  EXPECT_TRUE(Verify(bundle + std::string(1048576 - bundle.size(), ' '), trusted()).ok());
  EXPECT_FALSE(Verify(bundle + std::string(1048577 - bundle.size(), ' '), trusted()).ok());
}

TEST(Verify, DeeplyNestedContentDoesNotExhaustTheStack) {
  // The outer object is one level and the depth - 1 arrays are the rest, one short of
  // kMaxTokenDepth in all. Being accepted takes more than reading: the comparison recurses through
  // each array as well.
  const size_t depth = base::json::kMaxTokenDepth - 1;
  const std::string content =
      "{\"d\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  EXPECT_TRUE(Verify(testsigning::signBundle(content, key1()), trusted()).ok());
}

TEST(RuntimeAuthenticityObject, TellsInvalidFromTrailingData) {
  struct Case {
    const char* text;
    const char* want;  // empty: accepted
  };
  const Case cases[] = {
      {"{\"a\":1} \n", ""},
      {"null", "runtime authenticity JSON is invalid"},
      {"[]", "runtime authenticity JSON is invalid"},
      {"{\"a\":", "runtime authenticity JSON is invalid"},
      {"{} {}", "runtime authenticity JSON has trailing data"},
      {"{}x", "runtime authenticity JSON has trailing data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = runtimeAuthenticityObject(c.text);
    // An accepted text gives "", so one comparison checks both the outcome and the message.
    EXPECT_EQ(v.ok() ? "" : v.error().message(), std::string(c.want));
  }
}

// All entries share key1's bytes, which is allowed: it is one id with two keys that refuses a set.
// idOf must give distinct ids for count to hold.
std::string keysJSON(size_t count, const std::function<std::string(size_t)>& idOf) {
  std::string out = "{";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += "\"" + idOf(i) + "\":\"" + testsigning::publicKeyText(key1()) + "\"";
  }
  return out + "}";
}

TEST(TrustedKeys, ExtraSourcesAndTheBuiltInKey) {
  const std::string k1 = testsigning::publicKeyText(key1());
  const std::string k2 = testsigning::publicKeyText(key2());
  // kBuiltInKey is padded standard base64, while extra sources take unpadded base64url, so the
  // same 32 bytes are written again in that form.
  const std::string builtInAsUrl = [] {
    auto bytes = base::crypto::base64Decode(kBuiltInKey);
    return base::crypto::base64UrlEncode(bytes->data(), bytes->size(), false);
  }();
  auto id = [](size_t i) { return "k" + std::to_string(i); };
  // One extra key, padded with blanks inside the object to exactly n bytes.
  auto oneKeyOfSize = [&k1](size_t n) {
    const std::string head = R"({"a":")" + k1 + "\"";
    return head + std::string(n - head.size() - 1, ' ') + "}";
  };
  struct Case {
    const char* name;
    std::string env;
    size_t wantKeys;  // built-in key included; 0 means nothing is trusted
  };
  // A blank variable counts as no source, but "{}" is a source without keys and refuses
  // everything. The limit of 32 is per source, so 32 extras and the built-in key make 33. Cut to
  // 42 characters, a key holds only 31 whole bytes (42 * 6 = 252 bits).
  const Case cases[] = {
      {"variable empty", "", 1},
      {"variable only white space", " \n\t\u3000", 1},
      {"one extra key", R"({"test-key-1":")" + k1 + "\"}", 2},
      {"32 keys", keysJSON(32, id), 33},
      {"33 keys", keysJSON(33, id), 0},
      {"key of 31 bytes", R"({"a":")" + k1.substr(0, 42) + "\"}", 0},
      {"key with padding", R"({"a":")" + k1 + "=\"}", 0},
      {"key with non-zero trailing bits", R"({"a":")" + withTrailingBits(k1) + "\"}", 0},
      {"key in standard base64", R"({"a":"+/)" + k1.substr(2) + "\"}", 0},
      {"one bad key among good ones", R"({"a":")" + k1 + R"(","b":"x"})", 0},
      {"key id of 64 characters", keysJSON(1, [](size_t) { return std::string(64, 'a'); }), 2},
      {"key id of 65 characters", keysJSON(1, [](size_t) { return std::string(65, 'a'); }), 0},
      {"key id with a dot", keysJSON(1, [](size_t) { return std::string("a.b"); }), 0},
      {"value not a string", R"({"a":5})", 0},
      {"not JSON", "{", 0},
      {"top level null", "null", 0},
      {"no members", "{}", 0},
      {"exactly 64 KiB", oneKeyOfSize(65536), 2},
      {"one byte over 64 KiB", oneKeyOfSize(65537), 0},
      {"built-in id repeated with the same key",
       "{\"" + std::string(kBuiltInKeyID) + "\":\"" + builtInAsUrl + "\"}", 1},
      {"built-in id repeated with another key",
       "{\"" + std::string(kBuiltInKeyID) + "\":\"" + k2 + "\"}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustedKeySet keys = daemonTrustedKeys(c.env);
    EXPECT_EQ(keys.size(), c.wantKeys);
    if (c.wantKeys > 0) {
      EXPECT_EQ(keys.count(kBuiltInKeyID), 1u);
    }
  }
}

TEST(TrustedKeys, SourcesThatDisagreeEmptyTheSet) {
  const std::string a1 = R"({"a":")" + testsigning::publicKeyText(key1()) + "\"}";
  const std::string a2 = R"({"a":")" + testsigning::publicKeyText(key2()) + "\"}";
  // Two empty built-in arguments leave that key out, so sizes count extras alone. The same id
  // twice is fine with equal bytes and refused with different ones.
  EXPECT_EQ(TrustedKeysFromSources("", "", {a1, a1}).size(), 1u);
  EXPECT_TRUE(TrustedKeysFromSources("", "", {a1, a2}).empty());
  EXPECT_TRUE(TrustedKeysFromSources("", "", {}).empty());
  // A built-in key that is malformed trusts nothing, not merely the extras.
  EXPECT_TRUE(TrustedKeysFromSources("bad.id", kBuiltInKey, {a1}).empty());
  EXPECT_TRUE(TrustedKeysFromSources(kBuiltInKeyID, "", {a1}).empty());
  // 43 characters drop the closing "=", which the standard decoder needs.
  EXPECT_TRUE(
      TrustedKeysFromSources(kBuiltInKeyID, std::string(kBuiltInKey).substr(0, 43), {a1}).empty());
  // Decodes well, but to 3 bytes in place of 32.
  EXPECT_TRUE(TrustedKeysFromSources(kBuiltInKeyID, "AAAA", {a1}).empty());
}

TEST(TrustedKeys, MalformedVariableRefusesEvenBundlesOfTrustedKeys) {
  const std::string bundle = testsigning::signBundle(kPayload, key1());
  ASSERT_TRUE(Verify(bundle, trusted()).ok());
  // key1's own entry is still right; the bad one beside it takes it and the built-in key down.
  const std::string withBadExtra =
      R"({"test-key-1":")" + testsigning::publicKeyText(key1()) + R"(","b":"short"})";
  const TrustedKeySet keys = daemonTrustedKeys(withBadExtra);
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(Verify(bundle, keys).ok());
}

}  // namespace
}  // namespace runtimeauth
