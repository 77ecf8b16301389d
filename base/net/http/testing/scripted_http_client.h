#pragma once

// An HttpClient that answers from a script, on the loop's clock, so that code above the HTTP
// layer runs on FakeEventLoop without sockets.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/event_loop.h"
#include "base/net/http/http_client.h"

namespace base::net::http::testing {

struct ScriptedAnswer {
  // The request fails before anything is sent (head fails at once with this error).
  std::exception_ptr failBeforeSend;
  // The request is sent, then fails after headDelay with this error.
  std::exception_ptr failAfterSend;
  // The head never arrives (a silent server).
  bool silent = false;
  base::async::Duration headDelay{};
  int status = 200;
  std::vector<Header> headers;
  std::vector<std::string> chunks;
  base::async::Duration chunkDelay{};
  // After the chunks: the body fails with this error, or never ends.
  std::exception_ptr bodyError;
  bool stallAfterChunks = false;

  // A JSON answer in one chunk (no chunk for an empty body).
  static ScriptedAnswer json(int status, std::string body);
  static ScriptedAnswer preSendFailure(std::exception_ptr error);
  static ScriptedAnswer sentFailure(std::exception_ptr error);
};

struct RecordedRequest {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  base::async::TimePoint at;
  const std::string* header(std::string_view name) const;
};

class ScriptedHttpClient final : public HttpClient {
 public:
  explicit ScriptedHttpClient(base::async::EventLoop& loop) : loop_(&loop) {}

  // Answers for a URL (exact text), used in order; then the default of the URL, if any.
  void enqueue(const std::string& url, ScriptedAnswer answer);
  void setDefault(const std::string& url, ScriptedAnswer answer);

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  std::vector<std::string> requestedUrls() const;
  std::chrono::milliseconds connectTimeout() const { return connectTimeout_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  std::optional<bool> closedWithForce() const { return closedWithForce_; }
  // Exchanges cancelled by their caller.
  int cancelled() const { return *cancelled_; }

  void setConnectTimeout(std::chrono::milliseconds timeout) override { connectTimeout_ = timeout; }
  void setProxy(std::string proxy) override { proxy_ = std::move(proxy); }
  std::shared_ptr<HttpExchange> send(HttpRequest request) override;
  void close(bool force) override { closedWithForce_ = force; }
  bool isClosed() const override { return closedWithForce_.has_value(); }

 private:
  base::async::EventLoop* loop_;
  std::map<std::string, std::deque<ScriptedAnswer>> queued_;
  std::map<std::string, ScriptedAnswer> defaults_;
  std::vector<RecordedRequest> requests_;
  std::chrono::milliseconds connectTimeout_{0};
  std::optional<std::string> proxy_;
  std::optional<bool> closedWithForce_;
  std::shared_ptr<int> cancelled_ = std::make_shared<int>(0);
};

}  // namespace base::net::http::testing
