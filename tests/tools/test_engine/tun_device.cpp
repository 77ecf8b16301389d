/*
 * Creates a TUN device, discards the packets routed into it, and configures it over rtnetlink. The
 * device lives as long as its descriptor: open attaches to it and looks up its index, a background
 * thread may drain it, and the destructor stops that thread before closing. Configuration is
 * separate and addresses the device by index, as a series of requests on one netlink socket, where
 * each step is built in a shared buffer, sent, and confirmed by the kernel before the next is
 * built.
 */
#include "tun_device.h"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/net/ip.h"

namespace testengine {

namespace {

using namespace std::chrono_literals;

struct MnlSocketClose {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

// Requests of one configuration, each acknowledged before the next is sent.
class RouteNetlink {
 public:
  static base::Result<RouteNetlink> open() {
    std::unique_ptr<mnl_socket, MnlSocketClose> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!nl || mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
      return base::Error(std::string("rtnetlink: ") + std::strerror(errno));
    }
    // A kernel that never answers must not keep the engine from failing.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(mnl_socket_get_fd(nl.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return RouteNetlink(std::move(nl));
  }

  // A new request of the type, with the family header of T zeroed after it.
  template <typename T>
  std::pair<nlmsghdr*, T*> start(uint16_t type, uint16_t flags) {
    // Clears what the previous request left behind. The returned pointers lead into this buffer,
    // so a request must be sent before the next one is started.
    buf_.assign(buf_.size(), 0);
    nlmsghdr* h = mnl_nlmsg_put_header(buf_.data());
    h->nlmsg_type = type;
    h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    // Each request gets a new sequence number, which send uses to match the kernel's answer to it.
    h->nlmsg_seq = ++seq_;
    return {h, static_cast<T*>(mnl_nlmsg_put_extra_header(h, sizeof(T)))};
  }

  // Sends the request and reads its acknowledgement; what the step was called names a failure.
  base::Status send(const nlmsghdr* h, const std::string& step) {
    if (mnl_socket_sendto(nl_.get(), h, h->nlmsg_len) < 0) return failed(step, errno);
    // The kernel acknowledges with an error message whose code is 0 on success, which libmnl
    // reports as MNL_CB_STOP. A nonzero code comes back as MNL_CB_ERROR with errno set. Any other
    // result means the acknowledgement is still to come, so the loop reads on.
    for (;;) {
      const ssize_t n = mnl_socket_recvfrom(nl_.get(), answer_.data(), answer_.size());
      // EAGAIN here means that the receive timeout set in open ran out, and is reported as a
      // timeout because its own text would mislead.
      if (n < 0) return failed(step, errno == EAGAIN ? ETIMEDOUT : errno);
      const int r = mnl_cb_run(answer_.data(), static_cast<size_t>(n), seq_,
                               mnl_socket_get_portid(nl_.get()), nullptr, nullptr);
      if (r == MNL_CB_ERROR) return failed(step, errno);
      if (r == MNL_CB_STOP) return base::Status::success();
    }
  }

 private:
  explicit RouteNetlink(std::unique_ptr<mnl_socket, MnlSocketClose> nl)
      : nl_(std::move(nl)), buf_(MNL_SOCKET_BUFFER_SIZE), answer_(MNL_SOCKET_BUFFER_SIZE) {}

  static base::Error failed(const std::string& step, int error) {
    return base::Error(step + ": " + std::strerror(error));
  }

  std::unique_ptr<mnl_socket, MnlSocketClose> nl_;
  std::vector<char> buf_;
  std::vector<char> answer_;
  uint32_t seq_ = 0;
};

void putAddress(nlmsghdr* h, uint16_t type, const base::net::IpAddress& address) {
  mnl_attr_put(h, type, address.is4() ? 4 : 16, address.bytes().data());
}

}  // namespace

TunDevice::TunDevice(int fd, int wake, int index) : fd_(fd), wake_(wake), index_(index) {}

base::Result<std::unique_ptr<TunDevice>> TunDevice::open(const std::string& name) {
  // IFNAMSIZ counts the terminating zero, so 15 characters is the longest name. An empty name
  // would make the kernel choose one itself.
  if (name.empty() || name.size() >= IFNAMSIZ) return base::Error("tun name " + name);
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return base::Error(std::string("open /dev/net/tun: ") + std::strerror(errno));
  ifreq ifr{};
  // Without IFF_NO_PI, each packet would be preceded by a four-byte header.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Error("TUNSETIFF " + name + ": " + std::strerror(err));
  }
  // Asked by the name while this descriptor holds the device, so the name is surely ours.
  const int ctl = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool indexed = ctl >= 0 && ::ioctl(ctl, SIOCGIFINDEX, &ifr) == 0;
  // Saved before the close, which may overwrite errno. It belongs to whichever of the two calls
  // failed, since the ioctl is skipped without a socket.
  const int indexError = errno;
  if (ctl >= 0) ::close(ctl);
  if (!indexed) {
    ::close(fd);
    return base::Error("SIOCGIFINDEX " + name + ": " + std::strerror(indexError));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    return base::Error(std::string("eventfd: ") + std::strerror(err));
  }
  // The constructor is private, out of reach of std::make_unique. From here on the object owns
  // both descriptors.
  return std::unique_ptr<TunDevice>(new TunDevice(fd, wake, ifr.ifr_ifindex));
}

