// Tunnels through the real daemon, wg-quick and wireguard-go, against a
// WireGuard server in a second network namespace; all inside a namespace made for this test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "wireguard_peer.h"

namespace {

namespace fs = std::filesystem;
using tunneld::testing::Json;
using tunneld::testing::kBinding;
using tunneld::testing::run;
using tunneld::testing::udpProbe;
using namespace std::chrono_literals;

// Puts the daemon behind a fake resolvectl on top of the shared peer setup. Tests speak to it as
// the test's own user through requestJson, or as another uid through requestAs, then compare its
// snapshots with what ip, nft and UDP probes show.
class TunnelE2E : public tunneld::testing::WireGuardPeerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(setUpPeer());
    // A skip inside setUpPeer only returns from that helper, so it has to be checked again here.
    if (IsSkipped()) return;
    // resolvectl talks to the machine's resolver over the system bus, which no network
    // namespace separates: a stand-in that shows the settings as applied takes its place.
    writeTool("resolvectl", R"SH(#!/bin/sh
[ "$#" = 2 ] && [ "$1" = dns ] && { echo "Link 9 ($2): 10.8.0.1"; exit 0; }
[ "$#" = 2 ] && [ "$1" = domain ] && { echo "Link 9 ($2): ~."; exit 0; }
exit 0
)SH");
    restartDaemon();
  }

  // One request as another user, who reaches the socket through the "users" group.
  std::string requestAs(int uid, const std::string& method, const std::string& params = "") {
    Json req = Json::object();
    req["method"] = method;
    req["params"] = params;
    base::process::SystemProcessRunner runner;
    // setpriv changes the uid, gid and groups of the child only; the test process keeps its own.
    auto r = runner.run(
        {.program = "setpriv",
         .args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                  "--groups=100", RPC_SEND_BIN, socket_, "--line", base::json::writeCompact(req)}},
        base::process::deadlineIn(60s));
    // An empty string equals no expected reply and contains none of the searched texts, so the
    // caller's check fails.
    return r.ok() ? r->out : std::string();
  }
};

TEST_F(TunnelE2E, ConnectsCarriesTrafficAndDisconnectsClean) {
  // The private profile needs this step first; the managed handoffs in the tests below are sent
  // without it.
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  auto connect = requestJson("connect", handoff());
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect);
  EXPECT_EQ(connect["snapshot"]["phase"], "connecting");
  EXPECT_EQ(connect["snapshot"]["routing_mode"], "private_profile");

  // The watchdog turns it connected after the handshake and the first bytes back.
  const Json snap = waitWhileConnecting();
  ASSERT_EQ(snap["phase"], "connected") << base::json::writeCompact(snap);
  EXPECT_GT(snap["rx_bytes"].get<int64_t>(), 0);
  EXPECT_TRUE(snap.contains("last_handshake_epoch_sec"));
  EXPECT_TRUE(snap.contains("connected_since"));
  EXPECT_TRUE(run({"ip", "link", "show", "vtn0"}).ok());

  auto idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true) << base::json::writeCompact(idle);
  EXPECT_EQ(idle["snapshot"]["phase"], "idle");
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(run({"nft", "list", "table", "inet", "vantorell_killswitch"}).ok());
  EXPECT_FALSE(fs::exists("/run/vantorell/private/wireguard/vtn0.conf"));
}

TEST_F(TunnelE2E, SignedAmneziaWGBundleBehindTheStrictKillSwitch) {
  auto connect = requestJson("connect", managedAwgHandoff("strict"));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect);
  EXPECT_EQ(connect["snapshot"]["phase"], "connecting");
  EXPECT_EQ(connect["snapshot"]["kill_switch_mode"], "strict");
  const Json snap = waitWhileConnecting();
  ASSERT_EQ(snap["phase"], "connected") << base::json::writeCompact(snap);
  EXPECT_EQ(snap["country_code"], "FI");
  EXPECT_GT(snap["rx_bytes"].get<int64_t>(), 0);

  // Traffic leaving by the veth outside the tunnel is refused; through the tunnel it goes.
  ASSERT_TRUE(run({"ip", "addr", "add", "198.51.100.1/24", "dev", "v0"}).ok());
  // A packet dropped in the output chain makes the send fail with EPERM. A result of 0 needs no
  // answer from the other side, only a send that was let through.
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);
  EXPECT_EQ(udpProbe("10.8.0.1", 9), 0);
  auto table = run({"nft", "-j", "list", "table", "inet", "vantorell_killswitch"});
  ASSERT_TRUE(table.ok());
  EXPECT_NE(table->find(R"("policy": "drop")"), std::string::npos) << *table;

  auto idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true) << base::json::writeCompact(idle);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(run({"nft", "list", "table", "inet", "vantorell_killswitch"}).ok());
  // The same probe now passes, which shows that the firewall table was what refused it.
  EXPECT_EQ(udpProbe("198.51.100.9", 9), 0);
}

