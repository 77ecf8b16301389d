// Whole-process benchmark: a private WireGuard tunnel brought up through the daemon ("connect"
// until the snapshot says "connected") against bare `wg-quick up` of the same configuration until
// the first handshake, 20 interleaved rounds each, in network namespaces of its own. Then a
// managed Xray bundle through the daemon and the stand-in engine of tests/tools/test_engine
// against that engine started alone on the same configuration until its routes stand: the
// difference is what the daemon adds around an engine start. Run as root:
//   build/release/bench/tunnel_bench
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "tests/tools/runtime_signing.h"
#include "tests/tools/test_engine/managed_bundle.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using base::json::Json;
constexpr const char* kBinding = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

std::string run(std::vector<std::string> argv, const std::string& input = "") {
  base::process::SystemProcessRunner runner;
  base::process::Command c{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  if (!input.empty()) c.input = input;
  c.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                   "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"};
  auto r = base::process::runChecked(runner, c, base::process::deadlineIn(30s));
  if (!r.ok()) {
    std::fprintf(stderr, "tunnel_bench: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  return std::string(base::text::trimSpace(r->out));
}

std::string roundTrip(const std::string& socketPath, const std::string& method,
                      const std::string& params = "") {
  Json req = Json::object();
  req["method"] = method;
  req["params"] = params;
  const std::string line = base::json::writeCompact(req) + "\n";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  }
  ::close(fd);
  return reply;
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; in >> key;) {
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
  }
  return -1;
}

