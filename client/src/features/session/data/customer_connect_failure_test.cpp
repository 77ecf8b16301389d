/*
 * Checks the mappings between reasons, raw codes, exceptions and public codes through the
 * functions the header declares. Most tests walk a table of inputs and expected results, with a
 * trace label that names the failing row. Many rows carry two conflicting signals, such as a known
 * code with an unrelated status, so they pin down which one wins as well as the mapping itself.
 * Expected codes are spelled out here instead of being read from the implementation, so changing a
 * public code breaks a test.
 */
#include "client/src/features/session/data/customer_connect_failure.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/net/http/http_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::product_truth {
namespace {

using R = CustomerConnectFailureReason;

// Must list the reasons in enum order, because the first test compares each position with the
// enumerator's integer value.
const std::vector<std::pair<R, std::string>> kReasonCodes = {
    {R::subscriptionUnverified, "access.unverified"},
    {R::subscriptionExpired, "access.expired"},
    {R::subscriptionSuspended, "access.suspended"},
    {R::subscriptionUnavailable, "access.unavailable"},
    {R::deviceLimit, "access.device_limit"},
    {R::deviceAllocationPending, "access.device_pending"},
    {R::deviceAccessUnavailable, "access.device_unavailable"},
    {R::authenticationRequired, "access.signed_out"},
    {R::maintenance, "service.maintenance"},
    {R::serverUnavailable, "service.incident"},
    {R::noServers, "service.no_servers"},
    {R::noInternet, "network.offline"},
    {R::apiUnreachable, "network.api_unreachable"},
    {R::networkRestricted, "network.restricted"},
    {R::captivePortal, "network.captive"},
    {R::transportFailure, "tunnel.handshake_timeout"},
    {R::updateRequired, "update.required"},
    {R::permissionMissing, "permission.required"},
    {R::otherVpn, "permission.other_vpn"},
    {R::profileDamaged, "permission.damaged"},
    {R::protocolUnsupported, "tunnel.protocol_unsupported"},
    {R::runtimeInvalid, "tunnel.runtime_invalid"},
    {R::hostFailure, "tunnel.start_failed"},
    {R::protectionFailure, "tunnel.protection_failed"},
    {R::unknown, "tunnel.error"},
};

// Takes each reason to its code and back, which catches an entry of the code array that has
// slipped against the enum.
TEST(ConnectFailureTest, TheTwentyFiveCodesInOrderReadBack) {
  // An assertion rather than an expectation: with the wrong number of rows the test stops here
  // instead of comparing misaligned entries.
  ASSERT_EQ(kReasonCodes.size(), static_cast<size_t>(kCustomerConnectFailureReasonCount));
  for (size_t i = 0; i < kReasonCodes.size(); ++i) {
    const auto& [reason, text] = kReasonCodes[i];
    SCOPED_TRACE(text);
    // Fixes the numeric value of each reason, which the implementation uses as an array index.
    EXPECT_EQ(static_cast<size_t>(reason), i);
    EXPECT_EQ(code(reason), text);
    EXPECT_EQ(customerConnectFailureReasonFromCode(text), reason);
    // Adds outer spaces and a 503. If the spaces were kept or the status were read first, a row
    // such as "access.expired" would come back as serverUnavailable.
    EXPECT_EQ(customerConnectFailureReasonFromCode(" " + text + " ", 503), reason);
    // A reason's own code is already public, so it must pass through unchanged.
    EXPECT_EQ(safeErrorCode(text), text);
  }
  // Mixes outer spaces with capitals, so both steps of the normalization are needed for a match.
  EXPECT_EQ(customerConnectFailureReasonFromCode("  ACCESS.EXPIRED "), R::subscriptionExpired);
}

// Covers the raw codes that are not a reason's dotted code, grouped by the reason they share. A
// raw code added to the implementation's table needs an entry here to be covered.
TEST(ConnectFailureTest, MappedCodes) {
  const std::vector<std::pair<std::vector<std::string>, R>> table = {
      {{"subscription_unverified"}, R::subscriptionUnverified},
      {{"subscription_expired"}, R::subscriptionExpired},
      {{"subscription_suspended"}, R::subscriptionSuspended},
      {{"subscription_required", "subscription_blocked", "subscription_unavailable"},
       R::subscriptionUnavailable},
      {{"device_limit_exceeded", "DEVICE_LIMIT_EXCEEDED", "runtime_device_limit_exceeded",
        "runtime_device_over_limit"},
       R::deviceLimit},
      {{"device_slot_pending_reconciliation", "device_slot_not_allocated",
        "runtime_device_allocation_cleanup_pending", "runtime_device_reconciliation_pending",
        "runtime_device_allocation_confirmation_unavailable", "runtime_remnawave_link_pending",
        "runtime_remnawave_hwid_limit_pending"},
       R::deviceAllocationPending},
      {{"runtime_device_provider_blocked", "vpn_scope_denied",
        "runtime_device_allocation_state_invalid", "runtime_remnawave_link_unresolved",
        "runtime_remnawave_hwid_limit_unresolved"},
       R::deviceAccessUnavailable},
      {{"authentication_failed", "invalid_refresh_token", "no_active_session",
        "client_device_not_found", "insufficient_scope"},
       R::authenticationRequired},
      {{"server_maintenance"}, R::maintenance},
      {{"awg_paid_runtime_disabled", "no_ready_node", "server_not_found", "node_capacity_exhausted",
        "xray_node_not_ready", "awg_node_not_ready"},
       R::serverUnavailable},
      {{"network_unavailable"}, R::noInternet},
      {{"api_unreachable"}, R::apiUnreachable},
      {{"network_blocked", "network_restricted"}, R::networkRestricted},
      {{"network_captive_portal"}, R::captivePortal},
      {{"handshake_timeout", "bootstrap_dns_failed", "network_validation_lost", "network_suspended",
        "network_changed", "network_dns_route_changed", "network_monitor_unavailable"},
       R::transportFailure},
      {{"client_update_required", "update_required"}, R::updateRequired},
      {{"permission_denied"}, R::permissionMissing},
      {{"other_always_on_vpn"}, R::otherVpn},
      {{"os_profile_rejected"}, R::profileDamaged},
      {{"protocol_unsupported", "unsupported_protocol", "smart_routing_unsupported_for_awg",
        "smart_routing_requires_xray", "smart_routing_requires_smart_xray_profile"},
       R::protocolUnsupported},
      {{"device_key_required", "awg_e2e_terminal_failure", "runtime_bundle_invalid"},
       R::runtimeInvalid},
      {{"host_start_failed", "engine_crashed", "disconnect_failed", "vpn_preempted"},
       R::hostFailure},
      {{"android_xray_socket_protect_failed", "tunnel.android_xray_socket_protect_failed",
        "kill_switch_arm_failed", "dns_mismatch", "route_mismatch"},
       R::protectionFailure},
  };
  for (const auto& [codes, want] : table) {
    for (const auto& c : codes) {
      SCOPED_TRACE(c);
      EXPECT_EQ(customerConnectFailureReasonFromCode(c), want);
      // A 426 alone means updateRequired, so this shows that a listed code outranks the status.
      // Only the updateRequired group would pass either way.
      EXPECT_EQ(customerConnectFailureReasonFromCode(c, 426), want);
    }
  }
}

// Uses codes that neither lookup recognises, so the status decides. The rows 499 and 500 mark the
// edge where unknown turns into serverUnavailable, and 426 and 401 have reasons of their own below
// it. "network.constrained" is a public error code but belongs to no reason, so without a status
// it is unknown.
TEST(ConnectFailureTest, StatusFallbacks) {
  struct Case {
    // Optional, so that a missing code can be told apart from one that is present but
    // unrecognised.
    std::optional<std::string> code;
    std::optional<int> status;
    R want;
  };
  const Case cases[] = {
      {"mystery", 426, R::updateRequired},
      {"mystery", 401, R::authenticationRequired},
      {"mystery", 503, R::serverUnavailable},
      {"mystery", 500, R::serverUnavailable},
      {"mystery", 499, R::unknown},
      {"mystery", 404, R::unknown},
      {"mystery", std::nullopt, R::unknown},
      {std::nullopt, std::nullopt, R::unknown},
      {std::nullopt, 502, R::serverUnavailable},
      {"", 401, R::authenticationRequired},
      {"network.constrained", std::nullopt, R::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.value_or("<none>") + " " + std::to_string(c.status.value_or(-1)));
    // The view points into the row's own string, which outlives the call.
    std::optional<std::string_view> code;
    if (c.code) code = *c.code;
    EXPECT_EQ(customerConnectFailureReasonFromCode(code, c.status), c.want);
  }
}

// Covers each handler of the error mapping, the catch-all and the empty pointer.
TEST(ConnectFailureTest, FromErrorRules) {
  namespace http = base::net::http;
  struct Case {
    const char* name;
    // std::make_exception_ptr stores the exception with its concrete type, so the handlers sort it
    // as they would a thrown one.
    std::exception_ptr error;
    R want;
  };
  // Stands for the exceptions that other parts derive from the base class. The handler catches by
  // reference to the base, so the reason passed to the base constructor must come back.
  class DerivedConnect : public CustomerConnectFailureException {
   public:
    DerivedConnect() : CustomerConnectFailureException(R::updateRequired) {}
  };
  // The socket, TLS, protocol, transfer and pre-send rows share one expected reason because a
  // single handler for their base type takes them. The 403 row shows a code in the response body
  // deciding the result, in capitals too, while the 426 and 503 rows have no usable code and fall
  // back on the status. The int 42 is not derived from std::exception and reaches only the
  // catch-all.
  const Case cases[] = {
      {"connect failure", std::make_exception_ptr(CustomerConnectFailureException(R::noServers)),
       R::noServers},
      {"derived connect failure", std::make_exception_ptr(DerivedConnect()), R::updateRequired},
      {"control plane code",
       std::make_exception_ptr(network::ControlPlaneException(
           403, R"({"code":"DEVICE_LIMIT_EXCEEDED","message":"x"})")),
       R::deviceLimit},
      {"control plane status only",
       std::make_exception_ptr(network::ControlPlaneException(426, "")), R::updateRequired},
      {"control plane 503", std::make_exception_ptr(network::ControlPlaneException(503, "oops")),
       R::serverUnavailable},
      {"socket", std::make_exception_ptr(http::SocketException("refused", true)),
       R::apiUnreachable},
      {"tls", std::make_exception_ptr(http::TlsHandshakeException("bad cert", true)),
       R::apiUnreachable},
      {"protocol", std::make_exception_ptr(http::HttpProtocolException("eof", false)),
       R::apiUnreachable},
      {"transfer", std::make_exception_ptr(http::HttpTransferException("x", false)),
       R::apiUnreachable},
      {"pre-send state error",
       std::make_exception_ptr(http::PreSendError<http::SocketException>("x", true)),
       R::apiUnreachable},
      {"time-out",
       std::make_exception_ptr(base::async::TimeoutException("late", std::chrono::seconds(1))),
       R::apiUnreachable},
      {"too large", std::make_exception_ptr(network::ControlPlaneResponseTooLargeException()),
       R::runtimeInvalid},
      {"format", std::make_exception_ptr(base::async::FormatException("bad")), R::runtimeInvalid},
      {"host call", std::make_exception_ptr(tunnel::HostCallError("OTHER_ALWAYS_ON_VPN")),
       R::otherVpn},
      {"host call unknown", std::make_exception_ptr(tunnel::HostCallError("DAEMON_UNAVAILABLE")),
       R::unknown},
      {"refresh outcome unknown",
       std::make_exception_ptr(network::RefreshOutcomeUnknownException()), R::unknown},
      {"argument", std::make_exception_ptr(base::async::ArgumentError("a", "b", "c")), R::unknown},
      {"state", std::make_exception_ptr(base::async::StateError("s")), R::unknown},
      {"not an exception", std::make_exception_ptr(42), R::unknown},
      {"empty", std::exception_ptr(), R::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(customerConnectFailureReasonFromError(c.error), c.want);
  }
}

// Checks the choice between the raw code and the typed one. A raw code wins only if it is exactly
// a reason's dotted code: "network.captive" beats engineCrashed, but "host_start_failed" loses to
// it although it maps to a reason. With no typed code, the raw text comes back untouched, unknown
// or in capitals.
TEST(ConnectFailureTest, StableCode) {
  using tunnel::TunnelErrorCode;
  struct Case {
    const char* name;
    std::optional<std::string> raw;
    std::optional<TunnelErrorCode> code;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"raw reason code kept", "network.captive", TunnelErrorCode::engineCrashed,
       "network.captive"},
      {"raw code loses to the error code", "host_start_failed", TunnelErrorCode::engineCrashed,
       "engine_crashed"},
      {"raw alone", "something_else", std::nullopt, "something_else"},
      {"reason code in capitals is not exact", "NETWORK.CAPTIVE", std::nullopt, "NETWORK.CAPTIVE"},
      {"code alone", std::nullopt, TunnelErrorCode::networkCaptivePortal, "network_captive_portal"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an idle snapshot and sets both error fields in each row, so the rows differ only
    // in the two values under test.
    tunnel::TunnelSnapshot s = tunnel::idleTunnelSnapshot();
    s.rawLastErrorCode = c.raw;
    s.lastErrorCode = c.code;
    EXPECT_EQ(customerStableConnectFailureCode(s), c.want);
  }
}

// Checks the priority among blocking causes. Most rows set several at once: the unverified row
// also has a pending device, an expired status and a reached limit, and must still give
// subscriptionUnverified.
TEST(ConnectFailureTest, SubscriptionBlockReason) {
  struct Case {
    const char* name;
    std::optional<bool> canConnect;
    bool deviceLimit;
    std::optional<std::string> runtimeReason;
    std::string status;
    bool verified;
    // Empty when the subscription does not block the connect, as in the first two rows, where
    // canConnect is absent or true.
    std::optional<R> want;
  };
  // In the expired row the runtime code means deviceLimit and the limit flag is set as well, yet
  // the status wins. The device limit row changes only the status to "active", and then the flag
  // decides. "VPN_SCOPE_DENIED" outranks an expired status, because the two device access reasons
  // are checked before it.
  const Case cases[] = {
      {"can connect absent", std::nullopt, true, std::nullopt, "expired", false, std::nullopt},
      {"can connect true", true, true, std::nullopt, "expired", false, std::nullopt},
      {"not verified", false, true, "device_slot_not_allocated", "expired", false,
       R::subscriptionUnverified},
      {"allocation pending", false, false, "device_slot_not_allocated", "active", true,
       R::deviceAllocationPending},
      {"access unavailable", false, true, "VPN_SCOPE_DENIED", "expired", true,
       R::deviceAccessUnavailable},
      {"expired", false, true, "DEVICE_LIMIT_EXCEEDED", "expired", true, R::subscriptionExpired},
      {"revoked", false, true, std::nullopt, "revoked", true, R::subscriptionSuspended},
      {"device limit", false, true, "DEVICE_LIMIT_EXCEEDED", "active", true, R::deviceLimit},
      {"otherwise unavailable", false, false, std::nullopt, "active", true,
       R::subscriptionUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> reason;
    if (c.runtimeReason) reason = *c.runtimeReason;
    EXPECT_EQ(
        customerSubscriptionBlockReason(c.canConnect, c.deviceLimit, reason, c.status, c.verified),
        c.want);
  }
}

// Covers raw codes that are translated, public codes that pass through, and input that ends as
// "tunnel.error". Two rows with capitals, one of them padded with spaces, show that the result is
// in normalized form even when the code is already public.
TEST(ConnectFailureTest, SafeErrorCode) {
  // "awg_node_not_ready" has a reason but no public translation, so it falls to the default. The
  // row of 100000 characters checks that long unknown text is replaced, not passed on.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"permission_denied", "permission.required"},
      {"other_always_on_vpn", "permission.other_vpn"},
      {"vpn_preempted", "tunnel.vpn_preempted"},
      {"subscription_blocked", "access.unavailable"},
      {"authentication_failed", "access.signed_out"},
      {"update_required", "update.required"},
      {"host_start_failed", "tunnel.start_failed"},
      {"HANDSHAKE_Timeout", "tunnel.handshake_timeout"},
      {"engine_crashed", "tunnel.engine_crashed"},
      {"kill_switch_arm_failed", "tunnel.kill_switch_failed"},
      {"bootstrap_dns_failed", "tunnel.bootstrap_dns_failed"},
      {"runtime_bundle_invalid", "tunnel.runtime_invalid"},
      {"protocol_unsupported", "tunnel.protocol_unsupported"},
      {"disconnect_failed", "tunnel.disconnect_failed"},
      {"no_active_session", "tunnel.no_active_session"},
      {"network_unavailable", "network.offline"},
      {"network_captive_portal", "network.captive"},
      {"network_validation_lost", "network.constrained"},
      {"network_suspended", "network.constrained"},
      {"network_restricted", "network.constrained"},
      {"network_blocked", "network.constrained"},
      {"network_changed", "network.constrained"},
      {"network_dns_route_changed", "network.constrained"},
      {"network_monitor_unavailable", "network.constrained"},
      {"dns_mismatch", "tunnel.dns_mismatch"},
      {"route_mismatch", "tunnel.route_mismatch"},
      {"os_profile_rejected", "permission.damaged"},
      {"android_xray_socket_protect_failed", "tunnel.android_xray_socket_protect_failed"},
      {"tunnel.android_xray_socket_protect_failed", "tunnel.android_xray_socket_protect_failed"},
      {"tunnel.engine_crashed", "tunnel.engine_crashed"},
      {"tunnel.kill_switch_failed", "tunnel.kill_switch_failed"},
      {"tunnel.bootstrap_dns_failed", "tunnel.bootstrap_dns_failed"},
      {"tunnel.disconnect_failed", "tunnel.disconnect_failed"},
      {"tunnel.no_active_session", "tunnel.no_active_session"},
      {"tunnel.dns_mismatch", "tunnel.dns_mismatch"},
      {"tunnel.route_mismatch", "tunnel.route_mismatch"},
      {" Tunnel.VPN_Preempted ", "tunnel.vpn_preempted"},
      {"network.constrained", "network.constrained"},
      {"awg_node_not_ready", "tunnel.error"},
      {"", "tunnel.error"},
      {std::nullopt, "tunnel.error"},
      {std::string(100000, 'x'), "tunnel.error"},
  };
  for (const auto& [raw, want] : cases) {
    // Cuts the label to 60 characters, so the very long row does not flood the output of a
    // failure.
    SCOPED_TRACE(raw.value_or("<none>").substr(0, 60));
    std::optional<std::string_view> r;
    if (raw) r = *raw;
    EXPECT_EQ(safeErrorCode(r), want);
  }
  // 25 reason codes plus 10 extra ones. Adding a public code means raising this number.
  EXPECT_EQ(publicErrorCodes().size(), 35u);
}

}  // namespace
}  // namespace clientcore::product_truth
