#pragma once

// A whole connect as the app runs it: the connection coordinator, the real tunnel controller,
// the Linux host bridge and daemon adapter, the catalog, session and settings repositories over
// an in-memory vault, and the real control-plane client; on the fake loop with a wall clock that
// follows it. The service is a scripted HTTP client answering with the fake control plane's
// fixtures and bundles signed with its test key; the daemon is the scripted fake daemon, whose
// snapshots a small model of the real daemon writes from each handoff it receives.
//
// The persistent parts (loop, clock, vault, service script, daemon) outlive a launch, so a test
// can end one "process" and launch another over the same stored state.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/app_environment.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/logging.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/session_test_support.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "client/src/features/vpn/application/managed_ingress_settings.h"
#include "client/src/features/vpn/application/testing/connect_pipeline_world.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/bundles.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace vantorell_tests::pipeline {

using namespace std::chrono_literals;
namespace vpn = clientcore::vpn;
namespace tunnel = clientcore::tunnel;
namespace session = clientcore::session;
namespace network = clientcore::network;
using base::json::Json;
using fakes::daemon::FakeDaemon;

// The wall clock's start under the fake loop.
inline const std::chrono::system_clock::time_point kPipelineWorldStart =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 10h;

inline int64_t unixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

inline std::string iso(std::chrono::system_clock::time_point t) {
  return base::time::formatIso8601Utc(
      base::time::UtcMicros(std::chrono::floor<std::chrono::microseconds>(t)));
}

