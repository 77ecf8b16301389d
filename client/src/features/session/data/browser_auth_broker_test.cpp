// The PKCE helpers, the strict sign-in callback and e-mail trial parsers, and the broker over the
// in-memory vault and a messenger playing the runner, on the fake loop and clock.

#include "client/src/features/session/data/browser_auth_broker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/features/session/data/link_messenger_test_support.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::session::browser_auth_broker {
namespace {

using base::async::Future;
using engine::EncodableValue;
using testing::HasSubstr;
using namespace std::chrono;

// The first check pins the PKCE S256 derivation: unpadded base64url of the SHA-256 of the
// verifier. The lengths follow from the same encoding, since 32 bytes take 43 characters and 16
// bytes take 22.
TEST(PkceTest, ChallengeOfTheStandardsExampleAndRandomShapes) {
  EXPECT_EQ(computeCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string verifier = generatePkceVerifier();
  const std::string state = generatePkceState();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(state.size(), 22u);
  // Two draws in a row must differ, which a constant or a reused state would fail.
  EXPECT_NE(state, generatePkceState());
  // Both values go into URLs and through the strict parsers, so they may hold only the URL-safe
  // base64 alphabet, without "=" padding.
  for (const std::string& text : {verifier, state}) {
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << text;
  }
}

// Each row goes through parseBrowserAuthCallback, and the two outcomes are folded into one string,
// so that a row also fixes which message wins when a link breaks a rule.
TEST(CallbackTest, StrictParserTable) {
  // Each of these is one character over its limit. The table accepts a code of 512 and a state of
  // 256 characters and refuses these two.
  const std::string longCode(513, 'c');
  const std::string longState(257, 's');
  struct Case {
    std::string link;
    std::string expected;  // "code|state" when accepted, else the message
  };
  // Scheme and host match in any case, while the path must be exactly "/callback": "Callback" and
  // a trailing slash are refused. Parameters may come in either order but must each appear once,
  // with no others. The code is compared after percent-decoding, so "a%21b" comes out as "a!b",
  // and an escaped line feed or the broken escape "%ZZ" makes it invalid. Userinfo gets the
  // general "not a Vantorell auth callback" message, and only the fragment row reaches the message
  // that names both.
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
    // Every link in the table has to parse as a URI, even the one with "%ZZ", so that the refusal
    // checked below comes from the callback parser and not from Uri::parse.
    ASSERT_TRUE(uri.has_value());
    std::string got;
    // Only the callback exception is caught. A parser that lets another type out, for example from
    // percent-decoding, fails the test.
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

// Runs _validatedWebBaseUri alone, without a broker. An accepted URL is compared by its parts, a
// refused one by the log line written before BrowserAuthLaunchException is thrown, as the test
// takes nothing but the type from the exception.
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
      // Acceptance has to be silent, and a refusal has to log exactly one line.
      EXPECT_TRUE(lines.empty());
    } catch (const BrowserAuthLaunchException&) {
      // A fatal check, because the next line indexes the vector and must not run when nothing was
      // logged.
      ASSERT_EQ(lines.size(), 1u);
      got = lines[0];
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The same input goes through the throwing parser and its optional-returning twin, so the two
// cannot drift apart.
TEST(EmailTrialLinkTest, TokenAndLinkParserTable) {
  const std::string token(43, 'T');
  // Five characters covering upper case, lower case, digit, "_" and "-", plus 38 fillers, give the
  // required 43.
  const std::string mixed = "Ab0_-" + std::string(38, 'z');
  struct Case {
    std::string text;
    std::string expected;  // the token, or the message
  };
  // A token is exactly 43 characters, so 42 and 44 fail, and surrounding white space is trimmed
  // from bare tokens and links alike. For links the message tells which half was wrong: a
  // different scheme, host, port, userinfo or path gives "Invalid email trial link", while the
  // right address with a missing, repeated, short or accompanied token gives "Invalid email trial
  // token". Even the lone slash in "email-trial/?token=" counts as a wrong address.
  const std::vector<Case> cases = {
      {token, token},
      {"  " + mixed + "\n", mixed},
      {"vantorell://email-trial?token=" + token, token},
      {"VANTORELL://EMAIL-TRIAL?token=" + token, token},
      {" vantorell://email-trial?token=" + mixed + " ", mixed},
      {std::string(42, 'T'), "Invalid email trial token"},
      {std::string(44, 'T'), "Invalid email trial token"},
      {token.substr(0, 42) + ".", "Invalid email trial token"},
      {"", "Invalid email trial token"},
      {"vantorell://email-trial?token=" + token + "&x=1", "Invalid email trial token"},
      {"vantorell://email-trial?token=" + token + "&token=" + token, "Invalid email trial token"},
      {"vantorell://email-trial?token=" + token + "#f", "Invalid email trial token"},
      {"vantorell://email-trial?token=" + token.substr(1), "Invalid email trial token"},
      {"vantorell://email-trial", "Invalid email trial token"},
      {"vantorell://email-trial/?token=" + token, "Invalid email trial link"},
      {"vantorell://email-trial:1?token=" + token, "Invalid email trial link"},
      {"vantorell://u@email-trial?token=" + token, "Invalid email trial link"},
      {"vantorell://auth?token=" + token, "Invalid email trial link"},
      {"https://email-trial?token=" + token, "Invalid email trial link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got;
    try {
      got = parseEmailTrialTokenOrLink(c.text);
    } catch (const BrowserAuthInvalidCallbackException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
    // The optional form must be empty exactly where the other one throws. Refusals are told apart
    // by the "Invalid" prefix, so a token added to the table must not begin with that word.
    EXPECT_EQ(tryParseEmailTrialTokenOrLink(c.text).value_or("none"),
              c.expected.starts_with("Invalid") ? "none" : c.expected);
  }
}

// ---- the broker ---------------------------------------------------------------------------------

enum class Launch { opens, refuses, fails };

// Wires a real broker to fakes that the test can steer and inspect. Tests set launch, linkFailure
// or messenger.answers, call make(), and then read opened, routed, logs and the vault. The fakes
// belong to the fixture and not to the broker, so their contents carry over when a test calls
// make() again.
class BrokerTest : public testing::Test {
 protected:
  // Disposes and drains in the destructor body, while the loop, vault, messenger and log list are
  // still alive. Work left queued by the broker would otherwise outlive the members that the
  // callbacks reach through "this".
  ~BrokerTest() override {
    if (broker) broker->dispose();
    broker.reset();
    loop.runUntilIdle();
  }

  // Builds a broker from the given settings and runs the loop until idle, so that work begun at
  // construction, such as routing an initial link, is finished on return. Anything that has to
  // influence construction must be set before the call.
  void make(std::string webBase = "https://vantorell.app", std::string flavor = "dev",
            std::string apiBase = "https://api.vantorell.app/v1") {
    platform::BuildSettings settings;
    settings.webBaseUrl = std::move(webBase);
    settings.apiBaseUrl = std::move(apiBase);
    settings.flavor = std::move(flavor);
    BrowserAuthBroker::Dependencies deps;
    deps.vault = vault;
    deps.environment = platform::AppEnvironment::fromSettings(settings);
    deps.linkSource = AppLinksBrowserAuthLinkSource::create(messenger, {});
    deps.openExternalUrl = [this](std::string url) -> Future<bool> {
      // Recorded before the outcome is chosen, so a refused or failed launch still counts as one
      // attempt in opened.
      opened.push_back(url);
      if (launch == Launch::fails) {
        return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("no browser")));
      }
      return Future<bool>::ready(launch == Launch::opens);
    };
    deps.emailTrialLinkHandler = [this](platform::Uri uri) {
      routed.push_back(describeLink(uri));
      // Two ways to fail: throwing before any future exists, or returning a failed future. The
      // broker has to cope with both.
      if (linkFailure && linkThrows) std::rethrow_exception(linkFailure);
      if (linkFailure) return Future<void>::failed(linkFailure);
      return Future<void>::ready();
    };
    deps.clock = clock;
    deps.log = [this](std::string_view line) { logs.emplace_back(line); };
    broker = BrowserAuthBroker::_internal(std::move(deps));
    loop.runUntilIdle();
  }

  template <typename T>
  Future<T> run(Future<T> f) {
    // Runs what is ready without moving time forward, so the future may come back still pending,
    // as it does for a wait that has no callback yet. Check outcome() before reading its value.
    f.onComplete([] {});
    loop.runUntilIdle();
    return f;
  }

  void deepLink(const std::string& text) {
    // Plays the runner reporting a link while the client is running, then lets the broker react
    // before the test goes on.
    messenger.push(kDeepLinkEventsChannel, "onDeepLink", EncodableValue(text));
    loop.runUntilIdle();
  }

  // Starts a sign-in and answers its pending state.
  BrowserAuthPendingState started() {
    auto f = run(broker->start());
    // Throws instead of using ASSERT, because a fatal GoogleTest assertion can only be used in a
    // function returning void.
    if (!f.isDone() || f.hasError()) throw std::runtime_error("start failed");
    return f.value();
  }

  static std::string callback(const std::string& state, const std::string& code = "the-code") {
    // The values are inserted without escaping, so callers must pass text that is already safe in
    // a query. Generated states are, by their alphabet.
    return "vantorell://auth/callback?code=" + code + "&state=" + state;
  }

  bool logged(const std::string& line) const {
    // Compares whole lines, not parts of them, so a test passing here also knows that nothing was
    // appended to the line.
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  bool pendingStored() const {
    // True if either key is present. EXPECT_FALSE on it therefore proves that both are gone, while
    // EXPECT_TRUE proves only that at least one is left.
    return vault->value(kPendingStateKey) || vault->value(kPendingCodeVerifierKey);
  }
  // No log line carries any of the secrets.
  void expectLogsFreeOf(const std::vector<std::string>& secrets) const {
    for (const auto& line : logs) {
      // The secrets must not be empty strings, since every line contains the empty string and the
      // check would always fail.
      for (const auto& secret : secrets) EXPECT_THAT(line, testing::Not(HasSubstr(secret)));
    }
  }

  template <typename T>
  static std::string outcome(const Future<T>& f) {
    // Folds a future into one comparable word: "pending", "ok", or the what() text of its error.
    // For several broker exceptions that text is the class name, which the tests below compare
    // against.
    if (!f.isDone()) return "pending";
    if (!f.hasError()) return "ok";
    try {
      std::rethrow_exception(f.error());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "?";
  }

  // Declared first and so destroyed last, after the broker, vault and messenger that are used with
  // it.
  base::async::FakeEventLoop loop;
  // 1,800,000,000 seconds after the epoch is 2027-01-15T08:00:00Z, the creation time expected in
  // the stored state. This clock dates the pending sign-in and is moved separately from the loop,
  // whose advance() drives the timeouts.
  std::shared_ptr<base::async::FakeClock> clock =
      std::make_shared<base::async::FakeClock>(system_clock::time_point(seconds(1'800'000'000)));
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  testing_support::FakeMessenger messenger;
  Launch launch = Launch::opens;
  std::vector<std::string> opened;
  std::vector<std::string> routed;
  // How the e-mail trial link handler fails, if at all: thrown at once or as a failed future.
  std::exception_ptr linkFailure;
  // Read only when linkFailure is set. False then means a failed future.
  bool linkThrows = false;
  std::vector<std::string> logs;
  std::shared_ptr<BrowserAuthBroker> broker;
};

TEST_F(BrokerTest, StartStoresThePendingSignInAndOpensTheSignInPage) {
  // The base path ends in a slash, and the opened URL must still have a single one before
  // "mobile-auth".
  make("https://vantorell.app/base/");
  BrowserAuthPendingState pending = started();

  ASSERT_EQ(opened.size(), 1u);
  const std::string challenge = computeCodeChallenge(pending.codeVerifier);
  // Only the challenge leaves the client. The verifier stays in the vault until the callback
  // returns, which is what ties the code to this sign-in.
  EXPECT_EQ(opened[0], "https://vantorell.app/base/mobile-auth?code_challenge=" + challenge +
                           "&state=" + pending.state + "&platform=LINUX");
  EXPECT_EQ(pending.codeVerifier.size(), 43u);
  EXPECT_EQ(pending.state.size(), 22u);
  // A missing entry becomes JSON null and fails the comparison below, instead of reading an empty
  // optional.
  auto stored = base::json::Json::parse(vault->value(kPendingStateKey).value_or("null"));
  EXPECT_EQ(stored, base::json::Json::parse(R"({"state":")" + pending.state +
                                            R"(","createdAt":"2027-01-15T08:00:00.000Z"})"));
  // The verifier is stored bare under its own key, outside the JSON that holds the state and its
  // creation time.
  EXPECT_EQ(vault->value(kPendingCodeVerifierKey), pending.codeVerifier);
  // The launch line stops before the query, because challenge and state travel there.
  EXPECT_TRUE(logged("browserAuth.start: launch https://vantorell.app/base/mobile-auth"));
  EXPECT_TRUE(logged("browserAuth.start: browser launched"));
  expectLogsFreeOf({pending.state, pending.codeVerifier, challenge});

  // A second start replaces the one pending sign-in.
  BrowserAuthPendingState second = started();
  // Only the newer verifier is left, so a callback for the first sign-in can no longer be
  // completed.
  EXPECT_NE(second.state, pending.state);
  EXPECT_EQ(vault->value(kPendingCodeVerifierKey), second.codeVerifier);
}

// Whatever the cause, the caller sees the same BrowserAuthLaunchException and neither key stays in
// the vault. The log line is what tells the causes apart.
TEST_F(BrokerTest, UnusableWebBaseOrLauncherFailsTheStart) {
  struct Case {
    const char* name;
    std::string webBase;
    std::string flavor;
    std::string apiBase;
    Launch launch;
    size_t opened;
    const char* line;
  };
  // The opened column separates the two groups: an unusable web base is refused before the
  // launcher is asked (0), while a launcher that answers false or fails was asked once (1). The
  // last line names the class "runtime_error" and leaves out its message "no browser".
  const std::vector<Case> cases = {
      {"http off loopback", "http://vantorell.app", "dev", "", Launch::opens, 0,
       "browserAuth.start: rejected web base URL scheme/host"},
      {"loopback in prod", "https://localhost:8443", "prod", "", Launch::opens, 0,
       "browserAuth.start: rejected web base URL scheme/host"},
      {"query", "https://vantorell.app/?a=1", "dev", "", Launch::opens, 0,
       "browserAuth.start: rejected web base URL authority/query"},
      {"no web base at all", "", "dev", "", Launch::opens, 0,
       "browserAuth.start: rejected web base URL scheme/host"},
      {"launcher answers false", "https://vantorell.app", "dev", "", Launch::refuses, 1,
       "browserAuth.start: launch failed"},
      {"launcher fails", "https://vantorell.app", "dev", "", Launch::fails, 1,
       "browserAuth.start: launch failed runtime_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    logs.clear();
    launch = c.launch;
    make(c.webBase, c.flavor, c.apiBase);
    auto f = run(broker->start());
    EXPECT_EQ(outcome(f), "BrowserAuthLaunchException");
    EXPECT_EQ(opened.size(), c.opened);
    EXPECT_FALSE(pendingStored());
    EXPECT_TRUE(logged(c.line)) << testing::PrintToString(logs);
    broker->dispose();
  }
}

TEST_F(BrokerTest, PendingStateRules) {
  make();
  const std::string verifier(43, 'v');
  // A negative age puts the creation time in the future. With the clock at 08:00:00, 600 s gives
  // 07:50:00 and -60 s gives 08:01:00.
  auto envelope = [this](seconds age) {
    auto at = time_point_cast<microseconds>(clock->now()) - age;
    return R"({"state":"st-1","createdAt":")" + base::time::formatIso8601Utc(at) + R"("})";
  };
  struct Case {
    const char* name;
    std::optional<std::string> state;
    std::optional<std::string> verifier;
    bool valid;
    bool keptInVault;
    const char* line;
  };
  // A pending sign-in is valid up to 600 s old and up to 60 s ahead of the clock, both limits
  // included. A complete pair that is expired, malformed or outside the alphabet is removed from
  // the vault, but half a pair is left as it is and merely reads as nothing pending. A null line
  // means that the row makes no claim about the log.
  const std::vector<Case> cases = {
      {"600 s old", envelope(seconds(600)), verifier, true, true, nullptr},
      {"601 s old", envelope(seconds(601)), verifier, false, false,
       "browserAuth.pending: expired vault pending state ignored"},
      {"60 s ahead", envelope(seconds(-60)), verifier, true, true, nullptr},
      {"61 s ahead", envelope(seconds(-61)), verifier, false, false,
       "browserAuth.pending: expired vault pending state ignored"},
      {"state key only", envelope(seconds(1)), std::nullopt, false, true, nullptr},
      {"verifier key only", std::nullopt, verifier, false, true, nullptr},
      {"bare state", " st-1 ", verifier, false, false,
       "browserAuth.pending: missing vault timestamp ignored"},
      {"malformed JSON", "{\"state\":", verifier, false, false,
       "browserAuth.pending: malformed vault state ignored "},
      {"not an object", "{}", verifier, false, false, nullptr},
      {"blank creation time", R"({"state":"st-1","createdAt":"  "})", verifier, false, false,
       nullptr},
      {"short verifier", envelope(seconds(1)), std::string(42, 'v'), false, false,
       "browserAuth.pending: invalid vault pending state ignored"},
      {"state outside the alphabet", R"({"state":"st.1","createdAt":"2027-01-15T08:00:00Z"})",
       verifier, false, false, "browserAuth.pending: invalid vault pending state ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    vault->remove(kPendingStateKey);
    vault->remove(kPendingCodeVerifierKey);
    // Lets the removals finish before seeding, so that the row starts from its own entries alone.
    loop.runUntilIdle();
    if (c.state) vault->seed(kPendingStateKey, *c.state);
    if (c.verifier) vault->seed(kPendingCodeVerifierKey, *c.verifier);
    auto f = run(broker->readPendingState());
    // Bad stored data is never an error for the caller: the read succeeds and answers an empty
    // optional.
    ASSERT_EQ(outcome(f), "ok");
    ASSERT_EQ(f.value().has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(f.value()->state, "st-1");
      EXPECT_EQ(f.value()->codeVerifier, verifier);
    }
    // Compares both optionals, so an absent key must also stay absent. Where false is expected, it
    // is enough that one of the two changed.
    EXPECT_EQ(vault->value(kPendingStateKey) == c.state &&
                  vault->value(kPendingCodeVerifierKey) == c.verifier,
              c.keptInVault);
    if (c.line) {
      // Matched by prefix, because a line such as the malformed one goes on with a detail that the
      // table does not fix.
      EXPECT_THAT(logs, testing::Contains(testing::StartsWith(c.line)));
    }
  }
}

TEST_F(BrokerTest, VaultFailuresAreRaisedAsTheVaultsOwn) {
  make();
  // Fails the write of the verifier alone, the second half of what a start has to store.
  vault->failOn(secure_storage::fakes::InMemorySecureVault::Op::kWrite, kPendingCodeVerifierKey);
  auto f = run(broker->start());
  ASSERT_TRUE(f.hasError());
  // The vault's exception reaches the caller unchanged, not wrapped as a launch failure. The
  // browser must not have been opened, since a callback could not be completed without the stored
  // verifier.
  EXPECT_THROW(std::rethrow_exception(f.error()), secure_storage::SecureStorageException);
  EXPECT_TRUE(opened.empty());
  EXPECT_THAT(logs, testing::Contains(HasSubstr("browserAuth.pending: vault write failed ")));
}

TEST_F(BrokerTest, AwaitResolvesACachedCallbackAndClearsThePendingState) {
  make();
  BrowserAuthPendingState pending = started();
  // The link arrives before anyone waits, so the wait has to find it in the link source's cache.
  deepLink(callback(pending.state, "code-cached"));
  auto f = run(broker->awaitExchangePayload());
  ASSERT_EQ(outcome(f), "ok");
  // The code comes from the link and the verifier from the vault. Clearing the vault afterwards
  // makes the pending sign-in usable only once.
  EXPECT_EQ(f.value(), (BrowserAuthExchangePayload{"code-cached", pending.codeVerifier}));
  EXPECT_FALSE(pendingStored());
  EXPECT_TRUE(logged("browserAuth.await: resolved from cached link"));
  expectLogsFreeOf({"code-cached", pending.state, pending.codeVerifier});
}

TEST_F(BrokerTest, LiveCallbacksDecideWhileCachedMismatchesAreStale) {
  struct Case {
    const char* name;
    std::string link;  // "$" stands for the pending state
    std::string outcome;
  };
  // After the stale cached link has been skipped, the next live link settles the wait either way:
  // a match completes it, while a foreign state or a malformed link fails it.
  const std::vector<Case> cases = {
      {"matching", "vantorell://auth/callback?code=c1&state=$", "ok"},
      {"mismatching", "vantorell://auth/callback?code=c1&state=other",
       "BrowserAuthStateMismatchException"},
      {"malformed", "vantorell://auth/callback?code=c1&state=$&extra=1",
       "Callback URI contains unexpected query parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    BrowserAuthPendingState pending = started();
    // A cached callback of an older sign-in is ignored, never a failure.
    deepLink(callback("older-state"));
    auto f = run(broker->awaitExchangePayload());
    EXPECT_EQ(outcome(f), "pending");
    EXPECT_TRUE(logged("browserAuth.resolve: stale cached callback ignored"));
    std::string link = c.link;
    // Puts the real state in place of "$". Without a "$" nothing is replaced and the state is
    // appended, so the mismatching row sends "other" followed by the state, which still does not
    // match.
    link.replace(link.find('$') == std::string::npos ? link.size() : link.find('$'),
                 link.find('$') == std::string::npos ? 0 : 1, pending.state);
    deepLink(link);
    EXPECT_EQ(outcome(f), c.outcome);
    if (c.outcome == "ok") {
      EXPECT_EQ(f.value().code, "c1");
      EXPECT_FALSE(pendingStored());
    }
    broker->dispose();
  }
}

TEST_F(BrokerTest, AwaitTimesOutAfter120Seconds) {
  make();
  started();
  auto f = run(broker->awaitExchangePayload());
  // Moves the loop's timers, not the clock. One second short of the limit the wait must still be
  // open.
  loop.advance(seconds(119));
  EXPECT_EQ(outcome(f), "pending");
  loop.advance(seconds(1));
  EXPECT_EQ(outcome(f), "BrowserAuthTimeoutException");
  EXPECT_TRUE(logged("browserAuth.await: timeout"));
  // The subscription of the wait is gone: a late callback changes nothing and fails nothing.
  deepLink(callback("late"));
}

TEST_F(BrokerTest, DisposalEndsARunningWaitAtOnceWithACancellation) {
  make();
  started();
  auto f = run(broker->awaitExchangePayload());
  ASSERT_EQ(outcome(f), "pending");
  // Time is not advanced here, so the wait can only have been ended by the disposal itself.
  broker->dispose();
  loop.runUntilIdle();
  EXPECT_EQ(outcome(f), "Session operation superseded") << "not after its 120 s";
  EXPECT_TRUE(pendingStored()) << "a cancelled wait leaves the pending sign-in alone";
  // A wait begun on a disposed broker ends the same way.
  auto later = run(broker->awaitExchangePayload());
  EXPECT_EQ(outcome(later), "Session operation superseded");
}

TEST_F(BrokerTest, MissingPendingStateFailsTheWait) {
  make();
  // No start came before, so the wait fails at once instead of running into its timeout.
  auto f = run(broker->awaitExchangePayload());
  EXPECT_EQ(outcome(f), "BrowserAuthPendingStateMissingException");
}

TEST_F(BrokerTest, CallbackBetweenTheCachedReadAndTheSubscriptionIsNotLost) {
  make();
  BrowserAuthPendingState pending = started();
  // The runner knows the callback only from its second "getLatestLink" on.
  int latestAsks = 0;
  // Installed after make() and started(), so only the asks of the wait are counted. The first is
  // the cached read and finds nothing. The second comes after the wait has subscribed and finds
  // the callback that arrived in between, which no live event would report.
  messenger.answers[kDeepLinkEventsChannel] = [&](const std::string& method) {
    if (method != "getLatestLink") return EncodableValue();
    return ++latestAsks < 2 ? EncodableValue() : EncodableValue(callback(pending.state, "gap"));
  };
  auto f = run(broker->awaitExchangePayload());
  ASSERT_EQ(outcome(f), "ok");
  EXPECT_EQ(f.value().code, "gap");
  EXPECT_EQ(latestAsks, 2);
  EXPECT_TRUE(logged("browserAuth.await: resolved from latest-after-listen"));
}

TEST_F(BrokerTest, EmailTrialLinksAreRoutedAndIgnoredByTheWait) {
  make();
  BrowserAuthPendingState pending = started();
  auto f = run(broker->awaitExchangePayload());
  deepLink("vantorell://email-trial?token=" + std::string(43, 'T'));
  // Routing goes by the host, in any case and with any path, and strictness is left to the
  // handler. The unknown host in the next link is neither routed nor allowed to end the wait.
  deepLink("vantorell://EMAIL-TRIAL/x");
  deepLink("vantorell://other/x?secret=1");
  EXPECT_EQ(outcome(f), "pending");
  EXPECT_EQ(routed,
            (std::vector<std::string>{"vantorell://email-trial", "vantorell://email-trial/x"}));
  // Completing now shows that the wait was still listening after the three foreign links.
  deepLink(callback(pending.state));
  EXPECT_EQ(outcome(f), "ok");
  expectLogsFreeOf({"secret=1", std::string(43, 'T')});
  // After disposal nothing is routed.
  broker->dispose();
  deepLink("vantorell://email-trial?token=" + std::string(43, 'T'));
  EXPECT_EQ(routed.size(), 2u);
}

TEST_F(BrokerTest, AFailedEmailTrialLinkLogsTheClassNameAlone) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    bool thrown;
    const char* line;
  };
  const Case cases[] = {
      {"thrown before a future exists",
       std::make_exception_ptr(base::async::FormatException("bad link secret")), true,
       "emailTrial.link: FormatException"},
      {"failed future", std::make_exception_ptr(base::async::StateError("gone secret")), false,
       "emailTrial.link: StateError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    linkFailure = c.failure;
    linkThrows = c.thrown;
    make();
    // Drops the lines written during construction, so that the checks below see only what the
    // failing link caused.
    logs.clear();
    deepLink("vantorell://email-trial?token=x");
    EXPECT_TRUE(logged(c.line)) << testing::PrintToString(logs);
    for (const auto& line : logs) {
      EXPECT_THAT(line, testing::Not(HasSubstr("::"))) << "a C++ qualified name";
      EXPECT_THAT(line, testing::Not(HasSubstr("secret"))) << "the failure's message";
    }
  }
}

TEST_F(BrokerTest, InitialEmailTrialLinkIsRoutedAtConstruction) {
  // Has to be set before make(), because the initial link is asked for while the broker is being
  // built and the loop drained.
  messenger.answers[kDeepLinkEventsChannel] = [](const std::string& method) {
    return method == "getInitialLink" ? EncodableValue("vantorell://email-trial?token=x")
                                      : EncodableValue();
  };
  make();
  EXPECT_EQ(routed, (std::vector<std::string>{"vantorell://email-trial"}));
}

TEST_F(BrokerTest, ResumeReadsACallbackThatArrivedWhileTheClientWasClosed) {
  make();
  BrowserAuthPendingState pending = started();
  std::string initial = callback("older-state");
  // Captures initial by reference, so assigning to it below changes what the runner answers from
  // then on.
  messenger.answers[kDeepLinkEventsChannel] = [&](const std::string& method) {
    return method == "getInitialLink" ? EncodableValue(initial) : EncodableValue();
  };
  // A mismatching cached link yields nothing and keeps the pending sign-in.
  auto stale = run(broker->tryReadInitialExchangePayload());
  ASSERT_EQ(outcome(stale), "ok");
  EXPECT_FALSE(stale.value().has_value());
  EXPECT_TRUE(pendingStored());

  initial = callback(pending.state, "from-runner");
  // One second inside the 600 s limit, so the sign-in can still be resumed.
  clock->advance(seconds(599));
  auto resumed = run(broker->tryReadInitialExchangePayload());
  ASSERT_EQ(outcome(resumed), "ok");
  ASSERT_TRUE(resumed.value().has_value());
  EXPECT_EQ(resumed.value()->code, "from-runner");
  EXPECT_FALSE(pendingStored());

  // The runner still answers with the same matching link, but the pending sign-in is used up, so
  // the callback cannot be redeemed twice.
  auto nothing = run(broker->tryReadInitialExchangePayload());
  EXPECT_FALSE(nothing.value().has_value());
  EXPECT_TRUE(logged("browserAuth.resume: no pending state"));
}

}  // namespace
}  // namespace clientcore::session::browser_auth_broker
