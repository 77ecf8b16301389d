/*
 * Probes what the current network lets through: how much of a foreign download arrives, whether a
 * UDP exchange gets an answer, whether names resolve to plausible addresses, and whether TLS
 * handshakes are blocked by server name. run calls the checks, caps each with the same limit and
 * gathers their outcomes in a report that can be written as JSON. The checks reach the network
 * through fields filled in by the constructor, and turn failures into outcomes instead of letting
 * them escape. Their coroutines work on copies, because run may stop waiting for one that is still
 * busy.
 */
#include "client/src/core/network/network_restriction_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/async/call_as_future.h"
#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/async/glib_event_loop.h"
#include "base/async/offload.h"
#include "base/async/stream.h"
#include "base/crypto/crypto.h"
#include "base/net/http/curl_http_client.h"
#include "base/text/text.h"
#include "client/src/core/network/network_probe_endpoints.h"
#include "client/src/core/network/one_shot_fetch.h"
#include "client/src/core/network/probe_socket.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::network {

using base::async::Completer;
using base::async::EventLoop;
using base::async::Future;
using base::async::GlibEventLoop;
using base::async::TimeoutException;
using base::net::http::CurlHttpClient;
using base::net::http::HttpExchange;
using base::net::http::HttpRequest;
using clientcore::runtime::jsonBoolean;
using clientcore::runtime::jsonInteger;
using clientcore::runtime::jsonObject;
using clientcore::runtime::jsonString;
using clientcore::runtime::putMember;
using JsonValue = base::json::Value;
using std::chrono::milliseconds;

// These names end up in the JSON report, so changing one changes what its readers see. The switch
// has no default, which lets a compiler warn when a new enumerator lacks a case; the return after
// it serves a value outside the enumeration.
std::string_view networkCheckOutcomeName(NetworkCheckOutcome outcome) {
  switch (outcome) {
    case NetworkCheckOutcome::ok:
      return "ok";
    case NetworkCheckOutcome::restricted:
      return "restricted";
    case NetworkCheckOutcome::unreachable:
      return "unreachable";
    case NetworkCheckOutcome::inconclusive:
      return "inconclusive";
  }
  return "inconclusive";
}

JsonValue NetworkCheckResult::emptyDetails() { return jsonObject(); }

// Details are merged flat beside the outcome rather than nested, so no detail may itself be named
// "outcome".
JsonValue NetworkCheckResult::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "outcome", jsonString(networkCheckOutcomeName(outcome)));
  for (const auto& m : details.members) putMember(o, m.name, m.value);
  return o;
}

JsonValue NetworkRestrictionReport::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "checked_at", jsonString(base::time::formatIso8601Utc(checkedAt)));
  putMember(o, "tunnel_active", jsonBoolean(tunnelActive));
  putMember(o, "foreign_throttle", foreignThrottle.toJson());
  putMember(o, "udp", udp.toJson());
  putMember(o, "dns", dns.toJson());
  // The key is left out, not written as null, when there is no server-name result.
  if (sniFilter) putMember(o, "sni_filter", sniFilter->toJson());
  return o;
}

