#pragma once

#include <string>
#include <vector>

#include "netlink_messages.h"
#include "system_observer.h"

namespace tunneld {

// Reads the system in-process, so a running tunnel is observed without starting a program:
// routes through rtnetlink, links by the interface queries of net_interface.h, WireGuard through
// its control socket (userspace) or its generic netlink family (kernel), nftables through
// libnftables. AmneziaWG keeps its own tool: no library speaks its family.
class NetlinkObserver final : public SystemObserver {
 public:
  // `runner` starts the tools that stay programs.
  explicit NetlinkObserver(base::process::ProcessRunner& runner) : commands_(runner) {}

  base::Result<std::vector<std::string>> routeGet(const base::net::IpAddress& address,
                                                  base::process::Deadline deadline) override;
  base::Result<std::string> peerShow(const std::string& tool, const std::string& interfaceName,
                                     const std::string& field,
                                     base::process::Deadline deadline) override;
  std::vector<base::Result<std::string>> peerShowFields(const std::string& tool,
                                                        const std::string& interfaceName,
                                                        const std::vector<std::string>& fields,
                                                        base::process::Deadline deadline) override;
  base::Result<std::vector<base::Result<std::string>>> peerShowFieldsAround(
      const std::string& tool, const std::string& interfaceName,
      const std::vector<std::string>& fields, std::chrono::milliseconds timeout,
      const std::function<base::Status()>& meanwhile) override;
  base::Result<std::string> nftList(const std::vector<std::string>& what,
                                    base::process::Deadline deadline) override;

 private:
  static std::vector<base::Result<std::string>> shownFields(
      const base::Result<std::vector<netlink::WireguardPeer>>& peers,
      const std::vector<std::string>& fields);

  CommandObserver commands_;
};

namespace netlink {

// The peers of a WireGuard interface, as `wg show` finds them: from the control socket of a
// userspace implementation when one answers for the interface, else from the kernel.
base::Result<std::vector<WireguardPeer>> wireguardPeers(const std::string& interfaceName,
                                                        base::process::Deadline deadline);

// Sends the request of the next wireguardPeers ahead, on a connection kept to the interface's
// userspace implementation; false (and nothing sent) without one. The next wireguardPeers takes
// the answer; dropWireguardPeersAhead gives it up.
bool askWireguardPeersAhead(const std::string& interfaceName);
void dropWireguardPeersAhead();

}  // namespace netlink

}  // namespace tunneld
