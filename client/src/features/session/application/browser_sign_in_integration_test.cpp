// Browser sign-in end to end: the real controller, broker, deep-link source, URL-launcher call
// and control-plane client on the GLib loop against the fake service, with a messenger playing
// the URL-launcher plug-in and the runner.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "base/net/http/curl_http_client.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/link_messenger_test_support.h"
#include "engine/plugins/url_launcher/url_launcher_plugin.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::session {
namespace {

using base::async::Future;
using base::json::Json;
using engine::EncodableValue;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using testing::HasSubstr;
using testing::Not;
using testing_support::urlParameter;
namespace http = base::net::http;
namespace broker = browser_auth_broker;

// Carried by both callback links, expected in the exchange request's body and forbidden in the log
// lines.
constexpr char kCode[] = "one-time-code-7Q";

// The token texts start with the prefixes that the log check searches for, so a change here needs
// the same change there. The device id agrees with the one in meAnswer.
std::string sessionAnswer() {
  return R"({"access_token":"at-secret-1","refresh_token":"rt-secret-1","expires_in":3600,)"
         R"("session":{"session_id":"sess-1","client_device_id":"dev-1"}})";
}
std::string meAnswer() {
  return R"({"account":{"user_id":"u-1","email":"a@b.c"},)"
         R"("subscription":{"status":"ACTIVE","plan_code":"pro","can_connect":true},)"
         R"("session":{"client_device_id":"dev-1"},"devices":[]})";
}

// Holds what outlives a client restart: the loop, the fake service, the vault, the messengers and
// the collected logs. Only the container is rebuilt by startClient, which is how one test can
// close a client and start the next over the same stored data.
class BrowserSignInIntegrationTest : public ::testing::Test {
 protected:
  // The body runs after the member initialisers, so the fake service, clock and vault declared
  // further down already exist when it uses them.
  BrowserSignInIntegrationTest() : context_(g_main_context_new()), loop_(context_) {
    network::ControlPlaneClientConfig config;
    config.baseUrl = fake_.baseUrl(0);
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "RU";
    // The network client, the repository and the controller all log into the same vector, so the
    // secrecy check at the end covers the three of them.
    config.log = [this](std::string_view line) { logs_.emplace_back(line); };
    config.loop = &loop_;
    config.clock = clock_;
    std::string ca = fake_.caFile();
    // The factory keeps its own copies of the loop pointer and the CA path, because it outlives
    // the constructor's local variables.
    base::async::GlibEventLoop* loop = &loop_;
    config.httpClientFactory = [loop, ca] {
      http::HttpClientOptions options;
      options.caFile = ca;
      return std::make_shared<http::CurlHttpClient>(*loop, options);
    };
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    vault_->seed(secure_storage::kLocalDeviceIdKey, "local-1");
    fake_.setDefault(0, "GET", "/v1/client/me", Answer::json(200, meAnswer()));
  }
  // Tears down in dependency order: the container first, then a short spell of the loop for work
  // its disposal left behind, then the client, and the GLib context last. The predicate is never
  // true, so the loop turns until the 50 ms bound.
  ~BrowserSignInIntegrationTest() override {
    container_.reset();
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(50));
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  // A client as it starts: a repository and a container over the shared vault.
  void startClient(testing_support::FakeMessenger& messenger) {
    // The previous client is disposed before the next one is built, so two controllers never share
    // the vault at once. On the first call there is nothing to reset.
    container_.reset();
    SessionRepository::Dependencies deps;
    deps.client = client_;
    deps.clock = clock_;
    deps.vault = vault_;
    deps.log = [this](std::string_view line) { logs_.emplace_back(line); };
    platform::BuildSettings settings;
    settings.webBaseUrl = "https://vantorell.app";
    // The same address the network client was given, so both views of the service agree.
    settings.apiBaseUrl = fake_.baseUrl(0);
    settings.flavor = "dev";
    container_ =
        std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
            sessionRepositoryProvider.overrideWithValue(SessionRepository::create(std::move(deps))),
            bootstrap::clockProvider.overrideWithValue(clock_),
            bootstrap::secureVaultProvider.overrideWithValue(
                std::shared_ptr<secure_storage::SecureVault>(vault_)),
            bootstrap::appEnvironmentProvider.overrideWithValue(
                platform::AppEnvironment::fromSettings(settings)),
            sessionDiagnosticLogProvider.overrideWithValue(std::function<void(std::string_view)>(
                [this](std::string_view line) { logs_.emplace_back(line); })),
            tunnel::tunnelHostBridgeProvider.overrideWithValue(
                std::shared_ptr<tunnel::TunnelHostBridge>(bridge_)),
            tunnel::appMessengerProvider.overrideWithValue(
                static_cast<engine::BinaryMessenger*>(&messenger)),
        });
    // Waits for the start-up restore to settle, so the tests act on a settled session value
    // instead of a loading one.
    auto started = readFuture(*container_, sessionControllerProvider);
    run(started);
  }

  // The URL-launcher plug-in: answers "launch" with true and remembers the URL.
  void playLauncher(testing_support::FakeMessenger& messenger,
                    std::function<void(const std::string& url)> afterLaunch) {
    // The handler holds the messenger by reference, which works because the messengers are fixture
    // members. afterLaunch runs before the answer is returned, so the exchange answer is queued
    // before the sign-in learns that the launch succeeded.
    messenger.calls[engine::plugins::kUrlLauncherChannel] =
        [this, &messenger, afterLaunch](const engine::MethodCall& call) {
          const auto& args = std::get<engine::EncodableMap>(call.arguments);
          launched_ = std::get<std::string>(args.at(EncodableValue("url")));
          if (afterLaunch) afterLaunch(launched_);
          return messenger.codec.encodeSuccessEnvelope(EncodableValue(true));
        };
  }

  // The service accepts the exchange only for the verifier whose challenge the browser was sent.
  void serviceAcceptsTheVerifierOf(const std::string& url) {
    // Called while the launch is being handled, so it also requires that the verifier is already
    // in the vault when the browser opens.
    const std::string verifier = vault_->value(broker::kPendingCodeVerifierKey).value_or("");
    // Recomputes the challenge from the stored verifier and compares it with the one in the URL. A
    // mismatch queues the 400 answer, and the sign-in under test then fails instead of passing by
    // accident.
    const bool matches =
        broker::computeCodeChallenge(verifier) == urlParameter(url, "code_challenge");
    fake_.enqueue(0, "POST", "/v1/mobile-auth/exchange",
                  matches ? Answer::json(200, sessionAnswer())
                          : Answer::json(400, R"({"code":"PKCE_VERIFICATION_FAILED"})"));
  }

  // Turns the loop until the future is done or 30 seconds pass. It uses EXPECT because a fatal
  // assertion needs a function returning void, so after a timeout the caller still receives the
  // unfinished future.
  template <typename T>
  Future<T> run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    return f;
  }

  // The ASSERT lines leave only this helper, not the test that called it, so it belongs at the end
  // of a test.
  void expectSignedInAndLogsClean(const std::string& state) {
    auto requests = fake_.requests();
    // Finds the first exchange request by its target among the requests the fake recorded.
    const auto exchange = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
      return r.target == "/v1/mobile-auth/exchange";
    });
    ASSERT_NE(exchange, requests.end());
    Json body = Json::parse(exchange->body);
    EXPECT_EQ(body["code"], kCode);
    const std::string verifier = body["code_verifier"].get<std::string>();
    // Checks the verifier that was really sent against the challenge the browser was given,
    // independently of the vault comparison made when the answer was queued.
    EXPECT_EQ(broker::computeCodeChallenge(verifier), urlParameter(launched_, "code_challenge"));

    auto value = container_->read(sessionControllerProvider);
    ASSERT_TRUE(value.hasValue());
    EXPECT_EQ(value.requireValue().status, SessionStatus::authenticated);
    EXPECT_EQ(value.requireValue().authMethod, AuthMethod::browserAuth);
    EXPECT_THAT(vault_->value(kSessionRecordKey).value_or(""), HasSubstr("at-secret-1"));
    EXPECT_EQ(vault_->value("vt_auth_method"), "browser_auth");
    // A completed sign-in leaves neither the state nor the verifier behind, so the same callback
    // has nothing to match at a later start.
    EXPECT_FALSE(vault_->value(broker::kPendingStateKey));
    EXPECT_FALSE(vault_->value(broker::kPendingCodeVerifierKey));
    // Without any log line the loop below would pass without checking anything.
    ASSERT_FALSE(logs_.empty());
    // The token prefixes match the full tokens too. An empty state or verifier would be found in
    // every line and so fail the check as well.
    for (const auto& line : logs_) {
      for (const std::string& secret : {std::string(kCode), verifier, state,
                                        std::string("at-secret"), std::string("rt-secret")}) {
        EXPECT_THAT(line, Not(HasSubstr(secret)));
      }
    }
  }

  // Declared before the loop because members are initialised in declaration order and the loop is
  // constructed from this pointer.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<const base::time::Clock> clock_ = std::make_shared<base::time::SystemClock>();
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault_ =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> bridge_ =
      std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
  // Outlive the containers whose link sources hold them.
  testing_support::FakeMessenger first_;
  testing_support::FakeMessenger second_;
  std::unique_ptr<base::state::ProviderContainer> container_;
  // The URL of the latest launch, from which the final checks take the code challenge.
  std::string launched_;
  std::vector<std::string> logs_;
};

