/*
 * Runs the DNS client, HTTPS resolver and SOCKS5 server that the forwarder is tried against, all
 * on loopback. The free functions build and alter raw DNS messages, and the resolver answers with
 * them until a handler is set. Both servers work on threads of their own: a mutex guards the
 * handler, routes and recorded lists, and the counters are atomic. The SOCKS5 threads also poll
 * one shared stop descriptor, which the destructor signals before it joins them. Setup failures
 * are thrown as exceptions by check().
 */
#include "native/shared/desktopruntime/dnsforwarder/testing/test_servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "base/net/testing/loopback.h"
#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"

namespace dnsforwarder::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test servers: ") + what);
}

// The length of the header and first question of a query whose name is not compressed.
size_t questionEnd(std::string_view query) {
  // Each step skips a length byte and its label. The 5 added at the end are the root's zero byte,
  // the type and the class: for "a.b" after a 12-byte header the zero is at 16 and the result is
  // 21. The min() keeps a cut-off query in bounds.
  size_t p = kHeaderSize;
  while (p < query.size() && query[p] != 0) p += 1 + static_cast<uint8_t>(query[p]);
  return std::min(p + 5, query.size());
}

// A fixed 10-byte reply: version 5, the code, a reserved byte, address type 1, then a zero IPv4
// address and port. The character list keeps the zero bytes, which a C string literal would end
// at.
std::string socksReply(uint8_t code) {
  return std::string{'\x05', static_cast<char>(code), '\x00', '\x01', 0, 0, 0, 0, 0, 0};
}

// A send may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// process.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Relayed bytes go out at once; waiting to coalesce them would add delayed-ACK stalls.
void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// The query must hold the whole 12-byte header, because the fixed positions below are indexed
// directly. Anything after the first question, such as an OPT record, is cut off, which is why the
// later record counts are zeroed.
std::string answerFor(std::string_view query, uint8_t rcode) {
  const size_t end = questionEnd(query);
  std::string a(query.substr(0, end));
  // The recursion-desired bit is the only query flag carried over; 0x80 in the next byte says that
  // recursion is available.
  const auto rd = static_cast<uint8_t>(query[2]) & 0x01;
  a[2] = static_cast<char>(0x80 | rd);
  a[3] = static_cast<char>(0x80 | (rcode & 0x0f));
  a[4] = 0;
  a[5] = 1;
  a[6] = 0;
  a[7] = rcode == 0 ? 1 : 0;
  for (int i = 8; i < 12; ++i) a[i] = 0;
  if (rcode == 0) {
    // The bytes c0 0c point back to offset 12, the name in the question. Then follow type A, class
    // IN, a TTL of 60 seconds, length 4 and the address.
    a.append({'\xc0', '\x0c', 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, '\xc0', 0, 2, 1});
  }
  return a;
}

std::string withExtendedError(std::string answer, uint16_t infoCode) {
  // Only the low byte of the additional-record count is raised, with no carry into byte 10. That
  // suits the output of answerFor(), where the count is 0 and becomes 1.
  answer[11] = static_cast<char>(static_cast<uint8_t>(answer[11]) + 1);
  // Root name, type OPT, payload size 1232, no extended flags, one option of 2 bytes.
  answer.append({0, 0, 41, 0x04, static_cast<char>(0xd0), 0, 0, 0, 0, 0, 6, 0, 15, 0, 2,
                 static_cast<char>(infoCode >> 8), static_cast<char>(infoCode & 0xff)});
  return answer;
}

bool isProbe(std::string_view query) { return query.find(kProbeLabel) != std::string_view::npos; }

// "a.b" becomes 1 'a' 1 'b' and the closing zero. The name needs at least one label and no
// trailing dot, since an empty label would write a zero length before the real end of the name.
// Labels are not checked against the DNS limit of 63 bytes.
std::string query(const std::string& name, uint16_t id) {
  std::string q{
      static_cast<char>(id >> 8), static_cast<char>(id & 0xff), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    q += static_cast<char>(dot - start);
    q += name.substr(start, dot - start);
    start = dot + 1;
  }
  // The explicit length 5 is needed because the literal starts with a zero byte and would
  // otherwise give an empty string.
  return q + std::string("\x00\x00\x01\x00\x01", 5);
}

