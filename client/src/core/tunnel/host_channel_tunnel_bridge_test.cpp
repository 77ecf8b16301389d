#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace clientcore::tunnel {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::daemon::FakeDaemon;
using testing::SilentMessenger;

// A control API that records what reaches it and answers as scripted.
class RecordingControlApi : public tunnel_api::TunnelControlApi {
 public:
  using TunnelControlApi::TunnelControlApi;
  Future<void> connect(std::string handoff) override {
    calls.push_back("connect " + handoff);
    return Future<void>::ready();
  }
  Future<void> disconnect() override {
    calls.push_back("disconnect");
    return Future<void>::ready();
  }
  Future<std::string> getPhysicalNetwork() override {
    return Future<std::string>::ready(physicalNetwork);
  }
  Future<std::string> exportDiagnostics() override {
    if (!diagnostics) {
      return Future<std::string>::failed(
          std::make_exception_ptr(HostCallError("DAEMON_UNAVAILABLE")));
    }
    return Future<std::string>::ready(*diagnostics);
  }
  Future<bool> prepareForFailover() override { return Future<bool>::ready(true); }
  std::vector<std::string> calls;
  std::string physicalNetwork = "[]";
  std::optional<std::string> diagnostics;
};

tunnel_api::TunnelSnapshot host(tunnel_api::TunnelPhase phase, std::optional<std::string> code,
                                std::optional<std::string> message) {
  tunnel_api::TunnelSnapshot s;
  s.phase = phase;
  s.lastErrorCode = std::move(code);
  s.lastErrorMessage = std::move(message);
  return s;
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    api_ = std::make_shared<RecordingControlApi>(messenger_);
    HostChannelTunnelBridge::Options options;
    options.controlApi = api_;
    bridge_ = std::make_shared<HostChannelTunnelBridge>(messenger_, options);
  }
  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> future) {
    return testing::settle(loop_, future);
  }
  template <typename T>
  std::string failureText(base::async::Future<T> future) {
    return testing::failureText(loop_, future);
  }

  base::async::FakeEventLoop loop_;
  SilentMessenger messenger_;
  std::shared_ptr<RecordingControlApi> api_;
  std::shared_ptr<HostChannelTunnelBridge> bridge_;
};

