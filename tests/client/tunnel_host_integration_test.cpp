// The Linux tunnel bridge against the real vantorell-tunneld: the runner's channel code on the
// host side of an engine messenger link, the daemon adapter and bridge on the app side, all on
// the GLib loop. Root only, in private mount and network namespaces with an empty /run, so the
// daemon's default socket is the test's; stand-ins for the system tools come first on PATH.
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/async/glib_event_loop.h"
#include "base/crypto/crypto.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "engine/binary_messenger.h"
#include "runner/linux_tunnel_control_api.h"
#include "tests/daemon/daemon_harness.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace {

namespace fs = std::filesystem;
using base::async::Future;
using base::json::Json;
using clientcore::tunnel::HostCallError;
using clientcore::tunnel::TunnelPhase;
using clientcore::tunnel::TunnelSnapshot;
using namespace std::chrono_literals;

// The runner's channels are registered without a socket path, so the real daemon and the scripted
// one must both listen exactly here.
constexpr char kSocket[] = "/run/vantorell/tunneld.sock";

// Gives each test its own temporary directory, daemon process, messenger link and bridge. A test
// calls the bridge, turns the loop through settle or failure, and reads what the snapshot stream
// delivered from published_.
class TunnelHostIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp and leaves out the test body, but gtest still calls TearDown,
    // which therefore checks the bridge, the directory and the user id before using them.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the daemon and its namespaces";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/tunnel-host-it-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/bin");
    // Every system tool the daemon may run records its arguments and succeeds; listing the
    // firewall shows no table.
    for (const char* tool :
         {"nft", "ip", "resolvectl", "loginctl", "wg", "wg-quick", "awg", "awg-quick"}) {
      std::string path = root_ + "/bin/" + tool;
      // The temporary stream closes at the end of the statement, so the script is complete before
      // anything can run it. The final exit 0 matters: for arguments other than "-j list tables"
      // the bracket test gives status 1, which would otherwise become the tool's result.
      std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >> \"" << root_ << "/tools.log\"\n"
                          << "[ \"$*\" = \"-j list tables\" ] && echo '{\"nftables\":[]}'\n"
                          << "exit 0\n";
      fs::permissions(path, fs::perms(0755));
    }
    const char* path = std::getenv("PATH");
    daemon_.start({{"VANTORELL_TUNNELD_STATE_DIR", root_ + "/state"},
                   {"VANTORELL_TUNNELD_GROUP", "root"},
                   {"VANTORELL_TUNNELD_ALLOWED_UID", ""},
                   {"PATH", root_ + "/bin:" + (path ? path : "/usr/bin:/bin")}},
                  root_ + "/stderr");
    // Waits at most 500 times 10 ms, about 5 s, for the socket file to appear. If it never does,
    // the assertion below prints the daemon's stderr.
    for (int i = 0; i < 500 && !fs::exists(kSocket); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(kSocket)) << tunneld::testing::slurp(root_ + "/stderr");

    // The host side is registered before the app side is built, so a message from the bridge finds
    // its handler in place.
    vantorell_linux_register_tunnel_channels(&link_.host());
    // The binding callback reads channel_ through this when it is called, not when it is created.
    // That is why the authority can be built before the channel is assigned, provided no binding
    // is published in between.
    authority_ = std::make_shared<clientcore::tunnel::NativeReconnectAuthority>(
        [dir = root_ + "/authority"] { return Future<std::string>::ready(dir); },
        [this](std::optional<std::string> binding, bool ack) {
          return clientcore::tunnel::publishLinuxNativeSessionBinding(*channel_, std::move(binding),
                                                                      ack);
        },
        true, true);
    // One channel serves both the bridge's calls and the authority's binding messages.
    channel_ = std::make_shared<clientcore::tunnel::EngineDaemonChannel>(link_.app());
    bridge_ = clientcore::tunnel::createLinuxTunnelHostBridge(link_.app(), channel_, authority_);
    subscription_ =
        bridge_->snapshots().listen([this](const TunnelSnapshot& s) { published_.push_back(s); });
  }

  void TearDown() override {
    // The bridge goes first, while link, loop and daemon still exist. The directory goes last
    // because the running daemon keeps its state, its stderr and the tool log there.
    if (bridge_) bridge_->dispose();
    subscription_.cancel();
    if (::geteuid() == 0) daemon_.stop();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Turns the GLib loop until the future is done (the runner answers from its workers through
  // the main loop), up to a deadline.
  template <typename T>
  Future<T> settle(Future<T> future) {
    future.onComplete([] {});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!future.isDone() && std::chrono::steady_clock::now() < deadline) {
      // A blocking turn sleeps until a source is ready, so waiting for the workers does not spin.
      g_main_context_iteration(nullptr, TRUE);
    }
    // An ASSERT cannot be used in a function that returns a value, so after a timeout the test
    // goes on with a pending future and this recorded failure.
    EXPECT_TRUE(future.isDone());
    // Deliver what the streams still hold.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return future;
  }
  // For calls that are expected to be refused: waits as settle does, then takes the HostCallError
  // out of the finished future.
  template <typename T>
  HostCallError failure(Future<T> future) {
    return clientcore::tunnel::testing::hostCallErrorOf(settle(future));
  }

  // Declared first and so destroyed last: the daemon handle, link, channel and bridge below are
  // torn down while the loop still exists.
  base::async::GlibEventLoop loop_;
  std::string root_;
  tunneld::testing::Daemon daemon_;
  engine::MessengerLink link_;
  std::shared_ptr<clientcore::tunnel::EngineDaemonChannel> channel_;
  std::shared_ptr<clientcore::tunnel::NativeReconnectAuthority> authority_;
  std::shared_ptr<clientcore::tunnel::HostChannelTunnelBridge> bridge_;
  base::async::Subscription<TunnelSnapshot> subscription_;
  // Destroyed before subscription_, whose callback appends to it; the cancel in TearDown ends
  // those appends beforehand.
  std::vector<TunnelSnapshot> published_;
};

