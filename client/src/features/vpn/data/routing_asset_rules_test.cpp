// The routing asset reader, step by step with the exact message of each refusal, and the
// canonical text the source digest is computed over.

#include "client/src/features/vpn/data/routing_asset_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/text/text.h"
#include "client/src/features/vpn/data/routing_asset_checks.h"
#include "client/src/features/vpn/data/routing_asset_test_support.h"

namespace clientcore::vpn {
namespace {

using base::json::Json;
using testing::AssetLists;
using testing::bareAsset;
using testing::sealSourceProof;
using testing::signedAsset;

// Hands the text under test to the golden-file helper together with its path, and the caller
// compares it with what comes back. The test data directory is a macro, so the build has to define
// it for this file to compile.
std::string golden(const std::string& name, const std::string& actual) {
  return testing::goldenFile(std::string(ROUTING_ASSET_TESTDATA_DIR) + "/" + name, actual);
}

// Dumps the document to text first, since the reader works on bytes and not on a parsed value. The
// default id and version are those of the fixtures, and a refusal escapes as an exception, so this
// suits documents that are expected to be accepted.
RoutingAssetRules parse(const Json& asset, const std::string& id = "ru-domestic",
                        int64_t version = 7) {
  return _parseVerifiedRules(asset.dump(), id, version);
}

// What the reader throws for the text: the message, and whether it was our own type.
struct Failure {
  std::string message;
  bool ours = false;
};

// A bare asset with an ignored member of `lists` nested lists: the document nests one deeper.
std::string nestedAsset(size_t lists) {
  // Text is edited instead of a Json value, so the nesting reaches the reader exactly as built.
  // Position 1 is just after the opening brace, and the added comma needs at least one member to
  // follow. With lists = 2 the result starts {"x":[[]], and is three levels deep.
  std::string text = bareAsset().dump();
  text.insert(1, "\"x\":" + std::string(lists, '[') + std::string(lists, ']') + ",");
  return text;
}

// An empty result means the document was accepted. An exception that is no FormatException is not
// caught here and reaches the caller.
std::optional<Failure> failureOf(const std::string& text, const std::string& id = "ru-domestic",
                                 int64_t version = 7) {
  // The handler order matters: RoutingAssetUnavailableException derives from FormatException, so
  // with the base handler first each refusal would be recorded as not ours.
  try {
    (void)_parseVerifiedRules(text, id, version);
    return std::nullopt;
  } catch (const RoutingAssetUnavailableException& e) {
    return Failure{e.what(), true};
  } catch (const base::async::FormatException& e) {
    return Failure{e.what(), false};
  }
}

using Edit = std::function<void(Json&)>;
// One refusal: the edit spoils a valid document in place, and message is compared as a whole, so a
// change of wording in the reader has to be repeated here.
struct Row {
  const char* name;
  Edit edit;
  std::string message;
  // A failure of the bundle's routing reader, which passes through as its own format error.
  bool routingReader = false;
};

// The base is a factory and not a document, so each row starts from a fresh copy and the edit of
// one row cannot leak into the next.
void expectRows(const std::function<Json()>& base, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json asset = base();
    row.edit(asset);
    auto failure = failureOf(asset.dump());
    // The assertion guards the dereferences below. When a document is wrongly accepted it leaves
    // this function, so the rows after it do not run, while a wrong message only marks its row and
    // the loop goes on.
    ASSERT_TRUE(failure) << "accepted";
    EXPECT_EQ(failure->message, row.message);
    // Checks the type as well as the text: a refusal by the asset reader must be its own
    // exception, and one by the routing reader must arrive as a plain format error, not wrapped.
    EXPECT_EQ(failure->ours, !row.routingReader);
  }
}

// These four helpers return references into the document, so an assignment through them changes
// the row's asset itself. They expect the signed fixture, since a bare asset has neither formats
// nor a source proof.
Json& formats(Json& a) { return a["formats"]; }
Json& xrayRules(Json& a) { return a["formats"]["xray_routing_rules"]["rules"]; }
Json& singRule(Json& a) { return a["formats"]["sing_box_rule_set"]["rules"][0]; }
Json& references(Json& a) { return a["source_proof"]["references"]; }

TEST(RoutingAssetReader, SignedAssetWithAllFiveFormats) {
  const Json asset = signedAsset();
  RoutingAssetRules rules = parse(asset);
  EXPECT_EQ(rules.mode, runtime::RoutingMode::smartTunnel);
  // The order is part of the expectation: the selectors keep document order and are not sorted.
  EXPECT_EQ(rules.domainSuffixes, (std::vector<std::string>{"ru", "example.su"}));
  // Stops the test here if the formats are missing, because the next line dereferences the
  // optional.
  ASSERT_TRUE(rules.formats);
  EXPECT_EQ(*rules.formats, asset["formats"]) << "the formats are copied as the document had them";
  EXPECT_TRUE(rules.hasDomesticBypassSelectors());
  // The indent of 2 and the closing newline are part of the golden text, so changing either means
  // changing the stored file too.
  const std::string text = rules.toJson().dump(2) + "\n";
  EXPECT_EQ(text, golden("signed_asset_rules.json", text));
}

// Each case is a document that must be read without an exception. A null check means that
// acceptance alone is tested, otherwise the check looks at the resulting rules.
TEST(RoutingAssetReader, DocumentsItAccepts) {
  struct Case {
    const char* name;
    std::string text;
    std::string id = "ru-domestic";
    std::function<void(const RoutingAssetRules&)> check;
  };
  Json reordered = signedAsset();
  // Members of each reference written in reverse: the canonical text sorts them again.
  for (Json& ref : references(reordered)) {
    // The keys are collected first and the object is rebuilt backwards, then put in place of the
    // reference. The proof is deliberately not sealed again: the digest made for the first order
    // must still match, which holds only if member order does not enter the canonical text.
    Json flipped = Json::object();
    std::vector<std::string> keys;
    for (auto it = ref.begin(); it != ref.end(); ++it) keys.push_back(it.key());
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) flipped[*k] = ref[*k];
    ref = flipped;
  }
  Json xrayFree = signedAsset();
  // The Xray rules are compared by their combined selectors, not rule by rule. Domains are spread
  // over two rules with the IP rule between them, and "  DOMAIN:..RU " has to reduce to domain:ru.
  // No proxy catch-all follows, so that rule may be left out.
  xrayRules(xrayFree) = Json::array(
      {{{"type", "field"}, {"outboundTag", "direct"}, {"domain", {"domain:example.su"}}},
       {{"type", "field"}, {"ip", {"5.255.255.0/24"}}, {"outboundTag", "direct"}},
       {{"type", "field"},
        {"outboundTag", "direct"},
        {"domain", {"  DOMAIN:..RU ", "full:GOSUSLUGI.ru"}}}});
  Json singDots = signedAsset();
  // "..RU" must become "ru" before the comparison with the canonical suffixes, so leading dots and
  // capitals in the engine's list do no harm.
  singRule(singDots)["domain_suffix"] = {"..RU", "example.su"};
  // The id is "full" here, so this case must also pass "full" as the expected id or the identity
  // check would refuse it.
  Json full = signedAsset("full", 7, {{}, {}, {}}, "full_tunnel");
  Json fullTunnel = bareAsset("ru-domestic", 7, {{}, {}, {}}, "full_tunnel");
  Json asFloat = bareAsset();
  // The value is dumped as 7.0 and still has to equal the expected integer 7, so the version is
  // compared as a number and not by its spelling.
  asFloat["version"] = 7.0;
  // nestedAsset(127) is 127 lists plus the document's object, so 128 levels, the deepest allowed.
  // The repeated mode is written as raw text because a Json value cannot hold one member twice. If
  // the first value won, full_tunnel would meet the suffix "ru" and be refused, so acceptance
  // already depends on the last one.
  const std::vector<Case> cases = {
      {"lists nested exactly to the bound, the document's object counted", nestedAsset(127),
       "ru-domestic", nullptr},
      {"bare smart asset with one suffix", bareAsset("ru-domestic", 7, {{"ru"}, {}, {}}).dump(),
       "ru-domestic",
       [](const RoutingAssetRules& r) {
         EXPECT_EQ(r.domainSuffixes, std::vector<std::string>{"ru"});
         EXPECT_FALSE(r.formats);
       }},
      {"full_tunnel with empty lists", fullTunnel.dump(), "ru-domestic",
       [](const RoutingAssetRules& r) {
         EXPECT_EQ(r.mode, runtime::RoutingMode::fullTunnel);
         EXPECT_FALSE(r.hasDomesticBypassSelectors());
       }},
      {"signed full_tunnel asset of the set full: no source proof, empty formats", full.dump(),
       "full",
       [](const RoutingAssetRules& r) {
         ASSERT_TRUE(r.formats);
         EXPECT_TRUE((*r.formats)["mihomo_rules"]["rules"].empty());
       }},
      {"references with members in another order", reordered.dump(), "ru-domestic", nullptr},
      {"xray entries in any order, split, in capitals with blanks and dots", xrayFree.dump(),
       "ru-domestic", nullptr},
      {"sing-box suffixes through the engine form", singDots.dump(), "ru-domestic", nullptr},
      {"a version written as 7.0", asFloat.dump(), "ru-domestic", nullptr},
      {"a repeated member keeps its last value",
       R"({"profile_id":"ru-domestic","version":7,"mode":"full_tunnel","mode":"smart_tunnel",)"
       R"("domain_suffixes":["ru"],"exception_hosts":[],"ip_cidrs":[]})",
       "ru-domestic",
       [](const RoutingAssetRules& r) { EXPECT_EQ(r.mode, runtime::RoutingMode::smartTunnel); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Catching here turns a refusal into a failure of this case alone, so the remaining cases
    // still run.
    try {
      RoutingAssetRules rules = _parseVerifiedRules(c.text, c.id, 7);
      if (c.check) c.check(rules);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Covers the two earliest refusals: text that cannot be parsed, whose message carries a common
// prefix and then the cause, and text that parses but whose top level is not an object.
TEST(RoutingAssetReader, BytesThatAreNoJsonObject) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
    // Set where the words after the prefix come from the parser, so the test does not pin them.
    bool prefixOnly;
  };
  const std::string notJson = "routing asset is not valid UTF-8 JSON: ";
  // In the first case C3 opens a two-byte sequence but 28 is no continuation byte. The second
  // spells a slash in two bytes where one is enough, which UTF-8 forbids. nestedAsset(128) makes
  // 129 levels with the object, one more than the accepted case of 127 lists.
  const std::vector<Case> cases = {
      {"malformed UTF-8 inside a string", "{\"profile_id\":\"ru-\xC3\x28\"}",
       notJson + "malformed UTF-8 sequence", false},
      {"an overlong encoding", "{\"a\":\"\xC0\xAF\"}", notJson + "malformed UTF-8 sequence", false},
      {"truncated text", "{\"profile_id\":", notJson, true},
      {"deep nesting", std::string(20000, '[') + std::string(20000, ']'), notJson, true},
      {"nested one level past the bound", nestedAsset(128), notJson + "nesting deeper than 128",
       false},
      {"a list", "[]", "routing asset must be a JSON object", false},
      {"a string", "\"ru\"", "routing asset must be a JSON object", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failure = failureOf(c.text);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->ours);
    if (c.prefixOnly) {
      EXPECT_TRUE(failure->message.starts_with(c.message)) << failure->message;
      // The prefix alone would also satisfy the check above, so the length shows that a cause
      // really follows it.
      EXPECT_GT(failure->message.size(), c.message.size()) << "the parser's own words follow";
    } else {
      EXPECT_EQ(failure->message, c.message);
    }
  }
}

// The rows run from identity through list shape and duplicates to the rules of the routing reader.
// The version given as text is refused with "expected=7 actual=7": the message prints the text
// without quotes, so both sides look alike although the types differ. The last row shows that the
// schema is demanded before the shape of formats is looked at.
TEST(RoutingAssetReader, IdentityModeListsAndDuplicates) {
  expectRows(
      [] { return bareAsset(); },
      {
          {"no profile_id", [](Json& a) { a.erase("profile_id"); },
           "routing asset profile_id mismatch: expected=ru-domestic actual=null"},
          {"another profile", [](Json& a) { a["profile_id"] = "ru-other"; },
           "routing asset profile_id mismatch: expected=ru-domestic actual=ru-other"},
          {"another version", [](Json& a) { a["version"] = 8; },
           "routing asset version mismatch: expected=7 actual=8"},
          {"version as text", [](Json& a) { a["version"] = "7"; },
           "routing asset version mismatch: expected=7 actual=7"},
          {"no mode", [](Json& a) { a.erase("mode"); }, "routing asset mode is required"},
          {"mode not text", [](Json& a) { a["mode"] = 1; }, "routing asset mode is required"},
          {"no suffix list", [](Json& a) { a.erase("domain_suffixes"); },
           "routing asset domain_suffixes must be a list"},
          {"hosts as text", [](Json& a) { a["exception_hosts"] = "gosuslugi.ru"; },
           "routing asset exception_hosts must be a list"},
          {"a CIDR that is a number",
           [](Json& a) {
             // One number among valid strings is enough to refuse the whole list, it is not
             // skipped.
             a["ip_cidrs"] = {"5.255.255.0/24", 5};
           },
           "routing asset ip_cidrs entries must be strings"},
          {"a host in capitals with blanks beside itself",
           [](Json& a) {
             // Both entries reduce to gosuslugi.ru once blanks are trimmed and capitals lowered.
             // Duplicates are looked for after that step, and they are refused, not merged.
             a["exception_hosts"] = {" GOSUSLUGI.ru ", "gosuslugi.ru"};
           },
           "routing asset exception_hosts contain duplicate canonical entries"},
          {"a suffix with and without its dot",
           [](Json& a) {
             a["domain_suffixes"] = {".ru", "ru"};
           },
           "routing asset domain_suffixes contain duplicate canonical entries"},
          {"a CIDR twice",
           [](Json& a) {
             a["ip_cidrs"] = {"2A00::/16", "2a00::/16"};
           },
           "routing asset ip_cidrs contain duplicate canonical entries"},
          {"smart without selectors",
           [](Json& a) {
             // All three lists have to be emptied, because a single selector of one kind already
             // satisfies smart mode, as the bare asset with one suffix shows.
             a["domain_suffixes"] = Json::array();
             a["exception_hosts"] = Json::array();
             a["ip_cidrs"] = Json::array();
           },
           "smart routing asset must include domestic bypass selectors"},
          {"an unknown mode", [](Json& a) { a["mode"] = "split"; }, "Unknown routing mode", true},
          {"selectors under full_tunnel", [](Json& a) { a["mode"] = "full_tunnel"; },
           "full_tunnel must not include domestic bypass selectors or geo assets", true},
          {"513 suffixes",
           [](Json& a) {
             Json many = Json::array();
             // The names s0.ru to s512.ru are all different, so the duplicate check cannot fire
             // and the length limit of the routing reader is what refuses the list.
             for (int i = 0; i < 513; ++i) many.push_back("s" + std::to_string(i) + ".ru");
             a["domain_suffixes"] = many;
           },
           "routing.domestic_domain_suffixes exceeds maximum length", true},
          {"a prefix out of range", [](Json& a) { a["ip_cidrs"] = {"10.0.0.0/33"}; },
           "routing.domestic_ip_cidrs contains an unsafe value", true},
          {"a blank host", [](Json& a) { a["exception_hosts"] = {" "}; },
           "routing.domestic_exception_hosts contains an invalid value", true},
          {"formats without the schema", [](Json& a) { a["formats"] = 5; },
           "routing asset schema is required for signed engine formats"},
      });
}

// A section that is missing or of the wrong type gives the general metadata message, while a
// section that is present with wrong content gives a message of its own. Later rows rely on this
// difference to tell which step refused the document.
TEST(RoutingAssetReader, SignedPolicyMetadata) {
  const std::string invalidMetadata = "routing asset signed policy metadata is invalid";
  const std::string redistribution = "routing asset redistribution proof is invalid";
  const std::string fallback = "routing asset invalid geo data fallback policy is invalid";
  const std::string manifest = "routing asset asset_update_manifest is invalid";
  expectRows(
      [] { return signedAsset(); },
      {
          {"asset_contract", [](Json& a) { a["asset_contract"] = "v2"; },
           "routing asset asset_contract is invalid"},
          {"route_contract", [](Json& a) { a.erase("route_contract"); },
           "routing asset route_contract is invalid"},
          {"zapret.dat not forbidden", [](Json& a) { a["forbidden_dependencies"] = {"x.dat"}; },
           "routing asset must forbid zapret.dat dependency"},
          {"a forbidden dependency that is no text",
           [](Json& a) {
             // zapret.dat is in the list, so the number beside it is what causes the refusal.
             a["forbidden_dependencies"] = {"zapret.dat", 1};
           },
           "routing asset must forbid zapret.dat dependency"},
          {"manifest not an object", [](Json& a) { a["asset_update_manifest"] = "m"; },
           invalidMetadata},
          {"manifest digest in upper case",
           [](Json& a) {
             // A digest must be lower-case hex, so the right digest in capitals is still refused.
             a["asset_update_manifest"]["sha256"] = base::text::asciiUpper(testing::kManifestSha);
           },
           manifest},
          {"manifest of another set",
           [](Json& a) { a["asset_update_manifest"]["profile_id"] = "ru-other"; }, manifest},
          {"manifest without source", [](Json& a) { a["asset_update_manifest"].erase("source"); },
           manifest},
          {"redistribution not an object", [](Json& a) { a["redistribution"] = true; },
           invalidMetadata},
          {"allowed as text", [](Json& a) { a["redistribution"]["allowed"] = "true"; },
           redistribution},
          {"another licence", [](Json& a) { a["redistribution"]["license"] = "MIT"; },
           redistribution},
          {"one source asset", [](Json& a) { a["redistribution"]["source_assets"] = {"a.txt"}; },
           redistribution},
          {"a source asset holding zapret.dat",
           [](Json& a) {
             // Two entries are given, so this is not the refusal for a single source asset. The
             // forbidden name is found inside a longer path, so "old/zapret.dat.gz" counts
             // although it is not equal to zapret.dat.
             a["redistribution"]["source_assets"] = {"a.txt", "old/zapret.dat.gz"};
           },
           redistribution},
          {"no proof", [](Json& a) { a.erase("proof"); }, invalidMetadata},
          {"fallback not an object", [](Json& a) { a["proof"]["fallback"] = Json::array(); },
           invalidMetadata},
          {"another fallback policy",
           [](Json& a) {
             a["proof"]["fallback"]["invalid_geo_data_fallback"]["policy"] = "fail_open";
           },
           fallback},
          {"invalid geo data import allowed",
           [](Json& a) {
             a["proof"]["fallback"]["invalid_geo_data_fallback"]
              ["invalid_geo_data_import_allowed"] = true;
           },
           fallback},
          {"zapret gate missing",
           [](Json& a) {
             a["proof"]["fallback"]["invalid_geo_data_fallback"].erase(
                 "zapret_dat_dependency_gate");
           },
           fallback},
          {"no source proof", [](Json& a) { a.erase("source_proof"); }, invalidMetadata},
          {"source proof schema", [](Json& a) { a["source_proof"]["schema"] = "v0"; },
           "routing asset source_proof.schema is invalid"},
          {"no references", [](Json& a) { references(a) = Json::array(); },
           "routing asset source_proof.references is incomplete"},
          {"a reference that is no object",
           [](Json& a) {
             // Sealing again makes the digest fit the edited references, so the refusal comes from
             // the bad entry and not from a drifted digest. The rows below that change a reference
             // do the same, except the one that tests drift.
             references(a).push_back("ref");
             sealSourceProof(a);
           },
           invalidMetadata},
          {"a blank source path",
           [](Json& a) {
             // The path is not empty, only blank, so the check has to ignore blanks. The message
             // counts references from zero.
             references(a)[1]["source_path"] = "  ";
             sealSourceProof(a);
           },
           "routing asset source_proof.references[1].source_path is invalid"},
          {"the first bad field decides",
           [](Json& a) {
             // Two fields of one reference are spoiled, and source_commit is reported, so it is
             // checked ahead of purpose. Reordering the field checks would change which message a
             // document gets.
             references(a)[0].erase("purpose");
             references(a)[0]["source_commit"] = 5;
             sealSourceProof(a);
           },
           "routing asset source_proof.references[0].source_commit is invalid"},
          {"a roscomvpn_ source under another licence",
           [](Json& a) {
             references(a)[0]["license"] = "MIT";
             sealSourceProof(a);
           },
           "routing asset source_proof.references[0] provenance is invalid"},
          {"a roscomvpn_ source without provenance",
           [](Json& a) {
             references(a)[0]["provenance"] = " ";
             sealSourceProof(a);
           },
           "routing asset source_proof.references[0] provenance is invalid"},
          {"a roscomvpn_ source without its manifest",
           [](Json& a) {
             // A missing manifest is a missing section and gets the general metadata message,
             // unlike the wrong digest in the next row, which gets the provenance message.
             references(a)[0].erase("asset_update_manifest");
             sealSourceProof(a);
           },
           invalidMetadata},
          {"a roscomvpn_ source naming another digest",
           [](Json& a) {
             // 64 letters a are a well-formed lower-case digest, so the refusal comes from
             // comparing the value and not from its form.
             references(a)[0]["asset_update_manifest"]["sha256"] = std::string(64, 'a');
             sealSourceProof(a);
           },
           "routing asset source_proof.references[0] provenance is invalid"},
          {"a reference edited after sealing",
           [](Json& a) { references(a)[1]["purpose"] = "something else"; },
           "routing asset source_proof.source_digest drifted"},
          {"the digest in upper case",
           [](Json& a) {
             // The digest is compared as text with respect to case, so the same value in capitals
             // counts as drift.
             a["source_proof"]["source_digest"] =
                 base::text::asciiUpper(a["source_proof"]["source_digest"].get<std::string>());
           },
           "routing asset source_proof.source_digest drifted"},
      });
  // Another source id needs no licence; a licence-free reference is in the fixture already.
  Json renamed = signedAsset();
  references(renamed)[0]["source_id"] = " roscomvpn_domestic";
  references(renamed)[0].erase("license");
  // The id and the licence belong to the digested references, so without sealing again the
  // document would be refused for drift and the id rule would not be tested.
  sealSourceProof(renamed);
  EXPECT_NO_THROW(parse(renamed)) << "the untrimmed id does not begin with roscomvpn_";
}

// The engines are held to different rules. Sing-box and Xray selectors are matched against the
// canonical lists and a repeated entry is refused, but Xray entries may come in any order. The
// mihomo and clash lists must match entry by entry, order included.
TEST(RoutingAssetReader, EngineFormats) {
  const std::string xrayDomains =
      "routing asset Xray domain rules do not match canonical selectors";
  const std::string catchAll = "routing asset Xray proxy catch-all is invalid";
  expectRows(
      [] { return signedAsset(); },
      {
          {"formats not an object", [](Json& a) { formats(a) = Json::array(); },
           "routing asset formats must be an object"},
          {"an unknown engine", [](Json& a) { formats(a)["surge_rules"] = Json::object(); },
           "routing asset contains unsupported engine format"},
          {"only mihomo",
           [](Json& a) {
             // Four engines are gone at once, and the message names sing-box, so a missing
             // sing-box format is reported ahead of the others.
             formats(a) = {{"mihomo_rules", formats(a)["mihomo_rules"]}};
           },
           "routing asset formats.sing_box_rule_set is invalid"},
          {"no xray", [](Json& a) { formats(a).erase("xray_routing_rules"); },
           "routing asset formats.xray_routing_rules is invalid"},
          {"sing-box binary", [](Json& a) { formats(a)["sing_box_rule_set"]["format"] = "binary"; },
           "routing asset formats.sing_box_rule_set is invalid"},
          {"sing-box rules not a list",
           [](Json& a) { formats(a)["sing_box_rule_set"]["rules"] = Json::object(); },
           "routing asset formats.sing_box_rule_set.rules must be a list"},
          {"sing-box rule not an object",
           [](Json& a) { formats(a)["sing_box_rule_set"]["rules"].push_back("ru"); },
           "routing asset sing-box rules must be objects"},
          {"sing-box keyword rule", [](Json& a) { singRule(a)["domain_keyword"] = {"ru"}; },
           "routing asset sing-box rule contains unsupported fields"},
          {"sing-box domain as text", [](Json& a) { singRule(a)["domain"] = "gosuslugi.ru"; },
           "routing asset sing_box_rule_set.domain must be a list"},
          {"sing-box CIDR as number", [](Json& a) { singRule(a)["ip_cidr"] = {1}; },
           "routing asset sing_box_rule_set.ip_cidr entries must be strings"},
          {"sing-box host missing", [](Json& a) { singRule(a).erase("domain"); },
           "routing asset sing-box domain rules do not match canonical exception hosts"},
          {"sing-box suffix repeated",
           [](Json& a) { singRule(a)["domain_suffix"].push_back(".ru"); },
           "routing asset sing-box suffix rules do not match canonical domain suffixes"},
          {"sing-box CIDR extra", [](Json& a) { singRule(a)["ip_cidr"].push_back("10.0.0.0/8"); },
           "routing asset sing-box CIDR rules do not match canonical IP CIDRs"},
          {"xray version 2", [](Json& a) { formats(a)["xray_routing_rules"]["version"] = 2; },
           "routing asset formats.xray_routing_rules is invalid"},
          {"xray rules not a list",
           [](Json& a) { formats(a)["xray_routing_rules"]["rules"] = "direct"; },
           "routing asset formats.xray_routing_rules.rules must be a list"},
          {"xray chain rule", [](Json& a) { xrayRules(a)[0]["type"] = "chain"; },
           "routing asset Xray rules must be field rules"},
          {"catch-all first",
           [](Json& a) {
             Json& rules = xrayRules(a);
             // This has to be a copy: erasing the last rule destroys the element that back()
             // refers to. Moved to the front, the catch-all is refused, because it would take the
             // traffic before the direct rules are reached.
             Json last = rules.back();
             rules.erase(rules.size() - 1);
             rules.insert(rules.begin(), last);
           },
           catchAll},
          {"catch-all for tcp only", [](Json& a) { xrayRules(a).back()["network"] = "tcp"; },
           catchAll},
          {"catch-all with a domain", [](Json& a) { xrayRules(a).back()["domain"] = {"x"}; },
           catchAll},
          {"xray rule with a port", [](Json& a) { xrayRules(a)[0]["port"] = "443"; },
           "routing asset Xray rule contains unsupported fields"},
          {"xray rule to block", [](Json& a) { xrayRules(a)[0]["outboundTag"] = "block"; },
           "routing asset Xray rule contains unsupported outbound"},
          {"xray rule without selectors",
           [](Json& a) {
             // The type and the outbound are both valid, so the lack of domain and ip is the sole
             // reason for the refusal.
             xrayRules(a).insert(xrayRules(a).begin(),
                                 Json{{"type", "field"}, {"outboundTag", "direct"}});
           },
           "routing asset Xray direct rule has no selectors"},
          {"xray domain as text", [](Json& a) { xrayRules(a)[0]["domain"] = "domain:ru"; },
           "routing asset xray_routing_rules.domain must be a list"},
          {"xray ip as numbers", [](Json& a) { xrayRules(a)[1]["ip"] = {5}; },
           "routing asset xray_routing_rules.ip entries must be strings"},
          {"xray domain missing", [](Json& a) { xrayRules(a)[0]["domain"].erase(0); }, xrayDomains},
          {"xray domain repeated",
           [](Json& a) { xrayRules(a)[0]["domain"].push_back("domain:ru"); }, xrayDomains},
          {"xray ip missing", [](Json& a) { xrayRules(a).erase(1); },
           "routing asset Xray IP rules do not match canonical IP CIDRs"},
          {"v2ray version 2", [](Json& a) { formats(a)["v2ray_routing_rules"]["version"] = 2; },
           "routing asset formats.v2ray_routing_rules is invalid"},
          {"v2ray domain as text",
           [](Json& a) { formats(a)["v2ray_routing_rules"]["rules"][0]["domain"] = "x"; },
           "routing asset v2ray_routing_rules.domain must be a list"},
          {"mihomo in another order",
           [](Json& a) {
             Json& rules = formats(a)["mihomo_rules"]["rules"];
             // The swap keeps the same entries and changes just their order, which is enough for a
             // refusal.
             std::swap(rules[1], rules[2]);
           },
           "routing asset mihomo_rules rules do not match canonical selectors"},
          {"mihomo without its final match",
           [](Json& a) { formats(a)["mihomo_rules"]["rules"].erase(4); },
           "routing asset mihomo_rules rules do not match canonical selectors"},
          {"mihomo version 2", [](Json& a) { formats(a)["mihomo_rules"]["version"] = 2; },
           "routing asset formats.mihomo_rules is invalid"},
          {"mihomo rules not a list", [](Json& a) { formats(a)["mihomo_rules"]["rules"] = 1; },
           "routing asset mihomo_rules.rules must be a list"},
          {"mihomo rule as number", [](Json& a) { formats(a)["mihomo_rules"]["rules"][0] = 1; },
           "routing asset mihomo_rules.rules entries must be strings"},
          {"clash in another order",
           [](Json& a) {
             Json& rules = formats(a)["clash_rules"]["rules"];
             // The fixture's two suffixes, one host and one CIDR plus the final match make five
             // entries, so indexes 0 and 4 are the first and the last.
             std::swap(rules[0], rules[4]);
           },
           "routing asset clash_rules rules do not match canonical selectors"},
      });
  Json full = signedAsset("full", 7, {{}, {}, {}}, "full_tunnel");
  // A smart asset needs the final match, but a full_tunnel asset must have no mihomo rules at all,
  // so even this single entry is refused.
  full["formats"]["mihomo_rules"]["rules"] = {"MATCH,PROXY"};
  auto failure = failureOf(full.dump(), "full");
  ASSERT_TRUE(failure) << "a full_tunnel asset's mihomo rules are empty";
  EXPECT_EQ(failure->message, "routing asset mihomo_rules rules do not match canonical selectors");
}

TEST(RoutingAssetReader, DeepNestingInsideTheSourceProofOnAWorkerThread) {
  // Deep, but within the parser's own limit: refused before anything recursive runs on a worker's
  // stack; a string full of brackets is no nesting.
  Json asset = signedAsset();
  // The marker must appear in the dumped text exactly, with no blank after the colon. If the
  // fixture's purpose changes, find returns npos and replace throws. The proof is not sealed
  // again, since the depth refusal comes before the digest is looked at.
  std::string text = asset.dump();
  const std::string deep = std::string(9000, '[') + std::string(9000, ']');
  const std::string marker = "\"purpose\":\"local corrections\"";
  text.replace(text.find(marker), marker.size(), "\"purpose\":\"local corrections\",\"x\":" + deep);
  std::optional<Failure> failure;
  // failure is written by the worker through a reference, so it may be read only after join. An
  // exception that failureOf does not catch would end the whole process here, not just the test.
  std::thread worker([&] { failure = failureOf(text); });
  worker.join();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "routing asset is not valid UTF-8 JSON: nesting deeper than 128");
  Json brackets = signedAsset();
  // 500 brackets are far past the bound of 128 but lie inside a string. The backslash and the
  // quote after them are escaped in the dumped text, so a depth count that mishandles escapes
  // would leave the string too early and count the brace.
  references(brackets)[1]["purpose"] = std::string(500, '[') + "\\\"{";
  testing::sealSourceProof(brackets);
  EXPECT_NO_THROW(parse(brackets));
}

// The canonical text has no blanks, sorts the members of each object at every depth and leaves
// list order alone. The source digest is taken over it, so any change in these expectations makes
// existing digests drift.
TEST(RoutingAssetCanonicalText, Goldens) {
  struct Case {
    const char* name;
    std::string json;
    std::string canonical;
  };
  const std::vector<Case> cases = {
      // U+1F600 is written as a surrogate pair, which sorts before U+E000 by code units
      // although its UTF-8 bytes sort after.
      {"keys by UTF-16 code units",
       "{\"b\":1,\"\xEE\x80\x80\":2,\"a\":[true,null,\"x\",-7,42],\"\xF0\x9F\x98\x80\":3,"
       "\"\xC3\xA9\":{\"z\":0,\"Z\":1}}",
       "{\"a\":[true,null,\"x\",-7,42],\"b\":1,\"\xC3\xA9\":{\"Z\":1,\"z\":0},"
       "\"\xF0\x9F\x98\x80\":3,\"\xEE\x80\x80\":2}"},
      {"control characters", R"(["\u0001\b\t\n\f\r\"\\\u001f\u007f"])",
       "[\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\\\u001f\x7f\"]"},
      {"non-ASCII text and slashes", "{\"k\":\"\xD0\x9F\xD1\x80\xD0\xB8/\xE2\x82\xAC\"}",
       "{\"k\":\"\xD0\x9F\xD1\x80\xD0\xB8/\xE2\x82\xAC\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_canonical(Json::parse(c.json)), c.canonical);
  }
}

TEST(RoutingAssetHelpers, EngineSuffixAndDigestForm) {
  // Blanks are trimmed, both leading dots dropped and capitals lowered; the dot inside the name
  // stays. An entry of dots alone ends up empty instead of raising an error.
  EXPECT_EQ(_engineDomainSuffix("  ..Example.RU "), "example.ru");
  EXPECT_EQ(_engineDomainSuffix("..."), "");
  // This is the well-known SHA-256 test vector for "abc", so it checks the hash against an outside
  // value as well as the lower-case hex form.
  EXPECT_EQ(_sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(_isSha256Hex(_sha256Hex("abc")));
  EXPECT_FALSE(_isSha256Hex(base::text::asciiUpper(_sha256Hex("abc"))));
  // Dropping one character leaves 63 valid hex digits, so the length of 64 is checked as well as
  // the alphabet.
  EXPECT_FALSE(_isSha256Hex(_sha256Hex("abc").substr(1)));
}

}  // namespace
}  // namespace clientcore::vpn
