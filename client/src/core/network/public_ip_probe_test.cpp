/*
 * Tests the answer parser with a table of bodies and the round logic with scripted HTTP clients on
 * a fake event loop. Time moves only when a test advances the loop, so delays, timeouts and
 * elapsed times can be compared exactly. In the PublicIpRounds fixture the probe's factory builds
 * one client for each request, lets script set its answers and keeps it in clients. A test
 * therefore sets script before it starts the probe and inspects clients afterwards.
 */
#include "client/src/core/network/public_ip_probe.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "base/net/http/testing/scripted_http_client.h"

namespace clientcore::network {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using base::net::http::testing::ScriptedAnswer;
using base::net::http::testing::ScriptedHttpClient;
using std::chrono::seconds;

TEST(ExternalIpAnswers, ParseEachKnownForm) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> want;
  };
  // Several rows differ in one detail to pin the order of the forms. An object whose "ip" is
  // "unknown" gives none although another member holds an address, while an address on a line
  // after that object is found, because the whole text is then no longer a single JSON value.
  const Case cases[] = {
      {"JSON ip with blanks", R"({"ip":" 203.0.113.7 ","country":"NL"})", "203.0.113.7"},
      {"JSON ip that is no address decides", R"({"ip":"unknown","addr":"198.51.100.4"})",
       std::nullopt},
      {"text after the JSON makes it lines", "{\"ip\":\"unknown\"}\n198.51.100.4", "198.51.100.4"},
      {"JSON string", R"("2001:db8::5")", "2001:db8::5"},
      {"JSON number falls through", "12345", std::nullopt},
      {"JSON list falls through", "[\"203.0.113.7\"]", std::nullopt},
      {"JSON object without ip falls through", "{\"addr\":\"1.2.3.4\"}", std::nullopt},
      {"trace lines", "fl=123\nh=example\nip=2001:db8::1\nts=1\n", "2001:db8::1"},
      {"trace ip that is no address stops the search", "ip=nope\n198.51.100.4", std::nullopt},
      {"bare address on the second line", "hello\n198.51.100.4\n", "198.51.100.4"},
      {"bare address with CRLF", " 198.51.100.4\r\n", "198.51.100.4"},
      {"portal page",
       "<html><li data-title=\"IPv4\"><span>x</span>\n<DIV class=\"general-info__parameter-value\">"
       "192.0.2.33</div></li></html>",
       "192.0.2.33"},
      {"portal page with a non-address value",
       "<li data-title=\"ipv4\"><div class=\"general-info__parameter-value\">hidden</div>",
       std::nullopt},
      {"portal: an empty value is passed over",
       "data-title=\"ipv4\"<div class=\"general-info__parameter-value\"></div>"
       "<div class=\"general-info__parameter-value\">192.0.2.34</div>",
       "192.0.2.34"},
      {"portal value before the attribute",
       "<div class=\"general-info__parameter-value\">192.0.2.33</div> data-title=\"ipv4\"",
       std::nullopt},
      {"empty", "  \n ", std::nullopt},
      {"junk", "<html>blocked</html>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseExternalIpProbeResponse(c.body), c.want);
  }
  EXPECT_EQ(normalizeExternalIpProof(std::nullopt), std::nullopt);
  EXPECT_EQ(normalizeExternalIpProof("\t::1 "), "::1");
  // An IPv6 address with a zone suffix is not taken as proof.
  EXPECT_EQ(normalizeExternalIpProof("fe80::1%eth0"), std::nullopt);
}

// The factory captures only this and reads loop, script and clients when it is called, which is
// why probe can be declared ahead of them.
class PublicIpRounds : public ::testing::Test {
 protected:
  // Every request gets a client of its own; script() sets what each URL answers.
  PublicIpProbe probe{[this] {
    auto client = std::make_shared<ScriptedHttpClient>(loop);
    script(*client);
    // The fixture shares ownership, so a test can still look at a client after its request has
    // ended.
    clients.push_back(client);
    return client;
  }};