TEST_F(BridgeTest, ErrorFieldsAreKeptOnlyWhereTheyMeanSomething) {
  using P = tunnel_api::TunnelPhase;
  struct Case {
    const char* name;
    tunnel_api::TunnelSnapshot snapshot;
    bool kept;
    std::optional<TunnelErrorCode> code;
  };
  const Case cases[] = {
      {"error", host(P::error, "dns_mismatch", "m"), true, TunnelErrorCode::dnsMismatch},
      {"blocked", host(P::blocked, "subscription_blocked", "m"), true,
       TunnelErrorCode::subscriptionBlocked},
      {"permission required", host(P::permissionRequired, "permission_denied", "m"), true,
       TunnelErrorCode::permissionDenied},
      {"degraded", host(P::degraded, "route_mismatch", "m"), true, TunnelErrorCode::routeMismatch},
      {"reconnecting", host(P::reconnecting, "network_changed", "m"), true,
       TunnelErrorCode::networkChanged},
      {"idle with a code", host(P::idle, "dns_mismatch", "m"), false, std::nullopt},
      {"disconnecting", host(P::disconnecting, "dns_mismatch", "m"), false, std::nullopt},
      {"rollback marker",
       host(P::connected, "host_start_failed", "Previous ENGINE Restored after x"), true,
       TunnelErrorCode::hostStartFailed},
      {"connected, other message", host(P::connected, "host_start_failed", "engine restarted"),
       false, std::nullopt},
      {"connected, other code", host(P::connected, "engine_crashed", "previous engine restored"),
       false, std::nullopt},
      {"unknown code in error", host(P::error, "weird_code", "m"), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSnapshot s = HostChannelTunnelBridge::mapSnapshot(c.snapshot);
    EXPECT_EQ(s.phase, c.snapshot.phase);
    EXPECT_EQ(s.lastErrorCode, c.code);
    EXPECT_EQ(s.rawLastErrorCode.has_value(), c.kept);
    EXPECT_EQ(s.lastErrorMessage.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(s.rawLastErrorCode, c.snapshot.lastErrorCode);
    }
  }
}

TEST_F(BridgeTest, MapsFieldsAndTimes) {
  tunnel_api::TunnelSnapshot h;
  h.phase = tunnel_api::TunnelPhase::connected;
  h.protocol = "amneziawg";
  h.serverId = "s";
  h.txBytes = 5;
  h.rxBytes = 7;
  h.connectedSinceMs = 8'640'000'000'000'000;
  h.runtimeStartedAtMs = -8'640'000'000'000'000;
  h.lastHandshakeAtMs = 1500;
  h.dnsProofObserved = true;
  h.reservedInteger = 9;
  h.auxiliaryText = "aux";
  TunnelSnapshot s = HostChannelTunnelBridge::mapSnapshot(h);
  EXPECT_EQ(s.bytesUp, 5);
  EXPECT_EQ(s.bytesDown, 7);
  EXPECT_EQ(s.connectedSince->time_since_epoch(), std::chrono::milliseconds(8'640'000'000'000'000));
  EXPECT_EQ(s.runtimeStartedAt->time_since_epoch(),
            std::chrono::milliseconds(-8'640'000'000'000'000));
  EXPECT_EQ(s.lastHandshakeAt->time_since_epoch(), std::chrono::milliseconds(1500));
  EXPECT_EQ(s.strictDnsApplied, true);
  EXPECT_EQ(s.hostAuxText, "aux");
  EXPECT_FALSE(s.serverDisplayName.has_value());

  for (int64_t out : {int64_t{8'640'000'000'000'001}, int64_t{-8'640'000'000'000'001}, INT64_MAX}) {
    SCOPED_TRACE(out);
    tunnel_api::TunnelSnapshot bad = h;
    bad.lastHandshakeAtMs = out;
    EXPECT_THROW(HostChannelTunnelBridge::mapSnapshot(bad), base::async::ArgumentError);
  }
}

TEST_F(BridgeTest, EventsAreKeptAndPublished) {
  std::vector<std::string> lines;
  std::vector<int64_t> requests;
  auto lineSub = bridge_->logLines().listen([&](const std::string& l) { lines.push_back(l); });
  auto requestSub =
      bridge_->userDisconnectRequests().listen([&](const int64_t& r) { requests.push_back(r); });
  for (int i = 1; i <= 201; ++i) bridge_->onLogLine("line " + std::to_string(i));
  ASSERT_EQ(bridge_->logLineBuffer().size(), 200u);
  EXPECT_EQ(bridge_->logLineBuffer().front(), "line 2");
  EXPECT_EQ(bridge_->logLineBuffer().back(), "line 201");
  for (int64_t at : {int64_t{0}, int64_t{-5}, int64_t{42}}) bridge_->onUserDisconnectRequested(at);
  loop_.runUntilIdle();
  EXPECT_EQ(lines.size(), 201u);
  EXPECT_EQ(requests, std::vector<int64_t>{42});
}

TEST_F(BridgeTest, DisconnectDuringPreparationCancelsTheConnect) {
  auto connecting = bridge_->connect("handoff");
  auto disconnecting = bridge_->disconnect();
  EXPECT_EQ(failureText(connecting), "Tunnel connect was canceled by cleanup");
  settle(disconnecting).value();
  EXPECT_EQ(api_->calls, std::vector<std::string>{"disconnect"});

  settle(bridge_->connect("handoff")).value();
  EXPECT_EQ(api_->calls.back(), "connect handoff") << "the generic authority adds no binding";

  uint64_t before = bridge_->commandGeneration();
  settle(bridge_->prepareForFailover()).value();
  EXPECT_EQ(bridge_->commandGeneration(), before + 1);
}

TEST_F(BridgeTest, DisposeClosesOnceAndRefusesConnects) {
  EXPECT_EQ(messenger_.handlers.size(), 3u) << "the event API is registered by default";
  int done = 0;
  auto sub = bridge_->snapshots().listen([](const TunnelSnapshot&) {}, nullptr, [&] { ++done; });
  auto preparing = bridge_->connect("h");
  uint64_t before = bridge_->commandGeneration();
  bridge_->dispose();
  bridge_->dispose();
  EXPECT_EQ(bridge_->commandGeneration(), before + 1);
  EXPECT_TRUE(messenger_.handlers.empty());
  EXPECT_EQ(failureText(preparing), "Tunnel connect was canceled by cleanup");
  EXPECT_EQ(failureText(bridge_->connect("h")), "Tunnel bridge is disposed");
  EXPECT_EQ(done, 1);
  bridge_->onSnapshot(tunnel_api::TunnelSnapshot{});  // nothing published, nothing thrown
  bridge_->onLogLine("late");
  EXPECT_TRUE(bridge_->logLineBuffer().empty());
  EXPECT_EQ(api_->calls, std::vector<std::string>{});
}

TEST_F(BridgeTest, PhysicalNetworkAndRepairAnswers) {
  EXPECT_EQ(settle(bridge_->getPhysicalNetwork()).value(), unknownPhysicalNetwork);
  api_->physicalNetwork = R"({"platform":"ios","type":"wifi","available":true})";
  PhysicalNetworkSnapshot network = settle(bridge_->getPhysicalNetwork()).value();
  EXPECT_EQ(network.platform, "ios");
  EXPECT_TRUE(network.available);
  api_->physicalNetwork = "{";
  EXPECT_TRUE(settle(bridge_->getPhysicalNetwork()).hasError());

  auto repair = settle(bridge_->repairAppleNetworkExtension()).value();
  EXPECT_EQ(repair, (tunnel_api::AppleNetworkExtensionRepairResult{
                        "linux", false, "unsupported_platform", 0, 0, true, false, std::nullopt,
                        std::nullopt, std::nullopt}));
  auto release = settle(bridge_->releaseFailedInitialAttempt("a"));
  EXPECT_THROW(release.value(), HostCallError);
}

TEST_F(BridgeTest, LinuxBridgeReturnsAndPublishesEqualSnapshots) {
  FakeDaemon daemon;
  SilentMessenger messenger;
  daemon.scriptSnapshots(
      {Json{{"phase", "connected"}, {"tx_bytes", 3}, {"connected_since_ms", 1000}}});
  auto bridge = createLinuxTunnelHostBridge(messenger, daemon.channel(),
                                            NativeReconnectAuthority::instance());
  std::vector<TunnelSnapshot> published;
  auto sub = bridge->snapshots().listen([&](const TunnelSnapshot& s) { published.push_back(s); });
  TunnelSnapshot got = settle(bridge->getSnapshot()).value();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], got);
  EXPECT_EQ(got.phase, TunnelPhase::connected);
  EXPECT_EQ(got.bytesUp, 3);
  EXPECT_EQ(got.killSwitchCapability, "desktop");

  // A snapshot the bridge cannot map fails the call that carried it.
  daemon.queue("disconnect",
               FakeDaemon::json({{"ok", true}, {"snapshot", {{"connected_since_ms", 9e15}}}}));
  EXPECT_TRUE(settle(bridge->disconnect()).hasError());

  daemon.queue("setKillSwitchEnabled", FakeDaemon::json({{"ok", true}}));
  settle(bridge->setKillSwitchEnabled(true)).value();
  EXPECT_EQ(daemon.requests().back().parameter, "true");
  EXPECT_EQ(failureText(bridge->pause(5, "manual", std::nullopt)), "pause_unsupported");
  EXPECT_EQ(failureText(bridge->resume()), "pause_unsupported");
  EXPECT_TRUE(messenger.handlers.empty()) << "the Linux bridge registers no event API";
}

TEST(IntFromJsonTest, TruncatesNumbersAndZeroesTheRest) {
  struct Case {
    const char* json;
    int64_t want;
  };
  const Case cases[] = {
      {"12", 12},
      {"-3", -3},
      {"12.9", 12},
      {"-12.9", -12},
      {"\"7\"", 0},
      {"null", 0},
      {"true", 0},
      {"[1]", 0},
      {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN},
      {"18446744073709551615", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(intFromJson(Json::parse(c.json)), c.want);
  }
}

TEST_F(BridgeTest, ProvidersAnswerAsTables) {
  {
    base::state::ProviderContainer bare;
    try {
      bare.read(tunnelHostBridgeProvider);
      ADD_FAILURE() << "the provider has no usable default";
    } catch (const base::async::UnimplementedError& e) {
      EXPECT_STREQ(
          e.what(),
          "tunnelHostBridgeProvider must be overridden with a platform-specific implementation");
    }
  }
  struct Case {
    const char* name;
    std::optional<std::string> diagnostics;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"a list", "[]", {}},
      {"no capabilities", R"({"platform":"linux"})", {}},
      {"one number", R"({"host_capabilities":["a",1]})", {}},
      {"texts without duplicates",
       R"({"host_capabilities":["awg_smart_core_v1","b","b"]})",
       {"awg_smart_core_v1", "b"}},
      {"not JSON", "{", {}},
      {"call fails", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_->diagnostics = c.diagnostics;
    base::state::ProviderContainer container(
        {tunnelHostBridgeProvider.overrideWithValue(std::shared_ptr<TunnelHostBridge>(bridge_))});
    std::optional<base::state::AsyncValue<std::set<std::string>>> last;
    auto sub = container.listen<base::state::FutureProvider<std::set<std::string>>>(
        tunnelRuntimeCapabilitiesProvider,
        [&](const auto&, const base::state::AsyncValue<std::set<std::string>>& v) { last = v; },
        true);
    loop_.runUntilIdle();
    ASSERT_TRUE(last && last->hasValue());
    EXPECT_EQ(last->requireValue(), c.want);
    EXPECT_FALSE(container.read(nativePauseSupportedProvider));
  }
}

}  // namespace
}  // namespace clientcore::tunnel
