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

vpn::VpnConnectionCoordinator::ConnectArgs fullTunnel(
    std::optional<vpn::VpnTransportMode> transport = std::nullopt) {
  vpn::VpnConnectionCoordinator::ConnectArgs args;
  args.routingModeOverride = clientcore::runtime::RoutingMode::fullTunnel;
  args.transportModeOverride = transport;
  return args;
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
  EXPECT_EQ(
      w.traceSources(),
      (std::vector<std::string>{"initial_host_snapshot", "connect_request_resolving_runtime_bundle",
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
  EXPECT_EQ(w.autoConnect->calls, (std::vector<std::string>{"clearSuppressionAfterManualSuccess",
                                                            "markFirstRealConnectCompleted"}));
  EXPECT_FALSE(c.connectFlightRunning());
}

TEST(VpnPipeline, AmneziaWgIsConnectingUntilItsFirstHandshakeThenProven) {
  PipelineWorld w;
  w.launch();
  const size_t publishedBefore = w.published.size();

  auto done = w.connect(fullTunnel(vpn::VpnTransportMode::fast));
  ASSERT_EQ(failureOf(done), "ok");

  EXPECT_EQ(w.daemonCalls("getOrCreateAwgClientPublicKey"), 1u);
  auto bodies = w.sessionRequestBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["protocol"], "amneziawg");
  EXPECT_EQ(bodies[0]["client_public_key"], w.model->awgPublicKey);
  ASSERT_EQ(w.handoffs().size(), 1u);

  // The daemon said connecting (shown as starting on the host) until the handshake came.
  auto phases = w.publishedPhases(publishedBefore);
  auto starting = std::find(phases.begin(), phases.end(), TunnelPhase::startingHost);
  ASSERT_NE(starting, phases.end());
  EXPECT_NE(std::find(starting, phases.end(), TunnelPhase::connected), phases.end());
  EXPECT_EQ(phases.back(), TunnelPhase::connected);
  auto s = w.state();
  EXPECT_EQ(s.selectedProtocol, "amneziawg");
  ASSERT_TRUE(s.lastHandshakeAt.has_value());
  ASSERT_TRUE(s.runtimeStartedAt.has_value());
  EXPECT_GE(*s.lastHandshakeAt, *s.runtimeStartedAt);
  EXPECT_GT(s.bytesDown, 0);
}

// The first candidate fails on the host: its engine starts but its peer never answers (the
// daemon keeps reporting connecting until the controller gives the start up at its limit), or
// the daemon refuses the start with "runtime_start_failed" (whose code must outlive the
// controller's failure handling). Either way the coordinator prepares the host for the next
// candidate, which connects.
TEST(VpnPipeline, ACandidateThatFailsOnTheHostGivesWayToTheNext) {
  struct Case {
    const char* name;
    std::set<std::string> DaemonModel::*failure;
  };
  const Case cases[] = {
      {"its peer never answers", &DaemonModel::neverHandshakeOn},
      {"its engine fails to start", &DaemonModel::failStartOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineWorld w;
    w.launch();
    auto first = w.settle(w.coordinator->resolveConnectTarget(
        clientcore::runtime::RoutingMode::fullTunnel, vpn::VpnTransportMode::fast));
    ASSERT_TRUE(first.isDone() && !first.error());
    const std::string failing = first.value().serverId;
    (*w.model).*c.failure = {failing};

    auto done = w.connect(fullTunnel(vpn::VpnTransportMode::fast));
    ASSERT_EQ(failureOf(done), "ok");
    auto started = w.startedServers();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], failing);
    EXPECT_NE(started[1], failing);
    std::vector<std::string> hostCalls;
    for (const auto& m : w.daemon.methods()) {
      if (m == "connect" || m == "prepareForFailover" || m == "disconnect") hostCalls.push_back(m);
    }
    EXPECT_EQ(hostCalls, (std::vector<std::string>{"connect", "prepareForFailover", "connect"}));
    EXPECT_EQ(w.state().phase, TunnelPhase::connected);
    EXPECT_EQ(w.state().serverId, started[1]);
    ASSERT_EQ(w.reporter->records.size(), 1u) << "the failed candidate is reported";
    EXPECT_EQ(w.coordinator->managedIngressCooldowns().entries().size(), 1u)
        << "the failed server cools down";
  }
}

TEST(VpnPipeline, ASecondConnectWithTheServiceUnreachableRunsTheCachedBundle) {
  PipelineWorld w;
  vpn::VpnConnectionCoordinator& c = w.launch();
  ASSERT_EQ(failureOf(w.connect()), "ok");
  ASSERT_EQ(failureOf(w.settle(c.disconnect())), "ok");
  ASSERT_EQ(w.state().phase, TunnelPhase::idle);
  w.serviceUnreachable();
  const size_t sessionRequests = w.serviceRequests("/client/vpn/session").size();

  auto done = w.connect();
  ASSERT_EQ(failureOf(done), "ok");
  EXPECT_GT(w.serviceRequests("/client/vpn/session").size(), sessionRequests)
      << "the service was asked first";
  auto handoffs = w.handoffs();
  ASSERT_EQ(handoffs.size(), 2u);
  EXPECT_EQ(handoffs[1]["runtime_bundle_json"], handoffs[0]["runtime_bundle_json"])
      << "the cached bundle travels byte for byte";
  EXPECT_TRUE(w.logged("falling back to cached runtime bundle for server="));
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
}

// Past the catalog's five minutes the cached catalog still names the candidates while the
// service is out of reach, so the cached bundle connects as it does within them.
TEST(VpnPipeline, AnOfflineConnectPastTheCatalogsTimeToLiveRunsTheCachedBundle) {
  PipelineWorld w;
  vpn::VpnConnectionCoordinator& c = w.launch();
  ASSERT_EQ(failureOf(w.connect()), "ok");
  ASSERT_EQ(failureOf(w.settle(c.disconnect())), "ok");
  w.letTimePass(std::chrono::minutes(6));
  w.serviceUnreachable();
  const size_t catalogRequests = w.serviceRequests("/client/vpn/catalog").size();

  auto done = w.connect();
  ASSERT_EQ(failureOf(done), "ok");
  EXPECT_GT(w.serviceRequests("/client/vpn/catalog").size(), catalogRequests)
      << "the stale catalog was asked for again first";
  auto handoffs = w.handoffs();
  ASSERT_EQ(handoffs.size(), 2u);
  EXPECT_EQ(handoffs[1]["runtime_bundle_json"], handoffs[0]["runtime_bundle_json"]);
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
}

// Each automatic attempt is cut at its 20 s bound within the 60 s budget; the host is prepared
// for the next candidate between attempts and stopped after the last.
TEST(VpnPipeline, ADaemonThatNeverAnswersTheConnectEndsEachAttemptAtItsBound) {
  PipelineWorld w;
  w.model->neverAnswerConnect = true;
  w.launch();
  const auto startedAt = w.clock->now();

  auto done = w.connect();
  EXPECT_EQ(failureOf(done),
            "Managed ingress candidate failed at local_engine_tun_readiness (startingHost).");
  const auto spent = w.clock->now() - startedAt;
  EXPECT_GE(spent, std::chrono::seconds(60)) << "three attempts of 20 s";
  EXPECT_LE(spent, std::chrono::seconds(61)) << "within the 60 s budget";
  std::vector<std::string> hostCalls;
  for (const auto& m : w.daemon.methods()) {
    if (m == "connect" || m == "prepareForFailover" || m == "disconnect") hostCalls.push_back(m);
  }
  EXPECT_EQ(hostCalls, (std::vector<std::string>{"connect", "prepareForFailover", "connect",
                                                 "prepareForFailover", "connect", "disconnect"}));
  auto started = w.startedServers();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()).size(), 3u);
  EXPECT_EQ(w.state().phase, TunnelPhase::idle);
  ASSERT_EQ(w.reporter->records.size(), 3u);
  for (const auto& record : w.reporter->records) {
    EXPECT_EQ(record.stageResult, vpn::NetworkDiagnosisStageResult::timedOut);
  }
  EXPECT_EQ(w.coordinator->managedIngressCooldowns().entries().size(), 3u);
  EXPECT_TRUE(w.autoConnect->calls.empty()) << "nothing is armed after a failure";
}

}  // namespace
}  // namespace vantorell_tests::pipeline
