/*
 * Exercises the network restriction check by replacing its network operations with stubs and
 * comparing the outcomes, mostly as exact JSON text. The fixture builds a check whose operations
 * fail until a test overrides one, so a case spells out just the network behaviour it is about.
 * Futures are then driven on a fake event loop, and report timestamps come from a separate fake
 * clock that a test moves by hand. The table-driven tests pin the boundaries of each
 * classification, while the tests that call run() cover the combined report, the overall time
 * limit and the optional handshake section. Operations left hanging are completed in the fixture's
 * destructor.
 */
#include "client/src/core/network/network_restriction_check.h"

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/network/probe_test_support.h"

namespace clientcore::network {
namespace {

using base::async::Completer;
using base::async::FakeClock;
using base::async::FakeEventLoop;
using base::async::Future;
using base::async::TimeoutException;
using testing::hexBytes;
using testing::json;
using O = NetworkCheckOutcome;

// The stubs assert several of these values literally, such as the download URL and the STUN host
// and port, so a change here needs matching edits in the tests. The names end in .test, a reserved
// top-level domain that belongs to no real host.
NetworkRestrictionEndpoints testEndpoints() {
  NetworkRestrictionEndpoints e;
  e.foreignThrottleUri = "https://download.test/__down?bytes=65536";
  e.stunHost = "stun.test";
  e.stunPort = 3478;
  e.dnsControlDomains = {"first.test", "second.test"};
  e.sniControlTargets = {"control-a.test", "control-b.test"};
  e.sniPort = 443;
  e.dohEndpoints = {"https://doh.test/dns-query"};
  return e;
}

// Returns a future that has already failed instead of throwing, so the code under test meets the
// error where it consumes the future. The type is a plain std::runtime_error, which the UDP test
// relies on to stand apart from a timeout and from an unresolved host.
template <typename T>
Future<T> failure(const char* what = "socket failure") {
  return Future<T>::failed(std::make_exception_ptr(std::runtime_error(what)));
}

// Supplies the loop, the clock and the storage for unfinished operations that the tests share.
// Stubs that capture this write into that storage, so a check using them has to stay within the
// lifetime of its fixture.
class RestrictionCheck : public ::testing::Test {
 protected:
  // Lets work cut off by a limit finish, so nothing is left waiting past the test; finishing
  // one operation may start the next.
  ~RestrictionCheck() override {
    // Repeats until a full pass finds nothing pending. With serial handshakes, for example,
    // completing one lets the loop start the next, which adds a new completer that only the
    // following pass sees.
    for (bool more = true; more;) {
      more = false;
      auto finish = [&more](auto& pending, auto value) {
        for (size_t i = 0; i < pending.size(); ++i) {
          // Completers finished in an earlier pass stay in the vector, so they are skipped here;
          // without this, more would be set on each pass and the loop would not end.
          if (pending[i].isCompleted()) continue;
          pending[i].complete(value);
          more = true;
        }
      };
      finish(neverVolume, int64_t{0});
      finish(neverBytes, ProbeBytes{});
      finish(neverAddresses, AddressList{});
      // Runs the continuations of what was just completed, while the fixture's members still
      // exist, before looking for newly added operations.
      loop.runUntilIdle();
    }
  }

  // Builds a check on the fake clock, which it holds by reference, with each network operation
  // stubbed to fail. A test that overrides nothing therefore sees the failure path: unreachable
  // for the download and inconclusive for UDP.
  NetworkRestrictionCheck check(std::string name = "server.test",
                                NetworkRestrictionEndpoints endpoints = testEndpoints()) {
    NetworkRestrictionCheck c(std::move(name), "192.0.2.9", std::move(endpoints), clock);
    // Nothing reaches a socket unless a test says so.
    c.readVolume = [](const std::string&, int64_t, std::chrono::milliseconds) {
      return failure<int64_t>();
    };
    c.exchangeStun = [](const std::string&, uint16_t, const ProbeBytes&,
                        std::chrono::milliseconds) { return failure<ProbeBytes>(); };
    c.lookupSystem = [](const std::string&) { return failure<AddressList>(); };
    c.lookupEncrypted = [](const std::string&) { return failure<AddressList>(); };
    c.sniProbe.handshakeRunner = [](const std::string&, uint16_t, const ProbeBytes&,
                                    std::chrono::milliseconds) { return failure<ProbeBytes>(); };
    return c;
  }

