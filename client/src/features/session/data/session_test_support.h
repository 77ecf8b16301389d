/*
 * Builds session repositories on in-memory fakes, so that tests can choose each outcome and then
 * read back what was asked. One fixture gives the repository just a vault, an authority and a log,
 * while the other adds a control-plane client whose HTTP answers are scripted. In the second,
 * requests go through a main HTTP client or through one made for each refresh, and the fixture's
 * own loop has to be driven before pending futures can finish. Both fixtures hand out callbacks
 * that point back at themselves, so they must stay in place while their repositories live.
 */
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/async/settle.h"
#include "base/json/json.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/features/session/data/session_repository.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::session::testing_support {

// A token whose payload grants the scope "vpn".
inline constexpr char kVpnToken[] = "h.eyJzY3AiOlsidnBuIl19.s";

// An authority that accepts, refuses, fails or hangs, and records what it was asked.
class FakeAuthority final : public tunnel::NativeReconnectAuthority {
 public:
  // The mode is read on each call, so changing it affects later calls and leaves a future that
  // already hangs pending.
  enum class Mode { accept, refuse, fail, hang };

  base::async::Future<bool> authorize(std::string sessionId, bool sameSession) override {
    // Recorded before the mode is looked at, so refused, failed and hanging calls are listed too,
    // for example "authorize s1 same".
    calls.push_back("authorize " + sessionId + (sameSession ? " same" : " new"));
    switch (authorizeMode) {
      case Mode::accept:
        return base::async::Future<bool>::ready(true);
      case Mode::refuse:
        return base::async::Future<bool>::ready(false);
      case Mode::fail:
        return base::async::Future<bool>::failed(
            std::make_exception_ptr(std::runtime_error("authority file")));
      case Mode::hang:
        break;
    }
    // The completer is kept so that a test can finish the call later. Growing a deque at the end
    // leaves references to earlier completers valid.
    hungAuthorize.emplace_back();
    return hungAuthorize.back().future();
  }
  base::async::Future<void> retire() override {
    calls.push_back("retire");
    switch (retireMode) {
      case Mode::accept:
      // A void result has no way to say no, so refusing ends the same way as accepting.
      case Mode::refuse:
        return base::async::Future<void>::ready();
      case Mode::fail:
        return base::async::Future<void>::failed(
            std::make_exception_ptr(std::runtime_error("daemon gone")));
      case Mode::hang:
        break;
    }
    hungRetire.emplace_back();
    return hungRetire.back().future();
  }

  Mode authorizeMode = Mode::accept;
  Mode retireMode = Mode::accept;
  std::vector<std::string> calls;
  std::deque<base::async::Completer<bool>> hungAuthorize;
  std::deque<base::async::Completer<void>> hungRetire;
};

// The record most tests store: ids "s1"/"d1", expiries in 2030.
inline SessionRecord makeRecord(std::string sessionId = "s1", std::string deviceId = "d1",
                                std::string access = "at1", std::string refresh = "rt1") {
  using namespace std::chrono;
  // Access ends on 1 January 2030 at 01:00 UTC and refresh on 1 February at 00:00, so the refresh
  // token outlives the access token by 30 days and 23 hours.
  auto at = sys_days{2030y / January / 1} + hours(1);
  auto rt = sys_days{2030y / February / 1};
  return SessionRecord{std::move(access),
                       std::move(refresh),
                       base::time::UtcMicros(duration_cast<microseconds>(at.time_since_epoch())),
                       base::time::UtcMicros(duration_cast<microseconds>(rt.time_since_epoch())),
                       std::move(sessionId),
                       std::move(deviceId),
                       std::vector<std::string>{"vpn"}};
}

// Turns a future's state into text that a test can compare: "pending", "ok" or the what() of the
// stored exception. The done check comes first, so the error is read only from a finished future.
template <typename T>
std::string failureText(const base::async::Future<T>& f) {
  if (!f.isDone()) return "pending";
  auto e = f.error();
  if (e == nullptr) return "ok";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "?";
}

class SessionFixture {
 public:
  SessionFixture() { repository = makeRepository(); }

  // Each call makes a new repository over the same vault and authority, so a second one starts
  // from whatever the first left stored.
  std::shared_ptr<SessionRepository> makeRepository() {
    SessionRepository::Dependencies deps;
    deps.vault = vault;
    deps.authority = authority;
    deps.log = [this](std::string_view line) { logs.emplace_back(line); };
    return SessionRepository::create(std::move(deps));
  }

  base::async::FakeEventLoop loop;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<FakeAuthority> authority = std::make_shared<FakeAuthority>();
  std::vector<std::string> logs;
  // Declared last and so released first, while the log list its callback writes to still exists.
  std::shared_ptr<SessionRepository> repository;
};

