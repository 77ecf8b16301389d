// Queries per second and latency of the DNS forwarder against a direct DNS-over-HTTPS round trip
// on loopback. Both paths run through the same local SOCKS5 inbound to the same TLS resolver, so
// the difference is what the forwarder adds: the UDP hop, its task per query and its checks.
// Each is measured with one client and with 64 concurrent clients.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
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
constexpr const char* kURL = "https://resolver.test/dns-query";

struct Loopback {
  dnsforwarder::testing::TestCA ca;
  dnsforwarder::testing::Socks5Server socks{kUser, kPassword};
  // Room for a kept-open connection from each of the 64 clients.
  dnsforwarder::testing::DoHServer directResolver{ca, {"resolver.test"}, 96};
  dnsforwarder::testing::DoHServer forwarderResolver{ca, {"resolver.test"}, 96};
  dnsforwarder::SocksInbound inbound{socks.port(), kUser, kPassword};
  std::unique_ptr<dnsforwarder::DoHClient> direct;
  dnsforwarder::Forwarder forwarder;
  std::shared_ptr<dnsforwarder::Context> ctx = std::make_shared<dnsforwarder::Context>();

  Loopback() {
    socks.route(kDirectBootstrap, 443, directResolver.port());
    socks.route(kForwarderBootstrap, 443, forwarderResolver.port());
  }

  // Every run starts with a new client or forwarder for its side alone, warmed up with a
  // connection per client, and ends by closing it: an idle kept-open connection keeps a resolver
  // thread polling it every few milliseconds, which would weigh on the other runs.
  void open(bool viaForwarder, int64_t clients) {
    if (viaForwarder) {
      auto f = dnsforwarder::newForwarder(
          {{"baseline", {kURL}, {kForwarderBootstrap}}}, inbound,
          dnsforwarder::ForwarderDeps{nullptr, ca.caFile(), {}, {}});
      if (!f.ok()) {
        std::fprintf(stderr, "forwarder: %s\n", f.error().message().c_str());
        std::abort();
      }
      forwarder = std::move(*f);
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
        const bool ok = viaForwarder
                            ? dnsforwarder::testing::UdpClient(forwarder->Port()).ask(q).has_value()
                            : direct->post(*ctx, q).ok();
        if (!ok) std::fprintf(stderr, "warm-up query failed\n");
      });
    }
    for (auto& t : warmers) t.join();
  }
  void close() {
    direct.reset();
    forwarder.reset();
  }
};

Loopback* env = nullptr;

void openDirect(const benchmark::State& state) { env->open(false, state.threads()); }
void openForwarder(const benchmark::State& state) { env->open(true, state.threads()); }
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

void BM_Forwarder(benchmark::State& state) {
  dnsforwarder::testing::UdpClient client(env->forwarder->Port());
  measure(state, "forwarder query failed", [&](const std::string& q) {
    auto answer = client.ask(q, std::chrono::seconds(10));
    const auto header = answer ? dnsforwarder::readHeader(*answer) : std::nullopt;
    return header && header->responseCode() == 0;
  });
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
BENCHMARK(BM_Forwarder)->Apply(sides)->Setup(openForwarder);

// Prints the usual table, then per client count the medians over the repetitions of each side
// and the forwarder's latency over the direct round trip.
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
      const bool viaForwarder = r.benchmark_name().find("Forwarder") != std::string::npos;
      auto& side = viaForwarder ? rows_[r.threads].forwarder : rows_[r.threads].direct;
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
    // Latency and CPU per query in microseconds, context switches per query; the ratios are the
    // forwarder's over direct.
    std::printf("\nmedians over the repetitions\n");
    std::printf("%-8s %10s %10s %8s %10s %10s %8s %10s %10s %9s %9s\n", "clients", "direct_us",
                "fwd_us", "latency", "direct_qps", "fwd_qps", "qps", "direct_cpu", "fwd_cpu",
                "direct_cs", "fwd_cs");
    for (auto& [threads, row] : rows_) {
      const double direct = median(row.direct.latencyUs);
      const double forwarder = median(row.forwarder.latencyUs);
      const double directQps = median(row.direct.qps);
      const double forwarderQps = median(row.forwarder.qps);
      std::printf("%-8lld %10.1f %10.1f %7.2fx %10.0f %10.0f %7.2fx %10.1f %10.1f %9.1f %9.1f\n",
                  static_cast<long long>(threads), direct, forwarder,
                  direct > 0 ? forwarder / direct : 0, directQps, forwarderQps,
                  directQps > 0 ? forwarderQps / directQps : 0, median(row.direct.cpuUs),
                  median(row.forwarder.cpuUs), median(row.direct.switches),
                  median(row.forwarder.switches));
    }
  }

 private:
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  struct Side {
    std::vector<double> latencyUs;
    std::vector<double> qps;
    std::vector<double> cpuUs;
    std::vector<double> switches;
  };
  struct Row {
    Side direct;
    Side forwarder;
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
  std::printf("queries answered: direct %zu, forwarder %zu\n", loopback.directResolver.queries(),
              loopback.forwarderResolver.queries());
  benchmark::Shutdown();
  env = nullptr;
  return 0;
}
