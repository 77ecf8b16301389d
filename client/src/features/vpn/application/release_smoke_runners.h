#pragma once

// The release smoke runners a lab switches on through the environment. Each drives the same
// coordinator, bridge and settings a user would, writes every step as a JSON event into its
// result file, and may end the process with a status code for the lab's harness.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async/future.h"
#include "base/json/json.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/settings/data/settings_values.h"
#include "client/src/features/vpn/application/release_smoke_checks.h"
#include "client/src/features/vpn/application/release_smoke_probe.h"
#include "client/src/features/vpn/application/release_smoke_results.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::vpn::smoke {

// What a runner drives: the session, the controller, the host, the coordinator and the settings
// as a user would reach them. Time limits are the runner's own.
class SmokeWorld {
 public:
  virtual ~SmokeWorld() = default;
  virtual tunnel::UtcTime now() = 0;
  virtual uint32_t random() = 0;
  // Completes once the session is authenticated; never fails on its own.
  virtual base::async::Future<void> authenticatedSession() = 0;
  // Completes once the tunnel controller has its first state.
  virtual base::async::Future<void> controllerReady() = 0;
  virtual base::async::Future<tunnel::TunnelSnapshot> hostSnapshot() = 0;
  virtual base::async::Future<void> connect(VpnTransportMode transport, runtime::RoutingMode mode,
                                            bool allowWhileActive) = 0;
  virtual base::async::Future<void> reconnect(VpnTransportMode transport,
                                              runtime::RoutingMode mode) = 0;
  // Not a user's disconnect: no suppression is stored.
  virtual base::async::Future<void> disconnect() = 0;
  virtual base::async::Future<std::string> exportDiagnostics() = 0;
  virtual base::async::Future<settings::KillSwitchMode> loadKillSwitch() = 0;
  virtual base::async::Future<void> storeKillSwitch(settings::KillSwitchMode mode) = 0;
  virtual base::async::Future<void> setHostKillSwitch(bool enabled) = 0;
  virtual base::async::Future<std::string> probe(const std::string& url, const std::string& nonce,
                                                 EgressProbeRules rules) = 0;
  // The controller's per-stage connect timings and current snapshot, for a failure record.
  virtual base::json::Json connectStageMs() { return base::json::Json::object(); }
  virtual std::optional<tunnel::TunnelSnapshot> controllerSnapshot() { return std::nullopt; }
};

struct SmokeRunnerOptions {
  Environment environment;
  std::string tempRoot = "/tmp";
  uid_t uid = 0;
  // Ends the process; the real one is std::exit.
  std::function<void(int)> exitProcess;
};

// What both runners share: the result file and its events, host reads, the kill-switch request
// and restore, the way down to idle, and the run's ending (failure record, cleanup, exit).
class ReleaseSmokeRunner : public std::enable_shared_from_this<ReleaseSmokeRunner> {
 public:
  virtual ~ReleaseSmokeRunner() = default;
  // Answers the final status ("pass" or "fail").
  base::async::Future<std::string> run();

  const std::string& status() const { return status_; }
  const base::json::Json& events() const { return events_; }

