#pragma once

// Starts the daemon binary as a child process for whole-program tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "unix_round_trip.h"

extern char** environ;

namespace tunneld::testing {

using namespace std::chrono_literals;

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts argv (argv[0] looked up on PATH) with this process's environment, extraEnv added or
// replacing entries, and the given redirections; -1 when it cannot start.
inline pid_t spawnWith(std::vector<std::string> argv,
                       const std::map<std::string, std::string>& extraEnv,
                       const posix_spawn_file_actions_t& redirections) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (!extraEnv.contains(kv.substr(0, kv.find('=')))) envs.push_back(kv);
  }
  for (const auto& [k, v] : extraEnv) envs.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, av[0], &redirections, nullptr, av.data(), ev.data()) != 0) return -1;
  return pid;
}

class Daemon {
 public:
  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // Destroying a running daemon kills it as a crash would; stop() ends it the ordinary way.
  ~Daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void start(const std::map<std::string, std::string>& env, const std::string& stderrPath,
             const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> args = prefix;
    args.push_back(TUNNELD_BIN);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    stderrPath_ = stderrPath;
    pid_ = spawnWith(args, env, fa);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_GT(pid_, 0);
  }

  // The exit status, or -1 when it did not end in time. A daemon of the sanitizer build that
  // ends by itself checks for leaks first; a leak it reports fails the test.
  int waitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        const std::string err = slurp(stderrPath_);
        EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // SIGTERM and the wait for the clean-up, as the service manager stops it; its exit status.
  int stop(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return -1;
    signal(SIGTERM);
    return waitExit(limit);
  }

  void signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  std::string stderrPath_;
};

// Gives this process a mount namespace of its own with an empty /run, so the daemon's default
// private runtime directories under /run/vantorell are the test's, never the machine's. Call it
// before any thread starts.
inline void isolateRunDirectory() {
  if (::geteuid() != 0) return;  // such runs skip every test that would start the daemon
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    std::perror("isolating /run");
    std::exit(1);
  }
}

// Fails the test unless it runs in a network namespace other than the one ctest started in
// (ctest passes that one's inode): no test may change the machine's own network.
inline void assertOwnNetworkNamespace() {
  const char* outer = std::getenv("VANTORELL_TEST_OUTER_NETNS");
  ASSERT_NE(outer, nullptr) << "run through ctest, which starts this test under unshare --net";
  struct stat mine {};
  ASSERT_EQ(::stat("/proc/self/ns/net", &mine), 0);
  ASSERT_NE(std::to_string(mine.st_ino), outer) << "still in the machine's own network";
}

// 0 when a UDP datagram to the IPv4 address may leave, else the errno of the refusal.
inline int udpProbe(const char* ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &to.sin_addr);
  const ssize_t n = ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  const int err = n < 0 ? errno : 0;
  ::close(fd);
  return err;
}

}  // namespace tunneld::testing
