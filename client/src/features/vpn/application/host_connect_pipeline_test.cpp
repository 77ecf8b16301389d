/*
 * Drives a tunnel controller through managed connects, re-profiles of a running tunnel, private
 * profile starts, refused pauses and runtime refreshes, with the service, the daemon, the
 * subscription scheduler and the clock all scripted. Each test builds a ConnectWorld, scripts the
 * answers, runs an operation and then reads what it left behind: requests to the service, handoffs
 * to the daemon, published states, trace sources, telemetry and log lines. Overrides, stored
 * credentials and capabilities go into the world before it starts, because the controller is built
 * from them. Time is simulated, so waits and limits pass by advancing the loop or shifting the
 * clock.
 */
#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"
#include "client/src/features/updates/application/testing/scripted_update_requirement.h"
#include "client/src/features/vpn/application/testing/connect_pipeline_world.h"
#include "client/src/features/vpn/data/routing_asset_test_support.h"

namespace clientcore::vpn {
namespace {

using testing::ConnectWorld;
using testing::runtimeTestBundle;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

// Matches whole elements, so a longer trace source that merely includes item does not count. The
// world's loggedContaining, in contrast, is given fragments of log lines.
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

using ScriptedUpdate = updates::testing::ScriptedUpdateRequirementController;

// A required verdict, with its message when given.
updates::UpdateRequirementState requiredUpdate(std::optional<std::string> message,
                                               bool metadataUnavailable = false) {
  updates::UpdateRequirementState state;
  state.isRequired = true;
  state.message = std::move(message);
  // This flag softens the verdict only when a valid cached bundle exists: the connect then goes on
  // with a warning. Without one, the update is required as usual, as the tables below check for
  // both cases.
  state.metadataUnavailable = metadataUnavailable;
  return state;
}

// A subscription scheduler whose refresh cannot reach the service.
class UnreachableSubscriptionScheduler final : public subscription::SubscriptionRefreshScheduler {
 public:
  base::async::Future<subscription::SubscriptionRefreshResult> refreshIfDue(
      std::string, std::string, std::string, subscription::SubscriptionRefreshOptions) override {
    // The failure travels through the future instead of being thrown at the call. Its type matters
    // too: the warning expected by the offline fallback table names SocketException as a transient
    // transport error.
    return base::async::Future<subscription::SubscriptionRefreshResult>::failed(
        std::make_exception_ptr(base::net::http::SocketException("network is down", true)));
  }
  subscription::SubscriptionRefreshStatus status() const override { return {}; }
};

// The scripted controller of the world's container (made on first read).
ScriptedUpdate& updateController(ConnectWorld& w) {
  // A cast to a reference throws std::bad_cast when the provider holds another controller, so a
  // test must push scriptedUpdateRequirement() into w.extra before it starts the world and calls
  // this.
  return dynamic_cast<ScriptedUpdate&>(
      base::state::readNotifier(*w.container, updates::updateRequirementControllerProvider));
}

// Follows one successful managed connect through all its effects: one session request, one
// handoff, the trace and telemetry, the remembered lease and the cached bundle.
TEST(HostConnectPipeline, ManagedXrayConnectFetchesCachesAndHandsTheBundleToTheHost) {
  ConnectWorld w;
  w.start();
  const std::string bundle = runtimeTestBundle("xray_reality_full_tunnel");
  w.answerBundle(bundle);
  auto done = w.connect();
  // The world's connect has already run the loop when it returns, so the future must be finished
  // here. An unfinished one means that a step is still waiting for an answer.
  ASSERT_TRUE(done.isDone());
  EXPECT_FALSE(done.error()) << platform::errorText(done.error());

  auto requests = w.sessionRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["protocol"], "xray.reality");
  EXPECT_EQ(requests[0]["routing_mode"], "full_tunnel");
  EXPECT_EQ(requests[0]["server_id"], "de-fra-01");
  EXPECT_EQ(requests[0]["client_version"], "0.3.11");

  auto handoffs = w.handoffs();
  ASSERT_EQ(handoffs.size(), 1u);
  auto handoff = base::json::Json::parse(handoffs[0]);
  EXPECT_EQ(handoff["schema"], "vantorell.host-runtime-handoff.v1");
  EXPECT_EQ(handoff["kill_switch"], "soft");
  EXPECT_EQ(handoff["voip_real_ip_domains"].size(), 24u);

  auto sources = w.traceSources();
  EXPECT_TRUE(contains(sources, "connect_request_resolving_runtime_bundle"));
  EXPECT_TRUE(contains(sources, "connect_starting_host"));
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "bridge_connect_returned");
  EXPECT_EQ(w.controller().preparedServerName(), "www.microsoft.example");
  // While the host start is under way the lease is only pending. When the bridge call returns it
  // becomes the remembered lease and the pending slot is emptied, so exactly one of the two may
  // hold a value here.
  ASSERT_TRUE(w.controller().runtimeRefreshLease().has_value());
  EXPECT_FALSE(w.controller().pendingRuntimeRefreshLease().has_value());

  auto cached = w.vault->values().find(kRuntimeBundleCacheKey);
  // This has to stop the test on a miss, since the next line reads through the iterator and end()
  // must not be dereferenced.
  ASSERT_NE(cached, w.vault->values().end());
  auto cache = base::json::Json::parse(cached->second);
  EXPECT_EQ(cache["schema"], "vantorell.runtime-bundle-cache.v1");
  // One fetch is stored under two keys: server, protocol and routing mode, and server and protocol
  // alone. The cache's latest entry must equal the one under the shorter key.
  EXPECT_TRUE(cache["entries"].contains("de-fra-01|xray.reality|full_tunnel"));
  EXPECT_TRUE(cache["entries"].contains("de-fra-01|xray.reality"));
  EXPECT_EQ(cache["latest"], cache["entries"]["de-fra-01|xray.reality"]);
}

// One row per failure kind: what the connect publishes and how it closes.
struct FailureRow {
  const char* name;
  // Runs after the world has started and just before the connect. It can therefore script answers
  // or move the clock, but cannot change what the controller was built with.
  std::function<void(ConnectWorld&)> arrange;
  std::string protocol;
  TunnelPhase phase;
  // An empty value is an expectation of its own: the state must then carry no typed error code, as
  // with plain HTTP failures.
  std::optional<TunnelErrorCode> code;
  std::optional<std::string> message;
  // Compared with the last trace source only, because earlier steps of the connect leave sources
  // of their own.
  std::string source;
  // Checked twice, in the telemetry and in the logged summary line, so both have to use the same
  // word.
  std::string outcome;
};

