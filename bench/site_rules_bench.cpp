// What a large paste costs in the site rules editor: the merge runs on the client's loop when
// the user pastes, so it should stay within a few parses of the same text. Prints the usual
// table, then the medians over the repetitions and the merge over the parse beside the goal
// (at most 4x).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
BENCHMARK(BM_FromText)->Unit(benchmark::kMillisecond)->Repetitions(7);

void BM_Merge(benchmark::State& state) {
  const std::string text = paste();
  for (auto _ : state) {
    SiteRulesSheetModel model{LocalSiteRules()};
    benchmark::DoNotOptimize(model._merge(text, false));
  }
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->Repetitions(7);

class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // Real time per iteration, in the benchmark's unit (ms).
      times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double parse = median(times_["BM_FromText"]);
    const double merge = median(times_["BM_Merge"]);
    if (parse <= 0 || merge <= 0) return;
    const double ratio = merge / parse;
    std::printf("\nmedians: fromText %.2f ms, merge %.2f ms\n", parse, merge);
    std::printf("merge / fromText: %.2fx  goal <= 4.00x  %s\n", ratio,
                ratio <= 4.0 ? "met" : "NOT MET");
  }

 private:
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
