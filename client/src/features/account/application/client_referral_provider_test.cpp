/*
 * Runs the referral provider against the real control-plane client, with scripted HTTP answers, a
 * fake loop and clock, and a fixed session. Each test builds a ReferralWorld, scripts the referral
 * address where a request is expected, and calls read(), which drives the loop until the provider
 * has settled. The tests then check both the answer and how many requests were made, since "none"
 * looks the same whether or not the service was asked.
 */
#include "client/src/features/account/application/client_referral_provider.h"

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/testing/scripted_control_plane.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::account {
namespace {

using base::net::http::testing::ScriptedAnswer;

constexpr char kBase[] = "https://api.vantorell.app/v1";

class FixedSession final : public session::SessionController {
 public:
  // Static because the override's factory creates the controller without arguments. Each new
  // ReferralWorld overwrites it, so worlds should be built and read one at a time.
  static inline session::SessionState initial;
  base::async::Future<session::SessionState> build(base::state::Ref&) override {
    return base::async::Future<session::SessionState>::ready(initial);
  }
};

// The real control-plane client over a scripted HTTP client on the test's loop, a session
// signed in with `token`.
struct ReferralWorld {
  explicit ReferralWorld(std::optional<std::string> token) {
    session::SessionState s;
    s.status = session::SessionStatus::authenticated;
    s.accessToken = std::move(token);
    s.sessionId = "s1";
    // Set before the container exists, so that the session's build cannot see the value left by an
    // earlier world.
    FixedSession::initial = s;
    auto client = network::testing::scriptedControlPlaneClient(loop, clock, http, kBase);
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        session::sessionControllerProvider.overrideWith(
            [] { return std::make_shared<FixedSession>(); }),
    });
  }

  // Settles the session and the request, then the provider's answer.
  std::optional<ClientReferral> read() {
    // The subscription lives until the function returns, so the provider has a listener while the
    // loop runs and when its value is read.
    auto sub = container->listen(
        clientReferralProvider, [](const auto&, const auto&) {}, true);
    loop.runUntilIdle();
    // Fires timers due within 30 fake seconds; the second idle run then handles whatever they
    // queued.
    loop.advance(std::chrono::seconds(30));
    loop.runUntilIdle();
    auto value = container->read(clientReferralProvider);
    // A provider that is still loading or has failed is recorded as a test failure, so the nullopt
    // returned below cannot pass for a real "no referral" answer.
    EXPECT_TRUE(value.hasValue());
    return value.hasValue() ? value.requireValue() : std::nullopt;
  }
  size_t referralRequests() const {
    size_t n = 0;
    // Each comparison adds 0 or 1. The URL must match exactly, so a request with a query string
    // would not be counted.
    for (const auto& r : http->requests()) n += r.url == std::string(kBase) + "/client/referral";
    return n;
  }

  // The loop is declared before the HTTP client because that member's initialiser uses it. The
  // container comes last and is therefore destroyed first, while the loop and the clock still
  // exist.
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'797'674'400)));
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http =
      std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
  std::unique_ptr<base::state::ProviderContainer> container;
};

TEST(ClientReferralProviderTest, ReaderCasesThroughTheProvider) {
  struct Case {
    const char* name;
    const char* body;
    bool shown;
  };
  // Each rejected row differs from the accepted one in a single point: the link's scheme, the type
  // of the count, or the empty code. A failure therefore names the rule that changed.
  const Case cases[] = {
      {"valid, no rewarded count",
       R"({"code":"ABC","web_link":"https://vantorell.app/r/ABC","total_referrals":3})", true},
      {"plain http link",
       R"({"code":"ABC","web_link":"http://vantorell.app/r/ABC","total_referrals":3})", false},
      {"count as text",
       R"({"code":"ABC","web_link":"https://vantorell.app/r/ABC","total_referrals":"3"})", false},
      {"empty code", R"({"code":"","web_link":"https://vantorell.app/r/ABC","total_referrals":3})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReferralWorld w("token-1");
    w.http->setDefault(std::string(kBase) + "/client/referral", ScriptedAnswer::json(200, c.body));
    const auto referral = w.read();
    // Exactly one request: an answer of 200 with an unacceptable body is not asked for again, even
    // though read() advances the clock.
    EXPECT_EQ(w.referralRequests(), 1u);
    // An assertion rather than an expectation, because the lines below dereference the referral.
    ASSERT_EQ(referral.has_value(), c.shown);
    if (c.shown) {
      EXPECT_EQ(referral->code, "ABC");
      EXPECT_EQ(referral->webLink, "https://vantorell.app/r/ABC");
    }
  }
}

TEST(ClientReferralProviderTest, ServiceFailureShowsNothing) {
  ReferralWorld w("token-1");
  w.http->setDefault(std::string(kBase) + "/client/referral", ScriptedAnswer::json(404, "{}"));
  ::testing::internal::CaptureStdout();
  // The diagnostic line goes to standard output, so the capture has to start before the read and
  // be collected after it.
  const auto referral = w.read();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(referral, std::nullopt);
  // A lower bound only, which leaves the client free to repeat a failed request.
  EXPECT_GE(w.referralRequests(), 1u);
  EXPECT_NE(log.find("[REFERRAL] unavailable: clientcore::network::ControlPlaneException"),
            std::string::npos)
      << log;
}

TEST(ClientReferralProviderTest, NoTokenMakesNoRequest) {
  // An empty token and an absent one must behave alike: no answer and no traffic.
  for (const auto& token : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ReferralWorld w(token);
    EXPECT_EQ(w.read(), std::nullopt);
    EXPECT_EQ(w.referralRequests(), 0u);
  }
}

}  // namespace
}  // namespace clientcore::account
