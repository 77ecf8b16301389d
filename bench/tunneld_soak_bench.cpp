// The daemon's own memory over many private WireGuard connects and disconnects: the pages it
// has written to (Private_Dirty) every 20 cycles, beside the goal of no more than 0.5 MiB above
// the figure after the first cycle. Everything runs in network and mount namespaces of its own.
// In the sanitizer build the daemon runs with LeakSanitizer and the run fails on any leak it
// reports at the daemon's exit (the memory figures of that build include the sanitizer's own).
// Run as root:
//   build/release/bench/tunneld_soak_bench [cycles] [path/to/vantorell-tunneld]
#include <sys/wait.h>

#include <iterator>

#include "daemon_bench.h"

namespace {

using namespace daemonbench;

constexpr long kGoalGrowthKiB = 512;
constexpr int kReportEvery = 20;

#ifdef VANTORELL_SANITIZED
// The sanitizer's reports the daemon wrote at exit (one file per process, named after its pid).
std::string sanitizerReports(const std::string& prefix) {
  std::string out;
  const fs::path dir = fs::path(prefix).parent_path();
  const std::string name = fs::path(prefix).filename();
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(name + ".", 0) != 0) continue;
    std::ifstream in(e.path());
    out += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string daemonBin = argc > 2 ? argv[2] : TUNNELD_BIN;
  if (cycles < 1) {
    std::fprintf(stderr, "tunneld_soak_bench: cycles must be at least 1\n");
    return 2;
  }
  isolate("tunneld_soak_bench");
  char tmpl[] = "/tmp/tunneld-soak-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  fs::create_directories(dir + "/bin");
  writeResolvectlStandIn(dir + "/bin");

  const std::string reportPrefix = dir + "/sanitizer";
  const auto signingKey = testsigning::testKey("bench-key", 5);
  const std::string socketPath = dir + "/tunneld.sock";
  const pid_t daemon = startDaemon(
      daemonBin, dir, signingKey,
      {"ASAN_OPTIONS=detect_leaks=1:log_path=" + reportPrefix, "LSAN_OPTIONS=report_objects=1"});
  if (!pollEvery(10ms, 30s, [&] { return !call(socketPath, "installStatus").empty(); })) {
    std::fprintf(stderr, "tunneld_soak_bench: the daemon did not start\n");
    return 1;
  }
  const auto peer = WireGuardPeer::start(dir);
  call(socketPath, "setNativeSessionBinding",
       std::string(R"({"native_session_binding":")") + kBinding + "\"}");
  const std::string handoff = peer.privateHandoff();

  std::printf("daemon %s, %d private WireGuard connect/disconnect cycles\n", daemonBin.c_str(),
              cycles);
  std::printf("idle before the first cycle: Private_Dirty %ld KiB\n",
              figuresOf(daemon).privateDirtyKiB);
  std::printf("%8s %18s %22s %14s\n", "cycle", "Private_Dirty KiB", "growth since cycle 1", "goal");
  long afterFirst = -1;
  long worstGrowth = 0;
  const auto start = Clock::now();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    call(socketPath, "connect", handoff);
    if (!waitForPhase(socketPath, "connected")) {
      std::fprintf(stderr, "tunneld_soak_bench: cycle %d did not connect: %s\n", cycle,
                   call(socketPath, "getSnapshot").c_str());
      return 1;
    }
    call(socketPath, "disconnect");
    if (!waitForPhase(socketPath, "idle")) {
      std::fprintf(stderr, "tunneld_soak_bench: cycle %d did not disconnect: %s\n", cycle,
                   call(socketPath, "getSnapshot").c_str());
      return 1;
    }
    const long dirty = figuresOf(daemon).privateDirtyKiB;
    if (cycle == 1) afterFirst = dirty;
    worstGrowth = std::max(worstGrowth, dirty - afterFirst);
    if (cycle == 1 || cycle % kReportEvery == 0 || cycle == cycles) {
      std::printf("%8d %18ld %22ld %14s\n", cycle, dirty, dirty - afterFirst,
                  ("<= " + std::to_string(kGoalGrowthKiB) + " KiB").c_str());
      std::fflush(stdout);
    }
  }
  std::printf("largest growth after cycle 1: %ld KiB (goal <= %ld KiB): %s; %.1f s a cycle\n",
              worstGrowth, kGoalGrowthKiB, worstGrowth <= kGoalGrowthKiB ? "met" : "NOT met",
              millisSince(start) / 1000.0 / cycles);

  ::kill(daemon, SIGTERM);
  int status = 0;
  ::waitpid(daemon, &status, 0);
  peer.stop();
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("daemon exit status after SIGTERM: %d\n", exitStatus);
  int rc = exitStatus == 0 ? 0 : 1;
#ifdef VANTORELL_SANITIZED
  const std::string reports = sanitizerReports(reportPrefix);
  if (reports.empty()) {
    std::printf("LeakSanitizer: clean\n");
  } else {
    std::printf("LeakSanitizer / AddressSanitizer reported:\n%s\n", reports.c_str());
    rc = 1;
  }
#endif
  fs::remove_all(dir);
  return rc;
}
