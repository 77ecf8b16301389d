// What the tunnel host boundary costs on the client's loop: a snapshot reply (decoded by the
// daemon adapter, mapped and published by the bridge) arrives once a second while connected;
// a connect inlines a routing asset of up to 8 MiB on a worker.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/async/fake_event_loop.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/linux_daemon_tunnel_control_api.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace {

using base::json::Json;

class NoHostMessenger : public engine::BinaryMessenger {
 public:
  void send(const std::string&, Message, Reply onReply) override {
    if (onReply) onReply({});
  }
  void setMessageHandler(const std::string&, Handler) override {}
  void setObjectData(const std::string&, std::shared_ptr<void>) override {}
  void* objectData(const std::string&) const override { return nullptr; }
};

void BM_SnapshotReplyDecodeMapPublish(benchmark::State& state) {
  base::async::FakeEventLoop loop;
  NoHostMessenger messenger;
  fakes::daemon::FakeDaemon daemon;
  daemon.setDefault("getSnapshot",
                    fakes::daemon::FakeDaemon::json(Json::parse(R"({"ok":true,"snapshot":{
        "phase":"connected","protocol":"amneziawg","selected_protocol":"amneziawg",
        "server_id":"de-fra-07","country_code":"DE","routing_mode":"smart",
        "connected_since":"2026-12-18T02:00:00Z","connected_since_ms":1797645600000,
        "runtime_started_at_ms":1797645599000,"last_handshake_epoch_sec":1797645660,
        "rx_bytes":123456789,"tx_bytes":98765432,"kill_switch_armed":true,
        "kill_switch_mode":"strict","kill_switch_capability":"desktop","strict_dns_required":true,
        "dns_proof_observed":true,"strict_dns_proof_id":"vantorell.dns-survivability.v1",
        "filtering_active":true,"filtering_degraded":false,
        "applied_site_rules":["example.com","example.org"]}})")));
  auto bridge = clientcore::tunnel::createLinuxTunnelHostBridge(
      messenger, daemon.channel(), clientcore::tunnel::NativeReconnectAuthority::instance());
  int64_t published = 0;
  auto sub = bridge->snapshots().listen([&](const auto&) { ++published; });
  for (auto _ : state) {
    auto snapshot = bridge->getSnapshot();
    loop.runUntilIdle();
    benchmark::DoNotOptimize(snapshot.value());
  }
  state.counters["published"] = static_cast<double>(published);
}
BENCHMARK(BM_SnapshotReplyDecodeMapPublish)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

long maxRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_InlineEightMibRoutingAsset(benchmark::State& state) {
  char path[] = "/tmp/vantorell-bench-asset-XXXXXX";
  int fd = ::mkstemp(path);
  // Written a piece at a time, so that the process's peak before the first run holds no copy.
  const std::string piece(64 * 1024, 'r');
  for (int i = 0; i < 128; ++i) {
    if (fd < 0 || ::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      state.SkipWithError("cannot write the asset");
      return;
    }
  }
  ::close(fd);
  const std::string handoff =
      Json{{"schema", "vantorell.host-runtime-handoff.v1"},
           {"runtime_bundle_json", "{}"},
           {"verified_routing_asset", {{"file_path", path}, {"sha256", "x"}}}}
          .dump();
  // The first run sets the process's peak; what it adds is the handoff's extra memory.
  const long before = maxRssKib();
  size_t handoffBytes =
      clientcore::tunnel::LinuxDaemonTunnelControlApi::inlineVerifiedRoutingAssetContent(handoff)
          .size();
  const long peakExtraKib = maxRssKib() - before;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        clientcore::tunnel::LinuxDaemonTunnelControlApi::inlineVerifiedRoutingAssetContent(
            handoff));
  }
  std::remove(path);
  state.counters["handoff_bytes"] = static_cast<double>(handoffBytes);
  state.counters["peak_extra_KiB"] = static_cast<double>(peakExtraKib);
  // Goals on a release build: extra peak memory at most 1.5 times the asset, at most 30 ms.
  state.counters["peak_extra_x_asset"] = static_cast<double>(peakExtraKib) / (8.0 * 1024);
  state.counters["goal_x_asset"] = 1.5;
  state.counters["goal_ms"] = 30;
}
BENCHMARK(BM_InlineEightMibRoutingAsset)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