// Checks which routing asset a smart connect hands over: the current one, version 42, when it can
// be downloaded, otherwise the rollback, version 41. When neither can be had, the connect must
// fail without reaching the host.
TEST(HostConnectPipeline, SmartConnectCarriesTheRoutingAssetItPrepared) {
  using base::json::Json;
  namespace scripted = base::net::http::testing;
  const std::string origin = "https://assets.vantorell.net";
  const std::string current = testing::signedAsset("ru-domestic", 42).dump();
  // The rollback is built with its own version and rule lists, so the hash, content and rules
  // compared below show which of the two assets was really used.
  const std::string rollback = testing::signedAsset("ru-domestic", 41, {{"su"}, {}, {}}).dump();
  Json bundle = Json::parse(runtimeTestBundle("xray_reality_smart_tunnel"));
  // Only the xray section comes from the full tunnel bundle. The routing section, which holds the
  // geo assets filled in next, stays that of the smart tunnel bundle.
  bundle["xray"] = Json::parse(runtimeTestBundle("xray_reality_full_tunnel"))["xray"];
  // The bundle is given both versions with their exact bytes, so what is downloaded later can be
  // checked against it. The time passed last is one hour before the world's start, cut to whole
  // seconds.
  testing::setGeoAssets(bundle["routing"]["geo_assets"], origin, "ru-domestic", 42, current, 41,
                        rollback,
                        std::chrono::floor<std::chrono::seconds>(testing::kConnectWorldStart) -
                            std::chrono::hours(1));
  const std::string currentUrl = origin + "/routing/ru-domestic/42.json";
  const std::string rollbackUrl = origin + "/routing/ru-domestic/41.json";
  struct Row {
    const char* name;
    // No value means that no answer is scripted for that address. The first row leaves the
    // rollback out because a served current asset makes it unnecessary.
    std::optional<int> currentStatus;
    std::optional<int> rollbackStatus;
    // The verified source, or none when the connect must fail.
    std::optional<std::string> source;
    // The exact bytes the handoff must carry. It stays empty in the failing row, which leaves the
    // loop body before it is read.
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"current asset served", 200, std::nullopt, "currentDownloaded", current},
      {"current missing, rollback served", 404, 200, "rollbackDownloaded", rollback},
      {"neither reachable", 404, std::nullopt, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectWorld w;
    if (row.currentStatus) {
      // The 404 rows still answer with the valid asset as their body, so the status alone must
      // make the download fail.
      w.http->setDefault(currentUrl, scripted::ScriptedAnswer::json(*row.currentStatus, current));
    }
    if (row.rollbackStatus) {
      w.http->setDefault(rollbackUrl,
                         scripted::ScriptedAnswer::json(*row.rollbackStatus, rollback));
    }
    w.start();
    w.answerBundle(bundle.dump());
    w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::smartTunnel);
    auto handoffs = w.handoffs();
    // The failing row ends as an invalid runtime bundle, and the log has to keep the HTTP status
    // of the failed download as the cause.
    if (!row.source) {
      EXPECT_TRUE(handoffs.empty());
      EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::runtimeBundleInvalid);
      EXPECT_TRUE(
          w.loggedContaining("routing asset unavailable and no verified rollback cache exists: "
                             "routing asset download failed with HTTP 404"));
      continue;
    }
    ASSERT_EQ(handoffs.size(), 1u) << w.state().lastErrorMessage.value_or("");
    const Json verified = Json::parse(handoffs[0])["verified_routing_asset"];
    EXPECT_EQ(verified["source"], *row.source);
    // The hash is taken over the text exactly as it was served. Parsing the asset and writing it
    // out again could change its bytes and break this match.
    EXPECT_EQ(verified["sha256"], _sha256Hex(row.bytes));
    // The adapter put the file's bytes in place of its path and rules.
    EXPECT_EQ(verified["content_base64"],
              base::crypto::base64Encode(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                         row.bytes.size()));
    EXPECT_FALSE(verified.contains("file_path"));
    auto repository = w.container->read(routingAssetRepositoryProvider);
    // Both levels are optional, so each is asserted before the comparison below reads through
    // them.
    ASSERT_TRUE(repository->lastResult());
    ASSERT_TRUE(repository->lastResult()->rules);
    // The repository must hold the rules of the asset that was handed over. The version comes from
    // the handoff, so the fallback row parses with 41 and the first row with 42.
    EXPECT_EQ(*repository->lastResult()->rules,
              _parseVerifiedRules(row.bytes, "ru-domestic", verified["version"].get<int64_t>()));
  }
}

