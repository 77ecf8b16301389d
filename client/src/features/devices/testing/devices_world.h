#pragma once

// The device places' world for sheet tests without the session controller: the real control-
// plane client over a scripted HTTP client on the test's loop, a capacity session played by the
// test, a signed-in session view, a subscription stream the test feeds and a fixed clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/stream.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/testing/scripted_control_plane.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/devices/application/device_addon_repository.h"
#include "client/src/features/devices/application/devices_repository.h"
#include "client/src/features/devices/testing/capacity_session_fakes.h"
#include "client/src/features/product_truth/providers/customer_state_providers.h"

namespace clientcore::devices::testing {

inline constexpr char kDevicesBaseUrl[] = "https://api.vantorell.app/v1";

struct DevicesWorld {
  explicit DevicesWorld(base::async::EventLoop& loop)
      : http(std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop)),
        client(network::testing::scriptedControlPlaneClient(loop, clock, http, kDevicesBaseUrl)) {}

  // The overrides a container of a sheet test is made with.
  std::vector<base::state::Override> overrides() {
    DevicesSessionView session;
    session.authenticated = signedInSession();
    return {
        network::controlPlaneClientProvider.overrideWithValue(client),
        deviceCapacitySessionProvider.overrideWithValue(side->session()),
        devicesSessionProvider.overrideWithValue(session),
        product_truth::canonicalSubscriptionSnapshotProvider.overrideWith(
            [s = subscriptions](base::state::Ref&) { return s.stream(); }),
        bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(clock)),
    };
  }

  std::string url(const std::string& path) const { return kDevicesBaseUrl + path; }
  void answer(const std::string& path, int status, const std::string& body,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    auto a = base::net::http::testing::ScriptedAnswer::json(status, body);
    a.headDelay = delay;
    http->enqueue(url(path), a);
  }
  // The bodies sent to a path, in order.
  std::vector<std::string> sent(const std::string& path) const {
    std::vector<std::string> bodies;
    for (const auto& r : http->requests()) {
      if (r.url == url(path)) bodies.push_back(r.body.value_or(""));
    }
    return bodies;
  }

  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'797'674'400)));
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http;
  std::shared_ptr<network::HttpControlPlaneClient> client;
  std::shared_ptr<FakeCapacitySide> side = std::make_shared<FakeCapacitySide>();
  base::async::StreamController<std::optional<subscription::SubscriptionSnapshot>> subscriptions =
      base::async::StreamController<std::optional<subscription::SubscriptionSnapshot>>::broadcast();
};

}  // namespace clientcore::devices::testing
