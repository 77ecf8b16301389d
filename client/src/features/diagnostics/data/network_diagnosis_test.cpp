/*
 * Pins the derivation, both JSON forms and the sanitizer, mostly through tables whose rows change
 * a few fields of otherwise default inputs. The derivation tables reach the private helpers
 * through the public deriveNetworkDiagnosis, so a row can depend on several steps and on their
 * order. JSON is compared as dumped text, which makes key order part of what is tested. The last
 * test covers the fields that an attempt overrides.
 */
#include "client/src/features/diagnostics/data/network_diagnosis.h"

#include <gtest/gtest.h>

namespace clientcore::diagnostics {
namespace {

using base::json::Json;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;
using namespace std::chrono;

// The four arguments of a derivation in one object. diagnostics starts as an empty object, so a
// row that leaves it alone tests the fallbacks for missing keys.
struct Inputs {
  vpn::ConnectTelemetryStatus telemetry;
  vpn::ConnectivityProbeStatus probe;
  Json diagnostics = Json::object();
  tunnel::TunnelSnapshot snapshot;
};

NetworkDiagnosis derive(const Inputs& in) {
  return deriveNetworkDiagnosis(in.telemetry, in.probe, in.diagnostics, in.snapshot);
}

// Checks precedence as much as matching: several rows hold evidence for two causes and expect the
// one asked first.
TEST(NetworkDiagnosisTest, TaxonomyTable) {
  struct Case {
    const char* name;
    std::function<void(Inputs&)> set;
    NetworkDiagnosisTaxonomy want;
  };
  using T = NetworkDiagnosisTaxonomy;
  // "DNS timeout" contains needles of two causes, and dns is tried before timeout. The row without
  // a probe verdict expects unknown because an empty optional does not equal false, while the
  // failed probe needs only success set, since the taxonomy does not read hasProbe.
  const Case cases[] = {
      {"captive portal code wins over a failed probe",
       [](Inputs& i) {
         i.snapshot.lastErrorCode = TunnelErrorCode::networkCaptivePortal;
         i.probe.hasProbe = true;
         // By itself this would give transportFailure, so the row fails if the captive portal step
         // is moved behind the probe check.
         i.probe.success = false;
       },
       T::captivePortal},
      {"raw captive-portal words",
       [](Inputs& i) { i.snapshot.rawLastErrorCode = "Captive Portal"; }, T::captivePortal},
      {"monitor says captive",
       [](Inputs& i) {
         // Uses the second place networkMonitor searches. The value must be a boolean, since
         // isTrue refuses a text.
         i.diagnostics["network_monitor"] = {{"captive_portal", true}};
       },
       T::captivePortal},
      {"suspended network",
       [](Inputs& i) { i.snapshot.lastErrorCode = TunnelErrorCode::networkSuspended; },
       T::accessBlocked},
      {"dns before timeout", [](Inputs& i) { i.probe.failureReason = "DNS timeout"; },
       T::dnsTlsPath},
      {"probe success absent", [](Inputs& i) { i.probe.hasProbe = true; }, T::unknown},
      {"probe failed", [](Inputs& i) { i.probe.success = false; }, T::transportFailure},
      {"handshake words", [](Inputs& i) { i.probe.reasonCode = "handshake-stalled"; },
       T::transportFailure},
  };
  // Each row gets fresh inputs so nothing carries over, and the trace names the row in a failure
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    c.set(in);
    EXPECT_EQ(derive(in).taxonomy, c.want);
  }
}

TEST(NetworkDiagnosisTest, ClassesProtocolsAndTimes) {
  struct Case {
    const char* name;
    std::function<void(Inputs&)> set;
    std::function<void(const NetworkDiagnosis&)> check;
  };
  // Rows set only what they need and check only the fields concerned. The time rows stand on both
  // sides of the limits: 600000 is kept, 600001 and -1 are dropped.
  const Case cases[] = {
      {"bluetooth in capitals",
       [](Inputs& i) {
         i.diagnostics["runtime_network_monitor"] = {{"network_class", "BLUETOOTH"}};
       },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.networkClass, NetworkDiagnosisNetworkClass::other);
       }},
      {"wi-fi with a hyphen",
       [](Inputs& i) {
         // The expected result is unknown: the hyphenated spelling is not taken for wifi.
         i.diagnostics["runtime_network_monitor"] = {{"network_class", "wi-fi"}};
       },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.networkClass, NetworkDiagnosisNetworkClass::unknown);
       }},
      {"monitor under the manifest",
       [](Inputs& i) {
         // The third and last place searched, one level down, which also shows that a monitor
         // found there reaches the network class.
         i.diagnostics["manifest"] = {{"network_monitor", {{"access_class", "wifi"}}}};
       },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.networkClass, NetworkDiagnosisNetworkClass::wifi);
       }},
      {"reality protocol and its transport",
       [](Inputs& i) { i.telemetry.protocol = "xray.vless.reality"; },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.protocol, NetworkDiagnosisProtocol::xrayReality);
         EXPECT_EQ(d.transport, NetworkDiagnosisTransport::tcpControl);
       }},
      {"amneziawg transport", [](Inputs& i) { i.telemetry.protocol = "amneziawg"; },
       [](const NetworkDiagnosis& d) { EXPECT_EQ(d.transport, NetworkDiagnosisTransport::awg); }},
      {"explicit unknown transport is kept",
       [](Inputs& i) {
         i.telemetry.protocol = "amneziawg";
         // The protocol alone would give awg. The monitor's "unknown" is a recognised wire name
         // and so stops the fallback.
         i.diagnostics["runtime_network_monitor"] = {{"vpn_transport", "unknown"}};
       },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.transport, NetworkDiagnosisTransport::unknown);
       }},
      {"600000 ms kept", [](Inputs& i) { i.telemetry.totalMs = 600000; },
       [](const NetworkDiagnosis& d) { EXPECT_EQ(d.connectTimeMs, 600000); }},
      {"600001 ms dropped", [](Inputs& i) { i.telemetry.totalMs = 600001; },
       [](const NetworkDiagnosis& d) { EXPECT_FALSE(d.connectTimeMs); }},
      {"negative dropped", [](Inputs& i) { i.telemetry.totalMs = -1; },
       [](const NetworkDiagnosis& d) { EXPECT_FALSE(d.connectTimeMs); }},
      {"linux platform is unknown", [](Inputs& i) { i.diagnostics["client_platform"] = "linux"; },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.platform, NetworkDiagnosisPlatform::unknown);
         // No client_family is given, so this checks the managed default beside a platform that
         // falls to unknown.
         EXPECT_EQ(d.clientFamily, NetworkDiagnosisClientFamily::managed);
       }},
      {"connected with a good probe recovered",
       [](Inputs& i) {
         i.snapshot.phase = TunnelPhase::connected;
         i.probe.hasProbe = true;
         i.probe.success = true;
       },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.recovery, NetworkDiagnosisRecovery::recovered);
         EXPECT_EQ(d.controlResult, NetworkDiagnosisResultState::success);
         EXPECT_EQ(d.candidateResult, NetworkDiagnosisResultState::success);
       }},
      {"probe in flight", [](Inputs& i) { i.probe.inFlight = true; },
       [](const NetworkDiagnosis& d) {
         EXPECT_EQ(d.controlResult, NetworkDiagnosisResultState::notRun);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    c.set(in);
    c.check(derive(in));
  }
}

