/*
 * Answers plain DNS datagrams on a loopback UDP socket by passing them to DNS-over-HTTPS clients
 * kept in one ordered list. Reader threads block on the socket, answer what they read themselves
 * and agree through atomic counters on how many stay. A query walks the list from the selected
 * entry and records a failover, while a health check task probes the list and moves the selection
 * back. Both wait for resolvers without holding mu_, so they note generation_ first and apply a
 * result only if it is unchanged. Close cancels requests and waits for the readers before it
 * closes the socket.
 */
#include "native/shared/desktopruntime/dnsforwarder/forwarder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/crypto/crypto.h"
#include "base/net/url.h"
#include "native/shared/desktopruntime/dns_filtering.h"
#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"
#include "native/shared/desktopruntime/validation.h"

namespace dnsforwarder {
namespace {

constexpr auto kProbeInterval = std::chrono::seconds(30);
// Checks in a row that must find the same better entry before it replaces a selected one that
// still works.
constexpr int kRecoveryStreak = 3;
constexpr size_t kMaxDatagram = 65535;

base::Error fail(std::string_view code) { return base::Error(std::string(code)); }

std::array<uint8_t, 8> probeRandom() {
  std::array<uint8_t, 8> out{};
  auto bytes = base::crypto::randomBytes(out.size());
  if (bytes.ok() && bytes->size() == out.size()) {
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }
  // Without the secure source the probe name only has to differ from one probe to the next.
  auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  // Stores the count big-endian, so the fastest-changing byte is last: 0x0102 ends up as out[6] =
  // 1 and out[7] = 2.
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(ns & 0xff);
    ns >>= 8;
  }
  return out;
}

// Reads errno, so it has to be called before anything else can overwrite it.
base::Error socketError(const char* what) {
  return base::Error(std::string("dns forwarder socket: ") + what + ": " + std::strerror(errno));
}

}  // namespace

dnsFilteringForwarder::dnsFilteringForwarder(ForwarderDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &systemClock_) {}

dnsFilteringForwarder::~dnsFilteringForwarder() { Close(); }

bool dnsFilteringForwarder::Degraded() const {
  std::shared_lock lock(mu_);
  return degraded_;
}

// The caller holds mu_ exclusively. Raising generation_ makes queries and checks that began under
// the old selection drop their outcome instead of overriding this one.
void dnsFilteringForwarder::select(size_t index) {
  selected_ = index;
  degraded_ = clients_[index].group > 0;
  selectedUnhealthy_ = false;
  recoveryCandidate_ = -1;
  recoveryStreak_ = 0;
  ++generation_;
}

// Both counts go up before the task exists: Close then cannot see serving_ at zero while a reader
// is about to start. A failed start takes both back.
bool dnsFilteringForwarder::startReader() {
  {
    std::lock_guard lock(serveMu_);
    ++serving_;
  }
  readers_.fetch_add(1);
  if (tasks_.run([this] { serve(); })) return true;
  readers_.fetch_sub(1);
  readerLeft();
  return false;
}

// Notifies with serveMu_ held, so Close cannot get past its wait before the notification is done.
void dnsFilteringForwarder::readerLeft() {
  std::lock_guard lock(serveMu_);
  if (--serving_ == 0) serveEnded_.notify_all();
}

