/*
 * Pins down the URL rules, request checks, retry policy and log text of the control-plane client
 * by running tables of inputs against expected strings. The first tests call the free normalising
 * and validating functions directly, with failureOf turning each result or error into one
 * comparable string. The middle tests drive a whole client on a fake event loop: they script
 * answers per URL, make a call, then compare the outcome with the requests sent, their times and
 * the log lines. The last test builds the client through its provider on a GLib loop.
 */
#include "client/src/core/network/control_plane_client.h"

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "base/async/glib_event_loop.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/error_text.h"

namespace clientcore::network {
namespace {

using base::async::ArgumentError;
using base::async::FakeEventLoop;
using base::async::FormatException;
using base::async::Future;
using base::json::Json;
using base::net::http::HttpProtocolException;
using base::net::http::isPreSendFailure;
using base::net::http::SocketException;
using base::net::http::TlsHandshakeException;
using base::net::http::testing::ScriptedAnswer;
using base::net::http::testing::ScriptedHttpClient;
using std::chrono::milliseconds;

// The error a call ends in, as "<name>|<message>" for argument errors and what() otherwise.
template <typename F>
std::string failureOf(F&& f) {
  // Most callers throw their successful result as a std::runtime_error, so a value and an error
  // message come back through the same string and one table column can hold either. "ok" is
  // returned only when the callable ends without throwing.
  try {
    f();
    return "ok";
  } catch (const ArgumentError& e) {
    // Handlers are tried in order, so this one stands before the general one; otherwise an
    // ArgumentError that is also a std::exception would lose its argument name, and rows such as
    // "baseUrl|must use https" could not match.
    return e.name() + "|" + e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// ---- URL rules --------------------------------------------------------------------------------

TEST(ControlPlaneUrlTest, BaseUrlRules) {
  struct Case {
    std::string text;
    std::string want;  // the normalised URL, or "<name>|<message>"
  };
  const std::vector<Case> cases = {
      {"HTTPS://VANTORELL.APP/v1/", "https://vantorell.app/v1"},
      {"  https://vantorell.app//v1//  ", "https://vantorell.app/v1"},
      {"https://vantorell.app", "https://vantorell.app"},
      {"https://vantorell.app/", "https://vantorell.app"},
      {"https://vantorell.app:8443/api/v1", "https://vantorell.app:8443/api/v1"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1"},
      {"http://[::1]:9/v1", "http://[::1]:9/v1"},
      {"", "baseUrl|must not be blank"},
      {"   ", "baseUrl|must not be blank"},
      {"http://vantorell.app/v1", "baseUrl|must use https"},
      {"ftp://vantorell.app/v1", "baseUrl|must use https"},
      {"https:///v1", "baseUrl|must include a host"},
      {"https://user:pw@vantorell.app/v1", "baseUrl|must not include credentials"},
      {"https://vantorell.app/v1?x=1", "baseUrl|must not include query or fragment"},
      {"https://vantorell.app/v1#top", "baseUrl|must not include query or fragment"},
      {"https://vantorell.app/v1%2Fadmin",
       "baseUrl|must not include encoded slashes or backslashes"},
      {"https://vantorell.app/v1%5c", "baseUrl|must not include encoded slashes or backslashes"},
      {"https://vantorell.app/a/../v1", "baseUrl|must not contain traversal path segments"},
      {"https://vantorell.app/./v1", "baseUrl|must not contain traversal path segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The normalised text is thrown on purpose, so it reaches the comparison as what() without a
    // prefix, while a refusal arrives as "baseUrl|" plus its message.
    EXPECT_EQ(failureOf([&] {
                throw std::runtime_error(_normalizeControlPlaneBaseUri(c.text).toString());
              }),
              c.want);
  }
}

TEST(ControlPlaneUrlTest, AlternateRules) {
  struct Case {
    std::string base;
    std::vector<std::string> configured;
    std::string want;  // origins joined by " ", or "<name>|<message>"
  };
  // A base on the bare service domain and port 443 gains the "api." host as its default alternate,
  // listed first. A base that is already that host, or that uses port 8443, gets none. In the
  // fourth row's successor, three configured entries shrink to one addition: two are the same edge
  // host in different case, and the third repeats the default once its :443 is dropped.
  const std::vector<Case> cases = {
      {"https://vantorell.app/v1", {}, "https://api.vantorell.app/v1"},
      {"https://vantorell.app:443/v1", {}, "https://api.vantorell.app/v1"},
      {"https://api.vantorell.app/v1", {}, ""},
      {"https://vantorell.app:8443/v1", {}, ""},
      {"https://vantorell.app/v1",
       {"https://edge-1.eu.vantorell.app/v1/", "HTTPS://EDGE-1.EU.VANTORELL.APP/v1",
        "https://api.vantorell.app:443/v1"},
       "https://api.vantorell.app/v1 https://edge-1.eu.vantorell.app/v1"},
      {"https://vantorell.app/v1",
       {"https://edge.vantorell.app:8443/v1"},
       "alternateBaseUrls|must be a trusted control-plane alternate origin"},
      {"https://vantorell.app/v1",
       {"https://vantorell.example/v1"},
       "alternateBaseUrls|must be a trusted control-plane alternate origin"},
      {"https://vantorell.app/v1",
       {"https://-bad.vantorell.app/v1"},
       "alternateBaseUrls|must be a trusted control-plane alternate origin"},
      {"https://vantorell.app/v1",
       {"https://vantorell.app/v1"},
       "alternateBaseUrls|must be a trusted control-plane alternate origin"},
      {"https://vantorell.app/v1",
       {"https://edge.vantorell.app/v2"},
       "alternateBaseUrls|must use the same API base path"},
      {"https://vantorell.app/v1", {"http://edge.vantorell.app/v1"}, "baseUrl|must use https"},
      {"https://localhost:1/v1",
       {"https://127.0.0.1:2/v1", "https://[::1]:3/v1"},
       "https://127.0.0.1:2/v1 https://[::1]:3/v1"},
      {"https://localhost:1/v1",
       {"http://127.0.0.1:2/v1"},
       "alternateBaseUrls|must be a trusted control-plane alternate origin"},
      {"https://localhost:1/v1",
       {"https://api.vantorell.app/v1"},
       "alternateBaseUrls|must be a trusted control-plane alternate origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // Configured alternates are checked against the base, so the base is normalised first. A plain
    // http entry for a public host fails with the name "baseUrl" although it came from the
    // alternate list, and a loopback base takes loopback alternates on other ports but not a
    // public host.
    std::string got = failureOf([&] {
      auto base = _normalizeControlPlaneBaseUri(c.base);
      std::string joined;
      for (const auto& a :
           _normalizeControlPlaneAlternateBaseUris(base, c.configured, "vantorell.app")) {
        joined += (joined.empty() ? "" : " ") + a.toString();
      }
      // An empty list throws an empty message, which stays distinct from the "ok" that failureOf
      // gives when nothing is thrown.
      throw std::runtime_error(joined);
    });
    EXPECT_EQ(got, c.want);
  }
  // Entries are trimmed, blanks are dropped and repeats removed with the first position kept, so "
  // a, ,b,a ,, " gives a, then b.
  EXPECT_EQ(RescueBootstrapLadder::parseAlternateBaseUrls(" a, ,b,a ,, "),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(RescueBootstrapLadder::parseAlternateBaseUrls("  ").empty());
  // A host passes if it equals the domain after trimming and lower-casing, or ends in it behind a
  // dot with well-formed labels in front. "evilvantorell.app" ends in the right letters but lacks
  // the dot. A label may have 63 characters, not 64, and may not end in a dash or be empty.
  for (const auto& [host, trusted] : std::vector<std::pair<std::string, bool>>{
           {" VANTORELL.APP ", true},
           {"a-b.c9.vantorell.app", true},
           {".vantorell.app", false},
           {"evilvantorell.app", false},
           {"a..vantorell.app", false},
           {"a-.vantorell.app", false},
           {std::string(63, 'a') + ".vantorell.app", true},
           {std::string(64, 'a') + ".vantorell.app", false}}) {
    EXPECT_EQ(RescueBootstrapLadder::isTrustedVantorellHost(host, "vantorell.app"), trusted)
        << host;
  }
}

TEST(ControlPlaneUrlTest, RequestPathRules) {
  auto v1 = _normalizeControlPlaneBaseUri("https://vantorell.app/v1");
  auto root = _normalizeControlPlaneBaseUri("https://vantorell.app");
  struct Case {
    // Points at v1 or root above, which must outlive the table.
    const ControlPlaneBaseUri* base;
    std::string path;
    std::optional<QueryParameters> query;
    std::string want;
  };
  const std::string relative =
      "path|must be a relative control-plane path without query, fragment, or encoded slashes";
  // Path and query are escaped differently: a space becomes %20 in a path but + in a query, where
  // & and / are escaped too. A valid escape such as %41 is left as it is, while the percent sign
  // of the malformed %zz is itself escaped, giving %25zz. A leading slash is optional, and the
  // base path is kept in front either way.
  const std::vector<Case> cases = {
      {&v1, "client/me", std::nullopt, "https://vantorell.app/v1/client/me"},
      {&v1, "/client/me", std::nullopt, "https://vantorell.app/v1/client/me"},
      {&root, "client/me", std::nullopt, "https://vantorell.app/client/me"},
      {&v1, "/client/news", QueryParameters{{"q", "a b&c"}, {"\xc3\xa9", "/x~"}},
       "https://vantorell.app/v1/client/news?q=a+b%26c&%C3%A9=%2Fx~"},
      {&v1, "/client/\xc3\xa4 b/%41", std::nullopt,
       "https://vantorell.app/v1/client/%C3%A4%20b/%41"},
      {&v1, "/client/a:b@c", std::nullopt, "https://vantorell.app/v1/client/a:b@c"},
      {&v1, "/client/%zz", std::nullopt, "https://vantorell.app/v1/client/%25zz"},
      {&v1, "/client/../admin", std::nullopt, "path|must not include traversal segments"},
      {&v1, "./client", std::nullopt, "path|must not include traversal segments"},
      {&v1, "/client?x=1", std::nullopt, relative},
      {&v1, "/client#x", std::nullopt, relative},
      {&v1, "https://evil.example/x", std::nullopt, relative},
      {&v1, "/client\\me", std::nullopt, relative},
      {&v1, "/client%2Fme", std::nullopt, relative},
      {&v1, "/client%5cme", std::nullopt, relative},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got = failureOf(
        [&] { throw std::runtime_error(_resolveControlPlaneUri(*c.base, c.path, c.query)); });
    EXPECT_EQ(got, c.want);
  }
}

TEST(ControlPlaneRequestTest, HeaderAndTokenValidation) {
  // Valid names and values throughout, so the number of entries is the sole reason for the
  // refusal.
  HeaderMap seventeen;
  for (int i = 0; i < 17; ++i) seventeen.emplace_back("x-h" + std::to_string(i), "v");
  struct Case {
    const char* name;
    HeaderMap headers;
    std::string want;  // "name=value;..." or the error
  };
  // Names and values are trimmed, but the case of a name is kept. The length rows sit on both
  // sides of the limits: a name of 64 passes and 65 fails, a value of 8192 passes and 8193 fails.
  // The nul row gives its length of 3 because a string built from the bare literal would stop at
  // the zero byte and hold just "a".
  const std::vector<Case> cases = {
      {"trimmed, case kept",
       {{" Accept ", " text/plain "}, {"X-A.b_c-1", "v"}},
       "Accept=text/plain;X-A.b_c-1=v;"},
      {"seventeen", seventeen, "Too many control-plane headers"},
      {"cookie", {{"Cookie", "a=b"}}, "Invalid control-plane header name"},
      {"authorization", {{"AUTHORIZATION", "x"}}, "Invalid control-plane header name"},
      {"proxy-authorization", {{"proxy-authorization", "x"}}, "Invalid control-plane header name"},
      {"set-cookie", {{"Set-Cookie", "x"}}, "Invalid control-plane header name"},
      {"empty name", {{"  ", "x"}}, "Invalid control-plane header name"},
      {"leading dash", {{"-x", "x"}}, "Invalid control-plane header name"},
      {"name with colon", {{"x:y", "x"}}, "Invalid control-plane header name"},
      {"name of 65", {{std::string(65, 'a'), "x"}}, "Invalid control-plane header name"},
      {"name of 64", {{std::string(64, 'a'), "x"}}, std::string(64, 'a') + "=x;"},
      {"empty value", {{"x-a", " "}}, "Invalid control-plane header value"},
      {"value of 8192", {{"x-a", std::string(8192, 'v')}}, "x-a=" + std::string(8192, 'v') + ";"},
      {"value of 8193", {{"x-a", std::string(8193, 'v')}}, "Invalid control-plane header value"},
      {"line break", {{"x-a", "a\r\nx-b: c"}}, "Invalid control-plane header value"},
      {"nul", {{"x-a", std::string("a\0b", 3)}}, "Invalid control-plane header value"},
      {"delete", {{"x-a", "a\x7f"}}, "Invalid control-plane header value"},
      {"non-ascii", {{"x-a", "caf\xc3\xa9"}}, "Invalid control-plane header value"},
      {"first bad entry decides",
       {{"x-a", ""}, {"Cookie", "x"}},
       "Invalid control-plane header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = failureOf([&] {
      std::string joined;
      // Joining in the order returned makes the comparison cover the order of the headers as well
      // as their contents.
      for (const auto& [n, v] : _validatedExtraHeaders(c.headers)) joined += n + "=" + v + ";";
      throw std::runtime_error(joined);
    });
    EXPECT_EQ(got, c.want);
  }
  EXPECT_TRUE(_validatedExtraHeaders(std::nullopt).empty());
  // Blanks around a token are trimmed, but a blank, line break, DEL or non-ASCII byte inside it is
  // refused. A token of blanks alone is empty after trimming and fails with the same message.
  for (const auto& [token, want] :
       std::vector<std::pair<std::string, std::string>>{{"  abc.def-_~+/=  ", "abc.def-_~+/="},
                                                        {"", "Invalid bearer token"},
                                                        {"   ", "Invalid bearer token"},
                                                        {"ab cd", "Invalid bearer token"},
                                                        {"ab\r\nx", "Invalid bearer token"},
                                                        {"ab\x7f", "Invalid bearer token"},
                                                        {"t\xc3\xa9", "Invalid bearer token"}}) {
    EXPECT_EQ(failureOf([&] { throw std::runtime_error(_validatedBearerToken(token)); }), want)
        << token;
  }
}

// ---- the client on the fake loop ----------------------------------------------------------------

constexpr const char* kBase = "https://vantorell.app/v1";      // has the default alternate
constexpr const char* kAlt = "https://api.vantorell.app/v1";   // the default alternate
// The same text as kAlt, so a URL by itself does not tell whether a request went to a lone base or
// to an alternate.
constexpr const char* kLone = "https://api.vantorell.app/v1";  // as a base: no alternate

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ControlPlaneClientTest : public ControlPlaneFixture {};

// The flag says whether the failure came before the request was sent. It decides whether some
// calls may be repeated: the refresh call in the table below moves to the alternate with true and
// stops with false.
std::exception_ptr socketError(bool preSend) {
  return std::make_exception_ptr(SocketException("Connection reset by peer", preSend));
}

TEST_F(ControlPlaneClientTest, ConstructorNormalisesAndRefusesBadConfiguration) {
  auto client = make("HTTPS://VANTORELL.APP/v1/");
  EXPECT_EQ(client->baseUri().toString(), "https://vantorell.app/v1");
  ASSERT_EQ(client->rescueBootstrapLadder().alternates().size(), 1u);
  EXPECT_EQ(client->platform(), "linux");
  EXPECT_EQ(client->channel(), "direct");
  EXPECT_EQ(client->territory(), "RU");
  EXPECT_EQ(http->proxy(), "");
  EXPECT_EQ(http->connectTimeout(), milliseconds(10000));
  // The constructor applies the same rules as the free functions above, so bad configuration fails
  // at once and not on the first call.
  EXPECT_THROW(make("http://vantorell.app/v1"), ArgumentError);
  EXPECT_THROW(make(kBase, {"https://elsewhere.example/v1"}), ArgumentError);
  // The channel header depends on the platform as well: "direct" on linux gives "invalid", while
  // the next test gets "windows_direct" from the same channel on Windows.
  EXPECT_EQ(client->_commerceHeaders(), (HeaderMap{{"x-vantorell-compiled-channel", "invalid"},
                                                   {"x-vantorell-client-territory", "RU"}}));
}

TEST_F(ControlPlaneClientTest, CommerceHeadersLeaveOutAnEmptyChannel) {
  ControlPlaneClientConfig config;
  config.baseUrl = kBase;
  config.serviceDomain = "vantorell.app";
  config.platform = "Windows";
  config.territory = "by";
  config.loop = &loop;
  // Hands out the fixture's shared client, which therefore outlives the temporary control-plane
  // clients made below.
  config.httpClientFactory = [this] { return http; };
  // No channel has been set yet, so its header is missing altogether and not sent empty. The
  // territory "by" comes out in upper case.
  EXPECT_EQ(HttpControlPlaneClient(config)._commerceHeaders(),
            (HeaderMap{{"x-vantorell-client-territory", "BY"}}));
  config.channel = " DIRECT ";
  // front() is the channel header because it is placed ahead of the territory. The value shows
  // that both the channel and the platform are brought to one case, and the channel trimmed,
  // before they are combined.
  EXPECT_EQ(HttpControlPlaneClient(config)._commerceHeaders().front().second, "windows_direct");
}

TEST_F(ControlPlaneClientTest, SendsTheRequestAsBuilt) {
  auto client = make(kBase);
  // The key is the encoded URL: the query value "1 2" from the options below becomes a=1+2, and
  // the path without a leading slash is joined to the base with one.
  http->enqueue(std::string(kBase) + "/client/thing?a=1+2",
                ScriptedAnswer::json(201, R"({"ok":true})"));
  SendJsonOptions o;
  o.allowStatuses = {201};
  o.bearerToken = "  tok.en  ";
  o.body = Json::parse(R"({"b":"\u00e9/\n","a":1.0})");
  o.headers = HeaderMap{{" Accept ", " text/plain "}, {"x-extra", "1"}};
  o.queryParameters = QueryParameters{{"a", "1 2"}};
  auto out = send(*client, "POST", "client/thing", o);
  ASSERT_EQ(out.failure(), "ok");
  EXPECT_EQ(out.response->statusCode, 201);
  EXPECT_EQ(out.response->json, Json::parse(R"({"ok":true})"));
  ASSERT_EQ(http->requests().size(), 1u);
  const auto& r = http->requests()[0];
  EXPECT_EQ(r.method, "POST");
  std::vector<std::string> headers;
  for (const auto& h : r.headers) headers.push_back(h.name + ": " + h.value);
  // Order is part of the check. The caller's Accept takes the first slot with its own spelling and
  // a trimmed value, while x-extra comes after the authorization line.
  EXPECT_EQ(headers, (std::vector<std::string>{"Accept: text/plain", "cache-control: no-store",
                                               "authorization: Bearer tok.en", "x-extra: 1",
                                               "content-type: application/json; charset=utf-8"}));
  EXPECT_EQ(r.body, "{\"b\":\"\xc3\xa9/\\n\",\"a\":1.0}");
  // The path is logged as the caller gave it, without the query, and the line holds neither the
  // token nor the body.
  EXPECT_EQ(logs,
            (std::vector<std::string>{
                "controlPlane._sendJson: POST client/thing ok status=201 attempt=1 elapsed_ms=0"}));
}

TEST_F(ControlPlaneClientTest, RefusalsBeforeSendingAreMarkedAndNeverRepeated) {
  auto client = make(kBase);
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    SendJsonOptions options;
    std::string want;
  };
  SendJsonOptions badToken;
  badToken.bearerToken = "a b";
  // Retrying is switched on here to show that a refused token still ends after a single attempt.
  badToken.retryTransientFailures = true;
  SendJsonOptions badHeader;
  badHeader.headers = HeaderMap{{"x-a", "v\r\nInjected: 1"}};
  const std::vector<Case> cases = {
      {"method", "PATCH", "/client/me", {}, "Unsupported method: PATCH"},
      {"path", "GET", "/client/../me", {}, "must not include traversal segments"},
      {"token", "GET", "/client/me", badToken, "Invalid bearer token"},
      {"header", "GET", "/client/me", badHeader, "Invalid control-plane header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the size check below counts one call's lines; a second attempt
    // would add another.
    logs.clear();
    auto out = send(*client, c.method, c.path, c.options);
    EXPECT_EQ(out.failure(), c.want);
    // These errors carry the same mark as a refused connection, telling the caller that nothing
    // reached the server. That mark alone does not cause a retry.
    EXPECT_TRUE(isPreSendFailure(out.error));
    EXPECT_EQ(logs.size(), 1u);
  }
  EXPECT_TRUE(http->requests().empty());
}

// The parts of a call that decide whether it may be repeated on another origin. Method and path
// matter, and so does the presence of a body or of an idempotency key in either the headers or the
// body.
struct Shape {
  const char* name;
  std::string method;
  std::string path;
  std::optional<Json> body;
  std::optional<HeaderMap> headers;
};

TEST_F(ControlPlaneClientTest, RetryAndFailoverTable) {
  const Shape get{"GET", "GET", "/client/me", std::nullopt, std::nullopt};
  // Even an empty object counts as a body and stops this GET from moving to the alternate after a
  // reset, although the reset came from a read.
  const Shape getWithBody{"GET with body", "GET", "/client/me", Json::object(), std::nullopt};
  // Fails over after a sent reset because of its path; the PUT to /client/profile below, alike in
  // every other respect, does not.
  const Shape putPreTunnel{"PUT pre-tunnel", "PUT", "/client/settings", Json::object(),
                           std::nullopt};
  const Shape putOther{"PUT other", "PUT", "/client/profile", Json::object(), std::nullopt};
  // Moves to the alternate on a 503 although it carries no idempotency key, so here too the path
  // decides.
  const Shape postSession{"POST session", "POST", "/v1/client/vpn/session", Json::object(),
                          std::nullopt};
  const Shape postPlain{"POST plain", "POST", "/client/support", Json::object(), std::nullopt};
  const Shape postKeyHeader{"POST key header", "POST", "/client/support", Json::object(),
                            HeaderMap{{"Idempotency-Key", "k-123456"}}};
  const Shape postKeyBody{"POST key body", "POST", "/client/support",
                          Json::parse(R"({"idempotency_key":"k-1"})"), std::nullopt};
  // A key of blanks counts as no key, so this call behaves like the plain POST and not like the
  // keyed one above.
  const Shape postBlankKey{"POST blank key", "POST", "/client/support",
                           Json::parse(R"({"idempotency_key":"  "})"), std::nullopt};
  // Fails over when the connection was refused before sending, but stays on the base after a sent
  // reset, when the server may already have acted on the request.
  const Shape refresh{"POST refresh", "POST", "/client/auth/refresh", Json::object(), std::nullopt};
  const Shape del{"DELETE", "DELETE", "/client/devices/1", std::nullopt, std::nullopt};

  auto status = [](int s) { return ScriptedAnswer::json(s, R"({"code":"UPSTREAM_DOWN"})"); };
  auto ok = ScriptedAnswer::json(200, R"({"ok":1})");
  auto sentReset = ScriptedAnswer::sentFailure(socketError(false));
  auto refused = ScriptedAnswer::preSendFailure(socketError(true));
  auto tls = ScriptedAnswer::preSendFailure(
      std::make_exception_ptr(TlsHandshakeException("bad certificate", true)));
  auto closedEarly = ScriptedAnswer::sentFailure(
      std::make_exception_ptr(HttpProtocolException("connection closed before the head", false)));
  // Never sends a response head, so a call ends by its own 15000 ms limit and not by an answer.
  ScriptedAnswer silent;
  silent.silent = true;
  auto tooLarge = ScriptedAnswer::json(200, "");
  // One byte more than the 1048576 byte cap.
  tooLarge.chunks = {std::string(1048577, ' ')};
  auto list = ScriptedAnswer::json(200, "[1]");

  struct Case {
    Shape shape;
    bool retry;
    ScriptedAnswer base;                      // every answer of the base origin
    std::optional<ScriptedAnswer> alternate;  // every answer of the alternate; none: no ladder
    // Expected requests in order, as the origin (B for base, A for alternate) and the milliseconds
    // since the call began.
    std::vector<std::string> trail;
    std::string failure;
  };
  // With retry on there are three rounds, with pauses of 250 and then 500 ms, hence 0, 250 and
  // 750. The alternate is tried at the same instant as the failed base, inside the round. A silent
  // GET waits 15000 ms each time: 15000 + 250 = 15250, then 15250 + 15000 + 500 = 30750. A 500 is
  // retried but never sent to the alternate, a 404 is neither, and after a 504 the alternate's 401
  // becomes the result.
  const std::vector<Case> cases = {
      // statuses
      {get,
       true,
       status(503),
       std::nullopt,
       {"B@0", "B@250", "B@750"},
       "ControlPlaneException(503)"},
      {get,
       true,
       status(503),
       status(503),
       {"B@0", "A@0", "B@250", "A@250", "B@750", "A@750"},
       "ControlPlaneException(503)"},
      {get,
       true,
       status(500),
       status(200),
       {"B@0", "B@250", "B@750"},
       "ControlPlaneException(500)"},
      {get, true, status(404), ok, {"B@0"}, "ControlPlaneException(404)"},
      {get, false, status(502), ok, {"B@0", "A@0"}, "ok"},
      {get, false, status(504), status(401), {"B@0", "A@0"}, "ControlPlaneException(401)"},
      {get, false, status(503), std::nullopt, {"B@0"}, "ControlPlaneException(503)"},
      // transport classes
      {get,
       true,
       refused,
       std::nullopt,
       {"B@0", "B@250", "B@750"},
       "SocketException: Connection reset by peer"},
      {get,
       true,
       tls,
       tls,
       {"B@0", "A@0", "B@250", "A@250", "B@750", "A@750"},
       "TlsHandshakeException: bad certificate"},
      {get, true, closedEarly, ok, {"B@0", "A@0"}, "ok"},
      {get, true, silent, std::nullopt, {"B@0", "B@15250", "B@30750"}, "No response head"},
      {get, true, tooLarge, ok, {"B@0"}, "ControlPlaneResponseTooLargeException"},
      {get, true, list, ok, {"B@0"}, "Control-plane response must be a JSON object"},
      // call shapes
      {getWithBody, false, sentReset, ok, {"B@0"}, "SocketException: Connection reset by peer"},
      {del, false, status(503), ok, {"B@0"}, "ControlPlaneException(503)"},
      {putPreTunnel, false, sentReset, ok, {"B@0", "A@0"}, "ok"},
      {putOther, false, sentReset, ok, {"B@0"}, "SocketException: Connection reset by peer"},
      {postSession, false, status(503), ok, {"B@0", "A@0"}, "ok"},
      {postPlain, false, sentReset, ok, {"B@0"}, "SocketException: Connection reset by peer"},
      {postKeyHeader, false, sentReset, ok, {"B@0", "A@0"}, "ok"},
      {postKeyBody, false, sentReset, ok, {"B@0", "A@0"}, "ok"},
      {postBlankKey, false, sentReset, ok, {"B@0"}, "SocketException: Connection reset by peer"},
      {refresh, false, sentReset, ok, {"B@0"}, "SocketException: Connection reset by peer"},
      {refresh, false, refused, ok, {"B@0", "A@0"}, "ok"},
      {refresh,
       false,
       refused,
       sentReset,
       {"B@0", "A@0"},
       "SocketException: Connection reset by peer"},
      {refresh, true, silent, ok, {"B@0", "B@15250", "B@30750"}, "No response head"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shape.name) + " -> " + c.failure + (c.retry ? " (retry)" : ""));
    // A fresh client per case keeps earlier requests out of the trail. It is replaced before make,
    // so that the new control-plane client is built on it.
    http = std::make_shared<ScriptedHttpClient>(loop);
    // Must agree with the base passed to make on the next line: true exactly when kLone is used.
    loneBase = !c.alternate;
    auto client = make(c.alternate ? kBase : kLone);
    const std::string& suffix = c.shape.path;
    // A default answers every request for that URL, however many rounds there are. The key is the
    // base plus the path, so each path in the shapes starts with a slash.
    http->setDefault((c.alternate ? std::string(kBase) : std::string(kLone)) + suffix, c.base);
    if (c.alternate) http->setDefault(std::string(kAlt) + suffix, *c.alternate);
    // The loop is shared by all cases and its clock keeps running, so times have to be counted
    // from here; the silent rows alone move it on by more than 45 seconds.
    start = loop.now();
    SendJsonOptions o;
    o.body = c.shape.body;
    o.headers = c.shape.headers;
    o.retryTransientFailures = c.retry;
    auto out = send(*client, c.shape.method, c.shape.path, o);
    EXPECT_EQ(out.failure(), c.failure);
    EXPECT_EQ(trail(), c.trail);
  }
}

TEST_F(ControlPlaneClientTest, LogLinesOfEachOutcome) {
  auto client = make(kBase);
  auto status = ScriptedAnswer::json(503, R"({"code":"UPSTREAM_DOWN"})");
  // This delay is the source of elapsed_ms=40 in the first expected line.
  status.headDelay = milliseconds(40);
  http->enqueue(std::string(kBase) + "/client/me", status);
  http->enqueue(std::string(kAlt) + "/client/me",
                ScriptedAnswer::preSendFailure(socketError(true)));
  // Answers queued for one URL are used up in turn, so this is the base's reply to the second
  // attempt.
  http->enqueue(std::string(kBase) + "/client/me", ScriptedAnswer::sentFailure(socketError(false)));
  http->enqueue(std::string(kAlt) + "/client/me", ScriptedAnswer::json(200, "{}"));
  SendJsonOptions o;
  o.retryTransientFailures = true;
  auto out = send(*client, "GET", "/client/me", o);
  EXPECT_EQ(out.failure(), "ok");
  // Time is measured per attempt: the second shows 0, although the call is by then at least 290 ms
  // old (40 for the head plus the 250 pause). The alternate's failure has a line of its own with
  // the origin and error type but no attempt number.
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "controlPlane._sendJson: GET /client/me failed status=503 code=UPSTREAM_DOWN "
                      "attempt=1 elapsed_ms=40",
                      "controlPlane._sendJson: GET /client/me alternate origin "
                      "https://api.vantorell.app transport failed SocketException",
                      "controlPlane._sendJson: GET /client/me transport failed SocketException: "
                      "Connection reset by peer attempt=2 elapsed_ms=0",
                      "controlPlane._sendJson: GET /client/me ok via alternate origin attempt=2 "
                      "elapsed_ms=0"}));

  logs.clear();
  http->enqueue(std::string(kBase) + "/client/x", ScriptedAnswer::json(502, "not json"));
  http->enqueue(std::string(kAlt) + "/client/x", ScriptedAnswer::json(200, "{}"));
  send(*client, "GET", "/client/x");
  // A 502 body that cannot be parsed is logged as code=unknown and does not replace the status as
  // the reason for trying the alternate. The success line adds "after status=502" because the base
  // did answer; after the transport failure above it has no such part.
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "controlPlane._sendJson: GET /client/x failed status=502 code=unknown "
                      "attempt=1 elapsed_ms=0",
                      "controlPlane._sendJson: GET /client/x ok via alternate origin after "
                      "status=502 attempt=1 elapsed_ms=0"}));
}

