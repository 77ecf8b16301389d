/*
 * Gives the observability enums two text forms: the snake-case name used on the wire and a
 * readable "Type.member" form. The wire tables are the only source of names, and the readable form
 * is derived from them, so the two cannot drift apart. Each table is indexed by the numeric value
 * of its enum, which ties its order to the order of the enum's members.
 */
#include "client/src/core/network/observability_enums.h"

#include <array>

namespace clientcore::network {

// Reordering the enum without the table would silently send wrong names. A value past the end
// makes at() throw std::out_of_range.
std::string_view wireName(ClientObservabilityEventKind kind) {
  static constexpr std::array<std::string_view, 3> kNames = {"app_error", "connection_failure",
                                                             "connection_recovery"};
  return kNames.at(static_cast<size_t>(kind));
}

std::string_view wireName(ClientObservabilityPhase phase) {
  // The size is fixed by hand. With a name removed and 13 left in place, the code still compiles,
  // the later names move up and the last entry becomes empty text.
  static constexpr std::array<std::string_view, 13> kNames = {"idle",
                                                              "permission_required",
                                                              "resolving_runtime_bundle",
                                                              "installing_profile",
                                                              "starting_host",
                                                              "arming_kill_switch",
                                                              "handshaking",
                                                              "connected",
                                                              "degraded",
                                                              "reconnecting",
                                                              "disconnecting",
                                                              "blocked",
                                                              "error"};
  return kNames.at(static_cast<size_t>(phase));
}

std::string_view wireName(ClientObservabilityFailureClass failureClass) {
  static constexpr std::array<std::string_view, 13> kNames = {"none",
                                                              "unhandled_framework_error",
                                                              "unhandled_platform_error",
                                                              "permission_denied",
                                                              "authentication_required",
                                                              "runtime_bundle_invalid",
                                                              "tunnel_start_failed",
                                                              "connection_timeout",
                                                              "network_unreachable",
                                                              "connectivity_probe_failed",
                                                              "dns_leak_detected",
                                                              "native_host_error",
                                                              "unknown"};
  return kNames.at(static_cast<size_t>(failureClass));
}

namespace {

// Member names are the wire names in lower camel case.
std::string memberText(std::string_view type, std::string_view wire) {
  std::string out(type);
  out += '.';
  bool upper = false;
  for (char c : wire) {
    if (c == '_') {
      upper = true;
    } else {
      // The shift to upper case works only for the letters a to z, so a wire name must not have a
      // digit right after an underscore.
      out += upper ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
  return out;
}

}  // namespace

// The type name is a plain literal here and in the two functions below, so renaming an enum does
// not change it.
std::string textForm(ClientObservabilityEventKind kind) {
  return memberText("ClientObservabilityEventKind", wireName(kind));
}

std::string textForm(ClientObservabilityPhase phase) {
  return memberText("ClientObservabilityPhase", wireName(phase));
}

// A name without underscores passes through unchanged, as with "none"; "dns_leak_detected" becomes
// dnsLeakDetected.
std::string textForm(ClientObservabilityFailureClass failureClass) {
  return memberText("ClientObservabilityFailureClass", wireName(failureClass));
}

}  // namespace clientcore::network
