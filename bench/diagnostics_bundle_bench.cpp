// What a diagnostics report costs: redacting the host's export and proving it clean, then
// building and writing the bundle, for a typical report (the daemon's export with the client's
// metadata, about 20 KiB) and for a large one (7 MiB). The floor printed beside them is SHA-256
// and CRC-32 over the same bytes plus one write of them. Then the whole road as the view model
// takes it, from the host's export text to the written file (redacted once to the rules' fixed
// point, the exporter trusting that proof), five times over the 7 MiB export, beside gzip of the
// same bytes as the floor. Goal: the whole road within 0.5 s.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/crypto/crypto.h"
#include "base/fs/state_file.h"
#include "client/src/core/platform/redaction.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"

namespace {

using base::json::Json;
using namespace clientcore::diagnostics;

Json privacy() {
  return Json::parse(R"({"privacy_mode":true,"endpoint_values_masked":true,
    "raw_runtime_bundle_included":false,"raw_contact_included":false,
    "raw_credentials_included":false,"raw_hwid_included":false,
    "raw_subscription_links_included":false,"raw_vpn_profile_uris_included":false,
    "raw_network_identifiers_included":false})");
}

// A host export shaped like the daemon's, with ring-log lines until it reaches `bytes`.
Json hostExport(size_t bytes) {
  Json d = Json::object();
  d["format"] = "vantorell.diagnostics.v1";
  d["platform"] = "linux";
  d["daemon"] = {{"version", "1.4.0"}, {"state", "running"}, {"uptime_s", 8123}};
  d["interface"] = {{"name", "vt0"}, {"mtu", 1420}, {"addresses", {"10.66.0.2/32", "fd00::2/128"}}};
  d["firewall_table"] = Json::array();
  for (int i = 0; i < 40; ++i) {
    d["firewall_table"].push_back("chain output { oifname \"vt0\" accept comment \"rule " +
                                  std::to_string(i) + "\" }");
  }
  d["tunnel_snapshot"] = {{"phase", "connected"},
                          {"protocol", "xray.reality"},
                          {"server_id", "de-1"},
                          {"bytes_in", 123456},
                          {"bytes_out", 65432}};
  d["privacy"] = privacy();
  d["ring_log"] = Json::array();
  size_t size = d.dump().size();
  for (int i = 0; size < bytes; ++i) {
    std::string line = "[09:0" + std::to_string(i % 10) + ":12] [CONNECT] peer 198.51.100." +
                       std::to_string(i % 250) + ":443 handshake ok after " +
                       std::to_string(i % 900) + " ms, session_id=s-" + std::to_string(i);
    size += line.size() + 3;
    d["ring_log"].push_back(std::move(line));
  }
  return d;
}

const Json& typical() {
  static const Json j = hostExport(20 * 1024);
  return j;
}
const Json& largest() {
  // Leaves room for the redaction tokens, which are longer than what they replace.
  static const Json j = hostExport(7 * 1024 * 1024);
  return j;
}

const Json& pick(const benchmark::State& state) {
  return state.range(0) == 0 ? typical() : largest();
}

void BM_RedactAndCheck(benchmark::State& state) {
  const Json& host = pick(state);
  for (auto _ : state) {
    Json redacted = redactHostDiagnostics(host);
    bool dirty = diagnosticsHasUnredactedSensitiveFields(redacted);
    benchmark::DoNotOptimize(dirty);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(host.dump().size()));
}

std::string redactedText(const benchmark::State& state) {
  Json redacted = redactHostDiagnostics(pick(state));
  redacted["privacy"] = privacy();
  return redacted.dump();
}

std::string benchDirectory() {
  return (std::filesystem::temp_directory_path() / ("diag-bench-" + std::to_string(::getpid())))
      .string();
}

void BM_WriteBundle(benchmark::State& state) {
  const std::string text = redactedText(state);
  base::async::FakeEventLoop loop;
  auto clock = std::make_shared<base::async::FakeClock>(std::chrono::system_clock::now());
  const std::string dir = benchDirectory();
  DiagnosticsFileExporter exporter([dir] { return dir; }, clock);
  for (auto _ : state) {
    auto f = exporter.writeDiagnosticsBundle(
        text, SupportPacketIntake(SupportIssueType::connection,
                                  clientcore::product_truth::resolveClientStatusPresentation({})));
    // The export runs on a worker; a 9 MiB report takes long under the sanitizers.
    loop.drain(std::chrono::minutes(5));
    if (!f.isDone() || f.hasError()) state.SkipWithError("export failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  std::filesystem::remove_all(dir);
}

void BM_Floor(benchmark::State& state) {
  const std::string text = redactedText(state);
  const std::string dir = benchDirectory() + "-floor";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    auto digest = base::crypto::sha256(text);
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(_crc32(text));
    auto written = base::fs::writeFileAtomically(dir + "/floor.bin", text, 0600);
    if (!written) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  std::filesystem::remove_all(dir);
}

// 0: the typical report; 1: the largest.
BENCHMARK(BM_RedactAndCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBundle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

struct Spread {
  double min, median, max;
};

Spread spreadOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

template <typename Fn>
Spread timed(int runs, Fn fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  return spreadOf(std::move(ms));
}

void printWholeRoad() {
  const std::string host = largest().dump();
  base::async::FakeEventLoop loop;
  auto clock = std::make_shared<base::async::FakeClock>(std::chrono::system_clock::now());
  const std::string dir = benchDirectory() + "-road";
  DiagnosticsFileExporter exporter([dir] { return dir; }, clock);
  const ShellMetadataBlocks blocks;
  bool failed = false;
  std::string report;
  const Spread road = timed(5, [&] {
    DiagnosticsReportText text = _applyShellRedactionChecked(host, [&](Json o) {
      return _mergeShellMetadata(std::move(o), currentShellBuildMetadata(), blocks);
    });
    report = text.text;
    auto f = exporter.writeDiagnosticsBundle(
        std::move(text),
        SupportPacketIntake(SupportIssueType::connection,
                            clientcore::product_truth::resolveClientStatusPresentation({})));
    loop.drain(std::chrono::minutes(5));
    if (!f.isDone() || f.hasError()) failed = true;
  });
  std::filesystem::remove_all(dir);
  const Spread gzip = timed(5, [&] {
    uLongf size = compressBound(report.size());
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(report.data()), report.size(),
              Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(out.data());
  });
  std::printf(
      "whole road, %zu-byte host export to the written bundle (%zu-byte report): min %.0f ms, "
      "median %.0f ms, max %.0f ms%s; goal <= 500 ms %s; floor, gzip of the report: min %.0f ms, "
      "median %.0f ms, max %.0f ms\n",
      host.size(), report.size(), road.min, road.median, road.max,
      failed ? " (an export FAILED)" : "", road.median <= 500 && !failed ? "met" : "NOT MET",
      gzip.min, gzip.median, gzip.max);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printWholeRoad();
  return 0;
}
