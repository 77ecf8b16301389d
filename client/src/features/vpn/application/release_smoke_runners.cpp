/*
 * Drives a real tunnel through connect, stability, reconnect and disconnect, and proves by HTTPS
 * probes that traffic leaves where it should. run() executes the steps() of the AmneziaWG or the
 * stable runner, then records a failure, brings the tunnel down and puts the kill switch
 * preference back. Each step adds an event through record(), which rewrites the result document.
 * Two members carry the cleanup state: connectAttempted_ says the tunnel may be up, and
 * rememberedKillSwitch_ holds a preference still to be restored. The baseline address has to be
 * taken while the tunnel is idle, since later proofs compare against it.
 */
#include "client/src/features/vpn/application/release_smoke_runners.h"

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/text/text.h"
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

// The waits and limits each bound one asynchronous call through limited(). The windows bound loops
// that compare world_->now() with a start or a deadline, so a call begun just before the end of a
// window can run past it.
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
constexpr seconds kStableProbeLimit{20};

// A missing time becomes JSON null, so the member is still present in the output. The cast brings
// the value to the system clock's own resolution, which the formatter takes.
Json timeJson(const std::optional<UtcTime>& t) {
  if (!t) return nullptr;
  return base::time::formatRfc3339Utc(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t));
}

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A variable that is set but empty counts as set and hides the fallback. An empty "_DIR", for one,
// reaches SmokeResultDirectory::open() as an empty path and is refused there.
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

// Error texts go to the console and to the result file, so they pass through redaction first.
std::string redacted(std::exception_ptr error) {
  return platform::redactDiagnosticMessage(errorText(error));
}

// Without a code, a time-out gives the error of base::async::timeout itself. With one, it becomes
// a StateError with that text, which then names the missing condition in the result file.
template <typename T>
Future<T> limited(Future<T> f, seconds limit, const char* code = nullptr) {
  if (code == nullptr) return base::async::timeout(std::move(f), limit);
  // The callback runs later, so it holds its own copy of the text.
  std::string text(code);
  return base::async::timeout(std::move(f), limit,
                              std::function<T()>([text]() -> T { throw StateError(text); }));
}

// The members both runners' snapshot forms begin with.
Json connectionJson(const TunnelSnapshot& s) {
  Json o = Json::object();
  o["phase"] = std::string(tunnel::tunnelPhaseName(s.phase));
  o["protocol"] = optionalText(s.protocol);
  o["selected_protocol"] = optionalText(s.selectedProtocol);
  o["routing_mode"] = optionalText(s.routingMode);
  o["connected_since"] = timeJson(s.connectedSince);
  return o;
}

}  // namespace

// ---- Shared ------------------------------------------------------------------------------

ReleaseSmokeRunner::ReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world,
                                       SmokeRunnerOptions options, Kind kind)
    : world_(std::move(world)), options_(std::move(options)), kind_(kind) {}

// Builds the full name of an environment variable: for the AmneziaWG runner "_DIR" gives
// "VANTORELL_NATIVE_AWG_SMOKE_DIR".
std::string ReleaseSmokeRunner::variable(const char* suffix) const {
  return std::string(kind_.variablePrefix) + suffix;
}

Json ReleaseSmokeRunner::baseDocument(const char* schema, const char* transport) const {
  Json doc = Json::object();
  doc["schema"] = schema;
  doc["platform"] = "linux";
  doc["transport_mode"] = transport;
  return doc;
}

// Adds the parts that change during a run, taken as they are at this moment; document() is built
// afresh for each record.
Json ReleaseSmokeRunner::withStatusAndEvents(Json doc) const {
  doc["status"] = status_;
  doc["events"] = events_;
  return doc;
}

Json ReleaseSmokeRunner::failureData(const std::string& error) { return Json{{"error", error}}; }

// Prints the event, appends it, then writes the whole document, so a run that is cut short leaves
// its last recorded state on disk. Before the result directory is open, events are just printed
// and kept; the first write after that includes them. A failed write throws, and within steps()
// that fails the run.
void ReleaseSmokeRunner::record(const std::string& event,
                                const std::optional<TunnelSnapshot>& snapshot, Json data) {
  Json e = Json::object();
  e["timestamp"] = timeJson(world_->now());
  e["event"] = event;
  e = withLane(std::move(e));
  if (snapshot) e["native_snapshot"] = snapshotJson(*snapshot);
  // Empty data is left out rather than written as null.
  if (!data.empty()) e["data"] = std::move(data);
  platform::consolePrint(kind_.linePrefix + base::json::writeCompact(e));
  events_.push_back(std::move(e));
  if (results_) results_->write("latest.json", document().dump(2));
}

