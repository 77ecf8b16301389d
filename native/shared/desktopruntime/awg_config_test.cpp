/*
 * Pins down which AWG blocks are accepted and, above all, which message wins when a check fails.
 * The decoding tests edit the sample block as JSON and send its text through unmarshalJSON. The
 * rule tests edit a decoded AWGConfig and call validate, which reaches values the JSON stage would
 * refuse earlier. Further tests run validateAWGInstruction on single texts and ValidateForAWG on a
 * whole RuntimeConfig. The tables that edit sample data give each case a fresh copy, so the edit
 * alone explains the result, as long as the samples themselves stay valid.
 */
#include "native/shared/desktopruntime/awg_config.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "native/shared/desktopruntime/sample_bundles.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

using base::json::Json;

Json sampleBlock() { return Json::parse(samples::kAWGBlock); }

// Turns the outcome into one string, with "" for success, so accepted and refused texts go through
// the same comparison.
std::string decodeError(const std::string& text, AWGMode mode = AWGMode::kNormal) {
  AWGConfig awg;
  auto s = unmarshalJSON(awg, text, mode);
  return s.ok() ? "" : s.error().message();
}

TEST(AWGDecoder, AcceptsSampleBlock) {
  AWGConfig awg;
  auto s = UnmarshalJSON(awg, samples::kAWGBlock);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(awg.Addresses, (std::vector<std::string>{"10.66.0.7/32", "fd66::7/128"}));
  EXPECT_EQ(awg.S3, 33);
  EXPECT_EQ(awg.I1, std::optional<std::string>("<b 0xc200000001><r 16><t>"));
  // An absent member leaves its optional unset, which is what validateAWGInstructions tests before
  // it reads the text.
  EXPECT_FALSE(awg.I3.has_value());
  EXPECT_EQ(awg.Jmax, std::optional<int64_t>(70));
  EXPECT_EQ(awg.RandomTrailers, std::optional<bool>(true));
  // A single fixed value is written as a range with equal ends.
  EXPECT_EQ(awg.PersistentKeepalive, (std::vector<int64_t>{25, 25}));
}

TEST(AWGDecoder, RefusesWithFirstFailingStep) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* want;
  };
  const Case cases[] = {
      {"unknown member", [](Json& j) { j["mtu"] = 1280; }, "invalid AWG 3.1 fields"},
      {"wrong type for jc", [](Json& j) { j["jc"] = "4"; }, "invalid AWG 3.1 fields"},
      {"fraction in a range", [](Json& j) { j["h1"] = Json::parse("[1.5, 2]"); },
       "invalid AWG 3.1 fields"},
      {"member null", [](Json& j) { j["i1"] = nullptr; }, "AWG 3.1 fields must not be null"},
      {"range element null", [](Json& j) { j["rekey_timeout"] = Json::parse("[5, null]"); },
       "AWG 3.1 ranges must contain integers"},
      {"missing required member",
       [](Json& j) {
         // Both members are required and both are gone; private_key is named because it comes
         // first in kRequiredMembers.
         j.erase("private_key");
         j.erase("jc");
       },
       "awg.private_key is required"},
      {"member name in capitals",
       [](Json& j) {
         // The typed decoding accepts this spelling, otherwise step 1 would answer. The exact
         // lookup in step 5 then misses the lower-case name.
         j["Private_Key"] = j["private_key"];
         j.erase("private_key");
       },
       "awg.private_key is required"},
      {"same name twice in different case", [](Json& j) { j["PUBLIC_KEY"] = j["public_key"]; },
       "unknown AWG 3.1 field"},
      {"jmin zero even with jc zero",
       [](Json& j) {
         // The zero is refused because the member is present. Leaving both sizes out with jc 0 is
         // allowed, as JcZeroWithoutJunkSizesPasses shows.
         j["jc"] = 0;
         j["jmin"] = 0;
       },
       "awg.jmin must be between 1 and 1280"},
      {"jmax too large", [](Json& j) { j["jmax"] = 1281; }, "awg.jmax must be between 1 and 1280"},
      {"jc without jmin",
       [](Json& j) {
         // With both sizes gone jmin is named, being the first entry of junkSizes. The next case
         // keeps jmin, so the answer moves on to jmax.
         j["jc"] = 1;
         j.erase("jmin");
         j.erase("jmax");
       },
       "awg.jmin is required when jc > 0"},
      {"jc without jmax",
       [](Json& j) {
         j["jc"] = 1;
         j.erase("jmax");
       },
       "awg.jmax is required when jc > 0"},
      {"block rules run last", [](Json& j) { j["s4"] = 33; }, "awg s4 must be between 12 and 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = sampleBlock();
    c.edit(j);
    EXPECT_EQ(decodeError(j.dump()), c.want);
  }
}

