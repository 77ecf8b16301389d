#pragma once

// What the daemon benchmarks share: namespaces of their own, outside programs, socket round
// trips, the daemon's process figures and a WireGuard peer in a second network namespace.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "tests/daemon/unix_round_trip.h"
#include "tests/tools/runtime_signing.h"
#include "tests/tools/test_engine/managed_bundle.h"

extern char** environ;

namespace daemonbench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using base::json::Json;
namespace fs = std::filesystem;

inline constexpr const char* kBinding = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
inline constexpr const char* kToolPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// A network and mount namespace of its own with an empty /run and this network's /sys, so that
// neither the daemon's start-up recovery nor its tunnels can touch the machine's network,
// firewall or a running installation. Ends the process when it cannot.
inline void isolate(const char* who) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "%s: run as root\n", who);
    std::exit(1);
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
      ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    std::fprintf(stderr, "%s: namespaces: %s\n", who, std::strerror(errno));
    std::exit(1);
  }
  fs::create_directories("/run/vantorell");
}

// Runs a program to its end and returns its trimmed output; ends the process when it fails.
inline std::string run(std::vector<std::string> argv, const std::string& input = "") {
  base::process::SystemProcessRunner runner;
  base::process::Command c{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  if (!input.empty()) c.input = input;
  c.env = std::vector<std::string>{std::string("PATH=") + kToolPath,
                                   "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"};
  auto r = base::process::runChecked(runner, c, base::process::deadlineIn(30s));
  if (!r.ok()) {
    std::fprintf(stderr, "bench: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  return std::string(base::text::trimSpace(r->out));
}

inline void writeTool(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms(0755));
}

inline std::string requestLine(const std::string& method, const std::string& params = "") {
  Json req = Json::object();
  req["method"] = method;
  req["params"] = params;
  return base::json::writeCompact(req) + "\n";
}

using tunneld::testing::roundTrip;

inline std::string call(const std::string& socketPath, const std::string& method,
                        const std::string& params = "") {
  return roundTrip(socketPath, requestLine(method, params));
}

// Starts a program with exactly the given environment; ends the process when it cannot.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), ev.data()) != 0) {
    std::fprintf(stderr, "bench: cannot start %s\n", av[0]);
    std::exit(1);
  }
  return pid;
}

// Memory and threads of a process: resident now and at its peak, the pages it alone holds
// (private clean and dirty; shared library pages are left out), and its live threads.
struct ProcessFigures {
  long rssKiB = -1;
  long peakRssKiB = -1;
  long privateKiB = -1;
  // The part of the private pages that was written to (heap, stacks, relocated data). Clean
  // private pages are library pages no other process maps at the moment, so that part depends
  // on what else runs on the machine.
  long privateDirtyKiB = -1;
  long threads = -1;
};

inline long statusField(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string k; in >> k;) {
    if (k == key) {
      long v = -1;
      in >> v;
      return v;
    }
  }
  return -1;
}

inline ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures f;
  f.rssKiB = statusField(pid, "VmRSS:");
  f.peakRssKiB = statusField(pid, "VmHWM:");
  f.threads = statusField(pid, "Threads:");
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long clean = -1;
  for (std::string k; in >> k;) {
    if (k == "Private_Clean:") in >> clean;
    if (k == "Private_Dirty:") in >> f.privateDirtyKiB;
  }
  if (clean >= 0 && f.privateDirtyKiB >= 0) f.privateKiB = clean + f.privateDirtyKiB;
  return f;
}

inline double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

inline double median(const std::vector<double>& v) { return percentile(v, 0.5); }

// Calls check every period on a fixed schedule (the check's own time does not stretch the
// period) until it holds or the limit passes; whether it held.
template <typename Check>
bool pollEvery(Clock::duration period, Clock::duration limit, Check check) {
  const auto end = Clock::now() + limit;
  auto next = Clock::now();
  while (Clock::now() < end) {
    if (check()) return true;
    next += period;
    std::this_thread::sleep_until(next);
  }
  return false;
}