// The directory is opened first, so that a missing or refused probe URL is already recorded on
// disk as the cause of the failure.
void ReleaseSmokeRunner::openResultsAndReadProbe() {
  const Environment& env = options_.environment;
  std::string dir = envOr(env, variable("_DIR").c_str(),
                          defaultSmokeResultDirectory(options_.tempRoot, kind_.defaultDirectory));
  results_.emplace(SmokeResultDirectory::open(dir, options_.uid));
  record("started");
  // No built-in echo service: the lab gives its own.
  auto url = validProbeUrl(envOr(env, variable("_PROBE_URL").c_str(), ""));
  if (!url) throw StateError("https_probe_url_required");
  probeUrl_ = *url;
}

Future<TunnelSnapshot> ReleaseSmokeRunner::hostSnapshot(Self self) {
  return limited(self->world_->hostSnapshot(), kHostReadLimit);
}

// Reads the host once a second until the check gives no code. A phase of error ends the wait at
// once, since waiting longer would hide the cause. When the window runs out, the exception carries
// the last code after the prefix, as in "native_awg_not_ready:" followed by that code. The runner
// and the check are taken by value because the coroutine goes on after the caller's expression has
// ended.
Future<TunnelSnapshot> ReleaseSmokeRunner::pollReady(Self self, ReadyCheck check,
                                                     std::string notReadyPrefix) {
  const UtcTime deadline = self->world_->now() + kReadyWindow;
  std::string lastCode = "native_not_connected";
  while (self->world_->now() < deadline) {
    Future<TunnelSnapshot> reading = hostSnapshot(self);
    TunnelSnapshot s = co_await reading;
    // The clock is read again after the await, so the check judges the snapshot at the time it
    // arrived, not at the time it was asked for.
    auto code = check(self->world_->now(), s);
    if (!code) co_return s;
    if (s.phase == TunnelPhase::error) {
      throw StateError("native_tunnel_error:" + s.rawLastErrorCode.value_or(""));
    }
    lastCode = *code;
    Future<void> pause = base::async::delayed(kPoll);
    co_await pause;
  }
  throw StateError(notReadyPrefix + lastCode);
}

Future<std::string> ReleaseSmokeRunner::probeEgress(EgressProbeRules rules) {
  // A new nonce for each probe makes each request's query differ, so an answer stored for an
  // earlier one does not fit.
  std::string nonce = makeProbeNonce(world_->now(), world_->random());
  return world_->probe(probeUrl_, nonce, std::move(rules));
}

// Waits for the session, then for the controller, then reads the host. The tunnel has to be idle:
// with one already up, the baseline would show that tunnel's address, and a later change of
// address would prove nothing.
Future<TunnelSnapshot> ReleaseSmokeRunner::idleBaseline(Self self) {
  Future<void> session = limited(self->world_->authenticatedSession(), kSessionWait,
                                 "existing_authenticated_lab_session_required");
  co_await session;
  Future<void> controller = limited(self->world_->controllerReady(), kControllerWait);
  co_await controller;
  Future<TunnelSnapshot> reading = hostSnapshot(self);
  TunnelSnapshot baseline = co_await reading;
  if (baseline.phase != TunnelPhase::idle) throw StateError("baseline_requires_idle_tunnel");
  co_return baseline;
}

// Two probes must give the same address. If the network changed its address by itself, a later
// difference could not be put down to the tunnel.
Future<std::string> ReleaseSmokeRunner::stableBaselineEgress(Self self) {
  Future<std::string> first = self->probeEgress(self->probeRules());
  std::string ip1 = co_await first;
  Future<std::string> second = self->probeEgress(self->probeRules());
  std::string ip2 = co_await second;
  if (ip1 != ip2) throw StateError("baseline_egress_unstable");
  co_return ip1;
}