void dnsFilteringForwarder::serve() {
  std::string buffer(kMaxDatagram, '\0');
  while (true) {
    // Counted in readers_ here. Readers block on the socket itself: the kernel wakes one of them
    // per datagram, with no epoll set to re-arm and no hand-off between threads.
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    const ssize_t got = ::recvfrom(conn_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &peerLen);
    // Saved at once, because later calls may change errno.
    const int err = errno;
    // Close shuts the socket down, which wakes every blocked reader.
    if (stopping_.load()) break;
    if (got < 0) {
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) break;  // a read error ends serving
      // Idle for the socket's receive time-out: leave when another reader stays.
      int now = readers_.load();
      // Leaves only while the count stays at one or more. If two readers time out together at 2,
      // one exchange makes it 1; the other fails, reloads 1 into now and stays.
      while (now > 1 && !readers_.compare_exchange_weak(now, now - 1)) {
      }
      if (now > 1) {
        readerLeft();
        return;
      }
      continue;
    }
    // Someone must be waiting for the next datagram before this one is answered, so a slow
    // resolver never holds up the next query. When no thread can be made, this reader goes back
    // to reading once it has answered.
    const int waiting = readers_.fetch_sub(1) - 1;
    // fetch_sub returns the old count, so waiting excludes this reader: with 3 counted it is 2,
    // and 0 means nobody is left on the socket.
    if (waiting == 0) startReader();
    noteWaiting(waiting);
    const std::string_view query(buffer.data(), static_cast<size_t>(got));
    const auto header = readHeader(query);
    // Anything else is dropped without a reply and without the queryAnswered call. The query
    // points into this reader's own buffer, which stays untouched until the next recvfrom.
    if (header && !header->isResponse() && header->questions == 1) answerQuery(query, peer);
    // Never the last one: when no thread could be started, this one goes on reading.
    if (readers_.load() > 0 && spareReader()) {
      readerLeft();
      return;
    }
    readers_.fetch_add(1);
  }
  readers_.fetch_sub(1);
  readerLeft();
}

// A lock-free minimum. A failed exchange reloads fewest, so the loop also ends when another reader
// has meanwhile stored a value as low as this one.
void dnsFilteringForwarder::noteWaiting(int waiting) {
  int fewest = fewestWaiting_.load();
  while (waiting < fewest && !fewestWaiting_.compare_exchange_weak(fewest, waiting)) {
  }
}

// Works in periods of readerIdle. trimAt_ starts at 0, so the first call opens the first period,
// and with fewestWaiting_ still 0 it lets nobody go.
bool dnsFilteringForwarder::spareReader() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t ends = trimAt_.load();
  // The exchange lets a single thread close a period, even when several find it over. If at least
  // 15 readers were left waiting throughout, spare_ becomes 14, and up to 14 readers leave as they
  // finish their answers.
  if (now >= ends &&
      trimAt_.compare_exchange_strong(
          ends,
          now + std::chrono::duration_cast<std::chrono::nanoseconds>(deps_.readerIdle).count())) {
    // Readers that waited through a whole period, beyond one, were not needed in it.
    const int fewest = fewestWaiting_.exchange(readers_.load());
    spare_.store(std::max(0, fewest - 1));
  }
  int spare = spare_.load();
  // Takes one departure from spare_ without letting it fall below zero; spare keeps the value
  // before the decrement, so a positive one means this caller leaves.
  while (spare > 0 && !spare_.compare_exchange_weak(spare, spare - 1)) {
  }
  return spare > 0;
}

