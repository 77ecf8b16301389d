#pragma once

// Loopback stand-ins for what the forwarder talks to: a certificate authority made for one run,
// DNS-over-HTTPS resolvers over TLS, and the session's SOCKS5 inbound with a user name and
// password. Everything listens on 127.0.0.1 only; the SOCKS5 server maps the addresses the
// forwarder asks for onto local ports and never connects anywhere else.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/net/testing/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace dnsforwarder::testing {

using base::net::testing::Cert;
using base::net::testing::Key;
using base::net::testing::TestCA;

struct DoHReply {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location when not empty
};
using DoHHandler = std::function<DoHReply(const std::string& query)>;

// A plain answer to the query: its id and question, the response bit, the given response code
// and, for NOERROR, one A record 192.0.2.1.
std::string answerFor(std::string_view query, uint8_t rcode = 0);
// The answer with an OPT record that carries an Extended DNS Error of the given info code.
std::string withExtendedError(std::string answer, uint16_t infoCode);
// Whether the query asks for a health-probe name.
bool isProbe(std::string_view query);
// A query for type A, class IN of the dotted name, with recursion desired.
std::string query(const std::string& name, uint16_t id = 0x4a5b);

// A local DNS client of the forwarder on 127.0.0.1.
class UdpClient {
 public:
  UdpClient() = default;
  explicit UdpClient(uint16_t port);
  UdpClient& operator=(UdpClient&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  UdpClient(const UdpClient&) = delete;
  ~UdpClient();

  // Sends the datagram and waits for one answer.
  std::optional<std::string> ask(std::string_view datagram,
                                 std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Sends the datagram without waiting for anything.
  void send(std::string_view datagram);
  // Sends the datagram and waits for the refusal of a port nothing listens on; false when an
  // answer or nothing arrives instead.
  bool refused(std::string_view datagram,
               std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A resolver on 127.0.0.1 that answers POSTs on any path over TLS for the given names. Each
// kept-open connection holds one of its threads.
class DoHServer {
 public:
  DoHServer(TestCA& ca, const std::vector<std::string>& names, size_t threads = 8);
  ~DoHServer();
  DoHServer(const DoHServer&) = delete;
  DoHServer& operator=(const DoHServer&) = delete;

  uint16_t port() const { return port_; }
  // Answers with answerFor() until a handler is set.
  void setHandler(DoHHandler handler);

  size_t queries() const { return queries_.load(); }
  size_t probes() const { return probes_.load(); }
  // The request headers that were not "application/dns-message", as "name: value".
  std::vector<std::string> badHeaders() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  DoHHandler handler_;
  std::vector<std::string> badHeaders_;
  std::atomic<size_t> queries_{0};
  std::atomic<size_t> probes_{0};
};

// A SOCKS5 server on 127.0.0.1 that accepts only the user name and password method.
class Socks5Server {
 public:
  Socks5Server(std::string user, std::string password);
  ~Socks5Server();
  Socks5Server(const Socks5Server&) = delete;
  Socks5Server& operator=(const Socks5Server&) = delete;

  uint16_t port() const { return port_; }
  // CONNECT requests for address (as text) and port go to 127.0.0.1:localPort; any other
  // destination is refused as unreachable.
  void route(const std::string& address, uint16_t port, uint16_t localPort);
  // Every CONNECT destination asked for, as "ipv4 a.b.c.d:port", "ipv6 addr:port" or
  // "name host:port".
  std::vector<std::string> requests() const;
  size_t authFailures() const { return authFailures_.load(); }

 private:
  void acceptLoop();
  void handle(int client);
  // Reads exactly n bytes unless the peer closes or the server stops.
  bool readExact(int fd, void* buf, size_t n);

  std::string user_;
  std::string password_;
  int listen_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::map<std::string, uint16_t> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> sessions_;
  std::atomic<size_t> authFailures_{0};
};

}  // namespace dnsforwarder::testing
