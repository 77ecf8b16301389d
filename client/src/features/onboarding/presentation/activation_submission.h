#pragma once

// The two ways in offered by the onboarding page, as functions the screens call, and the mapping
// of whatever an activation attempt throws onto what the screen shows: a status, the customer
// failure reason where one applies and, for a full device list, what the recovery card needs.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "client/src/features/session/data/customer_connect_failure.h"

namespace clientcore::onboarding {

enum class ActivationSubmissionStatus {
  success,
  invalidCode,
  expiredCode,
  networkError,
  deviceLimitExceeded,
  unexpectedError,
};

struct ActivationReplaceableDevice {
  std::string deviceId;
  std::string platform;
  std::string deviceName;
  bool operator==(const ActivationReplaceableDevice&) const = default;
};

struct ActivationDeviceLimitState {
  int64_t deviceLimit = 0;
  std::vector<ActivationReplaceableDevice> activeDevices;
  int64_t occupiedDeviceCount = 0;
  int64_t unmanagedOccupancyCount = 0;
  int64_t overLimitBy = 0;
  bool canManageDevices = false;
  bool retrySupported = true;
  bool operator==(const ActivationDeviceLimitState&) const = default;
};

struct ActivationSubmissionResult {
  std::optional<product_truth::CustomerConnectFailureReason> failureReason;
  ActivationSubmissionStatus status = ActivationSubmissionStatus::unexpectedError;
  std::optional<ActivationDeviceLimitState> deviceLimitState;
  bool operator==(const ActivationSubmissionResult&) const = default;
};

struct ActivationSubmissionRequest {
  std::string activationCode;
  std::optional<std::string> replaceDeviceId;
};

enum class ActivationInputSource { manual, qrScan, photoImport, sharedText };

enum class ActivationUiErrorCode {
  emptyCode,
  invalidFormat,
  invalidCode,
  expiredCode,
  networkError,
  unexpectedError,
};

ActivationSubmissionResult mapActivationError(const std::exception_ptr& error);

// A finite, whole, non-negative number (3.0 counts as 3); anything else gives none.
std::optional<int64_t> _readNonNegativeInt(const base::json::Json* value);
// All four members text and "last_seen_at" an ISO 8601 date-time; the time is not kept.
std::optional<ActivationReplaceableDevice> _parseReplaceableDevice(const base::json::Json& object);

using BrowserSignInCallback = std::function<base::async::Future<void>()>;
using ActivateCodeCallback =
    std::function<base::async::Future<ActivationSubmissionResult>(ActivationSubmissionRequest)>;

// Runs the session controller's browser sign-in; a result other than a signed-in session fails
// with a StateError "Session expired during sign-in".
extern const base::state::Provider<BrowserSignInCallback> browserSignInCallbackProvider;
// Runs the session controller's activation; never fails: a refused activation is mapped, and a
// result other than a signed-in session is an unexpected error without a reason.
extern const base::state::Provider<ActivateCodeCallback> activateCodeCallbackProvider;

}  // namespace clientcore::onboarding
