// vantorell-tunneld: the privileged tunnel service. Settings come from the environment only.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "backend.h"
#include "base/fs/state_file.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "daemon_server.h"
#include "endpoint_resolve.h"
#include "killswitch.h"
#include "login_sessions.h"
#include "native/shared/desktopruntime/config/signed_transport.h"
#include "net_interface.h"
#include "netlink_observer.h"
#include "resolved_dns.h"
#include "socket_access.h"
#include "system_backend.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTORELL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTORELL_LEAK_CHECK 1
#endif
#endif
#ifdef VANTORELL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace tunneld;

// Ends the process without running the destructors of state that detached tasks may still use.
// _exit skips the sanitizer build's end-of-process leak check, so that build runs it here.
[[noreturn]] void exitNow(int status) {
  std::fflush(nullptr);
#ifdef VANTORELL_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Listens on a Unix stream socket; the error text names the operation as "listen unix PATH: ...".
base::Result<int> listenUnix(const std::string& path) {
  const std::string prefix = "listen unix " + path + ": ";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error(prefix + "socket: " + errnoText(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return base::Error(prefix + "bind: " + errnoText(EINVAL));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Error(prefix + "bind: " + errnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return base::Error(prefix + "listen: " + errnoText(err));
  }
  return fd;
}

// One connection per thread: many callers must not wait on one slow peer. The descriptor
// limit is raised to the hard limit so that many concurrent callers don't exhaust it.
void raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

struct ShutdownState {
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  int exitStatus = 0;
};

}  // namespace

int main() {
  // Each connection has a thread of its own; without a bound a burst of callers spreads over as
  // many malloc arenas, and what they touched stays in the daemon long after they are gone.
  ::mallopt(M_ARENA_MAX, 2);

  // Signals are taken by the signal thread alone; every other thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The signed transport schema is compiled in; a build whose schema does not parse must not run.
  if (auto s = desktopruntime::config::initTransportSchema(); !s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }

  const std::string socketPath = envOr("VANTORELL_TUNNELD_SOCKET", "/run/vantorell/tunneld.sock");
  const std::string stateDir = envOr("VANTORELL_TUNNELD_STATE_DIR", "/var/lib/vantorell");
  const char* groupEnv = std::getenv("VANTORELL_TUNNELD_GROUP");
  std::string group = groupEnv ? std::string(base::text::trimSpace(groupEnv)) : std::string();
  if (group.empty()) group = "vantorell";
  const char* allowedEnv = std::getenv("VANTORELL_TUNNELD_ALLOWED_UID");
  const std::string allowedUID =
      allowedEnv ? std::string(base::text::trimSpace(allowedEnv)) : std::string();

  (void)base::fs::makeDirs(parentOf(socketPath), 0755);
  if (auto s = removeStaleSocket(socketPath); !s) {
    std::fprintf(stderr, "vantorell-tunneld: %s\n", s.error().message().c_str());
    return 1;
  }

  auto listener = listenUnix(socketPath);
  if (!listener.ok()) {
    std::fprintf(stderr, "vantorell-tunneld listen failed: %s\n",
                 listener.error().message().c_str());
    return 1;
  }
  const int listenFd = *listener;
  if (auto s = ensureSocketAccessibleToDesktopUser(socketPath, group, allowedUID); !s) {
    std::fprintf(stderr, "vantorell-tunneld socket access setup failed: %s\n",
                 s.error().message().c_str());
    ::close(listenFd);
    ::unlink(socketPath.c_str());
    return 1;
  }

  raiseDescriptorLimit();

  base::process::SystemProcessRunner runner;
  base::time::SystemClock clock;
  LoginctlSessions loginctl(runner);
  CachedLoginSessions logins(loginctl, clock);
  SystemHostResolver resolver;
  NetlinkObserver observer(runner);
  NftablesProtection protection(runner, observer, resolver);
  SystemInterfaceLookup interfaces;
  SystemdResolvedDNS dns(runner, interfaces);
  systemTunnelBackend backend(EngineSettings::fromEnvironment(), runner, observer, interfaces,
                              protection, dns, clock);
  const char* signingKeys = std::getenv("VANTORELL_RUNTIME_SIGNING_KEYS");
  daemonServer server(
      DaemonSettings{stateDir, allowedUID, static_cast<int64_t>(::geteuid()),
                     runtimeauth::daemonTrustedKeys(signingKeys ? signingKeys : "")},
      backend, logins, interfaces, resolver, clock);
  server.recoverRuntimeState();

  // Connections accepted so far; the watchdog hands freed heap pages back once callers have gone
  // quiet.
  std::atomic<uint64_t> accepted{0};

  // The watchdog refreshes the session once a second; a tick that falls while the previous one
  // still waits for the state lock is dropped, not queued.
  std::thread([&server, &accepted] {
    using namespace std::chrono;
    const auto period = seconds(1);
    auto next = steady_clock::now() + period;
    uint64_t trimmedAt = 0;
    uint64_t seenAtLastTick = 0;
    for (;;) {
      std::this_thread::sleep_until(next);
      server.handleRequest("getSnapshot", "", -1);
      // Only after a tick without new connections: a trim walks the whole heap under the
      // allocator's locks, and while callers keep coming they would only fault the pages in again.
      const uint64_t seen = accepted.load();
      if (seen == seenAtLastTick && seen != trimmedAt) {
        trimmedAt = seen;
        ::malloc_trim(0);
      }
      seenAtLastTick = seen;
      const auto now = steady_clock::now();
      next += period;
      if (next <= now) next += ((now - next) / period + 1) * period;
    }
  }).detach();

  ShutdownState shutdown;
  std::thread([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    shutdown.stopping = true;
    // Stop accepting first: the socket file goes and the accept loop wakes up.
    ::unlink(socketPath.c_str());
    ::shutdown(listenFd, SHUT_RDWR);
    const bool clean = server.shutdownForSignal();
    std::lock_guard lock(shutdown.mu);
    shutdown.exitStatus = clean ? 0 : 1;
    shutdown.finished = true;
    shutdown.done.notify_all();
  }).detach();

  for (;;) {
    const int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0) {
      accepted.fetch_add(1, std::memory_order_relaxed);
      std::thread([&server, conn] { server.serveConn(conn); }).detach();
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (shutdown.stopping) {
      std::unique_lock lock(shutdown.mu);
      shutdown.done.wait(lock, [&] { return shutdown.finished; });
      exitNow(shutdown.exitStatus);
    }
    // Any other accept failure ends the service without clean-up, so the next start's recovery
    // finds the tunnel as it was; the status says it failed.
    ::close(listenFd);
    ::unlink(socketPath.c_str());
    exitNow(1);
  }
}