// Covers what follows or replaces the block. Trailing whitespace is accepted, other trailing text
// is not. null counts as an object without members and so lacks private_key, whereas an array
// already fails the typed decoding.
TEST(AWGDecoder, TextShapes) {
  const std::string block(samples::kAWGBlock);
  EXPECT_EQ(decodeError(block + " {}"), "invalid AWG 3.1 object");
  EXPECT_EQ(decodeError(block + " x"), "invalid AWG 3.1 object");
  EXPECT_EQ(decodeError(block + " \n"), "");
  EXPECT_EQ(decodeError("null"), "awg.private_key is required");
  EXPECT_EQ(decodeError("[]"), "invalid AWG 3.1 fields");
  EXPECT_EQ(decodeError("{"), "invalid AWG 3.1 fields");
  // A repeated exact name: the last value wins in both readings.
  Json j = sampleBlock();
  std::string text = j.dump();
  // Goes in right after the opening brace, so s1 is 99 first and gets the sample's value later. 99
  // is above the limit of 64, so the text could not pass if the first value won.
  text.insert(1, R"("s1":99,)");
  EXPECT_EQ(decodeError(text), "");
}

TEST(AWGDecoder, FailureLeavesTargetUntouched) {
  AWGConfig awg;
  // No accepted block can produce 99, so finding it afterwards shows that nothing was written.
  awg.S1 = 99;
  Json j = sampleBlock();
  // One below the floor of 12. It is found in step 9, when the local record is already filled,
  // which tests more than a syntax error that stops before any field is read.
  j["s1"] = 11;
  EXPECT_FALSE(UnmarshalJSON(awg, j.dump()).ok());
  EXPECT_EQ(awg.S1, 99);
}

// The two absent sizes count as 0, and with jc 0 validateAWGJunkConfig returns early.
TEST(AWGDecoder, JcZeroWithoutJunkSizesPasses) {
  Json j = sampleBlock();
  j["jc"] = 0;
  j.erase("jmin");
  j.erase("jmax");
  EXPECT_EQ(decodeError(j.dump()), "");
}

TEST(AWGDecoder, PrivateProfileModeAllowsEmptyDNS) {
  Json j = sampleBlock();
  // The member stays present, so the required check passes and only the mode decides. Erasing dns
  // would fail in both modes.
  j["dns"] = Json::array();
  EXPECT_EQ(decodeError(j.dump(), AWGMode::kPrivateProfile), "");
  EXPECT_EQ(decodeError(j.dump(), AWGMode::kNormal), "awg dns servers are required");
}