// Turns the kill switch on if it is off, and leaves any other mode alone with nothing to restore.
// The stable runner calls this in each lane, because the end of a lane puts the old preference
// back.
Future<void> ReleaseSmokeRunner::requestKillSwitch(Self self) {
  using settings::KillSwitchMode;
  Future<KillSwitchMode> loading = self->world_->loadKillSwitch();
  KillSwitchMode mode = co_await loading;
  if (mode == KillSwitchMode::off) {
    // Remembered before the store, so that a store that fails halfway is still undone by run().
    self->rememberedKillSwitch_ = mode;
    Future<void> storing = self->world_->storeKillSwitch(KillSwitchMode::soft);
    co_await storing;
  }
  // Read back, so the run relies on what was really kept and not on the store call having
  // returned.
  Future<KillSwitchMode> again = self->world_->loadKillSwitch();
  KillSwitchMode now = co_await again;
  if (now == KillSwitchMode::off) throw StateError("kill_switch_preference_not_enabled");
  self->record("kill_switch_requested", std::nullopt,
               Json{{"requested_mode", std::string(settings::killSwitchModeName(now))}});
}

// A disconnect call that returns is not taken as proof: the host is read until it reports idle.
Future<void> ReleaseSmokeRunner::disconnectToIdle(Self self) {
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
  // Cleared after idle was seen and not before. If the tunnel does not get there, the flag stays
  // set, and run() then tries again and holds back the kill switch preference.
  self->connectAttempted_ = false;
  self->record("native_idle", idle);
}

// Does nothing when no preference was changed. Otherwise it requires an idle tunnel, stores the
// old mode, sets the host to match and then forgets it.
Future<void> ReleaseSmokeRunner::restoreKillSwitch(Self self) {
  using settings::KillSwitchMode;
  if (!self->rememberedKillSwitch_) co_return;
  Future<TunnelSnapshot> reading = hostSnapshot(self);
  TunnelSnapshot s = co_await reading;
  if (s.phase != TunnelPhase::idle) throw StateError("kill_switch_restore_requires_native_idle");
  Future<KillSwitchMode> loading = self->world_->loadKillSwitch();
  KillSwitchMode stored = co_await loading;
  const KillSwitchMode remembered = *self->rememberedKillSwitch_;
  // Soft is what this run stored, and the remembered mode means the preference is already back.
  // Any other value was set by someone else meanwhile and is not overwritten.
  if (stored != KillSwitchMode::soft && stored != remembered) {
    throw StateError("kill_switch_preference_changed_during_smoke");
  }
  Future<void> storing = self->world_->storeKillSwitch(remembered);
  co_await storing;
  Future<void> host =
      limited(self->world_->setHostKillSwitch(remembered != KillSwitchMode::off), kHostReadLimit);
  co_await host;
  // Forgotten after both the preference and the host are done; a failure in between leaves it set
  // for another attempt in run().
  self->rememberedKillSwitch_.reset();
  self->record("kill_switch_preference_restored");
}

// Ends a pass through the tunnel: idle first, then the preference, since restoreKillSwitch()
// refuses anything but idle, and at last a probe that must give the baseline address again.
Future<void> ReleaseSmokeRunner::expectBaselineEgress(Self self) {
  Future<void> down = disconnectToIdle(self);
  co_await down;
  Future<void> restoring = restoreKillSwitch(self);
  co_await restoring;
  Future<std::string> last = self->probeEgress(self->probeRules());
  std::string ip = co_await last;
  if (ip != self->baselineIp_) throw StateError("disconnect_did_not_restore_baseline_egress");
  self->record("disconnected_and_egress_restored");
}

Future<std::string> ReleaseSmokeRunner::run() {
  // Keeps the runner alive while the coroutine is suspended, even if the caller lets go of it.
  Self self = shared_from_this();
  // The exception is kept for later because co_await is not allowed inside a catch handler, and
  // the cleanup below has to wait for the host.
  std::exception_ptr failure;
  try {
    Future<void> running = self->steps();
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->status_ = "fail";
    try {
      // Recorded ahead of the cleanup, so the first cause is kept even when the cleanup fails as
      // well.
      self->record("failed", self->failureSnapshot(), self->failureData(redacted(failure)));
    } catch (...) {
      platform::consolePrint(self->kind_.linePrefix +
                             std::string("recording the failure failed: ") +
                             redacted(std::current_exception()));
    }
  }
  std::exception_ptr cleanup;
  const char* cleanupEvent = nullptr;
  // After a pass both this flag and the remembered preference are clear, so neither cleanup step
  // runs.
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
    try {
      // A failure to record is swallowed here, so that the "finished" record and the exit below
      // are still reached.
      self->record(cleanupEvent, std::nullopt, Json{{"error", redacted(cleanup)}});
    } catch (...) {
    }
  }
  // Comes before the last record, so the final document is written after it has run.
  self->beforeFinished();
  try {
    self->record("finished");
  } catch (...) {
  }
  // The process is ended when the variable is exactly "1" and a callback was given: code 0 for
  // "pass", 1 for any other status. Otherwise the caller gets the status.
  if (envOr(self->options_.environment, self->variable("_EXIT").c_str(), "") == "1" &&
      self->options_.exitProcess) {
    self->options_.exitProcess(self->status_ == "pass" ? 0 : 1);
  }
  co_return self->status_;
}