// Runs one ordinary connect per failure kind and checks that state, trace, telemetry and log agree
// on it, and that the host never hears of the connect.
TEST(HostConnectPipeline, EachFailureKindPublishesItsSnapshotSourceAndSummary) {
  // Longer than the service error code the client accepts for its log. The row that uses it still
  // has to end as a plain HTTP 403.
  const std::string longCode(120, 'X');
  std::vector<FailureRow> rows = {
      {"service 503 during the fetch",
       [](ConnectWorld& w) { w.answerSession(503, R"({"code":"MAINTENANCE"})"); }, "xray.reality",
       TunnelPhase::error, std::nullopt, "HTTP 503", "runtime_bundle_fetch_failed",
       "runtime_bundle_fetch_failed"},
      {"service 403 with an oversized code",
       [longCode](ConnectWorld& w) { w.answerSession(403, R"({"code":")" + longCode + R"("})"); },
       "xray.reality", TunnelPhase::error, std::nullopt, "HTTP 403", "runtime_bundle_fetch_failed",
       "runtime_bundle_fetch_failed"},
      {"subscription refuses",
       [](ConnectWorld& w) {
         // Replaces the scheduler's scripted answers, so the subscription check is what ends this
         // connect. The status in the expected message comes from the refusing answer.
         w.scheduler->answers = {testing::ScriptedSubscriptionScheduler::refusing()};
       },
       "xray.reality", TunnelPhase::blocked, TunnelErrorCode::subscriptionBlocked,
       "Subscription does not allow connection (status=expired)", "subscription_blocked",
       "subscription_blocked"},
      {"unknown protocol", [](ConnectWorld&) {}, "wireguard", TunnelPhase::blocked,
       TunnelErrorCode::protocolUnsupported,
       "Vantorell managed tunnel protocol is not supported: wireguard.", "protocol_unsupported",
       "protocol_unsupported"},
      {"no authenticated session", [](ConnectWorld&) {}, "xray.reality", TunnelPhase::blocked,
       TunnelErrorCode::authenticationFailed, "Сессия истекла.", "session_expired",
       "session_expired"},
      {"expired bundle",
       [](ConnectWorld& w) {
         // The bundle is scripted first and the clock then moves three hours, so the bundle has
         // already expired when the connect receives it. The fetch itself succeeds and only the
         // validation fails.
         w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
         w.clock->shift(std::chrono::hours(3));
       },
       "xray.reality", TunnelPhase::error, TunnelErrorCode::runtimeBundleInvalid,
       "Ошибка runtime-конфигурации VPN.", "runtime_bundle_invalid", "runtime_bundle_invalid"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectWorld w;
    // The row is recognised by its name, so the two strings must change together. The flag is set
    // here and not in arrange because arrange runs after start, when the session has already been
    // set up.
    w.signedIn = std::string(row.name) != "no authenticated session";
    w.start();
    row.arrange(w);
    auto done = w.connect("de-fra-01", row.protocol);
    ASSERT_TRUE(done.isDone());
    // An ordinary connect reports failure through the published state and still completes without
    // an error. Only a re-profile of a running tunnel lets the error through, as later tests
    // check.
    EXPECT_FALSE(done.error());
    auto s = w.state();
    EXPECT_EQ(s.phase, row.phase);
    EXPECT_EQ(s.lastErrorCode, row.code);
    // Both sides are optional strings compared in full, so a missing message and an empty one are
    // different results.
    EXPECT_EQ(s.lastErrorMessage, row.message);
    EXPECT_EQ(w.traceSources().back(), row.source);
    EXPECT_EQ(w.controller().connectTelemetry().outcome, row.outcome);
    EXPECT_TRUE(w.handoffs().empty()) << "nothing may reach the host";
    EXPECT_TRUE(w.loggedContaining("[TUNNEL-CONNECT] summary outcome=" + row.outcome));
  }
}

// A short code, here 21 characters, is logged as the service sent it, while one of 120 characters
// is replaced by "unknown". The exact limit between the two is not pinned by this test.
TEST(HostConnectPipeline, ServiceErrorCodesAreLoggedUpToTheirLimit) {
  {
    ConnectWorld w;
    w.start();
    w.answerSession(403, R"({"code":"DEVICE_LIMIT_EXCEEDED"})");
    w.connect();
    EXPECT_TRUE(w.loggedContaining(
        "control_plane_failure status=403 api_error_code=DEVICE_LIMIT_EXCEEDED"));
  }
  ConnectWorld w;
  w.start();
  w.answerSession(403, R"({"code":")" + std::string(120, 'X') + R"("})");
  w.connect();
  EXPECT_TRUE(w.loggedContaining("control_plane_failure status=403 api_error_code=unknown"));
  // The raw code is set even when the code from the service was too long to log. The typed code
  // stays empty for the same answer, as the failure table checks.
  EXPECT_TRUE(w.state().rawLastErrorCode.has_value());
}

// Covers the checks that run before a bundle is asked for. Every row must end as blocked, with no
// session request and no handoff.
TEST(HostConnectPipeline, RequiredUpdateAndASessionLostDuringTheChecksBlockTheConnect) {
  struct Row {
    const char* name;
    // Gets the world as well as the update controller, because the last row has to sign the user
    // out from inside the update check.
    std::function<void(ConnectWorld&, ScriptedUpdate&)> arrange;
    TunnelErrorCode code;
    std::string message;
    std::string outcome;
  };
  std::vector<Row> rows = {
      {"update required with its own message",
       [](ConnectWorld&, ScriptedUpdate& gate) { gate.verdict = requiredUpdate("Please update."); },
       TunnelErrorCode::updateRequired, "Please update.", "update_required"},
      {"update required without a message",
       [](ConnectWorld&, ScriptedUpdate& gate) { gate.verdict = requiredUpdate(std::nullopt); },
       TunnelErrorCode::updateRequired, kUpdateRequiredMessage, "update_required"},
      {"update required online although its metadata was unavailable",
       [](ConnectWorld&, ScriptedUpdate& gate) {
         gate.verdict = requiredUpdate(std::nullopt, true);
       },
       TunnelErrorCode::updateRequired, kUpdateRequiredMessage, "update_required"},
      // The update check runs between the first and the second session check: signing out there
      // loses the session in the middle of the checks.
      {"session lost during the checks",
       [](ConnectWorld& w, ScriptedUpdate& gate) {
         // The hook runs inside the update check, after the first session check has passed. Only
         // the second session check can notice the logout, so this row fails if that check is
         // dropped.
         gate.onEvaluate = [&w] {
           return w.container->element(session::sessionControllerProvider).notifier().logout();
         };
       },
       TunnelErrorCode::authenticationFailed, kSessionExpiredMessage, "session_expired"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectWorld w;
    // The override must be in place before start. The scripted controller can only be fetched and
    // arranged afterwards, once the container exists.
    w.extra.push_back(updates::testing::scriptedUpdateRequirement());
    w.start();
    ScriptedUpdate* gate = &updateController(w);
    row.arrange(w, *gate);
    // A usable bundle is scripted although it must never be fetched. If a check let the connect
    // through, it would reach the service and the assertions on requests and handoffs would show
    // it.
    w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
    auto done = w.connect();
    ASSERT_TRUE(done.isDone());
    EXPECT_FALSE(done.error());
    // Compares the whole list, so a second evaluation or one made with other arguments fails as
    // well as a missing one.
    EXPECT_EQ(gate->evaluations, std::vector<std::string>{"connect_preflight fresh 900s"});
    auto s = w.state();
    EXPECT_EQ(s.phase, TunnelPhase::blocked);
    EXPECT_EQ(s.lastErrorCode, row.code);
    EXPECT_EQ(s.lastErrorMessage, row.message);
    EXPECT_EQ(w.traceSources().back(), row.outcome);
    EXPECT_EQ(w.controller().connectTelemetry().outcome, row.outcome);
    EXPECT_TRUE(w.sessionRequests().empty()) << "no bundle is asked for";
    EXPECT_TRUE(w.handoffs().empty());
  }
}

// Starts a managed connect whose host start answers only after hostDelay, and runs the loop until
// the handoff has reached the host.
base::async::Future<void> connectUnderWay(ConnectWorld& w, std::chrono::milliseconds hostDelay,
                                          bool suppressDisconnectTail = false) {
  // Only the daemon's answer is delayed. The handoff itself arrives at once, which lets a caller
  // act while the bridge call is still open.
  auto slowStart = fakes::daemon::FakeDaemon::json({{"ok", true}});
  slowStart.delay = hostDelay;
  w.daemon.setDefault("connect", slowStart);
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  auto connecting = w.controller().connect(false, "xray.reality", runtime::RoutingMode::fullTunnel,
                                           "de-fra-01", suppressDisconnectTail, {});
  connecting.onComplete([] {});
  // Advances at most 200 steps of 50 ms, so 10 seconds of simulated time, and stops at the first
  // handoff. The loop can also end without one, which is why callers assert the handoff count
  // before going on.
  for (int i = 0; i < 200 && w.handoffs().empty(); ++i) {
    w.loop.advance(std::chrono::milliseconds(50));
    w.loop.drain();
  }
  // The returned future is still open as long as hostDelay has not passed. The caller finishes it
  // with settle after doing whatever should happen during the call.
  return connecting;
}

// Supersedes a connect while the daemon is still working on it. The late answer, though
// successful, must change neither the published state nor the leases.
TEST(HostConnectPipeline, ASupersessionDuringTheBridgeCallEndsTheConnectWithoutPublishing) {
  ConnectWorld w;
  w.start();
  auto connecting = connectUnderWay(w, std::chrono::seconds(2));
  ASSERT_EQ(w.handoffs().size(), 1u) << "the host start must be under way";
  // Shows that the lease was really waiting at this moment. Without this, the check at the end
  // that nothing is pending would prove little.
  ASSERT_TRUE(w.controller().pendingRuntimeRefreshLease().has_value());
  w.controller().invalidatePendingOperationsForExternalDisconnect();
  // Counted after the invalidation, so anything that call publishes itself is not blamed on the
  // superseded connect.
  const size_t published = w.published.size();
  w.settle(connecting);
  ASSERT_TRUE(connecting.isDone());
  // Being superseded is not a failure for the caller: the future completes normally and only the
  // telemetry and the log tell what happened.
  EXPECT_FALSE(connecting.error());
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "superseded_after_bridge_connect");
  EXPECT_TRUE(
      w.loggedContaining("[TUNNEL-CONNECT] summary outcome=superseded_after_bridge_connect"));
  EXPECT_EQ(w.published.size(), published) << "the superseded connect shows nothing more";
  EXPECT_FALSE(w.controller().pendingRuntimeRefreshLease().has_value());
  EXPECT_FALSE(w.controller().runtimeRefreshLease().has_value())
      << "the lease of a superseded start is not remembered";
}

// The hook that runs before the host start answers false. The bundle has been prepared by then, so
// the connect has to take back what it showed and drop its pending lease.
TEST(HostConnectPipeline, WithdrawnAdmissionShowsThePreviousSnapshotAndNeverCallsTheHost) {
  ConnectWorld w;
  w.start();
  const auto before = w.state();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  TunnelConnectOptions options;
  options.beforeHostConnect = [] { return base::async::Future<bool>::ready(false); };
  w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::fullTunnel, false, options);
  // Compares the complete state, not just the phase, so a progress phase or an error left over
  // from the abandoned connect would fail here.
  EXPECT_EQ(w.state(), before);
  EXPECT_TRUE(w.handoffs().empty());
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "auto_connect_admission_withdrawn");
  EXPECT_FALSE(w.controller().pendingRuntimeRefreshLease().has_value());
}

// A host start that answers only long after every time limit of a connect.
fakes::daemon::FakeDaemon::Answer silentHostStart() {
  auto answer = fakes::daemon::FakeDaemon::json({{"ok", true}});
  // Two minutes against the limit of 20000 ms on the bridge call, so the limit always ends the
  // wait first.
  answer.delay = std::chrono::minutes(2);
  return answer;
}