  std::function<void(ScriptedHttpClient&)> script = [](ScriptedHttpClient&) {};
  FakeEventLoop loop;
  std::vector<std::shared_ptr<ScriptedHttpClient>> clients;
};

ScriptedAnswer text(int status, std::string body, base::async::Duration headDelay = {}) {
  ScriptedAnswer a;
  a.status = status;
  // An empty body leaves chunks untouched instead of adding one empty chunk.
  if (!body.empty()) a.chunks = {std::move(body)};
  a.headDelay = headDelay;
  return a;
}

// An endpoint that takes the request and does not answer, so the request ends through the step
// timeout.
ScriptedAnswer silent() {
  ScriptedAnswer a;
  a.silent = true;
  return a;
}

// Requests in the order they are started; tests pick single ones by index and script answers for
// the same URLs.
const std::vector<IpProbeRequest> kThree = {
    {"https://trace.test/cdn-cgi/trace", false},
    {"https://info.test/json", false},
    {"https://plain.test/", false},
};

// Comparing the whole outcome also pins zero attempts and zero elapsed time, and the empty clients
// list shows that the factory was not called.
TEST_F(PublicIpRounds, NoRequestsGiveNoProbeUrlsAtOnce) {
  Future<IpProbeOutcome> f = probe.runParallelIpProbe({});
  loop.runUntilIdle();
  EXPECT_EQ(f.value(), (IpProbeOutcome{false, 0, {}, std::nullopt, std::nullopt, "no_probe_urls"}));
  EXPECT_TRUE(clients.empty());
}

TEST_F(PublicIpRounds, TheFirstAddressCompletesTheRound) {
  // One endpoint stays silent, one answers after 120 ms and one after 1 s, so the second request
  // in the list has to win.
  script = [](ScriptedHttpClient& c) {
    c.setDefault("https://trace.test/cdn-cgi/trace", silent());
    c.setDefault("https://info.test/json",
                 text(200, R"({"ip":"203.0.113.7"})", std::chrono::milliseconds(120)));
    c.setDefault("https://plain.test/", text(200, "198.51.100.4", seconds(1)));
  };
  Future<IpProbeOutcome> f = probe.runParallelIpProbe(kThree);
  // Advances exactly to the first answer; the other two requests are still open.
  loop.advance(std::chrono::milliseconds(120));
  ASSERT_TRUE(f.isDone());
  // Three attempts are reported although one request has finished, because the round counts what
  // it started.
  EXPECT_EQ(f.value(), (IpProbeOutcome{true, 3, std::chrono::milliseconds(120), "203.0.113.7",
                                       "https://info.test/json", std::nullopt}));
  ASSERT_EQ(clients.size(), 3u);
  for (auto& c : clients) {
    EXPECT_EQ(c->connectTimeout(), seconds(6));
    EXPECT_EQ(c->proxy(), "");
  }
  // The slower requests run to their own ends and close their clients.
  loop.advance(seconds(7));
  for (auto& c : clients) EXPECT_EQ(c->closedWithForce(), true);
}

TEST_F(PublicIpRounds, SilentEndpointsTimeOutInEveryRound) {
  script = [](ScriptedHttpClient& c) {
    for (const auto& r : kThree) c.setDefault(r.url, silent());
  };
  Future<IpProbeOutcome> f = probe.runParallelIpProbe(kThree);
  // The rounds end at 6, 14, 22, 30 and 38 s, so at 37 s the fifth is still waiting.
  loop.advance(seconds(37));
  EXPECT_FALSE(f.isDone());
  loop.advance(seconds(1));
  ASSERT_TRUE(f.isDone());
  // Five rounds of 6 s and four pauses of 2 s.
  EXPECT_EQ(f.value(), (IpProbeOutcome{false, 15, seconds(38), std::nullopt, std::nullopt,
                                       "probe_error_TimeoutException"}));
  // Five rounds of three requests, each with a client of its own.
  EXPECT_EQ(clients.size(), 15u);
}