  // Runs the loop until it has nothing left to do and then takes the result, so it suits stubs
  // that answer or fail at once. Operations that hang need the loop's time advanced explicitly, as
  // the twenty-second test does.
  template <typename T>
  T await(const Future<T>& f) {
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    return f.value();
  }

  // Declared first and so destroyed last, after the completers below, whose futures belong to work
  // run on this loop.
  FakeEventLoop loop;
  // The 250 ms part makes the report test prove that fractions of a second reach the timestamp,
  // which it expects to end in 03:00:00.250Z.
  FakeClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours(3) +
                  std::chrono::milliseconds(250)};
  // Completers parked by stubs that never answer, one vector per result type. The STUN exchange
  // and the handshake probe both yield ProbeBytes and share neverBytes.
  std::vector<Completer<int64_t>> neverVolume;
  std::vector<Completer<ProbeBytes>> neverBytes;
  std::vector<Completer<AddressList>> neverAddresses;
};

// The restricted band is closed at both ends: 12288 and 24576 bytes are restricted, while 12287
// and 24577 are inconclusive. The full 65536 bytes or more are ok, 65535 is still inconclusive,
// and zero bytes mean unreachable.
TEST_F(RestrictionCheck, ThrottleBandsFollowTheBytesReceived) {
  struct Case {
    int64_t bytes;
    O want;
  };
  const Case cases[] = {
      {65536, O::ok},           {70000, O::ok},           {65535, O::inconclusive},
      {30000, O::inconclusive}, {24577, O::inconclusive}, {24576, O::restricted},
      {16384, O::restricted},   {12288, O::restricted},   {12287, O::inconclusive},
      {1, O::inconclusive},     {0, O::unreachable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    NetworkRestrictionCheck ch = check();
    ch.readVolume = [&](const std::string& url, int64_t target, std::chrono::milliseconds timeout) {
      EXPECT_EQ(url, "https://download.test/__down?bytes=65536");
      EXPECT_EQ(target, 65536);
      EXPECT_EQ(timeout, std::chrono::seconds(6));
      return Future<int64_t>::ready(c.bytes);
    };
    NetworkCheckResult r = await(ch.checkForeignThrottle());
    EXPECT_EQ(r.outcome, c.want);
    // A completed read reports bytes_received even when the count is 0, which is how it differs
    // from the failed read checked after the loop.
    EXPECT_EQ(json(r.toJson()), std::string(R"({"outcome":")") +
                                    std::string(networkCheckOutcomeName(c.want)) +
                                    R"(","bytes_received":)" + std::to_string(c.bytes) + "}");
  }
  // A read that fails also ends as unreachable, but there is no count to give, so the details stay
  // empty.
  NetworkCheckResult failed = await(check().checkForeignThrottle());
  EXPECT_EQ(json(failed.toJson()), R"({"outcome":"unreachable"})");
}

// The 20 bytes are the bare STUN header: type 0001 for a binding request, length 0, the fixed
// cookie, then a 12-byte transaction id. The first eight bytes are constant, and two requests must
// differ in the remaining twelve so that an answer can be matched to its own request.
TEST_F(RestrictionCheck, StunRequestCarriesTheCookieAndAFreshTransactionId) {
  ProbeBytes a = NetworkRestrictionCheck::buildStunBindingRequest();
  ProbeBytes b = NetworkRestrictionCheck::buildStunBindingRequest();
  ASSERT_EQ(a.size(), 20u);
  EXPECT_EQ(ProbeBytes(a.begin(), a.begin() + 8), hexBytes("00 01 00 00 21 12 a4 42"));
  EXPECT_NE(ProbeBytes(a.begin() + 8, a.end()), ProbeBytes(b.begin() + 8, b.end()));
}

// Each rejected response breaks one condition: the last byte of the id, the message type, the last
// byte of the cookie, or the minimum of 20 bytes. The first case announces 12 attribute bytes
// (000c) but carries 6 and is still accepted, so the decision rests on the header fields and not
// on a complete body.
TEST_F(RestrictionCheck, StunBindingSuccessNeedsTypeCookieAndTransactionId) {
  ProbeBytes request = hexBytes("0001 0000 2112a442 0102030405060708090a0b0c");
  struct Case {
    const char* name;
    const char* response;
    bool want;
  };
  const Case cases[] = {
      {"success with attributes", "0101 000c 2112a442 0102030405060708090a0b0c 0020 0008 0001",
       true},
      {"success, no attributes", "0101 0000 2112a442 0102030405060708090a0b0c", true},
      {"other transaction id", "0101 0000 2112a442 0102030405060708090a0b0d", false},
      {"error response", "0111 0000 2112a442 0102030405060708090a0b0c", false},
      {"no cookie", "0101 0000 2112a443 0102030405060708090a0b0c", false},
      {"19 bytes", "0101 0000 2112a442 0102030405060708090a0b", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkRestrictionCheck::isStunBindingSuccess(hexBytes(c.response), request), c.want);
  }
}

// Only silence until the timeout counts as restricted. An answer with the wrong id or another
// error proves nothing about UDP being blocked and stays inconclusive, and an unresolved host adds
// a reason because no exchange could take place.
TEST_F(RestrictionCheck, UdpOutcomesFollowTheExchange) {
  enum class Peer { answers, otherId, silent, unresolved, fails };
  struct Case {
    const char* name;
    Peer peer;
    const char* want;
  };
  const Case cases[] = {
      {"binding success", Peer::answers, R"({"outcome":"ok"})"},
      {"other transaction id", Peer::otherId, R"({"outcome":"inconclusive"})"},
      {"no answer in time", Peer::silent, R"({"outcome":"restricted"})"},
      {"unresolved host", Peer::unresolved,
       R"({"outcome":"inconclusive","reason":"stun_host_unresolved"})"},
      {"other failure", Peer::fails, R"({"outcome":"inconclusive"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkRestrictionCheck ch = check();
    ch.exchangeStun = [&](const std::string& host, uint16_t port, const ProbeBytes& request,
                          std::chrono::milliseconds timeout) -> Future<ProbeBytes> {
      EXPECT_EQ(host, "stun.test");
      EXPECT_EQ(port, 3478);
      EXPECT_EQ(timeout, std::chrono::seconds(3));
      // Forms a success header of type 0101 with length 0 and the cookie, then copies the
      // request's id from offset 8, since the id is fresh for each request and cannot be written
      // as a constant.
      ProbeBytes answer = hexBytes("0101 0000 2112a442");
      answer.insert(answer.end(), request.begin() + 8, request.end());
      switch (c.peer) {
        case Peer::answers:
          return Future<ProbeBytes>::ready(answer);
        case Peer::otherId:
          // XOR with 0xFF flips each bit of the last id byte, so the result differs from the
          // request whatever that byte was.
          answer.back() ^= 0xFF;
          return Future<ProbeBytes>::ready(answer);
        case Peer::silent:
          return Future<ProbeBytes>::failed(
              std::make_exception_ptr(TimeoutException("no answer", std::chrono::seconds(3))));
        case Peer::unresolved:
          // StunHostUnresolved derives from std::runtime_error, the type used for the general
          // failure below, so the check has to recognise the derived type first to give its
          // reason.
          return Future<ProbeBytes>::failed(std::make_exception_ptr(StunHostUnresolved(host)));
        case Peer::fails:
          break;
      }
      return failure<ProbeBytes>();
    };
    EXPECT_EQ(json(await(ch.checkUdp()).toJson()), c.want);
  }
}

TEST(SinkholeAddresses, CoverTheReservedRangesOnly) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"0.0.0.0", true},
      {"0.255.255.255", true},
      {"1.0.0.0", false},
      {"9.255.255.255", false},
      {"10.0.0.0", true},
      {"10.10.34.35", true},
      {"11.0.0.0", false},
      {"126.255.255.255", false},
      {"127.0.0.1", true},
      {"128.0.0.0", false},
      {"169.253.255.255", false},
      {"169.254.0.0", true},
      {"169.254.255.255", true},
      {"169.255.0.0", false},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.167.255.255", false},
      {"192.168.0.0", true},
      {"192.168.255.255", true},
      {"192.169.0.0", false},
      {"198.17.255.255", false},
      {"198.18.0.0", true},
      {"198.19.255.255", true},
      {"198.20.0.0", false},
      {"239.255.255.255", false},
      {"224.0.0.1", false},
      {"240.0.0.0", true},
      {"255.255.255.255", true},
      {"100.64.1.1", false},
      {"100.127.255.255", false},
      {" 10.1.2.3\t", true},
      {"::1", false},
      {"::ffff:10.0.0.1", false},
      {"fe80::1", false},
      {"", false},
      {"10.0.0", false},
      {"10.0.0.256", false},
      {"sinkhole", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NetworkRestrictionCheck::isSinkholeIpv4(c.text), c.want);
  }
}

