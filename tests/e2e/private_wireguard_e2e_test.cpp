// A private WireGuard profile through the real daemon, wg-quick and wireguard-go, against a
// WireGuard server in a second network namespace; all inside a namespace made for this test.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/json/json.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "daemon_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Json;
using tunneld::testing::Daemon;
using tunneld::testing::roundTrip;

// SetUp's `ip netns add` fails if a namespace of this name still exists, so TearDown deletes it
// after each test.
constexpr const char* kServerNs = "vantorell-e2e-server";
// The test sends this one value twice: in setNativeSessionBinding before connecting, and inside
// the handoff that connect carries.
constexpr const char* kBinding = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Runs one command to its end, within 30 seconds, and returns its trimmed output or the error. The
// checks for a missing link or table rely on a failing command giving an error. argv must hold at
// least the program, since front() is taken unchecked.
base::Result<std::string> run(std::vector<std::string> argv, std::string input = "") {
  base::process::SystemProcessRunner runner;
  base::process::Command c{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  if (!input.empty()) c.input = input;
  // The PATH names system directories only, so the fake resolvectl under root_ is not on it. The
  // second variable names the program wg-quick falls back on when the kernel cannot create a
  // WireGuard interface.
  c.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                   "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"};
  auto r = base::process::runChecked(runner, c, base::process::deadlineIn(30s));
  if (!r.ok()) return r.error();
  return std::string(base::text::trimSpace(r->out));
}

class PrivateWireGuardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const char* outer = std::getenv("VANTORELL_TEST_OUTER_NETNS");
    ASSERT_NE(outer, nullptr) << "run through ctest, which starts this test under unshare --net";
    struct stat mine{};
    ASSERT_EQ(::stat("/proc/self/ns/net", &mine), 0);
    // The inode of /proc/self/ns/net identifies the namespace. If it equals the one recorded
    // outside, the steps below would change the machine's own interfaces.
    ASSERT_NE(std::to_string(mine.st_ino), outer) << "still in the machine's own network";

    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/wg-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/bin");
    std::ofstream(root_ + "/bin/resolvectl") << "#!/bin/sh\nexit 0\n";
    fs::permissions(root_ + "/bin/resolvectl", fs::perms(0755));

    // The daemon's default socket directory, which its start makes in a real installation.
    fs::create_directories("/run/vantorell");
    ASSERT_TRUE(run({"ip", "link", "set", "lo", "up"}).ok());
    ASSERT_TRUE(run({"ip", "netns", "add", kServerNs}).ok());
    ASSERT_TRUE(run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}).ok());
    // v1 moves before it gets its address, because an interface loses its addresses when it
    // changes namespace.
    ASSERT_TRUE(run({"ip", "link", "set", "v1", "netns", kServerNs}).ok());
    ASSERT_TRUE(run({"ip", "addr", "add", "192.0.2.1/24", "dev", "v0"}).ok());
    ASSERT_TRUE(run({"ip", "link", "set", "v0", "up"}).ok());
    for (auto cmd : std::vector<std::vector<std::string>>{
             {"ip", "addr", "add", "192.0.2.2/24", "dev", "v1"},
             {"ip", "link", "set", "v1", "up"},
             {"ip", "link", "set", "lo", "up"}}) {
      cmd.insert(cmd.begin(), {"ip", "netns", "exec", kServerNs});
      ASSERT_TRUE(run(cmd).ok());
    }

    // Both key pairs are needed before the configuration is written: the server lists the client's
    // public key, and handoff() gives the client the server's. run() trimmed the newline from each
    // key, so it is added back for `wg pubkey`.
    const auto serverKey = run({"wg", "genkey"});
    clientKey_ = *run({"wg", "genkey"});
    serverPub_ = *run({"wg", "pubkey"}, *serverKey + "\n");
    const auto clientPub = run({"wg", "pubkey"}, clientKey_ + "\n");
    // wg-quick names the interface after the file, so this one becomes wg0.
    serverConf_ = root_ + "/wg0.conf";
    std::ofstream(serverConf_) << "[Interface]\nPrivateKey = " << *serverKey
                               << "\nAddress = 10.8.0.1/24\nListenPort = 51820\n\n[Peer]\n"
                               << "PublicKey = " << *clientPub << "\nAllowedIPs = 10.8.0.2/32\n";
    fs::permissions(serverConf_, fs::perms(0600));
    auto up = run({"ip", "netns", "exec", kServerNs, "wg-quick", "up", serverConf_});
    ASSERT_TRUE(up.ok()) << up.error().message();

    const char* path = std::getenv("PATH");
    socket_ = root_ + "/tunneld.sock";
    daemon_ = std::make_unique<Daemon>();
    // root_/bin comes first, so the daemon finds the fake resolvectl there and every other tool in
    // the usual directories.
    daemon_->start({{"PATH", root_ + "/bin:" + (path ? path : "/usr/sbin:/usr/bin:/sbin:/bin")},
                    {"VANTORELL_TUNNELD_SOCKET", socket_},
                    {"VANTORELL_TUNNELD_STATE_DIR", root_ + "/state"},
                    {"VANTORELL_TUNNELD_GROUP", "users"}},
                   root_ + "/stderr");
    // Polls for about 5 seconds (500 times 10 ms), taking an empty reply to mean that the daemon
    // does not answer yet. The assertion after the loop turns a timeout into a failure.
    for (int i = 0; i < 500 && request("installStatus").empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(request("installStatus").empty());
  }

  // Also runs after a skipped or half-finished SetUp, hence the null and empty checks and the
  // ignored results. The server goes down before its namespace is deleted, because a process still
  // running there would keep the namespace alive.
  void TearDown() override {
    daemon_.reset();
    if (!serverConf_.empty()) run({"ip", "netns", "exec", kServerNs, "wg-quick", "down", serverConf_});
    run({"ip", "link", "del", "vtn0"});
    run({"ip", "netns", "del", kServerNs});
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string request(const std::string& method, const std::string& params = "") {
    Json req = Json::object();
    req["method"] = method;
    // params is a string that holds JSON text, not a nested object, so a handoff is escaped once
    // more here.
    req["params"] = params;
    return roundTrip(socket_, base::json::writeCompact(req) + "\n");
  }
  Json requestJson(const std::string& method, const std::string& params = "") {
    auto parsed = base::json::parse(request(method, params));
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : Json();
  }

  std::string handoff() const {
    Json config = Json::object();
    config["private_key"] = clientKey_;
    config["public_key"] = serverPub_;
    config["addresses"] = {"10.8.0.2/32"};
    config["allowed_ips"] = {"10.8.0.0/24"};
    config["persistent_keepalive"] = 25;
    Json envelope = Json::object();
    envelope["schema"] = "vantorell.private-profile.v1";
    envelope["profile_id"] = "5d0f3c1e-8a4b-4c2d-9e7f-0a1b2c3d4e5f";
    envelope["name"] = "Test server";
    envelope["session_id"] = "sess_e2e.1";
    envelope["protocol"] = "wireguard";
    envelope["endpoint"] = Json::parse(R"({"host":"192.0.2.2","port":51820})");
    envelope["config"] = config;
    Json h = Json::object();
    h["schema"] = "vantorell.host-runtime-handoff.v1";
    h["runtime_bundle_json"] = base::json::writeCompact(envelope);
    h["native_session_binding"] = kBinding;
    return base::json::writeCompact(h);
  }

  std::string root_, socket_, serverConf_, clientKey_, serverPub_;
  std::unique_ptr<Daemon> daemon_;
};

