// Tunnels through the real daemon, wg-quick and wireguard-go, against a
// WireGuard server in a second network namespace; all inside a namespace made for this test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/json/json.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "daemon_harness.h"
#include "tests/tools/runtime_signing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Json;
using tunneld::testing::Daemon;
using tunneld::testing::roundTrip;
using tunneld::testing::udpProbe;

constexpr const char* kServerNs = "vantorell-e2e-server";
constexpr const char* kBinding = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

base::Result<std::string> run(std::vector<std::string> argv, std::string input = "") {
  base::process::SystemProcessRunner runner;
  base::process::Command c{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  if (!input.empty()) c.input = input;
  c.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                   "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"};
  auto r = base::process::runChecked(runner, c, base::process::deadlineIn(30s));
  if (!r.ok()) return r.error();
  return std::string(base::text::trimSpace(r->out));
}

class TunnelE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_NO_FATAL_FAILURE(tunneld::testing::assertOwnNetworkNamespace());

    char tmpl[] = "/tmp/wg-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);  // desktop users reach the socket inside
    fs::create_directories(root_ + "/bin");
    // resolvectl talks to the machine's resolver over the system bus, which no network
    // namespace separates: a stand-in that shows the settings as applied takes its place.
    writeTool("resolvectl", R"SH(#!/bin/sh
[ "$#" = 2 ] && [ "$1" = dns ] && { echo "Link 9 ($2): 10.8.0.1"; exit 0; }
[ "$#" = 2 ] && [ "$1" = domain ] && { echo "Link 9 ($2): ~."; exit 0; }
exit 0
)SH");
    // AmneziaWG is not packaged here: its tools are stood in for by WireGuard's, the quick
    // program dropping the AmneziaWG-only keys so that a plain WireGuard peer answers.
    // logind cannot run here: users 1000 and 1001 are logged in while their files exist.
    fs::create_directories(root_ + "/login");
    writeTool("loginctl", R"SH(#!/bin/sh
[ "$1" = show-user ] && [ -e "$FAKE_LOGIN_DIR/$2" ] && { echo "/run/user/$2"; exit 0; }
[ "$1" = list-users ] && exit 0
exit 1
)SH");
    writeTool("awg", R"SH(#!/bin/sh
[ "$1" = --version ] && { echo "awg v3.1.0-test"; exit 0; }
exec wg "$@"
)SH");
    writeTool("awg-quick", R"SH(#!/bin/sh
set -e
dir=$(mktemp -d)
grep -Ev '^(HeaderProtectionKey|RandomTrailers|DisableCookies|ContentPaddingAddition|RekeyAfterTime|RekeyTimeout|RejectAfterTime|KeepaliveTimeout|MaxHandshakeAttempts|Jc|Jmin|Jmax|S[1-4]|H[1-4]|I[1-5]) ' "$2" |
  sed -E 's/^PersistentKeepalive = ([0-9]+)-[0-9]+$/PersistentKeepalive = \1/' > "$dir/$(basename "$2")"
chmod 600 "$dir/$(basename "$2")"
WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go wg-quick "$1" "$dir/$(basename "$2")"
rm -rf "$dir"
)SH");

    // The daemon's default socket directory, which its start makes in a real installation.
    fs::create_directories("/run/vantorell");
    // A namespace the previous test's wireguard-go still held may outlive it, and its veth end
    // with it: links go before namespaces.
    (void)run({"ip", "link", "del", "v0"});
    (void)run({"ip", "netns", "del", kServerNs});
    ASSERT_TRUE(run({"ip", "link", "set", "lo", "up"}).ok());
    ASSERT_TRUE(run({"ip", "netns", "add", kServerNs}).ok());
    ASSERT_TRUE(run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}).ok());
    ASSERT_TRUE(run({"ip", "link", "set", "v1", "netns", kServerNs}).ok());
    ASSERT_TRUE(run({"ip", "addr", "add", "192.0.2.1/24", "dev", "v0"}).ok());
    ASSERT_TRUE(run({"ip", "link", "set", "v0", "up"}).ok());
    for (auto cmd :
         std::vector<std::vector<std::string>>{{"ip", "addr", "add", "192.0.2.2/24", "dev", "v1"},
                                               {"ip", "link", "set", "v1", "up"},
                                               {"ip", "link", "set", "lo", "up"}}) {
      cmd.insert(cmd.begin(), {"ip", "netns", "exec", kServerNs});
      ASSERT_TRUE(run(cmd).ok());
    }

    const auto serverKey = run({"wg", "genkey"});
    clientKey_ = *run({"wg", "genkey"});
    serverPub_ = *run({"wg", "pubkey"}, *serverKey + "\n");
    const auto clientPub = run({"wg", "pubkey"}, clientKey_ + "\n");
    serverConf_ = root_ + "/wg0.conf";
    std::ofstream(serverConf_) << "[Interface]\nPrivateKey = " << *serverKey
                               << "\nAddress = 10.8.0.1/24\nListenPort = 51820\n\n[Peer]\n"
                               << "PublicKey = " << *clientPub << "\nAllowedIPs = 10.8.0.2/32\n";
    fs::permissions(serverConf_, fs::perms(0600));
    auto up = run({"ip", "netns", "exec", kServerNs, "wg-quick", "up", serverConf_});
    ASSERT_TRUE(up.ok()) << up.error().message();

    socket_ = root_ + "/tunneld.sock";
    signingKey_ = testsigning::testKey("e2e-key", 3);
    restartDaemon();
  }

  void restartDaemon() {
    const char* path = std::getenv("PATH");
    daemon_ = std::make_unique<Daemon>();
    daemon_->start({{"PATH", root_ + "/bin:" + (path ? path : "/usr/sbin:/usr/bin:/sbin:/bin")},
                    {"VANTORELL_LINUX_AWG_BIN", root_ + "/bin/awg-quick"},
                    {"FAKE_LOGIN_DIR", root_ + "/login"},
                    {"VANTORELL_RUNTIME_SIGNING_KEYS", testsigning::signingKeysJSON({signingKey_})},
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
    daemon_.reset();
    if (!serverConf_.empty())
      run({"ip", "netns", "exec", kServerNs, "wg-quick", "down", serverConf_});
    run({"ip", "link", "del", "vtn0"});
    run({"nft", "delete", "table", "inet", "vantorell_killswitch"});
    run({"ip", "link", "del", "v0"});
    run({"ip", "netns", "del", kServerNs});
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string request(const std::string& method, const std::string& params = "") {
    Json req = Json::object();
    req["method"] = method;
    req["params"] = params;
    return roundTrip(socket_, base::json::writeCompact(req) + "\n");
  }
  Json requestJson(const std::string& method, const std::string& params = "") {
    auto parsed = base::json::parse(request(method, params));
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : Json();
  }

  std::string handoff(const std::string& endpointHost = "192.0.2.2") const {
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
    envelope["endpoint"] = {{"host", endpointHost}, {"port", 51820}};
    envelope["config"] = config;
    Json h = Json::object();
    h["schema"] = "vantorell.host-runtime-handoff.v1";
    h["runtime_bundle_json"] = base::json::writeCompact(envelope);
    h["native_session_binding"] = kBinding;
    return base::json::writeCompact(h);
  }

  void writeTool(const std::string& name, const std::string& script) {
    std::ofstream(root_ + "/bin/" + name) << script;
    fs::permissions(root_ + "/bin/" + name, fs::perms(0755));
  }

  // A managed full-tunnel AmneziaWG bundle for the test server, signed with the test key.
  std::string managedAwgHandoff(const std::string& killSwitch) const {
    Json awg = Json::parse(R"({"addresses":["10.8.0.2/32"],"dns":["10.8.0.1"],
      "header_protection_key":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=",
      "random_trailers":true,"disable_cookies":false,"jc":0,"s1":20,"s2":20,"s3":30,"s4":16,
      "h1":[1,10],"h2":[11,20],"h3":[100,100],"h4":[200,300],"content_padding_addition":[0,16],
      "rekey_after_time":[120,180],"rekey_timeout":[5,5],"reject_after_time":[181,200],
      "keepalive_timeout":[10,10],"max_handshake_attempts":[20,20],
      "persistent_keepalive":[25,25]})");
    awg["private_key"] = clientKey_;
    awg["public_key"] = serverPub_;
    Json bundle = Json::object();
    bundle["schema"] = "vantorell.runtime.v1";
    bundle["protocol"] = "amneziawg";
    bundle["expires_at"] = "2099-01-01T00:00:00Z";
    bundle["server"] =
        Json::parse(R"({"server_id":"e2e-1","country_code":"FI","host":"192.0.2.2","port":51820})");
    bundle["routing"] = Json::parse(R"({"mode":"full_tunnel","allowed_ips":["0.0.0.0/0"]})");
    bundle["dns"] = Json::parse(R"({"servers":["10.8.0.1"]})");
    bundle["awg"] = awg;
    Json h = Json::object();
    h["schema"] = "vantorell.host-runtime-handoff.v1";
    h["runtime_bundle_json"] =
        testsigning::signBundle(base::json::writeCompact(bundle), signingKey_);
    h["kill_switch"] = killSwitch;
    return base::json::writeCompact(h);
  }

  // One request as another user, who reaches the socket through the "users" group.
  std::string requestAs(int uid, const std::string& method, const std::string& params = "") {
    Json req = Json::object();
    req["method"] = method;
    req["params"] = params;
    base::process::SystemProcessRunner runner;
    auto r = runner.run(
        {.program = "setpriv",
         .args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                  "--groups=100", RPC_SEND_BIN, socket_, "--line", base::json::writeCompact(req)}},
        base::process::deadlineIn(60s));
    return r.ok() ? r->out : std::string();
  }

  Json waitWhileConnecting() {
    Json snap;
    for (int i = 0; i < 200; ++i) {
      snap = requestJson("getSnapshot")["snapshot"];
      if (snap["phase"] != "connecting") break;
      std::this_thread::sleep_for(100ms);
    }
    return snap;
  }

  std::string root_, socket_, serverConf_, clientKey_, serverPub_;
  testsigning::TestKey signingKey_;
  std::unique_ptr<Daemon> daemon_;
};