// ---- AmneziaWG -----------------------------------------------------------------------------

NativeAwgReleaseSmokeRunner::NativeAwgReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world,
                                                         SmokeRunnerOptions options)
    : ReleaseSmokeRunner(
          std::move(world), std::move(options),
          Kind{"[AWG_SMOKE] ", "VANTORELL_NATIVE_AWG_SMOKE", "vantorell-native-awg-smoke"}) {}

EgressProbeRules NativeAwgReleaseSmokeRunner::probeRules() const { return EgressProbeRules::awg(); }

Json NativeAwgReleaseSmokeRunner::document() const {
  Json doc = baseDocument("vantorell.native.awg_smoke.v1", "fast");
  doc["routing_mode"] = "full_tunnel";
  return withStatusAndEvents(std::move(doc));
}

// Adds the handshake time and byte counters to the shared members, so a reader of the events can
// follow the counters from one reading to the next.
Json NativeAwgReleaseSmokeRunner::snapshotJson(const TunnelSnapshot& s) const {
  Json o = connectionJson(s);
  o["last_handshake_at"] = timeJson(s.lastHandshakeAt);
  o["kill_switch_armed"] = s.killSwitchArmed;
  o["bytes_up"] = s.bytesUp;
  o["bytes_down"] = s.bytesDown;
  return o;
}

// shared_from_this() gives a pointer to the base class; the cast gives the coroutine the type
// whose members it uses, along with a share in the runner's ownership.
Future<void> NativeAwgReleaseSmokeRunner::steps() {
  return awgSteps(std::static_pointer_cast<NativeAwgReleaseSmokeRunner>(shared_from_this()));
}

// The start is the time taken just before the connect or reconnect, so the check can tell this
// connection's times from older ones.
Future<TunnelSnapshot> NativeAwgReleaseSmokeRunner::readyAfter(Awg self, UtcTime start) {
  return pollReady(
      self,
      [start](UtcTime now, const TunnelSnapshot& s) { return awgSnapshotCheck(now, start, s); },
      "native_awg_not_ready:");
}

