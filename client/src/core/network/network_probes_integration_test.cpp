// The probes' sockets against loopback peers on a real GLib loop. Nothing leaves the machine.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "base/async/glib_event_loop.h"
#include "base/net/testing/loopback.h"
#include "client/src/core/network/probe_test_support.h"
#include "client/src/core/network/tls_sni_probe.h"

namespace clientcore::network {
namespace {

using base::async::Future;
using base::async::GlibEventLoop;
using testing::hexBytes;
using testing::json;

// Reads exactly n bytes; false when the peer ends first.
bool readExactly(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// A TCP server on 127.0.0.1 that reads one TLS record per connection and hands it to a handler
// on its own thread. Connections the handler keeps stay open until the server goes.
class LoopbackTlsPeer {
 public:
  // Returns whether to close the connection now (false keeps it open and silent).
  using Handler = std::function<bool(int fd, const ProbeBytes& record)>;

  explicit LoopbackTlsPeer(Handler handler) : handler_(std::move(handler)) {
    listener_ = base::net::testing::listenLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackTlsPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : kept_) ::close(fd);
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      ProbeBytes record(5);
      if (readExactly(fd, record.data(), 5)) {
        size_t length = (size_t{record[3]} << 8) | record[4];
        record.resize(5 + length);
        readExactly(fd, record.data() + 5, length);
      }
      if (handler_(fd, record)) {
        ::close(fd);
      } else {
        kept_.push_back(fd);
      }
    }
  }

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> kept_;
  std::thread thread_;
};

bool carriesServerName(const ProbeBytes& record) {
  return record.size() > TlsSniProbe::buildClientHello().size();
}

void sendHex(int fd, std::string_view hex) {
  ProbeBytes b = hexBytes(hex);
  ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
}

// Closing with a zero linger time sends a reset instead of an orderly end.
void reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

class LoopbackSockets : public ::testing::Test {
 protected:
  LoopbackSockets() : context_(g_main_context_new()), loop_(context_) {}
  ~LoopbackSockets() override { g_main_context_unref(context_); }

  template <typename T>
  const T& await(const Future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, limit));
    return f.value();
  }

  TlsSniProbe probeOn(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    TlsSniProbe probe;
    probe.port = port;
    probe.timeout = timeout;
    return probe;
  }

  GMainContext* context_;
  GlibEventLoop loop_;
};

TEST_F(LoopbackSockets, HandshakeRunnerReadsAtMostTheSixBytePrefix) {
  ProbeBytes seen;
  std::mutex mu;
  LoopbackTlsPeer peer([&](int fd, const ProbeBytes& record) {
    {
      std::lock_guard lock(mu);
      seen = record;
    }
    sendHex(fd, "16 03 03 00 5a 02 00 00 56 03 03");
    return true;
  });
  ProbeBytes hello = TlsSniProbe::buildClientHello("a.b");
  Future<ProbeBytes> f =
      TlsSniProbe::_defaultHandshakeRunner("127.0.0.1", peer.port(), hello, std::chrono::seconds(3));
  EXPECT_EQ(await(f), hexBytes("16 03 03 00 5a 02"));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, hello);
}

TEST_F(LoopbackSockets, HandshakeRunnerFailsOnARefusedConnection) {
  uint16_t port = 0;
  int reserved = base::net::testing::listenLoopback(port, false);
  Future<ProbeBytes> f = TlsSniProbe::_defaultHandshakeRunner(
      "127.0.0.1", port, TlsSniProbe::buildClientHello(), std::chrono::seconds(3));
  EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }));
  EXPECT_TRUE(f.hasError());
  ::close(reserved);
}

TEST_F(LoopbackSockets, ProbeVerdictsAgainstLoopbackPeers) {
  struct Case {
    const char* name;
    LoopbackTlsPeer::Handler handler;
    SniProbeVerdict want;
  };
  Case cases[] = {
      {"answers a ServerHello",
       [](int fd, const ProbeBytes&) {
         sendHex(fd, "16 03 03 00 5a 02");
         return true;
       },
       SniProbeVerdict::bothReachable},
      {"sends an alert",
       [](int fd, const ProbeBytes&) {
         sendHex(fd, "15 03 03 00 02 02 28");
         return true;
       },
       SniProbeVerdict::inconclusive},
      {"closes without a byte", [](int, const ProbeBytes&) { return true; },
       SniProbeVerdict::ipUnreachable},
      {"resets handshakes that carry a name",
       [](int fd, const ProbeBytes& record) {
         if (carriesServerName(record)) {
           reset(fd);
         } else {
           sendHex(fd, "16 03 03 00 5a 02");
         }
         return true;
       },
       SniProbeVerdict::sniBlockedIpReachable},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackTlsPeer peer(c.handler);
    TlsSniProbe probe = probeOn(peer.port());
    SniProbeResult r = await(probe.probe("127.0.0.1", " probe.test "));
    EXPECT_EQ(r.verdict, c.want);
    EXPECT_EQ(peer.connections(), 2);
    if (c.want == SniProbeVerdict::sniBlockedIpReachable) {
      EXPECT_NE(json(r.toJson()).find(R"("recommends_sni_rotation_or_fragmentation":true,)"
                                      R"("recommended_fragment_policy":{"packets":"tlshello",)"
                                      R"("length":"80-250","interval":"10-100"})"),
                std::string::npos);
      EXPECT_TRUE(r.withoutSniLatencyMs.has_value());
    }
  }
}

TEST_F(LoopbackSockets, ASilentPeerEndsTheAttemptWithinItsBudget) {
  LoopbackTlsPeer peer([](int, const ProbeBytes&) { return false; });
  TlsSniProbe probe = probeOn(peer.port(), std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  Future<SingleProbeAttempt> f = probe._runSingleAttempt("127.0.0.1", TlsSniProbe::buildClientHello());
  SingleProbeAttempt attempt = await(f, std::chrono::seconds(3));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(attempt, SingleProbeAttempt{});
}

}  // namespace
}  // namespace clientcore::network
