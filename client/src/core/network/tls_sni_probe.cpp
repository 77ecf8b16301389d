/*
 * Builds two ClientHello records by hand, sends each over its own connection and turns the pair of
 * outcomes into a verdict. probe checks the name and starts both attempts; each goes through
 * handshakeRunner, which by default connects, sends the record and hands the socket to
 * ResponsePrefixReader for the first six bytes. isValidServerHello judges those bytes, and
 * _runSingleAttempt folds errors and time-outs into an empty attempt, so once the name is accepted
 * a failed connection shapes the verdict instead of failing the probe.
 */
#include "client/src/core/network/tls_sni_probe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/async/call_as_future.h"
#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/async/glib_event_loop.h"
#include "client/src/core/network/probe_socket.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/runtime/server_config.h"

namespace clientcore::network {

using base::async::Completer;
using base::async::EventLoop;
using base::async::Future;
using clientcore::runtime::jsonBoolean;
using clientcore::runtime::jsonInteger;
using clientcore::runtime::jsonObject;
using clientcore::runtime::jsonString;
using clientcore::runtime::putMember;
using JsonValue = base::json::Value;

std::string_view sniProbeVerdictName(SniProbeVerdict verdict) {
  switch (verdict) {
    case SniProbeVerdict::bothReachable:
      return "bothReachable";
    case SniProbeVerdict::sniBlockedIpReachable:
      return "sniBlockedIpReachable";
    case SniProbeVerdict::ipUnreachable:
      return "ipUnreachable";
    case SniProbeVerdict::inconclusive:
      return "inconclusive";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "inconclusive";
}

JsonValue TlsClientHelloFragmentPolicy::toXrayFragmentJson() const {
  return runtime::XrayFragmentConfig{std::string(kPackets), std::string(kLength),
                                     std::string(kInterval)}
      .toJson();
}

// The struct has no data members, so all policies are equal; hashing the same three constants
// keeps equal policies at equal hashes.
size_t TlsClientHelloFragmentPolicy::hash() const {
  return runtime::XrayFragmentConfig{std::string(kPackets), std::string(kLength),
                                     std::string(kInterval)}
      .hash();
}

// Derived from the verdict alone: the success flags and latencies are not read, so a result filled
// in by hand needs a verdict that agrees with them.
std::optional<TlsClientHelloFragmentPolicy> SniProbeResult::recommendedFragmentPolicy() const {
  if (verdict != SniProbeVerdict::sniBlockedIpReachable) return std::nullopt;
  return TlsClientHelloFragmentPolicy{};
}

JsonValue SniProbeResult::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "verdict", jsonString(sniProbeVerdictName(verdict)));
  putMember(o, "with_sni_succeeded", jsonBoolean(withSniSucceeded));
  putMember(o, "without_sni_succeeded", jsonBoolean(withoutSniSucceeded));
  // An absent latency leaves its key out instead of writing null. The test is on the optional, not
  // the number, so 0 ms is still written.
  if (withSniLatencyMs) putMember(o, "with_sni_latency_ms", jsonInteger(*withSniLatencyMs));
  if (withoutSniLatencyMs) {
    putMember(o, "without_sni_latency_ms", jsonInteger(*withoutSniLatencyMs));
  }
  // Flag and policy object come from one call, so the flag is true exactly when
  // recommended_fragment_policy follows.
  auto policy = recommendedFragmentPolicy();
  putMember(o, "recommends_sni_rotation_or_fragmentation", jsonBoolean(policy.has_value()));
  if (policy) putMember(o, "recommended_fragment_policy", policy->toXrayFragmentJson());
  return o;
}

