/*
 * Answers two yes-or-no questions about a tunnel snapshot and changes nothing in it. One asks
 * whether any of three error fields holds something. The other goes by the phase first, then by
 * the mapped code, and reads the raw code only when no mapped one is set.
 */
#include "client/src/features/home/presentation/home_snapshot_rules.h"

#include "base/text/text.h"
#include "client/src/features/session/data/customer_connect_failure.h"

namespace clientcore::home {
namespace {

using product_truth::CustomerConnectFailureReason;
using tunnel::TunnelErrorCode;

bool blank(const std::optional<std::string>& text) {
  return !text || base::text::trimSpace(*text).empty();
}

// An allow-list: a code not named here, such as engineCrashed or handshakeTimeout, falls to
// default and counts as not safe.
bool retrySafeCode(TunnelErrorCode code) {
  switch (code) {
    case TunnelErrorCode::permissionDenied:
    case TunnelErrorCode::vpnPreempted:
    case TunnelErrorCode::subscriptionBlocked:
    case TunnelErrorCode::authenticationFailed:
    case TunnelErrorCode::updateRequired:
    case TunnelErrorCode::runtimeBundleInvalid:
    case TunnelErrorCode::protocolUnsupported:
    case TunnelErrorCode::bootstrapDnsFailed:
    case TunnelErrorCode::noActiveSession:
      return true;
    default:
      return false;
  }
}

// Looks for an exact match among the known reasons, so "something.else" and the padded "
// access.expired " both end in false. The cast needs the enumerators to be numbered from 0 without
// gaps.
bool retrySafeRawCode(const std::string& raw) {
  for (int i = 0; i < product_truth::kCustomerConnectFailureReasonCount; ++i) {
    const auto reason = static_cast<CustomerConnectFailureReason>(i);
    const std::string_view reasonCode = product_truth::code(reason);
    if (reasonCode != raw) continue;
    return reasonCode != "tunnel.error" && reasonCode != "tunnel.start_failed" &&
           reasonCode != "tunnel.protection_failed" && reasonCode != "tunnel.handshake_timeout";
  }
  return false;
}

}  // namespace

bool homeSnapshotHasError(const tunnel::TunnelSnapshot& snapshot) {
  return snapshot.lastErrorCode.has_value() || !blank(snapshot.rawLastErrorCode) ||
         !blank(snapshot.lastErrorMessage);
}

bool homeIsRetryConnectSafeError(const tunnel::TunnelSnapshot& snapshot) {
  if (snapshot.phase != tunnel::TunnelPhase::error) return false;
  // A mapped code settles it: engineCrashed with raw "access.expired" gives false.
  if (snapshot.lastErrorCode) return retrySafeCode(*snapshot.lastErrorCode);
  return snapshot.rawLastErrorCode && retrySafeRawCode(*snapshot.rawLastErrorCode);
}

}  // namespace clientcore::home
