// Whole-process benchmark: a private WireGuard tunnel brought up through the daemon ("connect"
// until the snapshot says "connected") against bare `wg-quick up` of the same configuration until
// the first handshake, 20 interleaved rounds each, both sides polled on the same fixed 5 ms
// schedule. Then a managed Xray bundle through the daemon and the stand-in engine of
// tests/tools/test_engine against that engine started alone on the same configuration until its
// routes stand: the difference is what the daemon adds around an engine start. Last, the
// programs the daemon runs for one connect and disconnect of each, counted by tracing its
// execve calls. Everything runs in network and mount namespaces of its own. Run as root,
// optionally naming another daemon binary to compare builds:
//   build/release/bench/tunnel_bench [path/to/vantorell-tunneld]
#include <sys/wait.h>

#include <map>

#include "daemon_bench.h"

namespace {

using namespace daemonbench;

constexpr auto kPollPeriod = 5ms;

// Whether `ip` routes the address into vtn0, as the daemon's route proof asks.
bool routedIntoTunnel(const std::string& address) {
  base::process::SystemProcessRunner runner;
  auto r = runner.run({.program = "ip", .args = {"-j", "route", "get", address}},
                      base::process::deadlineIn(2s));
  return r.ok() && r->succeeded() && r->out.find(R"("dev":"vtn0")") != std::string::npos;
}

bool connected(const std::string& reply) {
  return reply.find(R"("phase":"connected")") != std::string::npos;
}

// The programs a process and its descendants start while traced: "ip route get", "nft list
// tables" and so on (the program and its first two words that are not options), with counts.
class ExecCounter {
 public:
  ExecCounter(pid_t pid, const std::string& logPath) : log_(logPath) {
    tracer_ = spawn({"/usr/bin/strace", "-f", "-qq", "-s", "256", "-e", "trace=execve", "-e",
                     "signal=none", "-o", log_, "-p", std::to_string(pid)},
                    {std::string("PATH=") + kToolPath});
    // Attached once the kernel names a tracer for the process.
    pollEvery(1ms, 10s, [&] { return statusField(pid, "TracerPid:") > 0; });
  }

  std::map<std::string, int> stop() {
    ::kill(tracer_, SIGINT);
    ::waitpid(tracer_, nullptr, 0);
    std::map<std::string, int> counts;
    std::map<std::string, std::string> unfinished;  // by the traced process id
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const std::string pid = line.substr(0, line.find(' '));
      if (line.find("execve(") != std::string::npos) {
        const std::string key = programKey(line);
        if (line.ends_with("<unfinished ...>")) {
          unfinished[pid] = key;
        } else if (line.ends_with("= 0")) {
          ++counts[key];
        }
      } else if (line.find("<... execve resumed>") != std::string::npos && line.ends_with("= 0")) {
        ++counts[unfinished[pid]];
      }
    }
    std::filesystem::remove(log_);
    return counts;
  }

 private:
  static std::string programKey(const std::string& line) {
    // execve("/usr/sbin/ip", ["ip", "-j", "route", "get", "198.18.0.1"], ...
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    std::vector<std::string> words;
    for (size_t at = line.find('"', open); at != std::string::npos && at < close;) {
      const auto end = line.find('"', at + 1);
      words.push_back(line.substr(at + 1, end - at - 1));
      at = line.find('"', end + 1);
    }
    if (words.empty()) return "?";
    std::string key = fs::path(words[0]).filename();
    int kept = 0;
    for (size_t i = 1; i < words.size() && kept < 2; ++i) {
      if (words[i].starts_with("-")) continue;
      key += " " + fs::path(words[i]).filename().string();
      ++kept;
    }
    return key;
  }

  std::string log_;
  pid_t tracer_ = -1;
};

