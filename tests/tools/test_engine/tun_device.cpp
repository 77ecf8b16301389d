#include "tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/net/ip.h"

namespace testengine {

namespace {
using namespace std::chrono_literals;
}

TunDevice::TunDevice(int fd, int wake) : fd_(fd), wake_(wake) {}

base::Result<std::unique_ptr<TunDevice>> TunDevice::open(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return base::Error("tun name " + name);
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return base::Error(std::string("open /dev/net/tun: ") + std::strerror(errno));
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Error("TUNSETIFF " + name + ": " + std::strerror(err));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    return base::Error(std::string("eventfd: ") + std::strerror(err));
  }
  return std::unique_ptr<TunDevice>(new TunDevice(fd, wake));
}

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
  char packet[65536];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if (p[0].revents & POLLIN) (void)::read(fd_, packet, sizeof packet);
  }
}

base::Status configureTun(base::process::ProcessRunner& runner, const TunSettings& tun) {
  std::vector<std::vector<std::string>> steps;
  if (tun.mtu > 0)
    steps.push_back({"link", "set", "dev", tun.name, "mtu", std::to_string(tun.mtu)});
  for (const auto& address : tun.addresses) {
    std::vector<std::string> step{"addr", "add", address, "dev", tun.name};
    // Without duplicate detection an IPv6 address is usable at once, as on a point-to-point link.
    auto prefix = base::net::IpPrefix::parse(address);
    if (prefix.ok() && !prefix->address.unmap().is4()) step.push_back("nodad");
    steps.push_back(std::move(step));
  }
  steps.push_back({"link", "set", "dev", tun.name, "up"});
  for (const auto& route : tun.routes) steps.push_back({"route", "add", route, "dev", tun.name});
  for (auto& args : steps) {
    auto r = base::process::runChecked(runner, {.program = "ip", .args = std::move(args)},
                                       base::process::deadlineIn(10s));
    if (!r.ok()) return r.error();
  }
  return base::Status::success();
}

}  // namespace testengine
