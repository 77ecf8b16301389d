// A managed Xray REALITY tunnel through the real daemon and the stand-in engine of
// tests/tools/test_engine, behind the strict kill switch; all inside a namespace made for this
// test. The engine carries nothing to a server: what is shown is what the daemon does around it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/test_engine/managed_bundle.h"
#include "wireguard_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tunneld::testing::Fd;
using tunneld::testing::Json;
using tunneld::testing::kServerNs;
using tunneld::testing::run;
using tunneld::testing::slurp;
using tunneld::testing::udpProbe;

// An address on the link to the server namespace that the kill switch never lets through.
constexpr const char* kOutsideServer = "198.51.100.2";

sockaddr_in ipv4(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A TCP listener made inside the server namespace; it stays there when this thread returns.
Fd listenInServer(const char* ip, int port) {
  Fd own(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  Fd server(::open((std::string("/run/netns/") + kServerNs).c_str(), O_RDONLY | O_CLOEXEC));
  if (own.get() < 0 || server.get() < 0 || ::setns(server.get(), CLONE_NEWNET) != 0) return Fd();
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = ipv4(ip, port);
  const bool ok = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                  ::listen(fd.get(), 8) == 0;
  if (::setns(own.get(), CLONE_NEWNET) != 0) std::abort();  // never go on in the wrong namespace
  return ok ? std::move(fd) : Fd();
}

// Whether a connection arrives within the limit; it is taken and closed.
bool acceptsWithin(const Fd& listener, std::chrono::milliseconds limit) {
  pollfd p{listener.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return true;
}

// Whether a TCP connection to the address is made within 2 s. A dropped SYN is retried for
// minutes, so the attempt is cut short rather than waited out.
bool tcpConnects(const char* ip, int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_in a = ipv4(ip, port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  if (::poll(&p, 1, 2000) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0;
}

// The processes running the stand-in engine in this test's network namespace: other tests
// running at the same time start the same engine in namespaces of their own.
std::vector<int> enginePids() {
  std::error_code ec;
  const auto ownNet = fs::read_symlink("/proc/self/ns/net", ec);
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != fs::path(XRAY_ENGINE_BIN)) continue;
    if (fs::read_symlink(entry.path() / "ns" / "net", ec) != ownNet || ec) continue;
    pids.push_back(std::stoi(entry.path().filename()));
  }
  return pids;
}

class XrayE2E : public tunneld::testing::WireGuardPeerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(setUpPeer());
    if (IsSkipped()) return;
    ASSERT_TRUE(run({"ip", "addr", "add", "198.51.100.1/24", "dev", "v0"}).ok());
    ASSERT_TRUE(
        inServer({"ip", "addr", "add", std::string(kOutsideServer) + "/24", "dev", "v1"}).ok());
    writeResolvedStandIn();
    ASSERT_NO_FATAL_FAILURE(restartDaemon(engineEnvironment()));
  }

  std::map<std::string, std::string> engineEnvironment() const {
    return {{"VANTORELL_LINUX_XRAY_BIN", XRAY_ENGINE_BIN},
            {"FAKE_RESOLVED_DIR", root_ + "/resolved"},
            {"VANTORELL_TEST_ENGINE_LOG", root_ + "/engine.log"}};
  }

  // The managed Xray bundle for 192.0.2.2, signed with the test key; with encrypted DNS the
  // daemon adds its forwarder and the session's SOCKS inbound.
  std::string xrayHandoff(const std::string& killSwitch, bool encryptedDns) const {
    Json bundle = testengine::managedXrayBundle();
    if (encryptedDns) {
      bundle["dns"]["secure_servers"] = {"https://dns.e2e.test/dns-query"};
      bundle["dns"]["bootstrap_servers"] = {kOutsideServer};
    }
    return signedHandoff(bundle, killSwitch);
  }

  std::string diagnostics() const {
    return "engine log:\n" + slurp(root_ + "/engine.log") + "daemon stderr:\n" +
           slurp(root_ + "/stderr");
  }

  std::string killSwitchTable() {
    auto table = run({"nft", "-j", "list", "table", "inet", "vantorell_killswitch"});
    return table.ok() ? *table : "";
  }

  // Everything a stopped tunnel must not leave behind.
  void expectNothingLeft() {
    EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
    EXPECT_EQ(killSwitchTable(), "");
    EXPECT_EQ(enginePids(), std::vector<int>{});
    for (const char* file : {"active-runtime.json", "xray-config.json"}) {
      EXPECT_FALSE(fs::exists(root_ + "/state/" + file)) << file;
    }
  }
};

TEST_F(XrayE2E, StrictTunnelIsConnectedAtOnceCountsAndLeavesNothingBehind) {
  const Json connect = requestJson("connect", xrayHandoff("strict", false));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect) << diagnostics();
  const Json& snap = connect["snapshot"];
  // No handshake to wait for: connected with its time, no engine start time, counters at 0.
  EXPECT_EQ(snap["phase"], "connected");
  EXPECT_EQ(snap["protocol"], "xray.reality");
  EXPECT_EQ(snap["country_code"], "FI");
  EXPECT_TRUE(snap["connected_since"].is_string());
  EXPECT_TRUE(snap["connected_since_ms"].is_number_integer());
  EXPECT_FALSE(snap.contains("runtime_started_at_ms") && !snap["runtime_started_at_ms"].is_null());
  EXPECT_EQ(snap["kill_switch_mode"], "strict");
  EXPECT_EQ(snap["tx_bytes"], 0);

  // The engine runs on the compiled file and routes the probe addresses into vtn0.
  EXPECT_EQ(enginePids().size(), 1u);
  EXPECT_TRUE(fs::exists(root_ + "/state/xray-config.json"));
  for (const char* probe : {"198.18.0.1", "2001:db8::1"}) {
    auto route = run({"ip", "-j", "route", "get", probe});
    ASSERT_TRUE(route.ok()) << probe;
    EXPECT_NE(route->find(R"("dev":"vtn0")"), std::string::npos) << *route;
  }
  EXPECT_EQ(slurp(root_ + "/resolved/vtn0.dns"), "10.8.0.1\n");

  // The strict table drops by default and lets the engine's marked sockets out.
  const std::string table = killSwitchTable();
  EXPECT_NE(table.find(R"("policy": "drop")"), std::string::npos) << table;
  EXPECT_NE(table.find(R"("key": "mark")"), std::string::npos) << table;
  EXPECT_NE(table.find(R"("right": 22100)"), std::string::npos) << table;
  // Traffic for the link outside the tunnel is refused; into the tunnel it goes, and the
  // snapshot's counters show what the engine took from vtn0.
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(udpProbe("198.18.0.7", 9), 0);
  Json later;
  // Poll until all five probes are counted: the engine may take them in more than one read.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (true) {
    later = requestJson("getSnapshot")["snapshot"];
    if (later["tx_bytes"].is_number_integer() && later["tx_bytes"].get<int64_t>() >= 5 * 29) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(later["phase"], "connected") << base::json::writeCompact(later) << diagnostics();
  EXPECT_GE(later["tx_bytes"].get<int64_t>(), 5 * 29) << base::json::writeCompact(later);
  EXPECT_EQ(later["connected_since"], snap["connected_since"]);

  const Json idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true) << base::json::writeCompact(idle);
  EXPECT_EQ(idle["snapshot"]["phase"], "idle");
  expectNothingLeft();
  EXPECT_FALSE(fs::exists(root_ + "/resolved/vtn0.dns"));  // reverted while vtn0 still stood
  EXPECT_EQ(udpProbe("198.51.100.9", 9), 0);
}