// Builds a state_trace value from phases and their offsets in seconds from a fixed base time.
// Offsets are doubles so that rows can test fractions such as 30.9.
Json trace(std::initializer_list<std::pair<const char*, double>> events) {
  const auto base = sys_days{2026y / 12 / 19} + 8h;
  Json list = Json::array();
  for (auto [phase, seconds] : events) {
    // Adding a double duration gives a floating-point time, which does not convert implicitly to
    // whole microseconds, so the cast is needed before formatting.
    auto at = time_point_cast<microseconds>(base + duration<double>(seconds));
    list.push_back({{"phase", phase}, {"at", base::time::formatIso8601Utc(at)}});
  }
  return {{"events", list}};
}

TEST(NetworkDiagnosisTest, EarlyDisconnectTable) {
  using O = NetworkDiagnosisEarlyDisconnectOutcome;
  struct Case {
    const char* name;
    Json diagnostics;
    bool connectedNow;
    bool attempted;
    O want;
  };
  // The first two rows surround the limit: 30.9 s is cut to 30 and stays within, 31 s is past it.
  // In the degraded row 45 - 20 gives 25 s, whereas counting from connected would give 45 s and
  // the other outcome. The monitor row holds a drop after 1 s that its stated outcome must
  // outrank. The last row expects unknown, not notConnected, because there is no event list to
  // read.
  const Case cases[] = {
      {"idle 30.9 s later",
       {{"state_trace", trace({{"connected", 0}, {"idle", 30.9}})}},
       false,
       true,
       O::within30s},
      {"idle 31 s later",
       {{"state_trace", trace({{"connected", 0}, {"idle", 31}})}},
       false,
       true,
       O::after30s},
      {"measured from the degraded time",
       {{"state_trace", trace({{"connected", 0}, {"degraded", 20}, {"error", 45}})}},
       false,
       true,
       O::within30s},
      {"never connected",
       {{"state_trace", trace({{"handshaking", 0}, {"error", 5}})}},
       false,
       true,
       O::notConnected},
      {"connected, no disconnect, failed candidate",
       {{"state_trace", trace({{"connected", 0}})}},
       false,
       true,
       O::unknown},
      {"connected now, no disconnect",
       {{"state_trace", trace({{"connected", 0}})}},
       true,
       true,
       O::notObserved},
      {"monitor outcome first",
       {{"network_monitor", {{"early_disconnect_outcome", " AFTER 30S "}}},
        {"state_trace", trace({{"connected", 0}, {"idle", 1}})}},
       false,
       true,
       O::after30s},
      {"no trace", Json::object(), false, true, O::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.diagnostics = c.diagnostics;
    in.telemetry.hasAttempt = c.attempted;
    // The phase makes the candidate a success, which turns a trace without a drop into
    // notObserved; otherwise hasAttempt makes it a failure.
    if (c.connectedNow) in.snapshot.phase = TunnelPhase::connected;
    EXPECT_EQ(derive(in).earlyDisconnectOutcome, c.want);
  }
}

// A default record shows which keys the report form keeps when all is unknown: the core fields and
// the three stage keys.
TEST(NetworkDiagnosisTest, BothJsonForms) {
  NetworkDiagnosis unknown;
  EXPECT_EQ(unknown.toJson().dump(),
            R"({"format":"vantorell.network_diagnosis.v2","schema_version":2,"taxonomy":"unknown",)"
            R"("network_class":"unknown","recovery":"unknown","terminal_stage":"unknown",)"
            R"("stage_result":"unknown","candidate_class":"unknown"})");
  NetworkDiagnosis d;
  d.taxonomy = NetworkDiagnosisTaxonomy::dnsTlsPath;
  // A known stage is written among the optional fields, so it comes before protocol in the
  // expected text, while the two unknown stages come last.
  d.terminalStage = NetworkDiagnosisConnectionStage::tunneledDns;
  d.protocol = NetworkDiagnosisProtocol::trojan;
  d.connectTimeMs = 1200;
  EXPECT_EQ(
      d.toJson().dump(),
      R"({"format":"vantorell.network_diagnosis.v2","schema_version":2,"taxonomy":"dns_tls_path",)"
      R"("network_class":"unknown","recovery":"unknown","terminal_stage":"tunneled_dns",)"
      R"("protocol":"trojan","connect_time_ms":1200,"stage_result":"unknown","candidate_class":"unknown"})");
  // The odd microseconds show that the service form keeps the full precision of the time.
  const auto at = sys_days{2026y / 12 / 19} + 12h + 123456us;
  EXPECT_EQ(
      unknown.toPersistenceJson(at).dump(),
      R"({"schemaVersion":2,"taxonomy":"unknown","networkClass":"unknown","recovery":"unknown",)"
      R"("platform":"unknown","terminalStage":"unknown","stageResult":"unknown","candidateClass":"unknown",)"
      R"("clientFamily":"unknown","protocol":"unknown","transport":"unknown","ispRegionClass":"unknown",)"
      R"("controlResult":"unknown","candidateResult":"unknown","connectTimeMs":null,)"
      R"("earlyDisconnectOutcome":"unknown","occurredAt":"2026-12-19T12:00:00.123456Z"})");
}

TEST(NetworkDiagnosisTest, SanitizerTable) {
  // The body of an acceptable version 2 record without its braces, so that rows can append keys.
  // The padded capitals in recovery check that this field is normalised.
  const std::string v2 =
      R"("schema_version":2,"taxonomy":"unknown","network_class":"wifi","recovery":" FAILED ",)"
      R"("terminal_stage":"tunneled_dns","candidate_class":"primary","stage_result":"failed")";
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> want;
  };
  // Accepted rows expect the rebuilt text, with the format added and "extra" gone. The row with a
  // second taxonomy relies on the parser keeping the later of two equal keys, since the first one
  // is valid.
  const Case cases[] = {
      {"version 2 with an unknown key", "{" + v2 + R"(,"extra":"x","connect_time_ms":5})",
       R"({"format":"vantorell.network_diagnosis.v2","schema_version":2,"taxonomy":"unknown",)"
       R"("network_class":"wifi","recovery":"failed","terminal_stage":"tunneled_dns",)"
       R"("candidate_class":"primary","stage_result":"failed","connect_time_ms":5})"},
      {"version 1 without stages",
       R"({"schema_version":1,"taxonomy":"captive_portal","network_class":"other","recovery":"unknown"})",
       R"({"format":"vantorell.network_diagnosis.v1","schema_version":1,"taxonomy":"captive_portal",)"
       R"("network_class":"other","recovery":"unknown"})"},
      {"version 2 without candidate class",
       R"({"schema_version":2,"taxonomy":"unknown","network_class":"wifi","recovery":"failed",)"
       R"("terminal_stage":"tunneled_dns","stage_result":"failed"})",
       std::nullopt},
      {"linux platform", "{" + v2 + R"(,"platform":"linux"})", std::nullopt},
      {"version 3",
       R"({"schema_version":3,"taxonomy":"unknown","network_class":"wifi","recovery":"failed"})",
       std::nullopt},
      {"version as text", R"({"schema_version":"2"})", std::nullopt},
      {"fractional time", "{" + v2 + R"(,"connect_time_ms":1.5})", std::nullopt},
      {"time past the limit", "{" + v2 + R"(,"connect_time_ms":600001})", std::nullopt},
      {"null time", "{" + v2 + R"(,"connect_time_ms":null})", std::string()},
      {"taxonomy needs the exact name", "{" + v2 + R"(,"taxonomy":"Unknown"})", std::nullopt},
      {"a list", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = base::json::parse(c.in);
    // The sanitizer takes parsed JSON, so a row that does not parse is an error in the table.
    // ASSERT leaves the test at once and the later rows do not run.
    ASSERT_TRUE(parsed);
    auto got = sanitizeNetworkDiagnosis(*parsed);
    if (!c.want) {
      EXPECT_FALSE(got);
    } else if (c.want->empty()) {
      ASSERT_TRUE(got);
      // A null time is accepted and treated as absent, so the copy must not carry the key.
      EXPECT_FALSE(got->contains("connect_time_ms"));
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->dump(), *c.want);
    }
  }
}

