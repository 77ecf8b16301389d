/*
 * Asks an https echo service for the caller's public address and returns it as canonical text.
 * probeEgress drives the steps in order: build the address with a nonce, send, wait for the head,
 * check it, read the body within bounds, then evaluate it. The echoed nonce ties the answer to
 * this request, and the age header is checked for signs of a cached reply. Errors in these steps
 * are held until the client has been closed, then rethrown. EgressProbeRules carries what differs
 * between the two runners.
 */
#include "client/src/features/vpn/application/release_smoke_probe.h"

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/async/event_loop.h"
#include "base/json/json.h"
#include "base/net/ip.h"
#include "base/text/text.h"

namespace clientcore::vpn::smoke {

using base::async::Completer;
using base::async::EventLoop;
using base::async::FormatException;
using base::async::Future;
using base::async::StateError;
namespace http = base::net::http;

namespace {

constexpr std::chrono::seconds kConnectTimeout{8};
constexpr std::chrono::seconds kHeadTimeout{10};
// Limits the pause between chunks, not the whole transfer; the total is held down by the size
// bound instead.
constexpr std::chrono::seconds kBodyIdleTimeout{10};

// Collects the body up to the bound; more than the bound, or a pause of more than the idle limit,
// fails and cancels the exchange.
Future<std::string> readBoundedBody(std::shared_ptr<http::HttpExchange> exchange) {
  // Shared by the callbacks, because they run after readBoundedBody has returned its future.
  struct State {
    Completer<std::string> done;
    std::string body;
    base::async::TimerId idle{};
    std::optional<base::async::Subscription<std::string>> subscription;
  };
  auto state = std::make_shared<State>();
  EventLoop& loop = EventLoop::current();
  // The single way to complete the future. The first call wins and later ones return at once, so a
  // timeout, an oversized body and a normal end cannot complete it twice.
  auto finish = [state, exchange, &loop](std::exception_ptr error) {
    if (state->done.isCompleted()) return;
    loop.cancel(state->idle);
    if (error) {
      exchange->cancel();
      state->done.completeError(error);
    } else {
      state->done.complete(state->body);
    }
    // Still empty if finish runs before listen has returned, hence the test.
    if (state->subscription) state->subscription->cancel();
  };
  auto arm = [state, finish, &loop] {
    // Without this cancel an earlier timer would keep running and fail a body that is still
    // arriving.
    loop.cancel(state->idle);
    state->idle = loop.postAfter(kBodyIdleTimeout, [finish] {
      finish(std::make_exception_ptr(
          base::async::TimeoutException("probe body stalled", kBodyIdleTimeout)));
    });
  };
  // Armed before listening, so a body whose first chunk never comes also times out.
  arm();
  state->subscription = exchange->body().listen(
      [state, finish, arm](const std::string& chunk) {
        if (state->done.isCompleted()) return;
        // Tested before appending, so the stored body never exceeds the limit; a body of exactly
        // the limit is accepted.
        if (state->body.size() + chunk.size() > kProbeBodyLimit) {
          finish(std::make_exception_ptr(StateError("probe_response_too_large")));
          return;
        }
        state->body += chunk;
        arm();
      },
      [finish](std::exception_ptr error) { finish(error); }, [finish] { finish(nullptr); });
  return state->done.future();
}

std::string evaluateBody(const std::string& bytes, const std::string& nonce,
                         const EgressProbeRules& rules) {
  // Invalid UTF-8 becomes empty text, which the next line tells apart from a body that really was
  // empty. The empty one goes on to the parser.
  std::string text = base::text::validUtf8(bytes) ? bytes : std::string();
  if (text.empty() && !bytes.empty()) throw FormatException("probe body is not UTF-8");
  auto parsed = base::json::parse(base::text::trimSpace(text));
  if (!parsed.ok()) {
    if (rules.namedJsonError) throw FormatException("https_probe_json_invalid");
    throw FormatException(parsed.error().message());
  }
  const base::json::Json& doc = parsed.value();
  const base::json::Json* args = doc.is_object() && doc.contains("args") ? &doc["args"] : nullptr;
  const base::json::Json* echoed =
      args != nullptr && args->is_object() && args->contains(rules.queryParameter)
          ? &(*args)[rules.queryParameter]
          : nullptr;
  // An empty nonce is refused outright, since a blank echo would match it. A non-object document
  // also ends here, so the lookup of origin below works on an object.
  if (nonce.empty() || echoed == nullptr || !echoed->is_string() ||
      echoed->get<std::string>() != nonce) {
    throw FormatException("https_nonce_echo_missing_or_mismatched");
  }
  auto origin = doc.find("origin");
  if (origin == doc.end() || !origin->is_string()) {
    throw FormatException("https_probe_origin_missing");
  }
  auto ip = base::net::IpAddress::parse(base::text::trimSpace(origin->get<std::string>()));
  if (!ip.ok()) throw FormatException("https_probe_origin_missing");
  return ip.value().toString();
}

void checkHead(const http::ResponseHead& head, const EgressProbeRules& rules) {
  // The layer verifies every certificate and the address is https, so a 200 came over a
  // verified TLS connection.
  if (head.status != 200) throw StateError("verified_https_200_required");
  const std::string* age = head.header("age");
  // A missing age header counts as 0, while one that does not parse is refused like a cached
  // reply.
  auto parsedAge = base::text::parseDecimal(age != nullptr ? base::text::trimSpace(*age) : "0");
  if (!parsedAge || (rules.ageMustBeZero ? *parsedAge != 0 : *parsedAge > 0)) {
    throw StateError("cached_probe_response");
  }
}

}  // namespace

EgressProbeRules EgressProbeRules::awg() {
  return {.queryParameter = "vantorell_awg_probe", .ageMustBeZero = false, .namedJsonError = false};
}

EgressProbeRules EgressProbeRules::stable() {
  return {
      .queryParameter = "vantorell_stable_probe", .ageMustBeZero = true, .namedJsonError = true};
}

// A count of 1800 and a random value of 7 give "1800-7", which needs no escaping in a query.
std::string makeProbeNonce(tunnel::UtcTime now, uint32_t random) {
  return std::to_string(now.time_since_epoch().count()) + "-" + std::to_string(random);
}

std::string withQueryParameter(std::string_view url, std::string_view name,
                               std::string_view value) {
  size_t q = url.find('?');
  std::string out(url.substr(0, q));
  std::string query;
  if (q != std::string_view::npos) {
    std::string_view rest = url.substr(q + 1);
    size_t start = 0;
    while (start <= rest.size()) {
      size_t amp = rest.find('&', start);
      if (amp == std::string_view::npos) amp = rest.size();
      std::string_view pair = rest.substr(start, amp - start);
      // Without an equals sign the whole pair is the key, so a bare "n" is removed too.
      std::string_view key = pair.substr(0, pair.find('='));
      if (!pair.empty() && key != name) {
        if (!query.empty()) query += '&';
        query += pair;
      }
      start = amp + 1;
    }
  }
  if (!query.empty()) query += '&';
  query += std::string(name) + "=" + std::string(value);
  return out + "?" + query;
}

// The address, nonce and rules are taken by value so that they live in the coroutine across its
// suspensions.
Future<std::string> probeEgress(const HttpClientFactory& factory, std::string probeUrl,
                                std::string nonce, EgressProbeRules rules) {
  std::shared_ptr<http::HttpClient> client = factory();
  client->setConnectTimeout(kConnectTimeout);
  std::exception_ptr failure;
  std::string egress;
  try {
    http::HttpRequest request;
    request.method = "GET";
    request.url = withQueryParameter(probeUrl, rules.queryParameter, nonce);
    request.headers.set("cache-control", "no-cache, no-store");
    request.headers.set("accept", "application/json");
    std::shared_ptr<http::HttpExchange> exchange = client->send(std::move(request));
    Future<http::ResponseHead> heading = base::async::timeout(exchange->head(), kHeadTimeout);
    http::ResponseHead head = co_await heading;
    try {
      checkHead(head, rules);
    } catch (...) {
      // A refused head leaves the body unread, so the exchange is cancelled before the error
      // travels on.
      exchange->cancel();
      throw;
    }
    Future<std::string> reading = readBoundedBody(exchange);
    std::string body = co_await reading;
    egress = evaluateBody(body, nonce, rules);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and failure alike, which is why the error is stored above and rethrown only
  // afterwards.
  client->close(true);
  if (failure) std::rethrow_exception(failure);
  co_return egress;
}

}  // namespace clientcore::vpn::smoke
