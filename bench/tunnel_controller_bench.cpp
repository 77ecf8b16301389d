// What one statistics tick of the tunnel controller costs on the client's loop: it runs once a
// second while a tunnel is up. The host answers at once, so the figure is the controller's own
// work from the reply to its decision: skip an unchanged snapshot, or publish changed counters.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/state/providers.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "client/src/features/vpn/application/testing/echo_host_bridge.h"

namespace {

// Counts for the whole process, so the fake loop's and the bridge's allocations are included.
// Relaxed order is enough because only the total is read.
std::atomic<int64_t> allocations{0};

}  // namespace

// Replaces the global allocator for this binary. The default array and nothrow forms forward here
// and are counted too; over-aligned ones are not.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory, so an empty request
  // takes one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from malloc must go back through free, so the plain and sized forms are both replaced.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using clientcore::tunnel::TunnelPhase;
using clientcore::tunnel::TunnelSnapshot;
using clientcore::vpn::HostTunnelController;

void runTicks(benchmark::State& state, bool countersRise) {
  base::async::FakeEventLoop loop;
  auto clock = std::make_shared<base::async::LoopDrivenClock>(
      loop, std::chrono::sys_days{std::chrono::year{2026} / 12 / 18});
  auto bridge = std::make_shared<clientcore::vpn::testing::EchoHostBridge>();
  TunnelSnapshot connected;
  connected.phase = TunnelPhase::connected;
  connected.serverId = "de-fra-07";
  connected.protocol = connected.selectedProtocol = "amneziawg";
  connected.routingMode = "smart_tunnel";
  connected.killSwitchArmed = true;
  connected.killSwitchCapability = "desktop";
  connected.connectedSince = std::chrono::time_point_cast<std::chrono::microseconds>(clock->now());
  connected.lastHandshakeAt = connected.connectedSince;
  bridge->current = connected;
  // Declared before the container, whose log callback holds a reference to it, so that it outlives
  // the container.
  size_t lines = 0;
  base::state::ProviderContainer container({
      clientcore::tunnel::tunnelHostBridgeProvider.overrideWithValue(
          std::shared_ptr<clientcore::tunnel::TunnelHostBridge>(bridge)),
      clientcore::bootstrap::clockProvider.overrideWithValue(
          std::shared_ptr<const base::time::Clock>(clock)),
      clientcore::vpn::tunnelStateDiagnosticLogProvider.overrideWithValue(
          [&lines](std::string_view) { ++lines; }),
  });
  int64_t publications = 0;
  auto listening = container.listen(clientcore::vpn::tunnelControllerProvider,
                                    [&](const auto&, const auto&) { ++publications; });
  // Start-up work finishes here, before the baselines are read, and so stays out of the per-tick
  // figures.
  loop.runUntilIdle();
  auto& controller = dynamic_cast<HostTunnelController&>(
      base::state::readNotifier(container, clientcore::vpn::tunnelControllerProvider));
  const int64_t publishedAtStart = publications;
  const size_t eventsAtStart = controller.stateTraceStatus().eventCount;
  const size_t linesAtStart = lines;
  int64_t ticks = 0;
  // Read last, just before the loop, so that taking the other baselines adds nothing to it.
  const int64_t allocationsAtStart = allocations.load();
  for (auto _ : state) {
    // Makes the snapshot differ on every tick: after three ticks bytesDown has grown by 4500.
    if (countersRise) bridge->current.bytesDown += 1500;
    // Moves the fake loop on by one tick period without sleeping.
    loop.advance(1s);
    ++ticks;
  }
  // Taken before the counters below are filled, since inserting them allocates as well.
  const int64_t allocated = allocations.load() - allocationsAtStart;
  // One read is set aside for start-up: 101 reads over 100 ticks show as 100, one per tick.
  state.counters["reads"] = static_cast<double>(bridge->reads - 1);
  state.counters["ticks"] = static_cast<double>(ticks);
  state.counters["published"] = static_cast<double>(publications - publishedAtStart);
  state.counters["trace_events"] =
      static_cast<double>(controller.stateTraceStatus().eventCount - eventsAtStart);
  state.counters["state_lines"] = static_cast<double>(lines - linesAtStart);
  state.counters["allocs_per_tick"] =
      ticks == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(ticks);
}

void BM_StatsTickUnchangedSnapshot(benchmark::State& state) { runTicks(state, false); }
void BM_StatsTickRisingCounters(benchmark::State& state) { runTicks(state, true); }

BENCHMARK(BM_StatsTickUnchangedSnapshot)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StatsTickRisingCounters)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