// The domains are judged in order and the first decisive one names the result: a sinkhole answer
// on the first domain is reported although the second would fail. One bad address among good ones
// is enough. The encrypted lookup matters when the system lookup fails or returns an empty list;
// an encrypted answer then gives inconclusive, and none at all gives unreachable.
TEST_F(RestrictionCheck, DnsOutcomesFollowTheLookups) {
  using Answers = std::map<std::string, std::optional<AddressList>>;
  // In both maps a domain that is absent, or mapped to nullopt, makes the lookup fail, whereas an
  // empty list is a lookup that succeeds without addresses. Cases use this to test the two kinds
  // of missing answer separately.
  struct Case {
    const char* name;
    Answers system;
    Answers encrypted;
    const char* want;
  };
  const Case cases[] = {
      {"both resolved",
       {{"first.test", AddressList{"93.184.216.34"}}, {"second.test", AddressList{"8.8.8.8"}}},
       {},
       R"({"outcome":"ok"})"},
      {"sinkhole on the first domain",
       {{"first.test", AddressList{"93.184.216.34", "0.0.0.0"}}},
       {},
       R"({"outcome":"restricted","domain":"first.test","reason":"sinkhole_answer"})"},
      {"private address on the second domain",
       {{"first.test", AddressList{"93.184.216.34"}}, {"second.test", AddressList{"10.10.34.35"}}},
       {},
       R"({"outcome":"restricted","domain":"second.test","reason":"sinkhole_answer"})"},
      {"shared address space counts as resolved",
       {{"first.test", AddressList{"100.64.1.1"}}, {"second.test", AddressList{"8.8.8.8"}}},
       {},
       R"({"outcome":"ok"})"},
      {"system fails, encrypted answers",
       {},
       {{"first.test", AddressList{"93.184.216.34"}}},
       R"({"outcome":"inconclusive","domain":"first.test","reason":"system_resolver_failed"})"},
      {"system empty for the second, encrypted answers",
       {{"first.test", AddressList{"93.184.216.34"}}, {"second.test", AddressList{}}},
       {{"second.test", AddressList{"93.184.216.35"}}},
       R"({"outcome":"inconclusive","domain":"second.test","reason":"system_resolver_failed"})"},
      {"encrypted sinkhole answers are not judged",
       {},
       {{"first.test", AddressList{"0.0.0.0"}}},
       R"({"outcome":"inconclusive","domain":"first.test","reason":"system_resolver_failed"})"},
      {"everything fails", {}, {}, R"({"outcome":"unreachable"})"},
      {"one domain resolved, the other nowhere",
       {{"first.test", AddressList{"93.184.216.34"}}},
       {{"second.test", AddressList{}}},
       R"({"outcome":"unreachable"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkRestrictionCheck ch = check();
    // Turns a table of answers into a lookup stub. The inner lambda copies the map, so the stub
    // stored in the check does not depend on the reference passed in here.
    auto from = [](const Answers& answers) {
      return [answers](const std::string& domain) {
        auto it = answers.find(domain);
        if (it == answers.end() || !it->second) return failure<AddressList>("lookup failed");
        return Future<AddressList>::ready(*it->second);
      };
    };
    ch.lookupSystem = from(c.system);
    ch.lookupEncrypted = from(c.encrypted);
    EXPECT_EQ(json(await(ch.checkDns()).toJson()), c.want);
  }
}

// Handshake runner of a network where the named hosts are cut when their name is sent.
TlsSniProbe::HandshakeRunner blockingNames(std::vector<std::string> blocked,
                                           std::vector<std::string>* seen = nullptr) {
  return [blocked, seen](const std::string& address, uint16_t port, const ProbeBytes& hello,
                         std::chrono::milliseconds) {
    EXPECT_EQ(address, "192.0.2.9");
    EXPECT_EQ(port, 443);
    for (const std::string& name : blocked) {
      // A blocked name is recognised by comparing the whole hello with one built for that name,
      // which requires buildClientHello to return the same bytes each time for the same name. A
      // hello without a name matches none of them and gets through, just as when a filter looks at
      // the name alone.
      if (hello == TlsSniProbe::buildClientHello(name)) return failure<ProbeBytes>("reset");
    }
    // Records named handshakes in the order they arrive. Hellos without a name are left out, and
    // blocked names have already returned above, so seen lists just the names that got through;
    // the vector must outlive the runner.
    if (seen != nullptr && hello != TlsSniProbe::buildClientHello()) {
      for (const char* name : {"server.test", "control-a.test", "control-b.test", "other.test"}) {
        if (hello == TlsSniProbe::buildClientHello(name)) seen->push_back(name);
      }
    }
    // The start of a TLS handshake record (type 16, version 03 03, length 5a) followed by 02, the
    // ServerHello type. These six bytes are enough for the probe to count the handshake as
    // succeeded, though the record announces 90.
    return Future<ProbeBytes>::ready(hexBytes("16 03 03 00 5a 02"));
  };
}

// The server name is trimmed before the comparison, so the padded name passed here still removes
// server.test from the targets. The remaining targets keep their order, and the duplicate that
// needs no trimming is dropped in favour of the padded first entry.
TEST_F(RestrictionCheck, ControlTargetsAreTrimmedDedupedAndNeverTheServerName) {
  NetworkRestrictionEndpoints e = testEndpoints();
  e.sniControlTargets = {" control-a.test ", "", "  ", "server.test", "control-a.test",
                         "control-b.test"};
  NetworkRestrictionCheck ch = check(" server.test ", e);
  EXPECT_EQ(ch.effectiveSniControlTargets(),
            (std::vector<std::string>{"control-a.test", "control-b.test"}));

  std::vector<std::string> seen;
  ch.sniProbe.handshakeRunner = blockingNames({}, &seen);
  NetworkCheckResult r = await(ch.checkSniFilter());
  EXPECT_EQ(r.outcome, O::ok);
  // The server's own name is probed before the controls, and the controls follow in list order,
  // each once.
  EXPECT_EQ(seen, (std::vector<std::string>{"server.test", "control-a.test", "control-b.test"}));
  const std::string both =
      R"({"verdict":"bothReachable","with_sni_succeeded":true,"without_sni_succeeded":true,)"
      R"("with_sni_latency_ms":0,"without_sni_latency_ms":0,)"
      R"("recommends_sni_rotation_or_fragmentation":false})";
  // The server's verdict fields sit directly in the result object, so substr drops the outer
  // braces of the shared text. Each control target nests the same fields as an object of its own,
  // with the braces kept.
  EXPECT_EQ(json(r.toJson()),
            R"({"outcome":"ok",)" + both.substr(1, both.size() - 2) +
                R"(,"server_name":"server.test","control_targets":{"control-a.test":)" + both +
                R"(,"control-b.test":)" + both + "}}");
}

// The outcome can be worse than the server's own verdict: in the last case the server is reachable
// with and without its name, yet one blocked control makes the result restricted. The verdict
// field keeps describing the server alone, so both are checked.
TEST_F(RestrictionCheck, HandshakeOutcomesFollowServerAndControlVerdicts) {
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    std::vector<std::string> blocked;
    O want;
    const char* serverVerdict;
  };
  const Case cases[] = {
      {"no targets, reachable", {}, {}, O::ok, "bothReachable"},
      {"no targets, name blocked", {}, {"server.test"}, O::restricted, "sniBlockedIpReachable"},
      {"blocked control turns ok into restricted",
       {"control-a.test", "control-b.test"},
       {"control-b.test"},
       O::restricted,
       "bothReachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkRestrictionEndpoints e = testEndpoints();
    e.sniControlTargets = c.targets;
    NetworkRestrictionCheck ch = check("server.test", e);
    ch.sniProbe.handshakeRunner = blockingNames(c.blocked);
    NetworkCheckResult r = await(ch.checkSniFilter());
    EXPECT_EQ(r.outcome, c.want);
    const base::json::Value* verdict = r.details.member("verdict");
    // Must be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(verdict->text, c.serverVerdict);
    // Without targets the control_targets key is left out rather than written as an empty object.
    EXPECT_EQ(r.details.member("control_targets") != nullptr, !c.targets.empty());
  }

  // The default stubs fail handshakes with and without a name, so nothing points to name filtering
  // and the result is unreachable. A blank server name leaves nothing to probe and gives
  // inconclusive without details.
  NetworkRestrictionCheck unreachable = check();
  EXPECT_EQ(await(unreachable.checkSniFilter()).outcome, O::unreachable);
  NetworkRestrictionCheck blank = check("  ");
  EXPECT_EQ(json(await(blank.checkSniFilter()).toJson()), R"({"outcome":"inconclusive"})");
}

// The STUN stub is left failing, so this report mixes ok, inconclusive and restricted results.
// That is why allOk is false while anyRestricted is true. The expected text also fixes that
// with_sni_latency_ms is absent when the named handshake fails and that a fragment policy appears
// only beside the blocked verdict.
TEST_F(RestrictionCheck, RunWritesTheReportInKeyOrder) {
  NetworkRestrictionCheck ch = check();
  ch.readVolume = [](const std::string&, int64_t, std::chrono::milliseconds) {
    return Future<int64_t>::ready(65536);
  };
  ch.lookupSystem = [](const std::string&) { return Future<AddressList>::ready({"8.8.8.8"}); };
  ch.sniProbe.handshakeRunner = blockingNames({"server.test"});
  NetworkRestrictionReport report = await(ch.run(true));
  EXPECT_EQ(json(report.toJson()),
            R"({"checked_at":"2026-12-18T03:00:00.250Z","tunnel_active":true,)"
            R"("foreign_throttle":{"outcome":"ok","bytes_received":65536},)"
            R"("udp":{"outcome":"inconclusive"},"dns":{"outcome":"ok"},)"
            R"("sni_filter":{"outcome":"restricted","verdict":"sniBlockedIpReachable",)"
            R"("with_sni_succeeded":false,"without_sni_succeeded":true,)"
            R"("without_sni_latency_ms":0,"recommends_sni_rotation_or_fragmentation":true,)"
            R"("recommended_fragment_policy":{"packets":"tlshello","length":"80-250",)"
            R"("interval":"10-100"},"server_name":"server.test","control_targets":{)"
            R"("control-a.test":{"verdict":"bothReachable","with_sni_succeeded":true,)"
            R"("without_sni_succeeded":true,"with_sni_latency_ms":0,"without_sni_latency_ms":0,)"
            R"("recommends_sni_rotation_or_fragmentation":false},)"
            R"("control-b.test":{"verdict":"bothReachable","with_sni_succeeded":true,)"
            R"("without_sni_succeeded":true,"with_sni_latency_ms":0,"without_sni_latency_ms":0,)"
            R"("recommends_sni_rotation_or_fragmentation":false}}}})");
  EXPECT_FALSE(report.allOk());
  EXPECT_TRUE(report.anyRestricted());
}

// Shows that run() bounds each check as a whole, whatever its operations do. Seven controls at 3 s
// would need 21 s, so the limits of single handshakes would not keep the total under 20 s.
TEST_F(RestrictionCheck, ChecksThatNeverFinishAreInconclusiveAfterTwentySeconds) {
  // Seven control targets one after another at 3 s each outlast the limit too.
  NetworkRestrictionEndpoints e = testEndpoints();
  e.sniControlTargets = {"c1.test", "c2.test", "c3.test", "c4.test",
                         "c5.test", "c6.test", "c7.test"};
  NetworkRestrictionCheck ch = check("server.test", e);
  ch.readVolume = [this](const std::string&, int64_t, std::chrono::milliseconds) {
    // Keeps the completer in the fixture so that the operation stays pending throughout the test
    // and the destructor can still complete it.
    return neverVolume.emplace_back().future();
  };
  ch.exchangeStun = [this](const std::string&, uint16_t, const ProbeBytes&,
                           std::chrono::milliseconds) {
    return neverBytes.emplace_back().future();
  };
  ch.lookupSystem = [this](const std::string&) { return neverAddresses.emplace_back().future(); };
  ch.sniProbe.handshakeRunner = [this](const std::string&, uint16_t, const ProbeBytes&,
                                       std::chrono::milliseconds) {
    return neverBytes.emplace_back().future();
  };
  Future<NetworkRestrictionReport> f = ch.run(false);
  // One millisecond short of the limit the report must still be pending; the single millisecond
  // added below then finishes it, which pins the limit at exactly 20000 ms.
  loop.advance(std::chrono::milliseconds(19999));
  EXPECT_FALSE(f.isDone());
  // The wall clock does not follow the loop's time, so it is moved by hand before the limit fires.
  // The checkedAt comparison below then holds only if the timestamp is read when the checks end,
  // not when run() starts.
  clock.advance(std::chrono::seconds(20));
  loop.advance(std::chrono::milliseconds(1));
  loop.runUntilIdle();
  ASSERT_TRUE(f.isDone());
  const NetworkRestrictionReport& r = f.value();
  EXPECT_EQ(json(r.foreignThrottle.toJson()), R"({"outcome":"inconclusive"})");
  EXPECT_EQ(json(r.udp.toJson()), R"({"outcome":"inconclusive"})");
  EXPECT_EQ(json(r.dns.toJson()), R"({"outcome":"inconclusive"})");
  ASSERT_TRUE(r.sniFilter.has_value());
  EXPECT_EQ(json(r.sniFilter->toJson()), R"({"outcome":"inconclusive"})");
  EXPECT_EQ(r.checkedAt, std::chrono::time_point_cast<std::chrono::microseconds>(clock.now()));
  EXPECT_FALSE(r.allOk());
}

// A name made of whitespace counts as blank, so run() leaves sniFilter empty instead of reporting
// an inconclusive result. An absent handshake result does not stop allOk from being true, and its
// key is missing from the JSON.
TEST_F(RestrictionCheck, ABlankServerNameLeavesTheHandshakeCheckOut) {
  NetworkRestrictionCheck ch = check(" \t");
  ch.readVolume = [](const std::string&, int64_t, std::chrono::milliseconds) {
    return Future<int64_t>::ready(65536);
  };
  ch.exchangeStun = [](const std::string&, uint16_t, const ProbeBytes& request,
                       std::chrono::milliseconds) {
    // Echoes the id of the actual request so that UDP is ok; with the default failing stub it
    // would be inconclusive and allOk could not hold.
    ProbeBytes answer = hexBytes("0101 0000 2112a442");
    answer.insert(answer.end(), request.begin() + 8, request.end());
    return Future<ProbeBytes>::ready(answer);
  };
  ch.lookupSystem = [](const std::string&) { return Future<AddressList>::ready({"8.8.8.8"}); };
  ch.sniProbe.handshakeRunner = [](const std::string&, uint16_t, const ProbeBytes&,
                                   std::chrono::milliseconds) -> Future<ProbeBytes> {
    // Records a test failure if a handshake is attempted at all, which the outcome alone would not
    // reveal.
    ADD_FAILURE() << "no handshake expected";
    return failure<ProbeBytes>();
  };
  NetworkRestrictionReport r = await(ch.run(false));
  EXPECT_FALSE(r.sniFilter.has_value());
  EXPECT_TRUE(r.allOk());
  EXPECT_FALSE(r.anyRestricted());
  EXPECT_EQ(json(r.toJson()).find("sni_filter"), std::string::npos);
}

}  // namespace
}  // namespace clientcore::network