namespace {

// The pointers lead into the report itself, so the vector must not outlive r. allOk and
// anyRestricted both go through here, which makes an absent server-name result count neither for
// nor against.
std::vector<const NetworkCheckResult*> presentResults(const NetworkRestrictionReport& r) {
  std::vector<const NetworkCheckResult*> out{&r.foreignThrottle, &r.udp, &r.dns};
  if (r.sniFilter) out.push_back(&*r.sniFilter);
  return out;
}

NetworkCheckResult result(NetworkCheckOutcome outcome,
                          std::vector<std::pair<std::string, JsonValue>> details = {}) {
  NetworkCheckResult r{outcome, NetworkCheckResult::emptyDetails()};
  for (auto& [name, value] : details) putMember(r.details, name, std::move(value));
  return r;
}

std::shared_ptr<CurlHttpClient> curlClient(GlibEventLoop& loop, milliseconds connectTimeout,
                                           const std::string& caFile) {
  return std::make_shared<CurlHttpClient>(
      loop, base::net::http::HttpClientOptions{connectTimeout, "", caFile});
}

// Fetches and the STUN socket need a GLib loop, so another kind of current loop ends here with an
// exception. The checks catch it like other failures: the throttle check then reports unreachable,
// and the UDP check, once its host is resolved, inconclusive.
GlibEventLoop& glibLoop() {
  auto* loop = dynamic_cast<GlibEventLoop*>(&EventLoop::current());
  if (loop == nullptr) {
    throw base::async::UnsupportedOperationError("network probes need the GLib event loop");
  }
  return *loop;
}

template <size_t N>
std::vector<std::string> texts(const std::string_view (&views)[N]) {
  return {std::begin(views), std::end(views)};
}

}  // namespace

bool NetworkRestrictionReport::allOk() const {
  auto results = presentResults(*this);
  return std::all_of(results.begin(), results.end(),
                     [](auto* r) { return r->outcome == NetworkCheckOutcome::ok; });
}

// Not the opposite of allOk: a report with one unreachable check and the others ok gives false for
// both.
bool NetworkRestrictionReport::anyRestricted() const {
  auto results = presentResults(*this);
  return std::any_of(results.begin(), results.end(),
                     [](auto* r) { return r->outcome == NetworkCheckOutcome::restricted; });
}

// Copies the built-in constants into strings the result owns. caFile is not assigned here and
// keeps its default.
NetworkRestrictionEndpoints NetworkRestrictionEndpoints::fromBuild() {
  NetworkRestrictionEndpoints e;
  e.foreignThrottleUri = std::string(probe_endpoints::kForeignThrottleUri);
  e.stunHost = std::string(probe_endpoints::kStunHost);
  e.stunPort = probe_endpoints::kStunPort;
  e.dnsControlDomains = texts(probe_endpoints::kDnsControlDomains);
  e.sniControlTargets = texts(probe_endpoints::kSniControlTargets);
  e.sniPort = probe_endpoints::kSniPort;
  e.dohEndpoints = NetworkRestrictionCheck::defaultDohEndpoints();
  return e;
}

// The list is built on first use and kept for the rest of the program, so the returned reference
// stays valid.
const std::vector<std::string>& NetworkRestrictionCheck::defaultDohEndpoints() {
  static const std::vector<std::string> endpoints = texts(probe_endpoints::kDohEndpoints);
  return endpoints;
}

const base::time::Clock& NetworkRestrictionCheck::systemClock() {
  static const base::time::SystemClock clock;
  return clock;
}

// Two parameters share their names with members and have been moved from once the body runs, so
// the body must not read serverAddress or serverName by plain name. The CA file, the DoH resolvers
// and the SNI port are taken from endpoints here once; the other endpoints are read when their
// check is called.
NetworkRestrictionCheck::NetworkRestrictionCheck(std::string serverName, std::string serverAddress,
                                                 NetworkRestrictionEndpoints endpointsIn,
                                                 const base::time::Clock& clock)
    : serverAddress(std::move(serverAddress)),
      serverName(std::move(serverName)),
      endpoints(std::move(endpointsIn)),
      clock_(clock) {
  // The defaults take copies of what they need, so work that outlives a cut-off check never
  // reaches back into this object.
  std::string caFile = endpoints.caFile;
  readVolume = [caFile](const std::string& url, int64_t target, milliseconds timeout) {
    return _readVolume(url, target, timeout, caFile);
  };
  // These two need no captured state: host, port, domain and the like arrive as arguments, so
  // plain static functions will do.
  exchangeStun = &NetworkRestrictionCheck::_exchangeStun;
  lookupSystem = &NetworkRestrictionCheck::_lookupSystem;
  lookupEncrypted = [caFile, resolvers = endpoints.dohEndpoints](const std::string& domain) {
    return lookupEncryptedWithFallback(domain, resolvers, caFile);
  };
  sniProbe.port = endpoints.sniPort;
  sniProbe.timeout = kSniProbeTimeout;
}

