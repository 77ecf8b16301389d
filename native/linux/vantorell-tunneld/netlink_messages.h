#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net/ip.h"

// Requests and answers of the netlink families the backend reads (rtnetlink routes,
// the generic netlink controller and WireGuard's family) and of a userspace WireGuard's control
// socket. Building and reading only: the sockets live in netlink_observer.
namespace tunneld::netlink {

using Bytes = std::vector<uint8_t>;
using Datagram = std::span<const uint8_t>;

// The generic netlink family of the WireGuard kernel module.
inline constexpr const char* kWireguardFamily = "wireguard";

// RTM_GETROUTE for one address, as `ip route get` asks.
Bytes routeGetRequest(const base::net::IpAddress& address, uint32_t seq);
// CTRL_CMD_GETFAMILY for a generic netlink family's id.
Bytes familyRequest(const std::string& family, uint32_t seq);
// WG_CMD_GET_DEVICE dump of one interface.
Bytes wireguardDeviceRequest(uint16_t familyId, const std::string& interfaceName, uint32_t seq);

// The outgoing interface index of each route in an RTM_GETROUTE answer; none for a route
// without one. A kernel error, a truncated message or attribute fails.
base::Result<std::vector<std::optional<uint32_t>>> parseRouteReply(Datagram datagram);

base::Result<uint16_t> parseFamilyReply(Datagram datagram);

// What `wg show` reports of a peer.
struct WireguardPeer {
  std::array<uint8_t, 32> publicKey{};
  uint64_t rxBytes = 0;
  uint64_t txBytes = 0;
  int64_t lastHandshakeSec = 0;
};

// A WG_CMD_GET_DEVICE dump read one datagram at a time. The kernel may split a peer with many
// allowed addresses over several messages; its continuation names the same key and is merged.
class WireguardDump {
 public:
  // Whether the dump is complete after this datagram.
  base::Result<bool> feed(Datagram datagram);
  const std::vector<WireguardPeer>& peers() const { return peers_; }

 private:
  std::vector<WireguardPeer> peers_;
};

// The answer of a userspace implementation to "get=1": "key=value" lines up to a blank line,
// ending with "errno=0".
base::Result<std::vector<WireguardPeer>> parseUapiDevice(std::string_view text);

// The lines `wg show <interface> <field>` prints for "transfer" and "latest-handshakes".
base::Result<std::string> formatPeerField(const std::vector<WireguardPeer>& peers,
                                          std::string_view field);

}  // namespace tunneld::netlink
