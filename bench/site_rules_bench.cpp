// What a large paste costs in the site rules editor: the merge runs on the client's loop when
// the user pastes, so it should stay within a few parses of the same text.

#include <benchmark/benchmark.h>

#include <string>

#include "client/src/features/settings/presentation/site_rules_sheet_model.h"

namespace {

using clientcore::runtime::LocalSiteRules;
using clientcore::runtime::LocalSiteRulesMode;
using clientcore::settings::SiteRulesSheetModel;

// 2,000 selectors: suffixes, exact domains and ranges, a tenth of them direct, in a few runs.
std::string paste() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    const bool direct = i >= 1800;
    if (direct) text += "!";
    if (i % 10 == 3) {
      text += "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24";
    } else if (i % 10 == 7) {
      text += "domain:host" + std::to_string(i) + ".example.org";
    } else {
      text += "site" + std::to_string(i) + ".example.com";
    }
    text += "\n";
  }
  return text;
}

void BM_FromText(benchmark::State& state) {
  const std::string text = paste();
  for (auto _ : state) {
    benchmark::DoNotOptimize(LocalSiteRules::fromText(text, LocalSiteRulesMode::exceptions));
  }
}
BENCHMARK(BM_FromText)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
  const std::string text = paste();
  for (auto _ : state) {
    SiteRulesSheetModel model{LocalSiteRules()};
    benchmark::DoNotOptimize(model._merge(text, false));
  }
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