// Runs the whole flow in one client: the launch handler reads the state from the URL, queues the
// service's answer and posts the callback link that the waiting sign-in then receives.
TEST_F(BrowserSignInIntegrationTest, TheCallbackFromTheBrowserSignsIn) {
  testing_support::FakeMessenger& messenger = first_;
  std::string state;
  playLauncher(messenger, [&](const std::string& url) {
    state = urlParameter(url, "state");
    serviceAcceptsTheVerifierOf(url);
    // As the runner would once the browser opens the callback link.
    base::async::EventLoop::current().post([&messenger, state] {
      // Posted to the loop instead of pushed inside the launch handler, so the launcher can answer
      // first. The state is captured by value as it stood at the launch.
      messenger.push(kDeepLinkEventsChannel, "onDeepLink",
                     EncodableValue(std::string("vantorell://auth/callback?code=") + kCode +
                                    "&state=" + state));
    });
  });
  startClient(messenger);
  auto& controller = container_->element(sessionControllerProvider).notifier();
  auto signedIn = run(controller.signInWithBrowser());
  ASSERT_FALSE(signedIn.hasError());
  EXPECT_THAT(launched_, testing::StartsWith("https://vantorell.app/mobile-auth?code_challenge="));
  expectSignedInAndLogsClean(state);
}

