#include "netlink_observer.h"

#include <libmnl/libmnl.h>
#include <net/if.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "base/text/text.h"
#include "net_interface.h"

namespace tunneld {

namespace {

using base::process::Deadline;

base::Error errnoError(const std::string& what, int error) {
  return base::Error(what + ": " + ::strerror(error));
}

const base::Error& timedOut() {
  static const base::Error e("netlink: no answer in time");
  return e;
}

// Bounds the socket's sends and receives by what is left of the deadline; false once it passed.
bool limitTo(int fd, Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) return false;
  const timeval tv{.tv_sec = left / 1000000, .tv_usec = left % 1000000};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

struct OwnedFd {
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  const int fd;
};

struct MnlSocketClose {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

using MnlSocket = std::unique_ptr<mnl_socket, MnlSocketClose>;

// Netlink sockets kept open between requests: opening, binding and closing one costs more than
// the short exchange it carries, and every observation of a running tunnel makes several.
class SocketPool {
 public:
  static SocketPool& instance() {
    static SocketPool pool;
    return pool;
  }

  // An idle socket of the bus, or a new one bound to an automatic port.
  base::Result<MnlSocket> take(int bus) {
    {
      std::lock_guard lock(mu_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->first != bus) continue;
        MnlSocket s = std::move(it->second);
        idle_.erase(it);
        return s;
      }
    }
    MnlSocket s(mnl_socket_open2(bus, SOCK_CLOEXEC));
    if (!s) return errnoError("netlink socket", errno);
    if (mnl_socket_bind(s.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
      return errnoError("netlink bind", errno);
    }
    return s;
  }

