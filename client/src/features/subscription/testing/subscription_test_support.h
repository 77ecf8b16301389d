/*
 * Lets a test run the repositories' real network and storage paths without sockets, disk or real
 * waiting. A test scripts the answer for the account URL, starts a repository call, drives the
 * loop until it settles, and then looks at the result, the vault, the request count or the
 * collected log lines. The client, vault, clock and logs are shared by all repositories built from
 * one fixture.
 */
#pragma once

// The subscription and account repositories over the real control-plane client, a scripted HTTP
// client and an in-memory vault, on the fake loop with a settable wall clock.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/async/settle.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/subscription/data/subscription_repository.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::subscription::testing_support {

// The client config and the scripted URL are both built from this base, so a change here keeps
// them matching.
inline constexpr char kBase[] = "https://api.vantorell.app/v1";
inline const std::string kMeUrl = std::string(kBase) + "/client/me";

// 2027-01-15T08:00:00Z.
inline constexpr std::chrono::seconds kStart{1'800'000'000};

inline base::time::UtcMicros at(std::chrono::seconds sinceEpoch) {
  return base::time::UtcMicros(std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch));
}

// An account summary with an active subscription; `extra` is spliced into the subscription block.
inline std::string meAnswer(bool canConnect = true, const std::string& extra = "") {
  // `extra` goes in directly after the can_connect value, so it must bring its own leading comma,
  // as in `,"x":1`.
  return std::string(R"({"account":{"user_id":"u-1","email":"a@b.c"},)") +
         R"("subscription":{"status":"ACTIVE","plan_code":"pro","can_connect":)" +
         (canConnect ? "true" : "false") + extra +
         R"(},"subscription_usage":{"source":"REMNAWAVE_HWID","device_limit":3,"active_device_count":1},)"
         R"("session":{"client_device_id":"d1"},"devices":[]})";
}

// Not a gtest fixture but a plain class that tests create as a local, so one test can hold two
// independent worlds. Its callbacks capture `this`, so it must not be copied or moved.
class SubscriptionFixture {
 public:
  SubscriptionFixture() {
    network::ControlPlaneClientConfig config;
    config.baseUrl = kBase;
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "ru";
    // The client's own lines are dropped, so `logs` holds only what the repositories write and can
    // be compared exactly.
    config.log = [](std::string_view) {};
    config.loop = &loop;
    config.clock = clock;
    // Hands out the same scripted client each time, so its answers and recorded requests cover
    // everything the control-plane client sends.
    config.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      return http;
    };
    client = std::make_shared<network::HttpControlPlaneClient>(config);
    repository = makeRepository();
  }

  // Can be called again for a second repository over the same vault, which then finds what the
  // first one stored.
  std::shared_ptr<SubscriptionRepository> makeRepository() {
    SubscriptionRepository::Dependencies deps;
    deps.client = client;
    deps.vault = vault;
    deps.clock = clock;
    deps.log = [this](std::string_view line) { logs.emplace_back(line); };
    return SubscriptionRepository::create(std::move(deps));
  }

  // Runs the loop until the future is done (answers may wait on loop timers).
  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> f) {
    // The returned future is done, so the caller can look at its value or error at once.
    base::async::settleOn(loop, f);
    return f;
  }

  size_t meRequests() const {
    size_t n = 0;
    // Matches the full URL, so a request with a query string would not be counted.
    for (const auto& r : http->requests()) n += r.url == kMeUrl ? 1 : 0;
    return n;
  }

  void answerMe(int status, const std::string& body) {
    http->setDefault(kMeUrl, base::net::http::testing::ScriptedAnswer::json(status, body));
  }

  // Declared before `http`, which takes the loop in its initializer; members are initialized in
  // declaration order.
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::FakeClock> clock =
      std::make_shared<base::async::FakeClock>(std::chrono::system_clock::time_point(kStart));
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http =
      std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
  std::shared_ptr<network::HttpControlPlaneClient> client;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::vector<std::string> logs;
  std::shared_ptr<SubscriptionRepository> repository;
};

}  // namespace clientcore::subscription::testing_support
