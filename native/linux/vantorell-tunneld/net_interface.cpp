#include "net_interface.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tunneld {

namespace {

// The socket the interface queries are asked on, made once (again after a failure to make it).
// The kernel answers for the network namespace the socket was made in; the daemon never leaves
// its own.
int querySocket() {
  static std::atomic<int> shared{-1};
  int fd = shared.load();
  if (fd >= 0) return fd;
  fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fd;
  int expected = -1;
  if (!shared.compare_exchange_strong(expected, fd)) {
    ::close(fd);
    return expected;
  }
  return fd;
}

base::Error lookupError(int error) {
  if (error == ENODEV || error == ENXIO) {
    return base::Error::notFound("route ip+net: no such network interface");
  }
  return base::Error(std::string("route ip+net: ") + ::strerror(error));
}

base::Result<int> indexOf(const std::string& name) {
  ifreq req{};
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (::ioctl(querySocket(), SIOCGIFINDEX, &req) != 0) return lookupError(errno);
  return req.ifr_ifindex;
}

}  // namespace

// The interface ioctls rather than an RTM_GETLINK request: they read the one link by name under
// RCU and cost a fifth of a netlink answer, which fills in every attribute of the link.
base::Result<InterfaceInfo> SystemInterfaceLookup::byName(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return base::Error("route ip+net: invalid name");
  if (querySocket() < 0) return lookupError(errno);
  // Index and flags are two answers: the index read again after the flags shows that both are of
  // one link (a link made again under the name gets another index).
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto index = indexOf(name);
    if (!index.ok()) return index.error();
    ifreq req{};
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    if (::ioctl(querySocket(), SIOCGIFFLAGS, &req) != 0) return lookupError(errno);
    auto again = indexOf(name);
    if (!again.ok()) return again.error();
    if (*again == *index) {
      return InterfaceInfo{.index = *index, .up = (req.ifr_flags & IFF_UP) != 0};
    }
  }
  return base::Error("route ip+net: the interface keeps changing");
}

base::Result<std::string> interfaceNameByIndex(int index) {
  if (querySocket() < 0) return lookupError(errno);
  ifreq req{};
  req.ifr_ifindex = index;
  if (::ioctl(querySocket(), SIOCGIFNAME, &req) != 0) return lookupError(errno);
  return std::string(req.ifr_name, ::strnlen(req.ifr_name, IFNAMSIZ));
}

}  // namespace tunneld
