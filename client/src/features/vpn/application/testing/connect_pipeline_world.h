/*
 * Lets a test run a connect from the controller down to the daemon and look at both ends. The
 * constructor wires the client, session repository, catalog and bridge over one clock, vault and
 * authority; start() then stores the session, builds the container around them and listens to the
 * controller. A test sets signedIn, storedRecord and extra before start(), scripts the service's
 * answers, calls connect(), and reads sessionRequests(), handoffs(), published or the log records.
 * Virtual time moves only when the loop is advanced, which settle() does while it waits.
 */
#pragma once

// The real tunnel controller's connect pipeline on the fake loop: the Linux host bridge over the
// in-process fake daemon, the real control-plane client over a scripted HTTP client, the real
// session repository, catalog and settings over an in-memory vault, a scripted subscription
// scheduler and a fixed authenticated session, with a wall clock that follows the loop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/logging.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/session_test_support.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/updates/application/testing/scripted_update_requirement.h"
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"
#include "client/src/features/vpn/data/routing_asset_repository.h"
#include "client/src/features/vpn/data/vpn_catalog_test_support.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace clientcore::vpn::testing {

using namespace std::chrono_literals;

// Inside the validity of the runtime test bundles (issued 09:00, refresh due 11:00, expiry 12:00).
inline const std::chrono::system_clock::time_point kConnectWorldStart =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 10h;

// A runtime bundle of the runtime model's test data, as text.
inline std::string runtimeTestBundle(const std::string& name) {
  std::ifstream in(std::string(RUNTIME_TESTDATA_DIR) + "/" + name + ".json");
  std::stringstream text;
  text << in.rdbuf();
  // Parsing and dumping drops the file's layout and gives text that answerBundle() can place in
  // its body unchanged.
  return base::json::Json::parse(text.str()).dump();
}

// One client over a shared script, as the factory makes them: closing it (the control-plane
// client closes each auxiliary client it made) leaves the script serving the clients made after.
class SharedScriptClient final : public base::net::http::HttpClient {
 public:
  explicit SharedScriptClient(std::shared_ptr<base::net::http::HttpClient> script)
      : script_(std::move(script)) {}
  void setConnectTimeout(std::chrono::milliseconds timeout) override {
    // Timeout and proxy reach the shared script and so apply to every client made over it; only
    // the closed flag belongs to one client.
    script_->setConnectTimeout(timeout);
  }
  void setProxy(std::string proxy) override { script_->setProxy(std::move(proxy)); }
  std::shared_ptr<base::net::http::HttpExchange> send(
      base::net::http::HttpRequest request) override {
    return script_->send(std::move(request));
  }
  // Only sets the flag: the argument is ignored, the script is not told, and send() keeps
  // forwarding.
  void close(bool) override { closed_ = true; }
  bool isClosed() const override { return closed_; }

 private:
  std::shared_ptr<base::net::http::HttpClient> script_;
  bool closed_ = false;
};

