// The routing asset's one-pass reader and its digest against the common ones they stand in for:
// the same value for every text the reader takes, the common reader's own failure for every
// text it leaves, and the same SHA-256 however the bytes are cut into chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "client/src/features/vpn/data/routing_asset_checks.h"
#include "client/src/features/vpn/data/routing_asset_rules.h"

namespace clientcore::vpn {
namespace {

using base::json::Json;

// The common reader's value with the outer object's members cut down to those named.
Json keepingOnly(Json value, const std::vector<std::string_view>& kept) {
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (auto& [name, item] : value.items()) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) out[name] = item;
  }
  return out;
}

TEST(RoutingAssetReadingTest, OnePassReaderGivesTheCommonReadersValue) {
  const std::vector<std::string> texts = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n",
      R"({"n":[0,-0,1.5,-2.5e3,1E+2,18446744073709551615,18446744073709551616,-9223372036854775808]})",
      R"({"dup":1,"other":2,"dup":3})",
      R"({"esc":"a\"b\\c\/d\b\f\n\r\t","u":"\u00e9\ud83d\ude00","plain":"caf)"
      "\xc3\xa9"
      R"("})",
      R"(["deep",[[[[[[[[[["x"]]]]]]]]]]])",
      R"("just a string")",
      "42",
      "null",
      R"({"long":")" + std::string(100000, 'p') + R"("})",
      R"({"quote at a word edge":"1234567\"","next":"12345678"})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    auto common = base::json::parse(text);
    ASSERT_TRUE(common.ok());
    auto read = _readAssetJson(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, *common);
    EXPECT_EQ(read->dump(), common->dump());
    // Dropping members keeps the others, nested ones whole, in the same order.
    const std::vector<std::string_view> kept = {"c", "dup", "b"};
    auto cut = _readAssetJson(text, &kept);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->dump(), keepingOnly(*common, kept).dump());
  }
}

TEST(RoutingAssetReadingTest, TextsTheReaderLeavesFailAsTheCommonReaderSays) {
  const std::vector<std::string> texts = {
      "",
      "{",
      R"({"a":1,})",
      R"([1,2,])",
      R"({"a" 1})",
      R"({"a":01})",
      R"({"a":-})",
      R"({"a":"bad \x escape"})",
      "{\"a\":\"tab\there\"}",
      R"({"a":"\ud800"})",
      R"({"a":tru})",
      R"({"a":1} trailing)",
      R"({'a':1})",
      R"({"a":{"b":[1,2,]}})",
      R"({"a":[{"b" 1}]})",
      R"({"a":["\u12"]})",
  };
  // Keeping no member at all: what is dropped is read just as strictly.
  const std::vector<std::string_view> none;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base::json::parse(text).ok());
    EXPECT_FALSE(_readAssetJson(text).has_value());
    EXPECT_FALSE(_readAssetJson(text, &none).has_value());
    try {
      (void)_parseVerifiedRules(text, "ru-domestic", 7);
      ADD_FAILURE() << "accepted";
    } catch (const RoutingAssetUnavailableException& e) {
      EXPECT_EQ(std::string(e.what()), "routing asset is not valid UTF-8 JSON: " +
                                           base::json::parse(text).error().message());
    }
  }
  // A byte order mark is left to the common reader, whatever it makes of it.
  const std::string marked = "\xEF\xBB\xBF{\"a\":1}";
  EXPECT_FALSE(_readAssetJson(marked).has_value());
}

TEST(RoutingAssetReadingTest, DigestIsTheSameHoweverTheBytesAreCut) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 131) % 251);
  const auto expected = base::crypto::sha256(bytes);
  const std::string hex = base::crypto::hexEncode(expected.data(), expected.size());
  EXPECT_EQ(_sha256Hex(bytes), hex);
  EXPECT_EQ(_sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (size_t chunk : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{16384}}) {
    SCOPED_TRACE(chunk);
    Sha256Stream stream;
    for (size_t at = 0; at < 4096 && at < bytes.size(); at += chunk) {
      stream.update(std::string_view(bytes).substr(at, std::min(chunk, 4096 - at)));
    }
    if (chunk == 16384) {
      Sha256Stream whole;
      for (size_t at = 0; at < bytes.size(); at += chunk) {
        whole.update(std::string_view(bytes).substr(at, chunk));
      }
      EXPECT_EQ(whole.finishHex(), hex);
    }
    const auto head = base::crypto::sha256(std::string_view(bytes).substr(0, 4096));
    EXPECT_EQ(stream.finishHex(), base::crypto::hexEncode(head.data(), head.size()));
  }
}

}  // namespace
}  // namespace clientcore::vpn
