// What reading a runtime bundle costs (a connect reads one from the service and one from the
// cache), from text and from the decoded value, and what the site-rules sheet pays to turn
// 2,000 typed selectors into rules.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/json/tokens.h"
#include "client/src/core/runtime/local_site_rules.h"
#include "client/src/core/runtime/runtime_config.h"

namespace {

// Reads the file in binary mode, so the text keeps its exact bytes and its size is the file's
// size. A file that cannot be opened raises nothing here: the result is then an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(RUNTIME_TESTDATA_DIR) + "/" + name + ".json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file is read once, before the loop, so disk time stays out of the figure. Each iteration
// pays for both the JSON parse and the build of the RuntimeConfig.
void BM_ReadBundleFromText(benchmark::State& state, const std::string& name) {
  const std::string text = fixture(name);
  for (auto _ : state) {
    auto value = base::json::readValue(text);
    benchmark::DoNotOptimize(clientcore::runtime::RuntimeConfig::fromJson(*value));
  }
  // Iterations times the length of the source text, so the reported rate is in bytes of bundle
  // JSON.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Parsing happens once, ahead of the timed loop. Subtracting this time from BM_ReadBundleFromText
// on the same fixture leaves roughly the cost of the parse.
void BM_ValidateDecodedBundle(benchmark::State& state, const std::string& name) {
  const auto value = base::json::readValue(fixture(name));
  for (auto _ : state)
    benchmark::DoNotOptimize(clientcore::runtime::RuntimeConfig::fromJson(*value));
}

// The second argument only labels the case in the report (BM_ReadBundleFromText/xray_full); the
// third is the fixture's file name without ".json".
BENCHMARK_CAPTURE(BM_ReadBundleFromText, xray_full, std::string("xray_reality_full_tunnel"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadBundleFromText, xray_smart_geo, std::string("xray_reality_smart_tunnel"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadBundleFromText, awg_full, std::string("amneziawg_full_tunnel"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadBundleFromText, awg_smart, std::string("amneziawg_smart_tunnel"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ValidateDecodedBundle, xray_full, std::string("xray_reality_full_tunnel"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ValidateDecodedBundle, awg_smart, std::string("amneziawg_smart_tunnel"))
    ->Unit(benchmark::kMicrosecond);

// 2,000 selectors of every kind, with comments, in alternating runs of 50 lines.
std::string siteRulesText() {
  std::string text;
  for (int k = 0; k < 2000; ++k) {
    // A comment line opens each run, at k = 0, 50, 100 and so on, so 40 of them come on top of the
    // 2,000 selectors.
    if (k % 50 == 0) text += "# run " + std::to_string(k / 50) + "\n";
    // Odd runs are prefixed: k = 0 to 49 gives run 0 without a mark, k = 50 to 99 gives run 1 with
    // "!".
    const std::string prefix = (k / 50) % 2 ? "!" : "";
    switch (k % 4) {
      case 0:
        text += prefix + "domain:host" + std::to_string(k) + ".example.com\n";
        break;
      case 1:
        text += prefix + "https://shop" + std::to_string(k) + ".example.org/path?q=1\n";
        break;
      case 2:
        text +=
            prefix + "10." + std::to_string(k / 256) + "." + std::to_string(k % 256) + ".0/24\n";
        break;
      default:
        text += prefix + "пример" + std::to_string(k) + ".рф\n";
        break;
    }
  }
  return text;
}

void BM_SiteRulesFromText2000(benchmark::State& state) {
  const std::string text = siteRulesText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(clientcore::runtime::LocalSiteRules::fromText(
        text, clientcore::runtime::LocalSiteRulesMode::exceptions));
  }
}
BENCHMARK(BM_SiteRulesFromText2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
