// The control-plane client with the real HTTP client on the GLib loop, against the fake service
// over loopback HTTPS.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/async/combinators.h"
#include "base/async/glib_event_loop.h"
#include "base/net/http/curl_http_client.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/error_is.h"
#include "client/src/core/platform/error_text.h"
#include "native/shared/runtimeauth/runtimeauth.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/bundles.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::network {
namespace {

using base::async::Future;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using fakes::control_plane::Fault;
namespace http = base::net::http;
using std::chrono::milliseconds;

// Runs the control-plane client over real HTTPS on a private GLib context, with a fake service in
// the same process playing the other end. A test builds its client with client(), queues answers
// or faults on fake_, sends through _sendJson, and turns the loop with run() until the future
// ends. It then judges the outcome and, where it matters, the requests the fake recorded. Nothing
// moves while the loop is not turning, so answers have to be queued before run() is called.
class TransportTest : public ::testing::Test {
 protected:
  TransportTest() : context_(g_main_context_new()), loop_(context_) {}
  ~TransportTest() override {
    // client_ is null when a test never called client(). Closing and dropping it here, before the
    // context is released, ends its work while the loop member still exists.
    if (client_) client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  // Each call replaces client_, so a reference returned by an earlier call must not be used
  // afterwards. With no alternates, base is the only origin there is to try.
  HttpControlPlaneClient& client(const std::string& base, std::vector<std::string> alternates = {},
                                 milliseconds deadline = milliseconds(15000)) {
    ControlPlaneClientConfig config =
        loopbackClientConfig(loop_, fake_.caFile(), base, std::move(alternates), deadline);
    // The callback captures the fixture and copies each line, because a string_view need not
    // outlive the call.
    config.log = [this](std::string_view line) { logs_.emplace_back(line); };
    client_ = std::make_shared<HttpControlPlaneClient>(config);
    return *client_;
  }

  // Turns the loop until the future ends and splits the outcome into a value or an error. The 30
  // second limit is above the default 15 second deadline, so a request that hits its deadline
  // comes back as an error instead of ending the wait. A future that never ends is recorded as a
  // test failure and gives nullopt with a null error.
  template <typename T>
  std::pair<std::optional<T>, std::exception_ptr> run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    if (!f.isDone()) return {std::nullopt, nullptr};
    if (auto e = f.error()) return {std::nullopt, e};
    return {f.value(), nullptr};
  }
  // Needs an earlier call to client(). A null result means that the request succeeded, so tests
  // expecting a failure check for null before they look at the type.
  std::exception_ptr failureOf(const std::string& method, const std::string& path,
                               SendJsonOptions options = {}) {
    return run(client_->_sendJson(method, path, std::move(options))).second;
  }

  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<HttpControlPlaneClient> client_;
  std::vector<std::string> logs_;
};

TEST_F(TransportTest, RequestLineHeadersAndBodyAsSent) {
  auto& c = client(fake_.baseUrl(0));
  fake_.enqueue(0, "POST", "/v1/client/thing", Answer::json(201, R"({"ok":true})"));
  SendJsonOptions o;
  // With 201 listed as accepted, the answer comes back as a response and not as an error.
  o.allowStatuses = {201};
  o.bearerToken = "tok-1";
  o.body = base::json::Json::parse(R"({"name":"caf\u00e9 / \"x\"","n":1.5})");
  o.queryParameters = QueryParameters{{"q", "a b"}};
  auto [response, error] = run(c._sendJson("POST", "/client/thing", o));
  ASSERT_EQ(error, nullptr) << platform::errorText(error);
  EXPECT_EQ(response->statusCode, 201);
  EXPECT_EQ(response->json["ok"], true);
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  // The path passed in has no /v1, yet the service sees it, and the space in the query value "a b"
  // arrives as a plus sign.
  EXPECT_EQ(r.target, "/v1/client/thing?q=a+b");
  EXPECT_EQ(r.body, "{\"name\":\"caf\xc3\xa9 / \\\"x\\\"\",\"n\":1.5}");
  ASSERT_NE(r.header("accept"), nullptr);
  EXPECT_EQ(*r.header("accept"), "application/json");
  EXPECT_EQ(*r.header("cache-control"), "no-store");
  EXPECT_EQ(*r.header("authorization"), "Bearer tok-1");
  EXPECT_EQ(*r.header("content-type"), "application/json; charset=utf-8");
  // header() gives null for a header that was not sent, so this proves absence and not just an
  // empty value.
  for (const char* absent : {"user-agent", "cookie", "expect", "accept-encoding"}) {
    EXPECT_EQ(r.header(absent), nullptr) << absent;
  }
}

