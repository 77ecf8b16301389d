// The session repository over the real control-plane client and HTTP client on the GLib loop,
// against the fake service: what reaches the service, and what the diagnostic log keeps.

#include <gtest/gtest.h>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "base/net/http/curl_http_client.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/session/data/session_repository.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::session {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
namespace http = base::net::http;

// Takes a repository through sign-in, token refresh, a trial request and revocation, then checks
// the recorded requests and the collected log lines. The fixture connects the repository and its
// client to one loop and one log vector, so lines from both layers face the same check. Answers
// are queued before the calls, and later steps rely on tokens from earlier ones: the refresh sends
// the refresh token from sign-in, the revocation the access token from the refresh. The helper
// here joins its arguments into JSON unescaped, so they must not contain quotes or backslashes.
std::string sessionAnswer(const std::string& at, const std::string& rt) {
  return R"({"access_token":")" + at + R"(","refresh_token":")" + rt +
         R"(","expires_in":3600,"session":{"session_id":"sess-secret-1","client_device_id":"dev-secret-1"}})";
}

class SessionServiceTest : public ::testing::Test {
 protected:
  SessionServiceTest() : context_(g_main_context_new()), loop_(context_) {
    network::ControlPlaneClientConfig config;
    config.baseUrl = fake_.baseUrl(0);
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "RU";
    // Copies the line into the fixture, since the view may not outlive the call. The callback
    // holds a raw pointer to the fixture, so it must not run once logs_ is gone.
    config.log = [this](std::string_view line) { logs_.emplace_back(line); };
    config.loop = &loop_;
    std::string ca = fake_.caFile();
    base::async::GlibEventLoop* loop = &loop_;
    // Captures the loop pointer and a copy of the CA path by value, because the factory may run
    // after the constructor's locals are gone.
    config.httpClientFactory = [loop, ca] {
      http::HttpClientOptions options;
      options.caFile = ca;
      return std::make_shared<http::CurlHttpClient>(*loop, options);
    };
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    SessionRepository::Dependencies deps;
    deps.client = client_;
    deps.vault = vault_;
    deps.log = [this](std::string_view line) { logs_.emplace_back(line); };
    repository_ = SessionRepository::create(std::move(deps));
    vault_->seed(secure_storage::kLocalDeviceIdKey, "local-secret-id");
  }
  // Closes the client while the loop and the log vector still exist. The repository was given its
  // own reference to the client, so client_.reset() alone need not destroy it.
  ~SessionServiceTest() override {
    client_->close();
    client_.reset();
    repository_.reset();
    g_main_context_unref(context_);
  }
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
  // timeout the unfinished future is still returned.
  template <typename T>
  Future<T> run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    return f;
  }

  // Members are initialised in declaration order, so context_ has to stay ahead of loop_, which is
  // built from it.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault_ =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<SessionRepository> repository_;
  std::vector<std::string> logs_;
};

TEST_F(SessionServiceTest, SignInRefreshAndRevokeReachTheServiceAndNotTheLog) {
  fake_.enqueue(0, "POST", "/v1/client/auth/activate",
                Answer::json(200, sessionAnswer("at-secret-1", "rt-secret-1")));
  // The first refresh breaks off with a server error: the proven resend rotates.
  fake_.enqueue(0, "POST", "/v1/client/auth/refresh", Answer::json(502, "{}"));
  fake_.enqueue(0, "POST", "/v1/client/auth/refresh",
                Answer::json(200, sessionAnswer("at-secret-2", "rt-secret-2")));
  // Queued ahead of the trial answer although the logout is called last: answers are matched by
  // method and path, so order matters only within one path, as with the two refresh answers.
  fake_.enqueue(0, "POST", "/v1/client/auth/logout", Answer::json(204, ""));
  fake_.enqueue(0, "POST", "/v1/client/trial/email/request", Answer::json(200, R"({"sent":true})"));

  auto signedIn = run(repository_->activate("VT-AAAA-BBBB-CCCC-DDDD"));
  ASSERT_EQ(signedIn.error(), nullptr);
  auto refreshed = run(repository_->refresh());
  ASSERT_EQ(refreshed.error(), nullptr);
  EXPECT_EQ(refreshed.value()->accessToken, "at-secret-2");
  auto trial = run(repository_->requestTrialEmail("user-secret@example.com"));
  ASSERT_EQ(trial.error(), nullptr);
  auto revoked = run(repository_->revoke(false));
  ASSERT_EQ(revoked.error(), nullptr);

  auto requests = fake_.requests();
  // One activation, two sends for the single refresh() call, one trial request and one logout make
  // five.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, "/v1/client/auth/activate");
  Json device = Json::parse(requests[0].body)["device"];
  EXPECT_EQ(device["device_id"], "local-secret-id");
  EXPECT_EQ(device["platform"], "LINUX");
  Json first = Json::parse(requests[1].body);
  Json proven = Json::parse(requests[2].body);
  EXPECT_EQ(first["refresh_token"], "rt-secret-1");
  EXPECT_FALSE(first["refresh_recovery"].contains("code_verifier"));
  // The resend must repeat the first attempt's challenge and add the verifier that the first
  // attempt held back. A resend with a new challenge fails here.
  EXPECT_EQ(proven["refresh_recovery"]["challenge"], first["refresh_recovery"]["challenge"]);
  EXPECT_TRUE(proven["refresh_recovery"].contains("code_verifier"));
  EXPECT_EQ(requests[3].target, "/v1/client/trial/email/request");
  EXPECT_NE(requests[3].header("x-vantorell-compiled-channel"), nullptr);
  EXPECT_NE(requests[3].header("x-vantorell-client-territory"), nullptr);
  EXPECT_EQ(requests[4].target, "/v1/client/auth/logout");
  EXPECT_EQ(requests[4].body, R"({"all_devices":false})");
  ASSERT_NE(requests[4].header("authorization"), nullptr);
  // The token ending in 2 shows that revocation uses the refreshed session, not the one from
  // sign-in.
  EXPECT_EQ(*requests[4].header("authorization"), "Bearer at-secret-2");

  // Prefixes cover both generations, so "at-secret" finds "at-secret-1" and "at-secret-2". The
  // challenge and verifier are read from the recorded requests because the test does not choose
  // them.
  std::vector<std::string> secrets = {
      "at-secret",
      "rt-secret",
      "sess-secret",
      "dev-secret",
      "local-secret-id",
      "user-secret",
      first["refresh_recovery"]["challenge"].get<std::string>(),
      proven["refresh_recovery"]["code_verifier"].get<std::string>()};
  // With no log lines the loop below would pass without checking anything.
  ASSERT_FALSE(logs_.empty());
  for (const auto& line : logs_) {
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace clientcore::session
