// The vocabulary tunnel control shares with the controller and the screens: connect exceptions,
// the observability mapping, the network class of a diagnostics export and the status records.

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "client/src/features/session/data/customer_connect_failure.h"
#include "client/src/features/vpn/application/client_observability_mapping.h"
#include "client/src/features/vpn/application/connect_exceptions.h"
#include "client/src/features/vpn/application/network_diagnosis_types.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connect_initiator.h"

namespace clientcore::vpn {
namespace {

using network::ClientObservabilityEventKind;
using network::ClientObservabilityFailureClass;
using network::ClientObservabilityPhase;
using product_truth::CustomerConnectFailureReason;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

// The errors are held as exception pointers because the reason lookup takes one; rethrowing gives
// access to the text.
TEST(ConnectExceptionsTest, TextFormsAndReasons) {
  struct Case {
    std::exception_ptr error;
    std::string text;
    CustomerConnectFailureReason reason;
  };
  // Only SubscriptionBlockedException takes its reason from the caller, here deviceLimit. The
  // other two fix theirs in the constructor, so their rows prove that the constant reaches the
  // base class.
  const Case cases[] = {
      {std::make_exception_ptr(SubscriptionBlockedException(
           CustomerConnectFailureReason::deviceLimit, "Subscription does not allow connection")),
       "SubscriptionBlockedException(Subscription does not allow connection)",
       CustomerConnectFailureReason::deviceLimit},
      {std::make_exception_ptr(PlatformProtocolUnsupportedException("smart routing")),
       "PlatformProtocolUnsupportedException(smart routing)",
       CustomerConnectFailureReason::protocolUnsupported},
      {std::make_exception_ptr(UpdateRequiredException("too old")),
       "UpdateRequiredException(too old)", CustomerConnectFailureReason::updateRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // The handler names the shared base, so what() must reach the override by virtual dispatch.
      // An error of another type would escape the try block and fail the test.
      std::rethrow_exception(c.error);
    } catch (const ConnectFailureWithMessage& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(product_truth::customerConnectFailureReasonFromError(c.error), c.reason);
  }
  // message() gives the bare text, without the class name and parentheses that what() adds.
  EXPECT_EQ(UpdateRequiredException("too old").message(), "too old");
  EXPECT_EQ(textForm(VpnConnectInitiator::autoConnect), "VpnConnectInitiator.autoConnect");
}

// One row for each error code, so no code can change its class unnoticed. The absent code is
// checked apart, since it has no enum value to list.
TEST(ClientObservabilityMappingTest, FailureClassOfEveryErrorCode) {
  using FC = ClientObservabilityFailureClass;
  const std::pair<TunnelErrorCode, FC> table[] = {
      {TunnelErrorCode::permissionDenied, FC::permissionDenied},
      {TunnelErrorCode::otherAlwaysOnVpn, FC::permissionDenied},
      {TunnelErrorCode::vpnPreempted, FC::permissionDenied},
      {TunnelErrorCode::authenticationFailed, FC::authenticationRequired},
      {TunnelErrorCode::subscriptionBlocked, FC::authenticationRequired},
      {TunnelErrorCode::noActiveSession, FC::authenticationRequired},
      {TunnelErrorCode::runtimeBundleInvalid, FC::runtimeBundleInvalid},
      {TunnelErrorCode::hostStartFailed, FC::tunnelStartFailed},
      {TunnelErrorCode::handshakeTimeout, FC::connectionTimeout},
      {TunnelErrorCode::bootstrapDnsFailed, FC::networkUnreachable},
      {TunnelErrorCode::networkUnavailable, FC::networkUnreachable},
      {TunnelErrorCode::networkValidationLost, FC::networkUnreachable},
      {TunnelErrorCode::networkSuspended, FC::networkUnreachable},
      {TunnelErrorCode::networkRestricted, FC::networkUnreachable},
      {TunnelErrorCode::networkBlocked, FC::networkUnreachable},
      {TunnelErrorCode::networkChanged, FC::networkUnreachable},
      {TunnelErrorCode::networkDnsRouteChanged, FC::networkUnreachable},
      {TunnelErrorCode::networkCaptivePortal, FC::networkUnreachable},
      {TunnelErrorCode::networkMonitorUnavailable, FC::networkUnreachable},
      {TunnelErrorCode::engineCrashed, FC::nativeHostError},
      {TunnelErrorCode::disconnectFailed, FC::nativeHostError},
      {TunnelErrorCode::killSwitchArmFailed, FC::nativeHostError},
      {TunnelErrorCode::osProfileRejected, FC::nativeHostError},
      {TunnelErrorCode::protocolUnsupported, FC::nativeHostError},
      {TunnelErrorCode::updateRequired, FC::nativeHostError},
      {TunnelErrorCode::dnsMismatch, FC::nativeHostError},
      {TunnelErrorCode::routeMismatch, FC::nativeHostError},
  };
  // Ties the row count to the number of codes: a new code breaks the build until it gets a row
  // here. The check counts rows, so each code must appear exactly once.
  static_assert(std::size(table) == tunnel::kTunnelErrorCodeCount);
  for (const auto& [code, want] : table) {
    SCOPED_TRACE(std::string(tunnel::wireName(code)));
    EXPECT_EQ(clientObservabilityFailureClass(code), want);
  }
  EXPECT_EQ(clientObservabilityFailureClass(std::nullopt), FC::unknown);
}

// An event marks a change and not a state. In these rows, entering degraded, error or blocked from
// a phase outside that group is a failure, and reaching connected from reconnecting or degraded is
// a recovery. Moves inside the failed group, such as error to degraded, give no event, so one
// outage is not reported twice.
TEST(ClientObservabilityMappingTest, TransitionsBetweenPhases) {
  using T = ClientTunnelObservabilityTransition;
  const auto failure = ClientObservabilityEventKind::connectionFailure;
  const auto recovery = ClientObservabilityEventKind::connectionRecovery;
  struct Case {
    const char* name;
    TunnelPhase phase;
    std::optional<TunnelErrorCode> code;
    // The previous phase is passed as its name; an empty value means that no phase came before.
    std::optional<std::string_view> previous;
    std::optional<T> want;
  };
  // The row for connected after degraded still carries handshakeTimeout and expects the class
  // none, so a recovery ignores a leftover code. An error phase without a code gives unknown
  // instead.
  const Case cases[] = {
      {"degraded after connected fails", TunnelPhase::degraded, TunnelErrorCode::handshakeTimeout,
       "connected",
       T{failure, ClientObservabilityPhase::degraded,
         ClientObservabilityFailureClass::connectionTimeout}},
      {"error as the first phase fails", TunnelPhase::error, std::nullopt, std::nullopt,
       T{failure, ClientObservabilityPhase::error, ClientObservabilityFailureClass::unknown}},
      {"blocked after idle fails", TunnelPhase::blocked, TunnelErrorCode::subscriptionBlocked,
       "idle",
       T{failure, ClientObservabilityPhase::blocked,
         ClientObservabilityFailureClass::authenticationRequired}},
      {"degraded after error is no event", TunnelPhase::degraded, std::nullopt, "error",
       std::nullopt},
      {"error after blocked is no event", TunnelPhase::error, std::nullopt, "blocked",
       std::nullopt},
      {"connected after reconnecting recovers", TunnelPhase::connected, std::nullopt,
       "reconnecting",
       T{recovery, ClientObservabilityPhase::connected, ClientObservabilityFailureClass::none}},
      {"connected after degraded recovers", TunnelPhase::connected,
       TunnelErrorCode::handshakeTimeout, "degraded",
       T{recovery, ClientObservabilityPhase::connected, ClientObservabilityFailureClass::none}},
      {"connected after handshaking is no event", TunnelPhase::connected, std::nullopt,
       "handshaking", std::nullopt},
      {"connected as the first phase is no event", TunnelPhase::connected, std::nullopt,
       std::nullopt, std::nullopt},
      {"idle after error is no event", TunnelPhase::idle, std::nullopt, "error", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so a row that wants no event passes only when the result is empty
    // too.
    EXPECT_EQ(deriveClientTunnelObservability(c.phase, c.code, c.previous), c.want);
  }
  // Equal values must hash alike, and a change in one field must break equality. The hash is not
  // compared after the change, since unequal values may collide.
  T a{failure, ClientObservabilityPhase::error, ClientObservabilityFailureClass::unknown};
  T b = a;
  EXPECT_EQ(a.hash(), b.hash());
  b.failureClass = ClientObservabilityFailureClass::none;
  EXPECT_NE(a, b);
}

// The first monitor section that is an object settles the answer, even when it is empty; a section
// of another type is passed over. Inside a section, a network_class that is not a string gives way
// to access_class.
TEST(NetworkDiagnosisTypesTest, NetworkClassOfADiagnosticsExport) {
  struct Case {
    const char* json;
    NetworkDiagnosisNetworkClass want;
  };
  // Values match whatever their case and surrounding spaces, as "WiFi" and " Cellular " show. The
  // word bluetooth is known and maps to other, while satellite is not recognised and gives
  // unknown.
  const Case cases[] = {
      {R"({"runtime_network_monitor":{"network_class":"WiFi"}})",
       NetworkDiagnosisNetworkClass::wifi},
      {R"({"network_monitor":{"access_class":" Cellular "}})",
       NetworkDiagnosisNetworkClass::cellular},
      {R"({"manifest":{"transport":"ethernet"}})", NetworkDiagnosisNetworkClass::ethernet},
      {R"({"manifest":{"transport":"bluetooth"}})", NetworkDiagnosisNetworkClass::other},
      {R"({"manifest":{"transport":"satellite"}})", NetworkDiagnosisNetworkClass::unknown},
      {R"({"runtime_network_monitor":"wifi","network_monitor":{"network_class":"other"}})",
       NetworkDiagnosisNetworkClass::other},
      {R"({"runtime_network_monitor":{},"network_monitor":{"network_class":"wifi"}})",
       NetworkDiagnosisNetworkClass::unknown},
      {R"({"runtime_network_monitor":{"network_class":7,"access_class":"wifi"}})",
       NetworkDiagnosisNetworkClass::wifi},
      {R"({"platform":"linux","host_capabilities":[]})", NetworkDiagnosisNetworkClass::unknown},
      {R"([1,2])", NetworkDiagnosisNetworkClass::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = base::json::parse(c.json);
    // An assertion and not an expectation, because the next line dereferences the result. Each row
    // is valid JSON, the array included, so an unknown there comes from the classifier and not
    // from a parse error.
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(deriveNetworkDiagnosisNetworkClass(*parsed), c.want);
  }
  // Trimmed and lower-cased, with a run of dots becoming one underscore: the two dots before
  // Reality leave a single one.
  EXPECT_EQ(normalizeNetworkDiagnosisText(" Xray.VLESS..Reality "), "xray_vless_reality");
  EXPECT_EQ(wireName(NetworkDiagnosisEarlyDisconnectOutcome::within30s), "within_30s");
  EXPECT_EQ(wireName(NetworkDiagnosisConnectionStage::protectedHttpsEgress),
            "protected_https_egress");
  EXPECT_EQ(textForm(NetworkDiagnosisStageResult::timedOut),
            "NetworkDiagnosisStageResult.timedOut");
}

// The compact text is compared whole, so key order counts as well as the values. Absent values are
// left out and not written as null, while the has_attempt, has_probe and in_flight flags appear
// even when false.
TEST(ControllerStatusRecordsTest, JsonWritesPresentValuesInOrder) {
  EXPECT_EQ(base::json::writeCompact(ConnectTelemetryStatus{}.toJson()),
            R"({"has_attempt":false})");
  EXPECT_EQ(base::json::writeCompact(ConnectivityProbeStatus{}.toJson()),
            R"({"has_probe":false,"in_flight":false})");
  // startedAt and serverId stay unset here and must leave no key in the text.
  ConnectTelemetryStatus t;
  t.hasAttempt = true;
  // The fraction of 123456 microseconds appears as .123, since the text carries whole
  // milliseconds.
  t.finishedAt = tunnel::UtcTime(std::chrono::microseconds(1'800'000'000'123'456));
  t.outcome = "bridge_connect_returned";
  t.totalMs = 812;
  // load_settings_ms comes before bridge_connect_ms although the alphabet would swap them, so the
  // test also proves that stages keep their recorded order.
  t.stageTimingsMs = {{"load_settings_ms", 3}, {"bridge_connect_ms", 400}};
  EXPECT_EQ(base::json::writeCompact(t.toJson()),
            R"({"has_attempt":true,"finished_at":"2027-01-15T08:00:00.123Z",)"
            R"("outcome":"bridge_connect_returned","total_ms":812,)"
            R"("stage_timings_ms":{"load_settings_ms":3,"bridge_connect_ms":400}})");
}

}  // namespace
}  // namespace clientcore::vpn