TEST_F(TunnelHostIntegrationTest, IdleDaemonAnswersEveryCall) {
  TunnelSnapshot idle = settle(bridge_->getSnapshot()).value();
  EXPECT_EQ(idle.phase, TunnelPhase::idle);
  EXPECT_EQ(idle.killSwitchCapability, "desktop");
  // getSnapshot also publishes what it returns, and the drain at the end of settle delivers it.
  // The check must stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(published_.empty());
  EXPECT_EQ(published_.back(), idle);

  Json diagnostics = Json::parse(settle(bridge_->exportDiagnostics()).value());
  EXPECT_EQ(diagnostics["daemon"], "vantorell-tunneld");
  EXPECT_EQ(diagnostics["platform"], "linux");

  std::string key = settle(bridge_->getOrCreateAwgClientPublicKey()).value();
  // Base64 turns 32 bytes into 11 groups of 4 characters, the last one padded, which makes 44.
  EXPECT_EQ(key.size(), 44u);
  auto keyBytes = base::crypto::base64Decode(key);
  ASSERT_TRUE(keyBytes.ok()) << key;
  EXPECT_EQ(keyBytes->size(), 32u);

  EXPECT_FALSE(settle(bridge_->setKillSwitchEnabled(false)).hasError());
  EXPECT_FALSE(settle(bridge_->disconnect()).hasError());
  EXPECT_TRUE(settle(bridge_->prepareForFailover()).value());
  EXPECT_FALSE(settle(bridge_->forgetResumableRuntimeProfile()).hasError());
  EXPECT_EQ(published_.back().phase, TunnelPhase::idle);
}