// Whether `ip` routes the address into vtn0, as the daemon's route proof asks.
bool routedIntoTunnel(const std::string& address) {
  base::process::SystemProcessRunner runner;
  auto r = runner.run({.program = "ip", .args = {"-j", "route", "get", address}},
                      base::process::deadlineIn(2s));
  return r.ok() && r->succeeded() && r->out.find(R"("dev":"vtn0")") != std::string::npos;
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "tunnel_bench: run as root\n");
    return 1;
  }
  // A network and an /run of its own: nothing here touches the machine's network. The daemon
  // reads an Xray tunnel's counters under /sys, which must show this network's devices.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
      ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    std::perror("tunnel_bench: namespaces");
    return 1;
  }
  namespace fs = std::filesystem;
  fs::create_directories("/run/vantorell");
  char tmpl[] = "/tmp/tunnel-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;

  run({"ip", "link", "set", "lo", "up"});
  run({"ip", "netns", "add", "bench-server"});
  run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
  run({"ip", "link", "set", "v1", "netns", "bench-server"});
  run({"ip", "addr", "add", "192.0.2.1/24", "dev", "v0"});
  run({"ip", "link", "set", "v0", "up"});
  run({"ip", "netns", "exec", "bench-server", "ip", "addr", "add", "192.0.2.2/24", "dev", "v1"});
  run({"ip", "netns", "exec", "bench-server", "ip", "link", "set", "v1", "up"});
  const std::string serverKey = run({"wg", "genkey"});
  const std::string clientKey = run({"wg", "genkey"});
  const std::string serverPub = run({"wg", "pubkey"}, serverKey + "\n");
  const std::string clientPub = run({"wg", "pubkey"}, clientKey + "\n");
  std::ofstream(dir + "/wg0.conf") << "[Interface]\nPrivateKey = " << serverKey
                                   << "\nAddress = 10.8.0.1/24\nListenPort = 51820\n\n[Peer]\n"
                                   << "PublicKey = " << clientPub << "\nAllowedIPs = 10.8.0.2/32\n";
  fs::create_directories(dir + "/bare");
  std::ofstream(dir + "/bare/vtn0.conf")
      << "[Interface]\nPrivateKey = " << clientKey << "\nAddress = 10.8.0.2/32\nMTU = 1280\n\n"
      << "[Peer]\nPublicKey = " << serverPub
      << "\nAllowedIPs = 10.8.0.0/24\nEndpoint = 192.0.2.2:51820\nPersistentKeepalive = 25\n";
  fs::permissions(dir + "/wg0.conf", fs::perms(0600));
  fs::permissions(dir + "/bare/vtn0.conf", fs::perms(0600));
  run({"ip", "netns", "exec", "bench-server", "wg-quick", "up", dir + "/wg0.conf"});

  // resolvectl would reach the machine's resolver over the system bus, which no network
  // namespace separates (a disconnect's revert and cache flush too): a stand-in shows the
  // managed bundle's DNS server as applied.
  fs::create_directories(dir + "/bin");
  std::ofstream(dir + "/bin/resolvectl")
      << "#!/bin/sh\n[ \"$#\" = 2 ] && echo \"$2: 10.8.0.1 ~.\"\nexit 0\n";
  fs::permissions(dir + "/bin/resolvectl", fs::perms(0755));
  const auto signingKey = testsigning::testKey("bench-key", 5);

  const std::string socketPath = dir + "/tunneld.sock";
  std::vector<std::string> env = {
      "VANTORELL_TUNNELD_SOCKET=" + socketPath,
      "VANTORELL_TUNNELD_STATE_DIR=" + dir + "/state",
      "VANTORELL_TUNNELD_GROUP=users",
      "VANTORELL_LINUX_XRAY_BIN=" TEST_ENGINE_BIN,
      "VANTORELL_RUNTIME_SIGNING_KEYS=" + testsigning::signingKeysJSON({signingKey}),
      "PATH=" + dir + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TUNNELD_BIN), nullptr};
  pid_t daemon = -1;
  if (::posix_spawn(&daemon, TUNNELD_BIN, nullptr, nullptr, argv, envp.data()) != 0) return 1;
  for (int i = 0; i < 500 && roundTrip(socketPath, "installStatus").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  roundTrip(socketPath, "setNativeSessionBinding",
            std::string(R"({"native_session_binding":")") + kBinding + "\"}");

  Json envelope = Json::object();
  envelope["schema"] = "vantorell.private-profile.v1";
  envelope["profile_id"] = "5d0f3c1e-8a4b-4c2d-9e7f-0a1b2c3d4e5f";
  envelope["name"] = "Bench server";
  envelope["session_id"] = "sess_bench.1";
  envelope["protocol"] = "wireguard";
  envelope["endpoint"] = {{"host", "192.0.2.2"}, {"port", 51820}};
  envelope["config"] = {{"private_key", clientKey},
                        {"public_key", serverPub},
                        {"addresses", {"10.8.0.2/32"}},
                        {"allowed_ips", {"10.8.0.0/24"}},
                        {"persistent_keepalive", 25}};
  Json handoff = Json::object();
  handoff["schema"] = "vantorell.host-runtime-handoff.v1";
  handoff["runtime_bundle_json"] = base::json::writeCompact(envelope);
  handoff["native_session_binding"] = kBinding;
  const std::string connectParams = base::json::writeCompact(handoff);

  std::vector<double> viaDaemon, bare;
  long rssUp = -1;
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    roundTrip(socketPath, "connect", connectParams);
    bool connected = false;
    for (int i = 0; i < 2000 && !connected; ++i) {
      connected =
          roundTrip(socketPath, "getSnapshot").find(R"("phase":"connected")") != std::string::npos;
      if (!connected) std::this_thread::sleep_for(5ms);
    }
    viaDaemon.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!connected) std::fprintf(stderr, "tunnel_bench: round %d did not connect\n", round);
    if (round == 0) rssUp = rssKiB(daemon);
    roundTrip(socketPath, "disconnect");

    start = Clock::now();
    run({"wg-quick", "up", dir + "/bare/vtn0.conf"});
    for (int i = 0; i < 2000; ++i) {
      const std::string hs = run({"wg", "show", "vtn0", "latest-handshakes"});
      if (hs.size() > 2 && hs.substr(hs.find_last_of(" \t") + 1) != "0") break;
      std::this_thread::sleep_for(5ms);
    }
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    run({"wg-quick", "down", dir + "/bare/vtn0.conf"});
  }
  const double d = median(viaDaemon);
  const double b = median(bare);
  std::printf("private WireGuard up, 20 interleaved rounds:\n");
  std::printf("  through the daemon until \"connected\": median %.1f ms\n", d);
  std::printf("  bare wg-quick up until the first handshake: median %.1f ms\n", b);
  std::printf("  ratio daemon/bare: %.2f\n", d / b);
  std::printf("  daemon RSS with the tunnel up: %ld KiB\n", rssUp);

  const Json bundle = testengine::managedXrayBundle();
  Json xrayHandoff = Json::object();
  xrayHandoff["schema"] = "vantorell.host-runtime-handoff.v1";
  xrayHandoff["runtime_bundle_json"] =
      testsigning::signBundle(base::json::writeCompact(bundle), signingKey);
  xrayHandoff["kill_switch"] = "strict";
  const std::string xrayParams = base::json::writeCompact(xrayHandoff);
  const std::string bareConfig = dir + "/bare/xray-config.json";

  std::vector<double> xrayUp, xrayDown, engineAlone;
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    const std::string reply = roundTrip(socketPath, "connect", xrayParams);
    xrayUp.push_back(millisSince(start));
    if (reply.find(R"("phase":"connected")") == std::string::npos) {
      std::fprintf(stderr, "tunnel_bench: Xray round %d did not connect: %s\n", round,
                   reply.c_str());
      return 1;
    }
    // The engine alone runs on exactly what the daemon compiled.
    if (round == 0) fs::copy_file(dir + "/state/xray-config.json", bareConfig);
    start = Clock::now();
    roundTrip(socketPath, "disconnect");
    xrayDown.push_back(millisSince(start));

    start = Clock::now();
    const char* engineArgv[] = {TEST_ENGINE_BIN, "run", "-c", bareConfig.c_str(), nullptr};
    // Its output discarded, as the daemon starts it.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t engine = -1;
    const int spawned = ::posix_spawn(&engine, TEST_ENGINE_BIN, &quiet, nullptr,
                                      const_cast<char* const*>(engineArgv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return 1;
    bool routed = false;
    for (int i = 0; i < 2000 && !routed; ++i) {
      routed = routedIntoTunnel("198.18.0.1") && routedIntoTunnel("2001:db8::1");
      if (!routed) std::this_thread::sleep_for(1ms);
    }
    engineAlone.push_back(millisSince(start));
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
    if (!routed) std::fprintf(stderr, "tunnel_bench: the engine alone never routed vtn0\n");
  }
  const double up = median(xrayUp);
  const double alone = median(engineAlone);
  std::printf("managed Xray up with the stand-in engine, 20 interleaved rounds:\n");
  std::printf("  through the daemon until the \"connected\" reply: median %.1f ms\n", up);
  std::printf("  the engine alone until its routes stand: median %.1f ms\n", alone);
  std::printf("  added by the daemon: median %.1f ms\n", up - alone);
  std::printf("  \"disconnect\" through the daemon: median %.1f ms\n", median(xrayDown));

  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  run({"ip", "netns", "exec", "bench-server", "wg-quick", "down", dir + "/wg0.conf"});
  run({"ip", "netns", "del", "bench-server"});
  fs::remove_all(dir);
  return 0;
}
