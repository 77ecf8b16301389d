/*
 * Binds device capacity work to one sign-in, so that an answer or token obtained for one user is
 * not used after a switch. beginAction records the session id, the client device id and the
 * principal generation with a random id; check later compares the three with the live state and
 * throws SessionOperationCancelled on a difference. Token and promote calls run that check both
 * before and after they wait. The state is reached through a set of functions, which the provider
 * at the end connects to the session controller and repository.
 */
#include "client/src/features/devices/application/device_capacity_session.h"

#include <stdexcept>

#include "base/crypto/crypto.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::devices {

using base::async::Future;
using session::SessionExpiredException;
using session::SessionOperationCancelled;
using session::SessionState;
using session::SessionStatus;

namespace {

// Absent and empty both count as missing. The text isn't trimmed, so spaces alone would pass.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The generation catches a change that the ids alone could miss: an action begun at generation 4
// is cancelled at 5 even if both ids are equal. An id missing from the live session differs from
// the recorded one and cancels too.
void check(const DeviceCapacitySession::Functions& f, const DeviceCapacityAction& action) {
  if (f.principalGeneration() != action.principalGeneration) throw SessionOperationCancelled();
  const std::optional<SessionState> current = f.currentSession();
  if (!current || current->status != SessionStatus::authenticated ||
      current->sessionId != action.sessionId || current->clientDeviceId != action.clientDeviceId) {
    throw SessionOperationCancelled();
  }
}

// The functions and the action are taken by value because the coroutine may outlive the session
// object that started it.
Future<std::string> tokenFor(DeviceCapacitySession::Functions f, DeviceCapacityAction action) {
  check(f, action);
  Future<std::optional<SessionState>> waiting = f.currentOrRefreshingSession();
  const std::optional<SessionState> session = co_await waiting;
  // The wait may have ended with another user's session. Without this second check, that user's
  // token would go out with the old action.
  check(f, action);
  if (!session || !present(session->accessToken)) {
    throw SessionExpiredException("No access token");
  }
  co_return *session->accessToken;
}

Future<void> promoteFor(DeviceCapacitySession::Functions f, DeviceCapacityAction action) {
  check(f, action);
  Future<void> refreshing = f.promote();
  co_await refreshing;
  check(f, action);
}

// Holding the controller as a shared pointer keeps it alive until the refresh ends. The new state
// is dropped, since callers read it afresh through currentSession.
Future<void> refreshAccess(std::shared_ptr<session::SessionController> controller) {
  Future<SessionState> refreshing = controller->refreshAccess();
  co_await refreshing;
}

}  // namespace

DeviceCapacityAction DeviceCapacitySession::beginAction() const {
  const std::optional<SessionState> current = f_.currentSession();
  // Both ids must be present here, which is what makes reading them without a test below valid.
  if (!current || current->status != SessionStatus::authenticated || !present(current->sessionId) ||
      !present(current->clientDeviceId)) {
    throw SessionExpiredException("No signed-in capacity session");
  }
  auto id = base::crypto::randomUuidV4();
  // Without a random id there is no action at all, so a purchase never goes out with an empty key.
  if (!id.ok()) throw std::runtime_error(id.error().message());
  return DeviceCapacityAction{*id, *current->sessionId, *current->clientDeviceId,
                              f_.principalGeneration()};
}

// Rethrowing is the way to learn the type behind an exception_ptr, which must not be null. A
// ControlPlaneException with status 401 gives true; one with 403, or an error of another type,
// gives false.
bool isUnauthorizedFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const network::ControlPlaneException& e) {
    return e.statusCode() == 401;
  } catch (...) {
    return false;
  }
}

void DeviceCapacitySession::checkCurrent(const DeviceCapacityAction& action) const {
  check(f_, action);
}

Future<std::string> DeviceCapacitySession::accessToken(DeviceCapacityAction action) const {
  return tokenFor(f_, std::move(action));
}

Future<void> DeviceCapacitySession::promote(DeviceCapacityAction action) const {
  return promoteFor(f_, std::move(action));
}

const base::state::Provider<std::shared_ptr<DeviceCapacitySession>> deviceCapacitySessionProvider(
    "deviceCapacitySessionProvider", [](base::state::Ref& ref) {
      // The container outlives every provider state it holds.
      base::state::ProviderContainer* container = &ref.container();
      // These functions read when called and don't watch, so one session object lasts across
      // sign-ins and still sees the current state each time.
      DeviceCapacitySession::Functions f;
      f.currentSession = [container]() -> std::optional<SessionState> {
        const auto value = container->read(session::sessionControllerProvider);
        // A loading or failed controller counts as no session, so until it settles beginAction
        // refuses and running actions are cancelled at their next check.
        if (value.isLoading() || value.hasError() || !value.hasValue()) return std::nullopt;
        return *value.valueOrNull();
      };
      f.currentOrRefreshingSession = [container] {
        return base::state::readNotifier(*container, session::sessionControllerProvider)
            .currentOrRefreshingSession();
      };
      f.principalGeneration = [container] {
        return container->read(session::sessionRepositoryProvider)->principalGeneration();
      };
      f.promote = [container] {
        return refreshAccess(
            base::state::readNotifier(*container, session::sessionControllerProvider)
                .shared_from_this());
      };
      return std::make_shared<DeviceCapacitySession>(std::move(f));
    });

}  // namespace clientcore::devices
