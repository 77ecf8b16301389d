// The daemon's kill switch with the real nft, in a network namespace made for this test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/json/json.h"
#include "base/process/process.h"
#include "daemon_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tunneld::testing::Daemon;
using tunneld::testing::roundTrip;
using tunneld::testing::udpProbe;

bool run(std::vector<std::string> argv) {
  base::process::SystemProcessRunner runner;
  const std::string program = argv.front();
  argv.erase(argv.begin());
  auto r = runner.run({.program = program, .args = argv}, base::process::deadlineIn(30s));
  return r.ok() && r->succeeded();
}

bool tableExists() { return run({"nft", "list", "table", "inet", "vantorell_killswitch"}); }

class KillSwitchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // Never arm a firewall in the machine's own network: this must be a namespace of our own.
    ASSERT_NO_FATAL_FAILURE(tunneld::testing::assertOwnNetworkNamespace());
    // Each test starts from a bare namespace: no link or table left by the one before.
    run({"ip", "link", "del", "v0"});
    run({"nft", "delete", "table", "inet", "vantorell_killswitch"});
    ASSERT_TRUE(run({"ip", "link", "set", "lo", "up"}));
    ASSERT_TRUE(run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
    ASSERT_TRUE(run({"ip", "addr", "add", "192.0.2.1/24", "dev", "v0"}));
    ASSERT_TRUE(run({"ip", "link", "set", "v0", "up"}));
    ASSERT_TRUE(run({"ip", "link", "set", "v1", "up"}));

    char tmpl[] = "/tmp/killswitch-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    socket_ = root_ + "/tunneld.sock";
    // resolvectl talks to the machine's resolver over the system bus, which no network
    // namespace separates: a stand-in takes its place.
    fs::create_directories(root_ + "/bin");
    std::ofstream(root_ + "/bin/resolvectl") << "#!/bin/sh\nexit 0\n";
    fs::permissions(root_ + "/bin/resolvectl", fs::perms(0755));
    // The DNS guard as a crashed run would leave it.
    std::ofstream(root_ + "/guard.nft")
        << "table inet vantorell_killswitch {\n"
           "  chain output {\n"
           "    type filter hook output priority 0; policy accept;\n"
           "    oifname \"vtn0\" accept\n"
           "    udp dport { 53, 853 } drop\n"
           "  }\n"
           "}\n";
    startDaemon();
  }

  void startDaemon() {
    const char* path = std::getenv("PATH");
    daemon_ = std::make_unique<Daemon>();
    daemon_->start({{"PATH", root_ + "/bin:" + (path ? path : "/usr/sbin:/usr/bin:/sbin:/bin")},
                    {"VANTORELL_TUNNELD_SOCKET", socket_},
                    {"VANTORELL_TUNNELD_STATE_DIR", root_ + "/state"},
                    {"VANTORELL_TUNNELD_GROUP", "users"}},
                   root_ + "/stderr");
    for (int i = 0; i < 500 && request("installStatus").empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(request("installStatus").empty());
  }
  void TearDown() override {
    // Stopped the ordinary way, so the sanitizer build's daemon checks itself for leaks.
    if (daemon_) daemon_->stop();
    daemon_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string request(const std::string& method, const std::string& params = "") {
    base::json::Json req = base::json::Json::object();
    req["method"] = method;
    req["params"] = params;
    return roundTrip(socket_, base::json::writeCompact(req) + "\n");
  }
  base::json::Json requestJson(const std::string& method, const std::string& params = "") {
    auto parsed = base::json::parse(request(method, params));
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : base::json::Json();
  }

  std::string root_;
  std::string socket_;
  std::unique_ptr<Daemon> daemon_;
};

TEST_F(KillSwitchE2E, ArmingBlocksLeaksAndDisconnectRemovesTheTable) {
  EXPECT_EQ(udpProbe("192.0.2.55", 9), 0);

  auto armed = requestJson("setKillSwitchEnabled", "true");
  EXPECT_EQ(armed["ok"], true);
  EXPECT_EQ(armed["kill_switch_armed"], true);
  EXPECT_EQ(armed["snapshot"]["kill_switch_mode"], "strict");
  EXPECT_TRUE(tableExists());
  EXPECT_EQ(udpProbe("192.0.2.55", 9), EPERM);
  EXPECT_EQ(udpProbe("192.0.2.53", 53), EPERM);
  EXPECT_EQ(udpProbe("127.0.0.1", 9), 0);

  auto idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true);
  EXPECT_EQ(idle["snapshot"]["phase"], "idle");
  EXPECT_EQ(idle["snapshot"]["kill_switch_armed"], false);
  EXPECT_FALSE(tableExists());
  EXPECT_EQ(udpProbe("192.0.2.55", 9), 0);
  // Disarming with no table is not a failure.
  EXPECT_EQ(requestJson("setKillSwitchEnabled", "false")["ok"], true);
}

TEST_F(KillSwitchE2E, AnArmedKillSwitchOutlivesTheDaemon) {
  ASSERT_EQ(requestJson("setKillSwitchEnabled", "TRUE")["ok"], true);
  daemon_->signal(SIGTERM);
  EXPECT_EQ(daemon_->waitExit(10s), 0);
  EXPECT_TRUE(tableExists());
  EXPECT_EQ(udpProbe("192.0.2.55", 9), EPERM);

  // The next start finds the strict table, keeps it and says so; a disconnect lifts it.
  startDaemon();
  auto snap = requestJson("getSnapshot")["snapshot"];
  EXPECT_EQ(snap["phase"], "error");
  EXPECT_EQ(snap["last_error_code"], "runtime_health_failed");
  EXPECT_EQ(snap["kill_switch_armed"], true);
  EXPECT_EQ(snap["kill_switch_mode"], "strict");
  EXPECT_TRUE(tableExists());
  EXPECT_EQ(udpProbe("192.0.2.55", 9), EPERM);
  auto idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true);
  EXPECT_EQ(idle["snapshot"]["phase"], "idle");
  EXPECT_FALSE(tableExists());
  EXPECT_EQ(udpProbe("192.0.2.55", 9), 0);
}

TEST_F(KillSwitchE2E, ANonStrictTableLeftBehindIsRemovedAtStart) {
  daemon_->signal(SIGKILL);
  ASSERT_EQ(daemon_->waitExit(10s), 128 + SIGKILL);
  ASSERT_TRUE(run({"nft", "-f", root_ + "/guard.nft"}));
  ASSERT_TRUE(tableExists());
  startDaemon();
  EXPECT_EQ(requestJson("getSnapshot")["snapshot"]["phase"], "idle");
  EXPECT_FALSE(tableExists());
}

}  // namespace

int main(int argc, char** argv) {
  tunneld::testing::isolateRunDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
