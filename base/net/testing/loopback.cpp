/*
 * Opens an IPv4 TCP socket on the loopback interface for tests and returns the descriptor, which
 * the caller then owns, along with its port.
 */
#include "base/net/testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace base::net::testing {

int listenLoopback(uint16_t& port, bool listening) {
  auto check = [](bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("loopback listener: ") + what);
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
  if (listening) check(::listen(fd, 256) == 0, "listen");
  // Port 0 in the bind left the choice to the kernel, so the number must be read back.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace base::net::testing
