#pragma once

#include <memory>

#include "base/async/glib_event_loop.h"
#include "base/net/http/http_client.h"

namespace base::net::http {

// HttpClient over one libcurl multi handle (its own connection pool), driven from the GLib loop
// through socket watches and loop timers: no thread per request and no blocking call.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(base::async::GlibEventLoop& loop, HttpClientOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  void setConnectTimeout(std::chrono::milliseconds timeout) override;
  void setProxy(std::string proxy) override;
  std::shared_ptr<HttpExchange> send(HttpRequest request) override;
  void close(bool force) override;
  bool isClosed() const override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace base::net::http
