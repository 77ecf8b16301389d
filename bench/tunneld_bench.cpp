// Whole-process benchmark of vantorell-tunneld in the states a desktop user meets, each figure
// beside a floor measured the same way in the same run: a minimal one-thread-per-connection
// Unix-socket server that answers every line with the daemon's idle reply. Callers are root or a
// desktop user (uid 1000 with the socket's group "users", asked about through a stand-in loginctl).
// Everything runs in network and mount namespaces of its own. Run as root, optionally naming
// another daemon binary to compare builds:
//   build/release/bench/tunneld_bench [path/to/vantorell-tunneld]
#include <grp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include "daemon_bench.h"

namespace {

using namespace daemonbench;

constexpr uid_t kDesktopUID = 1000;
// Goals: the idle daemon's "getSnapshot" against the floor, and with a WireGuard tunnel up
// against the idle daemon.
constexpr double kIdleGoal = 1.10;
constexpr double kWireGuardUpGoal = 2.0;
constexpr gid_t kSocketGID = 100;  // "users"

void raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// The floor: accepts in a loop and gives each connection a thread that reads one line, writes
// the reply and closes. The reply is the daemon's own idle one, so that both send the same bytes.
pid_t startFloor(const std::string& path, const std::string& reply) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  raiseDescriptorLimit();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 || ::chmod(path.c_str(), 0666) != 0) {
    ::_exit(1);
  }
  for (;;) {
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::thread([conn, &reply] {
      std::string line;
      char buf[4096];
      for (ssize_t n;
           line.find('\n') == std::string::npos && (n = ::recv(conn, buf, sizeof buf, 0)) > 0;) {
        line.append(buf, static_cast<size_t>(n));
      }
      ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }).detach();
  }
}

// n callers at once from one epoll loop: each connects, sends the line and reads the reply to
// its end. A connect refused because the backlog is full is tried again. The milliseconds until
// the last reply, and how many replies began with expect.
std::pair<double, int> burst(const std::string& path, const std::string& line,
                             const std::string& expect, int n) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<std::string> replies(static_cast<size_t>(n));
  std::deque<int> waiting;
  for (int i = 0; i < n; ++i) waiting.push_back(i);
  int done = 0;
  int answered = 0;
  const auto start = Clock::now();
  std::vector<epoll_event> events(static_cast<size_t>(n));
  while (done < n) {
    for (size_t k = waiting.size(); k > 0; --k) {
      const int i = waiting.front();
      waiting.pop_front();
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        if (errno == EAGAIN) {
          waiting.push_back(i);
        } else {
          ++done;
        }
        continue;
      }
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = (static_cast<uint64_t>(i) << 32) | static_cast<uint32_t>(fd);
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    const int ready = ::epoll_wait(ep, events.data(), n, waiting.empty() ? 1000 : 1);
    for (int e = 0; e < ready; ++e) {
      const int fd = static_cast<int>(events[e].data.u64 & 0xffffffffu);
      auto& reply = replies[events[e].data.u64 >> 32];
      char buf[4096];
      ssize_t got = 0;
      while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(got));
      if (got < 0 && errno == EAGAIN) continue;
      ::close(fd);
      ++done;
      if (reply.starts_with(expect)) ++answered;
    }
  }
  ::close(ep);
  return {millisSince(start), answered};
}