// The tunnel controller over the same bridge: the host's first state, a refresh, a disconnect
// that has nothing to stop (no daemon call), a forced one and a failover preparation.
TEST_F(TunnelHostIntegrationTest, ControllerMirrorsTheDaemon) {
  using clientcore::vpn::HostTunnelController;
  using clientcore::vpn::tunnelControllerProvider;
  // Declared before the container because the log callback holds a reference to it and may be
  // called for as long as the container lives.
  std::vector<std::string> stateLines;
  base::state::ProviderContainer container({
      clientcore::tunnel::tunnelHostBridgeProvider.overrideWithValue(
          std::shared_ptr<clientcore::tunnel::TunnelHostBridge>(bridge_)),
      clientcore::vpn::tunnelStateDiagnosticLogProvider.overrideWithValue(
          [&stateLines](std::string_view line) { stateLines.emplace_back(line); }),
  });
  TunnelSnapshot first =
      settle(base::state::readFuture(container, tunnelControllerProvider)).value();
  EXPECT_EQ(first.phase, TunnelPhase::idle);
  EXPECT_EQ(first.killSwitchCapability, "desktop");
  // A cast to a reference throws std::bad_cast if the provider built another controller, so the
  // test fails here and not on a later call.
  auto& controller = dynamic_cast<HostTunnelController&>(
      base::state::readNotifier(container, tunnelControllerProvider));
  ASSERT_EQ(stateLines.size(), 1u);
  EXPECT_EQ(stateLines[0],
            "[TUNNEL-STATE] seq=1 source=initial_host_snapshot previous=none phase=idle "
            "server=none protocol=none routing=none error=none");

  TunnelSnapshot refreshed =
      settle(controller.refreshHostSnapshot("diagnostics_local_repair", true)).value();
  EXPECT_EQ(refreshed, first);

  // The bridge's command generation moves with every disconnect or failover preparation sent.
  const uint64_t before = bridge_->commandGeneration();
  EXPECT_FALSE(settle(controller.disconnect(false)).hasError());
  EXPECT_EQ(bridge_->commandGeneration(), before) << "idle without kill switch: no daemon call";
  EXPECT_FALSE(settle(controller.disconnect(true)).hasError());
  EXPECT_EQ(bridge_->commandGeneration(), before + 1);
  EXPECT_TRUE(settle(controller.prepareForFailover()).value());
  EXPECT_EQ(bridge_->commandGeneration(), before + 2);
  EXPECT_EQ(container.read(tunnelControllerProvider).requireValue().phase, TunnelPhase::idle)
      << "preparing an idle host publishes nothing";
  EXPECT_FALSE(controller.statsPolling());
}

TEST_F(TunnelHostIntegrationTest, RefusedConnectKeepsTheSnapshotAndPublishesIt) {
  TunnelSnapshot before = settle(bridge_->getSnapshot()).value();
  // Counted after getSnapshot has published its own result, so a larger count below can come only
  // from the refused connect.
  size_t seen = published_.size();
  // The outer schema is the handoff's real one and only the nested text is wrong, which places the
  // refusal at the bundle and not at the envelope.
  Json handoff = {{"schema", "vantorell.host-runtime-handoff.v1"},
                  {"runtime_bundle_json", R"({"schema":"not-a-bundle"})"}};
  HostCallError e = failure(bridge_->connect(handoff.dump()));
  EXPECT_EQ(e.code(), "invalid_runtime_bundle");
  ASSERT_GT(published_.size(), seen);
  EXPECT_EQ(published_.back(), before);
}

TEST_F(TunnelHostIntegrationTest, PrivateConnectNeedsTheDaemonsBinding) {
  // A private WireGuard profile as the private-servers feature hands it over (an address as the
  // endpoint, so no name needs resolving inside the test's network namespace).
  const std::string envelope =
      R"({"schema":"vantorell.private-profile.v1",)"
      R"("profile_id":"5d0f3c1e-8a4b-4c2d-9e7f-0a1b2c3d4e5f",)"
      R"("name":"Home server","session_id":"sess_home.1",)"
      R"("protocol":"wireguard","endpoint":{"host":"203.0.113.5","port":51820},)"
      R"("config":{"private_key":"mqVdBrsZ5Du2+sNQAlmxZy745IrbEzbkikAkoXKua58=",)"
      R"("public_key":"OGuzHWqpttRqvhKJFv8FOq5zaBJwy+JGkDmL4nYLgE8=",)"
      R"("addresses":["10.8.0.2/32"],"allowed_ips":["10.8.0.0/24"],)"
      R"("persistent_keepalive":25,"dns":["10.8.0.1"]}})";
  EXPECT_EQ(failure(bridge_->connect(envelope)).code(), "native_session_invalid")
      << "no binding authorized: refused before sending";

  // The order matters: authorize gives the authority a session, and prepareNativeConnection then
  // sends its binding to the daemon through the callback from SetUp.
  ASSERT_TRUE(settle(authority_->authorize("session-1", false)).value());
  auto prepared = settle(authority_->prepareNativeConnection(true));
  ASSERT_FALSE(prepared.hasError()) << "the daemon acknowledges the binding";
  ASSERT_TRUE(prepared.value().has_value());

  // With the binding the daemon looks at the profile itself; whatever it makes of this one,
  // the refusal is not about the binding.
  auto connecting = settle(bridge_->connect(envelope));
  if (connecting.hasError()) {
    try {
      // value() rethrows the stored error, which is how its code is reached. An exception of
      // another type passes this handler and fails the test.
      connecting.value();
    } catch (const HostCallError& e) {
      // Puts the code in the test report, so the daemon's reason stays visible without the test
      // depending on it.
      RecordProperty("private_connect_refusal", e.code());
      EXPECT_NE(e.code(), "native_session_invalid");
      EXPECT_NE(e.code(), "native_session_binding_invalid");
    }
  }
  // The connect may have succeeded, so the tunnel is taken down before the daemon is stopped. The
  // outcome is not checked.
  settle(bridge_->disconnect());
}

