// The smoke runners' egress probe against a local HTTPS echo service signed by the test CA, over
// the client's HTTP layer on the GLib loop.

#include "client/src/features/vpn/application/release_smoke_probe.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "base/async/errors.h"
#include "base/async/glib_event_loop.h"
#include "base/net/http/curl_http_client.h"
#include "base/net/testing/test_ca.h"

namespace clientcore::vpn::smoke {
namespace {

using base::async::GlibEventLoop;
namespace http = base::net::http;

// Answers GET /get as the lab's echo service does, unless a test changes the reply.
class EchoServer {
 public:
  explicit EchoServer(base::net::testing::TestCA& ca) {
    auto leaf = ca.issue({"127.0.0.1"});
    server_ = std::make_unique<httplib::SSLServer>(leaf.cert.get(), leaf.key.get());
    server_->Get("/get", [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are answered on the server's threads while a test changes the reply from its own,
      // so both sides take the mutex.
      std::lock_guard lock(mutex_);
      lastTarget_ = req.target;
      std::string echoed = req.get_param_value(param_.c_str());
      std::string body = body_.empty() ? R"({"args":{")" + param_ + R"(":")" + echoed +
                                             R"("},"origin":" 203.0.113.7 "})"
                                       : body_;
      for (const auto& [name, value] : headers_) res.set_header(name, value);
      res.status = status_;
      res.set_content(body, "application/json");
    });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1/get");
    });
    // Binding comes before the thread starts, so port_ is set before url() can be called. The wait
    // below lets the constructor return only when the server is running.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~EchoServer() {
    // stop() makes listen_after_bind() return, which lets the join end; destroying a thread that
    // is still joinable would terminate the process.
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The reply stays in force for later requests until the next call. Passing an empty body brings
  // the echo reply back, whatever the status.
  void reply(int status, std::string body, httplib::Headers headers = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    headers_ = std::move(headers);
  }
  void echoParam(std::string param) {
    std::lock_guard lock(mutex_);
    param_ = std::move(param);
  }
  std::string lastTarget() {
    std::lock_guard lock(mutex_);
    return lastTarget_;
  }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  httplib::Headers headers_;
  std::string param_ = "vantorell_awg_probe";
  std::string lastTarget_;
};

// Runs the probe on a private GLib context driven from the test thread, while the echo server
// answers from its own. ca_ is declared before server_ because the server's certificate is issued
// from it during construction.
class EgressProbeTest : public ::testing::Test {
 protected:
  EgressProbeTest() : context_(g_main_context_new()), loop_(context_) {}
  ~EgressProbeTest() override { g_main_context_unref(context_); }

  HttpClientFactory factory() {
    // Each client is also kept in clients_, so a test can ask after the probe whether it was
    // closed.
    return [this] {
      http::HttpClientOptions options;
      options.caFile = ca_.caFile();
      auto client = std::make_shared<http::CurlHttpClient>(loop_, options);
      clients_.push_back(client);
      return client;
    };
  }

