/*
 * Sends control-plane requests over HTTP from coroutines on one event loop and turns the answers
 * into JSON objects or exceptions. _sendJson makes up to three attempts on the base URL; each runs
 * in _sendJsonOnce, which opens the request, waits for the head under one deadline and reads the
 * body under another. A failed attempt may go to the alternate origins before the back-off.
 * Failures raised before sending carry a pre-send mark, which decides whether a request with a
 * rotating credential may be repeated elsewhere. The last part joins build settings and the
 * watched environment into a config, from which the provider builds a client that it closes on
 * disposal.
 */
#include "client/src/core/network/control_plane_client.h"

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/async/glib_event_loop.h"
#include "base/net/http/curl_http_client.h"
#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"

namespace clientcore::network {

using base::async::Completer;
using base::async::FormatException;
using base::async::Future;
using base::json::Json;
namespace http = base::net::http;

namespace {

// Compares without regard to ASCII case after dropping outer spaces and tabs, so " Prod\t" counts
// as production while "production" fails on its length. It is constexpr because the static_asserts
// below evaluate it during compilation.
constexpr bool isProdFlavor(std::string_view flavor) {
  while (!flavor.empty() && (flavor.front() == ' ' || flavor.front() == '\t'))
    flavor.remove_prefix(1);
  while (!flavor.empty() && (flavor.back() == ' ' || flavor.back() == '\t'))
    flavor.remove_suffix(1);
  if (flavor.size() != 4) return false;
  const char* want = "prod";
  for (size_t i = 0; i < 4; ++i) {
    char c = flavor[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// A release binary holds no test-login secret and no test CA, whatever reaches the compiler.
static_assert(!isProdFlavor(build_settings::kFlavor) ||
                  std::string_view(build_settings::kTestLoginSecret).empty(),
              "a production build must not carry a test-login secret");
static_assert(!isProdFlavor(build_settings::kFlavor) ||
                  std::string_view(build_settings::kTestCaFile).empty(),
              "a production build must not carry a test CA file");
// The rest of the code takes the secret from this constant, which is empty for a production
// flavor, rather than from build_settings directly.
constexpr std::string_view kCompiledTestLoginSecret =
    isProdFlavor(build_settings::kFlavor) ? std::string_view() : build_settings::kTestLoginSecret;

std::string lowerTrimmed(std::string_view s) {
  return base::text::asciiLower(base::text::trimSpace(s));
}

// Changes only the bytes a to z, so the result does not depend on the locale and other bytes pass
// through as they are; " us " becomes "US".
std::string upperTrimmed(std::string_view s) {
  std::string out(base::text::trimSpace(s));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// The parameter is moved into config_ first, so every later initializer must read config_ and not
// config. The alternates are normalized against _baseUri, which therefore has to be initialized
// before them.
HttpControlPlaneClient::HttpControlPlaneClient(ControlPlaneClientConfig config)
    : config_(std::move(config)),
      loop_(config_.loop != nullptr ? config_.loop : &base::async::EventLoop::current()),
      _runtimeCapabilities(config_.runtimeCapabilities),
      _baseUri(_normalizeControlPlaneBaseUri(config_.baseUrl)),
      _alternateBaseUris(_normalizeControlPlaneAlternateBaseUris(
          _baseUri, config_.alternateBaseUrls, config_.serviceDomain)),
      _testLoginAuth(base::text::trimSpace(config_.testLoginAuth)),
      _platform(lowerTrimmed(config_.platform)),
      _channel(lowerTrimmed(config_.channel)),
      _territory(upperTrimmed(config_.territory)) {
  // Checked after the URLs have been normalized, so a config with both a bad URL and no factory
  // reports the URL error.
  if (!config_.httpClientFactory) throw base::async::StateError("no HTTP client factory");
  _httpClient = VantorellTunnelHttpProxy::configure(config_.httpClientFactory());
  _httpClient->setConnectTimeout(config_.connectTimeout);
}

void HttpControlPlaneClient::log(const std::string& line) const {
  platform::diagLogTo(config_.log, line);
}

int64_t HttpControlPlaneClient::elapsedMs(base::async::TimePoint start) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(loop_->now() - start).count();
}

// Leaves the auxiliary clients in their set, so a call still holding one can hand it to
// releaseAuxiliaryClient afterwards as usual.
void HttpControlPlaneClient::close() {
  _closed = true;
  _httpClient->close(false);
  for (const auto& client : _auxiliaryClients) client->close(false);
}

// The set keeps its own reference, so the client lives until releaseAuxiliaryClient removes it,
// even if the caller drops its pointer. Each successful create therefore needs one release, on the
// failure path too.
std::shared_ptr<http::HttpClient> HttpControlPlaneClient::createAuxiliaryClient(
    std::chrono::milliseconds connectTimeout) {
  auto client = VantorellTunnelHttpProxy::create(config_.httpClientFactory, connectTimeout);
  _auxiliaryClients.insert(client);
  return client;
}

void HttpControlPlaneClient::releaseAuxiliaryClient(
    const std::shared_ptr<http::HttpClient>& client) {
  client->close(true);
  _auxiliaryClients.erase(client);
}

// Builds the request but sends nothing. Failures are thrown directly, and _sendJsonOnce marks them
// as pre-send. A null requestClient selects the shared client.
OpenedControlPlaneRequest HttpControlPlaneClient::_openRequest(
    const ControlPlaneBaseUri& base, const std::optional<std::string>& bearerToken,
    std::string_view method, std::string_view path, const std::optional<HeaderMap>& headers,
    const std::optional<QueryParameters>& query, std::shared_ptr<http::HttpClient> requestClient) {
  std::string url = _resolveControlPlaneUri(base, path, query);
  auto client = requestClient ? requestClient : _httpClient;
  // The comparison is case-sensitive and the list is closed: "get" or "PATCH" ends in
  // UnsupportedOperationError.
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    throw base::async::UnsupportedOperationError("Unsupported method: " + std::string(method));
  }
  // Opening is where a closed client refuses, before any header is looked at.
  if (client->isClosed()) {
    throw http::PreSendError<base::async::StateError>("HTTP client is closed");
  }
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.headers.set("accept", "application/json");
  request.headers.set("cache-control", "no-store");
  if (bearerToken) {
    request.headers.set("authorization", "Bearer " + _validatedBearerToken(*bearerToken));
  }
  // Extra headers are applied after accept, cache-control and authorization, so the order matters
  // when a caller passes one of those names.
  for (auto& [name, value] : _validatedExtraHeaders(headers)) {
    request.headers.set(std::move(name), std::move(value));
  }
  return OpenedControlPlaneRequest{std::move(client), std::move(request)};
}

// Races the response head against headTimeout. Both callbacks share the completer and the first to
// complete it wins; the other sees isCompleted and returns.
Future<http::ResponseHead> HttpControlPlaneClient::headWithin(
    std::shared_ptr<http::HttpExchange> exchange) {
  Completer<http::ResponseHead> out;
  auto limit = config_.headTimeout;
  base::async::TimerId timer = loop_->postAfter(limit, [out, exchange, limit]() mutable {
    if (out.isCompleted()) return;
    // A timeout before the request has started gets the pre-send type, so failover may still
    // repeat a rotating-credential call. Once the request has started, the service may have acted
    // on it, and the plain timeout type says so.
    std::exception_ptr error =
        exchange->requestStarted()
            ? std::make_exception_ptr(base::async::TimeoutException("No response head", limit))
            : std::make_exception_ptr(
                  http::PreSendError<base::async::TimeoutException>("No response head", limit));
    // The error is set before cancelling, so that a head failure caused by the cancel finds the
    // completer finished and cannot replace the timeout.
    out.completeError(error);
    exchange->cancel();
  });
  auto head = exchange->head();
  base::async::EventLoop* loop = loop_;
  head.onComplete([out, head, timer, loop]() mutable {
    if (out.isCompleted()) return;
    loop->cancel(timer);
    out.completeFrom(head);
  });
  return out.future();
}

// Collects the body in a shared Reading that the timer and the three stream callbacks all hold.
// Whichever of them ends the reading goes through settle, so the future completes once.
Future<std::string> HttpControlPlaneClient::_readUtf8ResponseBody(
    std::shared_ptr<http::HttpExchange> exchange) {
  struct Reading {
    Completer<std::string> out;
    std::string bytes;
    std::optional<base::async::Subscription<std::string>> subscription;
    base::async::TimerId timer = 0;
    base::async::EventLoop* loop = nullptr;
    std::shared_ptr<http::HttpExchange> exchange;

    // Ends the reading once; any failure also stops the transfer.
    void settle(std::exception_ptr error) {
      if (out.isCompleted()) return;
      loop->cancel(timer);
      // The callbacks hold the Reading while the Reading holds the subscription. Moving it to a
      // local breaks that cycle and ends the subscription when settle returns.
      auto sub = std::move(subscription);
      subscription.reset();
      if (error) {
        exchange->cancel();
        out.completeError(error);
        return;
      }
      // Checked on the whole text and not per chunk, because a multi-byte character may be split
      // between two chunks. By now the stream has ended, so there is no transfer left to cancel.
      if (!base::text::validUtf8(bytes)) {
        out.completeError(
            std::make_exception_ptr(FormatException("Control-plane response is not valid UTF-8")));
        return;
      }
      out.complete(std::move(bytes));
    }
  };
  auto st = std::make_shared<Reading>();
  st->loop = loop_;
  st->exchange = exchange;
  auto limit = config_.bodyTimeout;
  // One deadline for the whole body: arriving chunks do not restart it, so a slow trickle still
  // ends in a timeout.
  st->timer = loop_->postAfter(limit, [st, limit] {
    st->settle(std::make_exception_ptr(base::async::TimeoutException("No complete body", limit)));
  });
  st->subscription.emplace(exchange->body().listen(
      [st](const std::string& chunk) {
        // Chunks that still arrive after a timeout or an oversize failure are dropped, so the
        // buffer stops growing.
        if (st->out.isCompleted()) return;
        st->bytes += chunk;
        if (st->bytes.size() > kControlPlaneResponseCap) {
          st->settle(std::make_exception_ptr(ControlPlaneResponseTooLargeException()));
        }
      },
      [st](std::exception_ptr error) { st->settle(error); }, [st] { st->settle(nullptr); }));
  return st->out.future();
}

Future<HttpJsonResponse> HttpControlPlaneClient::_sendJsonOnce(ControlPlaneBaseUri base,
                                                               std::string method, std::string path,
                                                               SendJsonOptions options) {
  // Keeps the client alive while the coroutine is suspended; config_ and loop_ are used again
  // after the first co_await.
  auto self = shared_from_this();
  std::exception_ptr openError;
  OpenedControlPlaneRequest opened;
  try {
    opened = _openRequest(base, options.bearerToken, method, path, options.headers,
                          options.queryParameters, options.requestClient);
  } catch (...) {
    openError = _markPreSend(std::current_exception());
  }
  if (openError) std::rethrow_exception(openError);
  if (options.body) {
    // Set after the extra headers, and only when there is a body, so a JSON body goes out with
    // this content type.
    opened.request.headers.set("content-type", "application/json; charset=utf-8");
    opened.request.body = base::json::writeCompact(*options.body);
  }
  auto exchange = opened.client->send(std::move(opened.request));
  Future<http::ResponseHead> headFuture = headWithin(exchange);
  http::ResponseHead head = co_await headFuture;
  Future<std::string> bodyFuture = _readUtf8ResponseBody(exchange);
  std::string text = co_await bodyFuture;
  // The status is judged before any parsing, so an HTML error page with status 502 becomes a
  // ControlPlaneException carrying its text and not a JSON format error.
  if (!options.allowStatuses.contains(head.status)) {
    throw ControlPlaneException(head.status, std::move(text));
  }
  HttpJsonResponse response;
  response.statusCode = head.status;
  response.headers = head.headers;
  // An accepted answer without a body, such as an allowed 204, returns with json still an empty
  // object.
  if (text.empty()) co_return response;
  Json decoded = _decodeJson(text);
  // Arrays, strings and numbers are refused even when they are valid JSON; readers can rely on an
  // object.
  if (!decoded.is_object()) throw FormatException("Control-plane response must be a JSON object");
  response.json = _readObjectMap(decoded, "control-plane response");
  response.bodyText = std::move(text);
  co_return response;
}

// Tries each alternate once, in list order, and returns the first accepted answer. An empty result
// means that no alternate gave one and that the caller may go on with its own retry; an exception
// means the whole call ends.
Future<std::optional<HttpJsonResponse>> HttpControlPlaneClient::_trySendJsonWithAlternateOrigins(
    std::string method, std::string path, SendJsonOptions options) {
  auto self = shared_from_this();
  auto alternates = _alternateBaseUris;
  for (const auto& alternate : alternates) {
    std::exception_ptr error;
    try {
      Future<HttpJsonResponse> attempt = _sendJsonOnce(alternate, method, path, options);
      HttpJsonResponse response = co_await attempt;
      co_return response;
    } catch (...) {
      error = std::current_exception();
    }
    if (!_isFailoverEligibleError(error)) std::rethrow_exception(error);
    // A rotating credential may already be used up once the request has left, and sending it again
    // could present a spent one. Only a pre-send failure lets the loop move on.
    if (_isRotatingCredentialPath(path) && !http::isPreSendFailure(error)) {
      std::rethrow_exception(error);
    }
    log("controlPlane._sendJson: " + method + " " + path + " alternate origin " +
        alternate.origin() + " transport failed " + _errorTypeName(error));
  }
  co_return std::nullopt;
}

Future<HttpJsonResponse> HttpControlPlaneClient::_sendJson(std::string method, std::string path,
                                                           SendJsonOptions options) {
  auto self = shared_from_this();
  const std::string prefix = "controlPlane._sendJson: " + method + " " + path;
  // i counts from zero while the log shows i + 1. With retries on and failover allowed each time,
  // two alternates make at most 3 × (1 + 2) = 9 requests for one call.
  for (int i = 0;; ++i) {
    auto start = loop_->now();
    std::exception_ptr error;
    try {
      Future<HttpJsonResponse> attempt = _sendJsonOnce(_baseUri, method, path, options);
      HttpJsonResponse response = co_await attempt;
      log(prefix + " ok status=" + std::to_string(response.statusCode) +
          " attempt=" + std::to_string(i + 1) + " elapsed_ms=" + std::to_string(elapsedMs(start)));
      co_return response;
    } catch (...) {
      // The error is carried out of the handler because C++ forbids co_await inside a catch block,
      // and both failover and back-off below need it.
      error = std::current_exception();
    }
    bool retryable = false;
    std::optional<int> failedStatus;
    try {
      std::rethrow_exception(error);
    } catch (const ControlPlaneException& e) {
      failedStatus = e.statusCode();
      log(prefix + " failed status=" + std::to_string(e.statusCode()) +
          " code=" + e.apiErrorCode().value_or("unknown") + " attempt=" + std::to_string(i + 1) +
          " elapsed_ms=" + std::to_string(elapsedMs(start)));
      // Only 5xx answers are repeated: a 503 on attempts 1 and 2 is retried, on attempt 3 it is
      // final, and a 409 is final at once.
      retryable =
          options.retryTransientFailures && i < 2 && e.statusCode() >= 500 && e.statusCode() <= 599;
    } catch (...) {
      log(prefix + " transport failed " + platform::errorText(error) +
          " attempt=" + std::to_string(i + 1) + " elapsed_ms=" + std::to_string(elapsedMs(start)));
      retryable = options.retryTransientFailures && i < 2 && _isTransientTransportError(error);
    }
    // Failover comes before the back-off and does not depend on retryTransientFailures. An
    // exception from the alternates is not caught here, so it replaces the original error and
    // stops further attempts.
    if (_canFailOverToAlternateOrigin(!_alternateBaseUris.empty(), options.body, error,
                                      options.headers, method, path)) {
      Future<std::optional<HttpJsonResponse>> viaAlternate =
          _trySendJsonWithAlternateOrigins(method, path, options);
      std::optional<HttpJsonResponse> response = co_await viaAlternate;
      if (response) {
        std::string after =
            failedStatus ? " after status=" + std::to_string(*failedStatus) : std::string();
        // start was taken before the attempt on the base URL, so this elapsed time includes the
        // failed attempt as well as the alternate.
        log(prefix + " ok via alternate origin" + after + " attempt=" + std::to_string(i + 1) +
            " elapsed_ms=" + std::to_string(elapsedMs(start)));
        co_return *response;
      }
    }
    if (!retryable) std::rethrow_exception(error);
    // With the default of 250 ms the pauses are 250 ms after the first attempt and 500 ms after
    // the second.
    Future<void> pause = base::async::delayed(config_.firstBackoff * (1 << i));
    co_await pause;
  }
}

namespace {

// A plain function and not a coroutine lambda: the container pointer is a parameter and so is kept
// in the coroutine frame, where a lambda's capture would go away with the lambda object.
Future<std::optional<std::set<std::string>>> readHostCapabilities(
    base::state::ProviderContainer* container) {
  Future<std::set<std::string>> capabilities =
      base::state::readFuture(*container, tunnel::tunnelRuntimeCapabilitiesProvider);
  std::set<std::string> value = co_await capabilities;
  co_return std::optional<std::set<std::string>>(std::move(value));
}

}  // namespace

// Reads the current event loop, so it has to be called where the client will run. platform and
// channel stay empty here for the provider to fill in.
ControlPlaneClientConfig compiledControlPlaneConfig() {
  ControlPlaneClientConfig config;
  config.baseUrl = build_settings::kApiBaseUrl;
  config.serviceDomain = build_settings::kServiceDomain;
  config.alternateBaseUrls =
      RescueBootstrapLadder::parseAlternateBaseUrls(build_settings::kApiAlternateBaseUrls);
  config.territory = build_settings::kClientTerritory;
  config.clientVersion = build_settings::kAppVersion;
  config.testLoginAuth = std::string(kCompiledTestLoginSecret);
  config.caFile = std::string(base::text::trimSpace(build_settings::kTestCaFile));
  config.loop = &base::async::EventLoop::current();
  // Another kind of loop gives null here, and the error appears only when the factory is called.
  // The config can thus be built on such a loop if its factory is replaced before use.
  auto* glib = dynamic_cast<base::async::GlibEventLoop*>(config.loop);
  std::string caFile = config.caFile;
  config.httpClientFactory = [glib, caFile]() -> std::shared_ptr<http::HttpClient> {
    if (glib == nullptr) throw base::async::StateError("the HTTP client needs the GLib loop");
    http::HttpClientOptions options;
    options.caFile = caFile;
    return std::make_shared<http::CurlHttpClient>(*glib, options);
  };
  return config;
}

const base::state::Provider<std::shared_ptr<ControlPlaneClient>> controlPlaneClientProvider(
    "controlPlaneClientProvider", [](base::state::Ref& ref) -> std::shared_ptr<ControlPlaneClient> {
      platform::AppEnvironment environment = ref.watch(bootstrap::appEnvironmentProvider);
      std::string platformName = ref.watch(clientPlatformProvider);
      ControlPlaneClientConfig config = compiledControlPlaneConfig();
      // The environment replaces only the compiled base URL. The alternates stay those of the
      // build and are normalized against this new base when the client is constructed.
      config.baseUrl = environment.apiBaseUrl();
      config.channel = environment.channel();
      config.platform = platformName;
      base::state::ProviderContainer* container = &ref.container();
      // Read on each call rather than once at construction. The lambda holds a plain pointer, so
      // the container must outlive any use of the client's capability callback.
      config.runtimeCapabilities = [container] { return readHostCapabilities(container); };
      auto client = std::make_shared<HttpControlPlaneClient>(std::move(config));
      // The captured pointer keeps the client alive until disposal has closed it, whoever else has
      // let go of it.
      ref.onDispose([client] { client->close(); });
      return client;
    });

}  // namespace clientcore::network