// Splits the sign-in over two clients: the first opens the browser and closes, the second finds
// the callback as its initial link and finishes with the verifier kept in the shared vault.
TEST_F(BrowserSignInIntegrationTest, ACallbackThatReachedAClosedClientCompletesAtTheNextStart) {
  std::string state;
  playLauncher(first_, [&](const std::string& url) {
    state = urlParameter(url, "state");
    serviceAcceptsTheVerifierOf(url);
  });
  startClient(first_);
  // Calls the broker directly, so the run ends once the browser has been launched and no
  // controller is left waiting for a callback.
  auto started = run(container_->read(broker::browserAuthBrokerProvider)->start());
  ASSERT_FALSE(started.hasError());
  container_.reset();  // the client is closed before the browser calls back

  testing_support::FakeMessenger& second = second_;
  // Set before the second client starts, so the link is there whenever the client asks for it.
  // Methods other than getInitialLink get a null value.
  second.answers[kDeepLinkEventsChannel] = [&](const std::string& method) {
    return method == "getInitialLink"
               ? EncodableValue(std::string("vantorell://auth/callback?code=") + kCode +
                                "&state=" + state)
               : EncodableValue();
  };
  startClient(second);
  auto& controller = container_->element(sessionControllerProvider).notifier();
  auto resumed = run(controller.resumePendingBrowserSignIn());
  ASSERT_FALSE(resumed.hasError());
  // An empty optional would mean that no callback was found, which is a success without a sign-in
  // and so needs its own check.
  ASSERT_TRUE(resumed.value().has_value());
  expectSignedInAndLogsClean(state);
}

}  // namespace
}  // namespace clientcore::session