// ---- run ----

Future<NetworkRestrictionReport> NetworkRestrictionCheck::run(bool tunnelActive) const {
  // A check that overruns the limit becomes inconclusive and carries no details, even if it had
  // already learned something. Without this cap a chain of slow lookups or handshakes could hold
  // up the whole report.
  auto limited = [limit = checkTimeout](Future<NetworkCheckResult> f) {
    return base::async::timeout<NetworkCheckResult>(
        f, limit, [] { return result(NetworkCheckOutcome::inconclusive); });
  };
  // The check calls are all made before the first await below, so their waits can overlap instead
  // of adding up.
  Future<NetworkCheckResult> throttle = limited(checkForeignThrottle());
  Future<NetworkCheckResult> udp = limited(checkUdp());
  Future<NetworkCheckResult> dns = limited(checkDns());
  std::optional<Future<NetworkCheckResult>> sni;
  // A server name that is empty or only white space leaves nothing to compare, so the check is
  // skipped and the report has no sni_filter entry.
  if (!runtime::trimUnicode(serverName).empty()) sni = limited(checkSniFilter());

  // Everything comes in as a parameter rather than a capture: the closure is a temporary that is
  // gone after this statement, while parameters live in the coroutine's own frame. The clock is
  // passed by pointer and so must live until the report is finished.
  return [](bool tunnelActive, Future<NetworkCheckResult> throttle, Future<NetworkCheckResult> udp,
            Future<NetworkCheckResult> dns, std::optional<Future<NetworkCheckResult>> sni,
            const base::time::Clock* clock) -> Future<NetworkRestrictionReport> {
    NetworkRestrictionReport report;
    report.tunnelActive = tunnelActive;
    report.foreignThrottle = co_await throttle;
    report.udp = co_await udp;
    report.dns = co_await dns;
    if (sni) report.sniFilter = co_await *sni;
    // Read after the last await, so checked_at marks the end of the run, not its start.
    report.checkedAt = std::chrono::time_point_cast<std::chrono::microseconds>(clock->now());
    co_return report;
  }(tunnelActive, throttle, udp, dns, sni, &clock_);
}

// ---- throttle ----

namespace {

// Judges the line by byte count alone. A read that throws gives unreachable without details; a
// read that returns a count always reports it as bytes_received, also when the count is 0.
Future<NetworkCheckResult> throttleCheck(NetworkRestrictionCheck::ReadVolume readVolume,
                                         std::string url) {
  int64_t count = 0;
  try {
    Future<int64_t> read = readVolume(url, NetworkRestrictionCheck::kThrottleTargetBytes,
                                      NetworkRestrictionCheck::kThrottleTimeout);
    count = co_await read;
  } catch (...) {
    co_return result(NetworkCheckOutcome::unreachable);
  }
  // The target is tested first, so a full read is ok whatever the window below says. Short of the
  // target, 16384 bytes falls inside 12288 to 24576 and is restricted, 0 is unreachable, and 5000
  // or 30000 match no branch and stay inconclusive.
  NetworkCheckOutcome outcome = NetworkCheckOutcome::inconclusive;
  if (count >= NetworkRestrictionCheck::kThrottleTargetBytes) {
    outcome = NetworkCheckOutcome::ok;
  } else if (count >= 12288 && count <= 24576) {
    // A transfer cut after 12 to 24 KiB is the usual mark of throttling.
    outcome = NetworkCheckOutcome::restricted;
  } else if (count == 0) {
    outcome = NetworkCheckOutcome::unreachable;
  }
  co_return result(outcome, {{"bytes_received", jsonInteger(count)}});
}

}  // namespace