TEST_F(ControlPlaneClientTest, BodyCapAndHostileBodies) {
  loneBase = true;
  auto client = make(kLone);
  const std::string url = std::string(kLone) + "/client/me";
  // A JSON object of exactly the cap, split across chunks.
  std::string exact = "{\"a\":\"" + std::string(1048576 - 8, 'x') + "\"}";
  // The 8 taken off the filler is the frame around it: six characters open the object up to the
  // value's quote and two close it.
  ASSERT_EQ(exact.size(), 1048576u);
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int status;
    std::string want;
  };
  // Size is judged before status: the oversized 500 ends in the size error and is not retried,
  // though a plain 500 would be. The split UTF-8 row ends a chunk on a lead byte and goes on with
  // a quote, so decoding has to fail across the chunk border. The deeply nested row must end in an
  // ordinary FormatException.
  const std::vector<Case> cases = {
      {"exactly the cap", {exact.substr(0, 700000), exact.substr(700000)}, 200, "ok"},
      {"one byte over",
       {exact.substr(0, 700000), exact.substr(700000), " "},
       200,
       "ControlPlaneResponseTooLargeException"},
      {"over the cap with a 5xx",
       {std::string(1048577, 'e')},
       500,
       "ControlPlaneResponseTooLargeException"},
      {"empty body", {}, 200, "ok"},
      {"list", {"[", "]"}, 200, "Control-plane response must be a JSON object"},
      {"blank key", {"{\" \":1}"}, 200, "control-plane response contains a non-string key"},
      {"malformed utf-8",
       {"{\"a\":\"\xc3", "\"}"},
       200,
       "Control-plane response is not valid UTF-8"},
      {"byte-order mark", {"\xef\xbb\xbf{}"}, 200, "format"},
      {"gzip nobody asked for", {std::string("\x1f\x8b\x08\x00", 4)}, 200, "format"},
      {"deep nesting", {std::string(20000, '[') + std::string(20000, ']')}, 200, "format"},
      {"duplicate members", {R"({"a":1,"a":2})"}, 200, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAnswer a;
    a.status = c.status;
    a.chunks = c.chunks;
    http->enqueue(url, a);
    SendJsonOptions o;
    o.retryTransientFailures = true;
    // The HTTP client is shared by all cases here, so its counters are compared with their values
    // from just before the call.
    int before = http->cancelled();
    size_t requests = http->requests().size();
    auto out = send(*client, "GET", "/client/me", o);
    EXPECT_EQ(http->requests().size(), requests + 1);  // never retried
    // "format" stands for the exception type, which leaves the wording of the parser's message out
    // of the test.
    if (c.want == "format") {
      EXPECT_THROW(std::rethrow_exception(out.error), FormatException);
      continue;
    }
    EXPECT_EQ(out.failure(), c.want);
    // Going over the cap must abort the transfer, not just report the error.
    if (c.want == "ControlPlaneResponseTooLargeException") {
      EXPECT_EQ(http->cancelled(), before + 1);
    }
    if (std::string(c.name) == "empty body") {
      // An empty 200 body is read as an empty object, so callers need not handle a missing one.
      EXPECT_EQ(out.response->json, Json::object());
    }
    if (std::string(c.name) == "duplicate members") {
      // The last of two members with the same name wins.
      EXPECT_EQ(out.response->json.dump(), R"({"a":2})");
    }
  }
}

