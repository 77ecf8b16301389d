// The probes' sockets against loopback peers on a real GLib loop. Nothing leaves the machine.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/async/glib_event_loop.h"
#include "base/net/http/curl_http_client.h"
#include "base/net/testing/loopback.h"
#include "base/net/testing/test_ca.h"
#include "client/src/core/network/network_restriction_check.h"
#include "client/src/core/network/probe_test_support.h"
#include "client/src/core/network/public_ip_probe.h"
#include "client/src/core/network/tls_sni_probe.h"

namespace clientcore::network {
namespace {

using base::async::Future;
using base::async::GlibEventLoop;
using testing::hexBytes;
using testing::json;

// Reads exactly n bytes; false when the peer ends first.
bool readExactly(int fd, uint8_t* out, size_t n) {
  // One recv may return fewer bytes than asked for, so it repeats until n is used up. Bytes that
  // came before an early end stay in out.
  while (n > 0) {
    ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Calls onReady each time fd is readable, until stop is set.
void pollUntilStopped(int fd, const std::atomic<bool>& stop, const std::function<void()>& onReady) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    // The wait of 20 ms bounds how long a set stop flag goes unnoticed, and with it how long a
    // peer's destructor waits. The callback runs on the polling thread.
    if (::poll(&p, 1, 20) > 0) onReady();
  }
}

// A TCP server on 127.0.0.1 that reads one TLS record per connection and hands it to a handler
// on its own thread. Connections the handler keeps stay open until the server goes.
class LoopbackTlsPeer {
 public:
  // Returns whether to close the connection now (false keeps it open and silent).
  using Handler = std::function<bool(int fd, const ProbeBytes& record)>;

  explicit LoopbackTlsPeer(Handler handler) : handler_(std::move(handler)) {
    // Listening comes before the thread starts, since serve() uses listener_. The call also fills
    // in port_.
    listener_ = base::net::testing::listenLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackTlsPeer() {
    // The order matters: the join ends the server thread's use of kept_ and listener_, and only
    // then are the descriptors closed. A handler that never returned would block the join.
    stop_ = true;
    thread_.join();
    for (int fd : kept_) ::close(fd);
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    pollUntilStopped(listener_, stop_, [this] { serveOne(); });
  }
  // Serves one connection at a time on the server thread, so a slow handler holds up the next
  // connection.
  void serveOne() {
    {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // Counted before anything is read, so a connection that sends nothing counts too.
      ++connections_;
      // A TLS record starts with five bytes: type, two of version and two of length.
      ProbeBytes record(5);
      if (readExactly(fd, record.data(), 5)) {
        // The length is big-endian: 00 5a gives 90, so the record grows to 95 bytes with its
        // header.
        size_t length = (size_t{record[3]} << 8) | record[4];
        record.resize(5 + length);
        readExactly(fd, record.data() + 5, length);
      }
      if (handler_(fd, record)) {
        ::close(fd);
      } else {
        // Held open so that the client sees silence instead of an end; the destructor closes it.
        kept_.push_back(fd);
      }
    }
  }

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the test's thread reads it while the server thread counts.
  std::atomic<int> connections_{0};
  std::vector<int> kept_;
  std::thread thread_;
};

bool carriesServerName(const ProbeBytes& record) {
  // The name adds an extension, so a hello that carries one is longer than the hello built without
  // a name.
  return record.size() > TlsSniProbe::buildClientHello().size();
}

void sendHex(int fd, std::string_view hex) {
  // The flag on the send below matters: if the client has already closed, the send fails instead
  // of raising SIGPIPE, which would end the whole test program.
  ProbeBytes b = hexBytes(hex);
  ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
}

// Closing with a zero linger time sends a reset instead of an orderly end.
void reset(int fd) {
  // Linger is switched on with zero seconds. This only prepares the socket: the reset goes out at
  // close, so a handler that calls this must return true.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Runs the probes on the test's own thread over a private GLib context, while the peers answer
// from theirs. A future makes progress only while await, expectFails or a direct runUntil turns
// the loop.
class LoopbackSockets : public ::testing::Test {
 protected:
  LoopbackSockets() : context_(g_main_context_new()), loop_(context_) {}
  ~LoopbackSockets() override { g_main_context_unref(context_); }

  template <typename T>
  const T& await(const Future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Ends at the limit even if the future never completes, so a hang shows up as a failed
    // expectation. The result is a reference, so a caller that passes a temporary future copies it
    // in the same statement.
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, limit));
    return f.value();
  }