// Lets the bridge call run into its limit. The connect must report a failed host start and must
// also tell the daemon to stop, since the daemon may still be bringing the tunnel up.
TEST(HostConnectPipeline, ABridgeCallThatNeverReturnsFailsAtItsLimitAndStopsTheHostOnce) {
  ConnectWorld w;
  w.daemon.setDefault("connect", silentHostStart());
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  auto done = w.connect();
  ASSERT_TRUE(done.isDone());
  auto s = w.state();
  EXPECT_EQ(s.phase, TunnelPhase::error);
  EXPECT_EQ(s.lastErrorCode, TunnelErrorCode::hostStartFailed);
  EXPECT_EQ(s.lastErrorMessage, kBridgeConnectTimeoutMessage);
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "bridge_connect_timeout");
  EXPECT_TRUE(w.loggedContaining("native bridge connect timed out (timeout=20000ms)"));
  // Gives a delayed or repeated stop request time to show up before the requests are counted.
  w.loop.advance(std::chrono::seconds(6));
  size_t disconnects = 0;
  // Exactly one is required: none would leave the host start running on, and two would mean that
  // the clean-up ran twice.
  for (const auto& r : w.daemon.requests()) disconnects += r.method == "disconnect" ? 1 : 0;
  EXPECT_EQ(disconnects, 1u);
}

// Combines the two previous situations. The connect is superseded first and its bridge call
// reaches the limit later, so the timeout belongs to an operation that no longer counts and must
// leave no state or log line.
TEST(HostConnectPipeline, ABridgeTimeoutOfASupersededConnectPublishesNothing) {
  ConnectWorld w;
  w.daemon.setDefault("connect", silentHostStart());
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  auto first = w.controller().connect(false, "xray.reality", runtime::RoutingMode::fullTunnel,
                                      "de-fra-01", false, {});
  first.onComplete([] {});
  w.loop.drain();
  // The same bounded wait as in connectUnderWay, written out here because this test needs the
  // silent answer that lasts beyond the limit.
  for (int i = 0; i < 200 && w.handoffs().empty(); ++i) {
    w.loop.advance(std::chrono::milliseconds(50));
    w.loop.drain();
  }
  ASSERT_EQ(w.handoffs().size(), 1u) << "the host start must be under way";
  // A disconnect made outside the client supersedes the connect while the host is silent.
  w.controller().invalidatePendingOperationsForExternalDisconnect();
  // Taken after the invalidation, so the comparison below covers only what the late timeout might
  // add.
  const auto before = w.state();
  w.settle(first);
  ASSERT_TRUE(first.isDone());
  EXPECT_EQ(w.state(), before);
  EXPECT_FALSE(w.loggedContaining("native bridge connect timed out"));
}

TEST(HostConnectPipeline, ASupersededConnectStopsBeforeTheHostStart) {
  ConnectWorld w;
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  TunnelConnectOptions options;
  // The hook supersedes the connect and still answers true. Admission therefore cannot be what
  // stops it: the connect has to check again, after the hook and before the handoff, that it is
  // still current.
  options.beforeHostConnect = [&w] {
    w.controller().invalidatePendingOperationsForExternalDisconnect();
    return base::async::Future<bool>::ready(true);
  };
  w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::fullTunnel, false, options);
  EXPECT_TRUE(w.handoffs().empty());
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "superseded_before_host_start");
}

// The host reports server "de-fra-01" connected and the controller has read it.
void hostReportsConnected(ConnectWorld& w, const std::string& server = "de-fra-01") {
  // Uses the simulated clock, so a report made after a clock shift says that the tunnel has been
  // up since the shifted time.
  const int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(w.clock->now().time_since_epoch())
          .count();
  w.daemon.scriptSnapshots({base::json::Json{{"phase", "connected"},
                                             {"server_id", server},
                                             {"protocol", "xray.reality"},
                                             {"routing_mode", "full_tunnel"},
                                             {"connected_since_ms", nowMs},
                                             {"rx_bytes", 10},
                                             {"tx_bytes", 10}}});
  // Scripting the snapshot is not enough, because the controller's state changes only when it
  // reads the host. Settling the read means callers see the connected phase as soon as this
  // returns.
  w.settle(w.controller().refreshHostSnapshot("test", false));
}

// Re-profiles a running tunnel. The client must show the replacement as a reconnect and send a
// second handoff, without stopping the old tunnel itself.
TEST(HostConnectPipeline, ReprofileOnThisPlatformLeavesTheOldTunnelToTheHost) {
  ConnectWorld w;
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  w.connect();
  // The controller must see a connected tunnel first. A re-profile that starts from idle is
  // treated as an ordinary connect, as a later test checks.
  hostReportsConnected(w);
  ASSERT_EQ(w.state().phase, TunnelPhase::connected);
  const size_t publishedBefore = w.published.size();

  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  auto done = w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::fullTunnel, true);
  EXPECT_FALSE(done.error());
  std::vector<TunnelPhase> phases;
  // Runs of the same phase are folded into one, so resolving, resolving, reconnecting becomes
  // resolving, reconnecting. Extra states published within a phase then do not disturb the order
  // checked below.
  for (size_t i = publishedBefore; i < w.published.size(); ++i) {
    if (phases.empty() || phases.back() != w.published[i].phase)
      phases.push_back(w.published[i].phase);
  }
  // Must stop the test if it fails, because the next three checks index into the list.
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases[0], TunnelPhase::resolvingRuntimeBundle);
  EXPECT_EQ(phases[1], TunnelPhase::reconnecting);
  EXPECT_EQ(phases[2], TunnelPhase::startingHost);
  EXPECT_EQ(w.handoffs().size(), 2u);
  size_t disconnects = 0;
  for (const auto& r : w.daemon.requests()) disconnects += r.method == "disconnect" ? 1 : 0;
  EXPECT_EQ(disconnects, 0u);
}

// When the fetch fails before the old tunnel is touched, that tunnel still runs. The state must
// return to connected without an error code, and the caller learns of the failure from the future
// instead.
TEST(HostConnectPipeline, AReprofileWhoseFetchFailsRestoresTheHostSnapshotAndThrows) {
  ConnectWorld w;
  w.start();
  hostReportsConnected(w);
  ASSERT_EQ(w.state().phase, TunnelPhase::connected);
  w.answerSession(503, "{}");
  auto done = w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::fullTunnel, true);
  ASSERT_TRUE(done.isDone());
  // An assertion that ends the test, since rethrowing below needs a real exception.
  ASSERT_TRUE(done.error());
  EXPECT_THROW(std::rethrow_exception(done.error()), network::ControlPlaneException);
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
  EXPECT_FALSE(w.state().lastErrorCode.has_value());
  EXPECT_TRUE(w.loggedContaining(
      "preserving host-owned tunnel snapshot (control plane error before active tunnel reprofile "
      "(status=503))."));
  EXPECT_TRUE(w.handoffs().empty());
}

// The same flag and the same 503 as in the test before, but with no tunnel to preserve. The
// failure is therefore published as an error state and the future completes without one.
TEST(HostConnectPipeline, AReprofileStartedWhileIdleIsAnOrdinaryConnect) {
  ConnectWorld w;
  w.start();
  w.answerSession(503, "{}");
  auto done = w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::fullTunnel, true);
  ASSERT_TRUE(done.isDone());
  EXPECT_FALSE(done.error());
  EXPECT_EQ(w.state().phase, TunnelPhase::error);
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "runtime_bundle_fetch_failed");
}