  // The egress address, or the failure's text.
  std::string probe(const std::string& path, EgressProbeRules rules,
                    const std::string& nonce = "1800000000000000-42") {
    auto f = probeEgress(factory(), server_.url(path), nonce, rules);
    f.onComplete([] {});
    // The future completes on this loop, so it has to be run here; the limit keeps a stuck probe
    // from hanging the test.
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    try {
      // value() rethrows a failure. Turning it into text with "error: " in front lets one
      // comparison cover both outcomes.
      return f.value();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }

  GMainContext* context_;
  GlibEventLoop loop_;
  base::net::testing::TestCA ca_;
  EchoServer server_{ca_};
  std::vector<std::shared_ptr<http::CurlHttpClient>> clients_;
};

TEST_F(EgressProbeTest, EchoedNonceGivesTheOriginAndKeepsTheQuery) {
  EXPECT_EQ(probe("/get?lab=1&vantorell_awg_probe=old", EgressProbeRules::awg()), "203.0.113.7");
  // The old value is gone, lab=1 is kept, and the new value stands at the end of the query.
  EXPECT_EQ(server_.lastTarget(), "/get?lab=1&vantorell_awg_probe=1800000000000000-42");
  ASSERT_EQ(clients_.size(), 1u);
  EXPECT_TRUE(clients_[0]->isClosed());

  // The stable rules use another parameter name, so the server has to echo that one from here on.
  server_.echoParam("vantorell_stable_probe");
  EXPECT_EQ(probe("/get", EgressProbeRules::stable()), "203.0.113.7");
  // The server echoes the empty nonce as an empty string, so the two are equal, yet the probe
  // still refuses it.
  EXPECT_EQ(probe("/get", EgressProbeRules::stable(), ""),
            "error: https_nonce_echo_missing_or_mismatched");
}

// Runs each reply under both rule sets, since they differ on a negative "Age" and on how they name
// a body that is not JSON.
TEST_F(EgressProbeTest, HostileResponses) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    httplib::Headers headers;
    std::string awg;
    std::string stable;
  };
  // Carries the nonce under both parameter names, so one fixed body suits both runners; the value
  // is the default nonce of probe().
  const std::string echo =
      R"({"args":{"vantorell_awg_probe":"1800000000000000-42",)"
      R"("vantorell_stable_probe":"1800000000000000-42"},"origin":"203.0.113.7"})";
  // The oversized body has 8 + 5000 + 2 = 5010 bytes, above the limit of 4096. The array is valid
  // JSON without "args", so it fails at the nonce and not as a format error.
  const Case cases[] = {
      {"age 5",
       200,
       echo,
       {{"Age", "5"}},
       "error: cached_probe_response",
       "error: cached_probe_response"},
      {"age -1", 200, echo, {{"Age", "-1"}}, "203.0.113.7", "error: cached_probe_response"},
      {"age not a number",
       200,
       echo,
       {{"Age", "soon"}},
       "error: cached_probe_response",
       "error: cached_probe_response"},
      {"not 200",
       204,
       "",
       {},
       "error: verified_https_200_required",
       "error: verified_https_200_required"},
      {"oversized",
       200,
       R"({"pad":")" + std::string(5000, 'x') + R"("})",
       {},
       "error: probe_response_too_large",
       "error: probe_response_too_large"},
      {"no nonce",
       200,
       R"({"args":{},"origin":"203.0.113.7"})",
       {},
       "error: https_nonce_echo_missing_or_mismatched",
       "error: https_nonce_echo_missing_or_mismatched"},
      {"nonce of another type",
       200,
       R"({"args":{"vantorell_awg_probe":42,"vantorell_stable_probe":42},"origin":"203.0.113.7"})",
       {},
       "error: https_nonce_echo_missing_or_mismatched",
       "error: https_nonce_echo_missing_or_mismatched"},
      {"no origin",
       200,
       R"({"args":{"vantorell_awg_probe":"1800000000000000-42",)"
       R"("vantorell_stable_probe":"1800000000000000-42"}})",
       {},
       "error: https_probe_origin_missing",
       "error: https_probe_origin_missing"},
      {"origin not an address",
       200,
       R"({"args":{"vantorell_awg_probe":"1800000000000000-42",)"
       R"("vantorell_stable_probe":"1800000000000000-42"},"origin":"203.0.113.7, 10.0.0.1"})",
       {},
       "error: https_probe_origin_missing",
       "error: https_probe_origin_missing"},
      {"an array",
       200,
       "[1]",
       {},
       "error: https_nonce_echo_missing_or_mismatched",
       "error: https_nonce_echo_missing_or_mismatched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.status, c.body, c.headers);
    // This matters just for the case with an empty body, where the server builds the echo itself;
    // the other bodies are sent as they stand.
    server_.echoParam("vantorell_awg_probe");
    EXPECT_EQ(probe("/get", EgressProbeRules::awg()), c.awg);
    server_.echoParam("vantorell_stable_probe");
    EXPECT_EQ(probe("/get", EgressProbeRules::stable()), c.stable);
  }
  // Not JSON: the stable runner names it, the other passes the parse error on.
  server_.reply(200, "<html>", {});
  EXPECT_EQ(probe("/get", EgressProbeRules::stable()), "error: https_probe_json_invalid");
  std::string awg = probe("/get", EgressProbeRules::awg());
  // The wording of a parse error belongs to the JSON library, so the test checks that there is an
  // error and that it is not the named one.
  EXPECT_TRUE(awg.starts_with("error: ")) << awg;
  EXPECT_NE(awg, "error: https_probe_json_invalid");
}

TEST_F(EgressProbeTest, CertificateOfAnUnknownAuthorityFails) {
  // The system roots do not know the test CA: verification is never switched off.
  auto f = probeEgress(
      [this] { return std::make_shared<http::CurlHttpClient>(loop_, http::HttpClientOptions{}); },
      server_.url("/get"), "1800000000000000-42", EgressProbeRules::awg());
  f.onComplete([] {});
  ASSERT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
  // The TLS failure reaches the caller with its own type, not turned into one of the probe's
  // StateErrors.
  EXPECT_THROW(f.value(), http::TlsHandshakeException);
}

TEST_F(EgressProbeTest, RedirectIsNotFollowed) {
  // The redirect's own status is what the probe judges, so it fails as any reply other than 200
  // does.
  EXPECT_EQ(probe("/moved", EgressProbeRules::awg()), "error: verified_https_200_required");
}

TEST(EgressProbeHelpersTest, NonceAndQuery) {
  // The last microsecond digit must survive, and 4294967295, the largest 32-bit value, must print
  // as unsigned.
  EXPECT_EQ(makeProbeNonce(tunnel::UtcTime(std::chrono::microseconds(1'800'000'000'000'001)),
                           4294967295u),
            "1800000000000001-4294967295");
  // Without a query the parameter starts one with "?".
  EXPECT_EQ(withQueryParameter("https://e.example/get", "p", "n"), "https://e.example/get?p=n");
  // The earlier p=x is dropped, while a=1 and the bare "b" keep their order ahead of the new pair.
  EXPECT_EQ(withQueryParameter("https://e.example/get?a=1&p=x&b", "p", "n"),
            "https://e.example/get?a=1&b&p=n");
}

}  // namespace
}  // namespace clientcore::vpn::smoke
