/*
 * Turns the enumerations of network diagnosis into text and reads the access network class out of
 * a host's diagnostics. One constant table per enumeration holds the name and the wire name of
 * each member, and both wireName and textForm find their row by the member's numeric value. The
 * way back from text exists for the network class alone: it picks one section of the diagnostics,
 * picks one text in it, normalizes that text and compares it with fixed words.
 */
#include "client/src/features/vpn/application/network_diagnosis_types.h"

#include <array>
#include <utility>

#include "base/text/text.h"

namespace clientcore::vpn {

namespace {

// The name goes into the text form and wire is what wireName returns; the two differ where a name
// has several words, as in "timedOut" and "timed_out".
struct Member {
  std::string_view name;
  std::string_view wire;
};

// In this table and those below, the rows must stand in the order in which the enumeration
// declares its members, because the row is found by position. For example within30s has the value
// 1 and so reads the second row, "within_30s". A member added or moved in the header needs the
// same change here.
constexpr std::array<Member, 4> kCandidateClasses{{
    {"primary", "primary"},
    {"rescue", "rescue"},
    {"fallback", "fallback"},
    {"unknown", "unknown"},
}};
constexpr std::array<Member, 5> kEarlyDisconnectOutcomes{{
    {"notObserved", "not_observed"},
    {"within30s", "within_30s"},
    {"after30s", "after_30s"},
    {"notConnected", "not_connected"},
    {"unknown", "unknown"},
}};
constexpr std::array<Member, 7> kStageResults{{
    {"success", "success"},
    {"failed", "failed"},
    {"timedOut", "timed_out"},
    {"cancelled", "cancelled"},
    {"unsupported", "unsupported"},
    {"notRun", "not_run"},
    {"unknown", "unknown"},
}};
constexpr std::array<Member, 9> kConnectionStages{{
    {"configurationAvailability", "configuration_availability"},
    {"localEngineTunReadiness", "local_engine_tun_readiness"},
    {"addressFamilySocketPath", "address_family_socket_path"},
    {"tlsRealityAuthentication", "tls_reality_authentication"},
    {"authenticatedTransport", "authenticated_transport"},
    {"tunneledDns", "tunneled_dns"},
    {"protectedHttpsEgress", "protected_https_egress"},
    {"earlySessionStability", "early_session_stability"},
    {"unknown", "unknown"},
}};
constexpr std::array<Member, 5> kNetworkClasses{{
    {"wifi", "wifi"},
    {"cellular", "cellular"},
    {"ethernet", "ethernet"},
    {"other", "other"},
    {"unknown", "unknown"},
}};

template <typename E, size_t N>
const Member& member(const std::array<Member, N>& members, E value) {
  // The bounds check of at() makes a value without a row throw std::out_of_range instead of
  // reading past the table.
  return members.at(static_cast<size_t>(value));
}

std::string text(std::string_view type, std::string_view name) {
  return std::string(type) + "." + std::string(name);
}

}  // namespace

// The returned view points to a string literal in the table, so it stays valid for the whole run
// of the program.
std::string_view wireName(NetworkDiagnosisCandidateClass v) {
  return member(kCandidateClasses, v).wire;
}
std::string_view wireName(NetworkDiagnosisEarlyDisconnectOutcome v) {
  return member(kEarlyDisconnectOutcomes, v).wire;
}
std::string_view wireName(NetworkDiagnosisStageResult v) { return member(kStageResults, v).wire; }
std::string_view wireName(NetworkDiagnosisConnectionStage v) {
  return member(kConnectionStages, v).wire;
}
std::string_view wireName(NetworkDiagnosisNetworkClass v) {
  return member(kNetworkClasses, v).wire;
}

std::string textForm(NetworkDiagnosisCandidateClass v) {
  return text("NetworkDiagnosisCandidateClass", member(kCandidateClasses, v).name);
}
std::string textForm(NetworkDiagnosisEarlyDisconnectOutcome v) {
  return text("NetworkDiagnosisEarlyDisconnectOutcome", member(kEarlyDisconnectOutcomes, v).name);
}
std::string textForm(NetworkDiagnosisStageResult v) {
  return text("NetworkDiagnosisStageResult", member(kStageResults, v).name);
}
std::string textForm(NetworkDiagnosisConnectionStage v) {
  return text("NetworkDiagnosisConnectionStage", member(kConnectionStages, v).name);
}
std::string textForm(NetworkDiagnosisNetworkClass v) {
  return text("NetworkDiagnosisNetworkClass", member(kNetworkClasses, v).name);
}

// For example " 5G / LTE " is trimmed and lowered to "5g / lte", and the three characters between
// the words become one "_", giving "5g_lte". Only whitespace is trimmed, so "-wifi" keeps a
// leading "_". The bytes of a non-ASCII letter are outside both ranges and count as part of a run.
std::string normalizeNetworkDiagnosisText(std::string_view input) {
  std::string lowered = base::text::asciiLower(base::text::trimSpace(input));
  std::string out;
  bool inRun = false;
  for (char c : lowered) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('_');
      inRun = true;
    }
  }
  return out;
}

NetworkDiagnosisNetworkClass deriveNetworkDiagnosisNetworkClass(
    const base::json::Json& diagnostics) {
  if (!diagnostics.is_object()) return NetworkDiagnosisNetworkClass::unknown;
  // Points into the caller's diagnostics; nothing is copied.
  const base::json::Json* section = nullptr;
  // The search stops at the first member that is an object, even if it has none of the wanted
  // texts; the later sections are then not consulted.
  for (const char* key : {"runtime_network_monitor", "network_monitor", "manifest"}) {
    auto it = diagnostics.find(key);
    if (it != diagnostics.end() && it->is_object()) {
      section = &*it;
      break;
    }
  }
  if (section == nullptr) return NetworkDiagnosisNetworkClass::unknown;
  std::string value;
  for (const char* key : {"network_class", "access_class", "transport"}) {
    auto it = section->find(key);
    // A member that is not a string is passed over, but the first string ends the search whatever
    // it says: an unknown "network_class" is not replaced by a known "transport".
    if (it != section->end() && it->is_string()) {
      value = normalizeNetworkDiagnosisText(it->get<std::string>());
      break;
    }
  }
  // If no text was found, value is still empty, matches none of the words and gives unknown.
  if (value == "wifi") return NetworkDiagnosisNetworkClass::wifi;
  if (value == "cellular") return NetworkDiagnosisNetworkClass::cellular;
  if (value == "ethernet") return NetworkDiagnosisNetworkClass::ethernet;
  if (value == "bluetooth" || value == "other") return NetworkDiagnosisNetworkClass::other;
  return NetworkDiagnosisNetworkClass::unknown;
}

}  // namespace clientcore::vpn
