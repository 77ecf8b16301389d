// The PKCE helpers and the strict sign-in callback parser.

#include "client/src/features/session/data/browser_auth_broker.h"

#include <gtest/gtest.h>

namespace clientcore::session::browser_auth_broker {
namespace {

TEST(PkceTest, ChallengeOfTheStandardsExampleAndRandomShapes) {
  EXPECT_EQ(computeCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string verifier = generatePkceVerifier();
  const std::string state = generatePkceState();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(state.size(), 22u);
  EXPECT_NE(state, generatePkceState());
  for (const std::string& text : {verifier, state}) {
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << text;
  }
}

TEST(CallbackTest, StrictParserTable) {
  const std::string longCode(513, 'c');
  const std::string longState(257, 's');
  struct Case {
    std::string link;
    std::string expected;  // "code|state" when accepted, else the message
  };
  const std::vector<Case> cases = {
      {"vantorell://auth/callback?code=abc&state=st-1_Z", "abc|st-1_Z"},
      {"VANTORELL://AUTH/callback?state=s&code=a%21b", "a!b|s"},
      {"vantorell://auth/callback?code=" + std::string(512, 'c') +
           "&state=" + std::string(256, 's'),
       std::string(512, 'c') + "|" + std::string(256, 's')},
      {"vantorell://auth/Callback?code=a&state=s", "URI is not a Vantorell auth callback"},
      {"vantorell://auth/callback/?code=a&state=s", "URI is not a Vantorell auth callback"},
      {"vantorell://auth:443/callback?code=a&state=s", "URI is not a Vantorell auth callback"},
      {"vantorell://u@auth/callback?code=a&state=s", "URI is not a Vantorell auth callback"},
      {"https://auth/callback?code=a&state=s", "URI is not a Vantorell auth callback"},
      {"vantorell://email-trial/callback?code=a&state=s", "URI is not a Vantorell auth callback"},
      {"vantorell://auth/callback?code=a&state=s#frag",
       "Callback URI must not contain userinfo or fragment"},
      {"vantorell://auth/callback?code=a&state=s&x=1",
       "Callback URI contains unexpected query parameters"},
      {"vantorell://auth/callback?state=s",
       "Callback URI must contain exactly one code query parameter"},
      {"vantorell://auth/callback?code=a&code=b&state=s",
       "Callback URI must contain exactly one code query parameter"},
      {"vantorell://auth/callback?code=a",
       "Callback URI must contain exactly one state query parameter"},
      {"vantorell://auth/callback?code=a&state=s&state=s",
       "Callback URI must contain exactly one state query parameter"},
      {"vantorell://auth/callback?code=&state=s", "Missing code query parameter"},
      {"vantorell://auth/callback?code=a+b&state=s", "Invalid code query parameter"},
      {"vantorell://auth/callback?code=a%0Ab&state=s", "Invalid code query parameter"},
      {"vantorell://auth/callback?code=a%ZZ&state=s", "Invalid code query parameter"},
      {"vantorell://auth/callback?code=" + longCode + "&state=s", "Invalid code query parameter"},
      {"vantorell://auth/callback?code=a&state=", "Missing state query parameter"},
      {"vantorell://auth/callback?code=a&state=s.t", "Invalid state query parameter"},
      {"vantorell://auth/callback?code=a&state=" + longState, "Invalid state query parameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.substr(0, 80));
    auto uri = platform::Uri::parse(c.link);
    ASSERT_TRUE(uri.has_value());
    std::string got;
    try {
      auto callback = parseBrowserAuthCallback(*uri);
      got = callback.code + "|" + callback.state;
    } catch (const BrowserAuthInvalidCallbackException& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace clientcore::session::browser_auth_broker

namespace clientcore::session::browser_auth_broker {
namespace {

TEST(WebBaseTest, AcceptedOrRefusedBeforeAnythingIsStored) {
  struct Case {
    const char* url;
    bool prod;
    const char* expected;  // the accepted origin and path, or the logged line
  };
  const std::vector<Case> cases = {
      {" https://Vantorell.App/web ", true, "https://vantorell.app/web"},
      {"https://vantorell.app", true, "https://vantorell.app"},
      {"https://localhost:8443", true, "browserAuth.start: rejected web base URL scheme/host"},
      {"https://localhost:8443", false, "https://localhost:8443"},
      {"http://vantorell.app", false, "browserAuth.start: rejected web base URL scheme/host"},
      {"http://127.0.0.1:3000", false, "http://127.0.0.1:3000"},
      {"http://127.0.0.1:3000", true, "browserAuth.start: rejected web base URL scheme/host"},
      {"http://127.1", false, "http://127.1"},
      {"http://127.0.0.256", false, "browserAuth.start: rejected web base URL scheme/host"},
      {"http://128.0.0.1", false, "browserAuth.start: rejected web base URL scheme/host"},
      {"http://dev.localhost", false, "http://dev.localhost"},
      {"http://[::1]:8080", false, "http://::1:8080"},
      {"http://[::2]", false, "browserAuth.start: rejected web base URL scheme/host"},
      {"ftp://vantorell.app", false, "browserAuth.start: rejected web base URL scheme/host"},
      {"https:///path", false, "browserAuth.start: rejected web base URL scheme/host"},
      {"https://user@vantorell.app", false,
       "browserAuth.start: rejected web base URL authority/query"},
      {"https://vantorell.app/?a=1", false,
       "browserAuth.start: rejected web base URL authority/query"},
      {"https://vantorell.app/#x", false,
       "browserAuth.start: rejected web base URL authority/query"},
      {"https://vantorell.app/a/../b", false,
       "browserAuth.start: rejected web base URL path traversal"},
      {"https://vantorell.app/a/./", false,
       "browserAuth.start: rejected web base URL path traversal"},
      {"https://vantorell.app/a%2Fb", false,
       "browserAuth.start: rejected web base URL path traversal"},
      {"https://vantorell.app/a%5cb", false,
       "browserAuth.start: rejected web base URL path traversal"},
      {"https://vantorell.app/%2e%2e/x", false,
       "browserAuth.start: rejected web base URL path traversal"},
      {"https://[bad", false, "browserAuth.start: invalid web base URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.prod ? " prod" : " dev"));
    std::vector<std::string> lines;
    std::string got;
    try {
      auto uri = _validatedWebBaseUri(c.url, c.prod,
                                      [&](std::string_view line) { lines.emplace_back(line); });
      got = uri.scheme + "://" + uri.host + (uri.port ? ":" + std::to_string(*uri.port) : "") +
            uri.path;
      EXPECT_TRUE(lines.empty());
    } catch (const BrowserAuthLaunchException&) {
      ASSERT_EQ(lines.size(), 1u);
      got = lines[0];
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace clientcore::session::browser_auth_broker
