// Whole smoke runs over a scripted lab world under the fake loop: the runner's fixed waits take no
// real time, the host goes idle, connected with rising counters, reconnects with a new epoch and
// goes idle again, and the echo service answers the baseline or the tunnel's egress.

#include "client/src/features/vpn/application/release_smoke_runners.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/clock.h"
#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/vpn/application/release_smoke_start.h"

namespace clientcore::vpn::smoke {
namespace {

using base::async::Future;
using settings::KillSwitchMode;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
using tunnel::UtcTime;

// The echo service's answer whenever the tunnel is not connected. The environments pass only the
// digest of kEgress as expected, so a run passes when its probes move from this address to kEgress
// and back.
const std::string kBaseline = "198.51.100.9";
const std::string kEgress = "203.0.113.7";

// Stands in for the host, settings and echo service at once. One snapshot carries the state:
// connect, reconnect and disconnect rewrite it, while host reads and probes answer from it. Its
// futures are already complete when returned, except the session future while signedIn is false.
class LabWorld final : public SmokeWorld {
 public:
  // Time starts at a fixed instant and moves with the fake loop, so timestamps and probe nonces
  // come out the same on every run.
  explicit LabWorld(base::async::FakeEventLoop& loop)
      : clock_(loop, std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))) {}

  UtcTime now() override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(clock_.now());
  }
  uint32_t random() override { return 7; }
  // With signedIn false the future stays pending instead of failing, so the runner's own time
  // limit has to end the wait.
  Future<void> authenticatedSession() override {
    if (signedIn) return Future<void>::ready();
    return session_.future();  // signs in only when the test releases it
  }
  Future<void> controllerReady() override { return Future<void>::ready(); }
  // Traffic grows by reading: while connected, each read adds 10 bytes up and 20 down and renews
  // the handshake. Three reads after connecting therefore show 30 and 60 more than before, which
  // gives the runner the rising counters it needs without a traffic simulation.
  Future<TunnelSnapshot> hostSnapshot() override {
    calls.push_back("snapshot");
    if (snapshot.phase == TunnelPhase::connected) {
      snapshot.bytesUp += 10;
      snapshot.bytesDown += 20;
      snapshot.lastHandshakeAt = now();
    }
    return Future<TunnelSnapshot>::ready(snapshot);
  }
  Future<void> connect(VpnTransportMode transport, runtime::RoutingMode mode,
                       bool allowWhileActive) override {
    // Tests search for this exact text, such as "connect fast full_tunnel active" or "connect
    // stable smart_tunnel". Changing the wording or the optional suffix here breaks those
    // searches.
    calls.push_back(std::string("connect ") + std::string(storageValue(transport)) + " " +
                    std::string(runtime::wireName(mode)) + (allowWhileActive ? " active" : ""));
    up(mode);
    return Future<void>::ready();
  }
  Future<void> reconnect(VpnTransportMode transport, runtime::RoutingMode mode) override {
    calls.push_back(std::string("reconnect ") + std::string(storageValue(transport)));
    // With reuseEpochOnReconnect the call still succeeds, but connectedSince keeps its old value.
    // Counters and handshake go on advancing in hostSnapshot, so the unchanged epoch is what gives
    // the stale connection away.
    if (!reuseEpochOnReconnect) up(mode);
    return Future<void>::ready();
  }
  Future<void> disconnect() override {
    calls.push_back("disconnect");
    // Replaces the whole snapshot, so counters, server and epoch of the old connection are gone.
    // lastEpoch_ is kept, and the next connection still gets a later epoch.
    snapshot = tunnel::idleTunnelSnapshot();
    snapshot.killSwitchArmed = false;
    return Future<void>::ready();
  }
  Future<std::string> exportDiagnostics() override {
    // The private_key value is planted: WholeRunPasses checks that it does not appear in the
    // diagnostics file the runner writes.
    return Future<std::string>::ready(R"({"platform":"linux","private_key":"secret-value"})");
  }
  Future<KillSwitchMode> loadKillSwitch() override {
    return Future<KillSwitchMode>::ready(killSwitch);
  }
  Future<void> storeKillSwitch(KillSwitchMode mode) override {
    // Keeps the order of writes, not just the last value, so a test can tell "soft, then off" from
    // a preference that was never touched.
    killSwitchHistory.push_back(std::string(settings::killSwitchModeName(mode)));
    killSwitch = mode;
    return Future<void>::ready();
  }
  Future<void> setHostKillSwitch(bool enabled) override {
    // Only logged. The snapshot's killSwitchArmed follows up() and disconnect(), not this request.
    calls.push_back(enabled ? "host kill switch on" : "host kill switch off");
    return Future<void>::ready();
  }
  Future<std::string> probe(const std::string& url, const std::string& nonce,
                            EgressProbeRules rules) override {
    probes.push_back(url + " " + nonce + " " + rules.queryParameter);
    // The answer depends on the phase alone, so a smart-tunnel connection sees the same egress as
    // a full-tunnel one.
    return Future<std::string>::ready(snapshot.phase == TunnelPhase::connected ? kEgress
                                                                               : kBaseline);
  }

  // Settles the future a signed-out run was waiting on. Call it at most once per world, since the
  // completer is never renewed.
  void releaseSession() { session_.complete(); }

  bool signedIn = true;
  // Reported by up() as both the actual and the selected protocol. The stable fixture changes it
  // before its run starts.
  std::string protocol = "amneziawg";
  bool reuseEpochOnReconnect = false;
  KillSwitchMode killSwitch = KillSwitchMode::off;
  TunnelSnapshot snapshot = tunnel::idleTunnelSnapshot();
  std::vector<std::string> calls;
  std::vector<std::string> probes;
  std::vector<std::string> killSwitchHistory;

 private:
  // Shared by connect and reconnect. It leaves the byte counters alone, so after a reconnect they
  // continue from where they stood.
  void up(runtime::RoutingMode mode) {
    snapshot.phase = TunnelPhase::connected;
    snapshot.protocol = protocol;
    snapshot.selectedProtocol = protocol;
    snapshot.routingMode = std::string(runtime::wireName(mode));
    snapshot.serverId = "srv-1";
    snapshot.killSwitchArmed = true;
    // Each connection its own epoch, even two made within one loop instant.
    UtcTime epoch = now();
    // For example, a connect and a reconnect both made at second 1'800'000'000 get epochs .000 and
    // .001. Without the added millisecond the second would look like the old connection and fail
    // the freshness check.
    if (lastEpoch_ && epoch <= *lastEpoch_) epoch = *lastEpoch_ + std::chrono::milliseconds(1);
    lastEpoch_ = epoch;
    snapshot.connectedSince = epoch;
    snapshot.lastHandshakeAt = now();
  }
  std::optional<UtcTime> lastEpoch_;
  base::async::LoopDrivenClock clock_;
  base::async::Completer<void> session_;
};