UdpClient::UdpClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  check(fd_ >= 0, "client socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Connecting a UDP socket sends nothing. It fixes the peer, so that only its datagrams are
  // received and ICMP errors are reported, which refused() depends on.
  check(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "client connect");
}

UdpClient::~UdpClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives nullopt on a send error, a timeout or a receive error alike. Ids are not compared: a late
// answer to an earlier question would be returned by the next call.
std::optional<std::string> UdpClient::ask(std::string_view datagram,
                                          std::chrono::milliseconds wait) {
  if (::send(fd_, datagram.data(), datagram.size(), 0) < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  buffer_.resize(65536);
  const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
  if (n < 0) return std::nullopt;
  return buffer_.substr(0, static_cast<size_t>(n));
}

void UdpClient::send(std::string_view datagram) {
  check(::send(fd_, datagram.data(), datagram.size(), 0) >= 0, "client send");
}

bool UdpClient::refused(std::string_view datagram, std::chrono::milliseconds wait) {
  send(datagram);
  // The loopback answers a datagram to a closed port with an ICMP error, which a connected UDP
  // socket reports as ECONNREFUSED.
  pollfd p{fd_, POLLIN, 0};
  // poll() reports an error condition even though only POLLIN is requested, so a pending refusal
  // ends the wait as an answer would.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte = 0;
  return ::recv(fd_, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED;
}

DoHServer::DoHServer(TestCA& ca, const std::vector<std::string>& names, size_t threads) {
  auto leaf = ca.issue(names);
  server_ = std::make_unique<httplib::SSLServer>(leaf.cert.get(), leaf.key.get());
  check(server_->is_valid(), "TLS server");
  // The server takes ownership of the returned pool. A kept-open connection occupies a thread, so
  // this number limits how many clients are served at once.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(30);
  server_->set_tcp_nodelay(true);
  server_->Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    DoHHandler handler;
    {
      // The handler is copied under the lock and called after it is released, so a slow handler
      // does not block other requests and may itself call setHandler().
      std::lock_guard lock(mu_);
      for (const char* name : {"Content-Type", "Accept"}) {
        const std::string value = req.get_header_value(name);
        if (value != "application/dns-message")
          badHeaders_.push_back(std::string(name) + ": " + value);
      }
      handler = handler_;
    }
    ++queries_;
    if (isProbe(req.body)) ++probes_;
    DoHReply reply = handler ? handler(req.body) : DoHReply{200, answerFor(req.body), {}};
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    res.set_content(reply.body, "application/dns-message");
  });
  // Binding comes before the thread starts, so the port is known, and a failure is thrown, while
  // no thread needs joining.
  const int port = server_->bind_to_any_port("127.0.0.1");
  check(port > 0, "TLS server bind");
  port_ = static_cast<uint16_t>(port);
  // The loop that follows holds the constructor until the server runs, so that callers can connect
  // at once and stop() in the destructor acts on a running server.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

DoHServer::~DoHServer() {
  server_->stop();
  thread_.join();
}

void DoHServer::setHandler(DoHHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<std::string> DoHServer::badHeaders() const {
  std::lock_guard lock(mu_);
  return badHeaders_;
}

Socks5Server::Socks5Server(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  listen_ = base::net::testing::listenLoopback(port_);
  // The event is written once, in the destructor, and never read, so it stays readable and wakes
  // every thread that polls it.
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  check(stop_ >= 0, "eventfd");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Socks5Server::~Socks5Server() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
  // The acceptor is joined first, so no session can be added after the swap. The sessions are
  // joined without the lock because handle() takes the same mutex and would otherwise deadlock.
  acceptor_.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(mu_);
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
  ::close(listen_);
  ::close(stop_);
}

// The address must be spelled as inet_ntop() prints it, for example "2001:db8::1" without
// brackets, because handle() looks up the same text. A localPort of 0 counts as no route.
void Socks5Server::route(const std::string& address, uint16_t port, uint16_t localPort) {
  std::lock_guard lock(mu_);
  routes_[address + ":" + std::to_string(port)] = localPort;
}

std::vector<std::string> Socks5Server::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void Socks5Server::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Stop is checked before accepting, so a waiting client is not taken on during shutdown.
    if (fds[1].revents) return;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    sessions_.emplace_back([this, client] {
      handle(client);
      ::close(client);
    });
  }
}

