/*
 * Tests the probe query's bytes, the matching of answers, the walk through several servers and the
 * choice of handshake target. LoopbackDNS runs a real UDP server on its own thread and passes each
 * query to a function from the test, which mostly uses reply to turn the query into an answer. The
 * probes therefore cross real sockets on the loopback interface, and neither a tunnel nor outside
 * network access is needed. RedirectingDialer lets the server list hold arbitrary addresses while
 * the packets stay local.
 */
#include "private_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tunneld {
namespace {

using namespace std::chrono_literals;

// The first two bytes double as the DNS id, 0xabcd, and the sixteen together spell the hex label
// checked in WireForm.
const std::array<uint8_t, 16> kIdentity = {0xab, 0xcd, 1, 2,  3,  4,  5,  6,
                                           7,    8,    9, 10, 11, 12, 13, 14};

// A one-shot DNS server on 127.0.0.1 that answers each query with what the test makes of it.
class LoopbackDNS {
 public:
  explicit LoopbackDNS(std::function<std::string(std::string)> answer) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, answer] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ even when no query arrives.
        if (::poll(&p, 1, 50) != 1) continue;
        char buf[4096];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) continue;
        const std::string reply = answer(std::string(buf, static_cast<size_t>(n)));
        // An empty reply stands for a silent server: the query is read but nothing goes back.
        if (!reply.empty()) {
          ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
      }
    });
  }
  ~LoopbackDNS() {
    // The thread must have ended before the descriptor is closed, or it could poll a closed or
    // reused number.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The query turned into an answer: response bit and the given code, with tweaks.
std::string reply(std::string q, int rcode, const std::function<void(std::string&)>& tweak = {}) {
  // The top bit of byte 2 marks a response, so 0x01 becomes 0x81 and recursion desired stays set.
  // The low four bits of byte 3 carry the response code.
  q[2] = static_cast<char>(q[2] | 0x80);
  q[3] = static_cast<char>((q[3] & 0xF0) | rcode);
  if (tweak) tweak(q);
  return q;
}

// The header fills bytes 0 to 11, the length byte 0x20 (32) is at 12 and the digits run from 13 to
// 44. The 13 bytes left are the 8 of the second label, the closing zero, and two each for type and
// class.
TEST(PrivateProbeQuery, WireForm) {
  const std::string q = privateProbeQuery(kIdentity);
  EXPECT_EQ(q.substr(0, 12), std::string("\xab\xcd\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));
  EXPECT_EQ(q.substr(12, 1), std::string(1, '\x20'));
  EXPECT_EQ(q.substr(13, 32), "abcd0102030405060708090a0b0c0d0e");
  EXPECT_EQ(q.substr(45), std::string("\x07invalid\x00\x00\x01\x00\x01", 13));
}

TEST(ExchangePrivateDNSProbe, AcceptsOnlyTheMatchingAnswer) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> answer;
    bool ok;
  };
  // Each rejected answer differs from a good one in a single respect: flipping the lowest bit of
  // byte 1 turns the id into 0xabcc, and byte 13 is the first hex digit of the name, changed from
  // a to f.
  const Case cases[] = {
      {"no error", [](std::string q) { return reply(q, 0); }, true},
      {"no such name", [](std::string q) { return reply(q, 3); }, true},
      {"server failure", [](std::string q) { return reply(q, 2); }, false},
      {"another id", [](std::string q) { return reply(q, 0, [](std::string& r) { r[1] ^= 1; }); },
       false},
      {"truncated", [](std::string q) { return reply(q, 0, [](std::string& r) { r[2] |= 0x02; }); },
       false},
      {"another question",
       [](std::string q) { return reply(q, 0, [](std::string& r) { r[13] = 'f'; }); }, false},
      {"not a response", [](std::string q) { return q; }, false},
      {"silence", [](std::string) { return std::string(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackDNS server(c.answer);
    DirectUdpDialer dialer;
    // The silence case waits out the whole 300 ms; the others end as soon as their answer is read.
    auto s = exchangePrivateDNSProbe(std::chrono::steady_clock::now() + 300ms, dialer,
                                     server.address(), kIdentity);
    EXPECT_EQ(s.ok(), c.ok);
    if (!s.ok()) {
      EXPECT_EQ(s.error().message(), "private_profile_protected_probe_failed");
    }
  }
}

// Sends the probe for 2001:db8::53 to the loopback server and every other probe to a closed
// loopback port.
class RedirectingDialer final : public UdpDialer {
 public:
  std::vector<std::string> dialed;
  std::string target;
  base::Result<int> dial(const std::string& hostPort) override {
    // The requested address is recorded before it is replaced, so a test can check the order of
    // servers and the brackets around IPv6.
    dialed.push_back(hostPort);
    DirectUdpDialer direct;
    return direct.dial(hostPort == "[2001:db8::53]:53" ? target : "127.0.0.1:9");
  }
};

TEST(ProbePrivateDNSServers, AFailingFirstServerIsFollowedByTheNext) {
  LoopbackDNS server([](std::string q) { return reply(q, 0); });
  RedirectingDialer dialer;
  dialer.target = server.address();
  auto s =
      probePrivateDNSServers({"1.1.1.1", "2001:db8::53"}, dialer, kIdentity, [] { return true; });
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(dialer.dialed, (std::vector<std::string>{"1.1.1.1:53", "[2001:db8::53]:53"}));
  // The answer counts only while the tunnel is still the one started.
  EXPECT_FALSE(probePrivateDNSServers({"2001:db8::53"}, dialer, kIdentity, [] { return false; }));
  // With no servers the loop body does not run, and the result is the same failure as when none
  // answers.
  EXPECT_FALSE(probePrivateDNSServers({}, dialer, kIdentity, [] { return true; }));
}

TEST(HandshakeTriggerTarget, FirstDnsServerElseTheFirstRouteProbe) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed, dns;
    const char* want;  // empty: nothing is sent
  };
  const Case cases[] = {
      {"route probe", {"10.8.0.0/24"}, {}, "10.8.0.1"},
      {"dns server", {"10.8.0.0/24"}, {"10.8.0.53"}, "10.8.0.53"},
      {"dns server that is not an address", {"10.8.0.0/24"}, {"dns.example"}, "10.8.0.1"},
      {"no allowed routes", {}, {"10.8.0.53"}, ""},
      {"first route not a prefix", {"10.8.0.1"}, {"10.8.0.53"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = handshakeTriggerTarget(c.allowed, c.dns);
    EXPECT_EQ(t ? t->toString() : "", c.want);
  }
}

}  // namespace
}  // namespace tunneld