TEST_F(XrayE2E, WithoutTheKillSwitchOnlyPlainDnsOutsideTheTunnelIsRefused) {
  const Json connect = requestJson("connect", xrayHandoff("off", false));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect) << diagnostics();
  EXPECT_EQ(connect["snapshot"]["phase"], "connected");
  EXPECT_EQ(connect["snapshot"]["kill_switch_mode"], "off");
  // The guard table lets traffic out by default but keeps DNS from leaving beside the tunnel.
  EXPECT_NE(killSwitchTable().find(R"("policy": "accept")"), std::string::npos);
  EXPECT_EQ(udpProbe("198.51.100.9", 9), 0);
  EXPECT_EQ(udpProbe("198.51.100.9", 53), EPERM);
  EXPECT_EQ(udpProbe("198.18.0.53", 53), 0);

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  expectNothingLeft();
  EXPECT_EQ(udpProbe("198.51.100.9", 53), 0);
}

TEST_F(XrayE2E, TheForwarderReachesItsResolverThroughTheSessionSocksPastTheKillSwitch) {
  Fd resolver = listenInServer(kOutsideServer, 443);
  ASSERT_GE(resolver.get(), 0);
  // Reachable before the kill switch: what fails later fails because of it.
  ASSERT_TRUE(tcpConnects(kOutsideServer, 443));
  ASSERT_TRUE(acceptsWithin(resolver, 1s));
  const Json connect = requestJson("connect", xrayHandoff("strict", true));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect) << diagnostics();

  // The engine's inbound takes only the session's own account.
  auto config = base::json::parse(slurp(root_ + "/state/xray-config.json"));
  ASSERT_TRUE(config.ok());
  const Json& socks = (*config)["inbounds"][0];
  ASSERT_EQ(socks["protocol"], "socks");
  EXPECT_EQ(socks["listen"], "127.0.0.1");
  EXPECT_EQ(socks["settings"]["auth"], "password");

  // This test's own connection to the resolver is refused; the forwarder's health check, sent
  // through the engine's inbound and out with the engine's mark, arrives.
  EXPECT_FALSE(tcpConnects(kOutsideServer, 443));
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    (void)requestJson("getSnapshot");  // each observation may schedule the health check
    arrived = acceptsWithin(resolver, 500ms);
  }
  EXPECT_TRUE(arrived) << diagnostics();
  EXPECT_EQ(requestJson("getSnapshot")["snapshot"]["phase"], "connected");

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  expectNothingLeft();
}

