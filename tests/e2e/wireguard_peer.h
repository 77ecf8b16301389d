#pragma once

// A WireGuard server behind wireguard-go in a second network namespace, reached over a veth
// pair from the test's own namespace, and the real daemon started against it. Shared by the
// namespace tests that bring a tunnel up through the daemon.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "daemon_harness.h"
#include "tests/tools/runtime_signing.h"

namespace tunneld::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Json;

inline constexpr const char* kServerNs = "vantorell-e2e-server";
inline constexpr const char* kBinding = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Runs a program to its end (30 s at most); its trimmed standard output, or the failure.
inline base::Result<std::string> run(std::vector<std::string> argv, std::string input = "") {
  base::process::SystemProcessRunner runner;
  base::process::Command c{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  if (!input.empty()) c.input = input;
  c.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                   "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"};
  auto r = base::process::runChecked(runner, c, base::process::deadlineIn(30s));
  if (!r.ok()) return r.error();
  return std::string(base::text::trimSpace(r->out));
}

// A descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The daemon reads an Xray tunnel's counters under /sys/class/net, which shows the devices of
// the network namespace that mounted it: a sysfs of this one's own, in this mount namespace.
inline void mountOwnSysfs() {
  if (::geteuid() == 0 && ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    std::perror("mounting /sys");
    std::exit(1);
  }
}

class WireGuardPeerTest : public ::testing::Test {
 protected:
  // Everything but the daemon: the temporary root with the stand-in tools, the server
  // namespace with its link and the WireGuard server on 10.8.0.1.
  void setUpPeer() {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_NO_FATAL_FAILURE(assertOwnNetworkNamespace());

    char tmpl[] = "/tmp/wg-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);  // desktop users reach the socket inside
    fs::create_directories(root_ + "/bin");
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
      ASSERT_TRUE(inServer(std::move(cmd)).ok());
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
    auto up = inServer({"wg-quick", "up", serverConf_});
    ASSERT_TRUE(up.ok()) << up.error().message();

    socket_ = root_ + "/tunneld.sock";
    signingKey_ = testsigning::testKey("e2e-key", 3);
  }

  // Starts (or starts again) the daemon on the test's socket and state directory.
  void restartDaemon(const std::map<std::string, std::string>& extraEnv = {}) {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env{
        {"PATH", root_ + "/bin:" + (path ? path : "/usr/sbin:/usr/bin:/sbin:/bin")},
        {"VANTORELL_LINUX_AWG_BIN", root_ + "/bin/awg-quick"},
        {"FAKE_LOGIN_DIR", root_ + "/login"},
        {"VANTORELL_RUNTIME_SIGNING_KEYS", testsigning::signingKeysJSON({signingKey_})},
        {"VANTORELL_TUNNELD_SOCKET", socket_},
        {"VANTORELL_TUNNELD_STATE_DIR", root_ + "/state"},
        {"VANTORELL_TUNNELD_GROUP", "users"}};
    env.insert(extraEnv.begin(), extraEnv.end());
    daemon_ = std::make_unique<Daemon>();
    daemon_->start(env, root_ + "/stderr");
    for (int i = 0; i < 500 && request("installStatus").empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(request("installStatus").empty());
  }

  void TearDown() override {
    // Stopped the ordinary way, so the sanitizer build's daemon checks itself for leaks.
    if (daemon_) daemon_->stop();
    daemon_.reset();
    if (!serverConf_.empty()) (void)inServer({"wg-quick", "down", serverConf_});
    (void)run({"ip", "link", "del", "vtn0"});
    (void)run({"nft", "delete", "table", "inet", "vantorell_killswitch"});
    (void)run({"ip", "link", "del", "v0"});
    (void)run({"ip", "netns", "del", kServerNs});
    if (!root_.empty()) fs::remove_all(root_);
  }

  static base::Result<std::string> inServer(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", kServerNs});
    return run(std::move(argv));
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

  // Lets this process's user connect private profiles under the test binding.
  void bindNativeSession() {
    ASSERT_EQ(requestJson("setNativeSessionBinding",
                          std::string(R"({"native_session_binding":")") + kBinding + "\"}")["ok"],
              true);
  }

  // A private WireGuard profile for the test server, with the given DNS servers.
  std::string handoff(const std::string& endpointHost = "192.0.2.2",
                      const std::vector<std::string>& dns = {},
                      const std::vector<std::string>& allowedIps = {"10.8.0.0/24"}) const {
    Json config = Json::object();
    config["private_key"] = clientKey_;
    config["public_key"] = serverPub_;
    config["addresses"] = {"10.8.0.2/32"};
    config["allowed_ips"] = allowedIps;
    if (!dns.empty()) config["dns"] = dns;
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

  // A stand-in for resolvectl, which would reach the machine's resolver over the system bus
  // that no network namespace separates: it keeps what it is told per link in
  // FAKE_RESOLVED_DIR and shows it back.
  void writeResolvedStandIn() {
    fs::create_directories(root_ + "/resolved");
    writeTool("resolvectl", R"SH(#!/bin/sh
d="$FAKE_RESOLVED_DIR"
case "$1" in
  dns|domain)
    if [ "$#" -gt 2 ]; then what=$1; link=$2; shift 2; echo "$*" > "$d/$link.$what"; exit 0; fi
    echo "Link 9 ($2): $(cat "$d/$2.$1" 2>/dev/null)"; exit 0 ;;
  revert) rm -f "$d/$2.dns" "$d/$2.domain"; exit 0 ;;
esac
exit 0
)SH");
  }

  void writeTool(const std::string& name, const std::string& script) {
    std::ofstream(root_ + "/bin/" + name) << script;
    fs::permissions(root_ + "/bin/" + name, fs::perms(0755));
  }

  // A managed full-tunnel AmneziaWG bundle for the test server with the DNS server 10.8.0.1,
  // signed with the test key.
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
    return signedHandoff(bundle, killSwitch);
  }

  // The handoff "connect" takes for a managed bundle, signed with the test key.
  std::string signedHandoff(const Json& bundle, const std::string& killSwitch) const {
    Json h = Json::object();
    h["schema"] = "vantorell.host-runtime-handoff.v1";
    h["runtime_bundle_json"] =
        testsigning::signBundle(base::json::writeCompact(bundle), signingKey_);
    h["kill_switch"] = killSwitch;
    return base::json::writeCompact(h);
  }

  // Polls the snapshot until the tunnel leaves "connecting" (20 s at most).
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

}  // namespace tunneld::testing