// The block's own rules, each case changing one member of a valid block.
TEST(AWGValidate, FirstFailingRuleDecidesMessage) {
  struct Case {
    const char* name;
    std::function<void(AWGConfig&)> edit;
    const char* want;  // "" passes
  };
  // Has to decode to exactly 32 bytes, or the length rule would answer before the all-zeros rule.
  const std::string zeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const Case cases[] = {
      {"no addresses", [](AWGConfig& a) { a.Addresses.clear(); }, "awg addresses are required"},
      {"no dns",
       [](AWGConfig& a) {
         a.DNS.clear();
         // The key is broken too, which shows that the DNS rule runs before the key checks.
         a.PrivateKey = "x";
       },
       "awg dns servers are required"},
      {"private key with blank", [](AWGConfig& a) { a.PrivateKey.insert(4, " "); },
       "awg.private_key must be base64 without whitespace"},
      {"public key not base64", [](AWGConfig& a) { a.PublicKey = "!!!!"; },
       "awg.public_key must be valid base64: illegal base64 data at input byte 0"},
      {"public key unpadded", [](AWGConfig& a) { a.PublicKey.pop_back(); },
       "awg.public_key must be valid base64: illegal base64 data at input byte 43"},
      {"public key 31 bytes",
       [](AWGConfig& a) { a.PublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="; },
       "awg.public_key must decode to 32 bytes"},
      {"unused low bits set pass",
       [](AWGConfig& a) { a.PublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB="; }, ""},
      {"empty preshared key is skipped", [](AWGConfig& a) { a.PresharedKey.clear(); }, ""},
      {"bad preshared key", [](AWGConfig& a) { a.PresharedKey = "abc"; },
       "awg.preshared_key must be valid base64: illegal base64 data at input byte 3"},
      {"address without length", [](AWGConfig& a) { a.Addresses = {"10.66.0.7"}; },
       "invalid cidr \"10.66.0.7\": invalid CIDR address: 10.66.0.7"},
      {"dns with blanks", [](AWGConfig& a) { a.DNS = {" 10.66.0.1"}; },
       "invalid dns ip \" 10.66.0.1\""},
      {"header key all zeros", [=](AWGConfig& a) { a.HeaderProtectionKey = zeroKey; },
       "awg.header_protection_key must not be all zeros"},
      {"header key trailing line feed", [](AWGConfig& a) { a.HeaderProtectionKey += "\n"; },
       "awg.header_protection_key must be base64 without whitespace"},
      {"random trailers absent", [](AWGConfig& a) { a.RandomTrailers.reset(); },
       "awg random_trailers and disable_cookies are required"},
      {"padding addition [0,0]",
       [](AWGConfig& a) {
         // The one range in validateV31 with a minimum of 0. Equal ends count as ordered.
         a.ContentPaddingAddition = {0, 0};
       },
       ""},
      {"padding addition reversed",
       [](AWGConfig& a) {
         a.ContentPaddingAddition = {5, 4};
       },
       "awg.content_padding_addition must be an ordered uint16 range with minimum 0"},
      {"rekey timeout from zero",
       [](AWGConfig& a) {
         a.RekeyTimeout = {0, 5};
       },
       "awg.rekey_timeout must be an ordered uint16 range with minimum 1"},
      {"keepalive above uint16",
       [](AWGConfig& a) {
         // One above 65535; the field is wide enough to hold it, so the limit is tested and not a
         // wrapped value.
         a.KeepaliveTimeout = {1, 65536};
       },
       "awg.keepalive_timeout must be an ordered uint16 range with minimum 1"},
      {"range of three",
       [](AWGConfig& a) {
         a.MaxHandshakeAttempts = {1, 2, 3};
       },
       "awg.max_handshake_attempts must be an ordered uint16 range with minimum 1"},
      {"rekey max at reject min",
       [](AWGConfig& a) {
         // One range ends where the other starts, and the rule wants the end strictly below. The
         // next case lowers it to 179 and passes.
         a.RekeyAfterTime = {100, 180};
         a.RejectAfterTime = {180, 190};
       },
       "awg rekey_after_time.max must be less than reject_after_time.min"},
      {"rekey max one below reject min",
       [](AWGConfig& a) {
         a.RekeyAfterTime = {100, 179};
         a.RejectAfterTime = {180, 190};
       },
       ""},
      {"jc above ten", [](AWGConfig& a) { a.Jc = 11; }, "awg jc must be between 0 and 10"},
      {"jc ten passes", [](AWGConfig& a) { a.Jc = 10; }, ""},
      {"jc below zero", [](AWGConfig& a) { a.Jc = -1; }, "awg jc must be between 0 and 10"},
      {"negative jmin", [](AWGConfig& a) { a.Jmin = -1; },
       "awg jmin and jmax must be non-negative"},
      {"all junk zero",
       [](AWGConfig& a) {
         // Unset sizes count as 0, so all three are 0 and the early return applies.
         a.Jc = 0;
         a.Jmin.reset();
         a.Jmax.reset();
       },
       ""},
      {"jmax without jmin",
       [](AWGConfig& a) {
         // jmax keeps the sample's 70, so the early return does not apply although jc is 0, and
         // the unset jmin is judged as 0.
         a.Jc = 0;
         a.Jmin.reset();
       },
       "awg jmin must be between 1 and 1280"},
      {"jmax below jmin",
       [](AWGConfig& a) {
         // Both lie within 1 to 1280, so only their order can fail.
         a.Jmin = 80;
         a.Jmax = 70;
       },
       "awg jmax must be greater than or equal to jmin"},
      {"s1 64 passes", [](AWGConfig& a) { a.S1 = 64; }, ""},
      {"s1 65", [](AWGConfig& a) { a.S1 = 65; }, "awg s1 must be between 12 and 64"},
      {"s1 11", [](AWGConfig& a) { a.S1 = 11; }, "awg s1 must be between 12 and 64"},
      {"s1 12 passes", [](AWGConfig& a) { a.S1 = 12; }, ""},
      {"s3 65", [](AWGConfig& a) { a.S3 = 65; }, "awg s3 must be between 12 and 64"},
      {"s4 32 passes", [](AWGConfig& a) { a.S4 = 32; }, ""},
      {"s4 33", [](AWGConfig& a) { a.S4 = 33; }, "awg s4 must be between 12 and 32"},
      {"bad instruction", [](AWGConfig& a) { a.I3 = "<x 1>"; },
       "awg i3 cps instruction: unsupported tag \"x\""},
      {"header range of one", [](AWGConfig& a) { a.H2 = {5}; },
       "awg h2 header range must contain exactly two integers"},
      {"header range negative",
       [](AWGConfig& a) {
         a.H1 = {-1, 5};
       },
       "awg h1 header range values must be non-negative"},
      {"header range reversed",
       [](AWGConfig& a) {
         a.H3 = {9, 8};
       },
       "awg h3 header range start must be less than or equal to end"},
      {"header range too large",
       [](AWGConfig& a) {
         a.H4 = {4294967295, 4294967296};
       },
       "awg h4 header range values must be <= 4294967295"},
      {"header range ends at max",
       [](AWGConfig& a) {
         // The limit itself is allowed. The range must also stay clear of the sample's other
         // three, or the overlap rule would answer.
         a.H4 = {4294967290, 4294967295};
       },
       ""},
      {"header ranges touch",
       [](AWGConfig& a) {
         // Ends are inclusive, so 10 belongs to both. h2 keeps the sample's range, which must stay
         // clear of 1 to 10 because h1 and h2 are compared first.
         a.H1 = {1, 10};
         a.H3 = {10, 20};
       },
       "awg header ranges h1 and h3 must not overlap"},
      {"header ranges with a gap of one",
       [](AWGConfig& a) {
         // All four are set so that no sample value can collide. h2 starts at 11 right after h1
         // ends at 10, the closest two ranges may come.
         a.H1 = {1, 10};
         a.H2 = {11, 20};
         a.H3 = {21, 30};
         a.H4 = {31, 40};
       },
       ""},
  };
  // Decoded once and copied for each case, so edits do not add up.
  AWGConfig valid;
  ASSERT_TRUE(UnmarshalJSON(valid, samples::kAWGBlock).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AWGConfig awg = valid;
    c.edit(awg);
    auto s = validate(awg, AWGMode::kNormal);
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.want);
  }
}

// Byte totals add up over all tags of a text. 0x0011 counts 2, so with 1000 and 278 the total is
// 1280 and passes, while 279 makes 1281. <t> counts 4, which is why 1000 + 277 + 4 = 1281 is
// refused.
TEST(AWGInstruction, TagsAndByteTotals) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // "" passes
  };
  // A single tag has its own limit of 1000 bytes; 2002 hex digits make 1001. Blanks are ignored
  // around the whole text and folded inside a tag, but refused between tags. The last row would
  // also fail as text outside a tag, so its message shows that the length is checked first.
  const Case cases[] = {
      {"empty passes", "  ", ""},
      {"static then random counts 12", "<b 0x0011><r 10>", ""},
      {"static bytes count toward 1280", "<b 0x0011><r 1000><r 278>", ""},
      {"static bytes push past 1280", "<b 0x0011><r 1000><r 279>",
       "awg i1 cps packet exceeds 1280 bytes"},
      {"blank between tags", "<b 0x0011> <r 10>",
       "awg i1 cps instruction must be a contiguous sequence of tags"},
      {"text before a tag", "x<t>", "awg i1 cps instruction must be a contiguous sequence of tags"},
      {"surrounding blanks trimmed", " <t> ", ""},
      {"blanks inside a tag collapse", "<  b   0x00  >", ""},
      {"unicode space separates words", "<b\u00a00x00>", ""},
      {"no digits after 0x", "<b 0x>",
       "awg i1 cps instruction: static bytes tag must contain an even number of hex digits"},
      {"odd hex digits", "<b 0x123>",
       "awg i1 cps instruction: static bytes tag must contain an even number of hex digits"},
      {"missing 0x", "<b 1234>", "awg i1 cps instruction: static bytes tag must start with 0x"},
      {"non-hex", "<b 0xzz>",
       "awg i1 cps instruction: static bytes tag contains non-hex characters"},
      {"static bytes over 1000", "<b 0x" + std::string(2002, 'a') + ">",
       "awg i1 cps instruction: static bytes tag must be <= 1000 bytes"},
      {"random 1000 passes", "<r 1000>", ""},
      {"random 1001", "<rd 1001>",
       "awg i1 cps instruction: random tag size must be between 0 and 1000"},
      {"random zero passes", "<rc 0>", ""},
      {"random without size", "<r>", "awg i1 cps instruction: unsupported tag"},
      {"random signed", "<r -1>",
       "awg i1 cps instruction: random tag size must be a non-negative integer"},
      {"random huge", "<r 99999999999999999999>",
       "awg i1 cps instruction: random tag size is invalid: parsing \"99999999999999999999\": "
       "value out of range"},
      {"t with argument", "<t 4>", "awg i1 cps instruction: unsupported tag \"t\""},
      {"three words", "<b 0x00 0x11>", "awg i1 cps instruction: unsupported tag"},
      {"unclosed tag", "<t", "awg i1 cps instruction has an invalid tag"},
      {"empty tag", "<>", "awg i1 cps instruction has an invalid tag"},
      {"control character", "<t>\x01", "awg i1 cps instruction contains control characters"},
      {"delete character", "<t>\x7f", "awg i1 cps instruction contains control characters"},
      {"total 1280 passes", "<r 1000><r 280>", ""},
      {"total 1281", "<r 1000><r 277><t>", "awg i1 cps packet exceeds 1280 bytes"},
      {"4096 bytes checked before content", std::string(4097, 'x'),
       "awg i1 cps instruction must be <= 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = validateAWGInstruction("i1", c.text);
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.want);
  }
}

