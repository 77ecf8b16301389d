/*
 * Checks the rules for reading the server catalog and the update manifest, and then the client
 * calls that fetch them. The table tests take one accepted document, apply each row's change and
 * compare the outcome as text, where "ok" means it was read. Separate checks cover normalisation,
 * defaults and writing a manifest back to JSON. The call tests queue scripted answers by address,
 * in the order the calls will use them, and then look at the headers sent and at which calls sent
 * nothing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "client/src/core/network/client_catalog.h"
#include "client/src/core/network/client_update_manifest.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/network/reader_table_test.h"

namespace clientcore::network {
namespace {

using base::json::Json;

// Builds an entry the reader accepts as it stands. The country is in lower case on purpose,
// because reading it has to give "DE".
Json server(const std::string& id) {
  Json s = Json::parse(R"({"display_name":"Frankfurt 1","country_code":"de","city":"Frankfurt",
      "protocols":["xray.reality"],"load_percent":40})");
  s["id"] = id;
  return s;
}

// The ids run from s-0 to s-(n-1) and never repeat, so a large catalog can fail only on its size,
// not on duplicates. Zero gives an empty list, not a missing one.
Json catalogOf(size_t n) {
  Json servers = Json::array();
  for (size_t i = 0; i < n; ++i) servers.push_back(server("s-" + std::to_string(i)));
  return Json::object({{"servers", servers}});
}

TEST(ClientCatalogTest, ServerRules) {
  using Case = ReaderCase;
  // Many rows sit one past a limit: 257 characters for an id, 65 for a protocol, 600001 for
  // latency. Blank and missing differ by field: a blank city is accepted and a missing one is not,
  // while a blank id counts as missing. An id ending in a line feed is refused, not trimmed into
  // shape, although plain spaces around an id are removed.
  const std::vector<Case> cases = {
      {"lower-case country", [](Json&) {}, "ok"},
      {"17-character country", [](Json& s) { s["country_code"] = std::string(17, 'a'); },
       "country_code contains an invalid value"},
      {"blank city", [](Json& s) { s["city"] = "   "; }, "ok"},
      {"no city", [](Json& s) { s.erase("city"); }, "city is required"},
      {"id with a trailing line feed", [](Json& s) { s["id"] = "s-1\n"; },
       "id contains an invalid value"},
      {"blank id", [](Json& s) { s["id"] = "  "; }, "id is required"},
      {"id 257", [](Json& s) { s["id"] = std::string(257, 'x'); }, "id contains an invalid value"},
      {"protocols missing", [](Json& s) { s.erase("protocols"); }, "protocols is required"},
      {"protocols empty", [](Json& s) { s["protocols"] = Json::array(); },
       "protocols must contain 1..8 items"},
      {"nine protocols", [](Json& s) { s["protocols"] = std::vector<std::string>(9, "a"); },
       "protocols must contain 1..8 items"},
      {"protocol number", [](Json& s) { s["protocols"] = Json::parse("[1]"); },
       "protocols must contain strings"},
      {"protocol 65", [](Json& s) { s["protocols"] = {std::string(65, 'a')}; },
       "protocols contains an invalid value"},
      {"protocol blank", [](Json& s) { s["protocols"] = {" "}; },
       "protocols contains an invalid value"},
      {"latency 600001", [](Json& s) { s["latency_hint_ms"] = 600001; },
       "latency_hint_ms must be in 0..600000"},
      {"load -1", [](Json& s) { s["load_percent"] = -1; }, "load_percent must be in 0..100"},
      {"slots text", [](Json& s) { s["available_slots"] = "3"; },
       "available_slots must be an integer, got: 3 (String)"},
      {"bad health wins over good status",
       [](Json& s) {
         // health_status is preferred over status. A bad value there fails the whole entry; the
         // reader does not fall back to the good status beside it.
         s["health_status"] = "a\nb";
         s["status"] = "ok";
       },
       "health_status contains an invalid value"},
      {"recommended 65", [](Json& s) { s["recommended_protocol"] = std::string(65, 'a'); },
       "recommended_protocol contains an invalid value"},
      {"capabilities list", [](Json& s) { s["capabilities"] = Json::array(); },
       "capabilities must be an object"},
      {"capability text value",
       [](Json& s) {
         // The text "true" is not converted; only JSON booleans are accepted as capability values.
         s["capabilities"] = {{"split", "true"}};
       },
       "capabilities contains non-boolean values"},
      {"capability blank key",
       [](Json& s) {
         s["capabilities"] = {{" ", true}};
       },
       "capabilities contains an invalid key"},
      {"capability key 65",
       [](Json& s) {
         s["capabilities"] = {{std::string(65, 'k'), true}};
       },
       "capabilities contains an invalid key"},
  };
  // Every row starts from this same accepted entry, and the result of reading is thrown away since
  // only the outcome text matters.
  expectReaderTable(server("s-1"), cases, [&](const Json& s) { ClientCatalogServer::fromJson(s); });

  Json s = server("s-1");
  // Names are trimmed and lower-cased before duplicates are dropped, so the first two become one
  // "xray.reality". The first place is kept, which puts "awg" second.
  s["protocols"] = {" XRAY.Reality ", "xray.reality", "awg"};
  // "Split" and "split" become the same key. The later value, true, wins, but the entry keeps the
  // place of the first one, ahead of "other".
  s["capabilities"] = Json::parse(R"({"Split":false,"other":true,"split":true})");
  // A number written with a zero fraction still counts as an integer, so 12.0 is read as 12. The
  // manifest's rollout percent is stricter and refuses 50.0.
  s["latency_hint_ms"] = 12.0;
  // There is no health_status in this entry, so the status value supplies the health.
  s["status"] = "degraded";
  auto read = ClientCatalogServer::fromJson(s);
  EXPECT_EQ(read.countryCode, "DE");
  EXPECT_EQ(read.protocols, (std::vector<std::string>{"xray.reality", "awg"}));
  EXPECT_EQ(read.capabilities,
            (std::vector<std::pair<std::string, bool>>{{"split", true}, {"other", true}}));
  EXPECT_EQ(read.latencyHintMs, 12);
  EXPECT_EQ(read.healthStatus, "degraded");
}

TEST(ClientCatalogTest, CatalogRules) {
  EXPECT_EQ(readOutcome([] { ClientCatalogResponse::fromJson(Json::object(), std::nullopt); }),
            "servers is required");
  // 2048 servers is the largest size accepted; one more refuses the whole catalog instead of
  // cutting it short.
  EXPECT_EQ(ClientCatalogResponse::fromJson(catalogOf(2048), std::nullopt).servers.size(), 2048u);
  EXPECT_EQ(readOutcome([] { ClientCatalogResponse::fromJson(catalogOf(2049), std::nullopt); }),
            "servers exceeds maximum catalog size");
  Json dup = catalogOf(0);
  // Ids are compared after trimming, so " a " collides with "a", and the message names the trimmed
  // id.
  dup["servers"] = {server("a"), server(" a ")};
  EXPECT_EQ(readOutcome([&] { ClientCatalogResponse::fromJson(dup, std::nullopt); }),
            "duplicate catalog server id: a");
  Json mixed = catalogOf(1);
  // One item of the wrong type fails the whole list; the good server before it is not returned on
  // its own.
  mixed["servers"].push_back(3);
  EXPECT_EQ(readOutcome([&] { ClientCatalogResponse::fromJson(mixed, std::nullopt); }),
            "servers must contain JSON objects");
  Json badTime = catalogOf(1);
  // The time is optional, as the catalogs above are read without it, but once present it has to be
  // a valid date.
  badTime["updated_at"] = "yesterday";
  EXPECT_EQ(readOutcome([&] { ClientCatalogResponse::fromJson(badTime, std::nullopt); }),
            "Invalid date-time value");

  Json tagged = catalogOf(1);
  // One character over the 512 limit. In the body this is an error.
  tagged["etag"] = std::string(513, 'e');
  EXPECT_EQ(readOutcome([&] { ClientCatalogResponse::fromJson(tagged, std::nullopt); }),
            "etag contains an invalid value");
  // The tag passed as an argument takes precedence, and the oversized one still in the body then
  // causes no error.
  EXPECT_EQ(ClientCatalogResponse::fromJson(tagged, "\"h\"").etag, "\"h\"");
  tagged["etag"] = " \"b\" ";
  EXPECT_EQ(ClientCatalogResponse::fromJson(tagged, std::nullopt).etag, "\"b\"");

  // Unlike the body reader, this helper reports an unusable tag as absent and does not throw. 513
  // characters, an inner line feed and blank text all give nothing, while exactly 512 characters
  // come back unchanged.
  EXPECT_EQ(_normalizeOptionalSingleLineValue(std::string(513, 'e')), std::nullopt);
  EXPECT_EQ(_normalizeOptionalSingleLineValue(std::string(512, 'e')), std::string(512, 'e'));
  EXPECT_EQ(_normalizeOptionalSingleLineValue("a\nb"), std::nullopt);
  EXPECT_EQ(_normalizeOptionalSingleLineValue("  "), std::nullopt);
}

// ---- manifest -----------------------------------------------------------------------------------

std::string b64(size_t n) {
  // Three bytes of 0xfb encode to "+/v7", so the text contains both characters in which the
  // standard alphabet differs from the URL-safe one. Zero bytes would give only the letter A and
  // leave that untested.
  std::vector<uint8_t> bytes(n, 0xfb);
  return base::crypto::base64Encode(bytes.data(), bytes.size());
}

// Several values are written in mixed case, and the download address names port 443, so that one
// accepted document also shows what the reader normalises. Fields such as versionCode and
// releaseNotesUrl are left out, and rows or tests add them when needed.
Json manifest() {
  const std::string digest(64, 'a');
  Json m = Json::parse(R"({"schema":"vantorell.client-update.v1","platform":"Linux",
      "channel":"direct","latestVersion":"0.4.0","minSupportedVersion":"0.3.0",
      "blockedVersions":["0.3.5"],"rollout":{"percent":50},
      "downloadUrl":"https://DL.Vantorell.app:443/linux/pkg.deb","downloadHost":"dl.vantorell.app",
      "artifactKind":"DEB","artifactSizeBytes":1000,
      "artifactMetadata":{"architecture":"X86_64","fileName":"pkg.deb","sizeBytes":1000}})");
  // Upper-case hex, to be read as lower case; the digests inside the appcast are already lower
  // case.
  m["sha256"] = std::string(64, 'A');
  m["appcast"] = Json::parse(R"({"url":"https://vantorell.app/appcast.xml",
      "shortVersion":"0.4.0","enclosureUrl":"https://vantorell.app/a.zip","enclosureSizeBytes":5,
      "extractionProof":{"path":"A.app","sizeBytes":3,"extractedMarker":"ok"}})");
  m["appcast"]["sha256"] = digest;
  m["appcast"]["enclosureSha256"] = digest;
  // The reader demands exactly 64 bytes for the signature and 32 for the key after decoding. A
  // table row shortens the signature to 63 to show that the decoded length is checked.
  m["appcast"]["sparkleEdSignature"] = b64(64);
  m["appcast"]["sparklePublicEdKey"] = b64(32);
  m["appcast"]["extractionProof"]["sha256"] = digest;
  return m;
}

TEST(ClientUpdateManifestTest, ReaderMessages) {
  using Case = ReaderCase;
  // Each row changes the good manifest, and the wanted text names the field at fault. A digest
  // that is empty is an error, not an absent one. A host needs at least two labels and no port, a
  // package name needs more than one part, and addresses with plain http, a query or a user part
  // are refused. A flag of the wrong type surfaces as a bare TypeError, without the field's name.
  const std::vector<Case> cases = {
      {"blocked missing", [](Json& m) { m.erase("blockedVersions"); },
       "blockedVersions is required"},
      {"rollout missing first",
       [](Json& m) {
         // Both fields are missing, and rollout is the one reported, so it has to be checked
         // before schema. Reordering the reader's checks would change which message callers see.
         m.erase("rollout");
         m.erase("schema");
       },
       "rollout is required"},
      {"percent 50.0", [](Json& m) { m["rollout"]["percent"] = 50.0; },
       "rollout.percent is required"},
      {"percent 101", [](Json& m) { m["rollout"]["percent"] = 101; },
       "rollout.percent must be in 0..100"},
      {"appcast a list", [](Json& m) { m["appcast"] = Json::array(); },
       "appcast must be an object"},
      {"appcast short signature", [](Json& m) { m["appcast"]["sparkleEdSignature"] = b64(63); },
       "sparkleEdSignature must be base64 encoded 64 bytes"},
      {"appcast key not base64", [](Json& m) { m["appcast"]["sparklePublicEdKey"] = "!!"; },
       "sparklePublicEdKey must be base64 encoded 32 bytes"},
      {"appcast verify text", [](Json& m) { m["appcast"]["verifyBeforeExtraction"] = "yes"; },
       "TypeError"},
      {"appcast proof missing", [](Json& m) { m["appcast"].erase("extractionProof"); },
       "extractionProof is required"},
      {"appcast proof size 0", [](Json& m) { m["appcast"]["extractionProof"]["sizeBytes"] = 0; },
       "sizeBytes must be positive"},
      {"appcast url http", [](Json& m) { m["appcast"]["url"] = "http://vantorell.app/a"; },
       "url contains an unsafe URL"},
      {"schema missing", [](Json& m) { m.erase("schema"); }, "schema is required"},
      {"platform bad token", [](Json& m) { m["platform"] = "li nux"; },
       "platform contains an invalid value"},
      {"blocked holds empty", [](Json& m) { m["blockedVersions"] = {""}; },
       "blockedVersions must contain strings"},
      {"force text", [](Json& m) { m["forceUpdate"] = "true"; }, "TypeError"},
      {"download url with query", [](Json& m) { m["downloadUrl"] = "https://a.b/x?y=1"; },
       "downloadUrl contains an unsafe URL"},
      {"host with port", [](Json& m) { m["downloadHost"] = "dl.vantorell.app:443"; },
       "downloadHost contains an invalid host"},
      {"host one label", [](Json& m) { m["downloadHost"] = "localhost"; },
       "downloadHost contains an invalid host"},
      {"host number", [](Json& m) { m["downloadHost"] = 1; }, "downloadHost must be a string"},
      {"digest short", [](Json& m) { m["sha256"] = "abc"; }, "sha256 must be a sha256 hex digest"},
      {"digest empty", [](Json& m) { m["sha256"] = ""; }, "sha256 must be a sha256 hex digest"},
      {"publisher multi-line", [](Json& m) { m["expectedPublisher"] = "a\nb"; },
       "expectedPublisher contains an invalid value"},
      {"kind bad", [](Json& m) { m["artifactKind"] = "-deb"; },
       "artifactKind contains an invalid value"},
      {"size negative", [](Json& m) { m["artifactSizeBytes"] = -1; },
       "artifactSizeBytes must be non-negative"},
      {"metadata text", [](Json& m) { m["artifactMetadata"] = "x"; },
       "artifactMetadata must be an object"},
      {"file name with slash", [](Json& m) { m["artifactMetadata"]["fileName"] = "../pkg"; },
       "fileName contains an unsafe file name"},
      {"file name dot dot", [](Json& m) { m["artifactMetadata"]["fileName"] = ".."; },
       "fileName contains an unsafe file name"},
      {"package name one part", [](Json& m) { m["artifactMetadata"]["packageName"] = "app"; },
       "packageName contains an invalid Android package name"},
      {"package name ok", [](Json& m) { m["artifactMetadata"]["packageName"] = "app.vt_1.x"; },
       "ok"},
      {"metadata version 0", [](Json& m) { m["artifactMetadata"]["versionCode"] = 0; },
       "versionCode must be positive"},
      {"notes url", [](Json& m) { m["releaseNotesUrl"] = "https://u@a.b/"; },
       "releaseNotesUrl contains an unsafe URL"},
  };
  // The manifest is built once and handed over as the starting point for the rows; the object that
  // is read is not kept.
  expectReaderTable(manifest(), cases,
                    [&](const Json& m) { ClientUpdateManifestResponse::fromJson(m); });
}

TEST(ClientUpdateManifestTest, WritesNullsLeavesOutTheTwoKeysAndReadsBackEqual) {
  auto read = ClientUpdateManifestResponse::fromJson(manifest());
  EXPECT_EQ(read.platform, "linux");
  // The host is lower-cased and the port dropped, since 443 is the https default. The path stays
  // as it was.
  EXPECT_EQ(read.downloadUrl, "https://dl.vantorell.app/linux/pkg.deb");
  EXPECT_EQ(read.sha256, std::string(64, 'a'));
  EXPECT_EQ(read.artifactKind, "deb");
  EXPECT_EQ(read.artifactMetadata->architecture, "x86_64");
  Json written = read.toJson();
  // These two keys are left out when they have no value, whereas the other optional fields checked
  // below are written as null. Anything comparing the written text depends on that difference.
  EXPECT_FALSE(written.contains("signingCertSha256"));
  EXPECT_FALSE(written.contains("versionCode"));
  EXPECT_TRUE(written["expectedPublisher"].is_null());
  EXPECT_TRUE(written["installMode"].is_null());
  EXPECT_TRUE(written["artifactMetadata"]["packageName"].is_null());
  EXPECT_TRUE(written["appcast"]["sparkleVersion"].is_null());
  // The source did not mention this flag, so true is what the reader assumes when it is absent.
  EXPECT_EQ(written["appcast"]["verifyBeforeExtraction"], true);
  std::vector<std::string> keys;
  // Collects the keys in the order they are written, which the comparison fixes along with the set
  // of names. Adding or moving a field in the writer has to be matched here.
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "schema", "platform", "channel", "latestVersion", "minSupportedVersion",
                      "blockedVersions", "forceUpdate", "downloadUrl", "downloadHost", "sha256",
                      "expectedPublisher", "artifactKind", "artifactSizeBytes", "artifactMetadata",
                      "installMode", "appcast", "releaseNotesUrl", "rollout"}));
  // Reading the written form gives an equal object, so the normalised values are accepted again
  // unchanged and null is read like a missing field.
  EXPECT_EQ(ClientUpdateManifestResponse::fromJson(written), read);

  Json full = manifest();
  // The second pass has the opposite mix: the two omitted keys are now present and the appcast is
  // gone. It has to come back as null and still read as equal.
  full["signingCertSha256"] = std::string(64, 'b');
  full["versionCode"] = 7;
  full.erase("appcast");
  auto second = ClientUpdateManifestResponse::fromJson(full);
  Json again = second.toJson();
  EXPECT_EQ(again["versionCode"], 7);
  EXPECT_TRUE(again["appcast"].is_null());
  EXPECT_EQ(ClientUpdateManifestResponse::fromJson(again), second);
}

// ---- the catalog, manifest and settings calls
// -----------------------------------------------------

class CatalogCallsTest : public ControlPlaneFixture {
 protected:
  CatalogCallsTest() { loneBase = true; }
  std::shared_ptr<HttpControlPlaneClient> client = make("https://api.vantorell.app/v1");
  // The full address under which answers are queued; it has to match what the client builds from
  // its base address and the catalog path.
  const std::string catalogUrl = "https://api.vantorell.app/v1/client/vpn/catalog";
};

// The client reads the token's own scopes and refuses with a 403 that no server sent. The three
// tokens carry only the session scope, only the catalog scope, and an empty list; the claim may be
// called scp or scopes. A token that names no scopes at all is let through, as the "opaque" calls
// in the next test show.
TEST_F(CatalogCallsTest, ScopesAreCheckedBeforeAnyRequest) {
  for (const std::string& payload :
       {std::string(R"({"scp":["vpn:session"]})"), std::string(R"({"scopes":["vpn:catalog"]})"),
        std::string(R"({"scp":[]})")}) {
    SCOPED_TRACE(payload);
    auto [response, error] = settle(client->fetchVpnCatalog(tokenWithPayload(payload)));
    EXPECT_EQ(readOutcome([&] { std::rethrow_exception(error); }), "ControlPlaneException(403)");
  }
  // Checked after all three tokens, so none of them led to a request.
  EXPECT_TRUE(http->requests().empty());
}

TEST_F(CatalogCallsTest, TagsAnd304) {
  auto notModified = ScriptedAnswer::json(304, "");
  // The padding has to be trimmed, so that the result carries the plain "v2" tag. The body is
  // empty, so a 304 has to be handled without parsing JSON.
  notModified.headers = {{"etag", " \"v2\" "}};
  http->enqueue(catalogUrl, notModified);
  Json body = catalogOf(1);
  body["etag"] = "\"body\"";
  auto fresh = ScriptedAnswer::json(200, body.dump());
  // The header and the body name different tags, so the result shows which one was used: the
  // header's.
  fresh.headers = {{"etag", "\"head\""}};
  http->enqueue(catalogUrl, fresh);
  auto lineFeed = ScriptedAnswer::json(200, body.dump());
  // A line feed makes the header's tag unusable, and the third call then falls back to the tag in
  // the body.
  lineFeed.headers = {{"etag", "\"a\nb\""}};
  http->enqueue(catalogUrl, lineFeed);

  auto [first, e1] = settle(client->fetchVpnCatalog("opaque", "\"v1\""));
  // Stops before the value is dereferenced, and prints the error when the call failed.
  ASSERT_TRUE(first) << platform::errorText(e1);
  // Equal to a not-modified response holding the new tag "v2", not the "v1" the caller sent.
  EXPECT_EQ(*first, ClientCatalogResponse::notModified("\"v2\""));
  auto [second, e2] = settle(client->fetchVpnCatalog("opaque"));
  ASSERT_TRUE(second) << platform::errorText(e2);
  EXPECT_EQ(second->etag, "\"head\"");
  EXPECT_EQ(second->servers.size(), 1u);
  // This tag holds a tab and a line feed, so it cannot go into a header. The call is still made,
  // just without the condition.
  auto [third, e3] = settle(client->fetchVpnCatalog("opaque", "odd\ttag\n"));
  ASSERT_TRUE(third) << platform::errorText(e3);
  EXPECT_EQ(third->etag, "\"body\"");  // a header tag with a line feed is none

  const auto& sent = http->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(*sent[0].header("if-none-match"), "\"v1\"");
  EXPECT_EQ(*sent[0].header("X-Vantorell-Catalog-Country-Only"), "1");
  // No tag was given for the second call and an unusable one for the third, and both go out
  // unconditionally, asking for the full catalog.
  EXPECT_EQ(sent[1].header("if-none-match"), nullptr);
  EXPECT_EQ(sent[2].header("if-none-match"), nullptr);
}

TEST_F(CatalogCallsTest, ManifestMustMatchTheRequest) {
  const std::string url = "https://api.vantorell.app/v1/client/updates/linux/direct";
  http->enqueue(url, ScriptedAnswer::json(200, manifest().dump()));
  Json other = manifest();
  // The document is valid by itself; it is refused only because it answers for a different
  // platform than the one in the address.
  other["platform"] = "windows";
  http->enqueue(url, ScriptedAnswer::json(200, other.dump()));
  other = manifest();
  other["channel"] = "beta";
  http->enqueue(url, ScriptedAnswer::json(200, other.dump()));
  // The queued manifest says "Linux" and the request says "linux". They match because the
  // comparison uses the normalised value.
  EXPECT_TRUE(settle(client->fetchClientUpdateManifest("direct", "linux")).first);
  EXPECT_EQ(
      platform::errorText(settle(client->fetchClientUpdateManifest("direct", "linux")).second),
      "manifest platform does not match request");
  EXPECT_EQ(
      platform::errorText(settle(client->fetchClientUpdateManifest("direct", "linux")).second),
      "manifest channel does not match request");
  // The question mark would begin a query, so the path check refuses it before anything is sent.
  // The count below therefore stays at three.
  EXPECT_EQ(
      platform::errorText(settle(client->fetchClientUpdateManifest("direct", "linux?x")).second),
      "must be a relative control-plane path without query, fragment, or encoded slashes");
  ASSERT_EQ(http->requests().size(), 3u);
  // The manifest is fetched without a token, so the request must carry no authorization header.
  EXPECT_EQ(http->requests()[0].header("authorization"), nullptr);
}

}  // namespace
}  // namespace clientcore::network
