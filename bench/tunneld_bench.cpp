// Whole-process benchmark of vantorell-tunneld: idle memory, "getSnapshot" round trips and a
// burst of concurrent callers. Run as root (the daemon restricts its socket at start-up):
//   build/release/bench/tunneld_bench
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string roundTrip(const std::string& socketPath, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
  }
  return -1;
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "tunneld_bench: run as root\n");
    return 1;
  }
  // The daemon cleans its default private runtime directories under /run at shutdown: give it an
  // empty /run of its own so that a running installation is never touched.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    std::perror("tunneld_bench: isolating /run");
    return 1;
  }
  char tmpl[] = "/tmp/tunneld-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string socketPath = dir + "/tunneld.sock";
  std::vector<std::string> env = {"VANTORELL_TUNNELD_SOCKET=" + socketPath,
                                  "VANTORELL_TUNNELD_STATE_DIR=" + dir + "/state",
                                  "VANTORELL_TUNNELD_GROUP=users", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TUNNELD_BIN), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, TUNNELD_BIN, nullptr, nullptr, argv, envp.data()) != 0) return 1;

  const std::string line = "{\"method\":\"getSnapshot\",\"params\":\"\"}\n";
  for (int i = 0; i < 500 && roundTrip(socketPath, line).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("idle RSS: %ld KiB\n", rssKiB(pid));

  constexpr int kSequential = 2000;
  std::vector<double> micros;
  micros.reserve(kSequential);
  int failures = 0;
  for (int i = 0; i < kSequential; ++i) {
    const auto start = Clock::now();
    if (roundTrip(socketPath, line).empty()) ++failures;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("getSnapshot sequential x%d: median %.1f us, p99 %.1f us, failed %d\n", kSequential,
              micros[kSequential / 2], micros[kSequential * 99 / 100], failures);

  constexpr int kConcurrent = 1000;
  std::atomic<int> answered{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kConcurrent; ++i) {
    callers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      if (roundTrip(socketPath, line).rfind("{\"ok\":true", 0) == 0) ++answered;
    });
  }
  const auto burstStart = Clock::now();
  go = true;
  for (auto& t : callers) t.join();
  const double burstMs =
      std::chrono::duration<double, std::milli>(Clock::now() - burstStart).count();
  const bool alive = ::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
  std::printf("concurrent x%d: answered %d in %.1f ms, daemon alive: %s, RSS after: %ld KiB\n",
              kConcurrent, answered.load(), burstMs, alive ? "yes" : "no", rssKiB(pid));

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("SIGTERM exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::filesystem::remove_all(dir);
  return alive && answered == kConcurrent ? 0 : 1;
}
