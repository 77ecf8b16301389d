/*
 * Turns failures of different shapes into one CustomerConnectFailureReason, and raw codes into
 * public error codes. An exception is sorted by type, and any code it carries goes through the
 * same lookup as a bare string: dotted codes first, then a table of service and host codes, then
 * the HTTP status. A reason's integer value is the index into two parallel arrays that hold its
 * dotted code and its name. Public error codes take a separate path with its own table, so they
 * can be finer than reasons: "engine_crashed" is hostFailure as a reason but
 * "tunnel.engine_crashed" as a public code.
 */
#include "client/src/features/session/data/customer_connect_failure.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/async/errors.h"
#include "base/net/http/http_client.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::product_truth {
namespace {

using R = CustomerConnectFailureReason;

// Indexed by the enumerator's value, so the order must follow the enum: subscriptionExpired is 1
// and reads "access.expired". One entry too many fails to compile, but one too few leaves an empty
// view at the end, which an absent code would then match in reasonOfCode. Entries are lower case
// because most lookups bring lowered input.
constexpr std::array<std::string_view, kCustomerConnectFailureReasonCount> kCodes = {
    "access.unverified",
    "access.expired",
    "access.suspended",
    "access.unavailable",
    "access.device_limit",
    "access.device_pending",
    "access.device_unavailable",
    "access.signed_out",
    "service.maintenance",
    "service.incident",
    "service.no_servers",
    "network.offline",
    "network.api_unreachable",
    "network.restricted",
    "network.captive",
    "tunnel.handshake_timeout",
    "update.required",
    "permission.required",
    "permission.other_vpn",
    "permission.damaged",
    "tunnel.protocol_unsupported",
    "tunnel.runtime_invalid",
    "tunnel.start_failed",
    "tunnel.protection_failed",
    "tunnel.error",
};

// Runs parallel to kCodes. Adding or moving a reason means changing the enum, both arrays and, if
// the number changes, the count together.
constexpr std::array<std::string_view, kCustomerConnectFailureReasonCount> kNames = {
    "subscriptionUnverified",
    "subscriptionExpired",
    "subscriptionSuspended",
    "subscriptionUnavailable",
    "deviceLimit",
    "deviceAllocationPending",
    "deviceAccessUnavailable",
    "authenticationRequired",
    "maintenance",
    "serverUnavailable",
    "noServers",
    "noInternet",
    "apiUnreachable",
    "networkRestricted",
    "captivePortal",
    "transportFailure",
    "updateRequired",
    "permissionMissing",
    "otherVpn",
    "profileDamaged",
    "protocolUnsupported",
    "runtimeInvalid",
    "hostFailure",
    "protectionFailure",
    "unknown",
};

// Maps many raw codes to one reason. Keys must be lower case and free of outer spaces, because the
// lookup uses normalized text and would miss any other spelling.
const std::unordered_map<std::string_view, R>& knownCodes() {
  // Built once and not deleted, so a lookup made during static destruction still finds it. The
  // keys are views of string literals, which live as long as the program.
  static const auto* table = new std::unordered_map<std::string_view, R>{
      {"subscription_unverified", R::subscriptionUnverified},
      {"subscription_expired", R::subscriptionExpired},
      {"subscription_suspended", R::subscriptionSuspended},
      {"subscription_required", R::subscriptionUnavailable},
      {"subscription_blocked", R::subscriptionUnavailable},
      {"subscription_unavailable", R::subscriptionUnavailable},
      {"device_limit_exceeded", R::deviceLimit},
      {"runtime_device_limit_exceeded", R::deviceLimit},
      {"runtime_device_over_limit", R::deviceLimit},
      {"device_slot_pending_reconciliation", R::deviceAllocationPending},
      {"device_slot_not_allocated", R::deviceAllocationPending},
      {"runtime_device_allocation_cleanup_pending", R::deviceAllocationPending},
      {"runtime_device_reconciliation_pending", R::deviceAllocationPending},
      {"runtime_device_allocation_confirmation_unavailable", R::deviceAllocationPending},
      {"runtime_remnawave_link_pending", R::deviceAllocationPending},
      {"runtime_remnawave_hwid_limit_pending", R::deviceAllocationPending},
      {"runtime_device_provider_blocked", R::deviceAccessUnavailable},
      {"vpn_scope_denied", R::deviceAccessUnavailable},
      {"runtime_device_allocation_state_invalid", R::deviceAccessUnavailable},
      {"runtime_remnawave_link_unresolved", R::deviceAccessUnavailable},
      {"runtime_remnawave_hwid_limit_unresolved", R::deviceAccessUnavailable},
      {"authentication_failed", R::authenticationRequired},
      {"invalid_refresh_token", R::authenticationRequired},
      {"no_active_session", R::authenticationRequired},
      {"client_device_not_found", R::authenticationRequired},
      {"insufficient_scope", R::authenticationRequired},
      {"server_maintenance", R::maintenance},
      {"awg_paid_runtime_disabled", R::serverUnavailable},
      {"no_ready_node", R::serverUnavailable},
      {"server_not_found", R::serverUnavailable},
      {"node_capacity_exhausted", R::serverUnavailable},
      {"xray_node_not_ready", R::serverUnavailable},
      {"awg_node_not_ready", R::serverUnavailable},
      {"network_unavailable", R::noInternet},
      {"api_unreachable", R::apiUnreachable},
      {"network_blocked", R::networkRestricted},
      {"network_restricted", R::networkRestricted},
      {"network_captive_portal", R::captivePortal},
      {"handshake_timeout", R::transportFailure},
      {"bootstrap_dns_failed", R::transportFailure},
      {"network_validation_lost", R::transportFailure},
      {"network_suspended", R::transportFailure},
      {"network_changed", R::transportFailure},
      {"network_dns_route_changed", R::transportFailure},
      {"network_monitor_unavailable", R::transportFailure},
      {"client_update_required", R::updateRequired},
      {"update_required", R::updateRequired},
      {"permission_denied", R::permissionMissing},
      {"other_always_on_vpn", R::otherVpn},
      {"os_profile_rejected", R::profileDamaged},
      {"protocol_unsupported", R::protocolUnsupported},
      {"unsupported_protocol", R::protocolUnsupported},
      {"smart_routing_unsupported_for_awg", R::protocolUnsupported},
      {"smart_routing_requires_xray", R::protocolUnsupported},
      {"smart_routing_requires_smart_xray_profile", R::protocolUnsupported},
      {"device_key_required", R::runtimeInvalid},
      {"awg_e2e_terminal_failure", R::runtimeInvalid},
      {"runtime_bundle_invalid", R::runtimeInvalid},
      {"host_start_failed", R::hostFailure},
      {"engine_crashed", R::hostFailure},
      {"disconnect_failed", R::hostFailure},
      {"vpn_preempted", R::hostFailure},
      {"android_xray_socket_protect_failed", R::protectionFailure},
      {"tunnel.android_xray_socket_protect_failed", R::protectionFailure},
      {"kill_switch_arm_failed", R::protectionFailure},
      {"dns_mismatch", R::protectionFailure},
      {"route_mismatch", R::protectionFailure},
  };
  return *table;
}

// Maps raw codes to public ones. Each value must also be in publicErrorCodes(), since
// safeErrorCode returns a hit without checking it there. The result can differ from code() of the
// reason: "network_restricted" gives "network.constrained" here, while its reason
// networkRestricted has "network.restricted".
const std::unordered_map<std::string_view, std::string_view>& safeCodeMap() {
  static const auto* table = new std::unordered_map<std::string_view, std::string_view>{
      {"permission_denied", "permission.required"},
      {"other_always_on_vpn", "permission.other_vpn"},
      {"vpn_preempted", "tunnel.vpn_preempted"},
      {"subscription_blocked", "access.unavailable"},
      {"authentication_failed", "access.signed_out"},
      {"update_required", "update.required"},
      {"host_start_failed", "tunnel.start_failed"},
      {"handshake_timeout", "tunnel.handshake_timeout"},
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
  };
  return *table;
}

// The inverse of code(). Casting the index back works because the enumerators start at 0 without
// gaps: "update.required" sits at 16, which is updateRequired. The comparison is exact, so a
// caller that accepts other case or outer spaces must normalize first.
std::optional<R> reasonOfCode(std::string_view exact) {
  for (size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i] == exact) return static_cast<R>(i);
  }
  return std::nullopt;
}