namespace {

// Writes big-endian, as TLS lengths are: 93 becomes 00 5D. Bits above the low 16 are dropped
// silently, so callers must keep v below 65536.
void put16(ProbeBytes& out, size_t v) {
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void putBytes(ProbeBytes& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The trimmed name, or none when blank; a name the length fields could not carry is refused.
std::optional<std::string> usableServerName(std::optional<std::string_view> serverName) {
  if (!serverName) return std::nullopt;
  std::string trimmed(runtime::trimUnicode(*serverName));
  if (trimmed.empty()) return std::nullopt;
  // Counts bytes, not characters, and only after trimming, so blanks around a name of 253 bytes do
  // not get it refused. The error still carries the name as it was given.
  if (trimmed.size() > TlsSniProbe::kMaxServerNameBytes) {
    throw base::async::ArgumentError("serverName", std::string(*serverName),
                                     "serverName is too long");
  }
  return trimmed;
}

}  // namespace

// Works from the inside out, extensions, then body, then record, because each length precedes the
// data it measures. Without a name these are 81, 136 and 145 bytes; "a.b" makes them 93, 148 and
// 157. The output depends on nothing but the name, so a probe's two records differ only in the
// server_name extension and the lengths around it.
ProbeBytes TlsSniProbe::buildClientHello(std::optional<std::string_view> serverName) {
  std::optional<std::string> name = usableServerName(serverName);

  ProbeBytes extensions;
  if (name) {
    size_t l = name->size();
    putBytes(extensions, {0x00, 0x00});
    // Three nested lengths. For "a.b" l is 3: the extension holds 8 bytes, the name list inside it
    // 6, and the name itself 3. The zero byte between them marks the entry as a host name.
    put16(extensions, l + 5);
    put16(extensions, l + 3);
    extensions.push_back(0x00);
    put16(extensions, l);
    extensions.insert(extensions.end(), name->begin(), name->end());
  }
  // supported_groups: x25519, secp256r1, secp384r1
  putBytes(extensions, {0x00, 0x0A, 0x00, 0x08, 0x00, 0x06, 0x00, 0x1D, 0x00, 0x17, 0x00, 0x18});
  // ec_point_formats: uncompressed
  putBytes(extensions, {0x00, 0x0B, 0x00, 0x02, 0x01, 0x00});
  // signature_algorithms
  putBytes(extensions, {0x00, 0x0D, 0x00, 0x08, 0x00, 0x06, 0x04, 0x03, 0x08, 0x04, 0x04, 0x01});
  // supported_versions: TLS 1.3, TLS 1.2
  putBytes(extensions, {0x00, 0x2B, 0x00, 0x05, 0x04, 0x03, 0x04, 0x03, 0x03});
  // key_share: one x25519 share (a fixed public value; no session ever follows)
  putBytes(extensions, {0x00, 0x33, 0x00, 0x26, 0x00, 0x24, 0x00, 0x1D, 0x00, 0x20, 0x09});
  // Completes the 32-byte key whose first byte is the 0x09 above. The lengths already written
  // (0x26, 0x24, 0x20) count these 31 bytes, so the fill cannot change alone.
  extensions.insert(extensions.end(), 31, 0x00);

  ProbeBytes body;
  // TLS 1.3 keeps this field at the 1.2 value; 1.3 itself is offered through supported_versions.
  putBytes(body, {0x03, 0x03});
  // Fills the 32-byte client random with fixed values, which keeps the record repeatable; the zero
  // byte after it is an empty session id.
  for (uint8_t i = 1; i <= 32; ++i) body.push_back(i);
  body.push_back(0x00);
  // 0x000E counts the 14 bytes of the seven suites that follow; adding a suite means raising it by
  // 2.
  putBytes(body, {0x00, 0x0E, 0x13, 0x01, 0x13, 0x02, 0x13, 0x03, 0xC0, 0x2F, 0xC0, 0x2B, 0xC0,
                  0x30, 0xC0, 0x2C});
  putBytes(body, {0x01, 0x00});
  put16(body, extensions.size());
  body.insert(body.end(), extensions.begin(), extensions.end());

  ProbeBytes out;
  putBytes(out, {0x16, 0x03, 0x01});
  // The record length covers the body plus the 4-byte handshake header: 136 + 4 gives 00 8C.
  put16(out, body.size() + 4);
  out.push_back(0x01);
  // The handshake length is three bytes wide, so the top byte goes out alone and put16 writes the
  // other two: 136 becomes 00 00 88.
  out.push_back(static_cast<uint8_t>((body.size() >> 16) & 0xFF));
  put16(out, body.size() & 0xFFFF);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Checks the 5-byte record header and the first handshake byte. 16 03 03 00 5A 02 passes: a
// handshake record, version 0x0303, length 90, type 2 for server_hello.
bool TlsSniProbe::isValidServerHello(const ProbeBytes& bytes) {
  if (bytes.size() < 6) return false;
  if (bytes[0] != 0x16) return false;
  unsigned version = (unsigned{bytes[1]} << 8) | bytes[2];
  if (version != 0x0301 && version != 0x0302 && version != 0x0303) return false;
  // Only zero is refused. The length is not compared with the bytes held, because the reader stops
  // after six of them.
  unsigned length = (unsigned{bytes[3]} << 8) | bytes[4];
  if (length == 0) return false;
  return bytes[5] == 0x02;
}

// The callback holds a bare this, so the reader must stay at one address while watch_ lives.
// Hang-up and error conditions are watched too, so that recv gets to report them.
ResponsePrefixReader::ResponsePrefixReader(GMainContext* context, int fd) {
  watch_ = std::make_unique<base::net::FdWatch>(
      context, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [this](GIOCondition) { onReadable(); });
}

void ResponsePrefixReader::onReadable() {
  uint8_t buffer[kPrefixBytes];
  // Asks only for what is missing: with 4 bytes held it reads at most 2, so collected_ never
  // passes six.
  ssize_t n = ::recv(watch_->fd(), buffer, kPrefixBytes - collected_.size(), 0);
  // Nothing to read after all; the watch stays and the next event tries again.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n < 0) {
    // Saved first, because dropping the watch may change errno.
    int error = errno;
    watch_.reset();
    done_.completeError(
        std::make_exception_ptr(std::system_error(error, std::generic_category(), "recv")));
    return;
  }
  collected_.insert(collected_.end(), buffer, buffer + n);
  // Zero means the peer closed its side. That is a normal result here, possibly short or empty,
  // and not an error.
  if (n == 0 || collected_.size() >= kPrefixBytes) {
    watch_.reset();
    done_.complete(collected_);
  }
}

std::unique_ptr<ResponsePrefixReader> TlsSniProbe::readResponsePrefix(GMainContext* context,
                                                                      int fd) {
  return std::make_unique<ResponsePrefixReader>(context, fd);
}

namespace {

// One handshake attempt: connect, send the ClientHello, read the answer's prefix.
class HandshakeAttempt final : public ProbeSocketOperation {
 public:
  HandshakeAttempt(base::async::GlibEventLoop& loop, ProbeBytes hello)
      : ProbeSocketOperation(loop), hello_(std::move(hello)) {}

  // The deadline is armed before connecting, so connect, send and read share one budget.
  void start(const std::string& address, uint16_t port, std::chrono::milliseconds budget) {
    armDeadline(budget, "handshake budget spent");
    addrinfo hints{};
    // Numeric only: a host name fails at once instead of starting a DNS lookup that would block
    // the loop.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) {
      fail(std::make_exception_ptr(std::runtime_error("not a numeric address: " + address)));
      return;
    }
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int rc = fd_ < 0 ? -1 : ::connect(fd_, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (rc != 0 && errno != EINPROGRESS) {
      failErrno("connect");
      return;
    }
    // A non-blocking connect signals its end, good or bad, by making the socket writable or
    // raising an error condition.
    watch(static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR), [this] { onWritable(); });
  }

 private:
  void onWritable() {
    // Keeps the attempt alive through this call and, captured below, until the reader's callback
    // has run or been dropped.
    auto self = shared_from_this();
    if (!connected_) {
      // SO_ERROR holds the outcome of the connect. connected_ limits this check to the first pass,
      // since the method runs again whenever a send could not finish.
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) {
        errno = error;
        failErrno("connect");
        return;
      }
      connected_ = true;
    }
    // sent_ survives between calls, so after a partial send the next writable event resumes at the
    // first unsent byte. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    while (sent_ < hello_.size()) {
      ssize_t n = ::send(fd_, hello_.data() + sent_, hello_.size() - sent_, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failErrno("send");
        return;
      }
      sent_ += static_cast<size_t>(n);
    }
    // Must come before reading: an idle connected socket stays writable, so this watch would keep
    // firing.
    stopWatching();
    reader_ = TlsSniProbe::readResponsePrefix(loop_.context(), fd_);
    reader_->result().onComplete([this, self] {
      // The deadline may have ended the attempt first and dropped the reader, which the next line
      // dereferences.
      if (finished() || !reader_) return;
      Future<ProbeBytes> result = reader_->result();
      if (auto e = result.error()) {
        fail(e);
      } else {
        complete(result.value());
      }
    });
  }

