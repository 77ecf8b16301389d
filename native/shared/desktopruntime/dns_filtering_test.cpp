/*
 * Exercises the parsing and both validation stages of the DNS filtering profile. The table tests
 * build a fresh valid JSON profile for each case, apply one edit and send the dumped text through
 * ParseDNSFiltering, so decoding and validation are covered together. The baseline test then hands
 * the parsed profile to ValidateBaselineServers with a fixed runtime list. Since refusals share
 * one message, a case shows which rule failed only by breaking a single rule.
 */
#include "native/shared/desktopruntime/dns_filtering.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"

namespace desktopruntime {
namespace {

using base::json::Json;

// The default bootstrap address comes from a range reserved for documentation and satisfies the IP
// literal rule, so callers that test something else can leave it out.
Json group(const char* profile, std::vector<std::string> servers,
           std::vector<std::string> bootstrap = {"192.0.2.53"}) {
  return Json{{"profile", profile}, {"secure_servers", servers}, {"bootstrap_servers", bootstrap}};
}

// This is the smallest number of groups that passes, three, with a different host in each.
// Removing one group or repeating a URL is therefore enough to make it invalid.
Json validProfile() {
  return Json{
      {"profile", "ads"},
      {"version", 1},
      {"fallback", "baseline"},
      {"resolver_groups", Json::array({group("ads", {"https://ads.example/dns-query"}),
                                       group("baseline", {"https://base1.example/dns-query"}),
                                       group("baseline", {"https://base2.example/dns-query"})})}};
}

// Success gives an empty string, which lets the tables compare one value for both outcomes. An
// absent profile also gives an empty string, so that case needs its own check of has_value.
std::string parseError(const std::string& text) {
  auto r = ParseDNSFiltering(text);
  return r.ok() ? "" : r.error().message();
}

TEST(ParseDNSFiltering, AbsentNullAndUnknownMembers) {
  auto absent = ParseDNSFiltering("");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // Only empty text means absent. The JSON text null is present, so it must be refused and not
  // taken as a missing profile.
  EXPECT_EQ(parseError("null"), "invalid dns.filtering");
  EXPECT_EQ(parseError("{}"), "invalid dns.filtering");
  EXPECT_EQ(parseError("{"), "invalid dns.filtering");
  EXPECT_EQ(parseError(R"({"profile":"ads","version":"1"})"), "invalid dns.filtering");

  // The extra members sit at the top level and inside a group, which shows that tolerance reaches
  // nested objects as well.
  Json j = validProfile();
  j["comment"] = "ignored";
  j["resolver_groups"][0]["weight"] = 3;
  j["Version"] = 1;  // names match without regard to case
  auto parsed = ParseDNSFiltering(j.dump());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  ASSERT_TRUE(parsed->has_value());
  EXPECT_EQ((*parsed)->ResolverGroups.size(), 3u);
  EXPECT_EQ((*parsed)->ResolverGroups[2].SecureServers.at(0), "https://base2.example/dns-query");
}

// Each case changes one thing in a valid profile. The limits are tested on both sides where it
// matters, such as eight groups against nine and port 65535 against 65536.
TEST(ValidateDNSFiltering, Rules) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    bool ok;
  };
  // Returns a reference into the document, so that erase, push_back and assignments change the
  // profile under test and not a copy.
  auto groups = [](Json& j) -> Json& { return j["resolver_groups"]; };
  const Case cases[] = {
      {"valid", [](Json&) {}, true},
      {"profile", [](Json& j) { j["profile"] = "ADS"; }, false},
      {"version 2", [](Json& j) { j["version"] = 2; }, false},
      {"fallback", [](Json& j) { j["fallback"] = "none"; }, false},
      {"two groups", [&](Json& j) { groups(j).erase(2); }, false},
      {"eight groups",
       [&](Json& j) {
         // Adds indexes 3 to 7, five groups on top of the initial three, which reaches the limit
         // of eight. The index in the host name keeps the URLs distinct.
         for (int i = 3; i < 8; ++i) {
           groups(j).push_back(group("baseline", {"https://b" + std::to_string(i) + ".example/q"}));
         }
       },
       true},
      {"nine groups",
       [&](Json& j) {
         // Adds indexes 3 to 8, six groups, for a total of nine. With distinct URLs, the group
         // count is the only rule broken.
         for (int i = 3; i < 9; ++i) {
           groups(j).push_back(group("baseline", {"https://b" + std::to_string(i) + ".example/q"}));
         }
       },
       false},
      {"first group baseline", [&](Json& j) { groups(j)[0]["profile"] = "baseline"; }, false},
      {"later group ads", [&](Json& j) { groups(j)[2]["profile"] = "ads"; }, false},
      {"five resolvers",
       [&](Json& j) {
         // The URLs are valid and distinct, so the refusal comes from exceeding four resolvers in
         // a group.
         groups(j)[0]["secure_servers"] =
             Json::array({"https://a1.example/q", "https://a2.example/q", "https://a3.example/q",
                          "https://a4.example/q", "https://a5.example/q"});
       },
       false},
      {"no resolvers", [&](Json& j) { groups(j)[1]["secure_servers"] = Json::array(); }, false},
      {"no bootstrap", [&](Json& j) { groups(j)[1]["bootstrap_servers"] = Json::array(); }, false},
      {"nine bootstrap",
       [&](Json& j) {
         groups(j)[1]["bootstrap_servers"] =
             Json::array({"1.0.0.1", "1.0.0.2", "1.0.0.3", "1.0.0.4", "1.0.0.5", "1.0.0.6",
                          "1.0.0.7", "1.0.0.8", "1.0.0.9"});
       },
       false},
      {"bootstrap with blank", [&](Json& j) { groups(j)[1]["bootstrap_servers"] = {" 1.1.1.1"}; },
       false},
      {"ip literal host",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://192.0.2.1/dns-query"}; }, false},
      {"zoned ip literal host",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://[fe80::1%25eth0]/dns-query"}; },
       false},
      {"port zero",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://ads.example:0/dns-query"}; },
       false},
      {"port 443",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://ads.example:443/dns-query"}; },
       true},
      {"port 1",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://ads.example:1/dns-query"}; },
       true},
      {"port 65535",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://ads.example:65535/dns-query"}; },
       true},
      {"port 65536",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://ads.example:65536/dns-query"}; },
       false},
      {"path slash", [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://ads.example/"}; },
       false},
      {"query", [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://ads.example/q?x=1"}; },
       false},
      {"user info", [&](Json& j) { groups(j)[0]["secure_servers"] = {"https://u@ads.example/q"}; },
       false},
      {"not https", [&](Json& j) { groups(j)[0]["secure_servers"] = {"tls://ads.example/q"}; },
       false},
      {"scheme in capitals",
       [&](Json& j) { groups(j)[0]["secure_servers"] = {"HTTPS://ads.example/q"}; }, true},
      {"same url in two groups",
       [&](Json& j) { groups(j)[2]["secure_servers"] = {"https://base1.example/dns-query"}; },
       false},
      {"same host different paths",
       [&](Json& j) {
         // The first URL shares its host with group 1 but has another path. Validate compares
         // whole URLs, so this passes here; ValidateBaselineServers is the one that refuses a
         // repeated host.
         groups(j)[2]["secure_servers"] = {"https://base1.example/other", "https://b.example/x"};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = validProfile();
    c.edit(j);
    EXPECT_EQ(parseError(j.dump()), c.ok ? "" : "invalid dns.filtering");
  }
  EXPECT_TRUE(Validate(std::nullopt).ok());
}

TEST(ValidateBaselineServers, FallbackResolversAndDistinctHosts) {
  // The ads host is left out on purpose, since group 0 is not compared with this list. The second
  // base2 path is listed so that the case with two paths on one host gets past the membership
  // check and fails on the host.
  const std::vector<std::string> runtime = {"https://base1.example/dns-query",
                                            "https://base2.example/dns-query",
                                            "https://base2.example/other"};
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    bool ok;
  };
  const Case cases[] = {
      {"valid", [](Json&) {}, true},
      {"first group not compared with the runtime",
       [](Json& j) { j["resolver_groups"][0]["secure_servers"] = {"https://elsewhere.example/q"}; },
       true},
      {"baseline resolver outside the runtime",
       [](Json& j) { j["resolver_groups"][1]["secure_servers"] = {"https://base3.example/q"}; },
       false},
      {"two paths on one host",
       [](Json& j) {
         j["resolver_groups"][2]["secure_servers"] = {"https://base2.example/dns-query",
                                                      "https://base2.example/other"};
       },
       false},
      {"hosts differing in case",
       [](Json& j) { j["resolver_groups"][0]["secure_servers"] = {"https://BASE1.example/q"}; },
       false},
      {"host repeated with a port",
       [](Json& j) { j["resolver_groups"][0]["secure_servers"] = {"https://base2.example:443/q"}; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = validProfile();
    c.edit(j);
    auto parsed = ParseDNSFiltering(j.dump());
    // Each case must pass Validate first, so that a later refusal can only come from
    // ValidateBaselineServers. A failure here ends the whole test, not just this case.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    auto s = ValidateBaselineServers(*parsed, runtime);
    EXPECT_EQ(s.ok(), c.ok);
    if (!s.ok()) {
      EXPECT_EQ(s.error().message(), "invalid dns.filtering");
    }
  }
  EXPECT_TRUE(ValidateBaselineServers(std::nullopt, {}).ok());
}

}  // namespace
}  // namespace desktopruntime
