#include "client/src/features/vpn/application/release_smoke_runners.h"

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/time/time.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/diag_log.h"

namespace clientcore::vpn::smoke {

using base::async::Future;
using base::async::StateError;
using base::json::Json;
using std::chrono::seconds;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
using tunnel::UtcTime;

namespace {

constexpr seconds kSessionWait{25};
constexpr seconds kControllerWait{15};
constexpr seconds kHostReadLimit{15};
constexpr seconds kConnectLimit{90};
constexpr seconds kReadyWindow{90};
constexpr seconds kStabilityWindow{45};
constexpr seconds kStabilityPause{5};
constexpr seconds kTrafficWindow{20};
constexpr seconds kDisconnectLimit{30};
constexpr seconds kIdleWindow{45};
constexpr seconds kPoll{1};

Json timeJson(const std::optional<UtcTime>& t) {
  if (!t) return nullptr;
  return base::time::formatRfc3339Utc(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t));
}

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::string envOr(const Environment& env, const char* name, std::string fallback) {
  auto it = env.find(name);
  return it == env.end() ? fallback : it->second;
}

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string redacted(std::exception_ptr error) {
  return platform::redactDiagnosticMessage(errorText(error));
}

template <typename T>
Future<T> limited(Future<T> f, seconds limit, const char* code = nullptr) {
  if (code == nullptr) return base::async::timeout(std::move(f), limit);
  std::string text(code);
  return base::async::timeout(std::move(f), limit, std::function<T()>([text]() -> T {
                                throw StateError(text);
                              }));
}

}  // namespace

Json awgSnapshotJson(const TunnelSnapshot& s) {
  Json o = Json::object();
  o["phase"] = std::string(tunnel::tunnelPhaseName(s.phase));
  o["protocol"] = optionalText(s.protocol);
  o["selected_protocol"] = optionalText(s.selectedProtocol);
  o["routing_mode"] = optionalText(s.routingMode);
  o["connected_since"] = timeJson(s.connectedSince);
  o["last_handshake_at"] = timeJson(s.lastHandshakeAt);
  o["kill_switch_armed"] = s.killSwitchArmed;
  o["bytes_up"] = s.bytesUp;
  o["bytes_down"] = s.bytesDown;
  return o;
}

NativeAwgReleaseSmokeRunner::NativeAwgReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world,
                                                         SmokeRunnerOptions options)
    : world_(std::move(world)), options_(std::move(options)) {}

Json NativeAwgReleaseSmokeRunner::document() const {
  Json doc = Json::object();
  doc["schema"] = "vantorell.native.awg_smoke.v1";
  doc["platform"] = "linux";
  doc["transport_mode"] = "fast";
  doc["routing_mode"] = "full_tunnel";
  doc["status"] = status_;
  doc["events"] = events_;
  return doc;
}

void NativeAwgReleaseSmokeRunner::record(const std::string& event,
                                         const std::optional<TunnelSnapshot>& snapshot,
                                         Json data) {
  Json e = Json::object();
  e["timestamp"] = timeJson(world_->now());
  e["event"] = event;
  if (snapshot) e["native_snapshot"] = awgSnapshotJson(*snapshot);
  if (!data.empty()) e["data"] = std::move(data);
  platform::consolePrint("[AWG_SMOKE] " + base::json::writeCompact(e));
  events_.push_back(std::move(e));
  if (results_) results_->write("latest.json", document().dump(2));
}

Future<TunnelSnapshot> NativeAwgReleaseSmokeRunner::hostSnapshot(Self self) {
  return limited(self->world_->hostSnapshot(), kHostReadLimit);
}

Future<std::string> NativeAwgReleaseSmokeRunner::probeEgress(Self self) {
  std::string nonce = makeProbeNonce(self->world_->now(), self->world_->random());
  return self->world_->probe(self->probeUrl_, nonce, EgressProbeRules::awg());
}

Future<TunnelSnapshot> NativeAwgReleaseSmokeRunner::readyAfter(Self self, UtcTime start) {
  const UtcTime deadline = self->world_->now() + kReadyWindow;
  std::string lastCode = "native_not_connected";
  while (self->world_->now() < deadline) {
    Future<TunnelSnapshot> reading = hostSnapshot(self);
    TunnelSnapshot s = co_await reading;
    auto code = awgSnapshotCheck(self->world_->now(), start, s);
    if (!code) co_return s;
    if (s.phase == TunnelPhase::error) {
      throw StateError("native_tunnel_error:" + s.rawLastErrorCode.value_or(""));
    }
    lastCode = *code;
    Future<void> pause = base::async::delayed(kPoll);
    co_await pause;
  }
  throw StateError("native_awg_not_ready:" + lastCode);
}