// A file that cannot be opened reads as an empty string, with no error raised here.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs one AWG runner over a scripted world and keeps both afterwards, so tests can check events,
// calls and exit codes once the run is over.
class AwgSmokeRun : public ::testing::Test {
 protected:
  // Expects the egress by digest rather than by address. The EXIT variable is left out; tests that
  // check exit codes add it themselves.
  Environment env() {
    return {{"VANTORELL_NATIVE_AWG_SMOKE", "linux"},
            {"VANTORELL_NATIVE_AWG_SMOKE_DIR", dir()},
            {"VANTORELL_NATIVE_AWG_SMOKE_PROBE_URL", "https://echo.lab.example/get"},
            {"VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IP_SHA256S", sha256Hex(kEgress)}};
  }
  // Lies below the temporary root handed to the runner. The fixture does not create it, which lets
  // the link test put a symlink there first.
  std::string dir() const { return tmp.path() + "/results"; }

  std::string run(Environment environment) {
    SmokeRunnerOptions options;
    options.environment = std::move(environment);
    options.uid = ::getuid();
    options.tempRoot = tmp.path();
    // Records the code instead of ending the process, so the test can go on to check it.
    options.exitProcess = [this](int code) { exitCodes.push_back(code); };
    runner = std::make_shared<NativeAwgReleaseSmokeRunner>(world, options);
    auto f = runner->run();
    f.onComplete([] {});
    // At most 4000 steps of 250 ms, or 1000 s of loop time, which leaves room for the 25 s session
    // limit, the 90 s ready poll and the 45 s of samples. A run that hangs ends as "not done"
    // rather than blocking the test.
    for (int i = 0; i < 4000 && !f.isDone(); ++i) loop.advance(std::chrono::milliseconds(250));
    EXPECT_TRUE(f.isDone());
    return f.isDone() ? f.value() : "not done";
  }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : runner->events()) names.push_back(e["event"].get<std::string>());
    return names;
  }
  // The error of the first "failed" event, or an empty string when the run recorded none.
  std::string lastError() const {
    for (const auto& e : runner->events()) {
      if (e["event"] == "failed") return e["data"]["error"].get<std::string>();
    }
    return "";
  }

  // Declared first because the world's clock is built on it; members are destroyed in reverse
  // order, so it outlives the world and the runner.
  base::async::FakeEventLoop loop;
  // Takes the console lines and counts those with the runner's prefix, so a test can compare them
  // with the number of events.
  platform::ScopedConsolePrintSink quiet{[this](std::string_view line) {
    if (line.starts_with("[AWG_SMOKE] ")) printed++;
  }};
  size_t printed = 0;
  tunnel::testing::TempDir tmp;
  std::shared_ptr<LabWorld> world = std::make_shared<LabWorld>(loop);
  std::shared_ptr<ReleaseSmokeRunner> runner;
  std::vector<int> exitCodes;
};