struct ConnectWorld {
  ConnectWorld() {
    // The level and the listener are set before anything else is built, so records made during
    // construction are captured too. Both belong to the process-wide logger: two worlds alive at
    // once would collect each other's records, and the first to end would put the level back to
    // info for both.
    logging::Logger::setRootLevel(logging::Level::all);
    listener = logging::Logger::addRootListener([this](const logging::LogRecord& r) {
      records.push_back(r);
      // Any value of the variable, even an empty one, echoes the log to standard error.
      if (std::getenv("CONNECT_WORLD_LOG") != nullptr) std::cerr << r.message << "\n";
    });
    network::ControlPlaneClientConfig config;
    config.baseUrl = session::testing_support::kBase;
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "ru";
    config.loop = &loop;
    config.clock = clock;
    config.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      return std::make_shared<SharedScriptClient>(http);
    };
    // Built before the repository and the catalog, which both take it, so session and catalog
    // requests go through the same client and script.
    client = std::make_shared<network::HttpControlPlaneClient>(config);
    session::SessionRepository::Dependencies deps;
    deps.client = client;
    deps.clock = clock;
    deps.vault = vault;
    // The bridge below gets this same authority object, so the session side and the host side do
    // not work from separate state.
    deps.authority = authority;
    repository = session::SessionRepository::create(std::move(deps));
    catalog = VpnCatalogRepository::create({client, vault, clock, repository});
    bridge = tunnel::createLinuxTunnelHostBridge(messenger, daemon.channel(), authority);
    // Connect is accepted, but the scripted snapshot stays idle. A test that needs a connected
    // host must script further snapshots itself.
    daemon.setDefault("connect", fakes::daemon::FakeDaemon::json({{"ok", true}}));
    daemon.setDefault("disconnect", fakes::daemon::FakeDaemon::json({{"ok", true}}));
    daemon.scriptSnapshots({base::json::Json{{"phase", "idle"}}});
    http->setDefault(session::testing_support::url("/client/me"),
                     base::net::http::testing::ScriptedAnswer::json(
                         200, R"({"account":{"user_id":"u-1","email":"a@b.c"},)"
                              R"("subscription":{"status":"ACTIVE","plan_code":"pro",)"
                              R"("can_connect":true},"session":{"client_device_id":"d1"},)"
                              R"("devices":[]})"));
    // The only server listed is the one connect() asks for by default, so a test that passes
    // another name asks for a server outside this catalog.
    http->setDefault(session::testing_support::url("/client/vpn/catalog"),
                     base::net::http::testing::ScriptedAnswer::json(
                         200, testing_support::catalogBody(
                                  {testing_support::catalogServerJson("de-fra-01", "DE")})));
  }
  ~ConnectWorld() {
    // Lets pending waits and timers run out while the container and the objects they use still
    // exist.
    loop.advance(std::chrono::minutes(5));
    // Work handed to workers (the reconnect authority's files) comes back before the end.
    loop.drain();
    // Disposing the container can hand out more work, so the loop is drained once more afterwards,
    // while the other members are still alive.
    container.reset();
    loop.drain();
    // The listener captures this world and must go before it does. Removing it after the container
    // keeps the records of the teardown as well.
    logging::Logger::removeRootListener(listener);
    logging::Logger::setRootLevel(logging::Level::info);
  }

  static platform::AppEnvironment environment() {
    platform::BuildSettings settings;
    settings.webBaseUrl = "https://vantorell.app";
    // The same base as the client's config and the scripted addresses, so requests built from the
    // environment can meet their scripted answers.
    settings.apiBaseUrl = session::testing_support::kBase;
    return platform::AppEnvironment::fromSettings(settings);
  }

  HostTunnelController& start() {
    // The session is stored before the container exists, so the session controller finds it when
    // it is first built below. A failed store marks the test as failed, but start() still carries
    // on.
    if (signedIn) {
      auto stored = settle(repository->_persistSession(storedRecord, repository->generation(),
                                                       session::StoredAuthMethod::browserAuth));
      EXPECT_TRUE(stored.isDone() && !stored.error());
    }
    std::vector<base::state::Override> overrides = {
        clientPlatformProvider.overrideWithValue(std::string("linux")),
        bootstrap::appEnvironmentProvider.overrideWithValue(environment()),
        // No update is required unless a test says otherwise (its own override comes later).
        updates::testing::scriptedUpdateRequirement(),
        bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(clock)),
        bootstrap::secureVaultProvider.overrideWithValue(
            std::shared_ptr<secure_storage::SecureVault>(vault)),
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        session::sessionRepositoryProvider.overrideWithValue(repository),
        settings::settingsRepositoryProvider.overrideWithValue(
            std::make_shared<settings::SettingsRepository>(vault)),
        vpnCatalogRepositoryProvider.overrideWithValue(catalog),
        subscription::subscriptionRefreshSchedulerProvider.overrideWithValue(
            std::shared_ptr<subscription::SubscriptionRefreshScheduler>(scheduler)),
        tunnel::tunnelHostBridgeProvider.overrideWithValue(
            std::shared_ptr<tunnel::TunnelHostBridge>(bridge)),
        tunnel::tunnelRuntimeCapabilitiesProvider.overrideWith([this](base::state::Ref&) {
          // The set is read when the provider runs, so fill capabilities before that. Left alone
          // it is empty.
          return base::async::Future<std::set<std::string>>::ready(capabilities);
        }),
        tunnelStateDiagnosticLogProvider.overrideWithValue(
            std::function<void(std::string_view)>([](std::string_view) {})),
        routingAssetRepositoryProvider.overrideWith(
            [this](base::state::Ref& ref) { return routingAssets(ref); }),
    };
    // Appended last, so a test's override replaces the world's own for the same provider.
    overrides.insert(overrides.end(), extra.begin(), extra.end());
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
    // The session is waited for before the listener below first builds the tunnel controller, so
    // that the controller does not start against a session that is still loading.
    settle(container->element(session::sessionControllerProvider).future());
    subscription = container->listen(
        tunnelControllerProvider,
        [this](const auto&, const base::state::AsyncValue<tunnel::TunnelSnapshot>& next) {
          // A loading state can still carry the previous value. Skipping those, and states without
          // a value, keeps such repeats out of published.
          if (const auto* v = next.valueOrNull(); v != nullptr && !next.isLoading()) {
            published.push_back(*v);
          }
        });
    loop.runUntilIdle();
    return controller();
  }

  // The real routing-asset repository over the scripted service and a temporary cache root.
  std::shared_ptr<RoutingAssetRepository> routingAssets(base::state::Ref& ref) {
    RoutingAssetRepository::Options options;
    options.clock = clock;
    // The path is copied into the closure, so the closure does not depend on the world's address.
    options.baseDirectory = [dir = assetDir.path()] { return dir + "/routing-assets"; };
    options.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      return std::make_shared<SharedScriptClient>(http);
    };
    auto repository = RoutingAssetRepository::create(std::move(options));
    // The closure shares ownership, so the repository lives at least until the provider is
    // disposed, and is shut down then.
    ref.onDispose([repository] { repository->dispose(); });
    return repository;
  }

  HostTunnelController& controller() {
    auto& c = base::state::readNotifier(*container, tunnelControllerProvider);
    // Throws std::bad_cast if an extra override put another kind of controller in place.
    return dynamic_cast<HostTunnelController&>(c);
  }
  tunnel::TunnelSnapshot state() {
    return container->read(tunnelControllerProvider).requireValue();
  }

  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> f,
                                std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    f.onComplete([] {});
    // The host adapter hands work to workers: their results come back before time moves on.
    loop.drain();
    // Gives up at the limit without failing the test: two minutes is 2,400 steps of 50 ms, after
    // which the unfinished future is returned. Callers must check isDone() before they rely on a
    // result.
    for (auto spent = 0ms; !f.isDone() && spent < limit; spent += 50ms) {
      loop.advance(50ms);
      // Each step can hand new work to workers, so their results are collected before the next
      // step moves the clock.
      loop.drain();
    }
    return f;
  }
  base::async::Future<void> connect(const std::string& server = "de-fra-01",
                                    const std::string& protocol = "xray.reality",
                                    runtime::RoutingMode mode = runtime::RoutingMode::fullTunnel,
                                    bool allowWhileActive = false,
                                    TunnelConnectOptions options = {}) {
    // allowWhileActive fills both the first and the fifth argument, so a test that needs them to
    // differ must call the controller directly.
    return settle(controller().connect(allowWhileActive, protocol, mode, server, allowWhileActive,
                                       std::move(options)));
  }

  // The service's next answer to the runtime session request.
  void answerBundle(const std::string& bundle) {
    // The bundle is inserted as raw JSON, not as a quoted string, so it must be valid JSON text
    // such as runtimeTestBundle() returns.
    http->enqueue(
        session::testing_support::url("/client/vpn/session"),
        base::net::http::testing::ScriptedAnswer::json(200, "{\"bundle\":" + bundle + "}"));
  }
  // Every further answer to the runtime session request (the client retries some failures).
  void answerSession(int status, const std::string& body) {
    http->setDefault(session::testing_support::url("/client/vpn/session"),
                     base::net::http::testing::ScriptedAnswer::json(status, body));
  }
  std::vector<base::json::Json> sessionRequests() const {
    std::vector<base::json::Json> out;
    for (const auto& r : http->requests()) {
      if (r.url == session::testing_support::url("/client/vpn/session")) {
        // A request without a body is kept as JSON null, so the list has one entry for each
        // session request, in order.
        out.push_back(base::json::Json::parse(r.body.value_or("null")));
      }
    }
    return out;
  }
  std::vector<std::string> handoffs() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) {
      // A connect without a parameter still adds an empty string, so the size of the list is the
      // number of connect calls the daemon received.
      if (r.method == "connect") out.push_back(r.parameter.value_or(""));
    }
    return out;
  }
  std::vector<std::string> traceSources() {
    std::vector<std::string> out;
    // Reads the trace of the live controller, so it needs start() first and keeps the order of the
    // trace's events.
    for (const auto& e : controller().stateTraceStatus().events) out.push_back(e["source"]);
    return out;
  }
  std::vector<std::string> logged(logging::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      // Matches this level exactly; more severe records are not included.
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  // Searches records of every level, from the world's construction on. The match is on a part of
  // the message and respects case.
  bool loggedContaining(const std::string& part) const {
    for (const auto& r : records) {
      if (r.message.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Declared first because the clock and the scripted HTTP client are built from it in their
  // initialisers; it is therefore also destroyed last.
  base::async::FakeEventLoop loop;
  // Starts at 10:00 and moves with the loop: advancing one hour reaches the test bundles' refresh
  // time of 11:00, and two hours their expiry at 12:00.
  std::shared_ptr<base::async::LoopDrivenClock> clock =
      std::make_shared<base::async::LoopDrivenClock>(loop, kConnectWorldStart);
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http =
      std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<network::HttpControlPlaneClient> client;
  // A real authority over a temporary directory, so private handoffs carry a session binding.
  tunnel::testing::TempDir authorityDir;
  std::shared_ptr<tunnel::NativeReconnectAuthority> authority =
      std::make_shared<tunnel::NativeReconnectAuthority>(
          [dir = authorityDir.path()] { return base::async::Future<std::string>::ready(dir); },
          [](std::optional<std::string>, bool) { return base::async::Future<void>::ready(); }, true,
          true);
  // Each world has its own cache root, so assets cached by one test are not found by the next.
  tunnel::testing::TempDir assetDir;
  std::shared_ptr<session::SessionRepository> repository;
  std::shared_ptr<VpnCatalogRepository> catalog;
  // Without it, no session is stored and the client is signed out.
  bool signedIn = true;
  // The session stored when signed in.
  session::SessionRecord storedRecord = session::testing_support::makeRecord();
  std::shared_ptr<ScriptedSubscriptionScheduler> scheduler =
      std::make_shared<ScriptedSubscriptionScheduler>();
  std::set<std::string> capabilities;
  fakes::daemon::FakeDaemon daemon;
  tunnel::testing::SilentMessenger messenger;
  std::shared_ptr<tunnel::HostChannelTunnelBridge> bridge;
  std::vector<base::state::Override> extra;
  // Null until start(), so controller(), state(), connect() and traceSources() may only be called
  // after it.
  std::unique_ptr<base::state::ProviderContainer> container;
  base::state::ProviderSubscription subscription;
  std::vector<tunnel::TunnelSnapshot> published;
  std::vector<logging::LogRecord> records;
  uint64_t listener = 0;
};

}  // namespace clientcore::vpn::testing
