/*
 * Checks how build settings become an environment and which configurations may start. The tests
 * take a complete production configuration or an empty one, change a few fields, and compare the
 * exact issue texts, the thrown message or the getters. Host classification is tested directly,
 * with values on both sides of each address range. Since the settings are passed in by hand, the
 * results don't depend on how the test program itself was built.
 */
#include "client/src/core/platform/app_environment.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"

namespace clientcore::platform {
namespace {

// The baseline that passes each production check. A case changes only what it is about, so the
// issues it expects come from that change alone.
BuildSettings prodSettings() {
  BuildSettings s;
  s.apiBaseUrl = "https://api.vantorell.app/v1";
  s.webBaseUrl = "https://vantorell.app";
  s.flavor = "prod";
  s.channel = "direct";
  s.buildCommitSha = "0123456789abcdef0123456789abcdef01234567";
  s.workflowRunId = "4242";
  s.buildTimestamp = "2026-12-17T19:24:11Z";
  return s;
}

TEST(AppEnvironmentTest, ReadinessIssues) {
  struct Case {
    const char* name;
    void (*change)(BuildSettings&);
    // Compared as a whole vector, so the order of the issues matters as well as their text.
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"complete production build", [](BuildSettings&) {}, {}},
      {"Prod with blanks is production", [](BuildSettings& s) { s.flavor = "  Prod "; }, {}},
      {"unknown flavor skips production checks",
       [](BuildSettings& s) {
         // The flavor has to equal "prod" exactly once trimmed and lowered. "production" is merely
         // unsupported, so neither the plain http nor the loopback host is reported.
         s.flavor = "production";
         s.apiBaseUrl = "http://127.0.0.1/v1";
       },
       {"unsupported flavor \"production\""}},
      {"staging may use plain http",
       [](BuildSettings& s) {
         s.flavor = "staging";
         s.apiBaseUrl = "http://api.vantorell.app/v1";
         // Provenance is checked for prod only, so a missing commit raises nothing in staging.
         s.buildCommitSha.clear();
       },
       {}},
      {"prod needs https",
       [](BuildSettings& s) { s.apiBaseUrl = "http://api.vantorell.app/v1"; },
       {"prod API_BASE_URL must use https"}},
      {"unparsable bases",
       [](BuildSettings& s) {
         // Both URLs fail to parse, the second for want of a host. Being non-blank, it gets no
         // fallback to the API URL. Each then gives a validity issue and an https issue, four in
         // all, with the validity issues first.
         s.apiBaseUrl = "not a url";
         s.webBaseUrl = "https://";
       },
       {"API_BASE_URL is not a valid absolute URL",
        "WEB_BASE_URL/effectiveWebBaseUrl is not a valid absolute URL",
        "prod API_BASE_URL must use https", "prod WEB_BASE_URL must use https"}},
      {"private hosts",
       [](BuildSettings& s) {
         // Both use https, since the host is examined only after the scheme has passed. The first
         // is caught by its leading 10, the second by the word "example" in its name.
         s.apiBaseUrl = "https://10.1.2.3/v1";
         s.webBaseUrl = "https://staging.example.org";
       },
       {"prod API_BASE_URL host is placeholder/local/private",
        "prod WEB_BASE_URL host is placeholder/local/private"}},
      {"incomplete provenance",
       [](BuildSettings& s) { s.workflowRunId = ""; },
       {"prod build provenance is incomplete"}},
      {"short commit",
       [](BuildSettings& s) { s.buildCommitSha = "abc123"; },
       {"prod build provenance is incomplete"}},
      {"dev sign-in code",
       [](BuildSettings& s) { s.devLoginCode = "VT-AAAA-BBBB"; },
       {"prod build contains development login/test fixture settings"}},
      {"auto dev login",
       [](BuildSettings& s) { s.autoDevLogin = " TRUE "; },
       {"prod build contains development login/test fixture settings"}},
      {"test CA file",
       [](BuildSettings& s) { s.testCaFile = "/tmp/ca.pem"; },
       {"prod build trusts a test CA file"}},
      {"test secret alone",
       [](BuildSettings& s) { s.testLoginSecret = "s3cret"; },
       {"prod build contains development login/test fixture settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each case, so one change can't leak into the next.
    BuildSettings s = prodSettings();
    c.change(s);
    EXPECT_EQ(AppEnvironment::fromSettings(s).productionReadinessIssues(), c.want);
  }
}

TEST(AppEnvironmentTest, ValidationMessageJoinsTheIssues) {
  BuildSettings s = prodSettings();
  // The scheme is tested before the host, so plain http hides the localhost issue and the message
  // holds two issues, not three.
  s.apiBaseUrl = "http://localhost/v1";
  s.devLoginCode = "code";
  try {
    AppEnvironment::fromSettings(s).validateForBootstrap();
    FAIL() << "expected a StateError";
  } catch (const base::async::StateError& e) {
    EXPECT_STREQ(e.what(),
                 "AppEnvironment validation failed: prod API_BASE_URL must use https; prod build "
                 "contains development login/test fixture settings");
  }
  EXPECT_NO_THROW(AppEnvironment::fromSettings(prodSettings()).validateForBootstrap());
}

TEST(AppEnvironmentTest, UnsafeProductionHosts) {
  for (const char* host :
       {"127.0.0.1", "10.1.2.3", "169.254.1.1", "172.31.0.1", "100.127.9.9", "192.0.2.5",
        "198.19.0.1", "203.0.113.7", "0.1.2.3", "192.168.1.1", "localhost", " LOCALHOST ", "::1",
        "0.0.0.0", "", "printer.local", "api.example", "myexample.com", "0x0A.1.2.3",
        // Zero-padded parts are still the numbers they spell, however long.
        "0000000000127.0.0.1", "000000000000000000000010.1.2.3", "0x00000000000000000000a.1.2.3",
        "192.0000000000000000168.1.1", "+0000000000127.0.0.1", "127.0.0.00000000000000000001",
        // First and last values of each range.
        "0.255.255.255", "10.0.0.0", "10.255.255.255", "127.0.0.0", "127.255.255.255",
        "169.254.0.0", "169.254.255.255", "172.16.0.0", "172.31.255.255", "192.168.0.0",
        "192.168.255.255", "100.64.0.0", "100.127.255.255", "192.0.0.0", "192.0.255.255",
        "198.18.0.0", "198.19.255.255", "203.0.0.0", "203.0.255.255"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(isUnsafeProductionHost(host));
  }
  // Accepted either because the numbers fall outside the ranges or because the text is no
  // four-part address: "a.b.c.d" has no numbers, "1.2.3" has too few parts and "0x100" is 256.
  for (const char* host :
       {"172.32.0.1", "100.128.0.1", "198.20.0.1", "8.8.8.8", "a.b.c.d", "1.2.3.256", "1.2.3",
        "api.vantorell.app", "10.0.0.1.5",
        // The addresses just outside each range.
        "1.0.0.0", "9.255.255.255", "11.0.0.0", "126.255.255.255", "128.0.0.0", "169.253.255.255",
        "169.255.0.0", "172.15.255.255", "192.167.255.255", "192.169.0.0", "100.63.255.255",
        "191.255.255.255", "192.1.0.0", "198.17.255.255", "202.255.255.255", "203.1.0.0",
        // Padded or long parts over 255 stay numbers over 255.
        "00000000000000000000256.0.0.1", "99999999999999999999999999.0.0.1", "-1.0.0.1",
        "0x100.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(isUnsafeProductionHost(host));
  }
}

TEST(AppEnvironmentTest, ChannelFlavorAndDevSignInGetters) {
  EXPECT_EQ(normalizeVantorellChannel("  Play "), "play");
  // Without the underscore this is no known channel, so it falls back to "direct".
  EXPECT_EQ(normalizeVantorellChannel("appstore"), "direct");
  EXPECT_EQ(normalizeVantorellChannel(""), "direct");
  EXPECT_EQ(normalizeVantorellChannel("APP_STORE"), "app_store");

  BuildSettings dev;
  dev.flavor = "dev";
  dev.devLoginCode = " VT-1 ";
  dev.autoDevLogin = "true";
  // One identifying value without the other two or the secret makes the fixture sign-in partial,
  // not complete.
  dev.testLoginExternalRef = "ref";
  auto env = AppEnvironment::fromSettings(dev);
  EXPECT_TRUE(env.hasDevLoginShortcut());
  EXPECT_TRUE(env.shouldAutoDevLogin());
  EXPECT_FALSE(env.hasTestFixtureLogin());
  EXPECT_TRUE(env.hasPartialTestFixtureLogin());
  EXPECT_EQ(env.effectiveDevLoginLabel(), "Быстрый dev-вход");
  // Completes the four values. The partial predicate must then turn false, as it excludes a
  // complete set.
  dev.testLoginDevice = "d";
  dev.testLoginFixture = "f";
  dev.testLoginSecret = "s";
  EXPECT_TRUE(AppEnvironment::fromSettings(dev).hasTestFixtureLogin());
  EXPECT_FALSE(AppEnvironment::fromSettings(dev).hasPartialTestFixtureLogin());

  dev.flavor = "staging";  // the same values in a non-dev build switch nothing on
  auto staging = AppEnvironment::fromSettings(dev);
  EXPECT_FALSE(staging.hasDevLoginShortcut() || staging.shouldAutoDevLogin() ||
               staging.hasTestFixtureLogin() || staging.hasPartialTestFixtureLogin());
}

// The settings `make run` builds its client with: a dev build reaching a local demo service over
// plain http with the automatic test sign-in starts; the same settings in a production build
// do not.
TEST(AppEnvironmentTest, DemoServiceSettingsStartOnlyInADevBuild) {
  // Keeps the web URL and provenance of the production baseline, so after the switch to prod below
  // only the API URL and the sign-in values are left to complain about.
  BuildSettings demo = prodSettings();
  demo.flavor = "dev";
  demo.apiBaseUrl = "http://127.0.0.1:18480/v1";
  demo.autoDevLogin = "true";
  demo.testLoginExternalRef = "demo-user";
  demo.testLoginDevice = "demo-device";
  demo.testLoginFixture = "demo";
  demo.testLoginSecret = "per-build-secret";
  auto dev = AppEnvironment::fromSettings(demo);
  EXPECT_TRUE(dev.productionReadinessIssues().empty());
  EXPECT_TRUE(dev.hasTestFixtureLogin());
  EXPECT_EQ(dev.testLoginSecret(), "per-build-secret");

  // The loopback host goes unreported, because the http scheme already fails the check before it.
  demo.flavor = "prod";
  EXPECT_EQ(
      AppEnvironment::fromSettings(demo).productionReadinessIssues(),
      (std::vector<std::string>{"prod API_BASE_URL must use https",
                                "prod build contains development login/test fixture settings"}));
  EXPECT_THROW(AppEnvironment::fromSettings(demo).validateForBootstrap(), base::async::StateError);
}

TEST(AppEnvironmentTest, WebBaseFallsBackToTheApiOrigin) {
  BuildSettings s;
  // The web URL is left empty, so the getter has to derive it from the API URL, without "/v1".
  s.flavor = "dev";
  s.apiBaseUrl = "https://api.vantorell.app/v1";
  EXPECT_EQ(AppEnvironment::fromSettings(s).effectiveWebBaseUrl(), "https://api.vantorell.app");
  // Now there is nothing to derive from and the getter would throw. The readiness check must turn
  // that into a second issue instead of letting it escape.
  s.apiBaseUrl = "";
  EXPECT_EQ(
      AppEnvironment::fromSettings(s).productionReadinessIssues(),
      (std::vector<std::string>{"API_BASE_URL is not a valid absolute URL",
                                "WEB_BASE_URL/effectiveWebBaseUrl is not a valid absolute URL"}));
}

}  // namespace
}  // namespace clientcore::platform