Future<NetworkCheckResult> NetworkRestrictionCheck::checkForeignThrottle() const {
  return throttleCheck(readVolume, endpoints.foreignThrottleUri);
}

namespace {

// Counts body bytes and throws the data away. Reaching the target, the end of the body and the
// deadline all complete with the count so far, so a stalled transfer yields a number for
// throttleCheck to judge instead of an error.
class VolumeRead final : public OneShotFetch<int64_t> {
 public:
  VolumeRead(GlibEventLoop& loop, int64_t target, milliseconds timeout, const std::string& caFile)
      : OneShotFetch(loop, curlClient(loop, timeout, caFile)), target_(target), timeout_(timeout) {}

 private:
  // The wait is armed again for the head and for each chunk below the target, so the time-out
  // limits the silence between two arrivals, not the whole transfer. The overall limit comes from
  // run.
  void onHead(const base::net::http::ResponseHead&) override { arm(timeout_); }
  void onChunk(const std::string& chunk) override {
    count_ += static_cast<int64_t>(chunk.size());
    // The last chunk is counted whole, so the result may exceed the target; throttleCheck
    // therefore compares with >= and not with equality.
    if (count_ >= target_) {
      complete(count_);
    } else {
      arm(timeout_);
    }
  }
  void onEnd() override { complete(count_); }
  // A socket that fails mid-body still tells how far the transfer got.
  void onFailure(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const base::net::http::SocketException&) {
      if (count_ > 0) {
        complete(count_);
        return;
      }
    } catch (...) {
    }
    // Reached for errors other than a socket failure, and for a socket failure before the first
    // body byte. For example, a socket error after 16384 bytes completes with 16384, while one
    // after 0 bytes fails and becomes unreachable.
    fail(error);
  }
  void onDeadline() override { complete(count_); }

  int64_t target_;
  milliseconds timeout_;
  int64_t count_ = 0;
};

}  // namespace

Future<int64_t> NetworkRestrictionCheck::_readVolume(const std::string& url, int64_t targetBytes,
                                                     milliseconds timeout,
                                                     const std::string& caFile) {
  // The lambda captures by reference, so it has to run before this function returns; the request
  // and the VolumeRead take what they need from the arguments during that call.
  return base::async::callAsFuture([&] {
    auto read = std::make_shared<VolumeRead>(glibLoop(), targetBytes, timeout, caFile);
    return read->start(HttpRequest{"GET", url, {}, std::nullopt}, timeout);
  });
}

// ---- UDP ----

ProbeBytes NetworkRestrictionCheck::buildStunBindingRequest() {
  // The random id is what later ties an answer to this request, so it must be fresh for each one.
  // If no random bytes are to be had the build throws, and checkUdp reports inconclusive.
  auto id = base::crypto::randomBytes(12);
  if (!id) throw std::runtime_error("no secure random bytes for the STUN transaction id");
  // Sized once for header and id (GCC's -O3 bounds check misreads an insert that regrows).
  ProbeBytes request(20);
  static constexpr uint8_t kHeader[] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::copy(std::begin(kHeader), std::end(kHeader), request.begin());
  // Eight fixed bytes plus the 12 random ones fill the 20 exactly.
  std::copy(id->begin(), id->end(), request.begin() + 8);
  return request;
}

// Accepts a datagram only if it has the success type, the STUN cookie and the same 12-byte id as
// the request.
bool NetworkRestrictionCheck::isStunBindingSuccess(const ProbeBytes& response,
                                                   const ProbeBytes& request) {
  // The comparisons below read up to byte 19 of both buffers, so this length test has to come
  // first. It also turns away an empty datagram.
  if (response.size() < 20 || request.size() < 20) return false;
  if (response[0] != 0x01 || response[1] != 0x01) return false;
  static constexpr uint8_t kCookie[] = {0x21, 0x12, 0xA4, 0x42};
  if (!std::equal(std::begin(kCookie), std::end(kCookie), response.begin() + 4)) return false;
  // The socket takes datagrams from any sender, so the echoed id is the proof that this one
  // answers our request.
  return std::equal(response.begin() + 8, response.begin() + 20, request.begin() + 8);
}