  void releaseWatchers() override { reader_.reset(); }

  ProbeBytes hello_;
  bool connected_ = false;
  size_t sent_ = 0;
  std::unique_ptr<ResponsePrefixReader> reader_;
};

}  // namespace

Future<ProbeBytes> TlsSniProbe::_defaultHandshakeRunner(const std::string& address, uint16_t port,
                                                        const ProbeBytes& clientHello,
                                                        std::chrono::milliseconds timeout) {
  auto* loop = dynamic_cast<base::async::GlibEventLoop*>(&EventLoop::current());
  // Reported through the future, so callers have one error path.
  if (loop == nullptr) {
    return Future<ProbeBytes>::failed(std::make_exception_ptr(
        base::async::UnsupportedOperationError("sockets need the GLib event loop")));
  }
  auto attempt = std::make_shared<HandshakeAttempt>(*loop, clientHello);
  attempt->start(address, port, timeout);
  return attempt->result();
}

// Takes its arguments by value because the coroutine goes on after the caller's temporaries are
// gone.
Future<SingleProbeAttempt> TlsSniProbe::_runSingleAttempt(std::string address,
                                                          ProbeBytes clientHello) const {
  EventLoop& loop = EventLoop::current();
  const auto started = loop.now();
  try {
    Future<ProbeBytes> answer = handshakeRunner(address, port, clientHello, timeout);
    // A second limit beside the one handed to the runner, so a runner that ignores its budget
    // cannot hold up the probe.
    Future<ProbeBytes> limited = base::async::timeout(answer, timeout);
    ProbeBytes bytes = co_await limited;
    if (isValidServerHello(bytes)) {
      auto latency =
          std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - started).count();
      co_return SingleProbeAttempt{true, true, static_cast<int64_t>(latency)};
    }
    // An alert counts as responded; a close without a byte does not. That difference later
    // separates inconclusive from ipUnreachable.
    co_return SingleProbeAttempt{false, !bytes.empty(), std::nullopt};
  } catch (...) {
  }
  co_return SingleProbeAttempt{};
}

