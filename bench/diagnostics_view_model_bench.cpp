// One report assembly as the Diagnostics view model runs it on the UI loop: the host's export
// from a bridge that answers at once, the redaction and the client's metadata, the real exporter
// writing the bundle. For a typical export (about 20 KiB) and a 9 MiB one (whose report is over
// the bundle's entry limit, so it ends without a file, as the exporter decides). Beside the
// time, "max_stall_ms" is the longest the loop went without running its 1 ms heartbeat during
// any iteration. The floor is the exporter alone on the finished report text.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/async/clock.h"
#include "base/async/glib_event_loop.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_bundle_assembly.h"
#include "client/src/features/product_truth/client_status_taxonomy.h"

namespace {

using base::async::Future;
using base::json::Json;
using namespace clientcore::diagnostics;
using Clock = std::chrono::steady_clock;

// The daemon's export: its sections, then log lines with peers and ids until it holds `bytes`.
std::string daemonExport(size_t bytes) {
  Json d = Json::object();
  d["platform"] = "linux";
  d["daemon"] = {{"version", "1.4.0"}, {"pid", 812}, {"state", "running"}};
  d["interface"] = {{"name", "vt0"}, {"mtu", 1420}};
  d["firewall_table"] = "table inet vantorell { chain output { type filter hook output } }";
  d["tunnel_snapshot"] = {{"phase", "connected"}, {"server_id", "nl-2"}, {"rx_bytes", 991}};
  Json lines = Json::array();
  size_t size = d.dump().size();
  for (size_t i = 0; size < bytes; ++i) {
    std::string line = "2026-12-19T09:00:" + std::to_string(10 + i % 50) + "Z route via 192.0.2." +
                       std::to_string(i % 200) + " token=t" + std::to_string(i * 7919) + " rtt " +
                       std::to_string(i % 97);
    size += line.size() + 3;
    lines.push_back(std::move(line));
  }
  d["log"] = std::move(lines);
  return d.dump();
}

const std::string& exportOf(const benchmark::State& state) {
  static const std::string typical = daemonExport(20 * 1024);
  static const std::string large = daemonExport(9 * 1024 * 1024);
  return state.range(0) == 0 ? typical : large;
}

ShellMetadataBlocks blocks() {
  ShellMetadataBlocks b;
  b.subscriptionRefresh = Json{{"checked", true}, {"is_stale", false}};
  b.tunnel["runtime_refresh"] = {{"supported", true}, {"has_lease", false}};
  b.tunnel["state_trace"] = {{"events", Json::array()}};
  b.productSettings = {{"routing_mode", "smart_tunnel"}, {"kill_switch_enabled", true}};
  return b;
}

SupportPacketIntake intake() {
  return SupportPacketIntake(SupportIssueType::connection,
                             clientcore::product_truth::resolveClientStatusPresentation({}));
}

// Reposts itself every millisecond and keeps the longest gap between two of its runs.
struct Heartbeat {
  base::async::GlibEventLoop& loop;
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  bool running = true;
  void beat() {
    const auto now = Clock::now();
    longest = std::max(longest, now - last - std::chrono::milliseconds(1));
    last = now;
    if (running) loop.postAfter(std::chrono::milliseconds(1), [this] { beat(); });
  }
};

std::string directory(const char* kind) {
  return (std::filesystem::temp_directory_path() /
          ("diag-vm-bench-" + std::string(kind) + "-" + std::to_string(::getpid())))
      .string();
}

void BM_WholeAssembly(benchmark::State& state) {
  clientcore::platform::ScopedConsolePrintSink quiet{[](std::string_view) {}};
  GMainContext* context = g_main_context_new();
  {
    base::async::GlibEventLoop loop(context);
    const std::string dir = directory("assembly");
    auto clock = std::make_shared<base::async::FakeClock>(std::chrono::system_clock::now());
    auto exporter = std::make_shared<DiagnosticsFileExporter>([dir] { return dir; }, clock);
    const std::string& hostExport = exportOf(state);
    const ShellMetadataBlocks metadata = blocks();
    Clock::duration longest{};
    bool withFile = false;
    for (auto _ : state) {
      auto deps = std::make_shared<DiagnosticsAssemblyDependencies>();
      deps->tunnelReady = [] { return Future<void>::ready(); };
      deps->exportDiagnostics = [&hostExport] { return Future<std::string>::ready(hostExport); };
      deps->addShellMetadata = [&metadata](Json o) {
        return _mergeShellMetadata(std::move(o), currentShellBuildMetadata(), metadata);
      };
      deps->writeBundle = [exporter](DiagnosticsReportText text, SupportPacketIntake in) {
        return exporter->writeDiagnosticsBundle(std::move(text), std::move(in));
      };
      deps->alive = [] { return true; };
      std::optional<DiagnosticsViewState> last;
      deps->publish = [&last](DiagnosticsViewState s) { last = std::move(s); };
      Heartbeat heart{loop};
      loop.post([&heart] { heart.beat(); });
      Future<void> done = assembleDiagnosticsBundle(deps, DiagnosticsViewState{}, intake());
      if (!loop.runUntil([&] { return done.isDone(); }, std::chrono::minutes(5))) {
        state.SkipWithError("assembly did not finish");
      }
      heart.running = false;
      loop.runUntil([] { return false; }, std::chrono::milliseconds(3));
      longest = std::max(longest, heart.longest);
      if (!last || !last->exportedJson) state.SkipWithError("no report");
      withFile = last && last->exportedFile.has_value();
    }
    state.counters["max_stall_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["with_file"] = withFile ? 1 : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(hostExport.size()));
    std::filesystem::remove_all(dir);
  }
  g_main_context_unref(context);
}

void BM_ExporterFloor(benchmark::State& state) {
  clientcore::platform::ScopedConsolePrintSink quiet{[](std::string_view) {}};
  const ShellMetadataBlocks metadata = blocks();
  const std::string report = _applyShellRedaction(exportOf(state), [&metadata](Json o) {
    return _addShellMetadata(std::move(o), currentShellBuildMetadata(), metadata);
  });
  GMainContext* context = g_main_context_new();
  {
    base::async::GlibEventLoop loop(context);
    const std::string dir = directory("floor");
    auto clock = std::make_shared<base::async::FakeClock>(std::chrono::system_clock::now());
    DiagnosticsFileExporter exporter([dir] { return dir; }, clock);
    for (auto _ : state) {
      Future<DiagnosticsExportFile> f = exporter.writeDiagnosticsBundle(report, intake());
      f.onComplete([] {});
      loop.runUntil([&] { return f.isDone(); }, std::chrono::minutes(5));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(report.size()));
    std::filesystem::remove_all(dir);
  }
  g_main_context_unref(context);
}

// 0: the typical export; 1: the 9 MiB one.
BENCHMARK(BM_WholeAssembly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExporterFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