namespace {

// The IPv4 addresses of a name, in the resolver's order, looked up on a worker.
Future<AddressList> resolveIpv4(const std::string& host) {
  // getaddrinfo blocks, hence the worker. A caller's time-out only ends the waiting and cannot
  // interrupt the lookup, so the host is captured by copy.
  return base::async::offload([host]() -> AddressList {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    // The type has no bearing on how the address is used: the UDP probe uses this lookup too.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) throw std::runtime_error(std::string("lookup failed: ") + gai_strerror(rc));
    AddressList out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char text[INET_ADDRSTRLEN] = {};
      auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
        out.emplace_back(text);
      }
    }
    ::freeaddrinfo(found);
    return out;
  });
}

// One UDP socket waiting for the first datagram from anyone.
class StunExchange final : public ProbeSocketOperation {
 public:
  using ProbeSocketOperation::ProbeSocketOperation;

  // The address must be numeric IPv4 text, as resolveIpv4 delivers it. The request is handed to
  // the kernel within this call and need not live longer.
  void start(const std::string& address, uint16_t port, const ProbeBytes& request,
             milliseconds timeout) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The local port stays 0, which lets the kernel pick a free one.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
      failErrno("udp socket");
      return;
    }
    // Deadline and watch are set up before the request is sent, so the wait for the answer is
    // already bounded when the datagram leaves.
    armDeadline(timeout, "no STUN answer");
    watch(static_cast<GIOCondition>(G_IO_IN | G_IO_ERR), [this] { onReadable(); });
    if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                 sizeof peer) < 0) {
      failErrno("sendto");
    }
  }

 private:
  void onReadable() {
    // Keeps the object alive until this function returns, even if finishing the operation drops
    // the last other reference.
    auto self = shared_from_this();
    // Larger than any UDP payload over IPv4, so recv cannot cut a datagram short.
    ProbeBytes datagram(65536);
    ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
    // Nothing to read after all, or a signal came in between: returning leaves the watch and the
    // deadline in place for another try.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // An ICMP error from the send; keep waiting for a real datagram.
    if (n < 0 && errno == ECONNREFUSED) return;
    if (n < 0) {
      failErrno("recv");
      return;
    }
    datagram.resize(static_cast<size_t>(n));
    // The first datagram ends the exchange whatever it holds; checkUdp decides whether it is a
    // proper answer.
    complete(std::move(datagram));
  }
};

}  // namespace

namespace {

// Takes copies: the caller's arguments need not outlive the lookup.
Future<ProbeBytes> exchangeStunCopied(std::string host, uint16_t port, ProbeBytes request,
                                      milliseconds timeout) {
  // Stays empty when the lookup fails or times out. Swallowing the error here matters: a lookup
  // TimeoutException that reached checkUdp would be read as blocked UDP.
  std::optional<AddressList> addresses;
  try {
    Future<AddressList> lookup = base::async::timeout(resolveIpv4(host), timeout);
    addresses = co_await lookup;
  } catch (...) {
  }
  if (!addresses || addresses->empty()) throw StunHostUnresolved(host);
  // The wait for an answer gets the whole time-out of its own, counted from here.
  auto exchange = std::make_shared<StunExchange>(glibLoop());
  // Only the first address is tried. With the lookup's own limit before it, the whole exchange can
  // take up to twice the time-out.
  exchange->start(addresses->front(), port, request, timeout);
  Future<ProbeBytes> datagram = exchange->result();
  co_return co_await datagram;
}

}  // namespace

Future<ProbeBytes> NetworkRestrictionCheck::_exchangeStun(const std::string& host, uint16_t port,
                                                          const ProbeBytes& request,
                                                          milliseconds timeout) {
  return exchangeStunCopied(host, port, request, timeout);
}

