/*
 * Tests build a client with make and pass it to send, which drives the loop until the future
 * settles and returns the response or the error. All parts share the fixture's members: the
 * client's callbacks capture this, and trail reads back the requests that the scripted client
 * recorded. A client's callbacks therefore must not run after the fixture is gone.
 */
#pragma once

// The control-plane client on the fake loop with a scripted HTTP client, a fake clock and a
// recorded log.

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/async/settle.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/error_text.h"

namespace clientcore::network {

using base::async::FakeEventLoop;
using base::async::Future;
using base::net::http::testing::ScriptedAnswer;
using base::net::http::testing::ScriptedHttpClient;
using std::chrono::milliseconds;

class ControlPlaneFixture : public ::testing::Test {
 protected:
  std::shared_ptr<HttpControlPlaneClient> make(const std::string& baseUrl,
                                               std::vector<std::string> alternates = {}) {
    ControlPlaneClientConfig config;
    config.baseUrl = baseUrl;
    config.serviceDomain = "vantorell.app";
    config.alternateBaseUrls = std::move(alternates);
    // Platform, channel and territory carry outer spaces, two of them capitals too, so a test can
    // see how the client normalizes them.
    config.platform = " Linux ";
    config.channel = " Direct ";
    config.territory = " ru ";
    config.log = [this](std::string_view line) { logs.emplace_back(line); };
    config.loop = &loop;
    config.clock = clock;
    // The same scripted client is handed out on each call, so requests of several clients from one
    // fixture land in one list.
    config.httpClientFactory = [this] { return http; };
    // Capabilities are read when the client asks, so a test may set them after make.
    config.runtimeCapabilities = [this] {
      return Future<std::optional<std::set<std::string>>>::ready(capabilities);
    };
    return std::make_shared<HttpControlPlaneClient>(config);
  }

  struct Outcome {
    std::optional<HttpJsonResponse> response;
    std::exception_ptr error;
    // The result is "ok" whenever error is null, including for a future that never finished; the
    // expectation in settle reports that case.
    std::string failure() const { return error ? platform::errorText(error) : "ok"; }
  };
  template <typename T>
  std::pair<std::optional<T>, std::exception_ptr> settle(Future<T> f) {
    base::async::settleOn(loop, f);
    EXPECT_TRUE(f.isDone());
    // EXPECT_TRUE lets the test run on, so this return keeps an unfinished future from being read
    // below.
    if (!f.isDone()) return {std::nullopt, nullptr};
    if (auto e = f.error()) return {std::nullopt, e};
    return {f.value(), nullptr};
  }
  Outcome send(HttpControlPlaneClient& client, const std::string& method, const std::string& path,
               SendJsonOptions options = {}) {
    auto [value, error] = settle(client._sendJson(method, path, std::move(options)));
    return Outcome{value, error};
  }
  // The requests as "B" (base origin) or "A" (alternate) with their time in ms from start.
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const auto& r : http->requests()) {
      auto ms = std::chrono::duration_cast<milliseconds>(r.at - start).count();
      out.push_back((r.url.starts_with("https://api.") && !loneBase ? "A@" : "B@") +
                    std::to_string(ms));
    }
    return out;
  }

  FakeEventLoop loop;
  // Members initialize in declaration order, so loop must stay above start and http, which both
  // use it.
  base::async::TimePoint start = loop.now();
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>(loop);
  std::vector<std::string> logs;
  std::optional<std::set<std::string>> capabilities;
  bool loneBase = false;
};

}  // namespace clientcore::network
