// Compiling realistic runtimes into engine configuration, per runtime.

#include <benchmark/benchmark.h>

#include <string>

#include "native/shared/desktopruntime/config/awg_compiler.h"
#include "native/shared/desktopruntime/config/signed_transport.h"
#include "native/shared/desktopruntime/config/xray_compiler.h"
#include "native/shared/desktopruntime/sample_bundles.h"

namespace {

using desktopruntime::RuntimeConfig;
using desktopruntime::config::XrayCompileOptions;
using desktopruntime::config::XrayCompiler;

// A refused text yields a default RuntimeConfig, so no half-decoded fields reach a benchmark. The
// failure is not reported here; callers get the empty model.
RuntimeConfig model(std::string_view text) {
  RuntimeConfig cfg;
  if (!cfg.UnmarshalJSON(text).ok()) cfg = RuntimeConfig{};
  return cfg;
}

// The options the Linux daemon passes for a bundle with DNS filtering: the TUN inbound and the
// session SOCKS inbound in front of the local forwarder.
XrayCompileOptions linuxForwarderOptions() {
  XrayCompileOptions options;
  options.SignedTransportEnabled = true;
  // The two /1 prefixes together cover the whole IPv4 range, and each is more specific than a
  // default route.
  options.NativeTUN = desktopruntime::config::NativeTUNOptions{
      "vtn0", {"10.255.0.1/30", "fdfe:dcba:9876::1/126"}, {"0.0.0.0/1", "128.0.0.0/1"}};
  options.DNSForwarderPort = 5353;
  options.SOCKSInbound = true;
  options.SOCKSPort = 41080;
  options.SOCKSUser = "3f0c9a1e5b7d2c4a8e6f1b3d5c7a9e0f";
  options.SOCKSPassword = "b2d28b824206e9feced468ecabd022f3";
  return options;
}

// A version-2 transport block that agrees with the sample's typed settings.
constexpr std::string_view kTransportBlock =
    R"({"contract":"vantorell.xray-transport.v2",)"
    R"("required_features":["reality","tcp-vision","tls-fragment"],)"
    R"("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{)"
    R"("address":"203.0.113.10","port":443,"users":[{"id":"1b9f5a44-c982-4ad9-b7de-3e55f9b07d40",)"
    R"("encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp",)"
    R"("security":"reality","realitySettings":{"serverName":"www.microsoft.example",)"
    R"("publicKey":"sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc","shortId":"6ba85179e30d4fc2",)"
    R"("fingerprint":"chrome","alpn":["h2","http/1.1"],"spiderX":"/"},)"
    R"("sockopt":{"dialerProxy":"fragment-out"}}},{"tag":"fragment-out","protocol":"freedom",)"
    R"("settings":{"fragment":{"packets":"tlshello","length":"100-200","interval":"10-20"}}}]})";

// Compiler and options are built once outside the loop, so an iteration times CompileWithOptions
// alone. The caller's cfg has to stay alive for the whole call.
void compileLoop(benchmark::State& state, const RuntimeConfig& cfg) {
  const XrayCompiler compiler(cfg);
  const XrayCompileOptions options = linuxForwarderOptions();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = compiler.CompileWithOptions(options);
    if (!text.ok()) {
      // SkipWithError marks the run as failed but does not leave the loop by itself, hence the
      // break. If the first compile fails, bytes is still 0.
      state.SkipWithError(text.error().message().c_str());
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  // A plain counter, neither a rate nor a sum: the size of the last document compiled, shown
  // beside the time so that a change in output size can be seen.
  state.counters["document_bytes"] = static_cast<double>(bytes);
}

// Validation, routing with asset rules, the forwarder's front rules, serialisation.
void BM_CompileManagedXray(benchmark::State& state) {
  // The temporary model lives until the end of this full expression, so the reference that
  // compileLoop takes stays valid throughout its loop.
  compileLoop(state, model(desktopruntime::samples::kXrayRealityModel));
}
BENCHMARK(BM_CompileManagedXray)->Unit(benchmark::kMicrosecond);

// The same with a signed transport block: strict reading, schema check and cross-check added.
void BM_CompileManagedXrayWithSignedTransport(benchmark::State& state) {
  RuntimeConfig cfg = model(desktopruntime::samples::kXrayRealityModel);
  // The block is set on the decoded model directly, so the sample's JSON stays as it is and the
  // two Xray benchmarks differ in this field alone. The difference in their times is the cost of
  // the signed block.
  cfg.SignedTransport = std::string(kTransportBlock);
  compileLoop(state, cfg);
}
BENCHMARK(BM_CompileManagedXrayWithSignedTransport)->Unit(benchmark::kMicrosecond);

void BM_RenderAWGTexts(benchmark::State& state) {
  // The head leaves its JSON object open; the block continues it and the final brace closes it, so
  // the three pieces only decode when joined in this order.
  const RuntimeConfig cfg = model(std::string(desktopruntime::samples::kAWGModelHead) +
                                  std::string(desktopruntime::samples::kAWGBlock) + "}");
  for (auto _ : state) {
    // One iteration renders both forms from the same model, so the reported time is their sum.
    // Only the UAPI form returns a result that can carry an error, which is why it alone is
    // checked.
    std::string quick = desktopruntime::config::RenderAWGQuick(cfg);
    auto uapi = desktopruntime::config::awgOutboundSettings(cfg).UAPI();
    if (!uapi.ok()) {
      state.SkipWithError(uapi.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(quick);
    benchmark::DoNotOptimize(uapi);
  }
}
BENCHMARK(BM_RenderAWGTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
