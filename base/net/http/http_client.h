#pragma once

// A non-blocking HTTP/1.1 client driven by the client's event loop. It knows nothing of the
// service: callers build the request, read the head, then stream the body with a cap of their
// own. Redirects are never followed, TLS verification is always on, and nothing is added that
// the caller did not ask for (no user agent, cookies, compression or "Expect").

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/async/stream.h"

namespace base::net::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// Request headers in the order they were first set; setting a name that is already present
// (compared without regard to case) replaces its value in place.
class Headers {
 public:
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  const std::string* get(std::string_view name) const;
  const std::vector<Header>& entries() const { return entries_; }

 private:
  std::vector<Header> entries_;
};

struct HttpRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

// The response head: status and headers, names lower-cased, in arrival order.
struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;
  // The last value of the (lower-case) name, or null.
  const std::string* header(std::string_view lowerName) const;
};

// A transport failure. Each one says whether it happened before any byte of the request was
// sent (name resolution, connection and TLS set-up), which decides whether a request that is not
// idempotent may be repeated elsewhere.
class HttpException : public std::runtime_error {
 public:
  HttpException(const std::string& text, bool preSend)
      : std::runtime_error(text), preSend_(preSend) {}
  bool preSend() const { return preSend_; }

 private:
  bool preSend_;
};

// Resolution, refused or reset connections, send/receive errors and connect time-outs.
class SocketException : public HttpException {
 public:
  SocketException(const std::string& message, bool preSend)
      : HttpException("SocketException: " + message, preSend) {}
};

// Any certificate or TLS failure.
class TlsHandshakeException : public HttpException {
 public:
  TlsHandshakeException(const std::string& message, bool preSend)
      : HttpException("TlsHandshakeException: " + message, preSend) {}
};

// Nothing received, a malformed reply, or the connection closed before the end.
class HttpProtocolException : public HttpException {
 public:
  HttpProtocolException(const std::string& message, bool preSend)
      : HttpException("HttpProtocolException: " + message, preSend) {}
};

// A transfer failure that is none of the above (neither retried nor repeated elsewhere).
class HttpTransferException : public HttpException {
 public:
  HttpTransferException(const std::string& message, bool preSend)
      : HttpException("HttpTransferException: " + message, preSend) {}
};

// The caller cancelled the exchange.
class HttpCancelledException : public HttpException {
 public:
  explicit HttpCancelledException(bool preSend)
      : HttpException("HttpCancelledException: request cancelled", preSend) {}
};

// Marks an error that is not an HttpException (a refusal by a closed client, a validation
// failure, a deadline) as raised before anything was sent: the type keeps its own catch clauses
// and carries the mark with it wherever the error object goes.
class PreSendMark {
 public:
  virtual ~PreSendMark() = default;
};
template <typename E>
class PreSendError final : public E, public PreSendMark {
 public:
  using E::E;
  explicit PreSendError(const E& e) : E(e) {}
};

// Whether the error was raised before any byte of the request left the client.
bool isPreSendFailure(const std::exception_ptr& error);

// One request in flight. head() completes when the status line and headers have arrived;
// body() then delivers the body in chunks as they come and ends, or fails with the transfer's
// error. cancel() aborts the transfer at any point and drops its connection; a pending head
// fails with HttpCancelledException, a listened body gets no further events.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual base::async::Future<ResponseHead> head() = 0;
  // Single-subscriber: listen once.
  virtual base::async::Stream<std::string> body() = 0;
  virtual void cancel() = 0;
  // Back-pressure for a consumer slower than the network: while paused the transfer reads
  // nothing more from its connection (the peer waits on a full window), so the body does not
  // pile up in memory; chunks already in the stream still arrive. Called on the client's loop;
  // on a finished exchange they do nothing.
  virtual void pauseBody() = 0;
  virtual void resumeBody() = 0;
  // Whether the request began to go out (connection and TLS were up).
  virtual bool requestStarted() const = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds connectTimeout{10000};
  // Empty: connect directly; proxy settings of the environment are never read.
  std::string proxy;
  // A CA bundle used instead of the system's roots, or empty.
  std::string caFile;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void setConnectTimeout(std::chrono::milliseconds timeout) = 0;
  // "" connects directly; otherwise the one proxy URL every request goes through.
  virtual void setProxy(std::string proxy) = 0;
  // Starts the request at once. A closed client refuses it: head() fails with a StateError
  // marked as raised before sending.
  virtual std::shared_ptr<HttpExchange> send(HttpRequest request) = 0;
  // Refuses new requests. Without force, requests under way finish and idle connections are
  // dropped; with force, every request under way is aborted too.
  virtual void close(bool force) = 0;
  virtual bool isClosed() const = 0;
};

}  // namespace base::net::http