  // Only a socket whose last exchange ended with its whole answer read comes back.
  void give(int bus, MnlSocket s) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) idle_.emplace_back(bus, std::move(s));
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  std::mutex mu_;
  std::vector<std::pair<int, MnlSocket>> idle_;
};

// The sequence number of the datagram's first message; every message of one datagram answers
// the same request.
std::optional<uint32_t> datagramSeq(netlink::Datagram d) {
  if (d.size() < sizeof(nlmsghdr)) return std::nullopt;
  nlmsghdr h;
  std::memcpy(&h, d.data(), sizeof h);
  return h.nlmsg_seq;
}

// One request and its whole answer; read until `feed` has it. Each request carries a sequence
// number of its own and answers to any other are dropped, so a late answer to an earlier request
// on a reused socket can never be taken for this one. A socket whose exchange failed is closed.
base::Status exchange(int bus, const netlink::Bytes& request, Deadline deadline,
                      const std::function<base::Result<bool>(netlink::Datagram)>& feed) {
  static std::atomic<uint32_t> nextSeq{1};
  auto nl = SocketPool::instance().take(bus);
  if (!nl.ok()) return nl.error();
  const int fd = mnl_socket_get_fd(nl->get());
  if (!limitTo(fd, deadline)) return timedOut();
  netlink::Bytes sent = request;
  if (sent.size() < sizeof(nlmsghdr)) return base::Error("netlink: request too short");
  const uint32_t seq = nextSeq.fetch_add(1, std::memory_order_relaxed);
  reinterpret_cast<nlmsghdr*>(sent.data())->nlmsg_seq = seq;
  if (mnl_socket_sendto(nl->get(), sent.data(), sent.size()) < 0) {
    return errnoError("netlink send", errno);
  }
  // Large enough for the biggest datagram a dump sends; left unfilled, as only what a receive
  // wrote is read.
  constexpr size_t kBufSize = 32768;
  const std::unique_ptr<uint8_t[]> buf(new uint8_t[kBufSize]);
  // The first wait is bounded by the limit set before the send; later ones by what is left.
  for (bool first = true;; first = false) {
    if (!first && !limitTo(fd, deadline)) return timedOut();
    const ssize_t n = mnl_socket_recvfrom(nl->get(), buf.get(), kBufSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return timedOut();
      return errnoError("netlink receive", errno);
    }
    const netlink::Datagram d{buf.get(), static_cast<size_t>(n)};
    if (datagramSeq(d) != seq) continue;
    auto done = feed(d);
    if (!done.ok()) return done.error();
    if (*done) {
      SocketPool::instance().give(bus, std::move(*nl));
      return base::Status::success();
    }
  }
}

// A request answered by one datagram.
template <typename T>
base::Result<T> ask(int bus, const netlink::Bytes& request, Deadline deadline,
                    base::Result<T> (*parse)(netlink::Datagram)) {
  std::optional<base::Result<T>> answer;
  auto s = exchange(bus, request, deadline, [&](netlink::Datagram d) -> base::Result<bool> {
    answer = parse(d);
    return true;
  });
  if (!s) return s.error();
  return std::move(*answer);
}

bool validInterfaceName(const std::string& name) {
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}

// "get=1" on a userspace implementation's control socket, already connected.
base::Status uapiAsk(int fd) {
  static constexpr std::string_view kGet = "get=1\n\n";
  if (::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kGet.size())) {
    return errnoError("wireguard control socket", errno);
  }
  return base::Status::success();
}

// The answer to uapiAsk.
base::Result<std::vector<netlink::WireguardPeer>> uapiAnswer(int fd) {
  std::string text;
  char buf[4096];
  // The answer ends at its first blank line; the socket stays open for another request.
  while (text.find("\n\n") == std::string::npos) {
    if (text.size() > (1u << 20)) return base::Error("wireguard control socket: answer too long");
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("wireguard control socket", errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return netlink::parseUapiDevice(text);
}

base::Result<std::vector<netlink::WireguardPeer>> uapiGet(int fd) {
  if (auto s = uapiAsk(fd); !s) return s.error();
  return uapiAnswer(fd);
}

base::Result<std::vector<netlink::WireguardPeer>> kernelWireguardPeers(const std::string& name,
                                                                       Deadline deadline) {
  auto family = ask<uint16_t>(NETLINK_GENERIC, netlink::familyRequest(netlink::kWireguardFamily, 1),
                              deadline, netlink::parseFamilyReply);
  if (!family.ok()) return family.error();
  netlink::WireguardDump dump;
  auto s = exchange(NETLINK_GENERIC, netlink::wireguardDeviceRequest(*family, name, 1), deadline,
                    [&dump](netlink::Datagram d) { return dump.feed(d); });
  if (!s) return s.error();
  return dump.peers();
}

// One connection to a userspace implementation's control socket, kept open between reads: the
// implementation answers any number of requests on a connection, and setting one up costs it
// twice what an answer does. Kept only for the socket file it was made to (a new implementation
// makes a new file); any failure on it closes it and the read is tried once on a new connection.
class ControlConnection {
 public:
  static ControlConnection& instance() {
    static ControlConnection c;
    return c;
  }

  // Sends the request on the kept connection to this socket file, so that the implementation
  // answers while the caller does other work; false when there is no such connection.
  bool askAhead(const std::string& path, const struct stat& st) {
    std::lock_guard lock(mu_);
    dropPendingLocked();
    if (!keptFor(path, st)) return false;
    if (!uapiAsk(fd_->fd)) {
      fd_.reset();
      return false;
    }
    pending_ = true;
    return true;
  }

  // A request asked ahead whose answer is no longer wanted: the connection goes with it, so that
  // no later read can take that answer for its own.
  void dropAhead() {
    std::lock_guard lock(mu_);
    dropPendingLocked();
  }

  // The answer to the request asked ahead; without one (or when it fails), a whole read.
  base::Result<std::vector<netlink::WireguardPeer>> get(const std::string& path,
                                                        const struct stat& st, Deadline deadline,
                                                        const std::string& interfaceName) {
    std::lock_guard lock(mu_);
    if (pending_) {
      pending_ = false;
      if (keptFor(path, st) && limitTo(fd_->fd, deadline)) {
        auto peers = uapiAnswer(fd_->fd);
        if (peers.ok()) return peers;
      }
      fd_.reset();
    }
    if (keptFor(path, st)) {
      if (!limitTo(fd_->fd, deadline)) return timedOut();
      auto peers = uapiGet(fd_->fd);
      if (peers.ok()) return peers;
    }
    fd_.reset();
    auto sock = std::make_unique<OwnedFd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock->fd < 0) return errnoError("wireguard control socket", errno);
    if (!limitTo(sock->fd, deadline)) return timedOut();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(sock->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      // A socket left by an implementation that is gone: the kernel may hold the interface.
      if (errno != ECONNREFUSED) return errnoError("wireguard control socket", errno);
      return kernelWireguardPeers(interfaceName, deadline);
    }
    auto peers = uapiGet(sock->fd);
    if (peers.ok()) {
      fd_ = std::move(sock);
      path_ = path;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    return peers;
  }

 private:
  bool keptFor(const std::string& path, const struct stat& st) const {
    return fd_ && path == path_ && st.st_dev == dev_ && st.st_ino == ino_;
  }

  void dropPendingLocked() {
    if (pending_) fd_.reset();
    pending_ = false;
  }

  std::mutex mu_;
  std::unique_ptr<OwnedFd> fd_;
  // A request was sent on fd_ and its answer not yet read.
  bool pending_ = false;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace

namespace netlink {

namespace {

// Where the userspace implementations keep their control sockets.
std::string controlSocketPath(const std::string& interfaceName) {
  return "/var/run/wireguard/" + interfaceName + ".sock";
}

}  // namespace

bool askWireguardPeersAhead(const std::string& interfaceName) {
  if (!validInterfaceName(interfaceName)) return false;
  const std::string path = controlSocketPath(interfaceName);
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
         ControlConnection::instance().askAhead(path, st);
}

void dropWireguardPeersAhead() { ControlConnection::instance().dropAhead(); }

base::Result<std::vector<WireguardPeer>> wireguardPeers(const std::string& interfaceName,
                                                        Deadline deadline) {
  if (!validInterfaceName(interfaceName)) return base::Error("wireguard: invalid interface name");
  const std::string path = controlSocketPath(interfaceName);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    return ControlConnection::instance().get(path, st, deadline, interfaceName);
  }
  return kernelWireguardPeers(interfaceName, deadline);
}

}  // namespace netlink

base::Result<std::vector<std::string>> NetlinkObserver::routeGet(
    const base::net::IpAddress& address, Deadline deadline) {
  auto routes = ask<std::vector<std::optional<uint32_t>>>(
      NETLINK_ROUTE, netlink::routeGetRequest(address, 1), deadline, netlink::parseRouteReply);
  if (!routes.ok()) return routes.error();
  std::vector<std::string> devices;
  for (const auto& oif : *routes) {
    if (!oif) {
      devices.emplace_back();
      continue;
    }
    // A device gone since the answer is shown by its number, as `ip` shows it.
    auto name = interfaceNameByIndex(static_cast<int>(*oif));
    devices.push_back(name.ok() ? *name : "if" + std::to_string(*oif));
  }
  return devices;
}

base::Result<std::string> NetlinkObserver::peerShow(const std::string& tool,
                                                    const std::string& interfaceName,
                                                    const std::string& field, Deadline deadline) {
  if (tool != "wg") return commands_.peerShow(tool, interfaceName, field, deadline);
  auto peers = netlink::wireguardPeers(interfaceName, deadline);
  if (!peers.ok()) return peers.error();
  return netlink::formatPeerField(*peers, field);
}

std::vector<base::Result<std::string>> NetlinkObserver::peerShowFields(
    const std::string& tool, const std::string& interfaceName,
    const std::vector<std::string>& fields, Deadline deadline) {
  if (tool != "wg") return SystemObserver::peerShowFields(tool, interfaceName, fields, deadline);
  return shownFields(netlink::wireguardPeers(interfaceName, deadline), fields);
}

base::Result<std::vector<base::Result<std::string>>> NetlinkObserver::peerShowFieldsAround(
    const std::string& tool, const std::string& interfaceName,
    const std::vector<std::string>& fields, std::chrono::milliseconds timeout,
    const std::function<base::Status()>& meanwhile) {
  if (tool != "wg") {
    return SystemObserver::peerShowFieldsAround(tool, interfaceName, fields, timeout, meanwhile);
  }
  // A userspace implementation takes a while to be scheduled and answer: asked first, it
  // answers while `meanwhile` runs.
  const bool asked = netlink::askWireguardPeersAhead(interfaceName);
  if (auto s = meanwhile(); !s) {
    if (asked) netlink::dropWireguardPeersAhead();
    return s.error();
  }
  return shownFields(netlink::wireguardPeers(interfaceName, base::process::deadlineIn(timeout)),
                     fields);
}

std::vector<base::Result<std::string>> NetlinkObserver::shownFields(
    const base::Result<std::vector<netlink::WireguardPeer>>& peers,
    const std::vector<std::string>& fields) {
  std::vector<base::Result<std::string>> shown;
  for (const auto& field : fields) {
    shown.push_back(peers.ok() ? netlink::formatPeerField(*peers, field)
                               : base::Result<std::string>(peers.error()));
  }
  return shown;
}

// libnftables rather than libmnl with libnftnl: it is the library the nft program itself runs,
// so its JSON listing is the one `nft -j list` prints and the table reader stays one. libnftnl
// would hand back the kernel's raw expressions (registers, payload offsets, anonymous sets),
// from which the guard's ports and interface would have to be decoded a second way.
base::Result<std::string> NetlinkObserver::nftList(const std::vector<std::string>& what, Deadline) {
  // The listing is one synchronous netlink exchange with the kernel: nothing to wait out.
  static std::mutex mu;  // the library's set-up is not known to be safe from two threads
  std::lock_guard lock(mu);
  std::unique_ptr<nft_ctx, void (*)(nft_ctx*)> ctx(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
  if (!ctx) return base::Error("nft: no context");
  nft_ctx_output_set_flags(ctx.get(), NFT_CTX_OUTPUT_JSON);
  if (nft_ctx_buffer_output(ctx.get()) != 0 || nft_ctx_buffer_error(ctx.get()) != 0) {
    return base::Error("nft: no output buffer");
  }
  std::string command = "list";
  for (const auto& w : what) command += " " + w;
  if (nft_run_cmd_from_buffer(ctx.get(), command.c_str()) != 0) {
    const char* err = nft_ctx_get_error_buffer(ctx.get());
    return base::Error("nft: " + std::string(base::text::trimSpace(err ? err : "")));
  }
  const char* out = nft_ctx_get_output_buffer(ctx.get());
  return std::string(out ? out : "");
}

}  // namespace tunneld