inline Json runtimeTestData(const std::string& name) {
  std::ifstream in(std::string(RUNTIME_TESTDATA_DIR) + "/" + name + ".json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// A bundle as the service issues it at `now` for server (id, country): valid for two hours, its
// refresh due after one, signed with the fake service's test key.
inline std::string issuedAt(Json bundle, const std::string& serverId,
                            const std::string& countryCode,
                            std::chrono::system_clock::time_point now) {
  bundle.erase("authenticity");
  bundle["server"]["server_id"] = serverId;
  bundle["server"]["country_code"] = countryCode;
  bundle["issued_at"] = iso(now - 1min);
  bundle["expires_at"] = iso(now + 2h);
  if (bundle.contains("refresh")) {
    bundle["refresh"]["recommended_after"] = iso(now + 1h);
    bundle["refresh"]["stale_after"] = iso(now + 2h);
  }
  return testsigning::signBundle(base::json::writeCompact(bundle),
                                 fakes::control_plane::bundleKey());
}

// A runtime bundle of the runtime model's test data ("xray_reality_full_tunnel", ...) issued
// as it stands.
inline std::string signedRuntimeBundle(const std::string& testdata, const std::string& serverId,
                                       const std::string& countryCode,
                                       std::chrono::system_clock::time_point now) {
  return issuedAt(runtimeTestData(testdata), serverId, countryCode, now);
}

// The bundle the service issues for a runtime session request of protocol and routing mode: the
// runtime model's full-tunnel test data of the protocol, with the DNS block (resolvers and
// survivability contract) of the Xray data, and for smart routing the smart test data's routing
// given by inline selectors (no routing asset to fetch).
inline Json runtimeBundleFor(const std::string& protocol, const std::string& routingMode) {
  const std::string kind = protocol == "amneziawg" ? "amneziawg" : "xray_reality";
  Json bundle = runtimeTestData(kind + "_full_tunnel");
  bundle["dns"] = runtimeTestData("xray_reality_full_tunnel")["dns"];
  Json& leakDefense = bundle["policy"]["leak_defense"];
  if (leakDefense.contains("allow_plaintext_dns_fallback")) {
    leakDefense["allow_plaintext_dns_fallback"] = bundle["dns"]["allow_plaintext_fallback"];
  }
  if (routingMode == "smart_tunnel") {
    bundle["routing"] = runtimeTestData(kind + "_smart_tunnel")["routing"];
    bundle["routing"].erase("geo_assets");
  }
  return bundle;
}
inline std::string issuedRuntimeBundle(const std::string& serverId, const std::string& countryCode,
                                       const std::string& protocol, const std::string& routingMode,
                                       std::chrono::system_clock::time_point now) {
  return issuedAt(runtimeBundleFor(protocol, routingMode), serverId, countryCode, now);
}

// The service as a scripted HTTP client. While `issueBundles` is on, every runtime session
// request is answered with a bundle issued for the server, protocol and routing mode it asks
// for (the server's country from the fake service's catalog); otherwise, and for every other
// route, the script answers.
class ServiceScript final : public base::net::http::HttpClient {
 public:
  explicit ServiceScript(base::async::EventLoop& loop,
                         std::function<std::chrono::system_clock::time_point()> now)
      : script(std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop)),
        now_(std::move(now)) {
    Json catalog = Json::parse(fakes::control_plane::fixture("vpn_catalog.json"));
    for (const auto& server : catalog["servers"]) {
      countries_[server["id"].get<std::string>()] = server["country_code"].get<std::string>();
    }
  }

  bool issueBundles = true;
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> script;

  void setConnectTimeout(std::chrono::milliseconds timeout) override {
    script->setConnectTimeout(timeout);
  }
  void setProxy(std::string proxy) override { script->setProxy(std::move(proxy)); }
  std::shared_ptr<base::net::http::HttpExchange> send(
      base::net::http::HttpRequest request) override {
    if (issueBundles && request.url == session::testing_support::url("/client/vpn/session")) {
      Json body = Json::parse(request.body.value_or("{}"), nullptr, false);
      if (body.is_object()) {
        const std::string server = body.value("server_id", "");
        auto country = countries_.find(server);
        script->enqueue(request.url,
                        base::net::http::testing::ScriptedAnswer::json(
                            200, fakes::control_plane::sessionAnswer(issuedRuntimeBundle(
                                     server, country == countries_.end() ? "" : country->second,
                                     body.value("protocol", ""),
                                     body.value("routing_mode", "full_tunnel"), now_()))));
      }
    }
    return script->send(std::move(request));
  }
  void close(bool force) override { script->close(force); }
  bool isClosed() const override { return script->isClosed(); }

 private:
  std::function<std::chrono::system_clock::time_point()> now_;
  std::map<std::string, std::string> countries_;
};

// The daemon's part of a connect, written as the real daemon writes it: on "connect" it reads
// the handoff's bundle and answers with the snapshot it starts (an Xray runtime connected at
// once with its counters at zero; an AmneziaWG one connecting, with the runtime start time, until
// its first handshake), then each snapshot read sees the counters rise (and the handshake
// arrive); "disconnect" and "prepareForFailover" leave it idle. Every call still goes through the
// fake daemon, which records it and answers what this model queued.
class DaemonModel final : public tunnel::DaemonChannel {
 public:
  DaemonModel(FakeDaemon& daemon, std::function<std::chrono::system_clock::time_point()> now)
      : daemon_(daemon), inner_(daemon.channel()), now_(std::move(now)) {}

  // Servers whose engine fails to start ("runtime_start_failed", as the real daemon reports it).
  std::set<std::string> failStartOn;
  // Servers whose peer runtime starts but never completes a handshake: it stays connecting.
  std::set<std::string> neverHandshakeOn;
  // The connect is taken and not answered within any limit of the client.
  bool neverAnswerConnect = false;
  // Snapshot reads an AmneziaWG runtime stays connecting before its first handshake.
  int readsBeforeHandshake = 2;
  // The AmneziaWG key the daemon holds.
  std::string awgPublicKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

  base::async::Future<engine::MethodResponse> invoke(
      std::string method, std::optional<std::string> parameter) override {
    if (method == "connect") {
      onConnect(parameter.value_or(""));
    } else if (method == "disconnect" || method == "prepareForFailover") {
      const bool keepGuard =
          method == "prepareForFailover" && current_.value("kill_switch_armed", false);
      current_ = idle(keepGuard);
      daemon_.scriptSnapshots({current_});
      daemon_.queue(method, FakeDaemon::json({{"ok", true}, {"snapshot", current_}}));
    } else if (method == "getSnapshot") {
      advance();
    } else if (method == "getOrCreateAwgClientPublicKey") {
      daemon_.queue(method, FakeDaemon::json({{"ok", true}, {"public_key", awgPublicKey}}));
    }
    return inner_->invoke(std::move(method), std::move(parameter));
  }

  // The snapshot the model holds now.
  const Json& current() const { return current_; }

 private:
  static Json idle(bool killSwitchArmed) {
    return Json{{"phase", "idle"},
                {"rx_bytes", 0},
                {"tx_bytes", 0},
                {"kill_switch_armed", killSwitchArmed},
                {"kill_switch_mode", killSwitchArmed ? "strict" : "off"},
                {"kill_switch_capability", "desktop"},
                {"strict_dns_required", false},
                {"dns_proof_observed", false},
                {"filtering_active", false},
                {"filtering_degraded", false}};
  }

  void onConnect(const std::string& handoffText) {
    if (neverAnswerConnect) {
      // Answered only long after every limit of a connect (an answer never given would leave
      // the call's waiters suspended for good).
      FakeDaemon::Answer late = FakeDaemon::json({{"ok", true}});
      late.delay = std::chrono::minutes(3);
      daemon_.queue("connect", late);
      return;
    }
    Json handoff = Json::parse(handoffText, nullptr, false);
    Json bundle = Json::object();
    if (handoff.is_object() && handoff.contains("runtime_bundle_json") &&
        handoff["runtime_bundle_json"].is_string()) {
      bundle = Json::parse(handoff["runtime_bundle_json"].get<std::string>(), nullptr, false);
    }
    if (!bundle.is_object()) bundle = Json::object();
    const Json server = bundle.value("server", Json::object());
    const std::string serverId = server.value("server_id", "");
    const std::string protocol = bundle.value("protocol", "");
    const bool killSwitch = bundle.value("policy", Json::object()).value("kill_switch", false);
    if (failStartOn.count(serverId) != 0) {
      current_ = Json{{"phase", "error"},
                      {"rx_bytes", 0},
                      {"tx_bytes", 0},
                      {"kill_switch_armed", killSwitch},
                      {"kill_switch_mode", killSwitch ? "strict" : "off"},
                      {"kill_switch_capability", "desktop"},
                      {"strict_dns_required", false},
                      {"dns_proof_observed", false},
                      {"filtering_active", false},
                      {"filtering_degraded", false},
                      {"last_error_code", "runtime_start_failed"},
                      {"last_error_message", "runtime_start_failed"}};
      daemon_.scriptSnapshots({current_});
      daemon_.queue("connect", FakeDaemon::json({{"error", "runtime_start_failed"},
                                                 {"error_message", "runtime_start_failed"},
                                                 {"ok", false},
                                                 {"snapshot", current_}}));
      return;
    }
    const Json dns = bundle.value("dns", Json::object());
    const bool hasDns =
        dns.contains("servers") && dns["servers"].is_array() && !dns["servers"].empty();
    const auto now = now_();
    peer_ = protocol == "amneziawg" || protocol == "wireguard";
    Json s = Json::object();
    s["phase"] = peer_ ? "connecting" : "connected";
    s["protocol"] = protocol;
    s["selected_protocol"] = protocol;
    s["server_id"] = serverId;
    if (server.contains("country_code")) s["country_code"] = server["country_code"];
    s["routing_mode"] = bundle.value("routing", Json::object()).value("mode", "full_tunnel");
    if (!peer_) {
      s["connected_since"] = iso(now);
      s["connected_since_ms"] = unixMillis(now);
    } else {
      // Whole seconds: the handshake it is compared with has no finer resolution.
      s["runtime_started_at_ms"] = unixMillis(now) / 1000 * 1000;
    }
    s["rx_bytes"] = 0;
    s["tx_bytes"] = 0;
    s["kill_switch_armed"] = killSwitch;
    s["kill_switch_mode"] = killSwitch ? "strict" : "off";
    s["kill_switch_capability"] = "desktop";
    // A managed runtime always requires strict DNS; its proof is the survivability contract the
    // bundle names, observed once the resolvers are applied.
    s["strict_dns_required"] = true;
    s["dns_proof_observed"] = hasDns;
    const Json survivability = dns.value("survivability", Json::object());
    if (hasDns && survivability.value("contract_id", "") == "vantorell.dns-survivability.v1") {
      s["strict_dns_proof_id"] = "vantorell.dns-survivability.v1";
    }
    s["filtering_active"] = false;
    s["filtering_degraded"] = false;
    current_ = s;
    reads_ = 0;
    daemon_.scriptSnapshots({current_});
    daemon_.queue("connect", FakeDaemon::json({{"ok", true}, {"snapshot", current_}}));
  }

  // What the daemon's refresh of a running tunnel does before a snapshot read.
  void advance() {
    const std::string phase = current_.value("phase", "idle");
    if (phase != "connected" && phase != "connecting") return;
    ++reads_;
    current_["rx_bytes"] = current_.value("rx_bytes", int64_t{0}) + 1400;
    current_["tx_bytes"] = current_.value("tx_bytes", int64_t{0}) + 900;
    if (peer_) {
      const auto now = now_();
      const bool handshakes = neverHandshakeOn.count(current_.value("server_id", "")) == 0;
      if (phase == "connecting" && handshakes && reads_ > readsBeforeHandshake) {
        current_["phase"] = "connected";
        current_["connected_since"] = iso(now);
        current_["connected_since_ms"] = unixMillis(now);
      }
      if (current_["phase"] == "connected") {
        const int64_t seconds = unixMillis(now) / 1000;
        current_["last_handshake_epoch_sec"] = seconds;
        current_["last_handshake_at_ms"] = seconds * 1000;
      }
    }
    daemon_.scriptSnapshots({current_});
  }

  FakeDaemon& daemon_;
  std::shared_ptr<tunnel::DaemonChannel> inner_;
  std::function<std::chrono::system_clock::time_point()> now_;
  Json current_ = idle(false);
  bool peer_ = false;
  int reads_ = 0;
};

// What the fake service answers for the routes a connect uses.
inline base::net::http::testing::ScriptedAnswer fixtureAnswer(const std::string& file) {
  return base::net::http::testing::ScriptedAnswer::json(200, fakes::control_plane::fixture(file));
}

// The loop, wall clock and service of one way to run the world.
template <typename Loop>
struct PipelineRig;

// Under the fake loop: the service is a script, the wall clock follows the loop.
template <>
struct PipelineRig<base::async::FakeEventLoop> {
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::LoopDrivenClock> clock =
      std::make_shared<base::async::LoopDrivenClock>(loop, kPipelineWorldStart);
  std::shared_ptr<ServiceScript> service =
      std::make_shared<ServiceScript>(loop, [c = clock] { return c->now(); });
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http = service->script;

  PipelineRig() {
    http->setDefault(session::testing_support::url("/client/me"), fixtureAnswer("client_me.json"));
    http->setDefault(session::testing_support::url("/client/vpn/catalog"),
                     fixtureAnswer("vpn_catalog.json"));
    http->setDefault(session::testing_support::url("/client/updates/linux/stable"),
                     fixtureAnswer("update_manifest_linux_stable.json"));
  }
  network::ControlPlaneClientConfig clientConfig() {
    network::ControlPlaneClientConfig config;
    config.baseUrl = session::testing_support::kBase;
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "ru";
    config.loop = &loop;
    config.clock = clock;
    config.httpClientFactory = [h = service]() -> std::shared_ptr<base::net::http::HttpClient> {
      return std::make_shared<vpn::testing::SharedScriptClient>(h);
    };
    return config;
  }
  template <typename T>
  void runUntilDone(const base::async::Future<T>& f, std::chrono::milliseconds limit) {
    // Work the adapter hands to workers comes back before time moves on.
    loop.drain();
    for (auto spent = 0ms; !f.isDone() && spent < limit; spent += 50ms) {
      loop.advance(50ms);
      loop.drain();
    }
  }
  void letTimePass(std::chrono::milliseconds d) {
    loop.advance(d);
    loop.drain();
  }
};

// On the GLib loop: the real fake service over loopback HTTPS (its test CA handed to the
// client) and the real wall clock.
struct OwnedGlibContext {
  GMainContext* context = g_main_context_new();
  OwnedGlibContext() = default;
  OwnedGlibContext(const OwnedGlibContext&) = delete;
  OwnedGlibContext& operator=(const OwnedGlibContext&) = delete;
  ~OwnedGlibContext() { g_main_context_unref(context); }
};

template <>
struct PipelineRig<base::async::GlibEventLoop> {
  OwnedGlibContext context;
  base::async::GlibEventLoop loop{context.context};
  std::shared_ptr<base::time::SystemClock> clock = std::make_shared<base::time::SystemClock>();
  fakes::control_plane::FakeControlPlane controlPlane;

  PipelineRig() { fakes::control_plane::answerEveryEndpoint(controlPlane, 0); }
  network::ControlPlaneClientConfig clientConfig() {
    auto config = network::loopbackClientConfig(loop, controlPlane.caFile(),
                                                controlPlane.baseUrl(0), {}, 10s);
    config.clock = clock;
    return config;
  }
  template <typename T>
  void runUntilDone(const base::async::Future<T>& f, std::chrono::milliseconds limit) {
    loop.runUntil([&] { return f.isDone(); }, limit);
  }
  void letTimePass(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    loop.runUntil([&] { return std::chrono::steady_clock::now() >= until; }, d + 1s);
  }
};

template <typename Loop>
struct PipelineWorldOn : PipelineRig<Loop> {
  using PipelineRig<Loop>::loop;
  using PipelineRig<Loop>::clock;

  PipelineWorldOn() {
    clientcore::logging::Logger::setRootLevel(clientcore::logging::Level::all);
    listener = clientcore::logging::Logger::addRootListener(
        [this](const clientcore::logging::LogRecord& r) {
          records.push_back(r.message);
          if (std::getenv("PIPELINE_WORLD_LOG") != nullptr) std::cerr << r.message << "\n";
        });
    daemon.scriptSnapshots({model->current()});
  }
  ~PipelineWorldOn() {
    shutdown();
    clientcore::logging::Logger::removeRootListener(listener);
    clientcore::logging::Logger::setRootLevel(clientcore::logging::Level::info);
  }

  static std::string url(const char* path) { return session::testing_support::url(path); }

  // ---- one process ---------------------------------------------------------------------------

  // Starts a process over the persistent state: the service client, the repositories, the
  // bridge and the provider container (with `extra` overrides last, replacing the world's own),
  // and waits for the session and the controller's first state.
  vpn::VpnConnectionCoordinator& launch(std::vector<base::state::Override> extra = {}) {
    shutdown();
    client = std::make_shared<network::HttpControlPlaneClient>(this->clientConfig());
    session::SessionRepository::Dependencies deps;
    deps.client = client;
    deps.clock = clock;
    deps.vault = vault;
    deps.authority = authority;
    repository = session::SessionRepository::create(std::move(deps));
    if (signedIn && !sessionStored) {
      auto stored = settle(repository->_persistSession(
          session::testing_support::makeRecord("s1", "cdev_41b2"), repository->generation(),
          session::StoredAuthMethod::browserAuth));
      EXPECT_TRUE(stored.isDone() && !stored.error()) << "the session must be stored";
      sessionStored = true;
    }
    catalog = vpn::VpnCatalogRepository::create({client, vault, clock, repository});
    bridge = tunnel::createLinuxTunnelHostBridge(messenger, model, authority);

    clientcore::platform::BuildSettings build;
    build.apiBaseUrl = session::testing_support::kBase;
    build.channel = "direct";
    vpn::UtcClock utc = [c = clock] {
      return std::chrono::floor<std::chrono::microseconds>(c->now());
    };
    std::vector<base::state::Override> overrides = {
        clientcore::clientPlatformProvider.overrideWithValue(std::string("linux")),
        clientcore::bootstrap::appEnvironmentProvider.overrideWithValue(
            clientcore::platform::AppEnvironment::fromSettings(build)),
        clientcore::bootstrap::clockProvider.overrideWithValue(
            std::shared_ptr<const base::time::Clock>(clock)),
        clientcore::bootstrap::secureVaultProvider.overrideWithValue(
            std::shared_ptr<secure_storage::SecureVault>(vault)),
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        session::sessionRepositoryProvider.overrideWithValue(repository),
        clientcore::settings::settingsRepositoryProvider.overrideWithValue(
            std::make_shared<clientcore::settings::SettingsRepository>(vault)),
        vpn::vpnCatalogRepositoryProvider.overrideWithValue(catalog),
        clientcore::subscription::subscriptionRefreshSchedulerProvider.overrideWithValue(
            std::shared_ptr<clientcore::subscription::SubscriptionRefreshScheduler>(scheduler)),
        tunnel::tunnelHostBridgeProvider.overrideWithValue(
            std::shared_ptr<tunnel::TunnelHostBridge>(bridge)),
        tunnel::tunnelRuntimeCapabilitiesProvider.overrideWith([this](base::state::Ref&) {
          return base::async::Future<std::set<std::string>>::ready(capabilities);
        }),
        vpn::tunnelStateDiagnosticLogProvider.overrideWithValue(
            std::function<void(std::string_view)>([](std::string_view) {})),
        vpn::connectAdmissionClockProvider.overrideWithValue(utc),
        vpn::managedIngressFailoverClockProvider.overrideWithValue(utc),
        vpn::networkDiagnosisReporterProvider.overrideWithValue(
            std::shared_ptr<vpn::NetworkDiagnosisReporter>(reporter)),
        vpn::autoConnectSuppressionProvider.overrideWithValue(
            std::shared_ptr<vpn::AutoConnectSuppression>(autoConnect)),
        vpn::onboardingFirstConnectMarkProvider.overrideWithValue(
            std::shared_ptr<vpn::OnboardingFirstConnectMark>(autoConnect)),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
    settle(container->element(session::sessionControllerProvider).future());
    subscription = container->listen(
        vpn::tunnelControllerProvider,
        [this](const auto&, const base::state::AsyncValue<tunnel::TunnelSnapshot>& next) {
          if (const auto* v = next.valueOrNull(); v != nullptr && !next.isLoading()) {
            published.push_back(*v);
          }
        });
    settle(container->element(vpn::tunnelControllerProvider).future());
    coordinator = container->read(vpn::vpnConnectionCoordinatorProvider);
    return *coordinator;
  }

  // Ends the running process: its polls and timers run out, then the container goes.
  void shutdown() {
    if (!container) return;
    if constexpr (std::is_same_v<Loop, base::async::FakeEventLoop>) {
      loop.advance(std::chrono::minutes(5));
      loop.drain();
    } else {
      this->letTimePass(std::chrono::milliseconds(500));
    }
    subscription.close();
    coordinator.reset();
    container.reset();
    if constexpr (std::is_same_v<Loop, base::async::FakeEventLoop>) {
      loop.runUntilIdle();
    } else {
      client->close();
      this->letTimePass(std::chrono::milliseconds(500));
    }
  }

  vpn::HostTunnelController& controller() {
    auto& c = base::state::readNotifier(*container, vpn::tunnelControllerProvider);
    return dynamic_cast<vpn::HostTunnelController&>(c);
  }
  tunnel::TunnelSnapshot state() {
    return container->read(vpn::tunnelControllerProvider).requireValue();
  }

  // Runs the loop until f is done, at most for limit (virtual time under the fake loop).
  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> f,
                                std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    f.onComplete([] {});
    this->runUntilDone(f, limit);
    return f;
  }
  base::async::Future<void> connect(vpn::VpnConnectionCoordinator::ConnectArgs args = {},
                                    std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    return settle(coordinator->connect(std::move(args)), limit);
  }

  // ---- the scripted service (fake loop only) --------------------------------------------------

  // The service's next answer to the runtime session request (bundles are no longer issued on
  // demand): the test data bundle issued now for that server.
  void answerBundle(const std::string& testdata, const std::string& serverId,
                    const std::string& countryCode) {
    this->service->issueBundles = false;
    this->http->enqueue(url("/client/vpn/session"),
                        base::net::http::testing::ScriptedAnswer::json(
                            200, fakes::control_plane::sessionAnswer(signedRuntimeBundle(
                                     testdata, serverId, countryCode, clock->now()))));
  }
  // From now on the service cannot be reached at all.
  void serviceUnreachable() {
    this->service->issueBundles = false;
    auto down = base::net::http::testing::ScriptedAnswer::preSendFailure(
        std::make_exception_ptr(base::net::http::SocketException("network is down", true)));
    for (const char* path : {"/client/vpn/session", "/client/vpn/catalog", "/client/me",
                             "/client/auth/refresh", "/client/updates/linux/stable"}) {
      this->http->setDefault(url(path), down);
    }
  }
  std::vector<base::net::http::testing::RecordedRequest> serviceRequests(const char* path) const {
    std::vector<base::net::http::testing::RecordedRequest> out;
    for (const auto& r : this->http->requests()) {
      if (r.url == url(path)) out.push_back(r);
    }
    return out;
  }
  std::vector<Json> sessionRequestBodies() const {
    std::vector<Json> out;
    for (const auto& r : serviceRequests("/client/vpn/session")) {
      out.push_back(Json::parse(r.body.value_or("null")));
    }
    return out;
  }

  // ---- the daemon ----------------------------------------------------------------------------

  std::vector<Json> handoffs() const {
    std::vector<Json> out;
    for (const auto& r : daemon.requests()) {
      if (r.method == "connect") out.push_back(Json::parse(r.parameter.value_or("null")));
    }
    return out;
  }
  // The server of each handoff's bundle, in order.
  std::vector<std::string> startedServers() const {
    std::vector<std::string> out;
    for (const auto& h : handoffs()) {
      const Json bundle = Json::parse(h["runtime_bundle_json"].template get<std::string>());
      out.push_back(bundle["server"]["server_id"].template get<std::string>());
    }
    return out;
  }
  size_t daemonCalls(const std::string& method) const {
    size_t n = 0;
    for (const auto& r : daemon.requests()) n += r.method == method ? 1 : 0;
    return n;
  }

  // ---- what the client showed ----------------------------------------------------------------

  std::vector<std::string> traceSources() {
    std::vector<std::string> out;
    for (const auto& e : controller().stateTraceStatus().events) out.push_back(e["source"]);
    return out;
  }
  // Published phases with repeats folded.
  std::vector<tunnel::TunnelPhase> publishedPhases(size_t from = 0) const {
    std::vector<tunnel::TunnelPhase> out;
    for (size_t i = from; i < published.size(); ++i) {
      if (out.empty() || out.back() != published[i].phase) out.push_back(published[i].phase);
    }
    return out;
  }
  bool logged(const std::string& part) const {
    for (const auto& r : records) {
      if (r.find(part) != std::string::npos) return true;
    }
    for (const auto& p : prints) {
      if (p.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Persistent across launches.
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  tunnel::testing::TempDir authorityDir;
  std::shared_ptr<tunnel::NativeReconnectAuthority> authority =
      std::make_shared<tunnel::NativeReconnectAuthority>(
          [dir = authorityDir.path()] { return base::async::Future<std::string>::ready(dir); },
          [](std::optional<std::string>, bool) { return base::async::Future<void>::ready(); }, true,
          true);
  FakeDaemon daemon;
  std::shared_ptr<DaemonModel> model =
      std::make_shared<DaemonModel>(daemon, [c = clock] { return c->now(); });
  tunnel::testing::SilentMessenger messenger;
  std::shared_ptr<vpn::testing::ScriptedSubscriptionScheduler> scheduler =
      std::make_shared<vpn::testing::ScriptedSubscriptionScheduler>();
  std::shared_ptr<vpn::testing::RecordingReporter> reporter =
      std::make_shared<vpn::testing::RecordingReporter>();
  std::shared_ptr<vpn::testing::RecordingAutoConnect> autoConnect =
      std::make_shared<vpn::testing::RecordingAutoConnect>();
  std::set<std::string> capabilities;
  // Without it, no session is stored and the client is signed out.
  bool signedIn = true;
  bool sessionStored = false;

  // One process.
  std::shared_ptr<network::HttpControlPlaneClient> client;
  std::shared_ptr<session::SessionRepository> repository;
  std::shared_ptr<vpn::VpnCatalogRepository> catalog;
  std::shared_ptr<tunnel::HostChannelTunnelBridge> bridge;
  std::unique_ptr<base::state::ProviderContainer> container;
  base::state::ProviderSubscription subscription;
  std::shared_ptr<vpn::VpnConnectionCoordinator> coordinator;

  std::vector<tunnel::TunnelSnapshot> published;
  std::vector<std::string> records;
  std::vector<std::string> prints;
  clientcore::platform::ScopedConsolePrintSink printSink{
      [this](std::string_view line) { prints.emplace_back(line); }};
  uint64_t listener = 0;
};

// Under the fake loop with the scripted service (unit).
using PipelineWorld = PipelineWorldOn<base::async::FakeEventLoop>;
// On the GLib loop against the fake service over loopback HTTPS (integration).
using LoopbackPipelineWorld = PipelineWorldOn<base::async::GlibEventLoop>;

}  // namespace vantorell_tests::pipeline
