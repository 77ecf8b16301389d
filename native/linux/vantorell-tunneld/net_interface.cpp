#include "net_interface.h"

#include <net/if.h>

#include <chrono>

#include "netlink_observer.h"

namespace tunneld {

base::Result<InterfaceInfo> SystemInterfaceLookup::byName(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return base::Error("route ip+net: invalid name");
  // One answer gives index and flags together, so they cannot belong to two different links.
  auto link = netlink::queryLink(name, 0, base::process::deadlineIn(std::chrono::seconds(2)));
  if (!link.ok()) {
    if (link.error().isNotFound()) return base::Error("route ip+net: no such network interface");
    return base::Error("route ip+net: " + link.error().message());
  }
  return InterfaceInfo{.index = link->index, .up = (link->flags & IFF_UP) != 0};
}

}  // namespace tunneld