// Whether the daemon's snapshot reaches the phase within a minute.
inline bool waitForPhase(const std::string& socketPath, const char* phase) {
  const std::string want = std::string(R"("phase":")") + phase + "\"";
  return pollEvery(5ms, 60s,
                   [&] { return call(socketPath, "getSnapshot").find(want) != std::string::npos; });
}

// A WireGuard server at 192.0.2.2:51820 (tunnel address 10.8.0.1) in the network namespace
// "bench-server", reached over a veth pair from 192.0.2.1.
struct WireGuardPeer {
  std::string clientKey;
  std::string serverPub;
  std::string serverConf;

  static WireGuardPeer start(const std::string& dir) {
    run({"ip", "link", "set", "lo", "up"});
    run({"ip", "netns", "add", "bench-server"});
    run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    run({"ip", "link", "set", "v1", "netns", "bench-server"});
    run({"ip", "addr", "add", "192.0.2.1/24", "dev", "v0"});
    run({"ip", "link", "set", "v0", "up"});
    run({"ip", "netns", "exec", "bench-server", "ip", "addr", "add", "192.0.2.2/24", "dev", "v1"});
    run({"ip", "netns", "exec", "bench-server", "ip", "link", "set", "v1", "up"});
    WireGuardPeer p;
    const std::string serverKey = run({"wg", "genkey"});
    p.clientKey = run({"wg", "genkey"});
    p.serverPub = run({"wg", "pubkey"}, serverKey + "\n");
    const std::string clientPub = run({"wg", "pubkey"}, p.clientKey + "\n");
    p.serverConf = dir + "/wg0.conf";
    std::ofstream(p.serverConf) << "[Interface]\nPrivateKey = " << serverKey
                                << "\nAddress = 10.8.0.1/24\nListenPort = 51820\n\n[Peer]\n"
                                << "PublicKey = " << clientPub << "\nAllowedIPs = 10.8.0.2/32\n";
    fs::permissions(p.serverConf, fs::perms(0600));
    run({"ip", "netns", "exec", "bench-server", "wg-quick", "up", p.serverConf});
    return p;
  }

  void stop() const {
    run({"ip", "netns", "exec", "bench-server", "wg-quick", "down", serverConf});
    run({"ip", "netns", "del", "bench-server"});
  }

  // The client's private WireGuard profile for this peer, as the desktop client hands it over.
  std::string privateHandoff() const {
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
    return base::json::writeCompact(handoff);
  }
};

// The managed Xray bundle of the stand-in engine, signed, with the strict kill switch.
inline std::string managedXrayHandoff(const testsigning::TestKey& key) {
  Json handoff = Json::object();
  handoff["schema"] = "vantorell.host-runtime-handoff.v1";
  handoff["runtime_bundle_json"] =
      testsigning::signBundle(base::json::writeCompact(testengine::managedXrayBundle()), key);
  handoff["kill_switch"] = "strict";
  return base::json::writeCompact(handoff);
}

// resolvectl would reach the machine's resolver over the system bus, which no network
// namespace separates: a stand-in shows the bundle's DNS server as applied.
inline void writeResolvectlStandIn(const std::string& binDir) {
  writeTool(binDir + "/resolvectl",
            "#!/bin/sh\n[ \"$#\" = 2 ] && echo \"$2: 10.8.0.1 ~.\"\nexit 0\n");
}

// The daemon on DIR/tunneld.sock with its state in DIR/state, the stand-in Xray engine, the
// signing key and the tools of DIR/bin ahead of the system's, and whatever extraEnv adds.
inline pid_t startDaemon(const std::string& bin, const std::string& dir,
                         const testsigning::TestKey& signingKey,
                         const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env = {
      "VANTORELL_TUNNELD_SOCKET=" + dir + "/tunneld.sock",
      "VANTORELL_TUNNELD_STATE_DIR=" + dir + "/state",
      "VANTORELL_TUNNELD_GROUP=users",
      "VANTORELL_LINUX_XRAY_BIN=" TEST_ENGINE_BIN,
      "VANTORELL_RUNTIME_SIGNING_KEYS=" + testsigning::signingKeysJSON({signingKey}),
      "PATH=" + dir + "/bin:" + kToolPath};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return spawn({bin}, env);
}

}  // namespace daemonbench