TEST_F(ControlPlaneClientTest, BodyDeadlineAbortsTheTransfer) {
  loneBase = true;
  auto client = make(kLone);
  ScriptedAnswer stall = ScriptedAnswer::json(200, "{\"a\":");
  stall.stallAfterChunks = true;
  http->enqueue(std::string(kLone) + "/client/me", stall);
  // Called directly, without the fixture's send, so that the test can step the clock while the
  // request is still open.
  auto f = client->_sendJson("GET", "/client/me");
  f.onComplete([] {});
  // The head arrives at once and the body then stalls; the limit lies at exactly 15000 ms, so the
  // call is still open one millisecond earlier.
  loop.advance(milliseconds(14999));
  EXPECT_FALSE(f.isDone());
  loop.advance(milliseconds(1));
  ASSERT_TRUE(f.isDone());
  EXPECT_THROW(f.value(), base::async::TimeoutException);
  // The server had already begun to answer, so the failure must not be marked as one from before
  // sending.
  EXPECT_FALSE(isPreSendFailure(f.error()));
  EXPECT_EQ(http->cancelled(), 1);
}

TEST_F(ControlPlaneClientTest, CloseRefusesNewRequestsWithoutForcing) {
  auto client = make(kBase);
  auto aux = client->createAuxiliaryClient(milliseconds(5000));
  client->close();
  EXPECT_TRUE(client->isClosed());
  EXPECT_EQ(http->closedWithForce(), false);
  SendJsonOptions o;
  // Switched on to show that a closed client is not retried: one log line with attempt=1 is
  // expected, and no request to either origin.
  o.retryTransientFailures = true;
  auto out = send(*client, "GET", "/client/me", o);
  EXPECT_EQ(out.failure(), "HTTP client is closed");
  EXPECT_THROW(std::rethrow_exception(out.error), base::async::StateError);
  // Marked as not sent, yet unlike a refused connection it leads neither to the alternate nor to
  // another round.
  EXPECT_TRUE(isPreSendFailure(out.error));
  EXPECT_TRUE(http->requests().empty());
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "controlPlane._sendJson: GET /client/me transport failed HTTP client is "
                      "closed attempt=1 elapsed_ms=0"}));
}