// The service cannot be reached at all from now on.
void serviceUnreachable(ConnectWorld& w) {
  // The failure happens before the request is sent, so the client sees a transport error and not
  // an HTTP status. Only such errors lead to the cached bundle: a 503 ends the connect as a failed
  // fetch.
  auto down = base::net::http::testing::ScriptedAnswer::preSendFailure(
      std::make_exception_ptr(base::net::http::SocketException("network is down", true)));
  // Replaces the default answer, so repeated requests fail as well. Only the session and catalog
  // addresses are changed, and answers scripted for others stay as they are.
  w.http->setDefault(session::testing_support::url("/client/vpn/session"), down);
  w.http->setDefault(session::testing_support::url("/client/vpn/catalog"), down);
}

// Makes the same offline connect twice, once with a bundle in the cache and once without, to show
// that the cache alone decides whether it can succeed.
TEST(ConnectPreflight, OfflineConnectUsesAValidCachedBundleOnlyWhenOneExists) {
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "with a cached bundle" : "without a cached bundle");
    ConnectWorld w;
    w.start();
    if (cached) {
      // An online connect is what fills the cache. It also accounts for the first of the two
      // handoffs counted below.
      w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
      w.connect();
      ASSERT_EQ(w.handoffs().size(), 1u);
      w.settle(w.controller().disconnect(false));
      // The daemon must report idle and the controller must read it, so that the offline connect
      // starts from idle. From a running tunnel it could be taken for something else than a fresh
      // connect.
      w.daemon.scriptSnapshots({base::json::Json{{"phase", "idle"}}});
      w.settle(w.controller().refreshHostSnapshot("test", false));
    }
    serviceUnreachable(w);
    w.connect();
    if (cached) {
      EXPECT_EQ(w.handoffs().size(), 2u);
      EXPECT_EQ(w.controller().connectTelemetry().outcome, "bridge_connect_returned");
      EXPECT_TRUE(w.loggedContaining(
          "fetchRuntimeBundle failed with transient transport error (SocketException); "
          "falling back to cached runtime bundle for server=de-fra-01"));
    } else {
      EXPECT_TRUE(w.handoffs().empty());
      // Without a cached bundle the transport error ends the connect under another outcome than an
      // error status from the service, which gives runtime_bundle_fetch_failed.
      EXPECT_EQ(w.controller().connectTelemetry().outcome, "unexpected_error");
      EXPECT_EQ(w.state().phase, TunnelPhase::error);
    }
  }
}

// A 426 answer to the session request must do more than fail this connect: the update controller
// is told as well, so its own verdict becomes required.
TEST(HostConnectPipeline, TheServiceRefusingThisVersionRaisesTheUpdateFloor) {
  ConnectWorld w;
  w.extra.push_back(updates::testing::scriptedUpdateRequirement());
  w.start();
  w.answerSession(426, R"({"code":"CLIENT_UPDATE_REQUIRED"})");
  w.connect();
  ScriptedUpdate& update = updateController(w);
  // The controller must be told exactly once for one refused request.
  EXPECT_EQ(update.runtimeUpdatesRequired, 1);
  EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::updateRequired);
  const auto verdict =
      w.container->read(updates::updateRequirementControllerProvider).requireValue();
  EXPECT_TRUE(verdict.isRequired);
  EXPECT_EQ(verdict.evaluationSource, "runtime_update_required");
  // The scripted answer carries no download action, so the verdict has to supply one. The
  // assertion also guards the read of the optional below.
  ASSERT_TRUE(verdict.cta.has_value()) << "the download page stands in for the missing action";
  EXPECT_EQ(verdict.cta->url, "https://vantorell.app/apps/linux");
}

// Breaks one preflight check at a time while the bundle fetch itself keeps working. With a cached
// bundle the connect goes on and logs a warning, and without one the broken check ends it.
TEST(ConnectPreflight, EachOfflineFallbackAloneNeedsAValidCachedBundle) {
  const auto down = base::net::http::testing::ScriptedAnswer::preSendFailure(
      std::make_exception_ptr(base::net::http::SocketException("network is down", true)));
  struct Row {
    const char* name;
    // Breaks one check only, before the controller starts; the bundle fetch stays online.
    std::function<void(ConnectWorld&)> breakCheck;
    // Must appear when a cached bundle exists and must be absent when none does, so the log never
    // claims a fallback that did not happen.
    std::string warning;
    std::string failedOutcome;
  };
  std::vector<Row> rows = {
      {"session refresh",
       [&down](ConnectWorld& w) {
         // The access token has expired, so the session is refreshed, and that cannot reach
         // the service.
         w.storedRecord.accessExpiresAt = base::time::UtcMicros(
             std::chrono::floor<std::chrono::microseconds>(w.clock->now() - std::chrono::hours(1)));
         // Both steps are needed: the expired token forces a refresh, and this answer makes the
         // refresh fail. With a token still valid, the broken address might never be asked.
         w.http->setDefault(session::testing_support::url("/client/auth/refresh"), down);
       },
       "Session refresh failed with transient transport error (SocketException); "
       "continuing with stored session for offline runtime bundle cache.",
       "unexpected_error"},
      {"update manifest",
       [](ConnectWorld& w) {
         // The loop has already pushed a plain scripted controller. This one is added after it and
         // has to take effect, as the row expects a required update when there is no cached
         // bundle.
         w.extra.push_back(
             updates::testing::scriptedUpdateRequirement(requiredUpdate(std::nullopt, true)));
       },
       "Update manifest check unavailable; continuing with valid cached runtime bundle for "
       "server=de-fra-01 protocol=xray.reality.",
       "update_required"},
      {"subscription",
       [](ConnectWorld& w) {
         // Replaces the world's own scheduler for this row, so the subscription check meets a
         // transport error and not a refusal. A refusal would block the connect instead.
         w.extra.push_back(subscription::subscriptionRefreshSchedulerProvider.overrideWithValue(
             std::shared_ptr<subscription::SubscriptionRefreshScheduler>(
                 std::make_shared<UnreachableSubscriptionScheduler>())));
       },
       "Subscription check failed with transient transport error "
       "(SocketException); continuing with cached runtime bundle.",
       "unexpected_error"},
      {"catalog",
       [&down](ConnectWorld& w) {
         // The expected warning stops at the opening parenthesis, so this row does not fix which
         // exception type is named there.
         w.http->setDefault(session::testing_support::url("/client/vpn/catalog"), down);
       },
       "Catalog refresh failed with transient transport error (", "unexpected_error"},
  };
  for (const auto& row : rows) {
    for (bool cached : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (cached ? " with a cached bundle" : " without one"));
      ConnectWorld w;
      w.extra.push_back(updates::testing::scriptedUpdateRequirement());
      row.breakCheck(w);
      w.start();
      if (cached) {
        // Writes the bundle straight into the cache. An online connect could not fill it here,
        // because the check is already broken before the controller starts.
        auto stored = w.settle(w.controller().runtimeBundleCache().store(
            runtimeTestBundle("xray_reality_full_tunnel"), "xray.reality",
            runtime::RoutingMode::fullTunnel, "de-fra-01"));
        // Checks the stored flag as well as completion. If the write had been refused, the pass
        // would look like a missing fallback.
        ASSERT_TRUE(stored.isDone() && stored.value());
      }
      // The fetch stays online in both passes, so a failure without a cached bundle can only come
      // from the check that was broken.
      w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
      w.connect();
      if (cached) {
        EXPECT_EQ(w.handoffs().size(), 1u);
        EXPECT_EQ(w.controller().connectTelemetry().outcome, "bridge_connect_returned");
        EXPECT_TRUE(w.loggedContaining(row.warning)) << row.warning;
      } else {
        EXPECT_TRUE(w.handoffs().empty());
        EXPECT_EQ(w.controller().connectTelemetry().outcome, row.failedOutcome);
        EXPECT_FALSE(w.loggedContaining(row.warning));
      }
    }
  }
}