// Tells blocked UDP from other trouble by the kind of exception, so an exchangeStun put in place
// of the default has to keep to StunHostUnresolved and TimeoutException in the same sense.
Future<NetworkCheckResult> NetworkRestrictionCheck::checkUdp() const {
  return [](ExchangeStun exchangeStun, std::string host,
            uint16_t port) -> Future<NetworkCheckResult> {
    // Declared outside the try because the answer is compared with the request after it.
    ProbeBytes request;
    ProbeBytes response;
    try {
      request = buildStunBindingRequest();
      Future<ProbeBytes> answer = exchangeStun(host, port, request, kStunTimeout);
      response = co_await answer;
    } catch (const StunHostUnresolved&) {
      // Without an address no datagram was sent, so nothing can be said about UDP; the reason sets
      // this case apart from other inconclusive ones.
      co_return result(NetworkCheckOutcome::inconclusive,
                       {{"reason", jsonString("stun_host_unresolved")}});
    } catch (const TimeoutException&) {
      // The name resolved but no answer came in time, which is taken as UDP being dropped on the
      // way.
      co_return result(NetworkCheckOutcome::restricted);
    } catch (...) {
      co_return result(NetworkCheckOutcome::inconclusive);
    }
    // A datagram that does not match shows that something came back, but not that the STUN server
    // was reached, so it counts as neither ok nor restricted.
    co_return result(isStunBindingSuccess(response, request) ? NetworkCheckOutcome::ok
                                                             : NetworkCheckOutcome::inconclusive);
  }(exchangeStun, endpoints.stunHost, endpoints.stunPort);
}

// ---- DNS ----

bool NetworkRestrictionCheck::isSinkholeIpv4(std::string_view text) {
  std::string trimmed(runtime::trimUnicode(text));
  in_addr a{};
  if (::inet_pton(AF_INET, trimmed.c_str(), &a) != 1) return false;
  // Host byte order puts the first octet in the top eight bits, which the masks and the final
  // shift rely on.
  uint32_t v = ntohl(a.s_addr);
  auto in = [v](uint32_t network, int prefix) {
    // Prefix 12 gives the mask 0xFFF00000, so 0xAC140001 becomes 0xAC100000 and matches, while
    // 0xAC200001 becomes 0xAC200000 and does not. Prefix 0 is handled apart because shifting a
    // 32-bit value by 32 is undefined.
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (v & mask) == network;
  };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xC6120000, 15) || (v >> 24) >= 240;
}

Future<AddressList> NetworkRestrictionCheck::_lookupSystem(const std::string& domain) {
  return base::async::timeout(resolveIpv4(domain), kLookupTimeout);
}

namespace {

// An answer of a few records never comes near this; a resolver that streams on is cut off.
constexpr size_t kMaxDohBodyBytes = 1 << 20;

// The addresses of the A records of a JSON DNS-over-HTTPS answer, in order.
AddressList readDohAnswer(const std::string& body) {
  if (!base::text::validUtf8(body)) throw base::async::FormatException("answer is not UTF-8");
  auto value = base::json::readValue(body);
  if (!value) throw base::async::FormatException("answer is not JSON");
  AddressList out;
  // Valid JSON without an Answer array means no addresses, not an error, so the caller moves on to
  // the next resolver without recording a failure.
  const JsonValue* answer = value->isObject() ? value->member("Answer") : nullptr;
  if (answer == nullptr || !answer->isArray()) return out;
  for (const JsonValue& entry : answer->elements) {
    if (!entry.isObject()) continue;
    const JsonValue* type = entry.member("type");
    const JsonValue* data = entry.member("data");
    // Type 1 is an A record. An answer may also list the aliases that led there, whose data is a
    // name and not an address.
    if (type == nullptr || !type->isNumber() || type->asInt64() != 1) continue;
    if (data == nullptr || !data->isString()) continue;
    out.push_back(data->text);
  }
  return out;
}

Future<AddressList> queryDoh(HttpRequest request, std::string caFile) {
  // The loop is fetched before the first suspension, and request and caFile are owned by the
  // coroutine, so nothing here depends on the caller's arguments during the transfer.
  GlibEventLoop& loop = glibLoop();
  auto fetch = std::make_shared<WholeBodyFetch>(
      loop, curlClient(loop, NetworkRestrictionCheck::kDohTimeout, caFile),
      NetworkRestrictionCheck::kDohTimeout, kMaxDohBodyBytes, [](int) { return true; });
  Future<FetchedBody> fetched =
      fetch->start(std::move(request), NetworkRestrictionCheck::kDohTimeout);
  FetchedBody answer = co_await fetched;
  co_return readDohAnswer(answer.body);
}

}  // namespace

