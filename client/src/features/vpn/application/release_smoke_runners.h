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

// The AmneziaWG runner: fast transport, full tunnel, reconnect, diagnostics export.
class NativeAwgReleaseSmokeRunner : public std::enable_shared_from_this<NativeAwgReleaseSmokeRunner> {
 public:
  NativeAwgReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world, SmokeRunnerOptions options);
  // Answers the final status ("pass" or "fail").
  base::async::Future<std::string> run();

  const std::string& status() const { return status_; }
  const base::json::Json& events() const { return events_; }

 private:
  using Self = std::shared_ptr<NativeAwgReleaseSmokeRunner>;
  static base::async::Future<void> steps(Self self);
  static base::async::Future<tunnel::TunnelSnapshot> readyAfter(Self self, tunnel::UtcTime start);
  static base::async::Future<void> proveProtectedTraffic(Self self, std::string label,
                                                         tunnel::UtcTime start);
  static base::async::Future<std::string> probeEgress(Self self);
  static base::async::Future<tunnel::TunnelSnapshot> hostSnapshot(Self self);
  static base::async::Future<void> disconnectToIdle(Self self);
  static base::async::Future<void> restoreKillSwitch(Self self);
  static base::async::Future<void> requestKillSwitch(Self self);

  void record(const std::string& event, const std::optional<tunnel::TunnelSnapshot>& snapshot = {},
              base::json::Json data = base::json::Json::object());
  base::json::Json document() const;

  std::shared_ptr<SmokeWorld> world_;
  SmokeRunnerOptions options_;
  base::json::Json events_ = base::json::Json::array();
  std::string status_ = "running";
  bool connectAttempted_ = false;
  std::optional<SmokeResultDirectory> results_;
  std::optional<settings::KillSwitchMode> rememberedKillSwitch_;
  std::string probeUrl_;
  ExpectedEgress expected_;
  std::string baselineIp_;
};

// The runner's event form of a snapshot (AmneziaWG fields).
base::json::Json awgSnapshotJson(const tunnel::TunnelSnapshot& s);

}  // namespace clientcore::vpn::smoke