// Runs job in a child process as uid (0 stays root; others get the socket's group) and returns
// the numbers it reports. While it runs, watch is called about every millisecond.
std::vector<double> asCaller(uid_t uid, const std::function<std::vector<double>()>& job,
                             const std::function<void()>& watch = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    raiseDescriptorLimit();
    if (uid != 0 && (::setgroups(1, &kSocketGID) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0)) {
      ::_exit(1);
    }
    std::string out;
    for (double v : job()) out += std::to_string(v) + " ";
    ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    while (watch && !finished) {
      watch();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  finished = true;
  watcher.join();
  std::vector<double> values;
  std::istringstream in(text);
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// Microseconds of each of n round trips, one after another.
std::vector<double> sequential(const std::string& path, const std::string& line,
                               const std::string& expect, int n) {
  std::vector<double> micros;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    const bool ok = roundTrip(path, line).starts_with(expect);
    micros.push_back(ok ? millisSince(start) * 1000 : -1);
  }
  return micros;
}

struct Target {
  const char* name;
  std::string path;
  std::string expect;
  pid_t pid;
};

// Microseconds of CPU the process and all its threads, living and ended, have used, from the
// scheduler's own count (the tick counts of /proc are 10 ms coarse, a round's whole share).
double cpuMicros(pid_t pid) {
  clockid_t clock{};
  timespec ts{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Latency {
  std::vector<double> micros;
  // The server's CPU over its rounds, for the calls made in them.
  double cpuMicros = 0;
  int calls = 0;
  int failed = 0;
  void add(const std::vector<double>& v) {
    for (double x : v) {
      if (x < 0) {
        ++failed;
      } else {
        micros.push_back(x);
      }
    }
  }
};

// Sequential round trips of each target as uid, in interleaved rounds so that drift of the
// machine falls on every target alike.
std::vector<Latency> interleaved(const std::vector<Target>& targets, uid_t uid,
                                 const std::string& line, int rounds, int perRound) {
  std::vector<Latency> out(targets.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t t = 0; t < targets.size(); ++t) {
      const auto& tg = targets[t];
      const double cpuBefore = cpuMicros(tg.pid);
      out[t].add(asCaller(uid, [&] { return sequential(tg.path, line, tg.expect, perRound); }));
      out[t].cpuMicros += cpuMicros(tg.pid) - cpuBefore;
      out[t].calls += perRound;
    }
  }
  return out;
}

void printLatency(const char* what, const Latency& l, const Latency* floor) {
  std::printf("  %-44s median %8.1f us  p99 %8.1f us", what, median(l.micros),
              percentile(l.micros, 0.99));
  if (floor) std::printf("  %6.2fx floor", median(l.micros) / median(floor->micros));
  if (l.calls > 0) std::printf("  CPU %6.1f us/call", l.cpuMicros / l.calls);
  if (l.failed) std::printf("  (%d failed)", l.failed);
  std::printf("\n");
}

void printFigures(const char* what, pid_t pid) {
  const auto f = figuresOf(pid);
  std::printf(
      "  %-44s RSS %6ld KiB  peak %6ld KiB  private %5ld KiB (%.2f MiB, dirty %ld KiB)  "
      "threads %ld\n",
      what, f.rssKiB, f.peakRssKiB, f.privateKiB, f.privateKiB / 1024.0, f.privateDirtyKiB,
      f.threads);
}

struct BurstFigures {
  double ms = 0;
  int answered = 0;
  long peakThreads = 0;
};

BurstFigures burstAs(uid_t uid, const Target& t, const std::string& line, int n) {
  std::atomic<long> peak{0};
  auto v = asCaller(
      uid,
      [&] {
        auto [ms, answered] = burst(t.path, line, t.expect, n);
        return std::vector<double>{ms, static_cast<double>(answered)};
      },
      [&] { peak = std::max(peak.load(), statusField(t.pid, "Threads:")); });
  if (v.size() != 2) return {};
  return {v[0], static_cast<int>(v[1]), peak.load()};
}

void printBurst(const char* what, const BurstFigures& b, int n, const BurstFigures* floor) {
  std::printf("  %-44s %d/%d answered in %8.1f ms", what, b.answered, n, b.ms);
  if (floor) std::printf("  %6.2fx floor", b.ms / floor->ms);
  std::printf("  peak threads %ld\n", b.peakThreads);
}

// Per cent of one core that the process, its threads and every program it starts use over the
// period, from the task clock that perf counts (the kernel's tick counts of /proc are 10 ms
// coarse, and short-lived children would round to nothing); negative when perf fails.
double cpuShare(const std::string& dir, pid_t pid, std::chrono::seconds period) {
  const std::string out = dir + "/perf.csv";
  const pid_t perf = spawn({"/usr/bin/perf", "stat", "-e", "task-clock", "-x", ",", "-o", out, "-p",
                            std::to_string(pid), "--", "sleep", std::to_string(period.count())},
                           {std::string("PATH=") + kToolPath});
  int status = 0;
  ::waitpid(perf, &status, 0);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("task-clock") == std::string::npos) continue;
    const double ms = std::strtod(line.c_str(), nullptr);
    return ms / (static_cast<double>(period.count()) * 1000.0) * 100.0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string daemonBin = argc > 1 ? argv[1] : TUNNELD_BIN;
  isolate("tunneld_bench");
  raiseDescriptorLimit();
  char tmpl[] = "/tmp/tunneld-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  ::chmod(dir.c_str(), 0755);  // the desktop caller reaches the sockets inside
  fs::create_directories(dir + "/bin");
  // A logind stand-in: every desktop user is logged in.
  writeTool(dir + "/bin/loginctl",
            "#!/bin/sh\n[ \"$1\" = show-user ] && { echo \"/run/user/$2\"; exit 0; }\nexit 1\n");
  writeResolvectlStandIn(dir + "/bin");

  const std::string snapshotLine = requestLine("getSnapshot");
  const auto signingKey = testsigning::testKey("bench-key", 5);
  const std::string socketPath = dir + "/tunneld.sock";
  const pid_t daemon = startDaemon(daemonBin, dir, signingKey);
  const Target tunneld{"vantorell-tunneld", socketPath, R"({"ok":true)", daemon};
  if (!pollEvery(10ms, 10s, [&] { return !call(socketPath, "installStatus").empty(); })) {
    std::fprintf(stderr, "tunneld_bench: the daemon did not start\n");
    return 1;
  }
  const std::string idle = call(socketPath, "getSnapshot");
  std::printf("daemon %s\nidle snapshot: %s", daemonBin.c_str(), idle.c_str());
  const Target floor{"floor", dir + "/floor.sock", idle, startFloor(dir + "/floor.sock", idle)};
  if (!pollEvery(10ms, 10s, [&] { return !roundTrip(floor.path, "x\n").empty(); })) {
    std::fprintf(stderr, "tunneld_bench: the floor did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);

  std::printf("memory, idle:\n");
  printFigures("daemon", daemon);
  printFigures("floor", floor.pid);

  constexpr int kRounds = 10;
  constexpr int kPerRound = 200;
  std::printf("\"getSnapshot\" sequential, %d interleaved rounds of %d:\n", kRounds, kPerRound);
  const auto asRoot = interleaved({floor, tunneld}, 0, snapshotLine, kRounds, kPerRound);
  const auto asDesktop =
      interleaved({floor, tunneld}, kDesktopUID, snapshotLine, kRounds, kPerRound);
  printLatency("floor, root", asRoot[0], nullptr);
  printLatency("idle daemon, root", asRoot[1], &asRoot[0]);
  printLatency("floor, desktop user", asDesktop[0], nullptr);
  printLatency("idle daemon, desktop user via the group", asDesktop[1], &asDesktop[0]);
  const double idleMedian = median(asRoot[1].micros);
  const double idleFloorMedian = median(asRoot[0].micros);
  std::printf("  %-44s %6.2fx floor  goal <= %.2fx\n", "idle daemon, root, against its goal",
              idleMedian / idleFloorMedian, kIdleGoal);

  constexpr int kBurst = 1000;
  std::printf("%d concurrent desktop callers from one epoll client:\n", kBurst);
  const auto floorBurst = burstAs(kDesktopUID, floor, snapshotLine, kBurst);
  const auto daemonBurst = burstAs(kDesktopUID, tunneld, snapshotLine, kBurst);
  printBurst("floor", floorBurst, kBurst, nullptr);
  printBurst("idle daemon", daemonBurst, kBurst, &floorBurst);
  printFigures("daemon after the burst", daemon);
  printFigures("floor after the burst", floor.pid);

  const auto peer = WireGuardPeer::start(dir);
  call(socketPath, "setNativeSessionBinding",
       std::string(R"({"native_session_binding":")") + kBinding + "\"}");
  struct Tunnel {
    const char* name;
    std::string params;
    // The goal for "getSnapshot" with the tunnel up, against the idle daemon through the
    // floors; 0 for none.
    double goal;
  };
  const Tunnel tunnels[] = {{"private WireGuard", peer.privateHandoff(), kWireGuardUpGoal},
                            {"managed Xray (stand-in engine)", managedXrayHandoff(signingKey), 0}};
  constexpr int kTunnelBurst = 100;
  for (const auto& t : tunnels) {
    call(socketPath, "connect", t.params);
    if (!waitForPhase(socketPath, "connected")) {
      std::fprintf(stderr, "tunneld_bench: %s did not connect: %s\n", t.name,
                   call(socketPath, "getSnapshot").c_str());
      return 1;
    }
    std::printf("with a %s tunnel up:\n", t.name);
    // The floor again, interleaved: the load of the machine may have changed since the idle
    // rounds, and the ratio through the two floors leaves that change out.
    const auto up = interleaved({floor, tunneld}, 0, snapshotLine, 5, kPerRound);
    printLatency("floor, root", up[0], nullptr);
    printLatency("\"getSnapshot\" sequential, root", up[1], &up[0]);
    std::printf("  %-44s %6.2fx the idle daemon, %.2fx through the floors", "",
                median(up[1].micros) / idleMedian,
                median(up[1].micros) / median(up[0].micros) / (idleMedian / idleFloorMedian));
    if (t.goal > 0) std::printf("  goal <= %.2fx through the floors", t.goal);
    std::printf("\n");
    printFigures("daemon", daemon);
    std::printf("  %-44s %.3f %% of a core\n", "daemon CPU over 10 s idle",
                cpuShare(dir, daemon, std::chrono::seconds(10)));
    const auto b = burstAs(0, tunneld, snapshotLine, kTunnelBurst);
    printBurst("100 concurrent \"getSnapshot\", root", b, kTunnelBurst, nullptr);
    printFigures("daemon after the burst", daemon);
    call(socketPath, "disconnect");
  }

  ::kill(daemon, SIGTERM);
  int status = 0;
  ::waitpid(daemon, &status, 0);
  std::printf("SIGTERM exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  ::kill(floor.pid, SIGKILL);
  ::waitpid(floor.pid, nullptr, 0);
  peer.stop();
  fs::remove_all(dir);
  return 0;
}
