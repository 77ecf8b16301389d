#pragma once

// The real control-plane client over a scripted HTTP client on the test's loop and clock, as the
// Linux direct build in RU talks to `baseUrl`: it logs nothing and reports no runtime
// capabilities.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async/event_loop.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/core/network/control_plane_client.h"

namespace clientcore::network::testing {

inline std::shared_ptr<HttpControlPlaneClient> scriptedControlPlaneClient(
    base::async::EventLoop& loop, std::shared_ptr<const base::time::Clock> clock,
    std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http,
    const std::string& baseUrl) {
  ControlPlaneClientConfig config;
  config.baseUrl = baseUrl;
  config.serviceDomain = "vantorell.app";
  config.platform = "linux";
  config.channel = "direct";
  config.territory = "RU";
  config.log = [](std::string_view) {};
  config.loop = &loop;
  config.clock = std::move(clock);
  config.httpClientFactory = [h = std::move(http)] { return h; };
  config.runtimeCapabilities = [] {
    return base::async::Future<std::optional<std::set<std::string>>>::ready(std::nullopt);
  };
  return std::make_shared<HttpControlPlaneClient>(config);
}

}  // namespace clientcore::network::testing
