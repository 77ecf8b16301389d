#pragma once

// The daemon's local DNS forwarder for one Xray tunnel: plain DNS on a UDP port of 127.0.0.1,
// answered by DNS-over-HTTPS through the session's SOCKS5 inbound, with failover along an ordered
// resolver list and background health probes that steer the selection back to better resolvers.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time/time.h"
#include "native/shared/desktopruntime/dnsforwarder/context.h"
#include "native/shared/desktopruntime/dnsforwarder/doh_client.h"
#include "native/shared/desktopruntime/dnsforwarder/task_pool.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace dnsforwarder {

inline constexpr std::string_view kErrStopped = "dns_filtering_stopped";
inline constexpr std::string_view kErrResolversUnavailable = "dns_filtering_resolvers_unavailable";
inline constexpr std::string_view kErrInvalidQuery = "dns_filtering_invalid_query";
inline constexpr std::string_view kErrServerFailed = "dns_filtering_server_failed";
inline constexpr std::string_view kErrBootstrapMissing = "encrypted_dns_bootstrap_missing";
inline constexpr std::string_view kErrTransportUnsupported = "encrypted_dns_transport_unsupported";

// What the forwarder stands on besides its resolvers; the defaults are the daemon's.
struct ForwarderDeps {
  // Decides when the next health check is due; the system clock when null.
  const base::time::Clock* clock = nullptr;
  // A PEM file of roots that replaces the system's trusted roots (tests); empty for the system's.
  std::string caFile;
  // Called at the end of every health check, after its result is applied.
  std::function<void()> healthCheckEnded;
  // Called for every query taken up, once its answer or SERVFAIL has been sent (or refused by
  // the closed socket).
  std::function<void()> queryAnswered;
  // A reader thread left waiting this long, or not needed for this long, leaves.
  std::chrono::milliseconds readerIdle = std::chrono::seconds(10);
};

// One way to reach one resolver.
struct filteringResolver {
  size_t group = 0;
  std::string address;
  std::unique_ptr<DoHClient> client;
};

class dnsFilteringForwarder {
 public:
  ~dnsFilteringForwarder();
  dnsFilteringForwarder(const dnsFilteringForwarder&) = delete;
  dnsFilteringForwarder& operator=(const dnsFilteringForwarder&) = delete;

  // The UDP port on 127.0.0.1.
  uint16_t Port() const { return port_; }
  // Whether answers come from a fallback group.
  bool Degraded() const;
  uint64_t ShieldBlockedResponses() const { return shieldBlocked_.load(); }
  // Reader threads waiting for a datagram.
  int WaitingReaders() const { return readers_.load(); }
  // Starts a health check on its own task when one is due (at once after creation, then at most
  // every 30 seconds). Its requests end when ctx (may be null) or the forwarder ends.
  void ScheduleHealthCheck(std::shared_ptr<const Context> ctx);
  // Stops serving and cancels every request in flight. Safe to call more than once.
  void Close();

 private:
  friend base::Result<std::unique_ptr<dnsFilteringForwarder>> newForwarder(
      const std::vector<desktopruntime::DNSResolverGroup>& groups, const SocksInbound& socks,
      ForwarderDeps deps);
  friend base::Result<std::unique_ptr<dnsFilteringForwarder>> newDNSFilteringForwarder(
      const desktopruntime::DNSFiltering& profile, const SocksInbound& socks, ForwarderDeps deps);

  explicit dnsFilteringForwarder(ForwarderDeps deps);

  // One reader's loop: waits for a datagram and answers it itself, after making sure another
  // thread is waiting for the next one.
  void serve();
  // Counts one more reader and starts it on a task; false when no task could be started.
  bool startReader();
  void readerLeft();
  // Notes how many readers were left waiting when one took a datagram.
  void noteWaiting(int waiting);
  // Whether a reader that has answered should leave rather than wait again: the kernel wakes
  // waiting readers in turn, so under light traffic none of them idles long enough to time out.
  bool spareReader();
  void answerQuery(std::string_view query, const sockaddr_in& peer);
  base::Result<std::string> exchange(std::string_view query);
  base::Result<std::string> resolverExchange(const filteringResolver& r, std::string_view query,
                                             const Context& ctx) const;
  void countShield(const filteringResolver& r, std::string_view answer);
  void healthCheck(const std::shared_ptr<const Context>& ctx);
  bool probe(size_t index, const Context& ctx) const;
  // Under the write lock.
  void select(size_t index);
  void sendTo(std::string_view bytes, const sockaddr_in& peer);

  ForwarderDeps deps_;
  base::time::SystemClock systemClock_;
  const base::time::Clock* clock_;

  std::atomic<bool> countShield_{false};
  std::atomic<uint64_t> shieldBlocked_{0};

  // Readers wait on the socket themselves, so the kernel hands each datagram straight to a
  // waiting thread: no hand-off between threads and no lock on the way of a query. The socket is
  // closed only after every reader has left, so no thread can ever use a reused fd.
  int conn_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  // Threads waiting (or about to wait) for a datagram; kept at one or more while serving.
  std::atomic<int> readers_{0};
  // The fewest readers seen waiting since trimAt_ was last moved on (steady clock, ns), and how
  // many readers are still to leave because they were not needed in the last period.
  std::atomic<int> fewestWaiting_{0};
  std::atomic<int64_t> trimAt_{0};
  std::atomic<int> spare_{0};
  std::mutex serveMu_;
  std::condition_variable serveEnded_;
  // Reader loops that have not returned yet; under serveMu_.
  int serving_ = 0;
  std::shared_ptr<Context> sessionContext_;

  mutable std::shared_mutex mu_;
  bool degraded_ = false;
  bool selectedUnhealthy_ = false;
  std::vector<filteringResolver> clients_;
  size_t selected_ = 0;
  long recoveryCandidate_ = -1;
  int recoveryStreak_ = 0;
  uint64_t generation_ = 0;
  std::chrono::system_clock::time_point nextProbe_{};
  bool closed_ = false;
  bool probing_ = false;

  // Last, so that it is destroyed first: its tasks use everything above.
  TaskPool tasks_;
};

using Forwarder = std::unique_ptr<dnsFilteringForwarder>;

// Builds the resolver list (group by group, URL by URL, bootstrap address by address), opens the
// UDP socket on 127.0.0.1 and starts serving.
base::Result<Forwarder> newForwarder(const std::vector<desktopruntime::DNSResolverGroup>& groups,
                                     const SocksInbound& socks, ForwarderDeps deps = {});

// The filtering forwarder of a bundle's DNS filtering profile; counts blocked answers.
base::Result<Forwarder> newDNSFilteringForwarder(const desktopruntime::DNSFiltering& profile,
                                                 const SocksInbound& socks,
                                                 ForwarderDeps deps = {});

// The baseline forwarder of a runtime's secure DNS servers and bootstrap addresses.
base::Result<Forwarder> NewBaseline(const SocksInbound& socks,
                                    const desktopruntime::RuntimeConfig& config,
                                    ForwarderDeps deps = {});

}  // namespace dnsforwarder
