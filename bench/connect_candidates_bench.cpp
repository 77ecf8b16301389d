// What choosing where to connect costs: every connect resolves and orders the candidates from
// the whole catalog (up to 2,048 servers) on the client's loop before its first attempt.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/src/features/vpn/application/connect_candidates.h"

namespace {

using clientcore::runtime::RoutingMode;
using namespace clientcore::vpn;

// A catalog of 2,048 servers spread over 16 countries, with the mix of health words, loads,
// latencies, capacities and capability flags a real catalog shows.
VpnCatalogSnapshot largeCatalog() {
  static const char* const countries[] = {"DE", "NL", "FI", "SE", "PL", "FR", "GB", "US",
                                          "JP", "SG", "TR", "KZ", "AM", "GE", "RS", "LV"};
  static const char* const health[] = {"healthy", "ok",     "Degraded",    "ready",
                                       "warning", "online", "maintenance", "eligible"};
  std::vector<VpnCatalogServer> servers;
  servers.reserve(2048);
  for (int i = 0; i < 2048; ++i) {
    VpnCatalogServer s;
    s.id = "srv-" + std::to_string(i);
    s.displayName = std::string(countries[i % 16]) + " node " + std::to_string(i % 97);
    s.countryCode = countries[i % 16];
    s.city = "City " + std::to_string(i % 5);
    s.healthStatus = health[i % 8];
    if (i % 3 != 0) s.loadPercent = (i * 37) % 100;
    if (i % 4 != 0) s.latencyHintMs = 20 + (i * 13) % 300;
    if (i % 5 != 0) s.capacityRemainingPercent = (i * 7) % 101;
    if (i % 6 != 0) s.availableSlots = (i * 11) % 500;
    s.protocols = i % 3 == 2 ? std::vector<std::string>{"xray.reality"}
                             : std::vector<std::string>{"xray.reality", "amneziawg"};
    if (i % 2 == 0) s.recommendedProtocol = i % 4 == 0 ? "amneziawg" : "xray.reality";
    s.capabilities = {{"streaming", i % 2 == 0}, {"hidden", i % 50 == 0}, {"selectable", true}};
    servers.push_back(std::move(s));
  }
  return VpnCatalogSnapshot(std::move(servers));
}

VpnSelection selectionOf(VpnProtocolPreference preference, std::optional<std::string> country) {
  VpnSelection s;
  s.countryCode = std::move(country);
  s.protocolPreference = preference;
  return s;
}

void runResolution(benchmark::State& state, RoutingMode routing, const VpnSelection& selection) {
  const VpnCatalogSnapshot catalog = largeCatalog();
  size_t targets = 0;
  for (auto _ : state) {
    auto got = resolveVpnConnectCandidates(catalog, "linux", routing, selection);
    targets = got.size();
    benchmark::DoNotOptimize(got.data());
  }
  state.counters["targets"] = static_cast<double>(targets);
}

// Automatic full tunnel without a country: both transports over the whole catalog, interleaved.
void BM_ResolveAutomaticGlobal(benchmark::State& state) {
  runResolution(state, RoutingMode::fullTunnel,
                selectionOf(VpnProtocolPreference::automatic, std::nullopt));
}
BENCHMARK(BM_ResolveAutomaticGlobal)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Automatic full tunnel inside one country (128 servers after the full catalog's filters).
void BM_ResolveAutomaticCountry(benchmark::State& state) {
  runResolution(state, RoutingMode::fullTunnel,
                selectionOf(VpnProtocolPreference::automatic, std::string("DE")));
}
BENCHMARK(BM_ResolveAutomaticCountry)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Explicit stable with smart routing over the whole catalog: one transport, one sort.
void BM_ResolveStableSmartGlobal(benchmark::State& state) {
  runResolution(state, RoutingMode::smartTunnel,
                selectionOf(VpnProtocolPreference::stable, std::nullopt));
}
BENCHMARK(BM_ResolveStableSmartGlobal)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The interleaving alone, as the failover loop runs it again over its attempt list.
void BM_OrderAutomaticCandidates(benchmark::State& state) {
  const auto candidates =
      resolveVpnConnectCandidates(largeCatalog(), "linux", RoutingMode::fullTunnel,
                                  selectionOf(VpnProtocolPreference::stable, std::nullopt));
  std::vector<ResolvedVpnConnectTarget> mixed;
  for (const auto& t : candidates) {
    mixed.push_back(t);
    auto fast = t;
    fast.protocol = "amneziawg";
    fast.transportMode = VpnTransportMode::fast;
    mixed.push_back(std::move(fast));
  }
  for (auto _ : state) {
    auto ordered = orderAutomaticVpnCandidates(mixed);
    benchmark::DoNotOptimize(ordered.data());
  }
  state.counters["targets"] = static_cast<double>(mixed.size());
}
BENCHMARK(BM_OrderAutomaticCandidates)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