// The head has to stop where the value of the AWG member begins: the block supplies that value and
// the brace closes the model.
std::string awgModelText() {
  return std::string(samples::kAWGModelHead) + std::string(samples::kAWGBlock) + "}";
}

TEST(ValidateForAWG, SampleModelPasses) {
  RuntimeConfig cfg;
  auto read = cfg.UnmarshalJSON(awgModelText());
  ASSERT_TRUE(read.ok()) << read.error().message();
  auto s = ValidateForAWG(cfg);
  EXPECT_TRUE(s.ok()) << s.error().message();
}

// The rows follow the order in which ValidateForAWG is expected to answer, from the source down to
// the block's own rules. Short codes and full sentences are both compared literally, so rewording
// either breaks a row.
TEST(ValidateForAWG, StepsInOrder) {
  struct Case {
    const char* name;
    std::function<void(RuntimeConfig&)> edit;
    const char* want;
  };
  const Case cases[] = {
      {"private profile defers to its own rules",
       [](RuntimeConfig& c) {
         c.Source = "private_profile";
         // Wrong as well, so the answer shows that the source is looked at before the schema.
         c.Schema = "x";
       },
       "private_profile_invalid"},
      {"other source", [](RuntimeConfig& c) { c.Source = "managed"; }, "runtime_source_invalid"},
      {"private profile id",
       [](RuntimeConfig& c) { c.PrivateProfileID = "0a1b2c3d-0000-4000-8000-00000000abcd"; },
       "runtime_source_invalid"},
      {"wireguard block", [](RuntimeConfig& c) { c.WireGuard.emplace(); },
       "runtime_source_invalid"},
      {"schema", [](RuntimeConfig& c) { c.Schema = "vantorell.runtime.v2"; },
       "unsupported runtime schema: vantorell.runtime.v2"},
      {"protocol", [](RuntimeConfig& c) { c.Protocol = "wireguard"; },
       "runtime protocol \"wireguard\" is not supported by AWG adapter"},
      {"no awg block", [](RuntimeConfig& c) { c.AWG.reset(); }, "awg configuration is required"},
      {"xray block too", [](RuntimeConfig& c) { c.Xray.emplace(); },
       "xray configuration must not be present for awg runtime"},
      {"server incomplete", [](RuntimeConfig& c) { c.Server.Port = 0; },
       "server configuration is incomplete"},
      {"routing mode", [](RuntimeConfig& c) { c.Routing.Mode = "private_profile"; },
       "unsupported routing mode \"private_profile\""},
      {"mtu 575", [](RuntimeConfig& c) { c.Policy.MTU = 575; },
       "policy mtu must be between 576 and 9000"},
      {"dns leak defence", [](RuntimeConfig& c) { c.DNS.AllowPlaintextFallback = true; },
       "plaintext DNS fallback must be disabled when strict DNS leak defense is enabled"},
      {"smart tunnel without prefixes", [](RuntimeConfig& c) { c.Routing.Mode = "smart_tunnel"; },
       "awg allowed_ips are required for smart tunnel routing"},
      {"bad allowed prefix", [](RuntimeConfig& c) { c.Routing.AllowedIPs = {"10.0.0.0/33"}; },
       "invalid allowed ip \"10.0.0.0/33\": invalid CIDR address: 10.0.0.0/33"},
      {"smart awg with ipv6",
       [](RuntimeConfig& c) {
         // Mode, lane and prefixes lead to the smart AWG rules, and IPv6 is left as in the sample.
         // The next two cases turn it off and get past this answer.
         c.Routing.Mode = "smart_tunnel";
         c.ExecutionLane = "xray-awg";
         c.Routing.AllowedIPs = {"0.0.0.0/0"};
       },
       "awg_smart_policy_unsupported"},
      {"smart awg with bad filtering",
       [](RuntimeConfig& c) {
         c.Routing.Mode = "smart_tunnel";
         c.ExecutionLane = "xray-awg";
         c.Routing.AllowedIPs = {"0.0.0.0/0"};
         c.Routing.IPv6 = false;
         c.DNS.Filtering.emplace();
       },
       "invalid dns.filtering"},
      {"smart awg without dns",
       [](RuntimeConfig& c) {
         c.Routing.Mode = "smart_tunnel";
         c.ExecutionLane = "xray-awg";
         c.Routing.AllowedIPs = {"0.0.0.0/0"};
         c.Routing.IPv6 = false;
         // An entry holding just a blank is expected to count as no server.
         c.DNS.Servers = {" "};
         c.DNS.LeakGuard = false;
         c.Policy.LeakDefense.StrictDNS.reset();
       },
       "awg_smart_dns_required"},
      {"block rules last", [](RuntimeConfig& c) { c.AWG->S2 = 70; },
       "awg s2 must be between 12 and 64"},
  };
  RuntimeConfig valid;
  ASSERT_TRUE(valid.UnmarshalJSON(awgModelText()).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg = valid;
    c.edit(cfg);
    auto s = ValidateForAWG(cfg);
    // Each row must fail. error() is read right after, so the test stops here if one passes.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want);
  }
}

// The table above expects missing prefixes to be refused in smart_tunnel mode. In the sample's own
// mode they must be accepted, here with IPv6 off.
TEST(ValidateForAWG, FullTunnelGetsDefaultPrefixes) {
  RuntimeConfig cfg;
  ASSERT_TRUE(cfg.UnmarshalJSON(awgModelText()).ok());
  cfg.Routing.AllowedIPs.clear();
  cfg.Routing.IPv6 = false;
  EXPECT_TRUE(ValidateForAWG(cfg).ok());
}

}  // namespace
}  // namespace desktopruntime