TEST_F(XrayE2E, ASecondConnectReplacesTheRunningEngine) {
  ASSERT_EQ(requestJson("connect", xrayHandoff("strict", true))["ok"], true) << diagnostics();
  const auto first = enginePids();
  ASSERT_EQ(first.size(), 1u);
  // As after a failover to another candidate: the old engine and its inbound make way.
  const Json again = requestJson("connect", xrayHandoff("strict", true));
  ASSERT_EQ(again["ok"], true) << base::json::writeCompact(again) << diagnostics();
  EXPECT_EQ(again["snapshot"]["phase"], "connected");
  const auto second = enginePids();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  expectNothingLeft();
}

TEST_F(XrayE2E, RoundsOfConnectAndDisconnectOnABusyMachineLeaveTheNextEngineAlone) {
  // On a busy machine a program may start long after it was asked for. The daemon's route proof
  // needs the first three routes, so each connect here returns while the engine still sets up its
  // last one, and the disconnect right after stops the engine in the middle of that step.
  writeTool("ip", R"SH(#!/bin/sh
[ "$1 $2" = "route add" ] && sleep 1
PATH=/usr/sbin:/usr/bin:/sbin:/bin exec ip "$@"
)SH");
  const std::string handoff = xrayHandoff("strict", false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Json connect = requestJson("connect", handoff);
    ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect) << diagnostics();
    const Json idle = requestJson("disconnect");
    ASSERT_EQ(idle["ok"], true) << base::json::writeCompact(idle) << diagnostics();
  }
  // What a stopped engine had begun must not happen to the next one's device: its own last
  // route would then find the route there already, and the engine would end.
  ASSERT_EQ(requestJson("connect", handoff)["ok"], true) << diagnostics();
  std::this_thread::sleep_for(2500ms);
  const Json later = requestJson("getSnapshot")["snapshot"];
  EXPECT_EQ(later["phase"], "connected") << base::json::writeCompact(later) << diagnostics();
  EXPECT_EQ(enginePids().size(), 1u);

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  expectNothingLeft();
}

TEST_F(XrayE2E, AnEngineThatEndsFailsTheTunnelAndTheKillSwitchHolds) {
  ASSERT_EQ(requestJson("connect", xrayHandoff("strict", false))["ok"], true) << diagnostics();
  const auto pids = enginePids();
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGTERM);

  Json snap;
  for (int i = 0; i < 50; ++i) {
    snap = requestJson("getSnapshot")["snapshot"];
    if (snap["phase"] != "connected") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(snap["phase"], "error");
  EXPECT_EQ(snap["last_error_code"], "runtime_health_failed");
  EXPECT_EQ(snap["kill_switch_armed"], true);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(fs::exists(root_ + "/state/xray-config.json"));
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  expectNothingLeft();
}

TEST_F(XrayE2E, ADaemonCrashLeavesNoEngineRunningAndTheKillSwitchHolds) {
  ASSERT_EQ(requestJson("connect", xrayHandoff("strict", false))["ok"], true) << diagnostics();
  ASSERT_EQ(enginePids().size(), 1u);

  // The next start finds the engine the killed daemon left and ends it with the tunnel.
  ASSERT_NO_FATAL_FAILURE(restartDaemon(engineEnvironment()));
  EXPECT_EQ(enginePids(), std::vector<int>{}) << diagnostics();
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  const Json snap = requestJson("getSnapshot")["snapshot"];
  EXPECT_EQ(snap["phase"], "error") << base::json::writeCompact(snap);
  EXPECT_EQ(snap["last_error_code"], "runtime_health_failed");
  EXPECT_EQ(snap["kill_switch_armed"], true);
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  expectNothingLeft();
}

TEST_F(XrayE2E, AnEngineThatCannotStartFailsTheConnectAndTheKillSwitchHolds) {
  // An engine that ends at once, as one whose inbound port was taken meanwhile would.
  ASSERT_NO_FATAL_FAILURE(restartDaemon(
      {{"VANTORELL_LINUX_XRAY_BIN", "/bin/false"}, {"FAKE_RESOLVED_DIR", root_ + "/resolved"}}));
  const Json failed = requestJson("connect", xrayHandoff("strict", true));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "runtime_start_failed") << base::json::writeCompact(failed);
  EXPECT_EQ(failed["snapshot"]["phase"], "error");
  EXPECT_EQ(failed["snapshot"]["kill_switch_armed"], true);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(fs::exists(root_ + "/state/xray-config.json"));
  EXPECT_FALSE(fs::exists(root_ + "/resolved/vtn0.dns"));  // never pointed at a dead tunnel
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  expectNothingLeft();
  EXPECT_EQ(udpProbe("198.51.100.9", 9), 0);
}

}  // namespace

int main(int argc, char** argv) {
  tunneld::testing::isolateRunDirectory();
  tunneld::testing::mountOwnSysfs();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
