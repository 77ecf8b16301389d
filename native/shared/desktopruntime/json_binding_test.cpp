/*
 * Checks how JSON text becomes the model's typed records, and which error message comes back when
 * it cannot. The UnmarshalJSON tests read a full model, where the Source value decides between the
 * private path and the ordinary one, and with it the code returned on failure. The
 * strictPrivateDecode tests read one record directly, and there the message of the reader or
 * decoder comes through. The uniqueJSONMembers tests cover the separate structural check, which
 * refuses repeated names that the strict reading accepts. Each test sets up its own records, so
 * the order in which tests run does not matter.
 */
#include "native/shared/desktopruntime/json_binding.h"

#include <gtest/gtest.h>

#include "native/shared/desktopruntime/sample_bundles.h"

namespace desktopruntime {
namespace {

// The head sample leaves its object open at the point where the AWG value belongs, so the block
// supplies that value and the added brace closes the model.
std::string awgModel() {
  return std::string(samples::kAWGModelHead) + std::string(samples::kAWGBlock) + "}";
}

TEST(RuntimeConfigUnmarshal, ReadsWholeXrayModel) {
  RuntimeConfig cfg;
  ASSERT_TRUE(cfg.UnmarshalJSON(samples::kXrayRealityModel).ok());
  EXPECT_EQ(cfg.Protocol, "xray.reality");
  EXPECT_EQ(cfg.Server.Port, 443);
  EXPECT_EQ(cfg.Server.BootstrapIPs.size(), 2u);
  ASSERT_TRUE(cfg.DNS.Filtering.has_value());
  EXPECT_EQ(cfg.DNS.Filtering->ResolverGroups.size(), 3u);
  // Comparing with a filled optional tells a written flag from an absent one: a missing LeakGuard
  // would fail here, and a missing AllowPlaintextFallback below would not pass for false.
  EXPECT_EQ(cfg.DNS.LeakGuard, std::optional<bool>(true));
  EXPECT_EQ(cfg.DNS.AllowPlaintextFallback, std::optional<bool>(false));
  EXPECT_FALSE(cfg.Policy.LeakDefense.BrowserWebRTCLeakDisclosure.has_value());
  ASSERT_TRUE(cfg.Xray.has_value());
  ASSERT_TRUE(cfg.Xray->Fragment.has_value());
  EXPECT_EQ(cfg.Xray->Fragment->Length, "100-200");
  EXPECT_EQ(cfg.Routing.XrayRoutingRules.at(0).OutboundTag, "direct");
  EXPECT_FALSE(cfg.AWG.has_value());
}

TEST(RuntimeConfigUnmarshal, ReadsAWGBlockThroughItsDecoder) {
  RuntimeConfig cfg;
  auto s = cfg.UnmarshalJSON(awgModel());
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_TRUE(cfg.AWG.has_value());
  // Header ranges arrive as two-element lists, and the order of the two numbers is kept.
  EXPECT_EQ(cfg.AWG->H2, (std::vector<int64_t>{323456, 423456}));
  EXPECT_EQ(cfg.AWG->Jmin, std::optional<int64_t>(40));
  EXPECT_EQ(cfg.AWG->DisableCookies, std::optional<bool>(false));
}

TEST(RuntimeConfigUnmarshal, SourceDecidesPathAndCode) {
  // An AWG block without DNS servers: allowed only on the private path.
  const std::string awgNoDNS = R"({"private_key":"mqVdBrsZ5Du2+sNQAlmxZy745IrbEzbkikAkoXKua58=",
    "public_key":"OGuzHWqpttRqvhKJFv8FOq5zaBJwy+JGkDmL4nYLgE8=","addresses":["10.0.0.2/32"],"dns":[],
    "header_protection_key":"vwBELmwbayOMcd6zAqrGMYvV1+hUeaRwaQqbUx+rXAI=","s1":20,"s2":20,"s3":20,
    "s4":20,"h1":[1,2],"h2":[3,4],"h3":[5,6],"h4":[7,8],"random_trailers":false,
    "disable_cookies":false,"jc":0,"content_padding_addition":[0,0],"rekey_after_time":[1,2],
    "rekey_timeout":[1,2],"reject_after_time":[3,4],"keepalive_timeout":[1,2],
    "max_handshake_attempts":[1,2],"persistent_keepalive":[1,2]})";
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // nullptr: accepted
  };
  // The first two rows use the same AWG block with an empty DNS list. With "private_profile" it is
  // accepted, even under the lower-case name "source"; with "PRIVATE_PROFILE" the value does not
  // match, the ordinary path applies and the empty list is refused. So names fold case but the
  // Source value does not. The later rows pin the code of each path: a failure at any depth of a
  // private model gives "private_profile_invalid", while text whose source cannot be read gives
  // "runtime_config_invalid".
  const Case cases[] = {
      {"lower-case member name reads the private path",
       R"({"source":"private_profile","AWG":)" + awgNoDNS + "}", nullptr},
      {"value in capitals is not private", R"({"Source":"PRIVATE_PROFILE","AWG":)" + awgNoDNS + "}",
       "runtime_config_invalid"},
      {"private path refuses unknown member", R"({"Source":"private_profile","Extra":1})",
       "private_profile_invalid"},
      {"private path refuses bad AWG", R"({"Source":"private_profile","AWG":{"jc":1}})",
       "private_profile_invalid"},
      {"null AWG stays absent", R"({"Source":"private_profile","AWG":null})", nullptr},
      {"null text reads as empty model", "null", nullptr},
      {"not an object", "[]", "runtime_config_invalid"},
      {"not JSON", "{", "runtime_config_invalid"},
      {"source not a string", R"({"Source":1})", "runtime_config_invalid"},
      {"unknown member nested", R"({"Server":{"Hostname":"x"}})", "runtime_config_invalid"},
      {"unknown member in private nested block",
       R"({"Source":"private_profile","Policy":{"LeakDefense":{"Strict":true}}})",
       "private_profile_invalid"},
      {"integer field refuses 1.0", R"({"Server":{"Port":443.0}})", "runtime_config_invalid"},
      {"integer field refuses 1e0", R"({"Policy":{"MTU":1e3}})", "runtime_config_invalid"},
      {"string field refuses number", R"({"Schema":1})", "runtime_config_invalid"},
      {"trailing spaces and newlines", "{\"Schema\":\"x\"} \n\t\r\n", nullptr},
      {"second value", R"({"Schema":"x"} {})", "runtime_config_invalid"},
      {"trailing text", R"({"Schema":"x"} x)", "runtime_config_invalid"},
      {"member names fold case", R"({"server":{"PORT":1},"POLICY":{"mtu":1400}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg;
    auto s = cfg.UnmarshalJSON(c.text);
    if (c.want == nullptr) {
      EXPECT_TRUE(s.ok()) << s.error().message();
    } else {
      // Has to stop here on an unexpected success, because the next line reads an error that would
      // not exist. It ends the whole test, so later rows are then not tried.
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), c.want);
    }
  }
}

