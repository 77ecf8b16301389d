// The managed connect of the pipeline test on the GLib loop: the real HTTP client against the
// fake service over loopback HTTPS, the coordinator, controller, bridge and adapter over the fake
// daemon's in-process front, with the poll intervals shortened.

#include <gtest/gtest.h>

#include "client/src/core/platform/error_text.h"
#include "client/src/features/vpn/application/runtime_bundle_cache.h"
#include "tests/client/vpn_pipeline_world.h"

namespace vantorell_tests::pipeline {
namespace {

using tunnel::TunnelPhase;

std::vector<base::state::Override> shortenedPolls() {
  return {
      vpn::connectHostProofPollIntervalProvider.overrideWithValue(std::chrono::milliseconds(20)),
      vpn::connectSnapshotFallbackPollIntervalProvider.overrideWithValue(
          base::async::Duration(std::chrono::milliseconds(20))),
      vpn::tunnelStatsPollIntervalProvider.overrideWithValue(
          base::async::Duration(std::chrono::milliseconds(100))),
  };
}

TEST(VpnPipelineLoopback, ManagedXrayConnectAgainstTheFakeServiceOverHttps) {
  LoopbackPipelineWorld w;
  vpn::VpnConnectionCoordinator& c = w.launch(shortenedPolls());
  ASSERT_EQ(w.state().phase, TunnelPhase::idle);
  auto target = w.settle(c.resolveConnectTarget(std::nullopt, std::nullopt), std::chrono::seconds(20));
  ASSERT_TRUE(target.isDone());
  ASSERT_FALSE(target.error()) << clientcore::platform::errorText(target.error());
  const auto& t = target.value();
  ASSERT_EQ(t.protocol, "xray.reality");
  w.controlPlane.enqueue(
      0, "POST", "/v1/client/vpn/session",
      fakes::control_plane::Answer::json(
          200, fakes::control_plane::sessionAnswer(issuedRuntimeBundle(
                   t.serverId, t.countryCode.value_or(""), t.protocol,
                   std::string(clientcore::runtime::wireName(t.routingMode)), w.clock->now()))));

  auto done = w.connect({}, std::chrono::seconds(60));
  ASSERT_TRUE(done.isDone());
  ASSERT_FALSE(done.error()) << clientcore::platform::errorText(done.error());

  std::vector<base::json::Json> sessionBodies;
  for (const auto& r : w.controlPlane.requests()) {
    if (r.target == "/v1/client/vpn/session") sessionBodies.push_back(base::json::Json::parse(r.body));
  }
  ASSERT_EQ(sessionBodies.size(), 1u);
  EXPECT_EQ(sessionBodies[0]["server_id"], t.serverId);
  EXPECT_EQ(sessionBodies[0]["protocol"], "xray.reality");
  auto started = w.startedServers();
  ASSERT_EQ(started, std::vector<std::string>{t.serverId});
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
  EXPECT_EQ(w.state().serverId, t.serverId);
  auto cached = w.vault->values().find(vpn::kRuntimeBundleCacheKey);
  ASSERT_NE(cached, w.vault->values().end());
  EXPECT_TRUE(base::json::Json::parse(cached->second)["entries"].contains(t.serverId +
                                                                          "|xray.reality"));
}

}  // namespace
}  // namespace vantorell_tests::pipeline
