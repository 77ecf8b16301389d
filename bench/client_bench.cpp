// What a diagnostic log line costs before it is queued (two sets of redaction rules, control
// characters, the length cap), and what the async core costs per future and per stream event.

#include <benchmark/benchmark.h>

#include <string>

#include "base/async/fake_event_loop.h"
#include "base/async/future.h"
#include "base/async/stream.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/redaction.h"

namespace {

const std::string kPlain =
    "Bootstrap: create_tunnel_bridge done elapsed_ms=12 flavor=prod channel=direct";
const std::string kSecrets =
    "controlPlane._sendJson: POST /client/auth/refresh failed status=401 "
    "Authorization: Bearer eyJhbGciOi.eyJzdWIiOjF9.sig url=https://api.x/v1?access_token=abc&x=1 "
    "{\"refresh_token\":\"r-123\",\"device_id\":\"d-1\"} vless://u@h:443?x=y";

void BM_SanitizeDiagnosticMessage(benchmark::State& state, const std::string& message) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(clientcore::platform::sanitizeDiagnosticMessage(message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK_CAPTURE(BM_SanitizeDiagnosticMessage, plain_line, kPlain);
BENCHMARK_CAPTURE(BM_SanitizeDiagnosticMessage, line_with_secrets, kSecrets);
// Redaction runs before the cut to 1024 code units: its cost must grow linearly with length.
BENCHMARK_CAPTURE(BM_SanitizeDiagnosticMessage, long_line_5000, std::string(5000, 'a'));
BENCHMARK_CAPTURE(BM_SanitizeDiagnosticMessage, long_line_50000, std::string(50000, 'a'));

void BM_RedactUnstructuredDiagnostics(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(clientcore::diagnostics::redactUnstructuredDiagnostics(kSecrets));
  }
}
BENCHMARK(BM_RedactUnstructuredDiagnostics);

base::async::Future<int> addOne(base::async::Future<int> f) { co_return co_await f + 1; }

// One completer, one awaiting coroutine, one loop turn.
void BM_FutureAwaitRoundTrip(benchmark::State& state) {
  base::async::FakeEventLoop loop;
  for (auto _ : state) {
    base::async::Completer<int> c;
    auto f = addOne(c.future());
    c.complete(1);
    loop.runUntilIdle();
    benchmark::DoNotOptimize(f.value());
  }
}
BENCHMARK(BM_FutureAwaitRoundTrip);

void BM_BroadcastStreamEvent(benchmark::State& state) {
  base::async::FakeEventLoop loop;
  auto controller = base::async::StreamController<int>::broadcast();
  int64_t sum = 0;
  std::vector<base::async::Subscription<int>> subs;
  for (int i = 0; i < state.range(0); ++i) {
    subs.push_back(controller.stream().listen([&sum](const int& v) { sum += v; }));
  }
  for (auto _ : state) {
    controller.add(1);
    loop.runUntilIdle();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BroadcastStreamEvent)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