bool Socks5Server::readExact(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    // The 5 seconds apply to each wait and start again after every chunk. With n of 0 the loop is
    // skipped and the result is true, as for an empty user name.
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) return false;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Goes through greeting, login, CONNECT request and relay in that order; any return ends the
// session, and the caller closes the client socket.
void Socks5Server::handle(int client) {
  // Greeting: only the user name and password method is accepted.
  uint8_t head[2];
  if (!readExact(client, head, 2) || head[0] != 5) return;
  std::string methods(head[1], '\0');
  if (!readExact(client, methods.data(), methods.size())) return;
  if (methods.find('\x02') == std::string::npos) {
    sendAll(client, std::string{'\x05', '\xff'});
    return;
  }
  sendAll(client, std::string{'\x05', '\x02'});

  uint8_t version = 0, len = 0;
  // The login exchange has its own version number, 1, unlike the 5 of the messages around it.
  if (!readExact(client, &version, 1) || version != 1 || !readExact(client, &len, 1)) return;
  std::string user(len, '\0');
  if (!readExact(client, user.data(), len) || !readExact(client, &len, 1)) return;
  std::string password(len, '\0');
  if (!readExact(client, password.data(), len)) return;
  if (user != user_ || password != password_) {
    ++authFailures_;
    sendAll(client, std::string{'\x01', '\x01'});
    return;
  }
  sendAll(client, std::string{'\x01', '\x00'});

  uint8_t req[4];
  if (!readExact(client, req, 4) || req[0] != 5 || req[1] != 1) return;
  std::string kind, host;
  auto readAddress = [&](int family, size_t size) {
    uint8_t a[16];
    char text[INET6_ADDRSTRLEN];
    if (!readExact(client, a, size) || !::inet_ntop(family, a, text, sizeof text)) return false;
    kind = family == AF_INET ? "ipv4" : "ipv6";
    host = text;
    return true;
  };
  if (req[3] == 1 || req[3] == 4) {
    if (!readAddress(req[3] == 1 ? AF_INET : AF_INET6, req[3] == 1 ? 4 : 16)) return;
  } else if (req[3] == 3) {
    if (!readExact(client, &len, 1)) return;
    host.assign(len, '\0');
    if (!readExact(client, host.data(), len)) return;
    kind = "name";
  } else {
    return;
  }
  uint8_t portBytes[2];
  if (!readExact(client, portBytes, 2)) return;
  // The port arrives high byte first: 0x01 0xbb gives 443.
  const uint16_t port = static_cast<uint16_t>((portBytes[0] << 8) | portBytes[1]);
  const std::string key = host + ":" + std::to_string(port);
  uint16_t localPort = 0;
  {
    std::lock_guard lock(mu_);
    // Recorded before the route is looked up, so refused destinations are listed too. A host name
    // is recorded but never routed, even if its text equals a route.
    requests_.push_back(kind + " " + key);
    if (auto it = routes_.find(key); it != routes_.end() && kind != "name") localPort = it->second;
  }
  if (localPort == 0) {
    sendAll(client, socksReply(4));  // host unreachable
    return;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(localPort);
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (upstream >= 0) ::close(upstream);
    sendAll(client, socksReply(5));  // connection refused
    return;
  }
  noDelay(client);
  noDelay(upstream);
  sendAll(client, socksReply(0));

  char buf[16384];
  while (true) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 || fds[2].revents) break;
    bool open = true;
    // Data from one socket goes to the other through index 1 - i. An end of stream, an error or a
    // failed send on either side ends both directions; there is no half-close.
    for (int i = 0; i < 2 && open; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
      open = got > 0 && sendAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(got)));
    }
    if (!open) break;
  }
  ::close(upstream);
}

}  // namespace dnsforwarder::testing