  template <typename T>
  void expectFails(const Future<T>& f) {
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }));
    EXPECT_TRUE(f.hasError());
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
  // Written on the peer's thread and read on the test's, hence the mutex.
  ProbeBytes seen;
  std::mutex mu;
  LoopbackTlsPeer peer([&](int fd, const ProbeBytes& record) {
    {
      std::lock_guard lock(mu);
      seen = record;
    }
    // Eleven bytes go out in one piece: a handshake record header, then the start of a ServerHello
    // (type 02). The runner must stop after the sixth byte, the first one that tells the message
    // type.
    sendHex(fd, "16 03 03 00 5a 02 00 00 56 03 03");
    return true;
  });
  ProbeBytes hello = TlsSniProbe::buildClientHello("a.b");
  Future<ProbeBytes> f = TlsSniProbe::_defaultHandshakeRunner("127.0.0.1", peer.port(), hello,
                                                              std::chrono::seconds(3));
  EXPECT_EQ(await(f), hexBytes("16 03 03 00 5a 02"));
  std::lock_guard lock(mu);
  // Shows that the hello arrived whole and unchanged, since the peer reads as many bytes as the
  // record's own length announces.
  EXPECT_EQ(seen, hello);
}

TEST_F(LoopbackSockets, HandshakeRunnerFailsOnARefusedConnection) {
  uint16_t port = 0;
  // The socket is held until the future has failed, so no other process can take the port in the
  // meantime.
  int reserved = base::net::testing::listenLoopback(port, false);
  Future<ProbeBytes> f = TlsSniProbe::_defaultHandshakeRunner(
      "127.0.0.1", port, TlsSniProbe::buildClientHello(), std::chrono::seconds(3));
  expectFails(f);
  ::close(reserved);
}