void dnsFilteringForwarder::sendTo(std::string_view bytes, const sockaddr_in& peer) {
  // A failed send is the client's loss only; after close the socket refuses to send.
  ::sendto(conn_, bytes.data(), bytes.size(), MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

// Runs on the reader's thread, and so does the queryAnswered hook. The hook must not call Close,
// which would wait for this very reader to leave.
void dnsFilteringForwarder::answerQuery(std::string_view query, const sockaddr_in& peer) {
  auto answer = exchange(query);
  if (answer.ok()) {
    sendTo(*answer, peer);
  } else {
    sendTo(servFailReply(query), peer);
  }
  if (deps_.queryAnswered) deps_.queryAnswered();
}

// Tries the selected entry and those after it, then earlier entries outside group 0. With groups
// 0, 0, 1, 1, 2 and entry 3 selected, the order is 3, 4, 2; entries 0 and 1 are left to the health
// checks.
base::Result<std::string> dnsFilteringForwarder::exchange(std::string_view query) {
  size_t noted = 0;
  uint64_t generation = 0;
  {
    std::shared_lock lock(mu_);
    if (closed_) return fail(kErrStopped);
    noted = selected_;
    generation = generation_;
  }
  // Read without a lock: newForwarder sets it before the first reader starts, and it is not
  // replaced afterwards.
  const Context& ctx = *sessionContext_;
  auto settle = [&](size_t index, std::string answer) -> base::Result<std::string> {
    bool changes = false;
    {
      // Most answers come from the healthy selected entry and change nothing: they need no
      // exclusive lock, which every concurrent query would otherwise queue for.
      std::shared_lock lock(mu_);
      changes = !closed_ && generation_ == generation && (index != selected_ || selectedUnhealthy_);
    }
    if (changes) {
      std::unique_lock lock(mu_);
      // Checked again because the lock was released in between: another query, a health check or
      // Close may have moved generation_ on. The answer is still returned, only the selection is
      // left alone.
      if (!closed_ && generation_ == generation) {
        if (index == selected_) {
          selectedUnhealthy_ = false;
        } else {
          select(index);
        }
      }
    }
    countShield(clients_[index], answer);
    return answer;
  };
  for (size_t i = noted; i < clients_.size(); ++i) {
    auto answer = resolverExchange(clients_[i], query, ctx);
    if (answer.ok()) return settle(i, std::move(*answer));
  }
  // Earlier entries of the primary group come back only through health checks.
  for (size_t i = 0; i < noted && i < clients_.size(); ++i) {
    if (clients_[i].group == 0) continue;
    auto answer = resolverExchange(clients_[i], query, ctx);
    if (answer.ok()) return settle(i, std::move(*answer));
  }
  {
    std::unique_lock lock(mu_);
    // Lets the next health check switch at once to whatever answers, without waiting for a streak.
    if (!closed_ && generation_ == generation) selectedUnhealthy_ = true;
  }
  return fail(kErrResolversUnavailable);
}

// Shared by client queries and probes; it leaves the selection alone, and its callers decide what
// a failure means. Codes other than SERVFAIL, such as NXDOMAIN, count as an answer and pass
// through unchanged.
base::Result<std::string> dnsFilteringForwarder::resolverExchange(const filteringResolver& r,
                                                                  std::string_view query,
                                                                  const Context& ctx) const {
  // Checked before the request, so a query whose question cannot be read never reaches a resolver.
  const auto header = readHeader(query);
  if (!header || header->isResponse()) return fail(kErrInvalidQuery);
  const auto question = readFirstQuestion(query);
  if (!question) return fail(kErrInvalidQuery);

  auto reply = r.client->post(ctx, query);
  if (!reply.ok()) return reply.error();
  std::string& body = reply->body;
  // The lower size bound also guarantees that the header read below is present, which is why
  // answerHeader is used without a test.
  if (reply->status != 200 || body.size() < kHeaderSize || body.size() >= kAnswerLimit) {
    return fail(kErrInvalidResponse);
  }
  const auto answerHeader = readHeader(body);
  // The first two bytes of a DNS message are its ID, which must be the one the client sent.
  if (!answerHeader->isResponse() || body.compare(0, 2, query.substr(0, 2)) != 0) {
    return fail(kErrInvalidResponse);
  }
  const auto answerQuestion = readFirstQuestion(body);
  if (!answerQuestion || *answerQuestion != *question) return fail(kErrInvalidResponse);
  if (answerHeader->responseCode() == kResponseCodeServFail) return fail(kErrServerFailed);
  return std::move(body);
}

void dnsFilteringForwarder::countShield(const filteringResolver& r, std::string_view answer) {
  // The cheap tests come first, so the answer is parsed only when it could count.
  if (countShield_.load() && r.group == 0 && carriesBlockedSignal(answer)) ++shieldBlocked_;
}

bool dnsFilteringForwarder::probe(size_t index, const Context& ctx) const {
  return resolverExchange(clients_[index], makeProbeQuery(probeRandom()), ctx).ok();
}

// nextProbe_ starts at the epoch, so the first call is due at once; a call exactly 30 s after the
// last accepted one is due too. probing_ keeps a check that runs longer from overlapping with the
// next.
void dnsFilteringForwarder::ScheduleHealthCheck(std::shared_ptr<const Context> ctx) {
  {
    std::unique_lock lock(mu_);
    const auto now = clock_->now();
    if (closed_ || probing_ || now < nextProbe_) return;
    nextProbe_ = now + kProbeInterval;
    probing_ = true;
  }
  const bool started = tasks_.run([this, ctx = std::move(ctx)] {
    healthCheck(ctx);
    {
      std::unique_lock lock(mu_);
      // Cleared before the hook runs, so a caller woken by healthCheckEnded is not turned away
      // because of this check.
      probing_ = false;
    }
    if (deps_.healthCheckEnded) deps_.healthCheckEnded();
  });
  // nextProbe_ stays moved on, so the next attempt comes after the full interval.
  if (!started) {
    std::unique_lock lock(mu_);
    probing_ = false;
  }
}

// The combined context ends with either the session or the caller. The probes run without mu_, so
// queries go on meanwhile.
void dnsFilteringForwarder::healthCheck(const std::shared_ptr<const Context>& callerCtx) {
  std::vector<std::shared_ptr<const Context>> parents{sessionContext_};
  if (callerCtx) parents.push_back(callerCtx);
  const Context ctx(std::move(parents));

  size_t noted = 0;
  uint64_t generation = 0;
  {
    std::shared_lock lock(mu_);
    if (closed_) return;
    noted = selected_;
    generation = generation_;
  }
  std::optional<size_t> best;
  // The list is in order of preference, so the first entry that answers is the best and the rest
  // need no probe.
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (probe(i, ctx)) {
      best = i;
      break;
    }
  }
  bool selectedHealthy = true;
  // With entry 3 selected and entry 1 answering, entry 3 is probed as well: if it fails, entry 1
  // takes over at once instead of after a streak.
  if (best && *best > 0 && *best < noted && noted < clients_.size()) {
    selectedHealthy = probe(noted, ctx);
  }

  std::unique_lock lock(mu_);
  if (closed_ || generation_ != generation) return;
  // With no entry answering, the selection stays and the streak is lost. A best entry after the
  // selected one means the selected one failed its probe, so the selection moves down immediately.
  if (!best || *best >= noted || selectedUnhealthy_ || !selectedHealthy) {
    recoveryCandidate_ = -1;
    recoveryStreak_ = 0;
    if (best && *best != selected_) select(*best);
    return;
  }
  // A better entry answered and the selected one still does: it takes over after a streak.
  if (static_cast<long>(*best) != recoveryCandidate_) {
    recoveryCandidate_ = static_cast<long>(*best);
    recoveryStreak_ = 0;
  }
  // Counts this check too: a new candidate goes from 0 to 1 here and is selected in its third
  // check in a row.
  if (++recoveryStreak_ >= kRecoveryStreak) select(*best);
}

// Also runs on a half-built forwarder, where the context may be null and conn_ still -1. The first
// step keeps late results from changing the selection; cancelling comes before the wait, since
// readers may be blocked in a request.
void dnsFilteringForwarder::Close() {
  {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    ++generation_;
  }
  if (sessionContext_) sessionContext_->cancel();
  // Set before the shutdown, so that a reader it wakes finds the flag and leaves instead of
  // handling the empty read as a datagram.
  stopping_ = true;
  if (conn_ >= 0) {
    // Refuses every later send and wakes every blocked reader; a later read returns at once, so
    // every reader leaves, those answering a query as soon as its cancelled requests end.
    ::shutdown(conn_, SHUT_RDWR);
    std::unique_lock lock(serveMu_);
    serveEnded_.wait(lock, [this] { return serving_ == 0; });
  }
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
  for (auto& c : clients_) c.client->closeIdleConnections();
}

// An early return destroys f, whose Close releases what was opened so far. clients_ is filled
// before the first reader starts and keeps its entries from then on, so it is read without a lock.
base::Result<Forwarder> newForwarder(const std::vector<desktopruntime::DNSResolverGroup>& groups,
                                     const SocksInbound& socks, ForwarderDeps deps) {
  Forwarder f(new dnsFilteringForwarder(std::move(deps)));
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const auto& address : groups[g].SecureServers) {
      auto url = base::net::Url::parse(address);
      if (!url.ok()) return url.error();
      std::string port = url->port();
      if (port.empty()) port = "443";
      // One entry for each pair: two URLs with two addresses give URL 1 by address 1, URL 1 by
      // address 2, then URL 2 likewise. The group index g decides Degraded and the shield count,
      // with 0 as the primary group.
      for (const auto& bootstrap : groups[g].BootstrapServers) {
        auto client = DoHClient::make(address, bootstrap, port, socks, f->deps_.caFile);
        if (!client.ok()) return client.error();
        f->clients_.push_back(filteringResolver{g, address, std::move(*client)});
      }
    }
  }

  f->conn_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (f->conn_ < 0) return socketError("open");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  local.sin_port = 0;
  if (::bind(f->conn_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return socketError("bind");
  }
  socklen_t len = sizeof local;
  if (::getsockname(f->conn_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return socketError("local address");
  }
  f->port_ = ntohs(local.sin_port);
  // A reader idle this long leaves (when another one stays).
  const auto idleUs =
      std::chrono::duration_cast<std::chrono::microseconds>(f->deps_.readerIdle).count();
  timeval idle{};
  // 200 ms becomes 0 s and 200000 µs. A time-out of zero would mean waiting without limit.
  idle.tv_sec = idleUs / 1000000;
  idle.tv_usec = idleUs % 1000000;
  if (::setsockopt(f->conn_, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle) != 0) {
    return socketError("idle limit");
  }
  // Must exist before startReader, because exchange dereferences it unchecked.
  f->sessionContext_ = std::make_shared<Context>();
  if (!f->startReader()) return base::Error("dns forwarder serving task: no thread");
  return f;
}

base::Result<Forwarder> newDNSFilteringForwarder(const desktopruntime::DNSFiltering& profile,
                                                 const SocksInbound& socks, ForwarderDeps deps) {
  if (auto valid = desktopruntime::Validate(profile); !valid.ok()) return valid.error();
  auto f = newForwarder(profile.ResolverGroups, socks, std::move(deps));
  // The readers are already running at this point, which is why the flag is atomic.
  if (f.ok()) (*f)->countShield_ = true;
  return f;
}

base::Result<Forwarder> NewBaseline(const SocksInbound& socks,
                                    const desktopruntime::RuntimeConfig& config,
                                    ForwarderDeps deps) {
  if (auto valid = desktopruntime::ValidateForXray(config); !valid.ok()) return valid.error();
  const auto& dns = config.DNS;
  if (dns.SecureServers.empty() || dns.BootstrapServers.empty()) {
    return fail(kErrBootstrapMissing);
  }
  // One server with another scheme refuses the whole configuration rather than being skipped.
  for (const auto& server : dns.SecureServers) {
    auto url = base::net::Url::parse(server);
    if (!url.ok() || url->scheme != "https") return fail(kErrTransportUnsupported);
  }
  // A single group has index 0, so this forwarder never reports itself degraded; countShield_
  // stays false, so blocked answers are not counted.
  desktopruntime::DNSResolverGroup group{"baseline", dns.SecureServers, dns.BootstrapServers};
  return newForwarder({group}, socks, std::move(deps));
}

}  // namespace dnsforwarder