TEST_F(AwgSmokeRun, WholeRunPasses) {
  Environment environment = env();
  environment["VANTORELL_NATIVE_AWG_SMOKE_EXIT"] = "1";
  EXPECT_EQ(run(environment), "pass");
  std::vector<std::string> names = eventNames();
  // started, baseline, kill switch, connected, nine samples over 45 s, reconnect, diagnostics,
  // idle, restore, egress back, finished.
  ASSERT_GE(names.size(), 10u);
  // The first four and last seven events are compared exactly and the samples between them are
  // counted separately. The size check above keeps these iterator ranges inside the vector.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"started", "baseline_ready", "kill_switch_requested",
                                      "connected"}));
  EXPECT_EQ(std::vector<std::string>(names.end() - 7, names.end()),
            (std::vector<std::string>{"stability_pass", "reconnected", "diagnostics_exported",
                                      "native_idle", "kill_switch_preference_restored",
                                      "disconnected_and_egress_restored", "finished"}));
  EXPECT_EQ(std::count(names.begin(), names.end(), "stability_sample"), 9);
  EXPECT_EQ(printed, names.size());
  // Off, soft for the run, off again; the host told to drop its kill switch.
  EXPECT_EQ(world->killSwitchHistory, (std::vector<std::string>{"soft", "off"}));
  // The egress check that follows the restore uses probes, which go to their own list, so this
  // stays the last entry in calls.
  EXPECT_EQ(world->calls.back(), "host kill switch off");
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  // The nonce is the clock in microseconds, a dash and the random number: 1'800'000'000 s times
  // 1'000'000, then 7. It also shows that the first probe comes before any loop time has passed.
  EXPECT_EQ(world->probes.front(),
            "https://echo.lab.example/get 1800000000000000-7 vantorell_awg_probe");

  auto doc = base::json::parse(readFile(dir() + "/latest.json"));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value()["schema"], "vantorell.native.awg_smoke.v1");
  EXPECT_EQ(doc.value()["status"], "pass");
  ASSERT_EQ(doc.value()["events"].size(), names.size());
  // Index 3 is "connected", as the name comparison above established.
  const auto& connected = doc.value()["events"][3];
  EXPECT_EQ(connected["data"]["expected_awg_egress_matches"], true);
  EXPECT_GT(connected["data"]["native_tx_delta"].get<int64_t>(), 0);
  EXPECT_EQ(connected["native_snapshot"]["protocol"], "amneziawg");
  std::string diagnostics = readFile(dir() + "/diagnostics.json");
  EXPECT_EQ(diagnostics.find("secret-value"), std::string::npos) << diagnostics;
}

