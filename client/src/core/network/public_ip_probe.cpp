/*
 * Sends a set of echo requests in parallel, round after round, until one answer yields an IP
 * address. runParallelIpProbe drives the rounds and the pauses, _runProbeAttemptRound starts the
 * requests of one round together and settles on the first address, and _runSingleIpProbe fetches
 * one body and hands it to parseExternalIpProbeResponse. Failures travel upwards as error text
 * inside the result structs, not as exceptions. The requests of a round share one RoundState,
 * which their completion callbacks keep alive.
 */
#include "client/src/core/network/public_ip_probe.h"

#include <limits>
#include <memory>

#include "base/async/call_as_future.h"
#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/json/tokens.h"
#include "base/net/ip.h"
#include "base/text/text.h"
#include "client/src/core/network/one_shot_fetch.h"
#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::network {

using base::async::Completer;
using base::async::EventLoop;
using base::async::Future;

namespace {

// The domestic IP-echo portal's page: the IPv4 element's text after its data-title attribute,
// matched as data-title="ipv4"[\s\S]*?<div class="general-info__parameter-value">([^<]+)</div>
// without regard to case. (Our regex engine has no [\s\S], so the lazy run is walked by hand.)
std::optional<std::string> _yandexInternetIpv4Value(std::string_view body) {
  static constexpr std::string_view kAttribute = "data-title=\"ipv4\"";
  static constexpr std::string_view kOpen = "<div class=\"general-info__parameter-value\">";
  static constexpr std::string_view kClose = "</div>";
  // Offsets found in the lowered copy are used to cut the value out of body, so the lowering has
  // to keep every byte in its place.
  const std::string lower = runtime::lowerAscii(body);
  size_t at = lower.find(kAttribute);
  if (at == std::string::npos) return std::nullopt;
  for (at = lower.find(kOpen, at + kAttribute.size()); at != std::string::npos;
       at = lower.find(kOpen, at + 1)) {
    size_t valueStart = at + kOpen.size();
    size_t valueEnd = lower.find('<', valueStart);
    // Without a further '<' no later opening tag can exist either, so the search ends here.
    if (valueEnd == std::string::npos) return std::nullopt;
    // The value must be non-empty and end directly at the closing tag. An empty element, or one
    // whose text is followed by another tag, is passed over and the next opening is tried.
    if (valueEnd > valueStart && lower.compare(valueEnd, kClose.size(), kClose) == 0) {
      return std::string(body.substr(valueStart, valueEnd - valueStart));
    }
  }
  return std::nullopt;
}

// The name of a failure's kind, as the error text carries it.
std::string failureName(std::exception_ptr error) {
  // An exception_ptr can only be inspected by rethrowing it. The first matching handler wins, so a
  // derived type has to stand before its base.
  try {
    std::rethrow_exception(error);
  } catch (const base::async::TimeoutException&) {
    return "TimeoutException";
  } catch (const base::net::http::SocketException&) {
    return "SocketException";
  } catch (const base::net::http::TlsHandshakeException&) {
    return "TlsHandshakeException";
  } catch (const base::net::http::HttpProtocolException&) {
    return "HttpProtocolException";
  } catch (const base::async::FormatException&) {
    return "FormatException";
  } catch (const base::net::http::HttpException&) {
    return "HttpException";
  } catch (...) {
  }
  return "Exception";
}

}  // namespace

// Trimming comes before the check, so blanks around an address are accepted and the returned text
// is free of them.
std::optional<std::string> normalizeExternalIpProof(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string trimmed(runtime::trimUnicode(*text));
  if (!base::net::isIpLiteral(trimmed)) return std::nullopt;
  return trimmed;
}

// The forms are tried in a fixed order: the whole text as JSON, then line by line, then the portal
// page. An earlier form that applies is final even when its value is no address.
std::optional<std::string> parseExternalIpProbeResponse(std::string_view body) {
  std::string_view trimmed = runtime::trimUnicode(body);
  if (trimmed.empty()) return std::nullopt;

  if (auto value = base::json::readValue(trimmed)) {
    if (value->isObject()) {
      const base::json::Value* ip = value->member("ip");
      // A string "ip" member decides the result: with "unknown" there the answer is none and no
      // later form is tried. JSON without such a member, or a bare number, falls through to the
      // line scan.
      if (ip != nullptr && ip->isString()) return normalizeExternalIpProof(ip->text);
    } else if (value->isString()) {
      return normalizeExternalIpProof(value->text);
    }
  }

  size_t start = 0;
  // The last line has no newline, so end becomes the size and start moves to size + 1, which ends
  // the loop. For "hello", a newline and a 12-character address the lines start at 0 and 6, and
  // start ends at 19.
  while (start <= trimmed.size()) {
    size_t end = trimmed.find('\n', start);
    if (end == std::string_view::npos) end = trimmed.size();
    std::string_view line = runtime::trimUnicode(trimmed.substr(start, end - start));
    // The first "ip=" line ends the search, so "ip=nope" gives none even if the next line is a
    // bare address.
    if (line.starts_with("ip=")) return normalizeExternalIpProof(line.substr(3));
    if (base::net::isIpLiteral(line)) return std::string(line);
    start = end + 1;
  }

  if (auto captured = _yandexInternetIpv4Value(trimmed)) {
    return normalizeExternalIpProof(*captured);
  }
  return normalizeExternalIpProof(trimmed);
}

