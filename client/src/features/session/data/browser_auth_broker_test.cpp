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
