/*
 * Reduces connect telemetry, probe status, a tunnel snapshot and loosely typed diagnostics JSON to
 * one NetworkDiagnosis, writes that record as JSON and checks records read back. The present-state
 * and per-attempt entry points share deriveFrom through a DiagnosticsView; the attempt path then
 * overwrites the fields its caller states. Derivation normalises loose text and falls back to a
 * default when no wire name matches. The sanitizer is stricter, since one bad field refuses the
 * whole record. The name tables serve both writing and matching and are tied to the header's
 * enumerations by position.
 */
#include "client/src/features/diagnostics/data/network_diagnosis.h"

#include <array>
#include <chrono>

namespace clientcore::diagnostics {

using base::json::Json;
using vpn::normalizeNetworkDiagnosisText;

namespace {

// One enumerator's two spellings: name is the identifier that textForm prints, wire the form
// written to and matched from JSON.
struct Member {
  std::string_view name;
  std::string_view wire;
};

// Each table is indexed by the enumerator's numeric value, so rows must keep the header's
// declaration order. dnsTlsPath has value 3 and so must be row 3; two swapped rows still compile
// but write each other's name.
constexpr std::array<Member, 5> kTaxonomies{{{"transportFailure", "transport_failure"},
                                             {"captivePortal", "captive_portal"},
                                             {"accessBlocked", "access_blocked"},
                                             {"dnsTlsPath", "dns_tls_path"},
                                             {"unknown", "unknown"}}};
constexpr std::array<Member, 4> kRecoveries{{{"recovered", "recovered"},
                                             {"failed", "failed"},
                                             {"abandoned", "abandoned"},
                                             {"unknown", "unknown"}}};
constexpr std::array<Member, 5> kPlatforms{{{"android", "android"},
                                            {"ios", "ios"},
                                            {"macos", "macos"},
                                            {"windows", "windows"},
                                            {"unknown", "unknown"}}};
constexpr std::array<Member, 3> kClientFamilies{
    {{"managed", "managed"}, {"fallback", "fallback"}, {"unknown", "unknown"}}};
constexpr std::array<Member, 5> kProtocols{{{"xrayReality", "xray_reality"},
                                            {"amneziawg", "amneziawg"},
                                            {"hysteria2", "hysteria2"},
                                            {"trojan", "trojan"},
                                            {"unknown", "unknown"}}};
// No protocol leads to xhttp or grpc in transportForProtocol; they come from a monitor text or,
// for xhttp, from an attempt's target.
constexpr std::array<Member, 7> kTransports{{{"tcpControl", "tcp_control"},
                                             {"xhttp", "xhttp"},
                                             {"hysteria2", "hysteria2"},
                                             {"grpc", "grpc"},
                                             {"trojan", "trojan"},
                                             {"awg", "awg"},
                                             {"unknown", "unknown"}}};
constexpr std::array<Member, 6> kIspRegionClasses{{{"regional", "regional"},
                                                   {"mobileOperator", "mobile_operator"},
                                                   {"fixedOperator", "fixed_operator"},
                                                   {"enterprise", "enterprise"},
                                                   {"other", "other"},
                                                   {"unknown", "unknown"}}};
constexpr std::array<Member, 4> kResultStates{
    {{"success", "success"}, {"failed", "failed"}, {"notRun", "not_run"}, {"unknown", "unknown"}}};

// Finds an enumerator's row by position. at() checks the index, so a value without a row throws
// std::out_of_range instead of reading past the table.
template <typename E, size_t N>
const Member& member(const std::array<Member, N>& members, E value) {
  return members.at(static_cast<size_t>(value));
}

std::string text(std::string_view type, std::string_view name) {
  return std::string(type) + "." + std::string(name);
}

// How many members each enumeration has, for the wire-name look-ups below.
template <typename E>
constexpr int kMemberCount = 0;
// Each count must equal the number of enumerators, numbered from 0 without gaps. If it is too
// small, the last names are never recognised; if too large, an unmatched text makes fromWire ask
// the table for a row it lacks, which throws. An enumeration without a specialisation keeps the 0
// above and matches nothing.
template <>
constexpr int kMemberCount<NetworkDiagnosisTaxonomy> = 5;
template <>
constexpr int kMemberCount<NetworkDiagnosisNetworkClass> = 5;
template <>
constexpr int kMemberCount<NetworkDiagnosisRecovery> = 4;
template <>
constexpr int kMemberCount<NetworkDiagnosisPlatform> = 5;
template <>
constexpr int kMemberCount<NetworkDiagnosisClientFamily> = 3;
template <>
constexpr int kMemberCount<NetworkDiagnosisProtocol> = 5;
template <>
constexpr int kMemberCount<NetworkDiagnosisTransport> = 7;
template <>
constexpr int kMemberCount<NetworkDiagnosisIspRegionClass> = 6;
template <>
constexpr int kMemberCount<NetworkDiagnosisResultState> = 4;
template <>
constexpr int kMemberCount<NetworkDiagnosisConnectionStage> = 9;
template <>
constexpr int kMemberCount<NetworkDiagnosisStageResult> = 7;
template <>
constexpr int kMemberCount<NetworkDiagnosisCandidateClass> = 4;
template <>
constexpr int kMemberCount<NetworkDiagnosisEarlyDisconnectOutcome> = 5;

// The first member whose wire name equals the text exactly.
template <typename E>
std::optional<E> fromWire(std::string_view wire) {
  // Asks wireName for each value in turn, so no second list of names is kept. The unqualified call
  // finds the vpn enumerations' overloads through the argument's type.
  for (int i = 0; i < kMemberCount<E>; ++i) {
    if (wireName(static_cast<E>(i)) == wire) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The same after normalising the text; none gives nothing.
template <typename E>
std::optional<E> matchMember(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return fromWire<E>(normalizeNetworkDiagnosisText(*value));
}

// Null, a non-object and an absent key all give null, so look-ups can be nested without checks
// between them, as for "state_trace" and its "events" below. The result points into the map and is
// valid only while the map is unchanged.
const Json* member(const Json* map, const char* key) {
  if (map == nullptr || !map->is_object()) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &*it;
}

std::optional<std::string> readString(const Json* map, const char* key) {
  const Json* v = member(map, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The first of the keys whose value is a text.
std::optional<std::string> readFirstString(const Json* map,
                                           std::initializer_list<const char*> keys) {
  // Key order is preference order. The search ends at the first text, recognised or not, so an
  // unrecognised "recovery" is not followed by a try of "recovery_state".
  for (const char* key : keys) {
    if (auto v = readString(map, key)) return v;
  }
  return std::nullopt;
}

// Only the JSON boolean counts; the text "true" or the number 1 gives false.
bool isTrue(const Json* map, const char* key) {
  const Json* v = member(map, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Looks in three places, preferred first: two top-level keys, then network_monitor inside
// manifest. A value that is not an object is passed over and the search goes on. Null means no
// monitor, which the readers above accept.
const Json* networkMonitor(const Json& diagnostics) {
  for (const char* key : {"runtime_network_monitor", "network_monitor"}) {
    const Json* v = member(&diagnostics, key);
    if (v != nullptr && v->is_object()) return v;
  }
  const Json* manifest = member(&diagnostics, "manifest");
  const Json* v = member(manifest, "network_monitor");
  if (v != nullptr && v->is_object()) return v;
  return nullptr;
}

using tunnel::TunnelErrorCode;

bool codeIs(const tunnel::TunnelSnapshot& s, std::initializer_list<TunnelErrorCode> codes) {
  if (!s.lastErrorCode) return false;
  for (TunnelErrorCode c : codes) {
    if (*s.lastErrorCode == c) return true;
  }
  return false;
}

// Picks one cause by fixed precedence: captive portal, blocked access, DNS or route or TLS, then
// transport failure. The first match returns, so moving a step changes results. For example, a
// handshakeTimeout code with a failure reason containing "dns" gives dnsTlsPath, because those
// words are tried before that code.
NetworkDiagnosisTaxonomy deriveTaxonomy(const tunnel::TunnelSnapshot& snapshot,
                                        const vpn::ConnectivityProbeStatus& probe,
                                        const Json* monitor) {
  std::vector<std::string> signals;
  signals.push_back(snapshot.lastErrorCode
                        ? normalizeNetworkDiagnosisText(tunnel::wireName(*snapshot.lastErrorCode))
                        : std::string());
  for (const auto* value : {&snapshot.rawLastErrorCode, &probe.reasonCode, &probe.failureReason}) {
    signals.push_back(*value ? normalizeNetworkDiagnosisText(**value) : std::string());
  }
  // A needle may stand anywhere in a signal, so "handshake_stalled" satisfies "handshake". Signals
  // are already normalised, so needles must be written in that form too. Missing inputs are empty
  // signals and are skipped.
  auto signalMatches = [&](std::initializer_list<std::string_view> needles) {
    for (const std::string& signal : signals) {
      if (signal.empty()) continue;
      for (std::string_view needle : needles) {
        if (signal.find(needle) != std::string::npos) return true;
      }
    }
    return false;
  };
  using T = NetworkDiagnosisTaxonomy;
  if (isTrue(monitor, "captive_portal") ||
      codeIs(snapshot, {TunnelErrorCode::networkCaptivePortal}) ||
      signalMatches({"captive_portal"})) {
    return T::captivePortal;
  }
  if (isTrue(monitor, "access_blocked") ||
      codeIs(snapshot, {TunnelErrorCode::networkBlocked, TunnelErrorCode::networkRestricted,
                        TunnelErrorCode::networkSuspended})) {
    return T::accessBlocked;
  }
  if (signalMatches({"access_blocked", "network_blocked", "network_restricted"})) {
    return T::accessBlocked;
  }
  if (codeIs(snapshot,
             {TunnelErrorCode::dnsMismatch, TunnelErrorCode::routeMismatch,
              TunnelErrorCode::bootstrapDnsFailed, TunnelErrorCode::networkDnsRouteChanged})) {
    return T::dnsTlsPath;
  }
  if (signalMatches({"dns", "route", "tls"})) return T::dnsTlsPath;
  // success is an optional, and comparing it with false holds only when it contains false. A probe
  // without a verdict is therefore no evidence of transport failure.
  if (codeIs(snapshot, {TunnelErrorCode::handshakeTimeout, TunnelErrorCode::networkUnavailable,
                        TunnelErrorCode::networkValidationLost}) ||
      probe.success == false) {
    return T::transportFailure;
  }
  if (signalMatches({"transport", "handshake", "timeout", "network_unavailable"})) {
    return T::transportFailure;
  }
  return T::unknown;
}

// A recognised outcome stated in the diagnostics wins, then one in the monitor. Otherwise the
// first drop after a timed connection in the state trace is measured, and if there is none the
// candidate's result decides. Without a list of events the answer is unknown, even for a
// successful candidate.
NetworkDiagnosisEarlyDisconnectOutcome deriveEarlyDisconnectOutcome(
    NetworkDiagnosisResultState candidateResult, const Json& diagnostics, const Json* monitor) {
  using O = NetworkDiagnosisEarlyDisconnectOutcome;
  auto explicitOutcome = matchMember<O>(readString(&diagnostics, "early_disconnect_outcome"));
  if (!explicitOutcome)
    explicitOutcome = matchMember<O>(readString(monitor, "early_disconnect_outcome"));
  if (explicitOutcome) return *explicitOutcome;
  const Json* events = member(member(&diagnostics, "state_trace"), "events");
  if (events == nullptr || !events->is_array()) return O::unknown;
  bool sawConnected = false;
  std::optional<base::time::UtcMicros> connectedAt;
  for (const Json& event : *events) {
    std::string phase;
    if (auto p = readString(&event, "phase")) phase = normalizeNetworkDiagnosisText(*p);
    std::optional<base::time::UtcMicros> at;
    if (auto t = readString(&event, "at")) at = base::time::parseIso8601(*t);
    if (phase == "connected" || phase == "degraded") {
      sawConnected = true;
      // The latest connected or degraded time is the start: connected at 0 s, degraded at 20 s and
      // error at 45 s measure 25 s, so within30s. An event without a readable time counts as seen
      // but leaves the earlier start in place.
      if (at) connectedAt = at;
      continue;
    }
    // A drop is measured only when both ends have a time, so an idle phase before the first
    // connection is skipped.
    if (!connectedAt || !at) continue;
    if (phase == "idle" || phase == "error" || phase == "blocked" || phase == "disconnecting") {
      // The cast drops the fraction before the comparison: 30.9 s becomes 30 and is still
      // within30s, while 31 s gives after30s.
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*at - *connectedAt).count();
      return seconds > 30 ? O::after30s : O::within30s;
    }
  }
  if (candidateResult == NetworkDiagnosisResultState::success) return O::notObserved;
  if (!sawConnected) return O::notConnected;
  return O::unknown;
}

// Comparison follows normalising, which is how a dotted "xray.vless.reality" matches. An absent or
// unlisted name gives unknown.
NetworkDiagnosisProtocol deriveProtocol(const vpn::ConnectTelemetryStatus& telemetry) {
  std::string p = telemetry.protocol ? normalizeNetworkDiagnosisText(*telemetry.protocol) : "";
  if (p == "xray_vless_reality" || p == "xray_reality")
    return NetworkDiagnosisProtocol::xrayReality;
  if (p == "amneziawg") return NetworkDiagnosisProtocol::amneziawg;
  if (p == "hysteria2") return NetworkDiagnosisProtocol::hysteria2;
  if (p == "trojan") return NetworkDiagnosisProtocol::trojan;
  return NetworkDiagnosisProtocol::unknown;
}

// Gives the transport a protocol implies, for use when the monitor names none. The switch lists
// each enumerator without a default, so compilers that check switches can report a newly added
// one.
NetworkDiagnosisTransport transportForProtocol(NetworkDiagnosisProtocol protocol) {
  switch (protocol) {
    case NetworkDiagnosisProtocol::xrayReality:
      return NetworkDiagnosisTransport::tcpControl;
    case NetworkDiagnosisProtocol::amneziawg:
      return NetworkDiagnosisTransport::awg;
    case NetworkDiagnosisProtocol::hysteria2:
      return NetworkDiagnosisTransport::hysteria2;
    case NetworkDiagnosisProtocol::trojan:
      return NetworkDiagnosisTransport::trojan;
    case NetworkDiagnosisProtocol::unknown:
      break;
  }
  return NetworkDiagnosisTransport::unknown;
}

// Key names of one JSON form, so that addOptionalJsonFields can serve both. The tables below are
// filled by position and all members share a type, so a misplaced name compiles and puts a value
// under the wrong key.
struct Keys {
  const char* platform;
  const char* terminalStage;
  const char* stageResult;
  const char* candidateClass;
  const char* clientFamily;
  const char* protocol;
  const char* transport;
  const char* ispRegionClass;
  const char* controlResult;
  const char* candidateResult;
  const char* connectTimeMs;
  const char* earlyDisconnectOutcome;
};
constexpr Keys kSnakeKeys{"platform",         "terminal_stage",   "stage_result",
                          "candidate_class",  "client_family",    "protocol",
                          "transport",        "isp_region_class", "control_result",
                          "candidate_result", "connect_time_ms",  "early_disconnect_outcome"};
constexpr Keys kCamelKeys{"platform",        "terminalStage",  "stageResult",
                          "candidateClass",  "clientFamily",   "protocol",
                          "transport",       "ispRegionClass", "controlResult",
                          "candidateResult", "connectTimeMs",  "earlyDisconnectOutcome"};

void addOptionalJsonFields(const NetworkDiagnosis& d, Json& out, bool includeUnknown,
                           const Keys& keys) {
  // Filtering on the wire text works for all these enumerations because each spells its unknown
  // value "unknown".
  auto put = [&](const char* key, std::string_view wire) {
    if (includeUnknown || wire != "unknown") out[key] = wire;
  };
  put(keys.platform, wireName(d.platform));
  put(keys.terminalStage, wireName(d.terminalStage));
  put(keys.stageResult, wireName(d.stageResult));
  put(keys.candidateClass, wireName(d.candidateClass));
  put(keys.clientFamily, wireName(d.clientFamily));
  put(keys.protocol, wireName(d.protocol));
  put(keys.transport, wireName(d.transport));
  put(keys.ispRegionClass, wireName(d.ispRegionClass));
  put(keys.controlResult, wireName(d.controlResult));
  put(keys.candidateResult, wireName(d.candidateResult));
  if (d.connectTimeMs) {
    // A missing number has no wire name, so the full form writes null to keep the key and the
    // short form leaves it out.
    out[keys.connectTimeMs] = *d.connectTimeMs;
  } else if (includeUnknown) {
    out[keys.connectTimeMs] = nullptr;
  }
  put(keys.earlyDisconnectOutcome, wireName(d.earlyDisconnectOutcome));
}

// A present key must hold a wire name of its enumeration exactly; false fails the record.
template <typename E>
bool copyKnownOptional(const Json& in, Json& out, const char* key, bool required = false) {
  // Nothing is normalised here, unlike in matchMember, so "Unknown" is refused. An absent key
  // passes unless required, but a present null fails because it is not a text.
  auto it = in.find(key);
  if (it == in.end()) return !required;
  if (!it->is_string() || !fromWire<E>(it->get_ref<const std::string&>())) return false;
  out[key] = *it;
  return true;
}

}  // namespace

std::string_view wireName(NetworkDiagnosisTaxonomy v) { return member(kTaxonomies, v).wire; }
std::string_view wireName(NetworkDiagnosisRecovery v) { return member(kRecoveries, v).wire; }
std::string_view wireName(NetworkDiagnosisPlatform v) { return member(kPlatforms, v).wire; }
std::string_view wireName(NetworkDiagnosisClientFamily v) {
  return member(kClientFamilies, v).wire;
}
std::string_view wireName(NetworkDiagnosisProtocol v) { return member(kProtocols, v).wire; }
std::string_view wireName(NetworkDiagnosisTransport v) { return member(kTransports, v).wire; }
std::string_view wireName(NetworkDiagnosisIspRegionClass v) {
  return member(kIspRegionClasses, v).wire;
}
std::string_view wireName(NetworkDiagnosisResultState v) { return member(kResultStates, v).wire; }

std::string textForm(NetworkDiagnosisTaxonomy v) {
  return text("NetworkDiagnosisTaxonomy", member(kTaxonomies, v).name);
}
std::string textForm(NetworkDiagnosisRecovery v) {
  return text("NetworkDiagnosisRecovery", member(kRecoveries, v).name);
}
std::string textForm(NetworkDiagnosisPlatform v) {
  return text("NetworkDiagnosisPlatform", member(kPlatforms, v).name);
}
std::string textForm(NetworkDiagnosisClientFamily v) {
  return text("NetworkDiagnosisClientFamily", member(kClientFamilies, v).name);
}
std::string textForm(NetworkDiagnosisProtocol v) {
  return text("NetworkDiagnosisProtocol", member(kProtocols, v).name);
}
std::string textForm(NetworkDiagnosisTransport v) {
  return text("NetworkDiagnosisTransport", member(kTransports, v).name);
}
std::string textForm(NetworkDiagnosisIspRegionClass v) {
  return text("NetworkDiagnosisIspRegionClass", member(kIspRegionClasses, v).name);
}
std::string textForm(NetworkDiagnosisResultState v) {
  return text("NetworkDiagnosisResultState", member(kResultStates, v).name);
}

// The sanitizer requires the three stage keys in version 2, which is why they are written even
// when unknown. Keys keep the order of first assignment: a known terminal_stage stands before
// protocol, while unknown stages come after the optional fields.
Json NetworkDiagnosis::toJson() const {
  Json out = Json::object();
  out["format"] = "vantorell.network_diagnosis.v2";
  out["schema_version"] = 2;
  out["taxonomy"] = wireName(taxonomy);
  out["network_class"] = wireName(networkClass);
  out["recovery"] = wireName(recovery);
  addOptionalJsonFields(*this, out, false, kSnakeKeys);
  // Always present; a key set above keeps its place.
  out["terminal_stage"] = wireName(terminalStage);
  out["stage_result"] = wireName(stageResult);
  out["candidate_class"] = wireName(candidateClass);
  return out;
}

// Missing values are written as "unknown" or null, so the set of keys is fixed.
// sanitizeNetworkDiagnosis looks for schema_version and therefore refuses this form.
Json NetworkDiagnosis::toPersistenceJson(base::time::UtcMicros occurredAt) const {
  Json out = Json::object();
  out["schemaVersion"] = 2;
  out["taxonomy"] = wireName(taxonomy);
  out["networkClass"] = wireName(networkClass);
  out["recovery"] = wireName(recovery);
  addOptionalJsonFields(*this, out, true, kCamelKeys);
  out["occurredAt"] = base::time::formatIso8601Utc(occurredAt);
  return out;
}

namespace {

// What the derivation reads of a diagnostics object; an attempt overrides the client's platform
// and family and the monitor block without copying the host's export.
struct DiagnosticsView {
  // Both pointers are borrowed and must outlive the deriveFrom call. root must not be null;
  // monitor may be.
  const Json* root;
  const Json* monitor;
  // When empty, the value is read from root. When set, it replaces root's value even if it matches
  // no enumerator, so "linux" gives unknown rather than the host's own platform.
  std::optional<std::string> clientPlatform;
  std::optional<std::string> clientFamily;
};

// The stage fields are not set here and keep their unknown defaults. Order matters twice:
// transport falls back on protocol, and the early disconnect outcome needs candidateResult.
NetworkDiagnosis deriveFrom(const vpn::ConnectTelemetryStatus& telemetry,
                            const vpn::ConnectivityProbeStatus& probe, const DiagnosticsView& view,
                            const tunnel::TunnelSnapshot& snapshot) {
  using tunnel::TunnelPhase;
  const Json& diagnostics = *view.root;
  const Json* monitor = view.monitor;
  NetworkDiagnosis d;
  d.taxonomy = deriveTaxonomy(snapshot, probe, monitor);

  auto recovery = matchMember<NetworkDiagnosisRecovery>(
      readFirstString(monitor, {"recovery", "recovery_state"}));
  // A recognised monitor text outranks what the tunnel shows. Without one, recovered needs a
  // connected tunnel and a good probe, and failed needs an attempt and a bad probe; a degraded
  // tunnel with a good probe stays unknown.
  if (recovery) {
    d.recovery = *recovery;
  } else if (snapshot.phase == TunnelPhase::connected && probe.success == true) {
    d.recovery = NetworkDiagnosisRecovery::recovered;
  } else if (telemetry.hasAttempt && probe.success == false) {
    d.recovery = NetworkDiagnosisRecovery::failed;
  }

  // Degraded counts as connected, as it does when the trace is read. Without an attempt the result
  // stays unknown.
  if (snapshot.phase == TunnelPhase::connected || snapshot.phase == TunnelPhase::degraded) {
    d.candidateResult = NetworkDiagnosisResultState::success;
  } else if (telemetry.hasAttempt) {
    d.candidateResult = NetworkDiagnosisResultState::failed;
  }

  if (monitor != nullptr) {
    // The class derivation takes a diagnostics object, so the monitor is copied under one fixed
    // key wherever it was found.
    Json wrapped = Json::object();
    wrapped["runtime_network_monitor"] = *monitor;
    d.networkClass = vpn::deriveNetworkDiagnosisNetworkClass(wrapped);
  }
  d.platform =
      matchMember<NetworkDiagnosisPlatform>(
          view.clientPlatform ? view.clientPlatform
                              : readFirstString(&diagnostics, {"client_platform", "platform"}))
          .value_or(NetworkDiagnosisPlatform::unknown);
  // A missing or unrecognised family becomes managed, whereas platform above becomes unknown.
  d.clientFamily =
      matchMember<NetworkDiagnosisClientFamily>(
          view.clientFamily ? view.clientFamily : readString(&diagnostics, "client_family"))
          .value_or(NetworkDiagnosisClientFamily::managed);
  d.protocol = deriveProtocol(telemetry);
  // A recognised monitor text wins even if it says "unknown": the match then holds a value, so the
  // protocol's transport is not used.
  d.transport = matchMember<NetworkDiagnosisTransport>(
                    readFirstString(monitor, {"vpn_transport", "transport_protocol"}))
                    .value_or(transportForProtocol(d.protocol));
  d.ispRegionClass =
      matchMember<NetworkDiagnosisIspRegionClass>(
          readFirstString(monitor, {"isp_region_class", "region_class", "isp_class"}))
          .value_or(NetworkDiagnosisIspRegionClass::unknown);
  // A running probe is asked first, so any verdict already in the status is not reported. A probe
  // without a verdict counts as failed here, although deriveTaxonomy draws nothing from it.
  if (probe.inFlight) {
    d.controlResult = NetworkDiagnosisResultState::notRun;
  } else if (probe.hasProbe) {
    d.controlResult = probe.success == true ? NetworkDiagnosisResultState::success
                                            : NetworkDiagnosisResultState::failed;
  }
  // Both limits are included: 0 and 600000 are kept, while -1 and 600001 leave only this field
  // empty.
  if (telemetry.totalMs && *telemetry.totalMs >= 0 &&
      *telemetry.totalMs <= kNetworkDiagnosisMaxConnectTimeMs) {
    d.connectTimeMs = telemetry.totalMs;
  }
  d.earlyDisconnectOutcome = deriveEarlyDisconnectOutcome(d.candidateResult, diagnostics, monitor);
  return d;
}

}  // namespace

NetworkDiagnosis deriveNetworkDiagnosis(const vpn::ConnectTelemetryStatus& telemetry,
                                        const vpn::ConnectivityProbeStatus& probe,
                                        const Json& diagnostics,
                                        const tunnel::TunnelSnapshot& snapshot) {
  return deriveFrom(telemetry, probe, {&diagnostics, networkMonitor(diagnostics), {}, {}},
                    snapshot);
}

// Runs the shared derivation, then replaces the fields the caller states for this attempt.
// Taxonomy, recovery, network class and connect time stay as derived.
NetworkDiagnosis buildNetworkDiagnosisAttempt(
    NetworkDiagnosisCandidateClass candidateClass, bool candidateSucceeded,
    std::string_view clientPlatform, const vpn::ConnectTelemetryStatus& telemetry,
    const vpn::ConnectivityProbeStatus& probe,
    NetworkDiagnosisEarlyDisconnectOutcome earlyDisconnect,
    const std::optional<Json>& hostDiagnostics, NetworkDiagnosisStageResult stageResult,
    const vpn::ResolvedVpnConnectTarget& target, NetworkDiagnosisConnectionStage terminalStage,
    const tunnel::TunnelSnapshot& snapshot) {
  static const Json kEmpty = Json::object();
  const Json& host = hostDiagnostics && hostDiagnostics->is_object() ? *hostDiagnostics : kEmpty;
  // The host's monitor entries with the attempt's transport. Only plain values are ever read
  // from a monitor, so nested ones are not copied (a host export may nest deeply).
  Json monitor = Json::object();
  auto existing = host.find("runtime_network_monitor");
  if (existing != host.end() && existing->is_object()) {
    for (auto it = existing->begin(); it != existing->end(); ++it) {
      if (!it->is_structured()) monitor[it.key()] = *it;
    }
  }
  const bool xhttp = target.transport == "xhttp";
  // Set after the copy so that it replaces a host entry of the same name. deriveFrom reads this
  // key first, so it also outranks the telemetry protocol: an xray protocol with an xhttp target
  // gives xhttp.
  monitor["vpn_transport"] =
      xhttp ? "xhttp"
            : (target.transportMode == vpn::VpnTransportMode::fast ? "awg" : "tcp_control");
  NetworkDiagnosis derived =
      deriveFrom(telemetry, probe,
                 {&host, &monitor, std::string(clientPlatform), std::string("managed")}, snapshot);
  NetworkDiagnosis d = derived;
  // This and the next assignment override the derived results: a good probe and a connected
  // snapshot can still end as two failed values.
  if (xhttp) d.controlResult = NetworkDiagnosisResultState::failed;
  d.candidateResult = candidateSucceeded ? NetworkDiagnosisResultState::success
                                         : NetworkDiagnosisResultState::failed;
  d.earlyDisconnectOutcome = earlyDisconnect;
  d.terminalStage = terminalStage;
  d.stageResult = stageResult;
  d.candidateClass = candidateClass;
  return d;
}

// Builds a new object instead of editing the input, so unknown keys vanish and this code fixes the
// key order. A missing core field, a wrong type or an unlisted name refuses the record, where the
// derivation would settle for a default.
std::optional<Json> sanitizeNetworkDiagnosis(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto version = value.find("schema_version");
  if (version == value.end() || !version->is_number_integer()) return std::nullopt;
  const int64_t v = version->get<int64_t>();
  if (v != 1 && v != 2) return std::nullopt;
  auto exactText = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto taxonomy = exactText("taxonomy");
  auto networkClass = exactText("network_class");
  auto recoveryText = exactText("recovery");
  if (!taxonomy || !fromWire<NetworkDiagnosisTaxonomy>(*taxonomy) || !networkClass ||
      !fromWire<NetworkDiagnosisNetworkClass>(*networkClass) || !recoveryText) {
    return std::nullopt;
  }
  // Recovery alone is normalised and written back by wire name, so " FAILED " comes out as
  // "failed"; taxonomy and network class must already be exact.
  auto recovery = matchMember<NetworkDiagnosisRecovery>(recoveryText);
  if (!recovery) return std::nullopt;
  Json out = Json::object();
  out["format"] = "vantorell.network_diagnosis.v" + std::to_string(v);
  out["schema_version"] = v;
  out["taxonomy"] = *taxonomy;
  out["network_class"] = *networkClass;
  out["recovery"] = wireName(*recovery);
  bool ok = copyKnownOptional<NetworkDiagnosisPlatform>(value, out, "platform");
  // Version 2 needs all three stage keys; in version 1 they are left out of the copy without being
  // checked.
  if (ok && v == 2) {
    ok = copyKnownOptional<NetworkDiagnosisConnectionStage>(value, out, "terminal_stage", true) &&
         copyKnownOptional<NetworkDiagnosisCandidateClass>(value, out, "candidate_class", true) &&
         copyKnownOptional<NetworkDiagnosisStageResult>(value, out, "stage_result", true);
  }
  ok = ok && copyKnownOptional<NetworkDiagnosisClientFamily>(value, out, "client_family") &&
       copyKnownOptional<NetworkDiagnosisProtocol>(value, out, "protocol") &&
       copyKnownOptional<NetworkDiagnosisTransport>(value, out, "transport") &&
       copyKnownOptional<NetworkDiagnosisIspRegionClass>(value, out, "isp_region_class") &&
       copyKnownOptional<NetworkDiagnosisResultState>(value, out, "control_result") &&
       copyKnownOptional<NetworkDiagnosisResultState>(value, out, "candidate_result") &&
       copyKnownOptional<NetworkDiagnosisEarlyDisconnectOutcome>(value, out,
                                                                 "early_disconnect_outcome");
  if (!ok) return std::nullopt;
  auto time = value.find("connect_time_ms");
  // Null counts as absent, so the key is left out. An out-of-range time refuses the whole record
  // here, whereas deriveFrom only drops the field.
  if (time != value.end() && !time->is_null()) {
    if (!time->is_number_integer()) return std::nullopt;
    // Unsigned and signed integers both read through int64; one past its range is refused.
    if (time->is_number_unsigned() &&
        time->get<uint64_t>() > uint64_t(kNetworkDiagnosisMaxConnectTimeMs)) {
      return std::nullopt;
    }
    const int64_t ms = time->get<int64_t>();
    if (ms < 0 || ms > kNetworkDiagnosisMaxConnectTimeMs) return std::nullopt;
    out["connect_time_ms"] = ms;
  }
  return out;
}

}  // namespace clientcore::diagnostics