Future<SniProbeResult> TlsSniProbe::probe(std::string address, std::string serverName) const {
  // Turns the ArgumentErrors thrown below into a failed future instead of an exception at the
  // call.
  return base::async::callAsFuture([&] {
    std::optional<std::string> name = usableServerName(serverName);
    if (!name) {
      throw base::async::ArgumentError("serverName", serverName, "serverName must not be empty");
    }
    // Both attempts are created before either is awaited, so they overlap and a silent address
    // costs one time-out, not two.
    Future<SingleProbeAttempt> withName = _runSingleAttempt(address, buildClientHello(*name));
    Future<SingleProbeAttempt> withoutName = _runSingleAttempt(address, buildClientHello());
    // The futures are passed as parameters, not captured: parameters live in the coroutine frame,
    // while the closure object is gone once this expression ends.
    return [](Future<SingleProbeAttempt> withName,
              Future<SingleProbeAttempt> withoutName) -> Future<SniProbeResult> {
      SingleProbeAttempt with = co_await withName;
      SingleProbeAttempt without = co_await withoutName;
      SniProbeResult r;
      if (with.succeeded && without.succeeded) {
        r.verdict = SniProbeVerdict::bothReachable;
      } else if (!with.succeeded && without.succeeded) {
        // Holds even if the named attempt got some answer: an alert to the name beside a
        // ServerHello without it still lands here.
        r.verdict = SniProbeVerdict::sniBlockedIpReachable;
      } else if (with.succeeded) {
        // Only the named attempt worked, as with a server that insists on a name, so nothing is
        // said about blocking.
        r.verdict = SniProbeVerdict::inconclusive;
      } else if (with.responded || without.responded) {
        r.verdict = SniProbeVerdict::inconclusive;
      } else {
        r.verdict = SniProbeVerdict::ipUnreachable;
      }
      r.withSniSucceeded = with.succeeded;
      r.withoutSniSucceeded = without.succeeded;
      r.withSniLatencyMs = with.latencyMs;
      r.withoutSniLatencyMs = without.latencyMs;
      co_return r;
    }(withName, withoutName);
  });
}

}  // namespace clientcore::network
