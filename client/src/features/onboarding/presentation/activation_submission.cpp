/*
 * Runs sign-in and activation through the session controller and turns the outcome of an
 * activation into a submission result. The two providers give out callbacks that share ownership
 * of the controller, so a running call keeps it alive. Activation catches whatever is thrown and
 * maps it: first a device-limit answer with a readable body, then the general failure reason
 * together with the HTTP status. Browser sign-in maps nothing and leaves its errors to the caller.
 */
#include "client/src/features/onboarding/presentation/activation_submission.h"

#include <cmath>
#include <typeinfo>
#include <utility>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::onboarding {

using base::async::Future;
using base::json::Json;
using network::ControlPlaneException;
using product_truth::CustomerConnectFailureReason;

// Accepts only a JSON number that is whole and not negative: 7 and 7.0 give 7, while 7.5, -1, "7"
// and null give nullopt. A null pointer stands for a missing member, so lookups can be passed in
// directly.
std::optional<int64_t> _readNonNegativeInt(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Must come before the integer test, which also holds for unsigned values; a number above
  // INT64_MAX would turn negative there.
  if (value->is_number_unsigned()) {
    uint64_t v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value->is_number_integer()) {
    int64_t v = value->get<int64_t>();
    return v < 0 ? std::nullopt : std::optional<int64_t>(v);
  }
  if (value->is_number_float()) {
    double d = value->get<double>();
    // The bound lies just under 2^63, about 9.22e18. Converting a double outside the range of
    // int64_t is undefined, so such values, infinities and NaN have to be turned away before the
    // cast.
    if (!std::isfinite(d) || d < 0 || std::trunc(d) != d || d >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<ActivationReplaceableDevice> _parseReplaceableDevice(const Json& object) {
  auto text = [&](const char* key) -> const std::string* {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* id = text("device_id");
  const std::string* platform = text("platform");
  const std::string* name = text("device_name");
  const std::string* seen = text("last_seen_at");
  // The last-seen time is only validated, not kept: an entry with an unreadable date is rejected
  // even though its other fields are fine.
  if (!id || !platform || !name || !seen || !base::time::parseIso8601(*seen)) return std::nullopt;
  return ActivationReplaceableDevice{*id, *platform, *name};
}

namespace {

// Null means the key is absent. A key with a JSON null gives a valid pointer, which the type
// checks of the callers then reject. The pointer leads into obj and must not outlive it.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Gives nullopt when the limit or the device list is missing or the counts contradict each other;
// the error is then mapped like any other 409.
std::optional<ActivationDeviceLimitState> readDeviceLimit(const ControlPlaneException& e) {
  Json body = e.jsonBody().value_or(Json::object());
  if (!body.is_object()) body = Json::object();
  auto limit = _readNonNegativeInt(member(body, "device_limit"));
  const Json* list = member(body, "active_devices");
  if (!limit || list == nullptr || !list->is_array()) return std::nullopt;

  std::vector<ActivationReplaceableDevice> devices;
  // A malformed entry is skipped without failing the whole answer, so listed can be smaller than
  // the array.
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    if (auto device = _parseReplaceableDevice(element)) devices.push_back(std::move(*device));
  }
  std::optional<int64_t> unmanaged;
  if (const Json* occupancy = member(body, "unmanaged_occupancy");
      occupancy != nullptr && occupancy->is_object()) {
    unmanaged = _readNonNegativeInt(member(*occupancy, "count"));
  }
  int64_t listed = static_cast<int64_t>(devices.size());
  // Missing counts are derived from those before them. With a limit of 3, three listed devices and
  // an unmanaged count of 1, managed is 3, occupied is 4 and over is 1. Counts that were sent take
  // precedence.
  int64_t managed = _readNonNegativeInt(member(body, "managed_device_count")).value_or(listed);
  int64_t occupied = _readNonNegativeInt(member(body, "occupied_device_count"))
                         .value_or(managed + unmanaged.value_or(0));
  int64_t over = _readNonNegativeInt(member(body, "over_limit_by"))
                     .value_or(occupied > *limit ? occupied - *limit : 0);

  // The defaults point in opposite directions: managing devices needs the exact action and a
  // non-blank path, while retry stays allowed unless the answer says false.
  bool canManage = false;
  bool retry = true;
  if (const Json* recovery = member(body, "recovery");
      recovery != nullptr && recovery->is_object()) {
    const Json* action = member(*recovery, "action");
    const Json* path = member(*recovery, "account_path");
    canManage = action != nullptr && action->is_string() && *action == "MANAGE_DEVICES" &&
                path != nullptr && path->is_string() &&
                !base::text::trimSpace(path->get_ref<const std::string&>()).empty();
    const Json* retrySupported = member(*recovery, "retry_supported");
    if (retrySupported != nullptr && retrySupported->is_boolean()) {
      retry = retrySupported->get<bool>();
    }
  }

  // With three listed devices but a managed count of 2 the answer contradicts itself and is
  // dropped. Managed may exceed listed, because entries can have been skipped above. Zero occupied
  // devices cannot go with an exceeded limit.
  bool consistent = occupied > 0 && managed >= listed && occupied >= managed &&
                    (!unmanaged || occupied >= managed + *unmanaged);
  if (!consistent) return std::nullopt;
  ActivationDeviceLimitState state;
  state.deviceLimit = *limit;
  state.activeDevices = std::move(devices);
  state.occupiedDeviceCount = std::max(occupied, managed);
  // Without an explicit count, the occupied places that no managed device explains are used: 5
  // occupied and 3 managed give 2.
  state.unmanagedOccupancyCount = unmanaged.value_or(std::max<int64_t>(occupied - managed, 0));
  state.overLimitBy = std::max<int64_t>(over, 0);
  state.canManageDevices = canManage;
  state.retrySupported = retry;
  return state;
}

// Only the exact type: a subtype carries a meaning of its own.
const ControlPlaneException* exactControlPlaneException(const std::exception_ptr& error) {
  // The pointer leads into the exception itself, so it must not be used after the caller's error
  // is released.
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& e) {
    return typeid(e) == typeid(ControlPlaneException) ? &e : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// The order of the checks decides the result. A device-limit 409 with a readable body wins; any
// error that is not exactly a ControlPlaneException becomes networkError with its reason.
ActivationSubmissionResult mapActivationError(const std::exception_ptr& error) {
  using S = ActivationSubmissionStatus;
  const ControlPlaneException* cp = error ? exactControlPlaneException(error) : nullptr;
  if (cp != nullptr && cp->statusCode() == 409) {
    auto code = cp->apiErrorCode();
    if (code &&
        (*code == "DEVICE_LIMIT_EXCEEDED" || *code == "DEVICE_SLOT_PENDING_RECONCILIATION")) {
      if (auto state = readDeviceLimit(*cp)) {
        return {std::nullopt, S::deviceLimitExceeded, std::move(state)};
      }
    }
  }
  CustomerConnectFailureReason reason = product_truth::customerConnectFailureReasonFromError(error);
  if (cp == nullptr) return {reason, S::networkError, std::nullopt};
  int status = cp->statusCode();
  // Has to precede the plain 409 case below, which drops the reason. An unknown reason, or a
  // device limit whose body could not be read, goes on to unexpectedError.
  if (status == 409 && reason != CustomerConnectFailureReason::unknown &&
      reason != CustomerConnectFailureReason::deviceLimit) {
    return {reason, S::networkError, std::nullopt};
  }
  if (status == 400 || status == 401) return {std::nullopt, S::invalidCode, std::nullopt};
  if (status == 409) return {std::nullopt, S::unexpectedError, std::nullopt};
  if (status == 423) return {std::nullopt, S::expiredCode, std::nullopt};
  // Statuses not handled above, such as 500, keep their reason.
  return {reason, S::networkError, std::nullopt};
}

namespace {

Future<void> signInWithBrowserVia(std::shared_ptr<session::SessionController> controller) {
  session::SessionState state = co_await controller->signInWithBrowser();
  // The service may have bound the new session to another device: that is no sign-in here.
  if (state.status != session::SessionStatus::authenticated) {
    throw base::async::StateError("Session expired during sign-in");
  }
}

Future<ActivationSubmissionResult> activateVia(
    std::shared_ptr<session::SessionController> controller, ActivationSubmissionRequest request) {
  // Keeps the exception alive beyond the catch block, since the mapping looks at it through a
  // pointer.
  std::exception_ptr failure;
  try {
    // The call is made inside the try, so an exception thrown at once and a future that fails
    // later are handled alike.
    Future<session::SessionState> activating =
        controller->activate(request.activationCode, request.replaceDeviceId);
    session::SessionState state = co_await activating;
    if (state.status == session::SessionStatus::authenticated) {
      co_return ActivationSubmissionResult{std::nullopt, ActivationSubmissionStatus::success,
                                           std::nullopt};
    }
    // The service was reached, so no connection failure: the session just did not stand.
    co_return ActivationSubmissionResult{std::nullopt, ActivationSubmissionStatus::unexpectedError,
                                         std::nullopt};
  } catch (...) {
    failure = std::current_exception();
  }
  co_return mapActivationError(failure);
}

// Turns the provider's reference into shared ownership. The controller must already be held by a
// shared_ptr, otherwise shared_from_this throws.
std::shared_ptr<session::SessionController> sessionControllerOf(base::state::Ref& ref) {
  return ref.readNotifier(session::sessionControllerProvider).shared_from_this();
}

}  // namespace

const base::state::Provider<BrowserSignInCallback> browserSignInCallbackProvider(
    "browserSignInCallbackProvider", [](base::state::Ref& ref) -> BrowserSignInCallback {
      auto controller = sessionControllerOf(ref);
      return [controller] { return signInWithBrowserVia(controller); };
    });

const base::state::Provider<ActivateCodeCallback> activateCodeCallbackProvider(
    "activateCodeCallbackProvider", [](base::state::Ref& ref) -> ActivateCodeCallback {
      auto controller = sessionControllerOf(ref);
      // The lambda is not a coroutine itself: it passes the pointer and the request as arguments,
      // which the coroutine keeps in its own frame. A running activation therefore survives the
      // destruction of the callback.
      return [controller](ActivationSubmissionRequest request) {
        return activateVia(controller, std::move(request));
      };
    });

}  // namespace clientcore::onboarding
