// The router config exporter and the config sheet's QR code. Figures from a release build:
//   BM_Parse              ParsedWireGuardConfig::parse alone, the floor of the export
//   BM_SupportedTargets   what the sheet derives on every build
//   BM_ExportEach         exportConfig to one script target
//   BM_ExportAll          supportedTargets plus exportConfig to every target
// each for a typical router payload and one of 64 KiB padded with comment lines; the QR code
// encoded alone, and encoded and drawn once on a 220-pixel tile.

#include <benchmark/benchmark.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <string>

#include "client/src/features/native_configs/data/router_config_exporter.h"
#include "client/src/features/shell/qr_code.h"

namespace {

using clientcore::native_configs::kRouterExportTargets;
using clientcore::native_configs::ParsedWireGuardConfig;
using clientcore::native_configs::RouterConfigExporter;
using clientcore::native_configs::RouterExportTarget;

const std::string kTypical =
    "[Interface]\nPrivateKey = O5qhQv76RKq4OrHAkJ9pKf1TZWuJXsL8DkfUEupiulQ=\n"
    "Address = 10.66.0.2/32\nDNS = 10.66.0.1\nMTU = 1420\n\n[Peer]\n"
    "PublicKey = ABfep3cPfs/3qzwgUGVGEp6Wveui9US7jlQU63l4YSI=\n"
    "PresharedKey = Iz7fpYyEhHcS6RFXJTOQfcRnccKvAizqB2a0ItRPMeU=\n"
    "Endpoint = vpn.example.com:51820\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n";

std::string padded(size_t size) {
  std::string text = kTypical;
  while (text.size() < size) text += "# padding line of the payload, skipped by every reader\n";
  return text;
}

const std::string& payload(int which) {
  static const std::string kLarge = padded(64 * 1024);
  return which == 0 ? kTypical : kLarge;
}

void sizeLabel(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "typical" : "64KiB");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(payload(static_cast<int>(state.range(0))).size()));
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = payload(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ParsedWireGuardConfig::parse(text));
  sizeLabel(state);
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1);

void BM_SupportedTargets(benchmark::State& state) {
  const std::string& text = payload(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RouterConfigExporter::supportedTargets(text));
  sizeLabel(state);
}
BENCHMARK(BM_SupportedTargets)->Arg(0)->Arg(1);

void BM_ExportEach(benchmark::State& state) {
  const std::string& text = payload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RouterConfigExporter::exportConfig(text, RouterExportTarget::openWrtUci));
  }
  sizeLabel(state);
}
BENCHMARK(BM_ExportEach)->Arg(0)->Arg(1);

void BM_ExportAll(benchmark::State& state) {
  const std::string& text = payload(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (RouterExportTarget target : RouterConfigExporter::supportedTargets(text)) {
      benchmark::DoNotOptimize(RouterConfigExporter::exportConfig(text, target));
    }
  }
  sizeLabel(state);
}
BENCHMARK(BM_ExportAll)->Arg(0)->Arg(1);

void BM_QrEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(clientcore::shell::encodeQr(kTypical));
}
BENCHMARK(BM_QrEncode);

void BM_QrEncodeAndDraw(benchmark::State& state) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 220, 220);
  auto cr = Cairo::Context::create(surface);
  for (auto _ : state) {
    const auto modules = clientcore::shell::encodeQr(kTypical);
    clientcore::shell::paintQr(cr, modules, 220);
    surface->flush();
  }
}
BENCHMARK(BM_QrEncodeAndDraw);

}  // namespace

BENCHMARK_MAIN();
