// What a hostile paste costs: the activation field parses whatever is pasted on the UI loop, so
// a 2,048-character text built to make the patterns work hard must still be cheap.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "client/src/features/onboarding/application/activation_setup_input_parser.h"

namespace {

using clientcore::onboarding::ActivationSetupInputParser;

std::string encodeComponent(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string fitTo2048(std::string s) {
  if (s.size() > 2048) s.resize(2048);
  return s;
}

// Texts of at most 2,048 characters, each aimed at a different costly path.
std::vector<std::string> hostileInputs() {
  std::vector<std::string> inputs;
  // Eight layers of percent-encoding around a message with a code.
  std::string layered = "code VT-AB12-CD34-EF56-GH78 here ";
  for (int i = 0; i < 8; ++i) layered = encodeComponent(layered);
  inputs.push_back(fitTo2048(layered + std::string(2048, 'a')));
  // Many link-like fragments: host names with queries and defanged hosts.
  std::string links;
  while (links.size() < 2048) links += "a.bc?x=1 d[.]ef?y ";
  inputs.push_back(fitTo2048(links));
  // Long runs of what the code pattern scans: almost-codes.
  std::string nearCodes;
  while (nearCodes.size() < 2048) nearCodes += "VT-AB12-CD34-EF56-GH7 ";
  inputs.push_back(fitTo2048(nearCodes));
  // Scheme-like words followed by colons and no slashes.
  std::string schemes;
  while (schemes.size() < 2048) schemes += "httpx vlessy: datas:";
  inputs.push_back(fitTo2048(schemes));
  // Word characters with no boundary for the marker patterns.
  inputs.push_back(std::string(2048, 'x'));
  // Percent signs everywhere: every decoding pass fails late.
  std::string percents;
  while (percents.size() < 2048) percents += "%25%2";
  inputs.push_back(fitTo2048(percents));
  return inputs;
}

void BM_ParseHostile(benchmark::State& state) {
  const auto& parser = ActivationSetupInputParser::instance();
  const auto inputs = hostileInputs();
  double worstUs = 0;
  std::vector<double> perCallUs;
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(parser.parseCode(input));
      double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
      worstUs = std::max(worstUs, us);
      perCallUs.push_back(us);
    }
  }
  std::sort(perCallUs.begin(), perCallUs.end());
  state.counters["median_us_per_call"] = perCallUs.empty() ? 0 : perCallUs[perCallUs.size() / 2];
  state.counters["worst_us_per_call"] = worstUs;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}
BENCHMARK(BM_ParseHostile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