Future<AddressList> NetworkRestrictionCheck::_queryDohEndpoint(const std::string& resolverUrl,
                                                               const std::string& domain,
                                                               const std::string& caFile) {
  return base::async::callAsFuture([&] {
    std::string url = resolverUrl;
    // The query has to go before a fragment, so the fragment is cut off first and put back last.
    // With domain d, "u?x=1#f" becomes "u?x=1&name=d&type=A#f" and plain "u" becomes
    // "u?name=d&type=A". Cutting first also keeps a question mark inside the fragment from being
    // taken for a query.
    size_t hash = url.find('#');
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    if (hash != std::string::npos) url.resize(hash);
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "name=" + platform::encodeQueryComponent(domain) + "&type=A" + fragment;
    HttpRequest request{"GET", url, {}, std::nullopt};
    request.headers.set("accept", "application/dns-json");
    return queryDoh(std::move(request), caFile);
  });
}

Future<AddressList> NetworkRestrictionCheck::lookupEncryptedWithFallback(
    std::string domain, std::vector<std::string> resolvers, std::string caFile) {
  // Resolvers are asked one after another and the first non-empty answer wins. If none has one,
  // the latest failure is thrown, even when another resolver gave a valid empty answer. An empty
  // list comes back only if no resolver failed or there were none to ask.
  std::exception_ptr lastFailure;
  for (const std::string& resolver : resolvers) {
    try {
      Future<AddressList> answer = _queryDohEndpoint(resolver, domain, caFile);
      AddressList addresses = co_await answer;
      if (!addresses.empty()) co_return addresses;
    } catch (...) {
      lastFailure = std::current_exception();
    }
  }
  if (lastFailure) std::rethrow_exception(lastFailure);
  co_return AddressList{};
}

Future<NetworkCheckResult> NetworkRestrictionCheck::checkDns() const {
  // Walks the control domains in order and stops at the first telling one. The encrypted lookup is
  // a second opinion, asked only when the system resolver gave no address.
  return [](Lookup lookupSystem, Lookup lookupEncrypted,
            std::vector<std::string> domains) -> Future<NetworkCheckResult> {
    size_t resolved = 0;
    for (const std::string& domain : domains) {
      std::optional<AddressList> system;
      try {
        Future<AddressList> answer = lookupSystem(domain);
        system = co_await answer;
      } catch (...) {
      }
      // One sinkhole address among several is enough. This has to precede the test for a non-empty
      // answer, which would otherwise count the forged address as resolved.
      if (system && std::any_of(system->begin(), system->end(), isSinkholeIpv4)) {
        co_return result(
            NetworkCheckOutcome::restricted,
            {{"domain", jsonString(domain)}, {"reason", jsonString("sinkhole_answer")}});
      }
      if (system && !system->empty()) {
        ++resolved;
        continue;
      }
      std::optional<AddressList> encrypted;
      try {
        Future<AddressList> answer = lookupEncrypted(domain);
        encrypted = co_await answer;
      } catch (...) {
      }
      // The name exists, as the encrypted lookup shows, so the fault lies with the system
      // resolver. That may be a plain breakdown as well as blocking, hence inconclusive.
      if (encrypted && !encrypted->empty()) {
        co_return result(
            NetworkCheckOutcome::inconclusive,
            {{"domain", jsonString(domain)}, {"reason", jsonString("system_resolver_failed")}});
      }
    }
    // A domain that neither lookup could resolve is passed over without being counted: with three
    // domains of which two resolve, 2 is not 3 and the outcome is unreachable. An empty list
    // compares 0 with 0 and is ok.
    co_return result(resolved == domains.size() ? NetworkCheckOutcome::ok
                                                : NetworkCheckOutcome::unreachable);
  }(lookupSystem, lookupEncrypted, endpoints.dnsControlDomains);
}