 protected:
  using Self = std::shared_ptr<ReleaseSmokeRunner>;
  struct Kind {
    const char* linePrefix;        // "[AWG_SMOKE] "
    const char* variablePrefix;    // "VANTORELL_NATIVE_AWG_SMOKE"
    const char* defaultDirectory;  // under the system temporary directory
  };
  ReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world, SmokeRunnerOptions options, Kind kind);

  virtual base::async::Future<void> steps() = 0;
  virtual EgressProbeRules probeRules() const = 0;
  virtual base::json::Json document() const = 0;
  virtual base::json::Json snapshotJson(const tunnel::TunnelSnapshot& s) const = 0;
  virtual base::json::Json failureData(const std::string& error);
  virtual std::optional<tunnel::TunnelSnapshot> failureSnapshot() { return std::nullopt; }
  virtual base::json::Json withLane(base::json::Json event) const { return event; }
  virtual void beforeFinished() {}

  std::string variable(const char* suffix) const;
  // Steps 1 and 2 of both runs: the result directory and "started", then the probe address.
  void openResultsAndReadProbe();
  // The session within 25 s, the controller within 15 s, an idle host: the baseline snapshot.
  static base::async::Future<tunnel::TunnelSnapshot> idleBaseline(Self self);
  // Two equal probes without the tunnel.
  static base::async::Future<std::string> stableBaselineEgress(Self self);
  void record(const std::string& event, const std::optional<tunnel::TunnelSnapshot>& snapshot = {},
              base::json::Json data = base::json::Json::object());
  static base::async::Future<tunnel::TunnelSnapshot> hostSnapshot(Self self);
  // Host reads once a second for 90 s until the check passes; an error phase ends it at once.
  using ReadyCheck =
      std::function<std::optional<std::string>(tunnel::UtcTime now, const tunnel::TunnelSnapshot&)>;
  static base::async::Future<tunnel::TunnelSnapshot> pollReady(Self self, ReadyCheck check,
                                                               std::string notReadyPrefix);
  static base::async::Future<void> disconnectToIdle(Self self);
  static base::async::Future<void> restoreKillSwitch(Self self);
  static base::async::Future<void> requestKillSwitch(Self self);
  static base::async::Future<void> expectBaselineEgress(Self self);
  base::async::Future<std::string> probeEgress(EgressProbeRules rules);
  base::json::Json baseDocument(const char* schema, const char* transport) const;
  base::json::Json withStatusAndEvents(base::json::Json doc) const;

  std::shared_ptr<SmokeWorld> world_;
  SmokeRunnerOptions options_;
  Kind kind_;
  base::json::Json events_ = base::json::Json::array();
  std::string status_ = "running";
  bool connectAttempted_ = false;
  std::optional<SmokeResultDirectory> results_;
  std::optional<settings::KillSwitchMode> rememberedKillSwitch_;
  std::string probeUrl_;
  ExpectedEgress expected_;
  std::string baselineIp_;
};

// The AmneziaWG runner: fast transport, full tunnel, reconnect, diagnostics export.
class NativeAwgReleaseSmokeRunner final : public ReleaseSmokeRunner {
 public:
  NativeAwgReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world, SmokeRunnerOptions options);

 private:
  using Awg = std::shared_ptr<NativeAwgReleaseSmokeRunner>;
  base::async::Future<void> steps() override;
  EgressProbeRules probeRules() const override;
  base::json::Json document() const override;
  base::json::Json snapshotJson(const tunnel::TunnelSnapshot& s) const override;
  static base::async::Future<void> awgSteps(Awg self);
  static base::async::Future<tunnel::TunnelSnapshot> readyAfter(Awg self, tunnel::UtcTime start);
  static base::async::Future<void> proveProtectedTraffic(Awg self, std::string label,
                                                         tunnel::UtcTime start);
};

// The stable runner: Xray REALITY in full-tunnel and then smart-tunnel routing, one lane each.
class NativeStableReleaseSmokeRunner final : public ReleaseSmokeRunner {
 public:
  NativeStableReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world, SmokeRunnerOptions options);

 private:
  using Stable = std::shared_ptr<NativeStableReleaseSmokeRunner>;
  base::async::Future<void> steps() override;
  EgressProbeRules probeRules() const override;
  base::json::Json document() const override;
  base::json::Json snapshotJson(const tunnel::TunnelSnapshot& s) const override;
  base::json::Json failureData(const std::string& error) override;
  std::optional<tunnel::TunnelSnapshot> failureSnapshot() override {
    return world_->controllerSnapshot();
  }
  base::json::Json withLane(base::json::Json event) const override;
  void beforeFinished() override { lane_.reset(); }
  static base::async::Future<void> stableSteps(Stable self);
  static base::async::Future<void> runLane(Stable self, runtime::RoutingMode mode);
  static base::async::Future<tunnel::TunnelSnapshot> readyAfter(Stable self, tunnel::UtcTime start);
  static base::async::Future<void> proveProtectedTraffic(Stable self, std::string label,
                                                         tunnel::UtcTime start,
                                                         tunnel::TunnelSnapshot epoch);
  std::string laneWire() const;

  std::optional<runtime::RoutingMode> lane_;
  EpochLedger epochs_;
};

}  // namespace clientcore::vpn::smoke