// Takes a ready snapshot s0, sends one probe, then reads the host until the checks accept the
// address and the counters. With bytesUp at 1000 in s0 and 1600 afterwards, the recorded
// native_tx_delta is 600.
Future<void> NativeAwgReleaseSmokeRunner::proveProtectedTraffic(Awg self, std::string label,
                                                                UtcTime start) {
  Future<TunnelSnapshot> ready = readyAfter(self, start);
  TunnelSnapshot s0 = co_await ready;
  Future<std::string> probing = self->probeEgress(EgressProbeRules::awg());
  std::string ip = co_await probing;
  const UtcTime deadline = self->world_->now() + kTrafficWindow;
  std::string code = "native_traffic_counters_did_not_advance";
  while (self->world_->now() < deadline) {
    Future<TunnelSnapshot> reading = hostSnapshot(self);
    TunnelSnapshot s = co_await reading;
    auto failing = awgSnapshotCheck(self->world_->now(), start, s);
    if (!failing) failing = awgTrafficCheck(ip, self->baselineIp_, self->expected_, s0, s);
    if (!failing) {
      // The fixed values hold because this point is reached just when the probe gave an address
      // and neither check raised a code.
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
    // Counters may lag behind the probe, so that code alone is worth another reading within the
    // window. Any other code would be a real contradiction and ends the loop at once.
    if (code != "native_traffic_counters_did_not_advance") break;
    Future<void> pause = base::async::delayed(kPoll);
    co_await pause;
  }
  throw StateError("protected_https_proof_failed:" + code);
}

// Runs the AmneziaWG sequence in an order where later steps rest on earlier ones: results and
// settings, idle baseline, kill switch, connect, stability, reconnect, diagnostics, and the return
// to the baseline address. Any exception leaves the rest to run().
Future<void> NativeAwgReleaseSmokeRunner::awgSteps(Awg self) {
  self->openResultsAndReadProbe();
  self->expected_ = readExpectedAwgEgress(self->options_.environment);
  Future<TunnelSnapshot> baselineRead = idleBaseline(self);
  TunnelSnapshot baseline = co_await baselineRead;
  Future<std::string> baselineProbe = stableBaselineEgress(self);
  std::string baselineIp = co_await baselineProbe;
  // If the address already matched without the tunnel, finding it again through the tunnel would
  // prove nothing.
  if (self->expected_.matches(baselineIp)) {
    throw StateError("baseline_already_uses_expected_awg_egress");
  }
  self->baselineIp_ = baselineIp;
  self->record("baseline_ready", baseline);
  Future<void> killSwitch = requestKillSwitch(self);
  co_await killSwitch;

  // Set before the call, since a connect that fails or times out may still have left a tunnel
  // behind.
  self->connectAttempted_ = true;
  const UtcTime t0 = self->world_->now();
  Future<void> connecting =
      limited(self->world_->connect(VpnTransportMode::fast, runtime::RoutingMode::fullTunnel, true),
              kConnectLimit);
  co_await connecting;
  Future<void> connected = proveProtectedTraffic(self, "connected", t0);
  co_await connected;

  const UtcTime stabilityStart = self->world_->now();
  // The elapsed time includes the probes. If a sample took 4 seconds, a turn would take 9 with its
  // pause, and the loop would end after five turns, at 45 seconds.
  while (self->world_->now() - stabilityStart < kStabilityWindow) {
    Future<void> pause = base::async::delayed(kStabilityPause);
    co_await pause;
    // The start is still t0, because the samples must show the connection made then.
    Future<void> sample = proveProtectedTraffic(self, "stability_sample", t0);
    co_await sample;
  }
  self->record("stability_pass");

  // Read before the reconnect, since its connection time is what the new one is compared with.
  Future<TunnelSnapshot> beforeRead = hostSnapshot(self);
  TunnelSnapshot s1 = co_await beforeRead;
  const UtcTime t1 = self->world_->now();
  Future<void> reconnecting =
      limited(self->world_->reconnect(VpnTransportMode::fast, runtime::RoutingMode::fullTunnel),
              kConnectLimit);
  co_await reconnecting;
  Future<TunnelSnapshot> afterReady = readyAfter(self, t1);
  TunnelSnapshot s2 = co_await afterReady;
  // An unchanged connection time means that the reconnect returned without making a new
  // connection.
  if (s1.connectedSince == s2.connectedSince) {
    throw StateError("reconnect_reused_old_native_connection");
  }
  Future<void> reconnected = proveProtectedTraffic(self, "reconnected", t1);
  co_await reconnected;

  Future<std::string> exporting = limited(self->world_->exportDiagnostics(), kHostReadLimit);
  std::string diagnostics = co_await exporting;
  // Goes to a file of its own beside latest.json, redacted first because the export comes from
  // outside this runner.
  self->results_->write("diagnostics.json", platform::redactDiagnosticMessage(diagnostics));
  self->record("diagnostics_exported");

  Future<void> back = expectBaselineEgress(self);
  co_await back;
  // Set as the last step; the "finished" record in run() then writes it to the document.
  self->status_ = "pass";
}

// ---- Stable --------------------------------------------------------------------------------

NativeStableReleaseSmokeRunner::NativeStableReleaseSmokeRunner(std::shared_ptr<SmokeWorld> world,
                                                               SmokeRunnerOptions options)
    : ReleaseSmokeRunner(std::move(world), std::move(options),
                         Kind{"[STABLE_SMOKE] ", "VANTORELL_NATIVE_STABLE_SMOKE",
                              "vantorell-native-stable-smoke"}) {}

EgressProbeRules NativeStableReleaseSmokeRunner::probeRules() const {
  return EgressProbeRules::stable();
}

// Empty until the first lane has begun.
std::string NativeStableReleaseSmokeRunner::laneWire() const {
  return lane_ ? std::string(runtime::wireName(*lane_)) : std::string();
}

Json NativeStableReleaseSmokeRunner::document() const {
  Json doc = baseDocument("vantorell.native.stable_smoke.v1", "stable");
  doc["routing_modes"] = Json::array({"full_tunnel", "smart_tunnel"});
  // Says openly that this runner proves less: its checks rest on the address and the connection's
  // identity, and its snapshots carry neither handshake time nor byte counters.
  doc["handshake_proof"] = false;
  doc["traffic_counter_proof"] = false;
  return withStatusAndEvents(std::move(doc));
}

Json NativeStableReleaseSmokeRunner::snapshotJson(const TunnelSnapshot& s) const {
  Json o = connectionJson(s);
  o["kill_switch_armed"] = s.killSwitchArmed;
  if (s.rawLastErrorCode) o["raw_last_error_code"] = *s.rawLastErrorCode;
  if (s.lastErrorMessage) {
    o["last_error_message"] = platform::redactDiagnosticMessage(*s.lastErrorMessage);
  }
  // The server's identity is written as a hash, which lets events be compared without showing the
  // identity. A blank one is left out. The hash is of the text as given, with any spaces around
  // it.
  if (s.serverId && !base::text::trimSpace(*s.serverId).empty()) {
    o["server_identity_sha256"] = sha256Hex(*s.serverId);
  }
  return o;
}

Json NativeStableReleaseSmokeRunner::withLane(Json event) const {
  // Events recorded before the first lane, such as "baseline_ready", carry no routing mode.
  if (lane_) event["routing_mode"] = laneWire();
  return event;
}

// Adds how long the connect stages took, which helps to see where a failed connection stopped.
Json NativeStableReleaseSmokeRunner::failureData(const std::string& error) {
  return Json{{"error", error}, {"connect_stage_ms", world_->connectStageMs()}};
}

Future<void> NativeStableReleaseSmokeRunner::steps() {
  return stableSteps(std::static_pointer_cast<NativeStableReleaseSmokeRunner>(shared_from_this()));
}

Future<TunnelSnapshot> NativeStableReleaseSmokeRunner::readyAfter(Stable self, UtcTime start) {
  // Taken once and copied into the check, which pollReady() calls after this function has
  // returned.
  std::string m = self->laneWire();
  return pollReady(
      self,
      [start, m](UtcTime now, const TunnelSnapshot& s) {
        return stableSnapshotCheck(now, start, m, s);
      },
      "native_stable_not_ready:");
}

// Proves that one probe went through one and the same connection: the host is read before and
// after it, and both readings are held against epoch, the snapshot from when the connection became
// ready. Without byte counters there is nothing to wait for, so each failed check ends the proof
// at once.
Future<void> NativeStableReleaseSmokeRunner::proveProtectedTraffic(Stable self, std::string label,
                                                                   UtcTime start,
                                                                   TunnelSnapshot epoch) {
  const std::string m = self->laneWire();
  Future<TunnelSnapshot> beforeRead = hostSnapshot(self);
  TunnelSnapshot before = co_await beforeRead;
  if (auto code = stableSnapshotCheck(self->world_->now(), start, m, before)) {
    throw StateError(*code);
  }
  // A connection replaced since then would make the probe speak for a different one, so it is not
  // even sent.
  if (before.connectedSince != epoch.connectedSince || before.serverId != epoch.serverId) {
    throw StateError("native_connection_changed_before_probe");
  }
  // The whole probe gets its own limit here, so that one slow request cannot use up the stability
  // window unnoticed.
  Future<std::string> probing =
      limited(self->probeEgress(EgressProbeRules::stable()), kStableProbeLimit);
  std::string ip = co_await probing;
  Future<TunnelSnapshot> afterRead = hostSnapshot(self);
  TunnelSnapshot after = co_await afterRead;
  if (auto code = stableTrafficCheck(self->world_->now(), start, m, epoch, before, after, ip,
                                     self->baselineIp_, self->expected_)) {
    throw StateError("protected_https_proof_failed:" + *code);
  }
  self->record(label, after,
               Json{{"https_status", 200},
                    {"tls_certificate_verified", true},
                    {"cache_busting_nonce", true},
                    {"https_nonce_echo_verified", true},
                    {"egress_changed", true},
                    {"expected_egress_matches", true},
                    {"same_native_epoch", true},
                    {"egress_ip_sha256", sha256Hex(ip)}});
}

// Runs the complete cycle for one routing mode, from idle back to idle. lane_ is set first, so
// that the lane's events and even an early failure carry the mode.
Future<void> NativeStableReleaseSmokeRunner::runLane(Stable self, runtime::RoutingMode mode) {
  self->lane_ = mode;
  Future<TunnelSnapshot> idleRead = hostSnapshot(self);
  TunnelSnapshot idle = co_await idleRead;
  // The first lane follows the baseline and the second follows expectBaselineEgress(), so both
  // should find the tunnel idle; the check confirms it with a fresh reading.
  if (idle.phase != TunnelPhase::idle) throw StateError("lane_requires_idle_tunnel");
  self->record("lane_started");
  Future<void> killSwitch = requestKillSwitch(self);
  co_await killSwitch;

  self->connectAttempted_ = true;
  const UtcTime t0 = self->world_->now();
  Future<void> connecting =
      limited(self->world_->connect(VpnTransportMode::stable, mode, false), kConnectLimit);
  co_await connecting;
  Future<TunnelSnapshot> firstReady = readyAfter(self, t0);
  TunnelSnapshot e1 = co_await firstReady;
  // epochs_ outlives the lane, so the connections of both lanes pass through the same record: two
  // for each lane, four in a full run.
  if (auto code = self->epochs_.admit(e1)) throw StateError(*code);
  Future<void> connected = proveProtectedTraffic(self, "connected", t0, e1);
  co_await connected;

  const UtcTime stabilityStart = self->world_->now();
  int samples = 0;
  // At least two samples are taken even when they are slow. If the first turn took 50 seconds, the
  // window would be over, but a second turn would still follow.
  while (self->world_->now() - stabilityStart < kStabilityWindow || samples < 2) {
    Future<void> pause = base::async::delayed(kStabilityPause);
    co_await pause;
    Future<void> sample = proveProtectedTraffic(self, "stability_sample", t0, e1);
    co_await sample;
    ++samples;
  }
  self->record("stability_pass");

  // Taken before the request, so the new connection must be later than this moment and not merely
  // later than t0.
  const UtcTime t1 = self->world_->now();
  self->record("reconnect_requested", e1);
  Future<void> reconnecting =
      limited(self->world_->reconnect(VpnTransportMode::stable, mode), kConnectLimit);
  co_await reconnecting;
  Future<TunnelSnapshot> secondReady = readyAfter(self, t1);
  TunnelSnapshot e2 = co_await secondReady;
  if (auto code = reconnectCheck(self->world_->now(), t1, self->laneWire(), e1, e2)) {
    throw StateError(*code);
  }
  if (auto code = self->epochs_.admit(e2)) throw StateError(*code);
  // From here on e2 is the reference; a proof against e1 would fail, because the connection has
  // changed on purpose.
  Future<void> reconnected = proveProtectedTraffic(self, "reconnected", t1, e2);
  co_await reconnected;

  // Leaves the tunnel idle and the preference restored, which is the state the next lane starts
  // from.
  Future<void> back = expectBaselineEgress(self);
  co_await back;
  self->record("lane_pass");
}

Future<void> NativeStableReleaseSmokeRunner::stableSteps(Stable self) {
  self->openResultsAndReadProbe();
  self->expected_ = readExpectedStableEgress(self->options_.environment);
  Future<TunnelSnapshot> baselineRead = idleBaseline(self);
  TunnelSnapshot baseline = co_await baselineRead;
  Future<std::string> baselineProbe = stableBaselineEgress(self);
  std::string baselineIp = co_await baselineProbe;
  // The expected addresses are given as hashes, so the baseline is hashed before the lookup.
  if (self->expected_.ipSha256s.contains(sha256Hex(baselineIp))) {
    throw StateError("baseline_already_uses_expected_xray_egress");
  }
  self->baselineIp_ = baselineIp;
  self->record("baseline_ready", baseline);
  // The lanes run one after another on the same baseline address. A failure in the first throws
  // out of the loop, so the second is not started.
  for (runtime::RoutingMode mode :
       {runtime::RoutingMode::fullTunnel, runtime::RoutingMode::smartTunnel}) {
    Future<void> lane = runLane(self, mode);
    co_await lane;
  }
  // Reached just when both lanes have passed.
  self->status_ = "pass";
}

}  // namespace clientcore::vpn::smoke