// The drain thread must be joined before either descriptor is closed, or it could poll a number
// that has since been reused. The wake-up cannot be lost: nothing reads the eventfd, so it stays
// readable even if written before the thread reaches poll. Without a thread the write has no
// effect.
TunDevice::~TunDevice() {
  const uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  if (draining_.joinable()) draining_.join();
  ::close(wake_);
  ::close(fd_);
}

void TunDevice::startDraining() {
  if (!draining_.joinable()) draining_ = std::thread([this] { drain(); });
}

void TunDevice::drain() {
  // Large enough for the biggest IP packet, 65535 bytes; each read takes one packet.
  char packet[65536];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the packets, so that steady traffic cannot delay the stop.
    if (p[1].revents) return;
    // These conditions persist, so poll would return at once each time and the loop would spin.
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if (p[0].revents & POLLIN) (void)::read(fd_, packet, sizeof packet);
  }
}

// The link is brought up before the routes, because the kernel refuses a route through a device
// that is down. The first failure ends the work and leaves the earlier steps in place; this
// includes a malformed prefix, which is only parsed when its turn comes. An MTU of 0 or less keeps
// the kernel's default.
base::Status configureTun(const TunDevice& device, const TunSettings& tun) {
  auto nl = RouteNetlink::open();
  if (!nl.ok()) return nl.error();
  const int index = device.index();
  if (tun.mtu > 0) {
    auto [h, link] = nl->start<ifinfomsg>(RTM_NEWLINK, 0);
    // The flags and their change mask stay zero, so this request leaves the up or down state
    // alone.
    link->ifi_index = index;
    mnl_attr_put_u32(h, IFLA_MTU, static_cast<uint32_t>(tun.mtu));
    if (auto s = nl->send(h, "mtu " + std::to_string(tun.mtu)); !s) return s;
  }
  for (const auto& address : tun.addresses) {
    auto prefix = base::net::IpPrefix::parse(address);
    if (!prefix.ok()) return prefix.error();
    // With NLM_F_EXCL an address that the device already has is an error, so a duplicate in the
    // list fails.
    auto [h, addr] = nl->start<ifaddrmsg>(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    addr->ifa_family = prefix->address.is4() ? AF_INET : AF_INET6;
    addr->ifa_prefixlen = static_cast<uint8_t>(prefix->bits);
    // Without duplicate detection an IPv6 address is usable at once, as on a point-to-point link.
    addr->ifa_flags = prefix->address.is4() ? 0 : IFA_F_NODAD;
    addr->ifa_scope = RT_SCOPE_UNIVERSE;
    addr->ifa_index = static_cast<uint32_t>(index);
    // Both attributes carry the same address, which means there is no separate peer; in IPv4 a
    // differing IFA_ADDRESS would name one.
    putAddress(h, IFA_LOCAL, prefix->address);
    putAddress(h, IFA_ADDRESS, prefix->address);
    if (auto s = nl->send(h, "address " + address); !s) return s;
  }
  {
    auto [h, link] = nl->start<ifinfomsg>(RTM_NEWLINK, 0);
    link->ifi_index = index;
    link->ifi_flags = IFF_UP;
    // The mask limits the change to this one bit, leaving the other interface flags as they are.
    link->ifi_change = IFF_UP;
    if (auto s = nl->send(h, "up"); !s) return s;
  }
  for (const auto& route : tun.routes) {
    auto prefix = base::net::IpPrefix::parse(route);
    if (!prefix.ok()) return prefix.error();
    auto [h, rt] = nl->start<rtmsg>(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    const bool v4 = prefix->address.is4();
    rt->rtm_family = v4 ? AF_INET : AF_INET6;
    rt->rtm_dst_len = static_cast<uint8_t>(prefix->bits);
    rt->rtm_table = RT_TABLE_MAIN;
    rt->rtm_protocol = RTPROT_BOOT;
    // As `ip route add PREFIX dev NAME` has it: a link route for IPv4, universe for IPv6.
    rt->rtm_scope = v4 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    rt->rtm_type = RTN_UNICAST;
    putAddress(h, RTA_DST, prefix->address);
    // The route has an output device and no gateway, so matching packets go straight into the
    // tunnel.
    mnl_attr_put_u32(h, RTA_OIF, static_cast<uint32_t>(index));
    if (auto s = nl->send(h, "route " + route); !s) return s;
  }
  return base::Status::success();
}

}  // namespace testengine