void printCounts(const char* what, const std::map<std::string, int>& counts) {
  int total = 0;
  for (const auto& [k, n] : counts) total += n;
  std::printf("  %s: %d programs\n", what, total);
  std::vector<std::pair<int, std::string>> byCount;
  for (const auto& [k, n] : counts) byCount.emplace_back(n, k);
  std::sort(byCount.rbegin(), byCount.rend());
  for (const auto& [n, k] : byCount) std::printf("    %3d  %s\n", n, k.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string daemonBin = argc > 1 ? argv[1] : TUNNELD_BIN;
  isolate("tunnel_bench");
  char tmpl[] = "/tmp/tunnel-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;

  const auto peer = WireGuardPeer::start(dir);
  fs::create_directories(dir + "/bare");
  std::ofstream(dir + "/bare/vtn0.conf")
      << "[Interface]\nPrivateKey = " << peer.clientKey << "\nAddress = 10.8.0.2/32\nMTU = 1280\n\n"
      << "[Peer]\nPublicKey = " << peer.serverPub
      << "\nAllowedIPs = 10.8.0.0/24\nEndpoint = 192.0.2.2:51820\nPersistentKeepalive = 25\n";
  fs::permissions(dir + "/bare/vtn0.conf", fs::perms(0600));

  fs::create_directories(dir + "/bin");
  writeResolvectlStandIn(dir + "/bin");
  const auto signingKey = testsigning::testKey("bench-key", 5);
  const std::string socketPath = dir + "/tunneld.sock";
  // The stand-in engine's notes, shown when a round fails.
  const std::string engineLog = dir + "/engine.log";
  const pid_t daemon =
      startDaemon(daemonBin, dir, signingKey, {"VANTORELL_TEST_ENGINE_LOG=" + engineLog});
  pollEvery(10ms, 10s, [&] { return !call(socketPath, "installStatus").empty(); });
  call(socketPath, "setNativeSessionBinding",
       std::string(R"({"native_session_binding":")") + kBinding + "\"}");
  const std::string wgParams = peer.privateHandoff();

  std::vector<double> viaDaemon, bare;
  long rssUp = -1;
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    call(socketPath, "connect", wgParams);
    const bool up =
        pollEvery(kPollPeriod, 10s, [&] { return connected(call(socketPath, "getSnapshot")); });
    viaDaemon.push_back(millisSince(start));
    if (!up) std::fprintf(stderr, "tunnel_bench: round %d did not connect\n", round);
    if (round == 0) rssUp = figuresOf(daemon).rssKiB;
    call(socketPath, "disconnect");

    start = Clock::now();
    run({"wg-quick", "up", dir + "/bare/vtn0.conf"});
    pollEvery(kPollPeriod, 10s, [&] {
      const std::string hs = run({"wg", "show", "vtn0", "latest-handshakes"});
      return hs.size() > 2 && hs.substr(hs.find_last_of(" \t") + 1) != "0";
    });
    bare.push_back(millisSince(start));
    run({"wg-quick", "down", dir + "/bare/vtn0.conf"});
  }
  const double d = median(viaDaemon);
  const double b = median(bare);
  std::printf("daemon %s\n", daemonBin.c_str());
  std::printf("private WireGuard up, 20 interleaved rounds, both polled every 5 ms:\n");
  std::printf("  through the daemon until \"connected\": median %.1f ms\n", d);
  std::printf("  bare wg-quick up until the first handshake: median %.1f ms\n", b);
  std::printf("  ratio daemon/bare: %.2f\n", d / b);
  std::printf("  daemon RSS with the tunnel up: %ld KiB\n", rssUp);

  const std::string xrayParams = managedXrayHandoff(signingKey);
  const std::string bareConfig = dir + "/bare/xray-config.json";
  std::vector<double> xrayUp, xrayDown, engineAlone;
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    const std::string reply = call(socketPath, "connect", xrayParams);
    xrayUp.push_back(millisSince(start));
    if (!connected(reply)) {
      std::ifstream log(engineLog);
      const std::string notes((std::istreambuf_iterator<char>(log)), {});
      std::fprintf(stderr, "tunnel_bench: Xray round %d did not connect: %s\nengine log:\n%s",
                   round, reply.c_str(), notes.c_str());
      // The daemon and the peer's namespace go with the run, as at its end.
      ::kill(daemon, SIGTERM);
      ::waitpid(daemon, nullptr, 0);
      peer.stop();
      fs::remove_all(dir);
      return 1;
    }
    // The engine alone runs on exactly what the daemon compiled.
    if (round == 0) fs::copy_file(dir + "/state/xray-config.json", bareConfig);
    start = Clock::now();
    call(socketPath, "disconnect");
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
    const bool routed = pollEvery(
        1ms, 10s, [] { return routedIntoTunnel("198.18.0.1") && routedIntoTunnel("2001:db8::1"); });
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

  // Untimed: tracing slows every program start.
  std::printf("programs the daemon runs (the once-a-second watchdog's included):\n");
  ExecCounter wgUp(daemon, dir + "/exec.log");
  call(socketPath, "connect", wgParams);
  pollEvery(kPollPeriod, 10s, [&] { return connected(call(socketPath, "getSnapshot")); });
  printCounts("WireGuard connect, polled until \"connected\"", wgUp.stop());
  ExecCounter wgDown(daemon, dir + "/exec.log");
  call(socketPath, "disconnect");
  printCounts("WireGuard disconnect", wgDown.stop());
  ExecCounter xUp(daemon, dir + "/exec.log");
  call(socketPath, "connect", xrayParams);
  printCounts("Xray connect", xUp.stop());
  ExecCounter xDown(daemon, dir + "/exec.log");
  call(socketPath, "disconnect");
  printCounts("Xray disconnect", xDown.stop());

  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  peer.stop();
  fs::remove_all(dir);
  return 0;
}
