/*
 * Asks the kernel who is at the other end of a connected socket, once the descriptor is known to
 * be a Unix-domain one, and returns that user id widened to 64 bits.
 */
#include "peercred_linux.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace tunneld {

base::Result<int64_t> peerUIDOfConnection(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Error(std::string("syscall_conn_failed: ") + std::strerror(errno));
  }
  if (addr.ss_family != AF_UNIX) return base::Error("unix_peer_credentials_required");
  ucred cred{};
  socklen_t credLen = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
    return base::Error(std::string("peercred_failed: ") + std::strerror(errno));
  }
  // A shorter result would leave part of cred zeroed, and user id 0 is root.
  if (credLen != sizeof cred) return base::Error("peercred_missing");
  return static_cast<int64_t>(cred.uid);
}

}  // namespace tunneld