TEST_F(TunnelE2E, ConnectsCarriesTrafficAndDisconnectsClean) {
  ASSERT_EQ(requestJson("setNativeSessionBinding",
                        std::string(R"({"native_session_binding":")") + kBinding + "\"}")["ok"],
            true);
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
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);
  EXPECT_EQ(udpProbe("10.8.0.1", 9), 0);
  auto table = run({"nft", "-j", "list", "table", "inet", "vantorell_killswitch"});
  ASSERT_TRUE(table.ok());
  EXPECT_NE(table->find(R"("policy": "drop")"), std::string::npos) << *table;

  auto idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true) << base::json::writeCompact(idle);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(run({"nft", "list", "table", "inet", "vantorell_killswitch"}).ok());
  EXPECT_EQ(udpProbe("198.51.100.9", 9), 0);
}

TEST_F(TunnelE2E, AnotherDesktopUserWaitsUntilTheOwnersTunnelIsDown) {
  std::ofstream(root_ + "/login/1000");
  std::ofstream(root_ + "/login/1001");
  const std::string refusal = "{\"ok\":false,\"error\":\"permission_denied\"}\n";
  ASSERT_NE(requestAs(1000, "setNativeSessionBinding",
                      std::string(R"({"native_session_binding":")") + kBinding + "\"}")
                .find(R"("ok":true)"),
            std::string::npos);
  ASSERT_NE(requestAs(1000, "connect", handoff()).find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(requestAs(1001, "getSnapshot"), refusal);
  EXPECT_NE(requestAs(1000, "disconnect").find(R"("phase":"idle")"), std::string::npos);
  EXPECT_NE(requestAs(1001, "getSnapshot").find(R"("ok":true)"), std::string::npos);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
}

TEST_F(TunnelE2E, APeerThatNeverAnswersTimesOutAndIsRemoved) {
  ASSERT_EQ(requestJson("setNativeSessionBinding",
                        std::string(R"({"native_session_binding":")") + kBinding + "\"}")["ok"],
            true);
  // Nothing listens at 192.0.2.3: the handshake never comes.
  auto connect = requestJson("connect", handoff("192.0.2.3"));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect);
  Json snap;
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

  daemon_->signal(SIGKILL);
  daemon_->waitExit(10s);
  // Between the crash and the next start the table still blocks.
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  restartDaemon();
  const Json snap = requestJson("getSnapshot")["snapshot"];
  EXPECT_EQ(snap["phase"], "error");
  EXPECT_EQ(snap["last_error_code"], "runtime_health_failed");
  EXPECT_EQ(snap["kill_switch_armed"], true);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(fs::exists(root_ + "/state/vtn0.conf"));
  EXPECT_EQ(udpProbe("198.51.100.9", 9), EPERM);

  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  EXPECT_EQ(udpProbe("198.51.100.9", 9), 0);
}

}  // namespace

int main(int argc, char** argv) {
  tunneld::testing::isolateRunDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
