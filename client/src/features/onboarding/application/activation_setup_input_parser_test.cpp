/*
 * Pins which texts yield a code and which yield nothing, through tables of name, input and
 * expected result. runCases feeds each row to one shared parser and labels a failure with the
 * row's name. encodedTimes wraps a message in percent layers, which is how the depth limit is
 * approached from both sides. Many rows join a valid code with one thing that must refuse it, so a
 * row that starts to return the code points at the rule that stopped working. The last test calls
 * the query and decoding helpers directly.
 */
#include "client/src/features/onboarding/application/activation_setup_input_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace clientcore::onboarding {
namespace {

// A fixed host, rather than instance(), keeps the expectations independent of the build's service
// domain.
const ActivationSetupInputParser parser("vantorell.app");

constexpr char kCode[] = "VT-AB12-CD34-EF56-GH78";
constexpr char kOther[] = "VT-ZZ99-YY88-XX77-WW66";

// encodeURIComponent: letters, digits and -_.!~*'() stay.
std::string encodeComponent(const std::string& s) {
  // Upper-case digits, as encodeURIComponent writes them: a blank, 0x20, becomes %20.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: isalnum is undefined for most negative values, and the shift and
  // mask must give indexes from 0 to 15.
  for (unsigned char c : s) {
    if (std::isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The % of one round is itself escaped in the next, so a blank grows from %20 to %2520 to %252520,
// while the letters, digits and hyphens of a code stay readable at each depth.
std::string encodedTimes(std::string s, int times) {
  for (int i = 0; i < times; ++i) s = encodeComponent(s);
  return s;
}

struct Case {
  std::string name;
  std::string input;
  std::optional<std::string> expected;
};

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Cut to 200 characters so that a failing megabyte row does not flood the output.
    SCOPED_TRACE(c.name + ": " + c.input.substr(0, 200));
    EXPECT_EQ(parser.parseCode(c.input), c.expected);
  }
}

const std::string code = kCode;
const std::optional<std::string> none;

// Matching ignores case but must not normalise: the lower-case row expects its own spelling back,
// only without the blanks and the line feed.
TEST(ActivationSetupInputParserTest, BareCodes) {
  runCases({
      {"plain", code, code},
      {"lower case with spaces kept as spelled", "  vt-ab12-cd34-ef56-gh78 \n",
       "vt-ab12-cd34-ef56-gh78"},
      {"empty", "", none},
      {"blank", " \t\n ", none},
      {"short group", "VT-AB1-CD34-EF56-GH78", none},
      {"wrong prefix", "XT-AB12-CD34-EF56-GH78", none},
  });
}

// The refused rows alter the address or the query of an accepted link. The value with two codes
// fails because the decoded blank and second code break the anchored pattern, the one ending in %E
// because its escape is cut short. The capital-path row covers folding of path and key while the
// code keeps its spelling.
TEST(ActivationSetupInputParserTest, TrustedLinks) {
  runCases({
      {"client scheme activate", "vantorell://activate?code=" + code, code},
      {"client scheme activate path", "vantorell://activate/activate?code=" + code, code},
      {"client scheme setup", "vantorell://setup/?setup_code=" + code, code},
      {"client scheme encoded value", "vantorell://activate?code=VT%2DAB12-CD34-EF56-GH78", code},
      {"web host, capital path, trailing slash, mixed-case key",
       "https://vantorell.app/ACTIVATE/?Activation_Code=" + code, code},
      {"web host with port 443", "https://vantorell.app:443/setup?code=" + code, code},
      {"extra tracking key", "vantorell://activate?code=" + code + "&utm_source=x", none},
      {"second code parameter", "vantorell://activate?code=" + code + "&code=" + code, none},
      {"code and setup_code", "vantorell://activate?code=" + code + "&setup_code=" + code, none},
      {"port", "vantorell://activate:8080?code=" + code, none},
      {"user name", "vantorell://me@activate?code=" + code, none},
      {"fragment", "vantorell://activate?code=" + code + "#x", none},
      {"other host", "https://vantorell.app.evil.example/activate?code=" + code, none},
      {"other web host", "https://example.com/activate?code=" + code, none},
      {"plain http", "http://vantorell.app/activate?code=" + code, none},
      {"other port", "https://vantorell.app:8443/activate?code=" + code, none},
      {"other path", "https://vantorell.app/login?code=" + code, none},
      {"client scheme other host", "vantorell://login?code=" + code, none},
      {"code in the path too", "vantorell://activate/" + code + "?code=" + code, none},
      {"no query", "vantorell://activate", none},
      {"value not a code", "vantorell://activate?code=hello", none},
      {"value with two codes", "vantorell://activate?code=" + code + "%20" + code, none},
      {"undecodable value", "vantorell://activate?code=" + code + "%E", none},
  });
}

// In the link row the code is counted once, since it stands only inside the accepted link. The two
// label rows begin with a word and a colon, which sends the whole text to the link parser; the
// scheme "code" is not accepted there, and the text is not searched any further.
TEST(ActivationSetupInputParserTest, ChatTexts) {
  runCases({
      {"one code in words", "Hi! Your code is " + code + ", enjoy.", code},
      {"trusted link in words", "Open https://vantorell.app/activate?code=" + code + " now", code},
      {"two codes", "Codes: " + code + " and " + kOther, none},
      {"same code twice", code + " again " + code, none},
      {"label and colon read as a scheme", "Code:" + code, none},
      {"label word and colon", "code: " + code, none},
  });
}

// Rows that open with a name and a colon, such as vless: and javascript:, are refused as
// whole-text links; the others reach the checks for links inside a message. The row with the
// parser's own host lacks a scheme, gets https put in front and then fails on the extra key x.
TEST(ActivationSetupInputParserTest, ForeignSchemesAndHosts) {
  runCases({
      {"vless link", "vless:abc@host " + code, none},
      {"other app link", "see happ://add/xyz and " + code, none},
      {"shortened link", "go to https://bit.ly/abc " + code, none},
      {"host and query", "open example.com/x?y=1 " + code, none},
      {"trusted host without scheme but extra key", "vantorell.app/activate?code=" + code + "&x=1",
       none},
      {"defanged host and query", "open example[.]com?code=" + code, none},
      {"javascript", "javascript:alert(1) " + code, none},
      {"data without slashes in the middle", "text data:text/html " + code, none},
  });
}

// Both YAML rows open with a word and a colon, so the leading-scheme step refuses them before the
// YAML pattern runs. The JSON rows open with a brace and do reach the markers.
TEST(ActivationSetupInputParserTest, MarkersAndRawConfigurations) {
  runCases({
      {"refresh token", "refresh_token " + code, none},
      {"session-restore", "session-restore " + code, none},
      {"access token with hyphen", "my access-token is " + code, none},
      {"json outbounds", "{\"outbounds\": [], \"note\": \"" + code + "\"}", none},
      {"json protocol type", "{\"type\":\"vless\",\"id\":\"" + code + "\"}", none},
      {"yaml proxies", "proxies:\n  - name: " + code, none},
      {"yaml mixed-port", "mixed-port: 7890\n# " + code, none},
  });
}

// The message needs its blanks: encodeComponent changes nothing in a code alone, which would leave
// no layers to peel. With eight rounds the eighth pass reaches plain text and the extra decode
// changes nothing; with nine, that decode still turns %20 into a blank.
TEST(ActivationSetupInputParserTest, EncodingLayers) {
  const std::string message = "Your code is " + code + " thanks";
  std::string hyphensEncoded = code;
  // Each replacement puts three characters in place of one and i moves on to the 2, so nothing
  // inserted is taken for a hyphen; size() is read anew as the string grows.
  for (size_t i = 0; i < hyphensEncoded.size(); ++i) {
    if (hyphensEncoded[i] == '-') hyphensEncoded.replace(i, 1, "%2D");
  }
  runCases({
      {"hyphens encoded once are not found", hyphensEncoded, none},
      {"eight layers", encodedTimes(message, 8), code},
      {"nine layers", encodedTimes(message, 9), none},
      {"encoded foreign link", encodedTimes("see vless:abc " + code, 2), none},
      {"encoded marker", encodedTimes("refresh_token " + code, 3), none},
      {"encoded control character", encodedTimes("a\x01 " + code, 1), none},
      {"encoded trusted link", encodedTimes("vantorell://activate?code=" + code, 1), code},
      {"malformed escape and a code", "100%zz off " + code, code},
      {"truncated escape and a code", code + " 5%", code},
      {"escape that is not UTF-8 and a code", "%FF " + code, code},
  });
}

TEST(ActivationSetupInputParserTest, ControlCharactersAndLength) {
  // The code's 22 units, one blank and 2025 letters make exactly 2048, the longest input accepted.
  std::string padded = code + " " + std::string(2048 - code.size() - 1, 'a');
  std::string cyrillic = code + " " + std::string("\xD0\xB6");  // one UTF-16 unit, two bytes
  std::string cyrillicLong = code + " ";
  while (cyrillicLong.size() < 2048 + 400) cyrillicLong += "\xD0\xB6";
  std::string emoji = code + " ";
  // U+1F600 is two UTF-16 units: 1012 of them with the code and a blank exceed 2048 units.
  for (int i = 0; i < 1013; ++i) emoji += "\xF0\x9F\x98\x80";
  // The nul row builds its byte with std::string(1, '\0') because a C-style literal is read only
  // up to its first NUL. In the megabyte row the code is intact, so only the length cap can refuse
  // it.
  runCases({
      {"bell", code + "\x07", none},
      {"escape", "\x1B" + code, none},
      {"delete", code + " \x7F", none},
      {"nul", code + std::string(1, '\0') + "x", none},
      {"tab and carriage return are allowed", "code\t" + code + "\r\nbye", code},
      {"2048 units", padded, code},
      {"2049 units", padded + "a", none},
      {"two-byte letters counted once", cyrillic, code},
      {"beyond the limit in UTF-16 units", emoji, none},
      {"megabyte paste", std::string(1 << 20, 'x') + code, none},
  });
  // Bytes beyond 2048 but units within it: 1 + 23 + 1212 two-byte letters stay under the cap.
  std::string withinUnits = code + " ";
  // Code and blank take 23 units, so with 1200 letters the text has 1223 units but 2423 bytes; a
  // cap counted in bytes would refuse it.
  for (int i = 0; i < 1200; ++i) withinUnits += "\xD0\xB6";
  EXPECT_GT(withinUnits.size(), 2048u);
  EXPECT_EQ(parser.parseCode(withinUnits), code);
  EXPECT_EQ(parser.parseCode(cyrillicLong), code);
}

TEST(ActivationSetupInputParserTest, QueryHelpers) {
  // The second ? stands behind the # and must neither start nor extend the query.
  EXPECT_EQ(ActivationSetupInputParser::_rawQuery("vantorell://a?x=1&y#frag?z"), "x=1&y");
  EXPECT_EQ(ActivationSetupInputParser::_rawQuery("vantorell://a"), "");
  // CODE folds to the key and c%6Fde decodes to it, so both count; a parameter without = adds an
  // empty value instead of being skipped.
  EXPECT_EQ(ActivationSetupInputParser::_rawQueryParamValues("CODE=a&c%6Fde=b&code&x=c", "code"),
            (std::vector<std::string>{"a", "b", ""}));
  EXPECT_FALSE(ActivationSetupInputParser::_queryKeysAreSetupOnly(""));
  // The name %zz cannot be decoded, which must refuse the query even though the key beside it is
  // accepted.
  EXPECT_FALSE(ActivationSetupInputParser::_queryKeysAreSetupOnly("code=1&%zz=2"));
  EXPECT_TRUE(ActivationSetupInputParser::_queryKeysAreSetupOnly("Setup_Code=1&code"));
  // The same text through both decoders shows the difference: + becomes a blank only in a query
  // value.
  EXPECT_EQ(ActivationSetupInputParser::_decodeQueryValue("a+b%20c"), "a b c");
  EXPECT_EQ(ActivationSetupInputParser::_decodeWholeInput("a+b%20c"), "a+b c");
  // C3 opens a two-byte UTF-8 sequence whose second byte is missing.
  EXPECT_EQ(ActivationSetupInputParser::_decodeWholeInput("%C3"), std::nullopt);
}

}  // namespace
}  // namespace clientcore::onboarding