TEST(ControlPlaneProviderTest, BuildsFromTheEnvironmentAndClosesOnDispose) {
  // A context of its own keeps this test's events away from GLib's default one. The inner block
  // ends before the unref below, so the loop and the containers are destroyed while the context
  // still exists.
  GMainContext* context = g_main_context_new();
  {
    base::async::GlibEventLoop loop(context);
    platform::BuildSettings settings;
    settings.apiBaseUrl = "https://vantorell.app/v1";
    settings.channel = "direct";
    base::state::ProviderContainer container({bootstrap::appEnvironmentProvider.overrideWithValue(
        platform::AppEnvironment::fromSettings(settings))});
    // The provider hands out an interface type, and the cast gives null if another implementation
    // stands behind it, which the next check catches.
    auto client = std::dynamic_pointer_cast<HttpControlPlaneClient>(
        container.read(network::controlPlaneClientProvider));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->baseUri().toString(), "https://vantorell.app/v1");
    EXPECT_EQ(client->platform(), "linux");
    EXPECT_EQ(client->territory(), "RU");
    container.dispose();
    // The pointer held here keeps the client alive after the container is disposed, so its closed
    // state can still be read.
    EXPECT_TRUE(client->isClosed());

    settings.apiBaseUrl = "http://vantorell.app/v1";
    base::state::ProviderContainer broken({bootstrap::appEnvironmentProvider.overrideWithValue(
        platform::AppEnvironment::fromSettings(settings))});
    // The provider adds no wrapping: the constructor's refusal of plain http reaches the reader as
    // the same ArgumentError.
    EXPECT_THROW(broken.read(network::controlPlaneClientProvider), ArgumentError);
  }
  g_main_context_unref(context);
}

}  // namespace
}  // namespace clientcore::network
