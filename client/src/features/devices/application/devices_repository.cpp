/*
 * Runs the list, release and claim operations of the device places, each under its own capacity
 * action. An action is begun, sent with a token taken for it, and checked again once the answer is
 * in, so an answer that arrives after a session switch is dropped. Listing goes through the 401
 * retry, while a release is sent once. The providers at the end feed the session state into the
 * list, so a session change rebuilds it.
 */
#include "client/src/features/devices/application/devices_repository.h"

#include "base/state/provider_container.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::devices {

using account::DeviceReleaseResult;
using account::DevicesSnapshot;
using base::async::Future;

namespace {

// Takes both pointers by value so the coroutine keeps client and session alive even if the
// repository that started the load is gone.
Future<DevicesSnapshot> loadWith(std::shared_ptr<network::ControlPlaneClient> client,
                                 std::shared_ptr<DeviceCapacitySession> session) {
  const DeviceCapacityAction action = session->beginAction();
  Future<DevicesSnapshot> loading = sendRetryingUnauthorizedOnce<DevicesSnapshot>(
      session, action, [client](std::string token) { return client->fetchDevices(token); });
  DevicesSnapshot snapshot = co_await loading;
  // The retry helper checks the session around fetching the token, not after the answer, so a
  // switch during the request is caught here.
  session->checkCurrent(action);
  co_return snapshot;
}

Future<DeviceReleaseResult> releaseWith(std::shared_ptr<network::ControlPlaneClient> client,
                                        std::shared_ptr<DeviceCapacitySession> session,
                                        DeviceReleaseAction action) {
  Future<std::string> token = session->accessToken(action.capacityAction);
  Future<DeviceReleaseResult> releasing =
      client->releaseDevice(co_await token, action.deviceRef, action.capacityAction.id);
  const DeviceReleaseResult result = co_await releasing;
  // Comes before the look at the result, so even an answer that freed nothing is cancelled for a
  // replaced session.
  session->checkCurrent(action.capacityAction);
  if (result.released) {
    Future<void> promoting = session->promote(action.capacityAction);
    co_await promoting;
  }
  co_return result;
}

}  // namespace

Future<DevicesSnapshot> DevicesRepository::load() const { return loadWith(client_, session_); }

DeviceReleaseAction DevicesRepository::beginRelease(std::string deviceRef) const {
  return DeviceReleaseAction{std::move(deviceRef), session_->beginAction()};
}

Future<DeviceReleaseResult> DevicesRepository::release(DeviceReleaseAction action) const {
  return releaseWith(client_, session_, std::move(action));
}

Future<void> DevicesRepository::claimFreePlace() const {
  // beginAction throws at once when nobody is signed in; the catch turns that into a failed
  // future, so callers meet one kind of failure.
  try {
    return session_->promote(session_->beginAction());
  } catch (...) {
    return Future<void>::failed(std::current_exception());
  }
}

const base::state::Provider<DevicesSessionView> devicesSessionProvider(
    "devicesSessionProvider", [](base::state::Ref& ref) {
      const auto value = ref.watch(session::sessionControllerProvider);
      DevicesSessionView view;
      // While a reload still holds an old value, both fields stay unset: loading is false because
      // a value exists, and authenticated is empty because the controller is loading.
      view.loading = value.isLoading() && !value.hasValue();
      const session::SessionState* state = value.valueOrNull();
      // A state that is not loaded data counts as no session.
      if (!value.isLoading() && !value.hasError() && state != nullptr &&
          state->status == session::SessionStatus::authenticated) {
        view.authenticated = *state;
      }
      return view;
    });

const base::state::Provider<std::shared_ptr<DevicesRepository>> devicesRepositoryProvider(
    "devicesRepositoryProvider", [](base::state::Ref& ref) {
      return std::make_shared<DevicesRepository>(ref.watch(network::controlPlaneClientProvider),
                                                 ref.watch(deviceCapacitySessionProvider));
    });

namespace {

// Widens the result to the provider's optional type. A failed load rethrows at the co_await, so it
// stays a failure and does not turn into none.
Future<std::optional<DevicesSnapshot>> loadedList(Future<DevicesSnapshot> loading) {
  DevicesSnapshot snapshot = co_await loading;
  co_return std::optional<DevicesSnapshot>(std::move(snapshot));
}

}  // namespace

const base::state::FutureProvider<std::optional<DevicesSnapshot>> devicesProvider(
    "devicesProvider", [](base::state::Ref& ref) -> Future<std::optional<DevicesSnapshot>> {
      // Checked before the repository is touched, since a load without a signed-in session would
      // fail where the list should simply be none.
      if (!ref.watch(devicesSessionProvider).authenticated) {
        return Future<std::optional<DevicesSnapshot>>::ready(std::nullopt);
      }
      return loadedList(ref.watch(devicesRepositoryProvider)->load());
    });

}  // namespace clientcore::devices
