/*
 * Serves SOCKS5 CONNECT requests by dialling the target directly and copying bytes both ways. One
 * thread accepts connections and starts a thread per client, which runs serve: greeting, optional
 * password check, request, dial, reply, relay. The parsing functions read through ByteReader, so
 * they do not depend on a socket. The mutex guards the client list and the stopping flag, and an
 * eventfd wakes the accept thread on shutdown. Client descriptors are closed only after their
 * thread has been joined, by reapFinished or the destructor.
 */
#include "socks5.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/net/ip.h"

namespace testengine {

namespace {

using base::Error;

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kPasswordVersion = 0x01;
// Applies to each address tried, so a name with several addresses can take a multiple of it.
constexpr int kConnectLimitMs = 5000;

// Reads from a descriptor it does not own. A message may arrive in pieces, so it loops until all n
// bytes are there; end of stream or an error gives false, possibly with part of the buffer filled.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  bool readExact(void* into, size_t n) override {
    auto* p = static_cast<uint8_t*>(into);
    while (n > 0) {
      const ssize_t got = ::recv(fd_, p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end the
    // whole process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<uint8_t> readByte(ByteReader& in) {
  uint8_t b = 0;
  if (!in.readExact(&b, 1)) return std::nullopt;
  return b;
}

// A length-prefixed text of RFC 1929.
std::optional<std::string> readShortText(ByteReader& in) {
  // The single length byte bounds the text to 255 bytes. Length 0 gives an empty text, which
  // differs from nullopt, the sign of a stream that ended early.
  auto len = readByte(in);
  if (!len) return std::nullopt;
  std::string s(*len, '\0');
  if (*len > 0 && !in.readExact(s.data(), *len)) return std::nullopt;
  return s;
}

// Maps the errno left by dialMarked to a SOCKS reply code. EPERM can also come from setting the
// mark without the privilege for it, and is then reported as not allowed.
uint8_t replyForErrno(int err) {
  switch (err) {
    case ECONNREFUSED:
      return kReplyConnectionRefused;
    case ENETUNREACH:
      return kReplyNetworkUnreachable;
    case EHOSTUNREACH:
    case ETIMEDOUT:
      return kReplyHostUnreachable;
    case EPERM:
    case EACCES:
      return kReplyNotAllowed;
    default:
      return kReplyGeneralFailure;
  }
}

// Connects with the outbound mark set before the first packet leaves, so the firewall sees it.
int dialMarked(const addrinfo& ai, uint32_t mark, int& err) {
  // Non-blocking, so that connect returns at once and poll can enforce the time limit.
  const int fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (mark != 0 && ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, kConnectLimitMs);
    if (rc == 0) {
      errno = ETIMEDOUT;
      rc = -1;
    } else if (rc > 0) {
      // A poll that returns means the attempt has finished, not that it succeeded; SO_ERROR holds
      // the outcome. It goes into errno so that the failure exit below serves all cases.
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      errno = soErr;
      rc = soErr == 0 ? 0 : -1;
    }
  }
  if (rc != 0) {
    // Saved before close, which may change errno.
    err = errno;
    ::close(fd);
    return -1;
  }
  // The relay waits in poll and wants whole writes: back to blocking.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Copies both ways until each side has ended its half, passing each end on as a half-close.
void relay(int a, int b) {
  bool aOpen = true, bOpen = true;
  char buf[16384];
  while (aOpen || bOpen) {
    // A side that has ended asks for no events, or its end of stream would make poll return at
    // once again and again; hang-ups and errors are still reported.
    pollfd p[2] = {{a, static_cast<short>(aOpen ? POLLIN : 0), 0},
                   {b, static_cast<short>(bOpen ? POLLIN : 0), 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      bool& open = i == 0 ? aOpen : bOpen;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only this direction ends. A client that sends its request and then closes its writing
        // half still receives the full answer, while a read error ends both directions.
        open = false;
        ::shutdown(to, SHUT_WR);
        if (n < 0) return;
        continue;
      }
      if (!writeAll(to, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

}  // namespace

// Bytes 05 02 00 02 mean version 5 and two methods, and return {0, 2}. The whole list is consumed
// even if the first entry would do, since the next message starts right after it.
base::Result<std::vector<uint8_t>> readGreeting(ByteReader& in) {
  auto version = readByte(in);
  if (!version) return Error("greeting ended early");
  if (*version != kVersion) return Error("greeting of SOCKS version " + std::to_string(*version));
  auto count = readByte(in);
  if (!count) return Error("greeting ended early");
  if (*count == 0) return Error("greeting offers no method");
  std::vector<uint8_t> methods(*count);
  if (!in.readExact(methods.data(), methods.size())) return Error("greeting ended early");
  return methods;
}

// Exactly one method is acceptable at a time: with an account set, a client offering only no-auth
// is turned away, and without one, so is a client offering only a password.
uint8_t chooseMethod(const std::vector<uint8_t>& offered, bool passwordRequired) {
  const uint8_t want = passwordRequired ? kMethodPassword : kMethodNoAuth;
  return std::find(offered.begin(), offered.end(), want) != offered.end() ? want : kMethodNone;
}

// This exchange has its own version number, 1 rather than 5. Bytes 01 02 'u' '1' 02 'p' '1' return
// {"u1", "p1"}; comparing them with the account is left to serve.
base::Result<std::pair<std::string, std::string>> readPasswordAuth(ByteReader& in) {
  auto version = readByte(in);
  if (!version) return Error("authentication ended early");
  if (*version != kPasswordVersion) {
    return Error("authentication of version " + std::to_string(*version));
  }
  auto user = readShortText(in);
  if (!user) return Error("authentication ended early");
  auto password = readShortText(in);
  if (!password) return Error("authentication ended early");
  return std::pair{*user, *password};
}

// Reads the fixed head (version, command, reserved byte, address type), then an address whose
// length depends on the type, then the port. An error carries the reply code to send. The command
// is passed on unjudged; serve refuses what it does not support.
std::variant<SocksRequest, RequestError> readRequest(ByteReader& in) {
  auto fail = [](const std::string& why, uint8_t reply = kReplyGeneralFailure) {
    return RequestError{Error(why), reply};
  };
  uint8_t head[4];
  if (!in.readExact(head, sizeof head)) return fail("request ended early");
  if (head[0] != kVersion) return fail("request of SOCKS version " + std::to_string(head[0]));
  if (head[2] != 0) return fail("request with a non-zero reserved byte");
  SocksRequest request;
  request.command = head[1];
  switch (head[3]) {
    case 0x01: {
      std::array<uint8_t, 4> b{};
      if (!in.readExact(b.data(), b.size())) return fail("request ended early");
      // Binary addresses become text so that serve can pass every kind of host to getaddrinfo in
      // the same way.
      request.host = base::net::IpAddress::v4(b).toString();
      break;
    }
    case 0x04: {
      std::array<uint8_t, 16> b{};
      if (!in.readExact(b.data(), b.size())) return fail("request ended early");
      request.host = base::net::IpAddress::v6(b).toString();
      break;
    }
    case 0x03: {
      auto name = readShortText(in);
      if (!name) return fail("request ended early");
      // A name goes to the resolver as it is: it must be a plain name, never a path or option.
      if (name->empty() || std::any_of(name->begin(), name->end(), [](char c) {
            return !(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                     c == '_');
          })) {
        return fail("request for a malformed domain name");
      }
      request.host = *name;
      break;
    }
    default:
      return fail("request of address type " + std::to_string(head[3]),
                  kReplyAddressTypeNotSupported);
  }
  uint8_t port[2];
  if (!in.readExact(port, sizeof port)) return fail("request ended early");
  // The port comes high byte first: 01 BB gives 1 * 256 + 187 = 443.
  request.port = static_cast<uint16_t>(port[0] << 8 | port[1]);
  return request;
}

std::string replyBytes(uint8_t code) {
  return std::string(
      {static_cast<char>(kVersion), static_cast<char>(code), 0, 0x01, 0, 0, 0, 0, 0, 0});
}

Socks5Server::Socks5Server(Options options) : options_(std::move(options)) {}

base::Result<std::unique_ptr<Socks5Server>> Socks5Server::start(Options options) {
  auto address = base::net::IpAddress::parse(options.listen);
  if (!address.ok()) return address.error();
  // Created before any descriptor is opened, so that on each error return below the destructor
  // closes what was opened so far.
  std::unique_ptr<Socks5Server> server(new Socks5Server(std::move(options)));
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (address->is4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(server->options_.port);
    std::memcpy(&sin->sin_addr, address->bytes().data(), 4);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(server->options_.port);
    std::memcpy(&sin6->sin6_addr, address->bytes().data(), 16);
    len = sizeof *sin6;
  }
  server->listener_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a restarted server bind the port while old connections on it are still in TIME_WAIT.
  const int on = 1;
  if (server->listener_ < 0 ||
      ::setsockopt(server->listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(server->listener_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(server->listener_, 64) != 0 ||
      ::getsockname(server->listener_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Error("socks listen " + server->options_.listen + ":" +
                 std::to_string(server->options_.port) + ": " + std::strerror(errno));
  }
  // Read back from the socket, because with a requested port of 0 the kernel picks one.
  server->port_ = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                                : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  // Has to exist before the thread starts, since acceptLoop polls it.
  server->wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (server->wake_ < 0) return Error(std::string("eventfd: ") + std::strerror(errno));
  // The thread keeps a plain pointer. It stays valid when the returned unique_ptr is moved, and
  // the destructor joins the thread before the object goes.
  server->accepting_ = std::thread([s = server.get()] { s->acceptLoop(); });
  return server;
}

// Stops in a fixed order: set the flag, wake and join the accept thread, shut down the client
// sockets, join the client threads, and only then close the descriptors.
Socks5Server::~Socks5Server() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (wake_ >= 0) {
    // Nothing reads the counter back, so the wake-up persists even if the accept thread is not in
    // poll yet.
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }
  if (accepting_.joinable()) accepting_.join();
  {
    // Ending both sockets of every client wakes its thread wherever it waits.
    std::lock_guard lock(mu_);
    for (auto& c : clients_) {
      ::shutdown(c.fd, SHUT_RDWR);
      if (const int up = c.upstream.load(); up >= 0) ::shutdown(up, SHUT_RDWR);
    }
  }
  // Runs without the lock: the accept thread is gone, so the list no longer changes, and a
  // finishing serve needs mu_ itself, so joining while holding it would deadlock.
  for (auto& c : clients_) {
    if (c.thread.joinable()) c.thread.join();
    ::close(c.fd);
  }
  if (listener_ >= 0) ::close(listener_);
  if (wake_ >= 0) ::close(wake_);
}

void Socks5Server::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so a stop wins over a connection that is waiting.
    if (p[1].revents) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Called before the lock is taken, because reapFinished locks mu_ itself. Finished clients are
    // thus collected only when another connection arrives, or by the destructor.
    reapFinished();
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // List elements keep their address when others are added or removed, and even when spliced
    // into another list, so the thread may hold a reference to its own.
    Client& c = clients_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] {
      serve(c);
      // The client learns at once that the inbound is done with it; the descriptor is closed
      // when the thread is reaped.
      ::shutdown(c.fd, SHUT_RDWR);
      c.done = true;
    });
  }
}

// Moves finished clients to a local list under the lock, then joins and closes them outside it, so
// other threads are not held up.
void Socks5Server::reapFinished() {
  std::list<Client> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      // Taken before the splice, after which the iterator belongs to the other list and would
      // continue there.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), clients_, it);
      it = next;
    }
  }
  for (auto& c : finished) {
    c.thread.join();
    ::close(c.fd);
  }
}

// Runs on the client's own thread. Each early return simply ends the session: the calling thread
// shuts the client socket down afterwards, and its descriptor is closed elsewhere.
void Socks5Server::serve(Client& client) {
  FdReader in(client.fd);
  auto methods = readGreeting(in);
  if (!methods.ok()) return;
  const uint8_t method = chooseMethod(*methods, options_.account.has_value());
  const char choice[2] = {static_cast<char>(kVersion), static_cast<char>(method)};
  if (!writeAll(client.fd, std::string_view(choice, 2)) || method == kMethodNone) return;

  if (options_.account) {
    auto given = readPasswordAuth(in);
    // A malformed exchange and wrong credentials are answered alike with status 1; 0 means
    // accepted.
    const bool accepted = given.ok() && *given == *options_.account;
    const char status[2] = {static_cast<char>(kPasswordVersion), accepted ? '\0' : '\1'};
    if (!writeAll(client.fd, std::string_view(status, 2)) || !accepted) return;
  }

  auto parsed = readRequest(in);
  if (auto* failed = std::get_if<RequestError>(&parsed)) {
    (void)writeAll(client.fd, replyBytes(failed->reply));
    return;
  }
  const auto& request = std::get<SocksRequest>(parsed);
  if (request.command != kCommandConnect) {
    (void)writeAll(client.fd, replyBytes(kReplyCommandNotSupported));
    return;
  }

  addrinfo hints{};
  // The address family stays unspecified, so both IPv4 and IPv6 results may come back, and they
  // are tried in order until one connects.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(request.port);
  if (::getaddrinfo(request.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    (void)writeAll(client.fd, replyBytes(kReplyHostUnreachable));
    return;
  }
  // Each failed dial overwrites this, so the reply reports the last address tried.
  int err = EHOSTUNREACH;
  int upstream = -1;
  for (const addrinfo* ai = found; ai && upstream < 0; ai = ai->ai_next) {
    upstream = dialMarked(*ai, options_.outboundMark, err);
  }
  ::freeaddrinfo(found);
  if (upstream < 0) {
    (void)writeAll(client.fd, replyBytes(replyForErrno(err)));
    return;
  }
  // Stored before the flag is checked: a concurrent stop either finds the socket in its shutdown
  // pass or has already set the flag seen below.
  client.upstream = upstream;
  {
    // A stop that began while this client dialled has not seen the upstream socket.
    std::lock_guard lock(mu_);
    if (stopping_) ::shutdown(upstream, SHUT_RDWR);
  }
  // The success reply has to go out before any relayed byte, as the client reads it first.
  if (writeAll(client.fd, replyBytes(kReplySucceeded))) relay(client.fd, upstream);
  // Cleared under the lock before closing, so the destructor can't shut down a descriptor number
  // that has since been reused.
  std::lock_guard lock(mu_);
  client.upstream = -1;
  ::close(upstream);
}

}  // namespace testengine