TEST_F(AwgSmokeRun, FailuresEndInFailedAndFinished) {
  // Each row alters the environment or the world before the run. The connected flag says whether
  // the runner should get as far as calling connect.
  struct Case {
    const char* name;
    std::function<void(Environment&, LabWorld&)> change;
    std::string error;
    bool connected;
  };
  // In the rows that stop early, the refusal must come before connect. The last row fails after
  // connecting, and its error joins the not-ready prefix with the reason given by the readiness
  // check.
  const Case cases[] = {
      {"no probe address", [](auto& e, auto&) { e.erase("VANTORELL_NATIVE_AWG_SMOKE_PROBE_URL"); },
       "https_probe_url_required", false},
      {"63-character digest",
       [](auto& e, auto&) {
         // Dropping one hex digit leaves 63 of the 64 a SHA-256 digest needs, so no usable
         // expected egress remains.
         e["VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IP_SHA256S"] = sha256Hex(kEgress).substr(1);
       },
       "expected_production_awg_egress_ips_required", false},
      {"signed out", [](auto&, auto& w) { w.signedIn = false; },
       "existing_authenticated_lab_session_required", false},
      {"tunnel already up", [](auto&, auto& w) { w.snapshot.phase = TunnelPhase::connected; },
       "baseline_requires_idle_tunnel", false},
      {"baseline is the expected egress",
       [](auto& e, auto&) { e["VANTORELL_NATIVE_AWG_SMOKE_EXPECTED_IPS"] = kBaseline; },
       "baseline_already_uses_expected_awg_egress", false},
      {"reconnect keeps the old connection", [](auto&, auto& w) { w.reuseEpochOnReconnect = true; },
       "native_awg_not_ready:native_connection_not_fresh", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per row, but on the same loop and results directory: time carries on, and
    // later runs must accept a directory that an earlier one used.
    world = std::make_shared<LabWorld>(loop);
    Environment environment = env();
    environment["VANTORELL_NATIVE_AWG_SMOKE_EXIT"] = "1";
    c.change(environment, *world);
    // The vector belongs to the fixture and would otherwise still hold the previous row's code.
    exitCodes.clear();
    EXPECT_EQ(run(environment), "fail");
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(eventNames().back(), "finished");
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    bool connectCalled = std::find(world->calls.begin(), world->calls.end(),
                                   "connect fast full_tunnel active") != world->calls.end();
    EXPECT_EQ(connectCalled, c.connected);
    // Whatever happened, the tunnel is down and the kill switch preference is back.
    if (c.connected) {
      // Checked only for rows that connected. The row that starts with the tunnel up says nothing
      // about its phase afterwards.
      EXPECT_EQ(world->snapshot.phase, TunnelPhase::idle);
    }
    EXPECT_EQ(world->killSwitch, KillSwitchMode::off);
    // Lets the signed-out row's pending wait finish and drains the loop, so nothing left over from
    // this row runs during the next.
    world->releaseSession();
    loop.runUntilIdle();
  }
}

TEST_F(AwgSmokeRun, ResultDirectoryThatIsALinkIsRefused) {
  std::filesystem::create_directory(tmp.path() + "/elsewhere");
  // The results path exists but is a link to another directory. The run must fail and must not
  // write through it; the error is still readable because events are also kept in memory.
  std::filesystem::create_directory_symlink(tmp.path() + "/elsewhere", dir());
  EXPECT_EQ(run(env()), "fail");
  EXPECT_EQ(lastError(), "smoke_result_directory_unsafe");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/elsewhere/latest.json"));
}

// Reuses the AWG fixture's world, loop and helpers for the stable runner. Its environment already
// includes the EXIT variable.
class StableSmokeRun : public AwgSmokeRun {
 protected:
  Environment stableEnv() {
    return {{"VANTORELL_NATIVE_STABLE_SMOKE", "linux"},
            {"VANTORELL_NATIVE_STABLE_SMOKE_DIR", dir()},
            {"VANTORELL_NATIVE_STABLE_SMOKE_PROBE_URL", "https://echo.lab.example/get"},
            {"VANTORELL_NATIVE_STABLE_SMOKE_EXPECTED_IP_SHA256S", sha256Hex(kEgress)},
            {"VANTORELL_NATIVE_STABLE_SMOKE_EXIT", "1"}};
  }
  std::string runStable(Environment environment) {
    // Applies to the current world, so a test that wants a new world must replace it before
    // calling this.
    world->protocol = "xray.reality";
    SmokeRunnerOptions options;
    options.environment = std::move(environment);
    options.uid = ::getuid();
    options.tempRoot = tmp.path();
    options.exitProcess = [this](int code) { exitCodes.push_back(code); };
    runner = std::make_shared<NativeStableReleaseSmokeRunner>(world, options);
    auto f = runner->run();
    f.onComplete([] {});
    // Twice the AWG limit, 2000 s of loop time, because this runner goes through two lanes one
    // after the other.
    for (int i = 0; i < 8000 && !f.isDone(); ++i) loop.advance(std::chrono::milliseconds(250));
    EXPECT_TRUE(f.isDone());
    return f.isDone() ? f.value() : "not done";
  }
};

TEST_F(StableSmokeRun, BothLanesPass) {
  EXPECT_EQ(runStable(stableEnv()), "pass") << lastError();
  std::vector<std::string> names = eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "lane_pass"), 2);
  EXPECT_EQ(names.back(), "finished");
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  // Each lane requests the soft kill switch and restores the preference itself, hence two pairs
  // rather than one around the whole run.
  EXPECT_EQ(world->killSwitchHistory, (std::vector<std::string>{"soft", "off", "soft", "off"}));
  std::vector<std::string> lanes;
  for (const auto& e : runner->events()) {
    if (e["event"] == "lane_started") lanes.push_back(e["routing_mode"].get<std::string>());
    if (e["event"] == "finished") {
      // The lane is cleared before the final event, so "finished" belongs to the run and not to
      // its last lane.
      EXPECT_FALSE(e.contains("routing_mode"));
    }
    if (e["event"] == "connected") {
      EXPECT_EQ(e["data"]["egress_ip_sha256"], sha256Hex(kEgress));
      EXPECT_EQ(e["native_snapshot"]["server_identity_sha256"], sha256Hex("srv-1"));
    }
  }
  EXPECT_EQ(lanes, (std::vector<std::string>{"full_tunnel", "smart_tunnel"}));
  // The host is read for an idle baseline before the runner changes anything.
  EXPECT_EQ(world->calls.front(), "snapshot");
  // There is no " active" suffix, unlike the AWG runner's call: this connect does not ask to be
  // allowed while a tunnel is active.
  EXPECT_NE(std::find(world->calls.begin(), world->calls.end(), "connect stable smart_tunnel"),
            world->calls.end());
  auto doc = base::json::parse(readFile(dir() + "/latest.json"));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value()["schema"], "vantorell.native.stable_smoke.v1");
  EXPECT_EQ(doc.value()["handshake_proof"], false);
}