TEST_F(TunnelE2E, AnotherDesktopUserWaitsUntilTheOwnersTunnelIsDown) {
  std::ofstream(root_ + "/login/1000");
  std::ofstream(root_ + "/login/1001");
  // Compared with the whole reply, newline included, so the refused user gets no snapshot fields
  // beside the error.
  const std::string refusal = "{\"ok\":false,\"error\":\"permission_denied\"}\n";
  ASSERT_NE(requestAs(1000, "setNativeSessionBinding",
                      std::string(R"({"native_session_binding":")") + kBinding + "\"}")
                .find(R"("ok":true)"),
            std::string::npos);
  ASSERT_NE(requestAs(1000, "connect", handoff()).find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(requestAs(1001, "getSnapshot"), refusal);
  EXPECT_NE(requestAs(1000, "disconnect").find(R"("phase":"idle")"), std::string::npos);
  // The request refused above now succeeds, so the refusal came from the other user's tunnel and
  // not from uid 1001 itself.
  EXPECT_NE(requestAs(1001, "getSnapshot").find(R"("ok":true)"), std::string::npos);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
}

TEST_F(TunnelE2E, APeerThatNeverAnswersTimesOutAndIsRemoved) {
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  // Nothing listens at 192.0.2.3: the handshake never comes.
  auto connect = requestJson("connect", handoff("192.0.2.3"));
  // connect succeeds even for a dead peer, because it replies before the handshake; the failure
  // shows only in later snapshots.
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect);
  Json snap;
  // Allows at least 45 seconds (450 times 100 ms). This must outlast the daemon's own handshake
  // limit, or the phase would still be "connecting" below.
  for (int i = 0; i < 450; ++i) {
    snap = requestJson("getSnapshot")["snapshot"];
    if (snap["phase"] != "connecting") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(snap["phase"], "error");
  EXPECT_EQ(snap["last_error_code"], "handshake_timeout");
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
}

TEST_F(TunnelE2E, ACrashWithTheKillSwitchArmedLeavesNothingOpen) {
  ASSERT_EQ(requestJson("connect", managedAwgHandoff("strict"))["ok"], true);
  ASSERT_EQ(waitWhileConnecting()["phase"], "connected");
  ASSERT_TRUE(run({"ip", "addr", "add", "198.51.100.1/24", "dev", "v0"}).ok());

  // SIGKILL cannot be caught, so the daemon has no chance to clean up. Waiting for the exit
  // status, 128 + 9 = 137, makes sure it is gone before the probe.
  daemon_->signal(SIGKILL);
  ASSERT_EQ(daemon_->waitExit(10s), 128 + SIGKILL);
  // Between the crash and the next start the table still blocks.
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  // The new daemon removes the tunnel left behind but keeps the block, and reports an error
  // although nobody asked it to connect.
  restartDaemon();
  const Json snap = requestJson("getSnapshot")["snapshot"];
  EXPECT_EQ(snap["phase"], "error");
  EXPECT_EQ(snap["last_error_code"], "runtime_health_failed");
  EXPECT_EQ(snap["kill_switch_armed"], true);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(fs::exists(root_ + "/state/vtn0.conf"));
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  // With no tunnel left, disconnect still has work to do: it lifts the block, as the next probe
  // shows.
  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  EXPECT_EQ(udpProbe("198.51.100.9", 9), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the tests, so that what they and the daemon put under /run, such as vtn0.conf,
  // lands in the isolated directory.
  tunneld::testing::isolateRunDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