// Contrasts two answers from the first origin while a second is configured. A 302 is final: it is
// neither followed nor a reason to try the alternate, so one request is recorded. A 503 does move
// the call on to the second origin.
TEST_F(TransportTest, RedirectIsNotFollowedAndFailoverReachesTheSecondOrigin) {
  auto& c = client(fake_.baseUrl(0), {fake_.baseUrl(1)});
  Answer redirect = Answer::json(302, "");
  // The redirect points at a live origin of the same fake, so following it would show up as a
  // second recorded request.
  redirect.headers.emplace_back("Location", fake_.baseUrl(1) + "/client/me");
  fake_.enqueue(0, "GET", "/v1/client/me", redirect);
  auto error = failureOf("GET", "/client/me");
  EXPECT_EQ(platform::errorText(error), "ControlPlaneException(302)");
  EXPECT_EQ(fake_.requests().size(), 1u);

  // Without this the 302 request would still be counted, and the check below would see three
  // requests instead of two.
  fake_.clearRequests();
  fake_.enqueue(0, "GET", "/v1/client/me", Answer::json(503, R"({"code":"DOWN"})"));
  fake_.enqueue(1, "GET", "/v1/client/me", Answer::json(200, R"({"from":"second"})"));
  auto [response, failure] = run(c._sendJson("GET", "/client/me"));
  ASSERT_EQ(failure, nullptr) << platform::errorText(failure);
  EXPECT_EQ(response->json["from"], "second");
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].origin, fake_.origin(0));
  EXPECT_EQ(requests[1].origin, fake_.origin(1));
}

// Checks both the error type and whether the failure happened before the request was sent. The
// mark is true for a rejected certificate and a refused port, where no request can have reached
// the service. It is false once the server has taken the request, since the service may already
// have acted on it.
TEST_F(TransportTest, ConnectionFailuresCarryTheirClassAndPreSendMark) {
  struct Case {
    const char* name;
    std::string base;
    // Empty where the address alone causes the failure; otherwise the fault is queued for the
    // fault server before the request goes out.
    std::optional<Fault> fault;
    std::string type;
    bool preSend;
  };
  const std::vector<Case> cases = {
      {"untrusted certificate", fake_.untrustedBaseUrl(), std::nullopt, "TlsHandshakeException",
       true},
      {"refused port", fake_.refusedBaseUrl(), std::nullopt, "SocketException", true},
      {"reset after the request", fake_.faultBaseUrl(), Fault::kReset, "SocketException", false},
      {"closed before the head", fake_.faultBaseUrl(), Fault::kCloseAfterRequest,
       "HttpProtocolException", false},
      {"closed mid-body", fake_.faultBaseUrl(), Fault::kCloseMidBody, "HttpProtocolException",
       false},
      {"silence", fake_.faultBaseUrl(), Fault::kSilence, "TimeoutException", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the silent server is meant to reach the deadline; the others answer well before it.
    client(c.base, {}, c.type == "TimeoutException" ? milliseconds(500) : milliseconds(15000));
    if (c.fault) fake_.enqueueFault(*c.fault);
    auto error = failureOf("POST", "/client/auth/refresh");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(_errorTypeName(error), c.type) << platform::errorText(error);
    EXPECT_EQ(http::isPreSendFailure(error), c.preSend);
  }
}

// The deadline covers the body as well as the wait for the head: a 200 whose body stops arriving
// must still end in a timeout, here after 400 ms.
TEST_F(TransportTest, StalledBodyEndsAtTheDeadline) {
  client(fake_.baseUrl(0), {}, milliseconds(400));
  Answer stall = Answer::json(200, R"({"a":"0123456789"})");
  // The whole body is 18 bytes long, so a stall after 5 leaves the client waiting for the rest.
  stall.stallAfterBytes = 5;
  fake_.enqueue(0, "GET", "/v1/client/me", stall);
  auto error = failureOf("GET", "/client/me");
  EXPECT_TRUE(platform::errorIs<base::async::TimeoutException>(error))
      << platform::errorText(error);
}

// One client takes all the cases in turn, so a malformed answer must also leave it able to send
// the next request.
TEST_F(TransportTest, HostileAnswersEndInTheirErrors) {
  client(fake_.baseUrl(0));
  Answer hugeHeader = Answer::json(200, "{}");
  hugeHeader.headers.emplace_back("X-Padding", std::string(200000, 'p'));
  // The explicit length of 8 keeps the zero bytes; built from the bare literal, the string would
  // end after three.
  Answer gzip = Answer::json(200, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
  // The request carries no accept-encoding, and the body is not unpacked for the caller: the
  // compressed bytes fail as malformed JSON.
  gzip.headers.emplace_back("Content-Encoding", "gzip");
  // What follows the mark is valid JSON, so the mark alone causes the error; it is not skipped.
  Answer bom = Answer::json(200, "\xef\xbb\xbf{}");
  struct Case {
    const char* name;
    Answer answer;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"huge header", hugeHeader, "HttpProtocolException"},
      {"gzip body nobody asked for", gzip, "FormatException"},
      {"byte-order mark", bom, "FormatException"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake_.enqueue(0, "GET", "/v1/client/me", k.answer);
    auto error = failureOf("GET", "/client/me");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(_errorTypeName(error), k.type) << platform::errorText(error);
  }
}

// Points the proxy variables at a port that refuses connections, so a client that honoured one of
// them would fail instead of getting its 200.
TEST_F(TransportTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  // Cuts the last three characters, the length of /v1, to leave an address without a path.
  std::string dead = fake_.refusedBaseUrl().substr(0, fake_.refusedBaseUrl().size() - 3);
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    // Set before the client is built, so that reading the environment at construction or at send
    // time would both be noticed.
    setenv(v, dead.c_str(), 1);
  }
  auto& c = client(fake_.baseUrl(1));
  fake_.enqueue(1, "GET", "/v1/client/me", Answer::json(200, "{}"));
  auto [response, error] = run(c._sendJson("GET", "/client/me"));
  // The environment belongs to the whole process, so it is cleared before the result is judged and
  // later tests do not inherit the dead proxy.
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(v);
  }
  EXPECT_EQ(error, nullptr) << platform::errorText(error);
}

