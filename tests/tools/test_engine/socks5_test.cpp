/*
 * Exercises the SOCKS5 inbound at two levels. The message tests feed hand-written bytes through an
 * in-memory reader to the parsing functions, so malformed and truncated input needs no socket. The
 * fixture tests start a real server on a loopback port, with one account configured, and talk to
 * it as a client would: dial, greet and authenticate, send a request, then relay. That order
 * matters, since each helper leaves the connection at the point where the next one starts. The
 * server's target is a listening socket that the fixture itself owns, so nothing leaves the
 * machine.
 */
#include "socks5.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace testengine {
namespace {

class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string bytes) : bytes_(std::move(bytes)) {}
  bool readExact(void* into, size_t n) override {
    // The position never passes the size, so the subtraction cannot wrap. A short read fails
    // without consuming anything, which is how the tests play a peer that ends in mid-message.
    if (bytes_.size() - at_ < n) return false;
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// Takes ints so that values above 127, such as 0xBB, can be written without a narrowing error.
// Zero bytes are kept too, which a string literal converted to std::string would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(Socks5Messages, GreetingAndMethod) {
  // Version 5, a count of two, then the methods 0 and 2. With both on offer, the choice below
  // depends on the account flag alone.
  StringReader both(bytes({5, 2, 0, 2}));
  auto methods = readGreeting(both);
  ASSERT_TRUE(methods.ok());
  EXPECT_EQ(chooseMethod(*methods, true), kMethodPassword);
  EXPECT_EQ(chooseMethod(*methods, false), kMethodNoAuth);
  // A client that offers only no authentication never gets past an inbound with an account.
  EXPECT_EQ(chooseMethod({kMethodNoAuth}, true), kMethodNone);

  // In turn: a wrong version, a count of zero methods, and a count of three with only two bytes
  // behind it.
  for (const auto& bad : {bytes({4, 1, 0}), bytes({5, 0}), bytes({5, 3, 0, 2})}) {
    StringReader in(bad);
    EXPECT_FALSE(readGreeting(in).ok());
  }
}

TEST(Socks5Messages, PasswordAuth) {
  StringReader in(bytes({1, 2, 'u', '1', 3, 'p', 'w', 'd'}));
  auto got = readPasswordAuth(in);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::pair<std::string, std::string>{"u1", "pwd"}));
  // In turn: the version of the greeting (5) where the sub-negotiation wants 1, a password of
  // length 3 with one byte present, and a name of length 4 with one byte present.
  for (const auto& bad :
       {bytes({5, 2, 'u', '1', 1, 'p'}), bytes({1, 2, 'u', '1', 3, 'p'}), bytes({1, 4, 'u'})}) {
    StringReader r(bad);
    EXPECT_FALSE(readPasswordAuth(r).ok());
  }
}

TEST(Socks5Messages, Requests) {
  struct Case {
    const char* name;
    std::string in;
    std::string host;  // empty when refused
    uint16_t port = 0;
    uint8_t reply = 0;
  };
  // Ports are in network byte order, so 0x01, 0xBB is 1 * 256 + 187 = 443. A domain carries its
  // length first, 11 for "dns.example". Of the refusals, only the unknown address type has a reply
  // code of its own; the others get the general failure.
  const Case cases[] = {
      {"IPv4", bytes({5, 1, 0, 1, 198, 51, 100, 2, 0x01, 0xBB}), "198.51.100.2", 443},
      {"IPv6",
       bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 53}),
       "2001:db8::1", 53},
      {"domain", bytes({5, 1, 0, 3, 11}) + "dns.example" + bytes({0x01, 0xBB}), "dns.example", 443},
      {"unknown address type", bytes({5, 1, 0, 9, 1, 2, 3, 4, 0, 80}), "", 0,
       kReplyAddressTypeNotSupported},
      {"domain with a blank and a slash", bytes({5, 1, 0, 3, 5}) + "a b/c" + bytes({0, 80}), "", 0,
       kReplyGeneralFailure},
      {"empty domain", bytes({5, 1, 0, 3, 0, 0, 80}), "", 0, kReplyGeneralFailure},
      {"reserved byte set", bytes({5, 1, 1, 1, 1, 2, 3, 4, 0, 80}), "", 0, kReplyGeneralFailure},
      {"cut short in the port", bytes({5, 1, 0, 1, 1, 2, 3, 4, 0}), "", 0, kReplyGeneralFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringReader in(c.in);
    auto got = readRequest(in);
    if (c.host.empty()) {
      ASSERT_TRUE(std::holds_alternative<RequestError>(got));
      EXPECT_EQ(std::get<RequestError>(got).reply, c.reply);
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so std::get does not throw
    // on a variant that holds a request.
    ASSERT_TRUE(std::holds_alternative<SocksRequest>(got))
        << std::get<RequestError>(got).error.message();
    EXPECT_EQ(std::get<SocksRequest>(got).command, kCommandConnect);
    EXPECT_EQ(std::get<SocksRequest>(got).host, c.host);
    EXPECT_EQ(std::get<SocksRequest>(got).port, c.port);
  }
}