inline constexpr char kBase[] = "https://api.vantorell.app/v1";

inline std::string url(const char* path) { return std::string(kBase) + path; }

// The values are pasted in without JSON escaping, so they must hold no quotes or backslashes. The
// quote just before each closing parenthesis belongs to the JSON, not to the C++ literal.
inline std::string sessionAnswer(const std::string& sid, const std::string& did,
                                 const std::string& at, const std::string& rt) {
  return R"({"access_token":")" + at + R"(","refresh_token":")" + rt +
         R"(","expires_in":3600,"session":{"session_id":")" + sid + R"(","client_device_id":")" +
         did + R"("}})";
}

// A repository over the real control-plane client and a scripted HTTP client on the fake loop.
class ScriptedSessionFixture {
 public:
  ScriptedSessionFixture() {
    client = makeClient(" dev-secret ");
    // Must follow the client's creation, because makeRepository copies the current client pointer
    // into the dependencies.
    repository = makeRepository();
  }

  // A client on the scripted HTTP client; an empty test-login value is what release builds carry.
  std::shared_ptr<network::HttpControlPlaneClient> makeClient(std::string testLoginAuth) {
    // The flag belongs to the fixture, not to one client. Resetting it makes the next factory call
    // hand out the main HTTP client again. The new client is only returned, so a test must assign
    // it and call makeRepository again to have a repository use it.
    mainHanded = false;
    network::ControlPlaneClientConfig config;
    config.testLoginAuth = std::move(testLoginAuth);
    config.baseUrl = kBase;
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "ru";
    config.log = [this](std::string_view line) { logs.emplace_back(line); };
    config.loop = &loop;
    config.clock = clock;
    config.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      if (!mainHanded) {
        mainHanded = true;
        return http;
      }
      // Every refresh makes a client of its own: it takes the next scripted refresh answer.
      auto aux = std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
      // With no answer queued, the refresh client is still made and recorded, but has nothing
      // scripted. Two queued answers serve the first two refresh clients in order.
      if (!refreshAnswers.empty()) {
        aux->enqueue(url("/client/auth/refresh"), refreshAnswers.front());
        refreshAnswers.pop_front();
      }
      // Keeps the client alive after its refresh, so that refreshBodies can still read its
      // requests.
      refreshClients.push_back(aux);
      return aux;
    };
    return std::make_shared<network::HttpControlPlaneClient>(config);
  }

  std::shared_ptr<SessionRepository> makeRepository() {
    SessionRepository::Dependencies deps;
    deps.client = client;
    deps.clock = clock;
    deps.vault = vault;
    deps.authority = authority;
    deps.log = [this](std::string_view line) { logs.emplace_back(line); };
    return SessionRepository::create(std::move(deps));
  }

  // Drives the loop for the future and returns that same future, so a call can be wrapped and its
  // result read in one expression.
  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> f) {
    base::async::settleOn(loop, f);
    return f;
  }

  // The bodies of the refresh requests sent so far, parsed.
  std::vector<base::json::Json> refreshBodies() const {
    std::vector<base::json::Json> out;
    for (const auto& aux : refreshClients) {
      // Bodies come out in the order the refresh clients were made. A request without a body
      // becomes JSON null, so the list still has one entry per request.
      for (const auto& r : aux->requests())
        out.push_back(base::json::Json::parse(r.body.value_or("null")));
    }
    return out;
  }

  // Stores through the repository itself under its current generation, and throws if the write
  // failed or is still pending, so a broken setup can't pass for a test result.
  void storeSession(const SessionRecord& record = makeRecord()) {
    auto stored = settle(repository->_persistSession(record, repository->generation(),
                                                     StoredAuthMethod::browserAuth));
    if (failureText(stored) != "ok")
      throw std::runtime_error("storing failed: " + failureText(stored));
    // Drops the operations made by the setup, leaving the test to see only those that follow.
    vault->clearOperations();
  }

  // Must stay ahead of the HTTP client, whose initializer uses it. Members are destroyed in
  // reverse order, so the loop also outlasts them.
  base::async::FakeEventLoop loop;
  // Starts on 15 January 2027 at 08:00 UTC, almost three years before the default record's access
  // token expires.
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http =
      std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
  bool mainHanded = false;
  std::deque<base::net::http::testing::ScriptedAnswer> refreshAnswers;
  std::vector<std::shared_ptr<base::net::http::testing::ScriptedHttpClient>> refreshClients;
  std::vector<std::string> logs;
  std::shared_ptr<network::HttpControlPlaneClient> client;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<FakeAuthority> authority = std::make_shared<FakeAuthority>();
  std::shared_ptr<SessionRepository> repository;
};

}  // namespace clientcore::session::testing_support