// The first connect has filled the cache with a bundle for the same server, protocol and mode. A
// re-profile must still not use it: the running tunnel is kept and the transport error goes to the
// caller.
TEST(ConnectPreflight, AReprofileNeverFallsBackToTheCache) {
  ConnectWorld w;
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  w.connect();
  hostReportsConnected(w);
  ASSERT_EQ(w.state().phase, TunnelPhase::connected);
  serviceUnreachable(w);
  auto done = w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::fullTunnel, true);
  ASSERT_TRUE(done.isDone());
  EXPECT_TRUE(done.error()) << "the restored re-profile lets the transport error through";
  // The one handoff is that of the first connect, so the cached bundle was not sent to the host.
  EXPECT_EQ(w.handoffs().size(), 1u);
}

TEST(ConnectPreflight, SubscriptionWithUnknownPermissionPasses) {
  ConnectWorld w;
  w.start();
  auto unknown = testing::ScriptedSubscriptionScheduler::allowing();
  // A missing permission is neither yes nor no. It must let the connect pass, and only a definite
  // refusal blocks it.
  unknown.canConnect = std::nullopt;
  w.scheduler->answers = {unknown};
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  w.connect();
  EXPECT_EQ(w.handoffs().size(), 1u);
  EXPECT_EQ(w.scheduler->sources, std::vector<std::string>{"connect_subscription_gate"});
}

// Tries several public keys from the daemon. An accepted key reaches the session request, and a
// rejected one blocks the connect before the service is asked.
TEST(ConnectPreflight, AmneziaWgClientKeyMustBeAWireGuardKey) {
  // A WireGuard key is 32 bytes, which base64 writes as 43 characters and one '='. Those 43
  // characters carry 258 bits, two more than the 256 needed, so texts that differ only in the
  // spare bits can decode to the same key. The last row covers this: the text must equal its own
  // re-encoding.
  const std::string valid = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  struct Row {
    const char* name;
    std::string key;
    bool accepted;
  };
  std::vector<Row> rows = {
      {"valid", valid, true},
      {"valid with blanks around", "  " + valid + " \n", true},
      {"43 characters without padding", valid.substr(0, 43), false},
      {"33 bytes", "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmkA", false},
      {"not re-encoding to itself", "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmn=", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectWorld w;
    w.daemon.setDefault("getOrCreateAwgClientPublicKey",
                        fakes::daemon::FakeDaemon::json({{"ok", true}, {"public_key", row.key}}));
    w.start();
    // A failing answer is enough here, because only the request matters and the connect need not
    // get any further.
    w.answerSession(503, "{}");
    w.connect("de-fra-01", "amneziawg");
    if (row.accepted) {
      ASSERT_FALSE(w.sessionRequests().empty());
      // The request must carry the key without the blanks around it, so the second row also
      // compares with the bare key.
      EXPECT_EQ(w.sessionRequests()[0]["client_public_key"], valid);
    } else {
      EXPECT_TRUE(w.sessionRequests().empty());
      EXPECT_EQ(w.state().phase, TunnelPhase::blocked);
      EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::protocolUnsupported);
      EXPECT_EQ(w.state().lastErrorMessage, kAwgKeyUnsupportedMessage);
    }
  }
}

// Without the smart core capability the connect is not refused. It asks the service for a full
// tunnel although the user chose smart routing.
TEST(ConnectPreflight, AmneziaWgSmartWithoutTheHostCapabilityAsksForFullTunnel) {
  for (bool capable : {false, true}) {
    SCOPED_TRACE(capable ? "capable host" : "host without smart core");
    ConnectWorld w;
    // Set before start, so the controller already finds the capability when it decides on the
    // routing mode.
    if (capable) w.capabilities = {"awg_smart_core_v1"};
    w.daemon.setDefault(
        "getOrCreateAwgClientPublicKey",
        fakes::daemon::FakeDaemon::json(
            {{"ok", true}, {"public_key", "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="}}));
    w.start();
    w.answerSession(503, "{}");
    w.connect("de-fra-01", "amneziawg", runtime::RoutingMode::smartTunnel);
    ASSERT_FALSE(w.sessionRequests().empty());
    EXPECT_EQ(w.sessionRequests()[0]["routing_mode"], capable ? "smart_tunnel" : "full_tunnel");
  }
}

// Two ways to an invalid runtime that differ in timing: a rescue transport is turned down before
// any request, while a wrong routing mode is found only in the answer.
TEST(ConnectPreflight, RescueTransportAndMismatchedAnswersEndAsInvalidRuntime) {
  {
    SCOPED_TRACE("xhttp rescue asked on this platform");
    ConnectWorld w;
    w.start();
    TunnelConnectOptions options;
    // The bundle is not scripted in this block because the connect has to stop before it would ask
    // for one.
    options.transportRescue = "xhttp";
    w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::fullTunnel, false, options);
    EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::runtimeBundleInvalid);
    EXPECT_TRUE(
        w.loggedContaining("runtime bundle validation failed (transport_rescue_not_granted"));
    EXPECT_TRUE(w.sessionRequests().empty());
  }
  {
    SCOPED_TRACE("smart asked, full tunnel answered");
    ConnectWorld w;
    w.start();
    // The answer is valid in itself and only fails to match the request. The client must not
    // quietly run a full tunnel when a smart one was asked for.
    w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
    w.connect("de-fra-01", "xray.reality", runtime::RoutingMode::smartTunnel);
    EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::runtimeBundleInvalid);
    EXPECT_TRUE(w.loggedContaining("requested smart_tunnel but runtime returned full_tunnel"));
    EXPECT_TRUE(w.handoffs().empty());
  }
}

// With one pending answer the requests get 409 and then the bundle, so the connect succeeds. With
// two they get 409 twice and the connect gives up. Both cases make exactly two requests, which
// shows that there is a single retry.
TEST(ConnectPreflight, DeviceAllocationPendingIsRetriedOnceAfterItsPause) {
  for (int pendingAnswers : {1, 2}) {
    SCOPED_TRACE(pendingAnswers);
    ConnectWorld w;
    w.start();
    for (int i = 0; i < pendingAnswers; ++i) {
      // Queued answers are used up before the default one that answerBundle sets below, so the
      // bundle is served only after the pending answers are gone.
      w.http->enqueue(session::testing_support::url("/client/vpn/session"),
                      base::net::http::testing::ScriptedAnswer::json(
                          409, R"({"code":"RUNTIME_DEVICE_RECONCILIATION_PENDING"})"));
    }
    w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
    w.connect();
    EXPECT_EQ(w.sessionRequests().size(), 2u);
    EXPECT_EQ(w.handoffs().size(), pendingAnswers == 1 ? 1u : 0u);
    if (pendingAnswers == 2) {
      EXPECT_EQ(w.controller().connectTelemetry().outcome, "runtime_bundle_fetch_failed");
    }
  }
}

base::async::Future<bool> connectPrivate(ConnectWorld& w, bool allowWhileActive = false) {
  // Always starts the same profile, number 1, and settles the call, so the returned future can be
  // checked at once. allowWhileActive decides whether a running tunnel may be replaced.
  return w.settle(w.controller().connectPrivateProfile(private_servers::testing::profile(1, "Home"),
                                                       allowWhileActive, nullptr, std::nullopt));
}