TEST_F(TunnelHostIntegrationTest, StoppedDaemonIsUnavailable) {
  // Only the daemon goes away; the runner's channels and the bridge stay up, so the error below is
  // the runner's answer to a socket nobody serves.
  ASSERT_EQ(daemon_.stop(), 0);
  HostCallError e = failure(bridge_->getSnapshot());
  EXPECT_EQ(e.code(), "DAEMON_UNAVAILABLE");
  EXPECT_EQ(e.message(), "daemon_unavailable");
  // Sign-out does not wait for an unreachable daemon.
  EXPECT_FALSE(settle(authority_->retire()).hasError());
}

// The scripted daemon behind the same socket: what the runner makes of replies the real daemon
// never sends.
TEST(TunnelHostSocketTest, EmptyAndTruncatedRepliesThroughTheRunner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the private /run";
  base::async::GlibEventLoop loop;
  // Binding a Unix socket needs its directory to exist; create_directories also accepts one left
  // by an earlier test.
  fs::create_directories("/run/vantorell");
  fakes::daemon::FakeDaemon daemon;
  fakes::daemon::FakeDaemonSocket socket(daemon, kSocket);
  ASSERT_TRUE(socket.listening());
  engine::MessengerLink link;
  vantorell_linux_register_tunnel_channels(&link.host());
  auto bridge = clientcore::tunnel::createLinuxTunnelHostBridge(
      link.app(), std::make_shared<clientcore::tunnel::EngineDaemonChannel>(link.app()),
      clientcore::tunnel::NativeReconnectAuthority::instance());
  // Waits like the fixture's settle but without the final drain, as this test collects no
  // snapshots.
  auto settle = [](auto future) {
    future.onComplete([] {});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!future.isDone() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    EXPECT_TRUE(future.isDone());
    return future;
  };
  using FakeDaemon = fakes::daemon::FakeDaemon;

  // A connection that yields no bytes is reported with the same code and message as a daemon that
  // is not running.
  daemon.queue("disconnect", FakeDaemon::raw(""));
  HostCallError empty = clientcore::tunnel::testing::hostCallErrorOf(settle(bridge->disconnect()));
  EXPECT_EQ(empty.code(), "DAEMON_UNAVAILABLE");
  EXPECT_EQ(empty.message(), "daemon_unavailable");

  // The text breaks off inside the word true. Some bytes did arrive, so the error is about the
  // JSON and not about reachability.
  daemon.queue("disconnect", FakeDaemon::raw(R"({"ok":tru)"));
  EXPECT_EQ(clientcore::tunnel::testing::hostCallErrorOf(settle(bridge->disconnect())).code(),
            "DAEMON_INVALID_JSON");

  // A good reply after two bad ones shows that neither failure leaves the channel unusable.
  daemon.queue("setKillSwitchEnabled", FakeDaemon::line(R"({"ok":true})"));
  EXPECT_FALSE(settle(bridge->setKillSwitchEnabled(true)).hasError());
  // Two disconnects and one kill switch call make exactly three, so the failed calls were not sent
  // again.
  ASSERT_EQ(daemon.requests().size(), 3u);
  EXPECT_EQ(daemon.requests()[2].method, "setKillSwitchEnabled");
  EXPECT_EQ(daemon.requests()[2].parameter, "true");
  EXPECT_EQ(daemon.requests()[0].parameter, "") << "no argument travels as the empty text";
  bridge->dispose();
}

}  // namespace

int main(int argc, char** argv) {
  // unshare moves the calling thread, and threads and children made later inherit the new
  // namespace, so this comes before gtest and before a daemon starts. Other users lack the
  // privilege and go on to tests that skip themselves.
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) != 0) {
    std::perror("network namespace");
    return 1;
  }
  // Must come before the first test, because the socket's directory is created under /run.
  tunneld::testing::isolateRunDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