// An absent code becomes an empty string. No table has an empty entry, so such input falls through
// to the status or the default.
std::string normalized(std::optional<std::string_view> text) {
  return text ? base::text::asciiLower(base::text::trimSpace(*text)) : std::string();
}

}  // namespace

// The view refers to a literal, so a caller may keep it. The index is not range-checked: a value
// cast from an integer outside the enum would read past the array.
std::string_view code(CustomerConnectFailureReason reason) {
  return kCodes[static_cast<size_t>(reason)];
}

std::string_view reasonName(CustomerConnectFailureReason reason) {
  return kNames[static_cast<size_t>(reason)];
}

// Rethrows the stored exception so that the handlers can sort it by its dynamic type. They are
// tried from top to bottom, and the last takes whatever the others did not.
CustomerConnectFailureReason customerConnectFailureReasonFromError(
    const std::exception_ptr& error) {
  // std::rethrow_exception requires a non-null pointer, so an empty one is answered before the try
  // block.
  if (!error) return R::unknown;
  try {
    std::rethrow_exception(error);
  } catch (const CustomerConnectFailureException& e) {
    return e.reason();
  } catch (const network::ControlPlaneException& e) {
    // The code and the status go on together, and a recognised code wins: a 403 carrying
    // DEVICE_LIMIT_EXCEEDED is deviceLimit, while a 426 without a code is updateRequired.
    const auto apiCode = e.apiErrorCode();
    return customerConnectFailureReasonFromCode(
        apiCode ? std::optional<std::string_view>(*apiCode) : std::nullopt, e.statusCode());
  } catch (const base::net::http::HttpException&) {
    return R::apiUnreachable;
  } catch (const base::async::TimeoutException&) {
    return R::apiUnreachable;
  } catch (const network::ControlPlaneResponseTooLargeException&) {
    return R::runtimeInvalid;
  } catch (const base::async::FormatException&) {
    return R::runtimeInvalid;
  } catch (const tunnel::HostCallError& e) {
    // A host code comes without an HTTP status, so one that neither table lists ends as unknown.
    return customerConnectFailureReasonFromCode(e.code());
  } catch (...) {
    return R::unknown;
  }
}

