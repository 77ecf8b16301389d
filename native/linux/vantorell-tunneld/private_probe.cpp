/*
 * Opens connected UDP sockets, bound to the tunnel interface or left to normal routing, for two
 * jobs: a DNS query whose answer shows that a server was reached, and a single byte sent towards a
 * peer. Both dialers go through dialUdp and hand out a raw descriptor, which Socket closes when
 * the using function returns. The query and the question expected back are built from the same
 * identity bytes, so an answer is matched without stored state. Probe failures share one error
 * text, while the trigger reports nothing.
 */
#include "private_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend.h"
#include "base/crypto/crypto.h"
#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"
#include "system_backend.h"

namespace tunneld {

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIN = 1;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Builds the name as DNS labels, each led by its length, with a zero byte at the end. Sixteen
// identity bytes give 32 hex digits, so the name takes 1 + 32 + 1 + 7 + 1 = 42 bytes.
std::string questionName(const std::array<uint8_t, 16>& identity) {
  const std::string hex = base::crypto::hexEncode(identity.data(), identity.size());
  std::string wire;
  wire += static_cast<char>(hex.size());
  wire += hex;
  wire += static_cast<char>(7);
  wire += "invalid";
  wire += '\0';
  return wire;
}

base::Result<int> dialUdp(const std::string& hostPort, const char* device) {
  auto target = base::net::IpAddressPort::parse(hostPort);
  if (!target.ok()) return target.error();
  const auto ip = target->address.unmap();
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (ip.is4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(target->port);
    std::memcpy(&in->sin_addr, ip.bytes().data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(target->port);
    std::memcpy(&in6->sin6_addr, ip.bytes().data(), 16);
    len = sizeof(sockaddr_in6);
  }
  const int fd = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error(std::string("socket: ") + std::strerror(errno));
  // The binding has to come before connect, which picks the route and the source address.
  if (device != nullptr &&
      ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, std::strlen(device)) != 0) {
    // close may overwrite errno, so the cause is saved first.
    const int err = errno;
    ::close(fd);
    return base::Error(std::string("bind to device: ") + std::strerror(err));
  }
  // Connecting a UDP socket sends nothing. It fixes the peer, so recv takes datagrams from that
  // address and port alone.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Error(std::string("connect: ") + std::strerror(err));
  }
  return fd;
}

}  // namespace

base::Result<int> DirectUdpDialer::dial(const std::string& hostPort) {
  return dialUdp(hostPort, nullptr);
}

base::Result<int> privateTunnelDialer::dial(const std::string& hostPort) {
  return dialUdp(hostPort, kTunnelInterface);
}

std::string privateProbeQuery(const std::array<uint8_t, 16>& identity) {
  std::string q;
  q += static_cast<char>(identity[0]);
  q += static_cast<char>(identity[1]);
  q += static_cast<char>(0x01);  // recursion desired
  q += static_cast<char>(0x00);
  q += std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);  // one question, nothing else
  q += questionName(identity);
  q += std::string("\x00\x01\x00\x01", 4);  // type A, class IN
  return q;
}

std::string dnsServerAddress(const std::string& server) {
  if (server.find(':') != std::string::npos) return "[" + server + "]:53";
  return server + ":53";
}

base::Status exchangePrivateDNSProbe(ProbeDeadline deadline, UdpDialer& dialer,
                                     const std::string& serverAddress,
                                     const std::array<uint8_t, 16>& identity) {
  const base::Error failed("private_profile_protected_probe_failed");
  const std::string query = privateProbeQuery(identity);
  auto fd = dialer.dial(serverAddress);
  if (!fd.ok()) return failed;
  Socket sock(*fd);
  if (::send(sock.get(), query.data(), query.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(query.size())) {
    return failed;
  }
  // Rounding to whole milliseconds can leave 0 just before the deadline, which counts as expired.
  // A negative value must not reach poll, where it would mean waiting without limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd p{sock.get(), POLLIN, 0};
  if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return failed;
  std::string answer(4096, '\0');
  const ssize_t n = ::recv(sock.get(), answer.data(), answer.size(), 0);
  // A refused port also wakes poll, through the socket's pending error; recv then returns -1 and
  // the probe fails before its deadline.
  if (n <= 0) return failed;
  answer.resize(static_cast<size_t>(n));

  const auto header = dnsforwarder::readHeader(answer);
  const auto question = dnsforwarder::readFirstQuestion(answer);
  if (!header || !question) return failed;
  // The id is in network byte order: identity bytes 0xab and 0xcd give 0xabcd.
  const uint16_t id = static_cast<uint16_t>(identity[0] << 8 | identity[1]);
  const int opcode = (header->flags >> 11) & 0xF;
  const bool truncated = (header->flags & 0x0200) != 0;
  const dnsforwarder::DNSQuestion sent{questionName(identity), kTypeA, kClassIN};
  // Code 3, no such name, is the natural reply for a name under .invalid and proves as well as
  // code 0 that the server answered.
  if (!header->isResponse() || header->id != id || opcode != 0 || truncated ||
      header->questions != 1 || !(*question == sent) ||
      (header->responseCode() != 0 && header->responseCode() != 3)) {
    return failed;
  }
  return base::Status::success();
}

std::optional<base::net::IpAddress> handshakeTriggerTarget(
    const std::vector<std::string>& allowedIPs, const std::vector<std::string>& dnsServers) {
  // The first allowed route must parse even when a DNS server supplies the target; without it
  // nothing is sent.
  if (allowedIPs.empty()) return std::nullopt;
  auto prefix = base::net::IpPrefix::parse(allowedIPs.front());
  if (!prefix.ok()) return std::nullopt;
  if (!dnsServers.empty()) {
    if (auto dns = base::net::IpAddress::parse(dnsServers.front()); dns.ok()) return *dns;
  }
  return privateRouteProbe(*prefix);
}

void triggerPrivatePeerHandshake(const std::vector<std::string>& allowedIPs,
                                 const std::vector<std::string>& dnsServers) {
  auto target = handshakeTriggerTarget(allowedIPs, dnsServers);
  if (!target) return;
  const std::string text = target->toString();
  const std::string hostPort =
      target->unmap().is4() ? target->unmap().toString() + ":9" : "[" + text + "]:9";
  auto fd = dialUdp(hostPort, kTunnelInterface);
  if (!fd.ok()) return;
  Socket sock(*fd);
  pollfd p{sock.get(), POLLOUT, 0};
  // Waits at most one second for room to send, and MSG_DONTWAIT keeps the send itself from
  // blocking.
  if (::poll(&p, 1, 1000) == 1) {
    const char zero = 0;
    (void)::send(sock.get(), &zero, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

}  // namespace tunneld