// Replaces a running managed tunnel with a private one. The managed lease must go, as a later
// refresh would otherwise renew a tunnel that is no longer in use.
TEST(PrivateProfileConnect, StartsTheEnvelopeWithoutTheServiceAndClearsTheManagedLease) {
  ConnectWorld w;
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  w.connect();
  ASSERT_TRUE(w.controller().runtimeRefreshLease().has_value());
  hostReportsConnected(w);
  // Counts requests to all addresses, not only session requests, so a catalog or update request
  // would be noticed too.
  const size_t requestsBefore = w.http->requests().size();

  auto started = connectPrivate(w, true);
  ASSERT_TRUE(started.isDone());
  ASSERT_FALSE(started.error()) << platform::errorText(started.error());
  EXPECT_TRUE(started.value());
  EXPECT_EQ(w.http->requests().size(), requestsBefore)
      << "a private connect asks nothing of the service";
  EXPECT_FALSE(w.controller().runtimeRefreshLease().has_value());
  auto handoffs = w.handoffs();
  ASSERT_EQ(handoffs.size(), 2u);
  auto handoff = base::json::Json::parse(handoffs[1]);
  // Collects the keys in the order of the object, and the comparison below includes that order. A
  // new field in the handoff, or a moved one, fails this test.
  std::vector<std::string> keys;
  for (auto it = handoff.begin(); it != handoff.end(); ++it) keys.push_back(it.key());
  // The adapter may add the session binding; the controller writes exactly these three.
  keys.erase(std::remove(keys.begin(), keys.end(), "native_session_binding"), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "runtime_bundle_json",
                                            "_vantorell_client_connect_started_at_ms"}));
  // The envelope is embedded in the handoff as a string and not as an object, so it needs a second
  // parse.
  auto envelope = base::json::Json::parse(handoff["runtime_bundle_json"].get<std::string>());
  EXPECT_EQ(envelope["schema"], "vantorell.private-profile.v1");
  EXPECT_TRUE(contains(w.traceSources(), "private_profile_starting_host"));
}

// A refusal to replace the running tunnel is an ordinary false and no error. It must publish
// nothing and send nothing to the host.
TEST(PrivateProfileConnect, WhileAManagedTunnelRunsWithoutReplacingItAnswersFalse) {
  ConnectWorld w;
  w.start();
  hostReportsConnected(w);
  const size_t published = w.published.size();
  auto started = connectPrivate(w, false);
  ASSERT_TRUE(started.isDone());
  EXPECT_FALSE(started.value());
  EXPECT_EQ(w.published.size(), published);
  EXPECT_TRUE(w.handoffs().empty());
}

// A private start passes the timeout on to its caller as well as publishing it, so both the future
// and the state are checked.
TEST(PrivateProfileConnect, ABridgeTimeoutIsPublishedAndThrown) {
  ConnectWorld w;
  w.daemon.setDefault("connect", silentHostStart());
  w.start();
  auto started = connectPrivate(w);
  ASSERT_TRUE(started.isDone());
  EXPECT_THROW(std::rethrow_exception(started.error()), BridgeConnectTimeoutException);
  EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::hostStartFailed);
  EXPECT_EQ(w.state().routingMode, "private_profile");
  EXPECT_EQ(w.traceSources().back(), "private_profile_bridge_timeout");
}

// A private start over a managed tunnel takes the place of its lease and server name. If the host
// refuses the start, both must come back, because the managed tunnel is still running and will
// need its refresh.
TEST(PrivateProfileConnect, AFailedStartWhileTheHostKeepsTheOldTunnelPutsItsPresentationBack) {
  ConnectWorld w;
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  w.connect();
  hostReportsConnected(w);
  const auto lease = w.controller().runtimeRefreshLease();
  ASSERT_TRUE(lease.has_value());
  ASSERT_EQ(w.controller().preparedServerName(), "www.microsoft.example");
  // The daemon refuses the new profile's handoff and keeps running the managed tunnel.
  w.daemon.queue("connect", fakes::daemon::FakeDaemon::json(
                                {{"ok", false}, {"error", "invalid_runtime_bundle"}}));

  auto started = connectPrivate(w, true);
  ASSERT_TRUE(started.isDone());
  ASSERT_TRUE(started.error());
  EXPECT_THROW(std::rethrow_exception(started.error()), tunnel::HostCallError);
  EXPECT_EQ(w.traceSources().back(), "private_profile_connect_failed");
  // Compared with the lease saved before the attempt, so a new or changed lease fails as well as a
  // missing one.
  EXPECT_EQ(w.controller().runtimeRefreshLease(), lease);
  EXPECT_EQ(w.controller().preparedServerName(), "www.microsoft.example");
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
  EXPECT_EQ(w.state().serverId, "de-fra-01");
}