TEST_F(StableSmokeRun, ReusedEpochAndBaselineFailures) {
  world->reuseEpochOnReconnect = true;
  EXPECT_EQ(runStable(stableEnv()), "fail");
  EXPECT_EQ(lastError(), "native_stable_not_ready:native_connection_not_fresh");
  EXPECT_EQ(world->snapshot.phase, TunnelPhase::idle);
  EXPECT_EQ(exitCodes, std::vector<int>{1});
  for (const auto& e : runner->events()) {
    if (e["event"] == "failed") {
      // Only the key is required. LabWorld keeps the default connectStageMs, which answers an
      // empty object.
      EXPECT_TRUE(e["data"].contains("connect_stage_ms"));
    }
  }

  world = std::make_shared<LabWorld>(loop);
  Environment environment = stableEnv();
  // The list is separated by commas, and one entry matching the baseline is enough to refuse the
  // run, even though the true egress is listed too.
  environment["VANTORELL_NATIVE_STABLE_SMOKE_EXPECTED_IP_SHA256S"] =
      sha256Hex(kEgress) + "," + sha256Hex(kBaseline);
  EXPECT_EQ(runStable(environment), "fail");
  EXPECT_EQ(lastError(), "baseline_already_uses_expected_xray_egress");
}

// The real exit, in a child process: 0 after a pass, 1 after a failure.
TEST_F(AwgSmokeRun, ExitVariableEndsTheProcessWithTheStatus) {
  // Meant for the child process of EXPECT_EXIT, so the parent's world and loop stay as they were
  // for the second call.
  auto runToExit = [this](bool pass) {
    Environment environment = env();
    environment["VANTORELL_NATIVE_AWG_SMOKE_EXIT"] = "1";
    if (!pass) environment.erase("VANTORELL_NATIVE_AWG_SMOKE_PROBE_URL");
    SmokeRunnerOptions options;
    options.environment = environment;
    options.uid = ::getuid();
    options.exitProcess = [](int code) { std::exit(code); };
    auto child = std::make_shared<NativeAwgReleaseSmokeRunner>(world, options);
    auto f = child->run();
    f.onComplete([] {});
    // No check for completion: the exit function should end the process somewhere inside this
    // loop.
    for (int i = 0; i < 4000; ++i) loop.advance(std::chrono::milliseconds(250));
    // 42 differs from both expected codes, so a runner that finishes without exiting fails either
    // check.
    std::_Exit(42);  // never reached when the runner ends the process
  };
  EXPECT_EXIT(runToExit(true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(runToExit(false), ::testing::ExitedWithCode(1), "");
}

// Once per process: off answers false, a conflict throws, the first start suppresses auto-connect
// and later calls answer true without starting again.
TEST_F(AwgSmokeRun, StartOncePerProcess) {
  base::state::ProviderContainer container;
  int suppressed = 0;
  auto suppress = [&] { ++suppressed; };
  EXPECT_FALSE(maybeStartNativeAwgReleaseSmoke(container, {}, suppress));
  EXPECT_FALSE(maybeStartNativeStableReleaseSmoke(container, {}, suppress));
  // Both smoke variables are set, and the stable start must refuse instead of choosing one.
  EXPECT_THROW(maybeStartNativeStableReleaseSmoke(container,
                                                  {{"VANTORELL_NATIVE_STABLE_SMOKE", "linux"},
                                                   {"VANTORELL_NATIVE_AWG_SMOKE", "linux"}},
                                                  suppress),
               base::async::StateError);
  // Neither the "off" answers nor the conflict may suppress auto-connect. These checks come before
  // the first real start because that start is remembered for the rest of the process.
  EXPECT_EQ(suppressed, 0);

  // Without a probe address the run ends before reaching any provider.
  Environment environment = env();
  environment.erase("VANTORELL_NATIVE_AWG_SMOKE_PROBE_URL");
  EXPECT_TRUE(maybeStartNativeAwgReleaseSmoke(container, environment, suppress));
  // Answers true as well, but the count of 1 below shows that no second run was started.
  EXPECT_TRUE(maybeStartNativeAwgReleaseSmoke(container, environment, suppress));
  EXPECT_EQ(suppressed, 1);
  // Draining the loop is enough, with no time advanced, because the missing probe address ends the
  // run before its timed waits.
  loop.runUntilIdle();
  auto doc = base::json::parse(readFile(dir() + "/latest.json"));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value()["status"], "fail");
  EXPECT_EQ(doc.value()["events"].back()["event"], "finished");
}

}  // namespace
}  // namespace clientcore::vpn::smoke