TEST_F(PrivateWireGuardE2E, ConnectsCarriesTrafficAndDisconnectsClean) {
  ASSERT_EQ(requestJson("setNativeSessionBinding",
                        std::string(R"({"native_session_binding":")") + kBinding + "\"}")["ok"],
            true);
  auto connect = requestJson("connect", handoff());
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect);
  EXPECT_EQ(connect["snapshot"]["phase"], "connecting");
  EXPECT_EQ(connect["snapshot"]["routing_mode"], "private_profile");

  // The watchdog turns it connected after the handshake and the first bytes back.
  Json snap;
  // Waits up to about 20 seconds and stops at any phase but "connecting", so an error ends the
  // wait early and is printed below.
  for (int i = 0; i < 200; ++i) {
    snap = requestJson("getSnapshot")["snapshot"];
    if (snap["phase"] != "connecting") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(snap["phase"], "connected") << base::json::writeCompact(snap);
  EXPECT_GT(snap["rx_bytes"].get<int64_t>(), 0);
  EXPECT_TRUE(snap.contains("last_handshake_epoch_sec"));
  EXPECT_TRUE(snap.contains("connected_since"));
  EXPECT_TRUE(run({"ip", "link", "show", "vtn0"}).ok());

  auto idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true) << base::json::writeCompact(idle);
  EXPECT_EQ(idle["snapshot"]["phase"], "idle");
  // The same command succeeded while connected, so its failure now means the link is gone.
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(run({"nft", "list", "table", "inet", "vantorell_killswitch"}).ok());
  EXPECT_FALSE(fs::exists("/run/vantorell/private/wireguard/vtn0.conf"));
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any test, since SetUp creates /run/vantorell and `ip netns` keeps its names
  // under /run.
  tunneld::testing::isolateRunDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
