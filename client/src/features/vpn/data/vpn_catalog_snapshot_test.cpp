/*
 * Checks the strict catalog reader, the writer and the copy from network records. The refusal
 * tests start from a valid value, break one thing and compare the exact message, so rewording a
 * message in the reader means changing the table here. The acceptance tests feed untidy but legal
 * input and check the normalised result. The writer test pins the stored text and then reads it
 * back, tying both directions together.
 */
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/async/errors.h"

namespace clientcore::vpn {
namespace {

using base::async::FormatException;
using base::json::Json;

// The smallest server the reader accepts: the five required fields and nothing else. The id is
// pasted into the JSON text unescaped, so it must not contain quotes, backslashes or line breaks;
// cases that need those assign the id afterwards.
Json validServer(std::string id = "de-1") {
  return Json::parse(R"({"id":")" + id + R"(","display_name":"Frankfurt 1","country_code":"de",)" +
                     R"("city":"Frankfurt","protocols":["xray.reality"]})");
}

// Returns the message so that a table can compare it, and a marker text when nothing was thrown.
// Other exception types are not caught here and fail the test by themselves.
std::string readFailure(const std::function<void()>& read) {
  try {
    read();
  } catch (const FormatException& e) {
    return e.what();
  }
  return "<no failure>";
}

// Each call starts from a new valid server, so the message can only come from the one change made.
std::string serverFailure(const std::function<void(Json&)>& change) {
  Json server = validServer();
  change(server);
  return readFailure([&] { VpnCatalogServer::fromJson(server); });
}

TEST(VpnCatalogServerReaderTest, RefusesEachBrokenFieldWithItsMessage) {
  // One character over the limit of 256. The lambda below holds it by reference, so it must
  // outlive the table.
  const std::string longId(257, 'a');
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string want;
  };
  // Most numeric and length cases sit one step past a limit, such as 101 for 100 or 65 for 64. The
  // value 1e300 counts as a whole number, so it must give the range message and not the integer
  // one. The last case shows that the message names the normalised key, "streaming", not the raw "
  // Streaming ".
  const Case cases[] = {
      {"missing id", [](Json& s) { s.erase("id"); }, "id is required"},
      {"id not a string", [](Json& s) { s["id"] = 7; }, "id is required"},
      {"blank id", [](Json& s) { s["id"] = "  "; }, "id is required"},
      {"id over 256", [&](Json& s) { s["id"] = longId; },
       "id must be a single-line string <= 256 chars"},
      {"id ending in a line feed", [](Json& s) { s["id"] = "de-1\n"; },
       "id must be a single-line string <= 256 chars"},
      {"display name with a carriage return", [](Json& s) { s["display_name"] = "a\rb"; },
       "display_name must be a single-line string <= 256 chars"},
      {"country code of 17", [](Json& s) { s["country_code"] = std::string(17, 'X'); },
       "country_code must be a single-line string <= 16 chars"},
      {"empty country code", [](Json& s) { s["country_code"] = ""; }, "country_code is required"},
      {"city missing", [](Json& s) { s.erase("city"); }, "city is required"},
      {"latency as text", [](Json& s) { s["latency_hint_ms"] = "5"; },
       "latency_hint_ms must be an integer"},
      {"latency over its limit", [](Json& s) { s["latency_hint_ms"] = 600001; },
       "latency_hint_ms must be in 0..600000"},
      {"load with a fraction", [](Json& s) { s["load_percent"] = 40.5; },
       "load_percent must be an integer"},
      {"load 101", [](Json& s) { s["load_percent"] = 101; }, "load_percent must be in 0..100"},
      {"negative load", [](Json& s) { s["load_percent"] = -1; }, "load_percent must be in 0..100"},
      {"huge whole float", [](Json& s) { s["load_percent"] = 1e300; },
       "load_percent must be in 0..100"},
      {"slots as boolean", [](Json& s) { s["available_slots"] = true; },
       "available_slots must be an integer"},
      {"slots over a million", [](Json& s) { s["available_slots"] = 1000001; },
       "available_slots must be in 0..1000000"},
      {"capacity 101", [](Json& s) { s["capacity_remaining_percent"] = 101; },
       "capacity_remaining_percent must be in 0..100"},
      {"health as number", [](Json& s) { s["health_status"] = 3; },
       "health_status must be a string"},
      {"health over 64", [](Json& s) { s["health_status"] = std::string(65, 'h'); },
       "health_status must be a single-line string <= 64 chars"},
      {"health with an inner line feed", [](Json& s) { s["health_status"] = "ok\nfine"; },
       "health_status must be a single-line string <= 64 chars"},
      {"recommended over 64", [](Json& s) { s["recommended_protocol"] = std::string(65, 'p'); },
       "recommended_protocol must be a single-line string <= 64 chars"},
      {"protocols missing", [](Json& s) { s.erase("protocols"); }, "protocols is required"},
      {"protocols empty", [](Json& s) { s["protocols"] = Json::array(); },
       "protocols must contain 1..8 items"},
      {"nine protocols",
       [](Json& s) { s["protocols"] = Json::parse(R"(["a","b","c","d","e","f","g","h","i"])"); },
       "protocols must contain 1..8 items"},
      {"protocol not a string", [](Json& s) { s["protocols"] = Json::parse("[1]"); },
       "protocols must contain strings"},
      {"empty protocol", [](Json& s) { s["protocols"] = Json::parse(R"([""])"); },
       "protocols contains an invalid item"},
      {"protocol over 64", [](Json& s) { s["protocols"] = Json::array({std::string(65, 'p')}); },
       "protocols contains an invalid item"},
      {"capabilities a list", [](Json& s) { s["capabilities"] = Json::array(); },
       "capabilities must be an object"},
      {"blank capability key", [](Json& s) { s["capabilities"] = Json::parse(R"({" ":true})"); },
       "capabilities contains a non-string key"},
      {"capability key over 64",
       [](Json& s) {
         // Built from code because the key is 65 characters long. Json::object makes sure the pair
         // is taken as a key with its value, not as a list.
         s["capabilities"] = Json::object({{std::string(65, 'k'), true}});
       },
       "capabilities contains an invalid key"},
      {"capability as text",
       [](Json& s) { s["capabilities"] = Json::parse(R"({" Streaming ":"yes"})"); },
       "capabilities.streaming must be a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serverFailure(c.change), c.want);
  }
}

TEST(VpnCatalogServerReaderTest, NormalisesWhatItAccepts) {
  // Nearly every field here differs from what should come out, so a skipped trim, case change or
  // merge shows up below. The "extra" member and the missing capacity must both be tolerated.
  Json server = Json::parse(R"({"id":"  de-1  ","display_name":"Frankfurt","country_code":" de ",
    "city":"","latency_hint_ms":null,"load_percent":40.0,"available_slots":0,
    "health_status":"ok\n","recommended_protocol":"   ",
    "protocols":["XRAY.reality ","xray.reality","amneziawg"],
    "capabilities":{" Streaming ":true,"gaming":true,"streaming":false},"extra":[1]})");
  VpnCatalogServer got = VpnCatalogServer::fromJson(server);
  EXPECT_EQ(got.id, "de-1");
  EXPECT_EQ(got.countryCode, "DE");
  EXPECT_EQ(got.city, "");
  EXPECT_EQ(got.latencyHintMs, std::nullopt);
  // Given as 40.0, a float without a fraction, and accepted as the integer 40.
  EXPECT_EQ(got.loadPercent, 40);
  // Zero is a real value and must not be confused with an absent one.
  EXPECT_EQ(got.availableSlots, 0);
  // The line feed at the end is trimmed away before the check for optional texts, whereas the same
  // ending on an id is refused.
  EXPECT_EQ(got.healthStatus, "ok");
  // Three spaces trim to nothing, which for an optional text means absent, not an error.
  EXPECT_EQ(got.recommendedProtocol, std::nullopt);
  // The first two entries become equal once trimmed and lowered, so one remains, in the first
  // position.
  EXPECT_EQ(got.protocols, (std::vector<std::string>{"xray.reality", "amneziawg"}));
  // "streaming" keeps the first place it got from " Streaming " but takes false from the later
  // key.
  EXPECT_EQ(got.capabilities, (VpnCapabilities{{"streaming", false}, {"gaming", true}}));
}

// Makes no checks of its own, so it can also build catalogs that the reader must refuse.
Json catalogOf(const std::vector<Json>& servers) {
  Json out = Json::object();
  out["servers"] = servers;
  return out;
}

TEST(VpnCatalogSnapshotReaderTest, RefusesBrokenListsAndRoots) {
  // Numbering the ids from "0" to "2047" keeps them distinct; otherwise the duplicate rule would
  // fail the list before its size was proven acceptable.
  std::vector<Json> atLimit;
  for (size_t i = 0; i < kMaxCachedCatalogServers; ++i)
    atLimit.push_back(validServer(std::to_string(i)));
  EXPECT_EQ(VpnCatalogSnapshot::fromJson(catalogOf(atLimit)).servers().size(), 2048u);
  // One server more than the accepted list, 2049 in all, and its id is new too, so size is the
  // only fault.
  auto overLimit = atLimit;
  overLimit.push_back(validServer("one-more"));

  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The first case has no expected message because that text comes from the JSON parser; it is
  // enough that reading fails.
  const Case cases[] = {
      {"not JSON", "{servers", ""},
      {"root an array", "[]", "cached catalog root must be an object"},
      {"blank root key", R"({" ":1,"servers":[]})", "catalog contains a non-string key"},
      {"servers missing", "{}", "servers is required"},
      {"servers an object", R"({"servers":{}})", "servers is required"},
      {"element not an object", R"({"servers":[1]})", "server must be an object"},
      {"blank server key", R"({"servers":[{"":1}]})", "server contains a non-string key"},
      {"duplicate id after trimming",
       catalogOf({validServer(" de-1"), validServer("de-1 ")}).dump(),
       "duplicate cached server id: de-1"},
      {"2049 servers", catalogOf(overLimit).dump(), "cached catalog has too many servers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through the text reader, so that parsing and the root checks are covered as well as the
    // list rules.
    std::string got = readFailure([&] { readCachedCatalog(c.text); });
    if (c.want.empty()) {
      EXPECT_NE(got, "<no failure>");
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(VpnCatalogSnapshotWriterTest, WritesTheStoredFormByteForByteAndReadsItBack) {
  // Every field is set, and the four numbers differ from each other, so a swapped pair would show
  // in the text. By position they are latency 35, load 40, slots 120 and capacity 60.
  VpnCatalogServer full{"nl-1",      "Amsterdam 1",
                        "NL",        "Amsterdam",
                        35,          40,
                        120,         60,
                        "healthy",   {"xray.reality", "amneziawg"},
                        "amneziawg", {{"streaming", true}, {"ipv6", false}}};
  // The opposite case: every optional value is absent and the city and capabilities are empty,
  // which must be written as null, "" and {} and not left out.
  VpnCatalogServer bare{"fi-1",       "Helsinki",       "FI",         "",
                        std::nullopt, std::nullopt,     std::nullopt, std::nullopt,
                        std::nullopt, {"xray.reality"}, std::nullopt, {}};
  VpnCatalogSnapshot snapshot({full, bare});
  // The literal pieces join without any space or line break between them. "streaming" stands
  // before "ipv6" and the protocols are unsorted, so a writer that sorted its keys or items would
  // fail.
  const std::string want =
      R"({"servers":[{"id":"nl-1","display_name":"Amsterdam 1","country_code":"NL",)"
      R"("city":"Amsterdam","latency_hint_ms":35,"load_percent":40,"available_slots":120,)"
      R"("capacity_remaining_percent":60,"health_status":"healthy",)"
      R"("protocols":["xray.reality","amneziawg"],"recommended_protocol":"amneziawg",)"
      R"("capabilities":{"streaming":true,"ipv6":false}},)"
      R"({"id":"fi-1","display_name":"Helsinki","country_code":"FI","city":"",)"
      R"("latency_hint_ms":null,"load_percent":null,"available_slots":null,)"
      R"("capacity_remaining_percent":null,"health_status":null,"protocols":["xray.reality"],)"
      R"("recommended_protocol":null,"capabilities":{}}]})";
  EXPECT_EQ(snapshot.toText(), want);
  // Equality holds because the values are already in normal form, such as "NL" in upper case and
  // lower-case protocols; the reader would change others.
  EXPECT_EQ(readCachedCatalog(snapshot.toText()), snapshot);
  // An empty server list is valid, unlike an empty protocol list, so an empty catalog survives
  // storage.
  EXPECT_EQ(readCachedCatalog(VpnCatalogSnapshot().toText()).servers().size(), 0u);
}

TEST(VpnCatalogSnapshotTest, CopiesTheWireRecordsInOrder) {
  network::ClientCatalogResponse response;
  network::ClientCatalogServer a;
  // The ids run "b" then "a", so a copy that sorted the servers would be noticed.
  a.id = "b";
  a.displayName = "B";
  a.countryCode = "DE";
  a.protocols = {"xray.reality"};
  a.capabilities = {{"gaming", true}};
  a.loadPercent = 7;
  // Copied after the other fields are set, so the two records differ in their id alone.
  network::ClientCatalogServer b = a;
  b.id = "a";
  response.servers = {a, b};
  VpnCatalogSnapshot snapshot = VpnCatalogSnapshot::fromClient(response);
  ASSERT_EQ(snapshot.servers().size(), 2u);
  EXPECT_EQ(snapshot.servers()[0].id, "b");
  EXPECT_EQ(snapshot.servers()[1].id, "a");
  EXPECT_EQ(snapshot.servers()[0].loadPercent, 7);
  EXPECT_EQ(snapshot.servers()[0].capabilities, (VpnCapabilities{{"gaming", true}}));
}

}  // namespace
}  // namespace clientcore::vpn