Future<void> NativeAwgReleaseSmokeRunner::proveProtectedTraffic(Self self, std::string label,
                                                                UtcTime start) {
  Future<TunnelSnapshot> ready = readyAfter(self, start);
  TunnelSnapshot s0 = co_await ready;
  Future<std::string> probing = probeEgress(self);
  std::string ip = co_await probing;
  const UtcTime deadline = self->world_->now() + kTrafficWindow;
  std::string code = "native_traffic_counters_did_not_advance";
  while (self->world_->now() < deadline) {
    Future<TunnelSnapshot> reading = hostSnapshot(self);
    TunnelSnapshot s = co_await reading;
    auto failing = awgSnapshotCheck(self->world_->now(), start, s);
    if (!failing) failing = awgTrafficCheck(ip, self->baselineIp_, self->expected_, s0, s);
    if (!failing) {
      self->record(label, s,
                   Json{{"https_status", 200},
                        {"tls_certificate_verified", true},
                        {"cache_busting_nonce", true},
                        {"https_nonce_echo_verified", true},
                        {"egress_changed", true},
                        {"expected_awg_egress_matches", true},
                        {"native_tx_delta", s.bytesUp - s0.bytesUp},
                        {"native_rx_delta", s.bytesDown - s0.bytesDown}});
      co_return;
    }
    code = *failing;
    if (code != "native_traffic_counters_did_not_advance") break;
    Future<void> pause = base::async::delayed(kPoll);
    co_await pause;
  }
  throw StateError("protected_https_proof_failed:" + code);
}

Future<void> NativeAwgReleaseSmokeRunner::requestKillSwitch(Self self) {
  using settings::KillSwitchMode;
  Future<KillSwitchMode> loading = self->world_->loadKillSwitch();
  KillSwitchMode mode = co_await loading;
  if (mode == KillSwitchMode::off) {
    self->rememberedKillSwitch_ = mode;
    Future<void> storing = self->world_->storeKillSwitch(KillSwitchMode::soft);
    co_await storing;
  }
  Future<KillSwitchMode> again = self->world_->loadKillSwitch();
  KillSwitchMode now = co_await again;
  if (now == KillSwitchMode::off) throw StateError("kill_switch_preference_not_enabled");
  self->record("kill_switch_requested", std::nullopt,
               Json{{"requested_mode", std::string(settings::killSwitchModeName(now))}});
}

Future<void> NativeAwgReleaseSmokeRunner::disconnectToIdle(Self self) {
  Future<void> disconnecting = limited(self->world_->disconnect(), kDisconnectLimit);
  co_await disconnecting;
  const UtcTime deadline = self->world_->now() + kIdleWindow;
  std::optional<TunnelSnapshot> idle;
  while (self->world_->now() < deadline) {
    Future<TunnelSnapshot> reading = hostSnapshot(self);
    TunnelSnapshot s = co_await reading;
    if (s.phase == TunnelPhase::idle) {
      idle = s;
      break;
    }
    Future<void> pause = base::async::delayed(kPoll);
    co_await pause;
  }
  if (!idle) throw StateError("disconnect_did_not_reach_native_idle");
  self->connectAttempted_ = false;
  self->record("native_idle", idle);
}

Future<void> NativeAwgReleaseSmokeRunner::restoreKillSwitch(Self self) {
  using settings::KillSwitchMode;
  if (!self->rememberedKillSwitch_) co_return;
  Future<TunnelSnapshot> reading = hostSnapshot(self);
  TunnelSnapshot s = co_await reading;
  if (s.phase != TunnelPhase::idle) throw StateError("kill_switch_restore_requires_native_idle");
  Future<KillSwitchMode> loading = self->world_->loadKillSwitch();
  KillSwitchMode stored = co_await loading;
  const KillSwitchMode remembered = *self->rememberedKillSwitch_;
  if (stored != KillSwitchMode::soft && stored != remembered) {
    throw StateError("kill_switch_preference_changed_during_smoke");
  }
  Future<void> storing = self->world_->storeKillSwitch(remembered);
  co_await storing;
  Future<void> host =
      limited(self->world_->setHostKillSwitch(remembered != KillSwitchMode::off), kHostReadLimit);
  co_await host;
  self->rememberedKillSwitch_.reset();
  self->record("kill_switch_preference_restored");
}

