/*
 * Tests signed transport blocks end to end and the pieces beneath them. The block tests start from
 * the valid version 2 sample or from the version 1 block cut out of it, apply a small edit to the
 * text, the runtime or both, and compare the outcome as one string from blockError. The evaluator
 * and the version 2 comparison also have tables of their own, which call them directly. Since the
 * edits are textual, they depend on the exact spelling of the sample.
 */
#include "native/shared/desktopruntime/config/signed_transport.h"

#include <gtest/gtest.h>

#include <functional>

#include "native/shared/desktopruntime/config/config_test_support.h"
#include "native/shared/desktopruntime/config/transport_schema.h"

namespace desktopruntime::config {
namespace {

using base::json::Json;
using testing::managedAWG;
using testing::managedXrayPlainDNS;
using testing::transportBlockV2;

// Fails when the text to replace is absent, so a change to the sample cannot leave a case running
// on an unedited block. The ASSERT leaves only this helper, before replace could be called with
// npos; the calling test goes on but is marked failed.
void replaceOnce(std::string& text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The typed settings that a version-1 tcp block agrees with: the sample without its fragment.
RuntimeConfig v1Runtime() {
  RuntimeConfig cfg = managedXrayPlainDNS();
  // Version 1 refuses a runtime whose typed settings carry a fragment.
  cfg.Xray->Fragment.reset();
  return cfg;
}

// Cuts version 1 out of the version 2 text: the contract name changes, and the third feature, the
// sockopt and the second outbound go.
std::string transportBlockV1() {
  std::string block = transportBlockV2();
  replaceOnce(block, "transport.v2", "transport.v1");
  replaceOnce(block, R"(,"tls-fragment")", "");
  replaceOnce(block, R"(,"sockopt":{"dialerProxy":"fragment-out"})", "");
  const size_t fragment = block.find(R"(,{"tag":"fragment-out")");
  // Drops everything from the second outbound to the end and closes the array and the block again,
  // which works because outbounds is the last member.
  block.replace(fragment, block.size() - fragment, "]}");
  return block;
}

// Folds success and failure into one string, so that a table can state either outcome in a single
// column.
std::string blockError(const std::string& block, const RuntimeConfig& cfg) {
  auto outbounds = signedTransportOutbounds(block, cfg);
  return outbounds.ok() ? "<accepted>" : outbounds.error().message();
}

TEST(TransportSchema, EmbeddedSchemaParsesAndABadOneIsRefused) {
  EXPECT_TRUE(initTransportSchema().ok());
  auto bad = parseTransportSchema(R"({"anyOf": [)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "transport_schema_invalid");
}

TEST(SignedTransport, AcceptedBlocksGiveTheirOutboundsUnchanged) {
  auto v2 = signedTransportOutbounds(transportBlockV2(), managedXrayPlainDNS());
  ASSERT_TRUE(v2.ok()) << v2.error().message();
  ASSERT_EQ(v2->size(), 2u);
  // Compares parsed values, not text, so the spacing of the sample plays no part.
  EXPECT_EQ((*v2)[0], Json::parse(transportBlockV2())["outbounds"][0]);
  EXPECT_EQ((*v2)[1]["tag"], "fragment-out");

  auto v1 = signedTransportOutbounds(transportBlockV1(), v1Runtime());
  ASSERT_TRUE(v1.ok()) << v1.error().message();
  ASSERT_EQ(v1->size(), 1u);
  EXPECT_EQ((*v1)[0], Json::parse(transportBlockV1())["outbounds"][0]);

  // A port written with a fraction equals the server's port and is written as an integer.
  std::string fractional = transportBlockV1();
  replaceOnce(fractional, R"("port":443)", R"("port":443.0)");
  auto port = signedTransportOutbounds(fractional, v1Runtime());
  ASSERT_TRUE(port.ok()) << port.error().message();
  // The type is checked apart from the value, since a floating 443.0 could compare equal to 443.
  EXPECT_TRUE((*port)[0]["settings"]["vnext"][0]["port"].is_number_integer());
  EXPECT_EQ((*port)[0]["settings"]["vnext"][0]["port"], 443);
}

TEST(SignedTransport, SizeLimitIsSixteenKiB) {
  std::string block = transportBlockV2();
  // Blanks after the block fill it to the limit without changing its meaning, so size alone
  // separates the accepted text from the refused one, which is a single byte longer.
  block.append(kMaxTransportBlockBytes - block.size(), ' ');
  ASSERT_EQ(block.size(), 16384u);
  EXPECT_EQ(blockError(block, managedXrayPlainDNS()), "<accepted>");
  block.push_back(' ');
  EXPECT_EQ(blockError(block, managedXrayPlainDNS()), "transport_block_invalid");
}

// Each case edits the valid version-2 block or the runtime; all are refused with one text.
TEST(SignedTransport, RefusedBlocks) {
  // Names the stage expected to refuse: decoding, the schema match, or the checks that follow the
  // schema match.
  enum Step { kReader, kSchema, kContract };
  struct Case {
    const char* name;
    std::function<void(std::string&, RuntimeConfig&)> change;
    Step refusedBy;
  };
  const Case cases[] = {
      {"same member twice with equal values",
       [](std::string& b, RuntimeConfig&) {
         // Both values are equal, so the refusal must come from the repeated name and not from a
         // conflict between values.
         replaceOnce(b, R"("tag":"proxy",)", R"("tag":"proxy","tag":"proxy",)");
       },
       kReader},
      {"a second value after the block", [](std::string& b, RuntimeConfig&) { b += " {}"; },
       kReader},
      {"text after the block", [](std::string& b, RuntimeConfig&) { b += "x"; }, kReader},
      {"features in another order",
       [](std::string& b, RuntimeConfig&) {
         // The schema accepts the features in this order; the exact comparison in featuresAre is
         // what refuses them.
         replaceOnce(b, R"(["reality","tcp-vision","tls-fragment"])",
                     R"(["tcp-vision","reality","tls-fragment"])");
       },
       kContract},
      {"version 2 while the typed settings carry no fragment",
       [](std::string&, RuntimeConfig& c) { c.Xray->Fragment.reset(); }, kContract},
      {"fragment length differs from the typed one",
       [](std::string& b, RuntimeConfig&) {
         // The typed settings keep "100-200", so the block is well formed but disagrees with the
         // runtime.
         replaceOnce(b, R"("length":"100-200")", R"("length":"100-300")");
       },
       kContract},
      {"alpn in another order",
       [](std::string& b, RuntimeConfig&) {
         // The same two protocols pass the schema in either order, but the comparison with the
         // typed list is ordered.
         replaceOnce(b, R"(["h2","http/1.1"])", R"(["http/1.1","h2"])");
       },
       kContract},
      {"alpn h3",
       [](std::string& b, RuntimeConfig&) {
         replaceOnce(b, R"(["h2","http/1.1"])", R"(["h2","h3"])");
       },
       kSchema},
      {"spiderX of 129 characters",
       [](std::string& b, RuntimeConfig& c) {
         // One slash and 128 letters make 129 characters. The typed value gets the same text, so a
         // mismatch with the runtime cannot be the cause of the refusal.
         const std::string spider = "/" + std::string(128, 'a');
         replaceOnce(b, R"("spiderX":"/")", R"("spiderX":")" + spider + "\"");
         c.Xray->SpiderX = spider;
       },
       kSchema},
      {"shortId of odd length",
       [](std::string& b, RuntimeConfig& c) {
         // Removing one digit leaves 15, and the typed value follows for the same reason as above.
         replaceOnce(b, "6ba85179e30d4fc2", "6ba85179e30d4fc");
         c.Xray->ShortID = "6ba85179e30d4fc";
       },
       kSchema},
      {"publicKey of 44 characters",
       [](std::string& b, RuntimeConfig& c) {
         // The search text includes the closing quote, so the extra letter lands at the very end
         // of the key.
         replaceOnce(b, "NNc\"", "NNcA\"");
         c.Xray->PublicKey += "A";
       },
       kSchema},
      {"id in braces",
       [](std::string& b, RuntimeConfig& c) {
         replaceOnce(b, "\"1b9f5a44-c982-4ad9-b7de-3e55f9b07d40\"",
                     "\"{1b9f5a44-c982-4ad9-b7de-3e55f9b07d40}\"");
         c.Xray->UUID = "{1b9f5a44-c982-4ad9-b7de-3e55f9b07d40}";
       },
       kSchema},
      {"extra member in the proxy outbound",
       [](std::string& b, RuntimeConfig&) {
         replaceOnce(b, R"("tag":"proxy",)", R"("tag":"proxy","mux":{},)");
       },
       kSchema},
      {"address is the host name while bootstrap IPs exist",
       [](std::string& b, RuntimeConfig&) {
         // A host name is a valid address to the schema; it fails because the runtime selects a
         // bootstrap IP as its endpoint.
         replaceOnce(b, "203.0.113.10", "fra1.edge.vantorell.net");
       },
       kContract},
      {"port differs from the server's",
       [](std::string& b, RuntimeConfig&) { replaceOnce(b, R"("port":443)", R"("port":8443)"); },
       kContract},
      {"user id differs from the typed one",
       [](std::string&, RuntimeConfig& c) {
         // Only the typed side changes here, which shows that the comparison also catches a
         // runtime that has moved on from its block.
         c.Xray->UUID = "2b9f5a44-c982-4ad9-b7de-3e55f9b07d40";
       },
       kContract},
      {"unknown contract",
       [](std::string& b, RuntimeConfig&) { replaceOnce(b, "transport.v2", "transport.v3"); },
       kSchema},
      {"runtime without typed Xray settings",
       [](std::string&, RuntimeConfig& c) { c.Xray.reset(); }, kContract},
      {"a third outbound",
       [](std::string& b, RuntimeConfig&) {
         // The search text is the tail of the block, so the new outbound goes in just before the
         // array closes.
         replaceOnce(b, "}}}]}", R"(}}},{"tag":"x","protocol":"freedom","settings":{}}]})");
       },
       kSchema},
  };
  // Parsed apart from the evaluator's own cached copy, so that the loop can ask which stage
  // refuses a block.
  const auto schema = parseTransportSchema(kTransportSchema);
  ASSERT_TRUE(schema.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new block and runtime, so edits do not pile up.
    std::string block = transportBlockV2();
    RuntimeConfig cfg = managedXrayPlainDNS();
    c.change(block, cfg);
    EXPECT_EQ(blockError(block, cfg), "transport_block_invalid");
    // The step that refuses it, so that a case cannot pass by breaking the block elsewhere.
    auto value = base::json::readValue(block, {base::json::DuplicateMembers::kRefuse});
    EXPECT_EQ(value.ok(), c.refusedBy != kReader);
    if (value.ok()) {
      // A kContract case must pass the schema and a kSchema case must fail it; a kReader case
      // never gets here because it has no value to match.
      EXPECT_EQ(matchesTransportSchema(*schema, *value), c.refusedBy == kContract);
    }
  }
}

TEST(SignedTransport, VersionOneShapes) {
  struct Case {
    const char* name;
    std::function<void(std::string&, RuntimeConfig&)> change;
    const char* want;
  };
  // Turns the tcp block and the typed settings into grpc together, so that the two still agree.
  // The grpcSettings text is a parameter, which lets the cases differ in multiMode alone.
  const auto toGRPC = [](std::string& b, RuntimeConfig& c, std::string_view grpcSettings) {
    replaceOnce(b, R"(["reality","tcp-vision"])", R"(["reality","grpc"])");
    replaceOnce(b, R"("flow":"xtls-rprx-vision")", R"("flow":"")");
    replaceOnce(b, R"("network":"tcp")", R"("network":"grpc")");
    replaceOnce(b, R"("security":"reality",)",
                R"("security":"reality","grpcSettings":)" + std::string(grpcSettings) + ",");
    c.Xray->Flow.clear();
    // The values stand for network, mode, path, service name and multi mode, in that order.
    c.Xray->Transport = {"grpc", "", "", "tunnel", false};
  };
  const Case cases[] = {
      {"tcp", [](std::string&, RuntimeConfig&) {}, "<accepted>"},
      {"port written as 443.0",
       [](std::string& b, RuntimeConfig&) { replaceOnce(b, R"("port":443)", R"("port":443.0)"); },
       "<accepted>"},
      {"grpc without multiMode",
       [&](std::string& b, RuntimeConfig& c) { toGRPC(b, c, R"({"serviceName":"tunnel"})"); },
       "<accepted>"},
      {"grpc with multiMode false",
       [&](std::string& b, RuntimeConfig& c) {
         // Reading the block gives false with or without this member, so nothing after the schema
         // match can tell this case from the accepted one above. The schema must be what refuses
         // it.
         toGRPC(b, c, R"({"serviceName":"tunnel","multiMode":false})");
       },
       "transport_block_invalid"},
      {"xhttp",
       [](std::string& b, RuntimeConfig& c) {
         replaceOnce(b, R"(["reality","tcp-vision"])", R"(["reality","xhttp"])");
         replaceOnce(b, R"("flow":"xtls-rprx-vision")", R"("flow":"")");
         replaceOnce(b, R"("network":"tcp")", R"("network":"xhttp")");
         replaceOnce(b, R"("security":"reality",)",
                     R"("security":"reality","xhttpSettings":{"mode":"stream-up","path":"/x"},)");
         c.Xray->Flow.clear();
         // The typed transport repeats the mode and path written into the block.
         c.Xray->Transport = {"xhttp", "stream-up", "/x", "", false};
       },
       "<accepted>"},
      {"typed settings carry a fragment",
       [](std::string&, RuntimeConfig& c) {
         // The block stays valid; the typed fragment alone causes the refusal.
         c.Xray->Fragment = XrayFragmentConfig{"tlshello", "100-200", "10-20"};
       },
       "transport_block_invalid"},
      {"sockopt in version 1",
       [](std::string& b, RuntimeConfig&) {
         replaceOnce(b, R"("security":"reality",)",
                     R"("security":"reality","sockopt":{"dialerProxy":"fragment-out"},)");
       },
       "transport_block_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block = transportBlockV1();
    RuntimeConfig cfg = v1Runtime();
    c.change(block, cfg);
    EXPECT_EQ(blockError(block, cfg), c.want);
  }
}

// Every single-character damage to a valid block is refused. The cross-check reads the block's
// members after the schema check without looking again, so a schema that let a shape through
// would also show here, under the sanitizers, as a crash.
TEST(SignedTransport, DamagedBlocksAreRefused) {
  const std::string valid = transportBlockV2();
  const RuntimeConfig cfg = managedXrayPlainDNS();
  for (size_t i = 0; i < valid.size(); ++i) {
    // The character at i is deleted or swapped for a small JSON value, so the damage reaches
    // syntax, names and values alike.
    for (std::string_view replacement : {"", "[]", "{}", "0", "\"\""}) {
      // Putting "0" over a 0 would leave the block whole, and it would rightly be accepted.
      if (replacement == valid.substr(i, 1)) continue;
      std::string block = valid;
      block.replace(i, 1, replacement);
      EXPECT_EQ(blockError(block, cfg), "transport_block_invalid") << block;
    }
  }
}

TEST(SignedTransport, ValidateSignedTransportGate) {
  RuntimeConfig cfg = managedXrayPlainDNS();
  EXPECT_TRUE(ValidateSignedTransport(false, cfg).ok());  // no block
  // From here on the block is valid, so the outcomes below depend only on the flag and on the
  // runtime.
  cfg.SignedTransport = transportBlockV2();
  EXPECT_TRUE(ValidateSignedTransport(true, cfg).ok());
  // The same block passed one line earlier; with the flag off it gets the error that names the
  // switch, not the block.
  EXPECT_EQ(ValidateSignedTransport(false, cfg).error().message(), "transport_block_disabled");
  RuntimeConfig awg = managedAWG();
  // A valid block in a runtime of another kind is reported as an invalid block, not as a disabled
  // feature.
  awg.SignedTransport = transportBlockV2();
  EXPECT_EQ(ValidateSignedTransport(true, awg).error().message(), "transport_block_invalid");
}

TEST(SignedTransport, DecoderRefusesDuplicateNamesAndKeepsReaderPosition) {
  // The repeated name sits in a nested object and has equal values, so the rule must hold below
  // the top level and without comparing values.
  base::json::TokenReader reader(R"({"a":1,"b":{"c":2,"c":2}})");
  EXPECT_FALSE(decodeTransportValue(reader).ok());
  // Names that differ only in letter case are separate members. The blank after the closing brace
  // remains for finish to accept.
  base::json::TokenReader cased(R"({"a":1,"A":2} )");
  ASSERT_TRUE(decodeTransportValue(cased).ok());
  EXPECT_TRUE(cased.finish().ok());
}

// ASSERT needs a function returning void, so this records the failure with EXPECT and returns an
// empty Value rather than dereferencing a failed result.
base::json::Value parsed(std::string_view text) {
  auto v = base::json::readValue(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : base::json::Value{};
}

// Calls the evaluator with small schemas of its own, so these rules are tested without depending
// on what the embedded schema contains.
TEST(TransportSchemaEvaluator, Keywords) {
  struct Case {
    const char* name;
    const char* schema;
    const char* value;
    bool want;
  };
  // Several rows come in pairs around one rule, such as 2.0 against 1.5 for integer, or a closed
  // object against an open one, so that a check which accepts or refuses everything would fail.
  const Case cases[] = {
      {"unsupported keyword fails the node", R"({"format":"uuid"})", R"("x")", false},
      {"no type matches anything", R"({})", "[1]", true},
      {"unknown type fails", R"({"type":"null"})", "null", false},
      {"const compares deeply", R"({"const":{"a":[1,true]}})", R"({"a":[1.0,true]})", true},
      {"const with another kind", R"({"const":"1"})", "1", false},
      {"enum", R"({"enum":["a","b"]})", R"("b")", true},
      {"anyOf needs one", R"({"anyOf":[{"type":"string"},{"type":"boolean"}]})", "1", false},
      {"integer refuses a fraction", R"({"type":"integer"})", "1.5", false},
      {"integer takes 2.0", R"({"type":"integer","minimum":2,"maximum":2})", "2.0", true},
      {"number below minimum", R"({"type":"number","minimum":1})", "0.5", false},
      {"length counts code points", R"({"type":"string","maxLength":2})", "\"\xd0\xb4\xd0\xb0\"",
       true},
      {"length above maximum", R"({"type":"string","maxLength":1})", R"("ab")", false},
      {"pattern finds a match anywhere", R"({"type":"string","pattern":"b"})", R"("abc")", true},
      {"pattern that does not compile", R"({"type":"string","pattern":"("})", R"("(")", false},
      {"required member missing", R"({"type":"object","required":["a"]})", "{}", false},
      {"closed object refuses others",
       R"({"type":"object","properties":{"a":{}},"additionalProperties":false})",
       R"({"a":1,"b":2})", false},
      {"open object admits others", R"({"type":"object","properties":{"a":{"type":"string"}}})",
       R"({"a":"x","b":2})", true},
      {"short list checked as far as it goes",
       R"({"type":"array","prefixItems":[{"type":"string"},{"type":"string"}]})", R"(["x"])", true},
      {"items false limits the list to its prefix",
       R"({"type":"array","prefixItems":[{"type":"string"}],"items":false})", R"(["x","y"])",
       false},
      {"items node checks the rest",
       R"({"type":"array","prefixItems":[{"type":"string"}],"items":{"type":"integer"}})",
       R"(["x",1,"y"])", false},
      {"maxItems", R"({"type":"array","maxItems":1})", "[1,2]", false},
      {"boolean", R"({"type":"boolean"})", "false", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchesTransportSchema(parsed(c.schema), parsed(c.value)), c.want);
  }
}

TEST(SignedTransport, FlattenedComparisonForVersionTwo) {
  // Copies the settings out of the temporary runtime, which is destroyed at the end of this
  // statement.
  const XrayConfig typed = *managedXrayPlainDNS().Xray;
  struct Case {
    const char* name;
    std::function<void(XrayConfig& candidate, XrayConfig& typed)> change;
    bool want;
  };
  // The last column is the expected match. Security and network on the typed side tolerate case,
  // while a server name that differs only in case does not match.
  const Case cases[] = {
      {"equal", [](XrayConfig&, XrayConfig&) {}, true},
      {"typed security in capitals with blanks",
       [](XrayConfig&, XrayConfig& t) { t.Security = " REALITY "; }, true},
      {"typed network raw", [](XrayConfig&, XrayConfig& t) { t.Transport.Network = "Raw"; }, true},
      {"typed network grpc", [](XrayConfig&, XrayConfig& t) { t.Transport.Network = "grpc"; },
       false},
      {"typed path set", [](XrayConfig&, XrayConfig& t) { t.Transport.Path = "/x"; }, false},
      {"server name differs in case",
       [](XrayConfig& c, XrayConfig&) { c.ServerName = "WWW.microsoft.example"; }, false},
      {"fragment interval differs",
       [](XrayConfig& c, XrayConfig&) { c.Fragment->Interval = "10-21"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides start as copies of the same settings, so the one change in a case decides its
    // result and leaves the next case untouched.
    XrayConfig candidate = typed;
    XrayConfig t = typed;
    c.change(candidate, t);
    EXPECT_EQ(matchesFlattenedXrayForV2(candidate, t), c.want);
  }
}

}  // namespace
}  // namespace desktopruntime::config