// Pins the body limit at 1048576 bytes inclusive, for a declared length and for chunked bodies,
// where no length is known ahead.
TEST_F(TransportTest, TheCapHoldsOverTheWire) {
  client(fake_.baseUrl(0));
  // The opening {"a":" takes 6 bytes and the closing "} takes 2, so 1048576 - 8 filler characters
  // make a body of exactly 1048576 bytes.
  std::string exact = "{\"a\":\"" + std::string(1048576 - 8, 'x') + "\"}";
  struct Case {
    const char* name;
    Answer answer;
    std::string want;
  };
  auto generated = [](size_t n, bool chunked) {
    Answer a = Answer::json(200, "");
    a.generatedBytes = n;
    a.chunked = chunked;
    return a;
  };
  Answer exactChunked = Answer::json(200, exact);
  exactChunked.chunked = true;
  // Twice the limit together with status 500 shows that the size error wins over the status error.
  Answer overWith5xx = generated(2 * 1048576, false);
  overWith5xx.status = 500;
  const std::vector<Case> cases = {
      {"exact, content-length", Answer::json(200, exact), "ok"},
      {"exact, chunked", exactChunked, "ok"},
      {"one over, content-length", generated(1048577, false),
       "ControlPlaneResponseTooLargeException"},
      {"one over, chunked", generated(1048577, true), "ControlPlaneResponseTooLargeException"},
      {"far over with a 5xx", overWith5xx, "ControlPlaneResponseTooLargeException"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake_.enqueue(0, "GET", "/v1/client/me", k.answer);
    SendJsonOptions o;
    // Retries are switched on so that the request count after the loop means something: a retried
    // case would add a request.
    o.retryTransientFailures = true;
    auto error = failureOf("GET", "/client/me", o);
    EXPECT_EQ(error ? platform::errorText(error) : "ok", k.want);
  }
  EXPECT_EQ(fake_.requests().size(), cases.size());  // the cap is never retried
}

// Stands outside the fixture because it needs a fake that speaks plain HTTP. The 502 from the
// first origin also makes the call move to the second, so both plain addresses must be accepted.
TEST(PlainHttpTransportTest, LoopbackOriginsMayUsePlainHttp) {
  GMainContext* context = g_main_context_new();
  {
    // The inner block ends the loop, the fake and the client before the context is released below.
    base::async::GlibEventLoop loop(context);
    FakeControlPlane fake(FakeControlPlane::Options{2, true});
    ASSERT_TRUE(fake.baseUrl(0).starts_with("http://localhost:"));
    fake.enqueue(0, "GET", "/v1/client/me", Answer::json(502, "{}"));
    fake.enqueue(1, "GET", "/v1/client/me", Answer::json(200, R"({"plain":true})"));
    ControlPlaneClientConfig config;
    config.baseUrl = fake.baseUrl(0);
    config.alternateBaseUrls = {fake.baseUrl(1)};
    config.serviceDomain = "vantorell.app";
    config.loop = &loop;
    config.log = [](std::string_view) {};
    // The factory holds the loop by reference, so the loop has to outlive the client and what the
    // factory makes.
    config.httpClientFactory = [&loop] { return std::make_shared<http::CurlHttpClient>(loop); };
    auto client = std::make_shared<HttpControlPlaneClient>(config);
    auto f = client->_sendJson("GET", "/client/me");
    f.onComplete([] {});
    ASSERT_TRUE(loop.runUntil([&] { return f.isDone(); }));
    ASSERT_EQ(f.error(), nullptr) << platform::errorText(f.error());
    EXPECT_EQ(f.value().json["plain"], true);
    client->close();
  }
  g_main_context_unref(context);
}

TEST_F(TransportTest, FiftyConcurrentRequestsOnOneLoop) {
  auto& c = client(fake_.baseUrl(0));
  // A default answer serves repeated requests, so one entry covers all fifty.
  fake_.setDefault(0, "GET", "/v1/client/me", Answer::json(200, R"({"ok":1})"));
  std::vector<Future<HttpJsonResponse>> calls;
  // The calls are all started before the loop is turned, so they are pending together.
  for (int i = 0; i < 50; ++i) calls.push_back(c._sendJson("GET", "/client/me"));
  auto all = base::async::waitAll(calls);
  auto [responses, error] = run(all);
  ASSERT_EQ(error, nullptr) << platform::errorText(error);
  EXPECT_EQ(responses->size(), 50u);
  // Exactly fifty recorded requests means that none was merged with another or sent twice.
  EXPECT_EQ(fake_.requests().size(), 50u);
}

// The bundle must reach the caller as the text that was signed. Reading its numbers as doubles and
// writing them again could turn 1e2 into 100 or round the 30-digit integer, and the signature
// would no longer match.
TEST_F(TransportTest, SignedBundleKeepsItsNumberFormsThroughTheClient) {
  auto& c = client(fake_.baseUrl(0));
  std::string bundle = fakes::control_plane::signedSampleBundle(
      R"(,"tuning":{"ratio":1.0,"scale":1e2,"zero":-0,"big":123456789012345678901234567890},)"
      R"("label":"caf\u00e9 \/ ok")");
  fake_.enqueue(0, "POST", "/v1/client/vpn/session",
                Answer::json(200, fakes::control_plane::sessionAnswer(bundle)));
  RuntimeBundleRequest r;
  r.accessToken = "opaque";
  r.clientPlatform = "linux";
  r.clientVersion = "0.3.11";
  r.protocol = "xray.reality";
  r.routingMode = "full";
  r.serverId = "fake-1";
  auto [response, error] = run(c.fetchRuntimeBundle(r));
  ASSERT_EQ(error, nullptr) << platform::errorText(error);
  auto keys = runtimeauth::KeysFromJSON(fakes::control_plane::signingKeysValue());
  // Stops here if no key was read, so that a failed verification below points at the bundle and
  // not at the key set.
  ASSERT_FALSE(keys.empty());
  auto verified = runtimeauth::Verify(response->bundleJson(), keys);
  EXPECT_TRUE(verified.ok()) << verified.error().message();
  // Looks for the number forms in the raw text itself, apart from the signature check.
  EXPECT_NE(response->bundleJson().find("\"ratio\":1.0,\"scale\":1e2,\"zero\":-0"),
            std::string::npos);
  // The client's contract identifiers are the daemon's.
  auto features = base::json::Json::parse(fake_.requests()[0].body)["transport_features"];
  EXPECT_EQ(features[1], "vantorell.xray-transport.v1");
  EXPECT_EQ(features[2], "vantorell.xray-transport.v2");
}

}  // namespace
}  // namespace clientcore::network