Future<void> NativeAwgReleaseSmokeRunner::steps(Self self) {
  const Environment& env = self->options_.environment;
  // 1. Results.
  std::string dir = envOr(env, "VANTORELL_NATIVE_AWG_SMOKE_DIR",
                          defaultSmokeResultDirectory(self->options_.tempRoot,
                                                      "vantorell-native-awg-smoke"));
  self->results_.emplace(SmokeResultDirectory::open(dir, self->options_.uid));
  self->record("started");
  // 2-3. What to prove.
  auto url = validProbeUrl(envOr(env, "VANTORELL_NATIVE_AWG_SMOKE_PROBE_URL", ""));
  if (!url) throw StateError("https_probe_url_required");
  self->probeUrl_ = *url;
  self->expected_ = readExpectedAwgEgress(env);
  // 4. Session and controller.
  Future<void> session = limited(self->world_->authenticatedSession(), kSessionWait,
                                 "existing_authenticated_lab_session_required");
  co_await session;
  Future<void> controller = limited(self->world_->controllerReady(), kControllerWait);
  co_await controller;
  // 5-6. Baseline.
  Future<TunnelSnapshot> baselineRead = hostSnapshot(self);
  TunnelSnapshot baseline = co_await baselineRead;
  if (baseline.phase != TunnelPhase::idle) throw StateError("baseline_requires_idle_tunnel");
  Future<std::string> first = probeEgress(self);
  std::string ip1 = co_await first;
  Future<std::string> second = probeEgress(self);
  std::string ip2 = co_await second;
  if (ip1 != ip2) throw StateError("baseline_egress_unstable");
  if (self->expected_.matches(ip1)) throw StateError("baseline_already_uses_expected_awg_egress");
  self->baselineIp_ = ip1;
  self->record("baseline_ready", baseline);
  // 7. Kill switch.
  Future<void> killSwitch = requestKillSwitch(self);
  co_await killSwitch;
  // 8-9. Connect.
  self->connectAttempted_ = true;
  const UtcTime t0 = self->world_->now();
  Future<void> connecting = limited(
      self->world_->connect(VpnTransportMode::fast, runtime::RoutingMode::fullTunnel, true),
      kConnectLimit);
  co_await connecting;
  Future<void> connected = proveProtectedTraffic(self, "connected", t0);
  co_await connected;
  // 10. Stability.
  const UtcTime stabilityStart = self->world_->now();
  while (self->world_->now() - stabilityStart < kStabilityWindow) {
    Future<void> pause = base::async::delayed(kStabilityPause);
    co_await pause;
    Future<void> sample = proveProtectedTraffic(self, "stability_sample", t0);
    co_await sample;
  }
  self->record("stability_pass");
  // 11. Reconnect.
  Future<TunnelSnapshot> beforeRead = hostSnapshot(self);
  TunnelSnapshot s1 = co_await beforeRead;
  const UtcTime t1 = self->world_->now();
  Future<void> reconnecting = limited(
      self->world_->reconnect(VpnTransportMode::fast, runtime::RoutingMode::fullTunnel),
      kConnectLimit);
  co_await reconnecting;
  Future<TunnelSnapshot> afterReady = readyAfter(self, t1);
  TunnelSnapshot s2 = co_await afterReady;
  if (s1.connectedSince == s2.connectedSince) {
    throw StateError("reconnect_reused_old_native_connection");
  }
  Future<void> reconnected = proveProtectedTraffic(self, "reconnected", t1);
  co_await reconnected;
  // 12. Diagnostics.
  Future<std::string> exporting = limited(self->world_->exportDiagnostics(), kHostReadLimit);
  std::string diagnostics = co_await exporting;
  self->results_->write("diagnostics.json", platform::redactDiagnosticMessage(diagnostics));
  self->record("diagnostics_exported");
  // 13. Back to the baseline.
  Future<void> down = disconnectToIdle(self);
  co_await down;
  Future<void> restoring = restoreKillSwitch(self);
  co_await restoring;
  Future<std::string> last = probeEgress(self);
  std::string ip = co_await last;
  if (ip != self->baselineIp_) throw StateError("disconnect_did_not_restore_baseline_egress");
  self->record("disconnected_and_egress_restored");
  self->status_ = "pass";
}

Future<std::string> NativeAwgReleaseSmokeRunner::run() {
  Self self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<void> running = steps(self);
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->status_ = "fail";
    try {
      self->record("failed", std::nullopt, Json{{"error", redacted(failure)}});
    } catch (...) {
      platform::consolePrint("[AWG_SMOKE] recording the failure failed: " +
                             redacted(std::current_exception()));
    }
  }
  std::exception_ptr cleanup;
  const char* cleanupEvent = nullptr;
  if (self->connectAttempted_) {
    try {
      Future<void> down = disconnectToIdle(self);
      co_await down;
    } catch (...) {
      cleanup = std::current_exception();
      cleanupEvent = "cleanup_failed";
    }
  }
  // The preference goes back only once the tunnel is known to be down.
  if (!self->connectAttempted_ && self->rememberedKillSwitch_) {
    try {
      Future<void> restoring = restoreKillSwitch(self);
      co_await restoring;
    } catch (...) {
      cleanup = std::current_exception();
      cleanupEvent = "settings_restore_failed";
    }
  }
  if (cleanup) {
    self->status_ = "fail";
    self->record(cleanupEvent, std::nullopt, Json{{"error", redacted(cleanup)}});
  }
  self->record("finished");
  if (envOr(self->options_.environment, "VANTORELL_NATIVE_AWG_SMOKE_EXIT", "") == "1" &&
      self->options_.exitProcess) {
    self->options_.exitProcess(self->status_ == "pass" ? 0 : 1);
  }
  co_return self->status_;
}

}  // namespace clientcore::vpn::smoke
