// What the location pickers pay at each rebuild for a catalog at its 2,048-server limit:
// grouping it by country, and reading the cached snapshot back from its stored text.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"

namespace {

using clientcore::vpn::VpnCatalogServer;
using clientcore::vpn::VpnCatalogSnapshot;

// 2,048 servers over 64 countries with four cities each; every seventh server busy or down, so
// the selectable, limited and fallback paths all run.
VpnCatalogSnapshot fullCatalog() {
  std::vector<VpnCatalogServer> servers;
  const char* health[] = {"healthy", "degraded", "ok", "maintenance", "online", "warmup", "ready"};
  for (int i = 0; i < static_cast<int>(clientcore::vpn::kMaxCachedCatalogServers); ++i) {
    VpnCatalogServer s;
    int country = i % 64;
    s.id = "srv-" + std::to_string(i);
    s.displayName = "Server " + std::to_string(i);
    s.countryCode = std::string(1, static_cast<char>('A' + country / 26)) +
                    static_cast<char>('A' + country % 26);
    s.city = "City " + std::to_string(i % 4);
    s.latencyHintMs = 20 + i % 180;
    s.loadPercent = (i * 13) % 101;
    s.availableSlots = (i * 7) % 400;
    s.capacityRemainingPercent = (i * 11) % 101;
    s.healthStatus = health[i % 7];
    s.protocols = {"xray.reality", "amneziawg"};
    s.recommendedProtocol = i % 2 ? "amneziawg" : "xray.reality";
    s.capabilities = {{"streaming", i % 3 == 0},
                      {"gaming", i % 5 == 0},
                      {"ipv6", true},
                      {"accepting_new_clients", i % 9 != 0}};
    servers.push_back(std::move(s));
  }
  return VpnCatalogSnapshot(std::move(servers));
}

void BM_Locations(benchmark::State& state) {
  VpnCatalogSnapshot catalog = fullCatalog();
  for (auto _ : state) benchmark::DoNotOptimize(catalog.locations());
  state.counters["countries"] = static_cast<double>(catalog.locations().size());
}
BENCHMARK(BM_Locations)->Unit(benchmark::kMillisecond);

void BM_ReadCachedCatalog(benchmark::State& state) {
  const std::string text = fullCatalog().toText();
  for (auto _ : state) benchmark::DoNotOptimize(clientcore::vpn::readCachedCatalog(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadCachedCatalog)->Unit(benchmark::kMillisecond);

void BM_WriteCachedCatalog(benchmark::State& state) {
  VpnCatalogSnapshot catalog = fullCatalog();
  for (auto _ : state) benchmark::DoNotOptimize(catalog.toText());
}
BENCHMARK(BM_WriteCachedCatalog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
