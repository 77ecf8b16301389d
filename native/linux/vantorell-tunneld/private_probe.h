#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/net/ip.h"

namespace tunneld {

using ProbeDeadline = std::chrono::steady_clock::time_point;

// Opens connected UDP sockets; the tunnel's dialer binds each to vtn0 before it connects.
class UdpDialer {
 public:
  virtual ~UdpDialer() = default;
  // "192.0.2.1:53" or "[2001:db8::1]:53"; a connected socket the caller closes.
  virtual base::Result<int> dial(const std::string& hostPort) = 0;
};

// Sockets routed as the system routes them.
class DirectUdpDialer final : public UdpDialer {
 public:
  base::Result<int> dial(const std::string& hostPort) override;
};

// Sockets whose packets leave through the tunnel interface.
class privateTunnelDialer final : public UdpDialer {
 public:
  base::Result<int> dial(const std::string& hostPort) override;
};

// A DNS query for "<32 hex digits of identity>.invalid." type A class IN, recursion desired, with
// the first two identity bytes as its id.
std::string privateProbeQuery(const std::array<uint8_t, 16>& identity);

// Sends the probe query to the server and accepts only the matching answer: a response to this
// id and question, standard query, not truncated, no error or no such name.
base::Status exchangePrivateDNSProbe(ProbeDeadline deadline, UdpDialer& dialer,
                                     const std::string& serverAddress,
                                     const std::array<uint8_t, 16>& identity);

// Asks each DNS server in turn within 5 s in all (2 s each) whether DNS through the tunnel is
// answered; success as soon as one answers and stillUp() holds.
template <typename StillUp>
base::Status probePrivateDNSServers(const std::vector<std::string>& servers, UdpDialer& dialer,
                                    const std::array<uint8_t, 16>& identity, StillUp stillUp);

// Where the first packet of a private WireGuard or AmneziaWG tunnel goes: the first DNS server
// when it is an address, else the probe address of the first allowed route.
std::optional<base::net::IpAddress> handshakeTriggerTarget(
    const std::vector<std::string>& allowedIPs, const std::vector<std::string>& dnsServers);

// Sends one byte to the target's port 9 through vtn0; every failure is ignored.
void triggerPrivatePeerHandshake(const std::vector<std::string>& allowedIPs,
                                 const std::vector<std::string>& dnsServers);

// ---- implementation of the template ----

std::string dnsServerAddress(const std::string& server);

template <typename StillUp>
base::Status probePrivateDNSServers(const std::vector<std::string>& servers, UdpDialer& dialer,
                                    const std::array<uint8_t, 16>& identity, StillUp stillUp) {
  using namespace std::chrono_literals;
  const auto overall = std::chrono::steady_clock::now() + 5s;
  for (const auto& server : servers) {
    const auto deadline = std::min(overall, std::chrono::steady_clock::now() + 2s);
    if (exchangePrivateDNSProbe(deadline, dialer, dnsServerAddress(server), identity) &&
        stillUp()) {
      return base::Status::success();
    }
    if (std::chrono::steady_clock::now() >= overall) break;
  }
  return base::Error("private_profile_protected_probe_failed");
}

}  // namespace tunneld
