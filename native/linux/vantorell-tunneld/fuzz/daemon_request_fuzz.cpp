// Fuzz target for the daemon's request reader: one connection's bytes, served by the same
// serveConn the daemon runs (peer check, line reader, request decoder, dispatch), with the
// tunnel backend, logins, interfaces and resolver replaced by the tests' fakes.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "native/linux/vantorell-tunneld/daemon_server.h"
#include "native/linux/vantorell-tunneld/fakes_test.h"

namespace {

struct Daemon {
  std::string stateDir;
  tunneld::testing::FakeBackend backend;
  tunneld::testing::FakeLogins logins;
  tunneld::testing::FakeInterfaces interfaces;
  tunneld::testing::FakeResolver resolver;
  tunneld::testing::FixedClock clock;
  std::unique_ptr<tunneld::daemonServer> server;

  Daemon() {
    // In memory where the machine has it: one state folder is made and removed per input, and
    // on a busy disk a removal alone can outlast the per-input time limit.
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    tmpl += "/tunneld-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    stateDir = tmpl;
    logins.answers[static_cast<int64_t>(::geteuid())] = tunneld::LoginAnswer::yes;
    server = std::make_unique<tunneld::daemonServer>(
        tunneld::DaemonSettings{stateDir, "", static_cast<int64_t>(::geteuid()), {}}, backend,
        logins, interfaces, resolver, clock);
  }
  ~Daemon() { std::filesystem::remove_all(stateDir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh daemon per input, so that one request's state never explains another's fault.
  Daemon daemon;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // The whole connection is written before it is served and the writing side shut, as a peer
  // that sends and waits; the socket buffers hold the largest input given here.
  const int buffer = 4 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  size_t off = 0;
  while (off < size) {
    const ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  daemon.server->serveConn(fds[0]);  // closes fds[0]
  ::close(fds[1]);
  return 0;
}