TEST(RuntimeConfigUnmarshal, FailureLeavesModelUntouched) {
  RuntimeConfig cfg;
  cfg.Schema = "kept";
  cfg.Server.Port = 7;
  // Schema stands before the bad Port, so a decoder writing straight into cfg would already have
  // stored "new" when Port fails. The old values survive only if the text is read into a separate
  // model first.
  EXPECT_FALSE(cfg.UnmarshalJSON(R"({"Schema":"new","Server":{"Port":"x"}})").ok());
  EXPECT_EQ(cfg.Schema, "kept");
  EXPECT_EQ(cfg.Server.Port, 7);
  ASSERT_TRUE(cfg.UnmarshalJSON(R"({"Schema":"new"})").ok());
  EXPECT_EQ(cfg.Schema, "new");
  EXPECT_EQ(cfg.Server.Port, 0);  // replaced whole
}

TEST(RuntimeConfigUnmarshal, KeepsSignedTransportByteForByte) {
  RuntimeConfig cfg;
  // The odd spacing, 1.0 and 1e0 would all change if the value were parsed and written out again.
  // The expected text begins at the inner brace and ends at its partner, without the spaces around
  // the value.
  ASSERT_TRUE(cfg.UnmarshalJSON(R"({"SignedTransport": {"b" : 1.0, "a":[ 1e0 ]} })").ok());
  EXPECT_EQ(cfg.SignedTransport, R"({"b" : 1.0, "a":[ 1e0 ]})");
}