// A failed start that leaves nothing of the host to show (the daemon gone, or idle after its
// refusal) ends the start: the failure is shown on an idle state and a new connect may begin.
TEST(PrivateProfileConnect, AFailedStartWithNothingFromTheHostReturnsToIdle) {
  using fakes::daemon::FakeDaemon;
  struct Case {
    const char* name;
    // The answer to the first handoff only. The snapshot beside it is the default for every later
    // read of the host.
    FakeDaemon::Answer connect;
    FakeDaemon::Answer snapshot;
  };
  const Case cases[] = {
      {"daemon unavailable", FakeDaemon::channelError("DAEMON_UNAVAILABLE", "daemon_unavailable"),
       FakeDaemon::channelError("DAEMON_UNAVAILABLE", "daemon_unavailable")},
      {"refused and idle",
       FakeDaemon::json(
           {{"ok", false}, {"error", "runtime_start_failed"}, {"snapshot", {{"phase", "idle"}}}}),
       FakeDaemon::json({{"ok", true}, {"snapshot", {{"phase", "idle"}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectWorld w;
    w.start();
    // Set after start, so the failure meets the private connect and not the controller's own
    // start-up.
    w.daemon.queue("connect", c.connect);
    w.daemon.setDefault("getSnapshot", c.snapshot);

    auto started = connectPrivate(w);
    ASSERT_TRUE(started.isDone());
    ASSERT_TRUE(started.error());
    EXPECT_THROW(std::rethrow_exception(started.error()), tunnel::HostCallError);
    // Idle and not error: with no tunnel and no start under way, the message is shown on a state
    // from which a new connect can begin.
    EXPECT_EQ(w.state().phase, TunnelPhase::idle);
    // The state keeps the failed profile's identity under the "private:" prefix, so the message
    // still belongs to a known target.
    EXPECT_EQ(w.state().serverId, "private:" + private_servers::testing::profile(1).id());
    EXPECT_EQ(w.state().lastErrorMessage, "Не удалось установить VPN-соединение.");
    EXPECT_TRUE(w.state().rawLastErrorCode.has_value());
    EXPECT_EQ(w.traceSources().back(), "private_profile_connect_failed");

    // The next connect is not refused as one already running.
    w.daemon.queue("connect", FakeDaemon::json({{"ok", true}}));
    auto again = connectPrivate(w);
    ASSERT_TRUE(again.isDone());
    ASSERT_FALSE(again.error()) << platform::errorText(again.error());
    EXPECT_TRUE(again.value());
    // Counts the refused handoff and the accepted one. A single handoff would mean that the second
    // connect never reached the host.
    EXPECT_EQ(w.handoffs().size(), 2u);
  }
}

// Calls pause and resume while a connect is waiting for the daemon. Both must fail at once and
// leave the connect to finish as if nothing had happened.
TEST(TunnelPause, RefusedOnThisHostWithoutTouchingAPendingConnect) {
  ConnectWorld w;
  w.start();
  auto connecting = connectUnderWay(w, std::chrono::seconds(1), true);
  ASSERT_EQ(w.handoffs().size(), 1u) << "the host start must be under way";
  // These four values are recorded before the calls and compared after them. Together they show
  // that a refusal changes no operation state, asks the daemon nothing and publishes nothing.
  const uint64_t generation = w.controller().operationGeneration();
  const bool stopWindow = w.controller().intake().reconnectDisconnectTailSuppressed;
  const size_t daemonRequests = w.daemon.requests().size();
  const size_t published = w.published.size();

  auto paused = w.controller().pause(5);
  auto resumed = w.controller().resumePause();
  for (auto* refused : {&paused, &resumed}) {
    // The loop has not run since the calls, so a refusal that depended on an answer from the
    // daemon would still be open here.
    ASSERT_TRUE(refused->isDone()) << "refused at once";
    ASSERT_TRUE(refused->error());
    try {
      std::rethrow_exception(refused->error());
    } catch (const tunnel::HostCallError& e) {
      // Checked by code, because the same exception type also carries other host failures.
      EXPECT_EQ(e.code(), "pause_unsupported");
    }
  }
  EXPECT_EQ(w.controller().operationGeneration(), generation);
  EXPECT_EQ(w.controller().intake().reconnectDisconnectTailSuppressed, stopWindow);
  EXPECT_EQ(w.daemon.requests().size(), daemonRequests) << "the daemon is never asked";
  EXPECT_EQ(w.published.size(), published);

  // The pending connect is finished only now. Its normal outcome and its lease prove that the
  // refused calls did not supersede it.
  w.settle(connecting);
  EXPECT_FALSE(connecting.error());
  EXPECT_EQ(w.controller().connectTelemetry().outcome, "bridge_connect_returned")
      << "the pending connect goes on";
  EXPECT_TRUE(w.controller().runtimeRefreshLease().has_value());
}

// The test bundle renewed: another session whose refresh is due half an hour later.
std::string renewedBundle() {
  // Changes only the session and the refresh time. The original bundle is due at 11:00 and this
  // one at 11:30, so a renewed lease differs from the old one in both.
  auto root = base::json::Json::parse(runtimeTestBundle("xray_reality_full_tunnel"));
  root["session_id"] = "rt_sess_renewed";
  root["refresh"]["recommended_after"] = "2026-12-18T11:30:00Z";
  return root.dump();
}

// A world with a managed tunnel on "de-fra-01" whose lease is remembered.
void connectManaged(ConnectWorld& w) {
  w.start();
  w.answerBundle(runtimeTestBundle("xray_reality_full_tunnel"));
  w.connect();
  hostReportsConnected(w);
  // A fatal assertion leaves only this helper and not the calling test, which then goes on and
  // fails at its own checks.
  ASSERT_TRUE(w.controller().runtimeRefreshLease().has_value());
}

// Checks the two quiet cases: no lease at all, and a lease that is not due yet. Both answer false,
// and the second must not ask the service for anything.
TEST(RuntimeRefresh, WithoutALeaseOrBeforeItIsDueNothingHappens) {
  {
    ConnectWorld w;
    w.start();
    auto refreshed = w.settle(w.controller().refreshActiveRuntimeIfDue("app_resumed"));
    EXPECT_FALSE(refreshed.value());
    auto json = w.controller().runtimeRefreshStatus().toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // Lists the complete set of fields without a lease. Those that describe a lease, an attempt or
    // a failure must be left out and not written as empty values.
    EXPECT_EQ(keys, (std::vector<std::string>{"supported", "has_lease", "in_flight", "due",
                                              "last_checked_at", "last_source"}));
    EXPECT_EQ(json["last_source"], "app_resumed");
  }
  ConnectWorld w;
  connectManaged(w);
  const size_t requests = w.sessionRequests().size();
  EXPECT_FALSE(w.settle(w.controller().refreshActiveRuntimeIfDue("foreground_periodic")).value());
  EXPECT_EQ(w.sessionRequests().size(), requests);
  auto json = w.controller().runtimeRefreshStatus().toJson();
  EXPECT_EQ(json["due"], false);
  EXPECT_EQ(json["recommended_after"], "2026-12-18T11:00:00.000Z");
  // Looking at the lease is not an attempt: a check that finds nothing due records its time and
  // source but no attempted time.
  EXPECT_FALSE(json.contains("last_attempted_at"));
}

// Two callers ask for a refresh at the same moment. Both must get true from a single fetch and a
// single new handoff.
TEST(RuntimeRefresh, ADueLeaseOnTheLeasedServerReconnectsInPlaceOnceForTwoCallers) {
  ConnectWorld w;
  connectManaged(w);
  // Far enough for the lease to be due. The last test uses 125 minutes to go on to a stale lease,
  // where a failed refresh has harsher results.
  w.clock->shift(std::chrono::minutes(65));
  hostReportsConnected(w);
  w.answerBundle(renewedBundle());
  const size_t requests = w.sessionRequests().size();
  // Both calls are made before the loop runs, so the second one finds the first still in flight.
  auto first = w.controller().refreshActiveRuntimeIfDue("foreground_periodic");
  auto second = w.controller().refreshActiveRuntimeIfDue("app_resumed");
  EXPECT_TRUE(w.controller().runtimeRefreshStatus().inFlight);
  w.settle(first);
  w.settle(second);
  ASSERT_FALSE(first.error()) << platform::errorText(first.error());
  EXPECT_TRUE(first.value());
  EXPECT_TRUE(second.value());
  EXPECT_EQ(w.sessionRequests().size(), requests + 1);
  // One handoff from the first connect and one from the refresh. A third would mean that the
  // second caller had reconnected again.
  EXPECT_EQ(w.handoffs().size(), 2u);
  EXPECT_FALSE(w.controller().runtimeRefreshStatus().inFlight);
  EXPECT_FALSE(w.controller().runtimeRefreshStatus().lastFailureType.has_value());
}

// The host runs on another server than the one the lease was issued for. Refreshing would move the
// user's tunnel, so the refresh is put off and records why.
TEST(RuntimeRefresh, AHostOnAnotherServerWaitsForTheRetryDelay) {
  ConnectWorld w;
  connectManaged(w);
  w.clock->shift(std::chrono::minutes(65));
  hostReportsConnected(w, "nl-ams-01");
  const size_t requests = w.sessionRequests().size();
  EXPECT_FALSE(w.settle(w.controller().refreshActiveRuntimeIfDue("foreground_periodic")).value());
  auto status = w.controller().runtimeRefreshStatus();
  EXPECT_EQ(status.lastFailureType, "runtime_identity_mismatch");
  ASSERT_TRUE(status.retryAfter.has_value());
  // The delay counts from the check that found the mismatch, so the next attempt may come 60
  // seconds after it.
  EXPECT_EQ(*status.retryAfter - *status.lastCheckedAt, std::chrono::seconds(60));
  // The host is back on the leased server, but no time has passed. The refresh must still wait,
  // which shows that the retry time holds even when the cause is gone.
  hostReportsConnected(w);
  EXPECT_FALSE(w.settle(w.controller().refreshActiveRuntimeIfDue("foreground_periodic")).value());
  EXPECT_EQ(w.sessionRequests().size(), requests) << "no attempt before the retry time";
}

// A failed refresh is normally a matter for a later retry, but a stale lease no longer covers the
// tunnel. The state therefore goes to blocked with an explanation, although the host still reports
// a connection.
TEST(RuntimeRefresh, AStaleLeaseWhoseRefreshFailsBlocksTheTunnel) {
  ConnectWorld w;
  connectManaged(w);
  w.clock->shift(std::chrono::minutes(125));
  hostReportsConnected(w);
  w.answerSession(503, "{}");
  // The failure is not thrown to the caller: the call answers false, and the state and the refresh
  // status carry the details.
  EXPECT_FALSE(w.settle(w.controller().refreshActiveRuntimeIfDue("app_resumed")).value());
  EXPECT_EQ(w.state().phase, TunnelPhase::blocked);
  EXPECT_EQ(w.state().lastErrorCode, TunnelErrorCode::runtimeBundleInvalid);
  EXPECT_EQ(w.state().lastErrorMessage,
            "Active runtime bundle is stale and refresh failed at safe boundary.");
  EXPECT_EQ(w.controller().runtimeRefreshStatus().lastFailureType, "ControlPlaneException");
}

}  // namespace
}  // namespace clientcore::vpn
