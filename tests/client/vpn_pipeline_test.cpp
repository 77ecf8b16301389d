// A connect from the coordinator's request to the daemon's proven tunnel, under the fake loop.

#include <gtest/gtest.h>

#include "client/src/core/platform/error_text.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/runtime_bundle_cache.h"
#include "tests/client/vpn_pipeline_world.h"

namespace vantorell_tests::pipeline {
namespace {

using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

std::string failureOf(const base::async::Future<void>& f) {
  if (!f.isDone()) return "pending";
  return f.error() ? clientcore::platform::errorText(f.error()) : "ok";
}

TEST(VpnPipeline, ManagedXrayConnectWithTheAutomaticPreferenceIsProvenEndToEnd) {
  PipelineWorld w;
  vpn::VpnConnectionCoordinator& c = w.launch();
  ASSERT_EQ(w.state().phase, TunnelPhase::idle);
  const size_t publishedBefore = w.published.size();

  auto done = w.connect();
  ASSERT_EQ(failureOf(done), "ok");

  // The service: the catalog and one runtime session request for the chosen server.
  EXPECT_FALSE(w.serviceRequests("/client/vpn/catalog").empty());
  auto bodies = w.sessionRequestBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["protocol"], "xray.reality");
  EXPECT_EQ(bodies[0]["routing_mode"], "smart_tunnel");
  EXPECT_EQ(bodies[0]["server_id"], "srv-de-1");
  EXPECT_EQ(bodies[0]["client_version"], "0.3.11");
  const auto sessionRequest = w.serviceRequests("/client/vpn/session")[0];
  ASSERT_NE(sessionRequest.header("authorization"), nullptr);
  EXPECT_EQ(*sessionRequest.header("authorization"), "Bearer at1");

  // The daemon received the signed bundle byte for byte inside the handoff.
  auto handoffs = w.handoffs();
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0]["schema"], "vantorell.host-runtime-handoff.v1");
  EXPECT_EQ(handoffs[0]["kill_switch"], "soft");
  auto inner = base::json::Json::parse(handoffs[0]["runtime_bundle_json"].get<std::string>());
  EXPECT_EQ(inner["server"]["server_id"], "srv-de-1");
  EXPECT_TRUE(inner.contains("authenticity"));

  // Published: resolving, starting on the host, then the host's own connected state.
  auto phases = w.publishedPhases(publishedBefore);
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases[0], TunnelPhase::resolvingRuntimeBundle);
  EXPECT_EQ(phases.back(), TunnelPhase::connected);
  EXPECT_NE(std::find(phases.begin(), phases.end(), TunnelPhase::startingHost), phases.end());
  EXPECT_EQ(w.traceSources(),
            (std::vector<std::string>{"initial_host_snapshot",
                                      "connect_request_resolving_runtime_bundle",
                                      "connect_starting_host", "host_event_stream"}));
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
  EXPECT_EQ(w.state().serverId, "srv-de-1");
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "bridge_connect_returned");

  // The bundle is cached for the target, the country is a recent location, and auto-connect is
  // armed once the tunnel stays connected.
  auto cached = w.vault->values().find(vpn::kRuntimeBundleCacheKey);
  ASSERT_NE(cached, w.vault->values().end());
  auto cache = base::json::Json::parse(cached->second);
  EXPECT_TRUE(cache["entries"].contains("srv-de-1|xray.reality|smart_tunnel"));
  EXPECT_TRUE(cache["entries"].contains("srv-de-1|xray.reality"));
  w.loop.advance(2s);
  w.loop.drain();
  auto recents = w.settle(w.catalog->restoreSavedLocations());
  ASSERT_TRUE(recents.isDone() && !recents.error());
  EXPECT_EQ(recents.value().recents, std::vector<std::string>{"DE"});
  clientcore::settings::SettingsRepository stored(w.vault);
  auto armed = w.settle(stored.isAutoConnectArmed());
  EXPECT_TRUE(armed.value());
  EXPECT_EQ(w.autoConnect->calls,
            (std::vector<std::string>{"clearSuppressionAfterManualSuccess",
                                      "markFirstRealConnectCompleted"}));
  EXPECT_FALSE(c.connectFlightRunning());
}

}  // namespace
}  // namespace vantorell_tests::pipeline
