/*
 * Pins down what Url::parse yields for accepted text and the exact message it gives for refused
 * text. Both tests walk a table of cases and label a failure with its input through SCOPED_TRACE,
 * so a new case is one more row. The first table compares the stored parts together with the
 * results of hostname, port and escapedPath; the second compares whole messages, so a change of
 * wording in the parser shows up here.
 */
#include "base/net/url.h"

#include <gtest/gtest.h>

namespace base::net {
namespace {

TEST(UrlParse, SplitsParts) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* opaque;
    bool user;
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
    const char* escapedPath;
    bool query;
    bool fragment;
  };
  // "/a%20b" and "/a%2Fb" both decode, but they differ on the way back: escaping "/a/b" afresh
  // would leave the slash alone, so "%2F" comes out again just when the written form was kept.
  const Case cases[] = {
      {"https://dns.example.net/dns-query", "https", "", false, "dns.example.net",
       "dns.example.net", "", "/dns-query", "/dns-query", false, false},
      {"HTTPS://Dns.Example.net:443/a%20b", "https", "", false, "Dns.Example.net:443",
       "Dns.Example.net", "443", "/a b", "/a%20b", false, false},
      {"tls://dot.example.net:853", "tls", "", false, "dot.example.net:853", "dot.example.net",
       "853", "", "", false, false},
      {"https://[2001:db8::1]:443/q", "https", "", false, "[2001:db8::1]:443", "2001:db8::1", "443",
       "/q", "/q", false, false},
      {"https://u:p@h.example/", "https", "", true, "h.example", "h.example", "", "/", "/", false,
       false},
      {"https://h.example/p?x=1#f", "https", "", false, "h.example", "h.example", "", "/p", "/p",
       true, true},
      {"https://h.example/p?", "https", "", false, "h.example", "h.example", "", "/p", "/p", true,
       false},
      {"file:///C:/Program%20Files/app.exe", "file", "", false, "", "", "",
       "/C:/Program Files/app.exe", "/C:/Program%20Files/app.exe", false, false},
      {"file:C:/app.exe", "file", "C:/app.exe", false, "", "", "", "", "", false, false},
      {"https://h.example/a%2Fb", "https", "", false, "h.example", "h.example", "", "/a/b",
       "/a%2Fb", false, false},
      {"//h.example/x", "", "", false, "h.example", "h.example", "", "/x", "/x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Url::parse(c.in);
    // Stops the test at the first refused case, because the checks below read the parsed value.
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    EXPECT_EQ(u->hasUserInfo, c.user);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->hostname(), c.hostname);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->escapedPath(), c.escapedPath);
    EXPECT_EQ(u->hasQuery, c.query);
    EXPECT_EQ(u->hasFragment, c.fragment);
  }
}

TEST(UrlParse, RefusesMalformed) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"https://h.example/a%zz", "parse \"https://h.example/a%zz\": invalid URL escape \"%zz\""},
      {"https://h.example/a%2", "parse \"https://h.example/a%2\": invalid URL escape \"%2\""},
      {"https://h.example:44x/",
       "parse \"https://h.example:44x/\": invalid port \":44x\" after host"},
      {"https://[::1/", "parse \"https://[::1/\": missing ']' in host"},
      {"https://h ex/", "parse \"https://h ex/\": invalid character \" \" in host name"},
      {"https://h.example/\n", "parse \"https://h.example/\\n\": invalid control character in URL"},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"a:b/c:d", nullptr},
      {"1a:b/c", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
      {"https://h.example/#%zz", "parse \"https://h.example/#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Url::parse(c.in);
    // A null message marks text that must parse. In "a:b/c:d" the first colon ends the scheme "a"
    // and the second is ordinary path text, while "1a" cannot be a scheme because it begins with a
    // digit, so its colon lands in the first path segment.
    if (c.want == nullptr) {
      EXPECT_TRUE(u.ok());
      continue;
    }
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message(), c.want);
  }
}

}  // namespace
}  // namespace base::net