TEST(StrictPrivateDecode, LastDuplicateWinsAndNullLeavesEmpty) {
  WireGuardConfig wg;
  // One text covers three rules: the second mtu replaces the first, null gives an empty list, and
  // PRIVATE_KEY reaches the field in spite of its capitals.
  ASSERT_TRUE(strictPrivateDecode(R"({"mtu":1,"mtu":2,"dns":null,"PRIVATE_KEY":"k"})", wg).ok());
  EXPECT_EQ(wg.MTU, 2);
  EXPECT_TRUE(wg.DNS.empty());
  EXPECT_EQ(wg.PrivateKey, "k");

  XrayConfig x;
  // A null after a filled block removes the block, so the result is an absent Fragment and not one
  // with packets "1-3".
  ASSERT_TRUE(strictPrivateDecode(R"({"Fragment":{"packets":"1-3"},"Fragment":null})", x).ok());
  EXPECT_FALSE(x.Fragment.has_value());

  auto unknown = strictPrivateDecode(R"({"Transport":{"Netwrk":"tcp"}})", x);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message(), "private_profile_invalid");  // the reader's own error

  // The value itself is good and is decoded into wg before the text after it is looked at, so
  // strictPrivateDecode can return an error with the target already changed. A caller that needs
  // the old record on failure has to decode into a fresh one.
  auto trailing = strictPrivateDecode(R"({"mtu":1}])", wg);
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().message(), "private_profile_invalid");
}

// Gives empty arrays one inside another: nested(3) is "[[[]]]".
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Names differ by their number, so the size limit is the one rule such an object can break:
// objectOf(2) is {"m0":0,"m1":1}.
std::string objectOf(int members) {
  std::string out = "{";
  for (int i = 0; i < members; ++i) {
    out += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\":" + std::to_string(i);
  }
  return out + "}";
}

// The first element goes in without a comma, so arrayOf(3) is "[1,1,1]".
std::string arrayOf(int elements) {
  std::string out = "[";
  for (int i = 0; i < elements; ++i) out += (i ? ",1" : "1");
  return out + "]";
}

TEST(UniqueJSONMembers, LimitsAndDuplicates) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Each limit is tested on both sides: 48 and 49 members, 128 and 129 elements, nine and ten
  // levels. A value inside a container counts as one level deeper, so nine empty arrays pass while
  // the same nine around a 1 fail. Names are compared with case here, unlike in the typed reading,
  // so "a" and "A" may stand together.
  const Case cases[] = {
      {"exact duplicate", R"({"a":1,"a":2})", false},
      {"names compared with case", R"({"a":1,"A":2})", true},
      {"duplicate nested", R"({"x":[{"b":1,"b":1}]})", false},
      {"48 members", objectOf(48), true},
      {"49 members", objectOf(49), false},
      {"128 elements", arrayOf(128), true},
      {"129 elements", arrayOf(129), false},
      {"nine levels", nested(9), true},
      {"ten levels", nested(10), false},
      {"scalar at depth nine", "[[[[[[[[[1]]]]]]]]]", false},
      {"bare number", "12", true},
      {"bare string", "\"s\"", true},
      {"trailing text", "{} x", false},
      {"trailing white space", "{} \n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniqueJSONMembers(c.text).ok(), c.ok);
  }
  EXPECT_EQ(uniqueJSONMembers(R"({"a":1,"a":2})").error().message(), "private_profile_invalid");
  // A syntax error passes the reader's own error on.
  auto syntax = uniqueJSONMembers(R"({"a":})");
  // Checked first because the message can be read only from a failed status.
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(syntax.error().message(), "private_profile_invalid");
  // The strict reading lets the same duplicate through.
  WireGuardConfig wg;
  EXPECT_TRUE(strictPrivateDecode(R"({"mtu":1,"mtu":2})", wg).ok());
}

}  // namespace
}  // namespace desktopruntime