// A live inbound on loopback with one account, relaying to a listener of the test.
class Socks5ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    upstream_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, and getsockname reads it back into the same
    // structure, so parallel runs do not collide.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(upstream_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(upstream_, 4), 0);
    ASSERT_EQ(::getsockname(upstream_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    upstreamPort_ = ntohs(a.sin_port);
    auto server = Socks5Server::start(
        {.listen = "127.0.0.1", .port = 0, .account = std::pair{"user", "secret"}});
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
  }
  void TearDown() override {
    // The server goes before the upstream listener, so its target stays open for as long as the
    // server exists.
    server_.reset();
    ::close(upstream_);
  }

  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  int dialServer() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(server_->port());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so works only
    // in void functions.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Limits each wait for the server to five seconds, so that a missing answer shows up as a
    // short string in receive instead of hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  static void sendBytes(int fd, const std::string& b) {
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Up to n bytes, fewer only when the peer ends first.
  static std::string receive(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }

  // Greeting and authentication; the status byte of the authentication.
  int authenticate(int fd, const std::string& user, const std::string& pass) {
    sendBytes(fd, bytes({5, 1, 2}));
    EXPECT_EQ(receive(fd, 2), bytes({5, 2}));
    sendBytes(fd, bytes({1, static_cast<int>(user.size())}) + user +
                      bytes({static_cast<int>(pass.size())}) + pass);
    const std::string status = receive(fd, 2);
    // The second byte is the status, 0 for accepted. An answer cut short gives -1, which matches
    // neither expected outcome.
    return status.size() == 2 ? status[1] : -1;
  }

  std::string connectRequest(uint16_t port, int command = 1) {
    return bytes({5, command, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF});
  }

  int upstream_ = -1;
  uint16_t upstreamPort_ = 0;
  std::unique_ptr<Socks5Server> server_;
};

TEST_F(Socks5ServerTest, WrongPasswordIsRefusedAndClosed) {
  const int fd = dialServer();
  EXPECT_EQ(authenticate(fd, "user", "secreT"), 1);
  EXPECT_EQ(receive(fd, 1), "");  // closed without a further byte
  ::close(fd);
}

TEST_F(Socks5ServerTest, ConnectRelaysBothWaysWithHalfClose) {
  std::thread echo([this] {
    const int c = ::accept(upstream_, nullptr, nullptr);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    // Only after the client's end of input has come through does the answer go back.
    const std::string answer = "echo:" + got;
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  });
  const int fd = dialServer();
  ASSERT_EQ(authenticate(fd, "user", "secret"), 0);
  sendBytes(fd, connectRequest(upstreamPort_));
  // With an IPv4 bound address the reply is 10 bytes: four of header, four of address, two of
  // port. Reading exactly these leaves the relayed data for the later receive.
  const std::string reply = receive(fd, 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], kReplySucceeded);
  sendBytes(fd, "hello");
  ::shutdown(fd, SHUT_WR);
  // The answer has 10 bytes but 64 are asked for, so the read goes on until the server passes on
  // the end of the upstream's stream.
  EXPECT_EQ(receive(fd, 64), "echo:hello");
  ::close(fd);
  echo.join();
}

TEST_F(Socks5ServerTest, RefusedRequestsGetTheirReplyCode) {
  // A port nobody listens on: the upstream listener's is closed for this case.
  ::close(upstream_);
  // Neither bound nor listening, so the old port stays refused; it also gives TearDown a valid
  // descriptor to close.
  upstream_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct Case {
    const char* name;
    int command;
    uint8_t want;
  };
  // All cases name the same closed port, so a server that dialled before it looked at the command
  // would answer with connection refused for the last two.
  const Case cases[] = {
      {"nothing listens", 1, kReplyConnectionRefused},
      {"UDP associate is not offered", 3, kReplyCommandNotSupported},
      {"bind is not offered", 2, kReplyCommandNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = dialServer();
    ASSERT_EQ(authenticate(fd, "user", "secret"), 0);
    sendBytes(fd, connectRequest(upstreamPort_, c.command));
    const std::string reply = receive(fd, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(static_cast<uint8_t>(reply[1]), c.want);
    ::close(fd);
  }
}

}  // namespace
}  // namespace testengine