// The probe and the snapshot both report success while the caller reports failure, so the two
// failed results can come only from the overrides. The protocol would imply tcpControl, so the
// xhttp result must come from the target.
TEST(NetworkDiagnosisTest, XhttpAttemptFailsItsControlWhateverTheProbeSays) {
  vpn::ConnectTelemetryStatus telemetry;
  telemetry.hasAttempt = true;
  telemetry.protocol = "xray.reality";
  vpn::ConnectivityProbeStatus probe;
  probe.hasProbe = true;
  probe.success = true;
  vpn::ResolvedVpnConnectTarget target;
  target.transport = "xhttp";
  tunnel::TunnelSnapshot snapshot;
  snapshot.phase = TunnelPhase::connected;
  // The network class must survive the copying of the host's monitor entries, to which the attempt
  // adds its own transport.
  Json host = {{"runtime_network_monitor", {{"network_class", "ethernet"}}}};
  NetworkDiagnosis d = buildNetworkDiagnosisAttempt(
      NetworkDiagnosisCandidateClass::rescue, false, "linux", telemetry, probe,
      NetworkDiagnosisEarlyDisconnectOutcome::notConnected, host,
      NetworkDiagnosisStageResult::timedOut, target,
      NetworkDiagnosisConnectionStage::authenticatedTransport, snapshot);
  EXPECT_EQ(d.controlResult, NetworkDiagnosisResultState::failed);
  EXPECT_EQ(d.transport, NetworkDiagnosisTransport::xhttp);
  EXPECT_EQ(d.candidateResult, NetworkDiagnosisResultState::failed);
  EXPECT_EQ(d.networkClass, NetworkDiagnosisNetworkClass::ethernet);
  EXPECT_EQ(d.platform, NetworkDiagnosisPlatform::unknown);
  EXPECT_EQ(d.candidateClass, NetworkDiagnosisCandidateClass::rescue);
  EXPECT_EQ(d.stageResult, NetworkDiagnosisStageResult::timedOut);
  EXPECT_EQ(d.terminalStage, NetworkDiagnosisConnectionStage::authenticatedTransport);
  // With no transport text, the mode decides: fast gives awg, again against the protocol's
  // tcpControl. No host diagnostics are passed this time, which covers the empty object used
  // instead.
  target.transport.reset();
  target.transportMode = vpn::VpnTransportMode::fast;
  NetworkDiagnosis fast = buildNetworkDiagnosisAttempt(
      NetworkDiagnosisCandidateClass::primary, true, "linux", telemetry, probe,
      NetworkDiagnosisEarlyDisconnectOutcome::notObserved, std::nullopt,
      NetworkDiagnosisStageResult::success, target,
      NetworkDiagnosisConnectionStage::earlySessionStability, snapshot);
  EXPECT_EQ(fast.transport, NetworkDiagnosisTransport::awg);
  // The same probe as before now counts, because the forced failure applies only to xhttp targets.
  EXPECT_EQ(fast.controlResult, NetworkDiagnosisResultState::success);
}

}  // namespace
}  // namespace clientcore::diagnostics
