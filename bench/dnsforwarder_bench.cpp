// Queries per second and latency of the DNS forwarder against a direct DNS-over-HTTPS round trip
// on loopback. Both paths run through the same local SOCKS5 inbound to the same TLS resolver, so
// the difference is what the forwarder adds: the UDP hop, its task per query and its checks.
// A third side is the floor of any such forwarder: a bare UDP hop, a thread per client blocked
// on a socket that posts each datagram as it is and sends the body back, with no checks, no
// failover and no thread management; what the forwarder costs over it is its own design.
// Each is measured with one client and with 64 concurrent clients.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"
#include "native/shared/desktopruntime/dnsforwarder/forwarder.h"
#include "native/shared/desktopruntime/dnsforwarder/testing/test_servers.h"

namespace {

using dnsforwarder::testing::query;

constexpr const char* kUser = "0123456789abcdef0123456789abcdef";
constexpr const char* kPassword = "fedcba9876543210fedcba9876543210";
// The direct client and the forwarder each have a resolver of their own, so the kept-open
// connections of one never take the other's server threads.
constexpr const char* kDirectBootstrap = "192.0.2.53";
constexpr const char* kForwarderBootstrap = "192.0.2.54";
constexpr const char* kHopBootstrap = "192.0.2.55";
constexpr const char* kURL = "https://resolver.test/dns-query";

// The bare UDP hop: threads blocked on one socket of 127.0.0.1 (the kernel wakes one per
// datagram), each posting what it reads through the DoH client and sending back the body.
class UdpHop {
 public:
  UdpHop(dnsforwarder::DoHClient& client, int64_t threads) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
      std::perror("udp hop socket");
      std::abort();
    }
    port_ = ntohs(local.sin_port);
    for (int64_t i = 0; i < threads; ++i) threads_.emplace_back([this, &client] { serve(client); });
  }
  ~UdpHop() {
    stopping_ = true;
    // Wakes every blocked reader; later reads return at once.
    ::shutdown(fd_, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    ::close(fd_);
  }
  UdpHop(const UdpHop&) = delete;
  UdpHop& operator=(const UdpHop&) = delete;

  uint16_t port() const { return port_; }

 private:
  void serve(dnsforwarder::DoHClient& client) {
    std::string buffer(65535, '\0');
    const dnsforwarder::Context ctx;
    while (true) {
      sockaddr_in peer{};
      socklen_t peerLen = sizeof peer;
      const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &peerLen);
      if (stopping_.load()) return;
      if (got <= 0) continue;
      auto answer = client.post(ctx, std::string_view(buffer.data(), static_cast<size_t>(got)));
      if (!answer.ok()) continue;  // the client's wait fails the run
      ::sendto(fd_, answer->body.data(), answer->body.size(), 0,
               reinterpret_cast<const sockaddr*>(&peer), peerLen);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

enum class Side { kDirect, kHop, kForwarder };

struct Loopback {
  dnsforwarder::testing::TestCA ca;
  dnsforwarder::testing::Socks5Server socks{kUser, kPassword};
  // Room for a kept-open connection from each of the 64 clients.
  dnsforwarder::testing::DoHServer directResolver{ca, {"resolver.test"}, 96};
  dnsforwarder::testing::DoHServer forwarderResolver{ca, {"resolver.test"}, 96};
  dnsforwarder::testing::DoHServer hopResolver{ca, {"resolver.test"}, 96};
  dnsforwarder::SocksInbound inbound{socks.port(), kUser, kPassword};
  std::unique_ptr<dnsforwarder::DoHClient> direct;
  std::unique_ptr<dnsforwarder::DoHClient> hopClient;
  std::unique_ptr<UdpHop> hop;
  dnsforwarder::Forwarder forwarder;
  std::shared_ptr<dnsforwarder::Context> ctx = std::make_shared<dnsforwarder::Context>();

  Loopback() {
    socks.route(kDirectBootstrap, 443, directResolver.port());
    socks.route(kForwarderBootstrap, 443, forwarderResolver.port());
    socks.route(kHopBootstrap, 443, hopResolver.port());
  }

  // Every run starts with a new client or forwarder for its side alone, warmed up with a
  // connection per client, and ends by closing it: an idle kept-open connection keeps a resolver
  // thread polling it every few milliseconds, which would weigh on the other runs.
  void open(Side side, int64_t clients) {
    if (side == Side::kForwarder) {
      auto f =
          dnsforwarder::newForwarder({{"baseline", {kURL}, {kForwarderBootstrap}}}, inbound,
                                     dnsforwarder::ForwarderDeps{nullptr, ca.caFile(), {}, {}});
      if (!f.ok()) {
        std::fprintf(stderr, "forwarder: %s\n", f.error().message().c_str());
        std::abort();
      }
      forwarder = std::move(*f);
    } else if (side == Side::kHop) {
      hopClient = std::move(
          *dnsforwarder::DoHClient::make(kURL, kHopBootstrap, "443", inbound, ca.caFile()));
      // One more than the clients, as the forwarder keeps one reader waiting.
      hop = std::make_unique<UdpHop>(*hopClient, clients + 1);
    } else {
      direct = std::move(
          *dnsforwarder::DoHClient::make(kURL, kDirectBootstrap, "443", inbound, ca.caFile()));
    }
    // Every client asks at once, so the side opens one connection per client.
    std::latch start(clients);
    std::vector<std::thread> warmers;
    for (int64_t i = 0; i < clients; ++i) {
      warmers.emplace_back([&, id = static_cast<uint16_t>(i)] {
        const std::string q = query("warm.example.com", id);
        start.arrive_and_wait();
        const bool ok = side == Side::kDirect
                            ? direct->post(*ctx, q).ok()
                            : dnsforwarder::testing::UdpClient(port(side)).ask(q).has_value();
        if (!ok) std::fprintf(stderr, "warm-up query failed\n");
      });
    }
    for (auto& t : warmers) t.join();
  }
  uint16_t port(Side side) const { return side == Side::kHop ? hop->port() : forwarder->Port(); }
  void close() {
    direct.reset();
    hop.reset();
    hopClient.reset();
    forwarder.reset();
  }
};

Loopback* env = nullptr;

void openDirect(const benchmark::State& state) { env->open(Side::kDirect, state.threads()); }
void openHop(const benchmark::State& state) { env->open(Side::kHop, state.threads()); }
void openForwarder(const benchmark::State& state) { env->open(Side::kForwarder, state.threads()); }
void closeSides(const benchmark::State&) { env->close(); }

long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Times each round trip of ask(query), which answers whether the query was answered, and
// records queries per second, the mean latency and the process's context switches per query
// (counted by the first client over the whole run).
template <typename Ask>
void measure(benchmark::State& state, const char* failure, Ask ask) {
  double sumUs = 0;
  uint16_t id = static_cast<uint16_t>(state.thread_index() << 8);
  const long switchesBefore = contextSwitches();
  for (auto _ : state) {
    const std::string q = query("www.example.com", ++id);
    const auto start = std::chrono::steady_clock::now();
    const bool answered = ask(q);
    sumUs +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!answered) {
      state.SkipWithError(failure);
      break;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["qps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["latency_us"] =
      benchmark::Counter(n > 0 ? sumUs / n : 0, benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0 && n > 0) {
    state.counters["switches"] =
        static_cast<double>(contextSwitches() - switchesBefore) / (n * state.threads());
  }
}

void BM_DirectDoH(benchmark::State& state) {
  measure(state, "direct DoH round trip failed", [](const std::string& q) {
    auto answer = env->direct->post(*env->ctx, q);
    return answer.ok() && answer->status == 200;
  });
}

// A plain DNS client of the side's UDP port.
void overUdp(benchmark::State& state, Side side, const char* failure) {
  dnsforwarder::testing::UdpClient client(env->port(side));
  measure(state, failure, [&](const std::string& q) {
    auto answer = client.ask(q, std::chrono::seconds(10));
    const auto header = answer ? dnsforwarder::readHeader(*answer) : std::nullopt;
    return header && header->responseCode() == 0;
  });
}

void BM_UdpHop(benchmark::State& state) { overUdp(state, Side::kHop, "UDP hop query failed"); }

void BM_Forwarder(benchmark::State& state) {
  overUdp(state, Side::kForwarder, "forwarder query failed");
}

// Repeated, and the repetitions of both sides run in a shuffled order (main() turns random
// interleaving on), so that a change in the machine's load hits both sides alike. The CPU time
// is the whole process's: clients, forwarder, SOCKS5 inbound and resolvers.
void sides(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Threads(1)
      ->Threads(64)
      ->Repetitions(7)
      ->Teardown(closeSides);
}
BENCHMARK(BM_DirectDoH)->Apply(sides)->Setup(openDirect);
BENCHMARK(BM_UdpHop)->Apply(sides)->Setup(openHop);
BENCHMARK(BM_Forwarder)->Apply(sides)->Setup(openForwarder);

// Prints the usual table, then per client count the medians over the repetitions of each side
// and the ratios: the forwarder and the bare hop over the direct round trip, the forwarder over
// the hop.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const auto latency = r.counters.find("latency_us");
      const auto qps = r.counters.find("qps");
      if (r.error_occurred || r.run_type != Run::RT_Iteration || latency == r.counters.end() ||
          qps == r.counters.end()) {
        continue;
      }
      const std::string name = r.benchmark_name();
      Row& row = rows_[r.threads];
      Figures& side = name.find("Forwarder") != std::string::npos ? row.forwarder
                      : name.find("UdpHop") != std::string::npos  ? row.hop
                                                                  : row.direct;
      side.latencyUs.push_back(latency->second.value);
      side.qps.push_back(qps->second.value);
      side.cpuUs.push_back(r.GetAdjustedCPUTime());
      if (auto sw = r.counters.find("switches"); sw != r.counters.end()) {
        side.switches.push_back(sw->second.value);
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Latency and CPU per query in microseconds, context switches per query.
    std::printf("\nmedians over the repetitions (direct / bare UDP hop / forwarder)\n");
    std::printf("%-7s %-20s %-20s %-20s %-17s %-20s   %s\n", "clients", "latency_us d/h/f",
                "qps d/h/f", "cpu_us d/h/f", "switches d/h/f", "latency h/d f/d f/h",
                "qps h/d f/d f/h");
    for (auto& [threads, row] : rows_) {
      const double dLat = median(row.direct.latencyUs);
      const double hLat = median(row.hop.latencyUs);
      const double fLat = median(row.forwarder.latencyUs);
      const double dQps = median(row.direct.qps);
      const double hQps = median(row.hop.qps);
      const double fQps = median(row.forwarder.qps);
      std::printf(
          "%-7lld %6.0f %6.0f %6.0f %6.0f %6.0f %6.0f %6.1f %6.1f %6.1f %5.1f %5.1f %5.1f "
          "%5.2fx %5.2fx %5.2fx | %5.2fx %5.2fx %5.2fx\n",
          static_cast<long long>(threads), dLat, hLat, fLat, dQps, hQps, fQps,
          median(row.direct.cpuUs), median(row.hop.cpuUs), median(row.forwarder.cpuUs),
          median(row.direct.switches), median(row.hop.switches), median(row.forwarder.switches),
          ratio(hLat, dLat), ratio(fLat, dLat), ratio(fLat, hLat), ratio(hQps, dQps),
          ratio(fQps, dQps), ratio(fQps, hQps));
    }
  }

 private:
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  static double ratio(double a, double b) { return b > 0 ? a / b : 0; }
  struct Figures {
    std::vector<double> latencyUs;
    std::vector<double> qps;
    std::vector<double> cpuUs;
    std::vector<double> switches;
  };
  struct Row {
    Figures direct;
    Figures hop;
    Figures forwarder;
  };
  std::map<int64_t, Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved unless the command line says otherwise (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Loopback loopback;
  env = &loopback;
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  // Connections are kept open between the queries of a run: about one per client and run.
  std::printf("SOCKS5 connections opened: %zu\n", loopback.socks.requests().size());
  // Every query of every round, warm-ups included: the divisor for counts taken over the process.
  std::printf("queries answered: direct %zu, bare UDP hop %zu, forwarder %zu\n",
              loopback.directResolver.queries(), loopback.hopResolver.queries(),
              loopback.forwarderResolver.queries());
  benchmark::Shutdown();
  env = nullptr;
  return 0;
}