Future<IpProbeAttemptResult> PublicIpProbe::_runSingleIpProbe(IpProbeRequest request) const {
  // Everything that needs this object happens before the first suspension.
  Future<FetchedBody> fetched = base::async::callAsFuture([&] {
    auto client = VantorellTunnelHttpProxy::create(clientFactory, kStepTimeout);
    if (request.viaLocalProxy) client->setProxy(localProxy);
    auto fetch = std::make_shared<WholeBodyFetch>(
        EventLoop::current(), client, kStepTimeout, std::numeric_limits<size_t>::max(),
        [](int status) { return status >= 200 && status <= 299; });
    return fetch->start(base::net::http::HttpRequest{"GET", request.url, {}, std::nullopt},
                        kStepTimeout);
  });
  // The lambda captures nothing and takes its data as parameters, which are kept in the
  // coroutine's frame. Captures would live in the temporary closure, which is gone once this
  // statement ends while the coroutine may still be suspended.
  return [](IpProbeRequest request, Future<FetchedBody> fetched) -> Future<IpProbeAttemptResult> {
    IpProbeAttemptResult result{request, std::nullopt, std::nullopt};
    try {
      FetchedBody answer = co_await fetched;
      // The body of such an answer is not parsed, so an address inside a 404 page does not count;
      // the error is "status_404".
      if (answer.status < 200 || answer.status > 299) {
        result.error = "status_" + std::to_string(answer.status);
        co_return result;
      }
      if (!base::text::validUtf8(answer.body)) {
        // Caught just below, so it comes out as "probe_error_FormatException".
        throw base::async::FormatException("answer is not UTF-8");
      }
      result.ip = parseExternalIpProbeResponse(answer.body);
      if (!result.ip) result.error = "ip_parse_failed";
    } catch (...) {
      // A failed fetch surfaces at the co_await and ends up here, so the future completes with a
      // value. The round's callback relies on this when it reads value().
      result.error = "probe_error_" + failureName(std::current_exception());
    }
    co_return result;
  }(std::move(request), fetched);
}

Future<IpProbeAttemptRound> PublicIpProbe::_runProbeAttemptRound(
    std::vector<IpProbeRequest> requests) const {
  // With no requests no callback would ever run, and the round's future would stay open.
  if (requests.empty()) {
    return Future<IpProbeAttemptRound>::ready(
        IpProbeAttemptRound{0, std::nullopt, "no_probe_urls"});
  }
  struct RoundState {
    Completer<IpProbeAttemptRound> done;
    int attempted = 0;
    size_t remaining = 0;
    std::vector<std::string> errors;
  };
  auto state = std::make_shared<RoundState>();
  // Both counts are set before the first request starts, so they hold even if a callback runs
  // early. attempted counts the requests started, not those finished.
  state->attempted = static_cast<int>(requests.size());
  state->remaining = requests.size();
  for (IpProbeRequest& request : requests) {
    Future<IpProbeAttemptResult> single = _runSingleIpProbe(std::move(request));
    single.onComplete([state, single] {
      const IpProbeAttemptResult& r = single.value();
      --state->remaining;
      // Once an address has won, later results are dropped; their requests are not cancelled here.
      if (state->done.isCompleted()) return;
      if (r.ip) {
        state->done.complete(IpProbeAttemptRound{state->attempted, r, std::nullopt});
        return;
      }
      if (r.error) state->errors.push_back(*r.error);
      if (state->remaining == 0) {
        // Errors are stored in order of completion, so the round reports the request that finished
        // last, not the last one in the list.
        std::string error = state->errors.empty() ? "probe_failed" : state->errors.back();
        state->done.complete(IpProbeAttemptRound{state->attempted, std::nullopt, error});
      }
    });
  }
  return state->done.future();
}

Future<IpProbeOutcome> PublicIpProbe::runParallelIpProbe(
    std::vector<IpProbeRequest> requests) const {
  if (requests.empty()) {
    return Future<IpProbeOutcome>::ready(
        IpProbeOutcome{false, 0, {}, std::nullopt, std::nullopt, "no_probe_urls"});
  }
  // Copies: a round runs on after the caller's probe object may be gone.
  return [](PublicIpProbe probe, std::vector<IpProbeRequest> requests) -> Future<IpProbeOutcome> {
    EventLoop& loop = EventLoop::current();
    // Taken once before the first round, so elapsed includes the pauses.
    const auto started = loop.now();
    int attempts = 0;
    std::optional<std::string> error;
    for (int round = 1; round <= kMaxRounds; ++round) {
      // Each round gets its own copy of the list, because _runProbeAttemptRound moves the requests
      // out of its argument.
      Future<IpProbeAttemptRound> running = probe._runProbeAttemptRound(requests);
      IpProbeAttemptRound r = co_await running;
      attempts += r.attempted;
      if (r.result) {
        co_return IpProbeOutcome{
            true,        attempts, loop.now() - started, r.result->ip, r.result->request.url,
            std::nullopt};
      }
      if (r.error) error = r.error;
      // No pause follows the last round. Five rounds that each time out after 6 s have four pauses
      // of 2 s between them, 38 s in all.
      if (round < kMaxRounds) {
        Future<void> pause = base::async::delayed(kRoundPause);
        co_await pause;
      }
    }
    co_return IpProbeOutcome{false,        attempts,     loop.now() - started,
                             std::nullopt, std::nullopt, error.value_or("probe_failed")};
  }(*this, std::move(requests));
}

}  // namespace clientcore::network
