#pragma once

// The closed set of customer-facing reasons a connect fails for, each with its dotted public
// code, and the mapping of every other failure vocabulary (service codes and statuses, daemon
// and host codes, thrown errors) onto them.
// It lives in session/data, the lowest room that fails with it (an expired session is one).

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::product_truth {

enum class CustomerConnectFailureReason {
  subscriptionUnverified,
  subscriptionExpired,
  subscriptionSuspended,
  subscriptionUnavailable,
  deviceLimit,
  deviceAllocationPending,
  deviceAccessUnavailable,
  authenticationRequired,
  maintenance,
  serverUnavailable,
  noServers,
  noInternet,
  apiUnreachable,
  networkRestricted,
  captivePortal,
  transportFailure,
  updateRequired,
  permissionMissing,
  otherVpn,
  profileDamaged,
  protocolUnsupported,
  runtimeInvalid,
  hostFailure,
  protectionFailure,
  unknown,
};

inline constexpr int kCustomerConnectFailureReasonCount = 25;

// "access.expired", "tunnel.handshake_timeout", ...
std::string_view code(CustomerConnectFailureReason reason);
// The member's own name ("subscriptionExpired").
std::string_view reasonName(CustomerConnectFailureReason reason);

// A connect refused for one customer-facing reason. Tunnel control, the session and the update
// gate derive their own connect exceptions from it.
class CustomerConnectFailureException : public std::runtime_error {
 public:
  explicit CustomerConnectFailureException(CustomerConnectFailureReason reason)
      : std::runtime_error("CustomerConnectFailureException(" + std::string(code(reason)) + ")"),
        reason_(reason) {}
  CustomerConnectFailureReason reason() const { return reason_; }

 private:
  CustomerConnectFailureReason reason_;
};

CustomerConnectFailureReason customerConnectFailureReasonFromError(const std::exception_ptr& error);
CustomerConnectFailureReason customerConnectFailureReasonFromCode(
    std::optional<std::string_view> code, std::optional<int> statusCode = std::nullopt);

std::optional<std::string> customerStableConnectFailureCode(const tunnel::TunnelSnapshot& snapshot);

// None when the subscription does not block a connect.
std::optional<CustomerConnectFailureReason> customerSubscriptionBlockReason(
    std::optional<bool> canConnect, bool deviceLimitReached,
    std::optional<std::string_view> runtimeAccessReasonCode, std::string_view statusName,
    bool verified);

// The public error code of a raw code: one of publicErrorCodes(), "tunnel.error" for anything
// unknown.
std::string safeErrorCode(std::optional<std::string_view> raw);
// Every code that may ever be shown or reported as an error code.
const std::vector<std::string_view>& publicErrorCodes();

}  // namespace clientcore::product_truth