TEST_F(PublicIpRounds, ARoundFailsWithTheErrorOfItsLastRequest) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* want;
  };
  const Case cases[] = {
      {"status", text(404, "198.51.100.4"), "status_404"},
      {"empty body", text(200, ""), "ip_parse_failed"},
      {"not UTF-8", text(200, "\xff\xfe"), "probe_error_FormatException"},
      {"socket failure",
       ScriptedAnswer::preSendFailure(
           std::make_exception_ptr(base::net::http::SocketException("connection refused", true))),
       "probe_error_SocketException"},
      {"TLS failure",
       ScriptedAnswer::preSendFailure(std::make_exception_ptr(
           base::net::http::TlsHandshakeException("bad certificate", true))),
       "probe_error_TlsHandshakeException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // script is replaced for each case, so the reference to c is used only while that case runs.
    script = [&c](ScriptedHttpClient& client) {
      client.setDefault("https://trace.test/cdn-cgi/trace", text(200, "junk"));
      client.setDefault("https://info.test/json", c.answer);
      // The 1 ms delay makes this request finish after the one under test, which fixes whose error
      // the round reports.
      client.setDefault("https://plain.test/", text(500, "", std::chrono::milliseconds(1)));
    };
    std::vector<IpProbeRequest> two = {kThree[1], kThree[2]};
    Future<IpProbeAttemptRound> round = probe._runProbeAttemptRound(two);
    loop.advance(seconds(1));
    ASSERT_TRUE(round.isDone());
    EXPECT_EQ(round.value().attempted, 2);
    EXPECT_FALSE(round.value().result.has_value());
    // The 500 answer comes last.
    EXPECT_EQ(round.value().error, "status_500");

    // The round hides the first request's error behind the later one, so the same endpoint is
    // asked again alone to see the text of its failure.
    Future<IpProbeAttemptResult> single = probe._runSingleIpProbe(kThree[1]);
    loop.advance(seconds(1));
    EXPECT_EQ(single.value().error, c.want);
    EXPECT_EQ(single.value().ip, std::nullopt);
  }
}

TEST_F(PublicIpRounds, LaterRoundsFollowPausesAndCountEveryRequest) {
  // Counts clients created, not rounds: with two requests a round, the sixth client is the second
  // request of round three.
  int round = 0;
  script = [&round](ScriptedHttpClient& c) {
    c.setDefault("https://trace.test/cdn-cgi/trace",
                 round >= 6 ? text(200, "fl=1\nip=192.0.2.1\n") : text(503, ""));
  };
  // The init-capture copies the old factory before the assignment replaces it; calling
  // probe.clientFactory inside the lambda would recurse. The count rises before inner() runs
  // script, so script sees the number of the client being built.
  probe.clientFactory = [&, inner = probe.clientFactory] {
    ++round;
    return inner();
  };
  std::vector<IpProbeRequest> two = {kThree[0], {"https://trace.test/cdn-cgi/trace", true}};
  Future<IpProbeOutcome> f = probe.runParallelIpProbe(two);
  // Answers come without delay, so the rounds run at 0, 2 and 4 s. The third succeeds, which gives
  // six attempts and 4 s elapsed.
  loop.advance(seconds(5));
  ASSERT_TRUE(f.isDone());
  EXPECT_EQ(f.value().attempts, 6);
  EXPECT_EQ(f.value().elapsed, seconds(4));
  EXPECT_EQ(f.value().ip, "192.0.2.1");
  ASSERT_EQ(clients.size(), 6u);
  // Clients are created in request order, so the first is the direct request and the second the
  // one that goes through the local proxy.
  EXPECT_EQ(clients[0]->proxy(), "");
  EXPECT_EQ(clients[1]->proxy(), "http://127.0.0.1:28990");
}

}  // namespace
}  // namespace clientcore::network
