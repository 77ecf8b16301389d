// Decoding and full validation of realistic runtime models, per model.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "native/shared/desktopruntime/sample_bundles.h"
#include "native/shared/desktopruntime/validation.h"

namespace {

using desktopruntime::RuntimeConfig;

// A fresh RuntimeConfig per iteration keeps fields of the previous decode out of the next one, and
// its construction is part of the measured time.
void BM_XrayRealityDecodeAndValidate(benchmark::State& state) {
  const std::string text(desktopruntime::samples::kXrayRealityModel);
  for (auto _ : state) {
    RuntimeConfig cfg;
    // Validation runs only when the decode succeeded, because || stops at the first true operand.
    // Either failure ends the benchmark with the same message.
    if (!cfg.UnmarshalJSON(text).ok() || !desktopruntime::ValidateForXray(cfg).ok()) {
      state.SkipWithError("sample model refused");
      break;
    }
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_XrayRealityDecodeAndValidate)->Unit(benchmark::kMicrosecond);

void BM_AmneziaWGDecodeAndValidate(benchmark::State& state) {
  // The closing brace completes the object that the head opens, and the joining is done before
  // timing starts.
  const std::string text = std::string(desktopruntime::samples::kAWGModelHead) +
                           std::string(desktopruntime::samples::kAWGBlock) + "}";
  for (auto _ : state) {
    RuntimeConfig cfg;
    if (!cfg.UnmarshalJSON(text).ok() || !desktopruntime::ValidateForAWG(cfg).ok()) {
      state.SkipWithError("sample model refused");
      break;
    }
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_AmneziaWGDecodeAndValidate)->Unit(benchmark::kMicrosecond);

// Validation alone, on a model decoded once.
void BM_XrayRealityValidateOnly(benchmark::State& state) {
  RuntimeConfig cfg;
  // A sample that does not decode ends the whole program here, so validation is never timed on a
  // partly filled model.
  if (!cfg.UnmarshalJSON(desktopruntime::samples::kXrayRealityModel).ok()) std::abort();
  // The same cfg serves each iteration; the gap to BM_XrayRealityDecodeAndValidate is roughly the
  // cost of decoding.
  for (auto _ : state) benchmark::DoNotOptimize(desktopruntime::ValidateForXray(cfg));
}
BENCHMARK(BM_XrayRealityValidateOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