// ---- handshake ----

std::vector<std::string> NetworkRestrictionCheck::effectiveSniControlTargets() const {
  // Yields the control names in their configured order, trimmed, without blanks, repeats or the
  // server's own name, which checkSniFilter already probes by itself. The comparison is exact, so
  // names that differ only in case count as different.
  std::string name(runtime::trimUnicode(serverName));
  std::vector<std::string> out;
  for (const std::string& target : endpoints.sniControlTargets) {
    std::string trimmed(runtime::trimUnicode(target));
    if (trimmed.empty() || trimmed == name) continue;
    if (std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

Future<NetworkCheckResult> NetworkRestrictionCheck::checkSniFilter() const {
  return [](TlsSniProbe probe, std::string address, std::string name,
            std::vector<std::string> targets) -> Future<NetworkCheckResult> {
    // run already skips a blank name; this covers a direct call.
    if (name.empty()) co_return result(NetworkCheckOutcome::inconclusive);
    SniProbeResult server;
    try {
      // The server's own name goes first because its verdict sets the base outcome. If this probe
      // throws, the controls are not tried.
      Future<SniProbeResult> probed = probe.probe(address, name);
      server = co_await probed;
    } catch (...) {
      co_return result(NetworkCheckOutcome::inconclusive);
    }
    NetworkCheckOutcome outcome = NetworkCheckOutcome::inconclusive;
    switch (server.verdict) {
      case SniProbeVerdict::bothReachable:
        outcome = NetworkCheckOutcome::ok;
        break;
      case SniProbeVerdict::sniBlockedIpReachable:
        outcome = NetworkCheckOutcome::restricted;
        break;
      case SniProbeVerdict::ipUnreachable:
        outcome = NetworkCheckOutcome::unreachable;
        break;
      case SniProbeVerdict::inconclusive:
        break;
    }
    NetworkCheckResult r{outcome, server.toJson()};
    if (targets.empty()) co_return r;

    JsonValue controls = jsonObject();
    // Controls are probed one by one at the same server address, so only the name in the handshake
    // differs.
    for (const std::string& target : targets) {
      try {
        Future<SniProbeResult> probed = probe.probe(address, target);
        SniProbeResult control = co_await probed;
        if (control.verdict == SniProbeVerdict::sniBlockedIpReachable) {
          // A control can only worsen the result: one blocked name turns even ok or unreachable
          // into restricted, while other control verdicts are recorded in the details and leave
          // the outcome alone.
          r.outcome = NetworkCheckOutcome::restricted;
        }
        putMember(controls, target, control.toJson());
      } catch (...) {
        // A target the probe refuses (a name too long to send) is left out.
      }
    }
    // Present only when there were control targets; control_targets may still be an empty object
    // if every control probe threw.
    putMember(r.details, "server_name", jsonString(name));
    putMember(r.details, "control_targets", std::move(controls));
    co_return r;
  }(sniProbe, serverAddress, std::string(runtime::trimUnicode(serverName)),
                                              effectiveSniControlTargets());
}

}  // namespace clientcore::network
