#include "native/shared/desktopruntime/dnsforwarder/forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <optional>
#include <random>

#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"
#include "native/shared/desktopruntime/dnsforwarder/testing/test_servers.h"
#include "native/shared/desktopruntime/sample_bundles.h"
#include "native/shared/desktopruntime/validation.h"

namespace dnsforwarder {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using desktopruntime::DNSFiltering;
using desktopruntime::DNSResolverGroup;
using testing::DoHReply;
using testing::DoHServer;

constexpr const char* kUser = "3f9c2a7e51b04d8c9e6a1f2b3c4d5e6f";
constexpr const char* kPassword = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

using testing::query;
using testing::UdpClient;

class FakeClock final : public base::time::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// Health checks that ended or queries that were answered, for tests that must know one is over.
class EndCounter {
 public:
  void ended() {
    std::lock_guard lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  bool waitFor(int count, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

DoHReply reply(std::string body, int status = 200) { return DoHReply{status, std::move(body), {}}; }
DoHReply failing(const std::string&) { return reply("", 500); }

// Resolvers behind the session's SOCKS5 inbound, each bootstrap address served by its own local
// server so that the tests can tell the entries apart.
class ForwarderTest : public ::testing::Test {
 protected:
  // One server for host reached at bootstrap:port.
  DoHServer& serve(const std::string& host, const std::string& bootstrap, uint16_t port = 443) {
    servers_.push_back(
        std::make_unique<DoHServer>(ca_, std::vector<std::string>{host}, serverThreads_));
    socks_.route(bootstrap, port, servers_.back()->port());
    return *servers_.back();
  }

  ForwarderDeps deps() {
    return ForwarderDeps{&clock_, ca_.caFile(), [this] { checks_.ended(); },
                         [this] { answered_.ended(); }};
  }

  SocksInbound socks(std::string password = kPassword) {
    return SocksInbound{socks_.port(), kUser, std::move(password)};
  }

  static DNSResolverGroup group(std::string profile, std::vector<std::string> urls,
                                std::vector<std::string> bootstraps) {
    return DNSResolverGroup{std::move(profile), std::move(urls), std::move(bootstraps)};
  }

  static DNSFiltering profile(std::vector<DNSResolverGroup> groups) {
    return DNSFiltering{"ads", 1, "baseline", std::move(groups)};
  }

  // Three entries, one per group: ads.test, base1.test, base2.test.
  static DNSFiltering threeGroups() {
    return profile({group("ads", {"https://ads.test/dns-query"}, {"192.0.2.10"}),
                    group("baseline", {"https://base1.test/dns-query"}, {"192.0.2.20"}),
                    group("baseline", {"https://base2.test/dns-query"}, {"192.0.2.30"})});
  }

  Forwarder startThree() {
    ads_ = &serve("ads.test", "192.0.2.10");
    base1_ = &serve("base1.test", "192.0.2.20");
    base2_ = &serve("base2.test", "192.0.2.30");
    auto f = newDNSFilteringForwarder(threeGroups(), socks(), deps());
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().message());
    return std::move(*f);
  }

  // Three entries with the filtering resolver failing, so the first query moved the selection to
  // group 1.
  Forwarder startDegraded(UdpClient& client) {
    auto f = startThree();
    ads_->setHandler(failing);
    client = UdpClient(f->Port());
    EXPECT_TRUE(client.ask(query("first.example.com")).has_value());
    EXPECT_TRUE(f->Degraded());
    return f;
  }

  // Runs one health check to its end.
  void healthCheck(dnsFilteringForwarder& f) {
    const int before = checks_.count();
    clock_.advance(31s);
    f.ScheduleHealthCheck(nullptr);
    ASSERT_TRUE(checks_.waitFor(before + 1));
  }

  size_t serverThreads_ = 8;
  testing::TestCA ca_;
  testing::Socks5Server socks_{kUser, kPassword};
  std::vector<std::unique_ptr<DoHServer>> servers_;
  FakeClock clock_;
  EndCounter checks_;
  EndCounter answered_;
  DoHServer* ads_ = nullptr;
  DoHServer* base1_ = nullptr;
  DoHServer* base2_ = nullptr;
};

TEST_F(ForwarderTest, AnswersPassThroughUnchanged) {
  auto f = startThree();
  UdpClient client(f->Port());
  const std::string q = query("www.example.com");
  const std::string nx = testing::answerFor(q, 3);
  ads_->setHandler([&](const std::string& body) {
    return reply(body.find("missing") != std::string::npos ? testing::answerFor(body, 3)
                                                           : testing::answerFor(body));
  });

  EXPECT_EQ(client.ask(q), testing::answerFor(q));
  const std::string missing = query("missing.example.com", 0x0102);
  EXPECT_EQ(client.ask(missing), testing::answerFor(missing, 3));  // NXDOMAIN as it came
  EXPECT_FALSE(f->Degraded());
  EXPECT_EQ(ads_->queries(), 2u);
  EXPECT_TRUE(ads_->badHeaders().empty());
  // Only addresses went to the SOCKS5 inbound, never a name.
  for (const auto& r : socks_.requests()) EXPECT_EQ(r, "ipv4 192.0.2.10:443");
}

TEST_F(ForwarderTest, ConcurrentQueriesAreAnsweredIndependently) {
  serverThreads_ = 32;  // a connection for every query at once
  auto f = startThree();
  // The first query is held back; the others must not wait for it.
  std::promise<void> release;
  auto released = release.get_future().share();
  ads_->setHandler([released](const std::string& body) {
    if (body.find("slow") != std::string::npos) released.wait_for(5s);
    return reply(testing::answerFor(body));
  });
  UdpClient slow(f->Port());
  const std::string slowQuery = query("slow.example.com", 1);
  auto slowAnswer = std::async(std::launch::async, [&] { return slow.ask(slowQuery); });

  std::vector<std::future<bool>> fast;
  for (uint16_t i = 0; i < 16; ++i) {
    fast.push_back(std::async(std::launch::async, [&, i] {
      UdpClient c(f->Port());
      const std::string q = query("n" + std::to_string(i) + ".example.com", 100 + i);
      return c.ask(q, 4s) == testing::answerFor(q);
    }));
  }
  for (auto& r : fast) EXPECT_TRUE(r.get());
  release.set_value();
  EXPECT_EQ(slowAnswer.get(), testing::answerFor(slowQuery));
}

TEST_F(ForwarderTest, ReadersABurstNeededLeaveWhileLightTrafficGoesOn) {
  serverThreads_ = 32;  // a connection for every query of the burst
  ads_ = &serve("ads.test", "192.0.2.10");
  auto d = deps();
  d.readerIdle = 200ms;
  auto made =
      newForwarder({group("ads", {"https://ads.test/dns-query"}, {"192.0.2.10"})}, socks(), d);
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto& f = *made;
  // A burst of queries held at the resolver until all of them are there: a reader for each.
  constexpr int kBurst = 16;
  std::latch arrived(kBurst);
  ads_->setHandler([&](const std::string& body) {
    if (body.find("burst") != std::string::npos) {
      arrived.count_down();
      arrived.wait();
    }
    return reply(testing::answerFor(body));
  });
  std::vector<std::future<bool>> burst;
  for (uint16_t i = 0; i < kBurst; ++i) {
    burst.push_back(std::async(std::launch::async, [&, i] {
      UdpClient c(f->Port());
      const std::string q = query("burst" + std::to_string(i) + ".example.com", 100 + i);
      return c.ask(q, 5s) == testing::answerFor(q);
    }));
  }
  for (auto& r : burst) ASSERT_TRUE(r.get());
  ASSERT_GT(f->WaitingReaders(), kBurst / 2);

  // One query after another keeps every reader busy in turn, so none idles out; those the
  // burst needed must still leave.
  UdpClient client(f->Port());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  uint16_t id = 0;
  while (f->WaitingReaders() > 2 && std::chrono::steady_clock::now() < deadline) {
    const std::string q = query("light.example.com", ++id);
    ASSERT_EQ(client.ask(q), testing::answerFor(q));
  }
  EXPECT_LE(f->WaitingReaders(), 2);
  const std::string q = query("after.example.com");
  EXPECT_EQ(client.ask(q), testing::answerFor(q));
}

TEST_F(ForwarderTest, ResolverListFollowsGroupsURLsAndBootstrapAddresses) {
  // Nothing is routed: every entry fails, so the SOCKS5 inbound sees each entry once, in order.
  auto f = newDNSFilteringForwarder(
      profile({group("ads", {"https://a1.test:8441/q", "https://a2.test:8442/q"},
                     {"192.0.2.1", "2001:db8::1"}),
               group("baseline", {"https://b.test/q"}, {"192.0.2.3", "192.0.2.4"}),
               group("baseline", {"https://c.test:8443/q"}, {"192.0.2.5"})}),
      socks(), deps());
  ASSERT_TRUE(f.ok()) << f.error().message();
  UdpClient client((*f)->Port());
  const std::string q = query("order.example.com");
  EXPECT_EQ(client.ask(q), servFailReply(q));
  const std::vector<std::string> want = {"ipv4 192.0.2.1:8441", "ipv6 2001:db8::1:8441",
                                         "ipv4 192.0.2.1:8442", "ipv6 2001:db8::1:8442",
                                         "ipv4 192.0.2.3:443",  "ipv4 192.0.2.4:443",
                                         "ipv4 192.0.2.5:8443"};
  EXPECT_EQ(socks_.requests(), want);
}

TEST_F(ForwarderTest, UnusableAnswersFailOverToTheNextEntry) {
  struct Case {
    const char* what;
    std::function<DoHReply(const std::string&)> primary;
    bool usable;
    // A usable answer over 65,507 bytes is taken but cannot go back in a datagram; such a row's
    // answer is marked blocked, so the shield counter shows that it was taken.
    bool sent = true;
  };
  const Case cases[] = {
      {"another id",
       [](const std::string& q) {
         std::string a = testing::answerFor(q);
         a[1] = static_cast<char>(a[1] ^ 1);
         return reply(a);
       },
       false},
      {"response bit clear",
       [](const std::string& q) {
         std::string a = testing::answerFor(q);
         a[2] = static_cast<char>(a[2] & 0x7f);
         return reply(a);
       },
       false},
      {"another question name",
       [](const std::string& q) {
         std::string a = testing::answerFor(q);
         a[13] = 'W';  // www -> Www
         return reply(a);
       },
       false},
      {"status 204", [](const std::string&) { return reply("", 204); }, false},
      {"redirect",
       [](const std::string& q) {
         return DoHReply{301, testing::answerFor(q), "https://base1.test/dns-query"};
       },
       false},
      {"SERVFAIL", [](const std::string& q) { return reply(testing::answerFor(q, 2)); }, false},
      {"shorter than a header", [](const std::string& q) { return reply(q.substr(0, 11)); }, false},
      {"65,536 bytes",
       [](const std::string& q) {
         std::string a = testing::answerFor(q);
         return reply(a + std::string(65536 - a.size(), '\0'));
       },
       false},
      {"65,535 bytes",
       [](const std::string& q) {
         std::string a = testing::withExtendedError(testing::answerFor(q, 3), 17);
         return reply(a + std::string(65535 - a.size(), '\0'));
       },
       true, false},
      {"the largest answer a datagram carries (65,507 bytes)",
       [](const std::string& q) {
         std::string a = testing::answerFor(q);
         return reply(a + std::string(65507 - a.size(), '\0'));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servers_.clear();
    auto f = startThree();
    ads_->setHandler(c.primary);
    base1_->setHandler([](const std::string& q) {
      return reply(testing::withExtendedError(testing::answerFor(q), 3));  // marks group 1
    });
    UdpClient client(f->Port());
    const std::string q = query("www.example.com");
    if (c.sent) {
      const auto answer = client.ask(q);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer == testing::withExtendedError(testing::answerFor(q), 3), !c.usable);
      EXPECT_EQ(f->Degraded(), !c.usable);
    } else {
      client.send(q);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (f->ShieldBlockedResponses() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_EQ(f->ShieldBlockedResponses(), 1u);
      EXPECT_EQ(base1_->queries(), 0u);
    }
  }
}

TEST_F(ForwarderTest, AResolverThatNeverAnswersIsGivenUpAfterFiveSeconds) {
  auto f = startThree();
  std::promise<void> release;
  auto released = release.get_future().share();
  ads_->setHandler([released](const std::string& q) {
    released.wait_for(30s);
    return reply(testing::answerFor(q));
  });
  UdpClient client(f->Port());
  const std::string q = query("www.example.com");
  const auto start = std::chrono::steady_clock::now();
  const auto answer = client.ask(q, 15s);
  const auto took = std::chrono::steady_clock::now() - start;
  release.set_value();
  EXPECT_EQ(answer, testing::answerFor(q));
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(f->Degraded());
}

TEST_F(ForwarderTest, FailoverSticksAndHealthChecksReturnAfterThreeInARow) {
  UdpClient client;
  auto f = startDegraded(client);
  // The next query starts at the selected entry.
  const size_t adsBefore = ads_->queries();
  ASSERT_TRUE(client.ask(query("b.example.com")).has_value());
  EXPECT_EQ(ads_->queries(), adsBefore);

  ads_->setHandler(nullptr);  // the filtering resolver answers again
  healthCheck(*f);
  EXPECT_TRUE(f->Degraded());
  healthCheck(*f);
  EXPECT_TRUE(f->Degraded());
  ads_->setHandler(failing);  // one failed check starts the count again
  healthCheck(*f);
  EXPECT_TRUE(f->Degraded());
  ads_->setHandler(nullptr);
  healthCheck(*f);
  healthCheck(*f);
  EXPECT_TRUE(f->Degraded());
  healthCheck(*f);
  EXPECT_FALSE(f->Degraded());
  // A query after the return goes to the filtering resolver first.
  const size_t adsAfter = ads_->queries();
  ASSERT_TRUE(client.ask(query("c.example.com")).has_value());
  EXPECT_EQ(ads_->queries(), adsAfter + 1);
  EXPECT_GT(ads_->probes(), 0u);
}

TEST_F(ForwarderTest, HealthChecksRunAtMostEveryThirtySeconds) {
  // After the first check, one call at the row's time under an ended context (a check it starts
  // probes nothing), then one at exactly 30 s under a live one: only one of the two starts a
  // check, and the probes tell which.
  struct Case {
    const char* what;
    std::chrono::system_clock::duration after;
    bool due;
  };
  const Case cases[] = {
      {"1 ms before 30 s", 30s - 1ms, false},
      {"at 30 s", 30s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servers_.clear();
    auto f = startThree();
    const int before = checks_.count();
    f->ScheduleHealthCheck(nullptr);  // the first one is due at once
    ASSERT_TRUE(checks_.waitFor(before + 1));
    ASSERT_EQ(ads_->probes(), 1u);

    auto ended = std::make_shared<Context>();
    ended->cancel();
    clock_.advance(c.after);
    f->ScheduleHealthCheck(ended);
    clock_.advance(30s - c.after);
    f->ScheduleHealthCheck(nullptr);
    ASSERT_TRUE(checks_.waitFor(before + 2));
    f.reset();  // waits for every check it started
    EXPECT_EQ(checks_.count(), before + 2);
    EXPECT_EQ(ads_->probes(), c.due ? 1u : 2u);
  }
}

TEST_F(ForwarderTest, AHealthCheckEndsWithTheCallersContext) {
  UdpClient client;
  auto f = startDegraded(client);
  ads_->setHandler(nullptr);  // would pass every probe
  auto ended = std::make_shared<Context>();
  ended->cancel();
  clock_.advance(31s);
  f->ScheduleHealthCheck(ended);
  ASSERT_TRUE(checks_.waitFor(1));
  EXPECT_EQ(ads_->probes() + base1_->probes() + base2_->probes(), 0u);
  EXPECT_TRUE(f->Degraded());
  // The forwarder itself is still up: a check under a live context probes again.
  healthCheck(*f);
  EXPECT_GT(ads_->probes(), 0u);
}

TEST_F(ForwarderTest, WhenNothingAnswersTheClientGetsServFailAndTheNextCheckSelectsAtOnce) {
  UdpClient client;
  auto f = startDegraded(client);

  base1_->setHandler(failing);
  base2_->setHandler(failing);
  const std::string q = query("b.example.com", 0xbeef);
  EXPECT_EQ(client.ask(q), servFailReply(q));

  ads_->setHandler(nullptr);
  healthCheck(*f);
  EXPECT_FALSE(f->Degraded());
}

TEST_F(ForwarderTest, QueriesNeverFallBackToEarlierPrimaryEntries) {
  // Entries: 0, 1 (group 0, two addresses), 2, 3 (group 1, two addresses), 4 (group 2).
  auto& p0 = serve("ads.test", "192.0.2.10");
  auto& p1 = serve("ads.test", "192.0.2.11");
  auto& b2 = serve("base1.test", "192.0.2.20");
  auto& b3 = serve("base1.test", "192.0.2.21");
  auto& b4 = serve("base2.test", "192.0.2.30");
  auto f = newDNSFilteringForwarder(
      profile({group("ads", {"https://ads.test/dns-query"}, {"192.0.2.10", "192.0.2.11"}),
               group("baseline", {"https://base1.test/dns-query"}, {"192.0.2.20", "192.0.2.21"}),
               group("baseline", {"https://base2.test/dns-query"}, {"192.0.2.30"})}),
      socks(), deps());
  ASSERT_TRUE(f.ok());
  for (auto* s : {&p0, &p1, &b2}) s->setHandler(failing);
  UdpClient client((*f)->Port());
  ASSERT_TRUE(client.ask(query("a.example.com")).has_value());
  ASSERT_EQ(b3.queries(), 1u);  // entry 3 is selected now

  for (auto* s : {&p0, &p1, &b2}) s->setHandler(nullptr);
  for (auto* s : {&b3, &b4}) s->setHandler(failing);
  const std::string q = query("b.example.com");
  EXPECT_EQ(client.ask(q), testing::answerFor(q));
  EXPECT_EQ(b3.queries(), 2u);
  EXPECT_EQ(b4.queries(), 1u);
  EXPECT_EQ(b2.queries(), 2u);
  EXPECT_EQ(p0.queries(), 1u);
  EXPECT_EQ(p1.queries(), 1u);
  EXPECT_TRUE((*f)->Degraded());
}

TEST_F(ForwarderTest, ShieldCountsBlockedAnswersOfThePrimaryGroupOnly) {
  auto f = startThree();
  auto blocked = [](const std::string& q) {
    return reply(testing::withExtendedError(testing::answerFor(q, 3), 17));
  };
  ads_->setHandler(blocked);
  base1_->setHandler(blocked);
  UdpClient client(f->Port());
  ASSERT_TRUE(client.ask(query("ads.example.com")).has_value());
  EXPECT_EQ(f->ShieldBlockedResponses(), 1u);
  ads_->setHandler(failing);
  ASSERT_TRUE(client.ask(query("ads.example.com")).has_value());
  ASSERT_TRUE(f->Degraded());
  EXPECT_EQ(f->ShieldBlockedResponses(), 1u);  // the same answer from group 1
}

TEST_F(ForwarderTest, MalformedDatagramsAreDroppedOrRefusedWithoutHarm) {
  auto f = startThree();
  UdpClient client(f->Port());
  const std::string q = query("www.example.com");
  auto withQuestions = [&](char count) {
    std::string d = q;
    d[5] = count;
    return d;
  };
  std::string response = q;
  response[2] = static_cast<char>(response[2] | 0x80);
  // Dropped: one byte short of a header, a question count other than 1, a response.
  for (const auto& dropped : {q.substr(0, 11), withQuestions(0), withQuestions(2), response}) {
    client.send(dropped);
  }
  // A question that does not read (a bare header, a cut name) is answered with SERVFAIL and never
  // reaches a resolver.
  for (const auto& cut : {q.substr(0, 12), q.substr(0, 16)}) {
    EXPECT_EQ(client.ask(cut), servFailReply(cut));
  }
  EXPECT_EQ(client.ask(q), testing::answerFor(q));
  // Every datagram sent before the last query has been read, and closing waits until each one
  // read has been handled: only the two cut queries and the last one were taken up.
  f.reset();
  EXPECT_EQ(answered_.count(), 3);
  EXPECT_EQ(ads_->queries() + base1_->queries() + base2_->queries(), 1u);

  servers_.clear();
  f = startThree();
  client = UdpClient(f->Port());
  UdpClient junkClient(f->Port());
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string junk(rng() % 600, '\0');
    for (auto& c : junk) c = static_cast<char>(rng());
    if (junk.size() > 5) junk[4] = 0, junk[5] = 1;  // mostly one question, so it is handled
    if (junk.size() > 2) junk[2] = static_cast<char>(junk[2] & 0x7f);
    junkClient.send(junk);
    // Every datagram sent before has been read once this query is answered, so the socket's
    // buffer never overflows.
    if (i % 10 == 9) {
      ASSERT_EQ(client.ask(q), testing::answerFor(q));
    }
  }
}

TEST_F(ForwarderTest, WrongSocksCredentialsFailClosed) {
  startThree();  // only for the servers and routes
  auto f = newDNSFilteringForwarder(threeGroups(), socks("wrong-password"), deps());
  ASSERT_TRUE(f.ok());
  UdpClient client((*f)->Port());
  const std::string q = query("www.example.com");
  EXPECT_EQ(client.ask(q), servFailReply(q));
  EXPECT_EQ(socks_.authFailures(), 3u);
  EXPECT_TRUE(socks_.requests().empty());
  EXPECT_EQ(ads_->queries() + base1_->queries() + base2_->queries(), 0u);
}

TEST_F(ForwarderTest, ResolverCertificateMustBeTrustedAndNameTheResolver) {
  testing::TestCA stranger;
  struct Case {
    const char* what;
    testing::TestCA& issuer;
    std::string name;
  };
  const Case cases[] = {
      {"certificate for another name", ca_, "other.test"},
      {"certificate from an unknown root", stranger, "ads.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servers_.clear();
    auto filtering = std::make_unique<DoHServer>(c.issuer, std::vector<std::string>{c.name});
    socks_.route("192.0.2.10", 443, filtering->port());
    base1_ = &serve("base1.test", "192.0.2.20");
    serve("base2.test", "192.0.2.30");
    auto f = newDNSFilteringForwarder(threeGroups(), socks(), deps());
    ASSERT_TRUE(f.ok());
    UdpClient client((*f)->Port());
    const std::string q = query("www.example.com");
    EXPECT_EQ(client.ask(q), testing::answerFor(q));
    EXPECT_EQ(filtering->queries(), 0u);
    EXPECT_EQ(base1_->queries(), 1u);
    EXPECT_TRUE((*f)->Degraded());
  }
}

TEST_F(ForwarderTest, CloseStopsAnsweringAndRunningChecksChangeNothing) {
  UdpClient client;
  auto f = startDegraded(client);

  // The filtering resolver would answer the probe, but only after the forwarder is closed.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> probed;
  std::atomic<bool> first{true};
  ads_->setHandler([&, released](const std::string& q) {
    if (first.exchange(false)) probed.set_value();
    released.wait_for(10s);
    return reply(testing::answerFor(q));
  });
  clock_.advance(31s);
  f->ScheduleHealthCheck(nullptr);
  ASSERT_EQ(probed.get_future().wait_for(10s), std::future_status::ready);
  const auto start = std::chrono::steady_clock::now();
  f->Close();
  // The probe in flight is cancelled: the check ends long before the resolver would answer.
  ASSERT_TRUE(checks_.waitFor(1, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  release.set_value();
  EXPECT_TRUE(f->Degraded());

  // The socket is closed: the port refuses datagrams.
  EXPECT_TRUE(client.refused(query("b.example.com")));
  const size_t probes = ads_->probes() + base1_->probes() + base2_->probes();
  clock_.advance(31s);
  f->ScheduleHealthCheck(nullptr);
  f.reset();  // waits for every check it started
  EXPECT_EQ(checks_.count(), 1);
  EXPECT_EQ(ads_->probes() + base1_->probes() + base2_->probes(), probes);
}

TEST_F(ForwarderTest, FilteringProfileMustPassItsValidation) {
  auto f = newDNSFilteringForwarder(
      profile({group("ads", {"https://ads.test/dns-query"}, {"192.0.2.10"}),
               group("baseline", {"https://base1.test/dns-query"}, {"192.0.2.20"})}),
      socks(), deps());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "invalid dns.filtering");
}

class BaselineTest : public ForwarderTest {
 protected:
  desktopruntime::RuntimeConfig config() {
    desktopruntime::RuntimeConfig cfg;
    EXPECT_TRUE(cfg.UnmarshalJSON(desktopruntime::samples::kXrayRealityModel).ok());
    return cfg;
  }
};

TEST_F(BaselineTest, AnswersThroughTheSecureServersAndNeverCountsTheShield) {
  auto cfg = config();
  // Two secure servers over two bootstrap addresses: four entries; the first is served.
  auto& first = serve("cloudflare-dns.example", cfg.DNS.BootstrapServers[0]);
  first.setHandler([](const std::string& q) {
    return reply(testing::withExtendedError(testing::answerFor(q, 3), 17));
  });
  auto f = NewBaseline(socks(), cfg, deps());
  ASSERT_TRUE(f.ok()) << f.error().message();
  UdpClient client((*f)->Port());
  const std::string q = query("www.example.com");
  EXPECT_EQ(client.ask(q), testing::withExtendedError(testing::answerFor(q, 3), 17));
  EXPECT_EQ((*f)->ShieldBlockedResponses(), 0u);
  EXPECT_FALSE((*f)->Degraded());
}

TEST_F(BaselineTest, CreationTakesOnlyHTTPSServersWithBootstrapAddresses) {
  struct Case {
    const char* what;
    std::function<void(desktopruntime::RuntimeConfig&)> change;
    std::string want;  // empty: created
  };
  const Case cases[] = {
      {"secure servers as given", [](auto&) {}, ""},
      {"scheme in capitals",
       [](auto& c) {
         c.DNS.SecureServers[0] = "HTTPS://cloudflare-dns.example/dns-query";
         c.DNS.Survivability.reset();
       },
       ""},
      {"a DNS-over-TLS server",
       [](auto& c) {
         c.DNS.SecureServers[1] = "tls://dns.quad9.example";
         c.DNS.Survivability.reset();
       },
       "encrypted_dns_transport_unsupported"},
      {"no bootstrap servers",
       [](auto& c) {
         c.DNS.BootstrapServers.clear();
         c.DNS.Survivability.reset();
       },
       "encrypted_dns_bootstrap_missing"},
      {"no secure servers",
       [](auto& c) {
         c.DNS.SecureServers.clear();
         c.DNS.Filtering.reset();
         c.DNS.Survivability.reset();
       },
       "encrypted_dns_bootstrap_missing"},
      // The model's own validation message, returned as it is.
      {"a model the Xray validation refuses", [](auto& c) { c.Server.Port = 0; },
       "server configuration is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cfg = config();
    c.change(cfg);
    auto f = NewBaseline(socks(), cfg, deps());
    if (c.want.empty()) {
      EXPECT_TRUE(f.ok()) << f.error().message();
    } else {
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace dnsforwarder