// Goes from the most specific evidence to the least. The status counts only when the code is
// absent or unrecognised, so "device_limit_exceeded" with a 503 stays deviceLimit.
CustomerConnectFailureReason customerConnectFailureReasonFromCode(
    std::optional<std::string_view> code, std::optional<int> statusCode) {
  const std::string c = normalized(code);
  if (auto reason = reasonOfCode(c)) return *reason;
  const auto& known = knownCodes();
  if (auto hit = known.find(c); hit != known.end()) return hit->second;
  // Comparing an empty optional with a number is false, so a missing status passes both of these
  // tests.
  if (statusCode == 426) return R::updateRequired;
  if (statusCode == 401) return R::authenticationRequired;
  // The emptiness test must come first, as it guards the dereference. 499 gives unknown and 500
  // gives serverUnavailable.
  if (!statusCode || *statusCode < 500) return R::unknown;
  return R::serverUnavailable;
}

std::optional<std::string> customerStableConnectFailureCode(
    const tunnel::TunnelSnapshot& snapshot) {
  // Matches the raw code without normalizing it, so "NETWORK.CAPTIVE" does not count as a dotted
  // code here. An exact one outranks lastErrorCode.
  if (snapshot.rawLastErrorCode && reasonOfCode(*snapshot.rawLastErrorCode)) {
    return snapshot.rawLastErrorCode;
  }
  if (snapshot.lastErrorCode) return std::string(tunnel::wireName(*snapshot.lastErrorCode));
  return snapshot.rawLastErrorCode;
}

// The order of the checks is the priority among causes that hold at once, so moving one changes
// which reason the customer gets.
std::optional<CustomerConnectFailureReason> customerSubscriptionBlockReason(
    std::optional<bool> canConnect, bool deviceLimitReached,
    std::optional<std::string_view> runtimeAccessReasonCode, std::string_view statusName,
    bool verified) {
  // An absent canConnect also differs from false, so only an explicit false blocks.
  if (canConnect != false) return std::nullopt;
  if (!verified) return R::subscriptionUnverified;
  // Only the two device reasons are taken from the runtime code. Any other result, deviceLimit
  // included, is dropped, and the status name and the flag decide.
  const R runtime = customerConnectFailureReasonFromCode(runtimeAccessReasonCode);
  if (runtime == R::deviceAllocationPending || runtime == R::deviceAccessUnavailable)
    return runtime;
  if (statusName == "expired") return R::subscriptionExpired;
  if (statusName == "revoked") return R::subscriptionSuspended;
  if (deviceLimitReached) return R::deviceLimit;
  return R::subscriptionUnavailable;
}

// Holds the 25 reason codes followed by 10 that belong to no reason, 35 in all. The lambda runs
// once, on the first call.
const std::vector<std::string_view>& publicErrorCodes() {
  static const auto* codes = [] {
    auto* out = new std::vector<std::string_view>(kCodes.begin(), kCodes.end());
    for (std::string_view extra :
         {"tunnel.engine_crashed", "tunnel.kill_switch_failed", "tunnel.bootstrap_dns_failed",
          "tunnel.disconnect_failed", "tunnel.no_active_session", "tunnel.dns_mismatch",
          "tunnel.route_mismatch", "tunnel.vpn_preempted",
          "tunnel.android_xray_socket_protect_failed", "network.constrained"}) {
      out->push_back(extra);
    }
    return out;
  }();
  return *codes;
}

// Tries the reason codes, then the raw-code table, then the full public list, which lets a code
// such as "network.constrained" pass through. Unlisted text is replaced rather than echoed, so
// "awg_node_not_ready" comes out as "tunnel.error" although it has a reason of its own.
std::string safeErrorCode(std::optional<std::string_view> raw) {
  const std::string c = normalized(raw);
  if (reasonOfCode(c)) return c;
  const auto& map = safeCodeMap();
  if (auto hit = map.find(c); hit != map.end()) return std::string(hit->second);
  const auto& all = publicErrorCodes();
  if (std::find(all.begin(), all.end(), c) != all.end()) return c;
  return "tunnel.error";
}

}  // namespace clientcore::product_truth