TEST_F(LoopbackSockets, ProbeVerdictsAgainstLoopbackPeers) {
  struct Case {
    const char* name;
    LoopbackTlsPeer::Handler handler;
    SniProbeVerdict want;
  };
  // Each handler serves both handshakes of a probe, the one with a name and the one without. The
  // third row accepts the connection but sends nothing, and that counts as unreachable: a TCP
  // connection alone proves nothing here.
  Case cases[] = {
      {"answers a ServerHello",
       [](int fd, const ProbeBytes&) {
         sendHex(fd, "16 03 03 00 5a 02");
         return true;
       },
       SniProbeVerdict::bothReachable},
      {"sends an alert",
       [](int fd, const ProbeBytes&) {
         // An alert record: type 15, two bytes of content, level 02 for fatal and 28 for a failed
         // handshake. It is an answer, but not a ServerHello, so it supports neither reachable nor
         // blocked.
         sendHex(fd, "15 03 03 00 02 02 28");
         return true;
       },
       SniProbeVerdict::inconclusive},
      {"closes without a byte", [](int, const ProbeBytes&) { return true; },
       SniProbeVerdict::ipUnreachable},
      {"resets handshakes that carry a name",
       [](int fd, const ProbeBytes& record) {
         // The only row that tells the two handshakes apart: the named one is cut off while the
         // other gets its answer, which is the pattern of filtering by name.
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
    // One connection per handshake, so neither was skipped or repeated.
    EXPECT_EQ(peer.connections(), 2);
    if (c.want == SniProbeVerdict::sniBlockedIpReachable) {
      // Searched for as one piece of text, so the names, the values and the order of the members
      // in the JSON are all fixed by it.
      EXPECT_NE(json(r.toJson())
                    .find(R"("recommends_sni_rotation_or_fragmentation":true,)"
                          R"("recommended_fragment_policy":{"packets":"tlshello",)"
                          R"("length":"80-250","interval":"10-100"})"),
                std::string::npos);
      // The handshake without a name succeeded, so there is a time to report for it.
      EXPECT_TRUE(r.withoutSniLatencyMs.has_value());
    }
  }
}

TEST_F(LoopbackSockets, ASilentPeerEndsTheAttemptWithinItsBudget) {
  // The connection is accepted and kept open in silence, so nothing but the probe's own timeout
  // can end the attempt.
  LoopbackTlsPeer peer([](int, const ProbeBytes&) { return false; });
  TlsSniProbe probe = probeOn(peer.port(), std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  Future<SingleProbeAttempt> f =
      probe._runSingleAttempt("127.0.0.1", TlsSniProbe::buildClientHello());
  SingleProbeAttempt attempt = await(f, std::chrono::seconds(3));
  // The budget is 300 ms; the bound of 2 s leaves room for a slow machine and still catches a
  // timeout that is ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Running out of time is a normal result equal to a default attempt, not a failed future.
  EXPECT_EQ(attempt, SingleProbeAttempt{});
}

// An HTTPS server on 127.0.0.1 with a certificate of the test CA. Each connection's request head
// goes to a handler on the server's thread, which writes what it likes; connections it keeps stay
// open and silent until the server goes.
class LoopbackHttpsPeer {
 public:
  // Returns whether to close the connection now.
  using Handler = std::function<bool(SSL* ssl, int fd, const std::string& head)>;

  LoopbackHttpsPeer(base::net::testing::TestCA& ca, Handler handler)
      : handler_(std::move(handler)), ctx_(SSL_CTX_new(TLS_server_method())) {
    auto leaf = ca.issue({"127.0.0.1"});
    // OpenSSL takes its own references to the certificate and key, so leaf may go when the
    // constructor ends.
    SSL_CTX_use_certificate(ctx_, leaf.cert.get());
    SSL_CTX_use_PrivateKey(ctx_, leaf.key.get());
    listener_ = base::net::testing::listenLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpsPeer() {
    stop_ = true;
    // After the join no other thread touches kept_, so it is read without a lock.
    thread_.join();
    for (auto [ssl, fd] : kept_) {
      // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not close
      // it.
      SSL_free(ssl);
      ::close(fd);
    }
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> heads() const {
    // Returns a copy made under the lock, since the server thread may be adding a head at that
    // moment.
    std::lock_guard lock(mu_);
    return heads_;
  }

  static void write(SSL* ssl, const std::string& bytes) {
    SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
  }
  static void respond(SSL* ssl, const std::string& body, const std::string& status = "200 OK") {
    // The content length tells the client where the body ends, so the close that follows does not
    // look like a broken transfer.
    write(ssl, "HTTP/1.1 " + status + "\r\ncontent-length: " + std::to_string(body.size()) +
                   "\r\nconnection: close\r\n\r\n" + body);
  }

 private:
  void serve() {
    pollUntilStopped(listener_, stop_, [this] { serveOne(); });
  }
  void serveOne() {
    {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      std::string head;
      // A failed TLS handshake leaves head empty, but it is still recorded and given to the
      // handler.
      if (SSL_accept(ssl) == 1) {
        char c;
        // Reads byte by byte so that it stops right at the blank line and takes nothing beyond the
        // head.
        while (head.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) {
          head += c;
        }
      }
      {
        // Recorded before the handler answers. A test that has received its answer can therefore
        // rely on finding the head in heads().
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      if (handler_(ssl, fd, head)) {
        SSL_free(ssl);
        ::close(fd);
      } else {
        kept_.emplace_back(ssl, fd);
      }
    }
  }

  Handler handler_;
  SSL_CTX* ctx_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::vector<std::pair<SSL*, int>> kept_;
  std::thread thread_;
};

// Whether the client end of a loopback connection (same process) has drained its receive queue,
// polled from /proc/net/tcp until a deadline.
bool peerHasReadEverything(int serverFd) {
  // The client's end is found by its port, which the server sees as the peer address of its own
  // socket.
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ::getpeername(serverFd, reinterpret_cast<sockaddr*>(&peer), &len);
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", ntohs(peer.sin_port));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened again in each round, because the table has to be read anew to show the current
    // queues.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    bool sentAll = false;
    int unsent = 0;
    ::ioctl(serverFd, SIOCOUTQ, &unsent);
    // Zero means that the client's kernel has acknowledged everything. This is read before the
    // table: otherwise the receive queue could look empty while more bytes were still on their
    // way.
    sentAll = unsent == 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, localAddress, remote, state, queues;
      fields >> slot >> localAddress >> remote >> state >> queues;
      if (localAddress != local) continue;
      // The field is "send:receive" in hex, so 00000000:00007530 would mean 30000 bytes not yet
      // read by the client. Only the part after the colon matters here.
      if (sentAll && queues.substr(queues.find(':') + 1) == "00000000") return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// Adds a test CA that signs the peers' certificates; the checks get its file so that their TLS
// verification accepts those peers.
class LoopbackHttps : public LoopbackSockets {
 protected:
  base::net::testing::TestCA ca_;
};

// The head with "content-length" of the whole target and then `sent` bytes of body.
void startDownload(SSL* ssl, size_t sent) {
  // The head promises 65536 bytes whatever is sent, so a smaller count leaves the download
  // unfinished.
  LoopbackHttpsPeer::write(
      ssl, "HTTP/1.1 200 OK\r\ncontent-length: 65536\r\n\r\n" + std::string(sent, 'x'));
}

TEST_F(LoopbackHttps, ReadVolumeCountsWhatArrivesBeforeTheEndStallOrReset) {
  struct Case {
    const char* name;
    LoopbackHttpsPeer::Handler handler;
    int64_t want;
  };
  // The three ways a download can end: complete, silent with the connection open, and cut off. In
  // each the result is the number of bytes that arrived, so a partial download is a measurement
  // and not an error.
  Case cases[] = {
      {"full target",
       [](SSL* ssl, int, const std::string&) {
         startDownload(ssl, 65536);
         return true;
       },
       65536},
      {"stalls inside the restricted band",
       [](SSL* ssl, int, const std::string&) {
         startDownload(ssl, 16384);
         // Keeps the connection open, so the read ends through the 500 ms limit passed below and
         // must still report the 16384 bytes it has.
         return false;
       },
       16384},
      {"reset after some bytes",
       [](SSL* ssl, int fd, const std::string&) {
         startDownload(ssl, 30000);
         // A reset makes the kernel drop what the client has not read yet; wait until it has.
         EXPECT_TRUE(peerHasReadEverything(fd));
         reset(fd);
         return true;
       },
       30000},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpsPeer peer(ca_, c.handler);
    Future<int64_t> f = NetworkRestrictionCheck::_readVolume(
        peer.url("/__down?bytes=65536"), 65536, std::chrono::milliseconds(500), ca_.caFile());
    EXPECT_EQ(await(f), c.want);
    ASSERT_EQ(peer.heads().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The query must arrive unchanged.
    EXPECT_EQ(peer.heads()[0].rfind("GET /__down?bytes=65536 HTTP/1.1\r\n", 0), 0u);
  }
}

TEST_F(LoopbackHttps, ReadVolumeFailsWhenNothingCanConnect) {
  uint16_t port = 0;
  int reserved = base::net::testing::listenLoopback(port, false);
  Future<int64_t> f =
      NetworkRestrictionCheck::_readVolume("https://127.0.0.1:" + std::to_string(port) + "/__down",
                                           65536, std::chrono::seconds(2), ca_.caFile());
  // With no connection at all there is nothing to measure, so this is a failure and not a volume
  // of 0.
  expectFails(f);
  ::close(reserved);
}

TEST_F(LoopbackHttps, DohAnswersKeepOnlyARecordsWithTextData) {
  struct Case {
    const char* name;
    std::string status;
    std::string body;
    std::optional<AddressList> want;  // none: the query fails
  };
  // In DNS type 1 is an A record, 5 an alias and 28 an IPv6 address. The first row keeps the two
  // type 1 entries with text data, in order, and skips the numeric data and the bare string. JSON
  // of an unexpected shape gives an empty list, while a body that is not JSON fails.
  const Case cases[] = {
      {"A records among others", "200 OK",
       R"({"Status":0,"Answer":[{"name":"a.test","type":5,"data":"b.test"},)"
       R"({"type":1,"data":"93.184.216.34"},{"type":28,"data":"2001:db8::1"},)"
       R"({"type":1,"data":7},"junk",{"type":1,"data":"10.0.0.1"}]})",
       AddressList{"93.184.216.34", "10.0.0.1"}},
      {"status is not looked at", "500 Internal Server Error",
       R"({"Answer":[{"type":1,"data":"192.0.2.1"}]})", AddressList{"192.0.2.1"}},
      {"Answer not a list", "200 OK", R"({"Answer":{"type":1,"data":"192.0.2.1"}})", AddressList{}},
      {"not an object", "200 OK", R"([{"type":1,"data":"192.0.2.1"}])", AddressList{}},
      {"not JSON", "200 OK", "<html>blocked</html>", std::nullopt},
      {"huge body", "200 OK", std::string(2 << 20, ' '), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpsPeer peer(ca_, [&](SSL* ssl, int, const std::string&) {
      LoopbackHttpsPeer::respond(ssl, c.body, c.status);
      return true;
    });
    // The URL already has a query, so the name and type must be joined with "&" and not with a
    // second "?".
    Future<AddressList> f = NetworkRestrictionCheck::_queryDohEndpoint(peer.url("/dns-query?ct=1"),
                                                                       "a.test", ca_.caFile());
    // Turns the loop directly instead of using await, because some rows end in an error and have
    // no value.
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }));
    if (c.want) {
      EXPECT_EQ(f.value(), *c.want);
    } else {
      EXPECT_TRUE(f.hasError());
    }
    ASSERT_EQ(peer.heads().size(), 1u);
    EXPECT_EQ(peer.heads()[0].rfind("GET /dns-query?ct=1&name=a.test&type=A HTTP/1.1\r\n", 0), 0u);
    // This header asks the resolver for the JSON form, the one the reader understands.
    EXPECT_NE(peer.heads()[0].find("\r\naccept: application/dns-json\r\n"), std::string::npos);
  }
}

TEST_F(LoopbackHttps, EncryptedLookupFallsBackInOrder) {
  LoopbackHttpsPeer broken(ca_, [](SSL* ssl, int, const std::string&) {
    LoopbackHttpsPeer::respond(ssl, "not json");
    return true;
  });
  LoopbackHttpsPeer empty(ca_, [](SSL* ssl, int, const std::string&) {
    LoopbackHttpsPeer::respond(ssl, R"({"Answer":[]})");
    return true;
  });
  LoopbackHttpsPeer answering(ca_, [](SSL* ssl, int, const std::string&) {
    LoopbackHttpsPeer::respond(ssl, R"({"Answer":[{"type":1,"data":"192.0.2.44"}]})");
    return true;
  });
  // Both an unreadable answer and an empty one must lead on to the next resolver, so the address
  // can come only from the third.
  Future<AddressList> f = NetworkRestrictionCheck::lookupEncryptedWithFallback(
      "a.test", {broken.url("/dns-query"), empty.url("/dns-query"), answering.url("/dns-query")},
      ca_.caFile());
  EXPECT_EQ(await(f), AddressList{"192.0.2.44"});

  // No resolver answers: the last failure is raised again; only empty answers give empty.
  Future<AddressList> failing = NetworkRestrictionCheck::lookupEncryptedWithFallback(
      "a.test", {empty.url("/dns-query"), broken.url("/dns-query")}, ca_.caFile());
  // The empty answer that came first does not hide the later failure.
  expectFails(failing);
  Future<AddressList> nothing = NetworkRestrictionCheck::lookupEncryptedWithFallback(
      "a.test", {empty.url("/dns-query")}, ca_.caFile());
  EXPECT_EQ(await(nothing), AddressList{});
}

TEST_F(LoopbackSockets, SystemLookupOfANumericAddressNeedsNoDns) {
  // A numeric address resolves to itself, so the system lookup is exercised without a name server.
  EXPECT_EQ(await(NetworkRestrictionCheck::_lookupSystem("127.0.0.1")), AddressList{"127.0.0.1"});
}

// A UDP responder on 127.0.0.1 that answers each datagram through a handler on its own thread.
class LoopbackUdpPeer {
 public:
  using Handler = std::function<std::optional<ProbeBytes>(const ProbeBytes& request)>;
  explicit LoopbackUdpPeer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname reads it back below.
    // The socket is bound before the constructor returns, so a request sent at once waits in its
    // queue.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackUdpPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    pollUntilStopped(fd_, stop_, [this] { serveOne(); });
  }
  void serveOne() {
    {
      ProbeBytes request(2048);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, request.data(), request.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      // Cut to the datagram's real size, because the handlers copy from the request up to its end.
      request.resize(static_cast<size_t>(n));
      // A handler that returns nothing leaves the client waiting, which is how the timeout is
      // tested.
      if (auto answer = handler_(request)) {
        ::sendto(fd_, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(LoopbackSockets, StunExchangeReturnsTheFirstDatagramOrTimesOut) {
  const ProbeBytes request = NetworkRestrictionCheck::buildStunBindingRequest();
  // Builds a STUN success answer: type 0101, length 0, the fixed cookie and then the request's
  // transaction id. The id is bytes 8 to 19 of the request, so the answer has 8 + 12 = 20 bytes.
  auto successFor = [](const ProbeBytes& req) {
    ProbeBytes answer = hexBytes("0101 0000 2112a442");
    answer.insert(answer.end(), req.begin() + 8, req.end());
    return answer;
  };
  {
    LoopbackUdpPeer peer([&](const ProbeBytes& req) { return successFor(req); });
    ProbeBytes answer = await(NetworkRestrictionCheck::_exchangeStun(
        "127.0.0.1", peer.port(), request, std::chrono::seconds(3)));
    EXPECT_TRUE(NetworkRestrictionCheck::isStunBindingSuccess(answer, request));
  }
  {
    LoopbackUdpPeer peer([&](const ProbeBytes& req) {
      ProbeBytes answer = successFor(req);
      // Flips the last byte of the transaction id, so the answer belongs to no request that was
      // sent.
      answer[19] ^= 0xFF;
      return answer;
    });
    ProbeBytes answer = await(NetworkRestrictionCheck::_exchangeStun(
        "127.0.0.1", peer.port(), request, std::chrono::seconds(3)));
    // The exchange hands over the datagram as it came. Matching it to the request is left to
    // isStunBindingSuccess, which must refuse it.
    EXPECT_EQ(answer.size(), 20u);
    EXPECT_FALSE(NetworkRestrictionCheck::isStunBindingSuccess(answer, request));
  }
  {
    LoopbackUdpPeer peer([](const ProbeBytes&) { return std::nullopt; });
    Future<ProbeBytes> f = NetworkRestrictionCheck::_exchangeStun("127.0.0.1", peer.port(), request,
                                                                  std::chrono::milliseconds(200));
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }));
    ASSERT_TRUE(f.hasError());
    // The type matters: running out of time must be distinguishable from a socket error.
    EXPECT_THROW(std::rethrow_exception(f.error()), base::async::TimeoutException);
  }
}

// A plain HTTP server on 127.0.0.1 answering each request head with what the handler gives.
class LoopbackHttpPeer {
 public:
  using Handler = std::function<std::string(const std::string& head)>;
  explicit LoopbackHttpPeer(Handler handler) : handler_(std::move(handler)) {
    listener_ = base::net::testing::listenLoopback(port_);
    thread_ = std::thread([this] { pollUntilStopped(listener_, stop_, [this] { serveOne(); }); });
  }
  ~LoopbackHttpPeer() {
    // Stop, join, close, as in the other peers: the listener must outlive the thread that polls
    // it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serveOne() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    {
      std::lock_guard lock(mu_);
      // Stored before the answer is sent, so a finished request is already visible to the test.
      heads_.push_back(head);
    }
    std::string answer = handler_(head);
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

std::string httpAnswer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\nconnection: close\r\n\r\n" + body;
}

TEST_F(LoopbackSockets, PublicIpProbeReadsLoopbackEchoesDirectlyAndThroughTheLocalProxy) {
  // The echo answers in lines of key=value and the proxy in JSON, so the two probes cover both
  // forms of reply.
  LoopbackHttpPeer echo([](const std::string& head) {
    if (head.rfind("GET /missing ", 0) == 0) return httpAnswer("404 Not Found", "");
    return httpAnswer("200 OK", "fl=1\nip=198.51.100.4\nts=2\n");
  });
  // Stands in for the tunnel's local proxy: it sees the absolute URL of an injected host.
  LoopbackHttpPeer proxy(
      [](const std::string&) { return httpAnswer("200 OK", R"({"ip":"203.0.113.9"})"); });
  // The factory makes a new client on the fixture's loop each time it is called, so the requests
  // run while await turns that loop.
  PublicIpProbe probe([this] { return std::make_shared<base::net::http::CurlHttpClient>(loop_); });
  probe.localProxy = proxy.origin();

  // The flag beside each URL chooses the proxy; false goes straight to the echo. One address fails
  // and the other answers, and the whole must succeed.
  IpProbeOutcome direct = await(probe.runParallelIpProbe(
      {{echo.origin() + "/missing", false}, {echo.origin() + "/trace", false}}));
  EXPECT_TRUE(direct.success);
  EXPECT_EQ(direct.ip, "198.51.100.4");
  // Names the address that gave the IP, not merely the first in the list.
  EXPECT_EQ(direct.proofUrl, echo.origin() + "/trace");
  // The failed address counts as an attempt too.
  EXPECT_EQ(direct.attempts, 2);

  IpProbeAttemptResult missing =
      await(probe._runSingleIpProbe({echo.origin() + "/missing", false}));
  // An HTTP error status is reported as text in the result, and the future itself does not fail.
  EXPECT_EQ(missing.error, "status_404");

  // Names under .test are reserved and do not resolve publicly, so only the proxy can supply this
  // answer.
  IpProbeOutcome proxied = await(probe.runParallelIpProbe({{"http://ip-echo.test/json", true}}));
  EXPECT_EQ(proxied.ip, "203.0.113.9");
  // Exactly one request shows that the direct probes above did not pass through the proxy.
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_EQ(proxy.heads()[0].rfind("GET http://ip-echo.test/json HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace clientcore::network
