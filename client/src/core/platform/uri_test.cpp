#include "client/src/core/platform/uri.h"

#include <gtest/gtest.h>

namespace clientcore::platform {
namespace {

TEST(UriTest, SplitsReferences) {
  struct Case {
    std::string text;
    bool parses;
    std::string scheme = "", userInfo = "", host = "";
    std::optional<int> port = std::nullopt;
    std::string path = "";
    std::optional<std::string> query = std::nullopt, fragment = std::nullopt;
  };
  const Case cases[] = {
      {"HTTPS://User@Api.Example.ORG:8443/v1/x?a=1#top", true, "https", "User", "api.example.org",
       8443, "/v1/x", "a=1", "top"},
      {"https://[::1]:443/", true, "https", "", "::1", 443, "/", std::nullopt, std::nullopt},
      {"tg://resolve?domain=bot", true, "tg", "", "resolve", std::nullopt, "", "domain=bot",
       std::nullopt},
      {"https://h/p#frag?not-a-query", true, "https", "", "h", std::nullopt, "/p", std::nullopt,
       "frag?not-a-query"},
      {"https://h:/p", true, "https", "", "h", std::nullopt, "/p", std::nullopt, std::nullopt},
      {"https://%76antorell.app/", true, "https", "", "vantorell.app", std::nullopt, "/",
       std::nullopt, std::nullopt},
      {"relative/path?x", true, "", "", "", std::nullopt, "relative/path", "x", std::nullopt},
      {"1http://x", false},
      {"https://h:12ab/", false},
      {"https://h:65535/", true, "https", "", "h", 65535, "/", std::nullopt, std::nullopt},
      {"https://h:65536/", false},
      {"https://h:70000/", false},
      {"https://[::1/", false},
      {"https://bad%zzhost/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = Uri::parse(c.text);
    ASSERT_EQ(u.has_value(), c.parses);
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->userInfo, c.userInfo);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(UriTest, QueryComponents) {
  EXPECT_EQ(decodeQueryComponent("a+b%2Fc%D0%B6"), "a b/cж");
  EXPECT_EQ(decodeQueryComponent("bad%E0%A4"), std::nullopt) << "half a character";
  EXPECT_EQ(decodeQueryComponent("%G1"), std::nullopt);
  EXPECT_EQ(encodeQueryComponent("a b/c~ж"), "a+b%2Fc~%D0%B6");
  EXPECT_EQ(decodePathSegment("a+b%2Fc%D0%B6"), "a+b/cж") << "a plus is no blank in a path";
  EXPECT_EQ(decodePathSegment("%ff"), std::nullopt);
  EXPECT_EQ(decodePathSegment("%7"), std::nullopt);
}

}  // namespace
}  // namespace clientcore::platform
