#include "net_interface.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tunneld {

base::Result<InterfaceInfo> SystemInterfaceLookup::byName(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return base::Error("route ip+net: invalid name");
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) return base::Error("route ip+net: no such network interface");
  InterfaceInfo info;
  info.index = static_cast<int>(index);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ifreq req{};
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    if (::ioctl(fd, SIOCGIFFLAGS, &req) == 0) info.up = (req.ifr_flags & IFF_UP) != 0;
    ::close(fd);
  }
  return info;
}

}  // namespace tunneld
